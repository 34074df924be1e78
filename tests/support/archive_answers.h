#pragma once

#include <QByteArray>
#include <QPair>

#include <algorithm>

#include "support/fake_http_server.h"

// Answers of an archive server for the transfer tests: the whole file, or the
// piece a "Range: bytes=a-b" request asks for.
namespace ArchiveAnswers {

using Answer = FakeHttpServer::Answer;
using Request = FakeHttpServer::Request;

// First and last byte of the request's range; (-1, -1) without one.
inline QPair<qint64, qint64> range_of(const Request& request)
{
    const QByteArray value = request.header("Range");
    if (!value.startsWith("bytes="))
        return {-1, -1};
    const QList<QByteArray> parts = value.mid(6).split('-');
    return {parts.value(0).toLongLong(), parts.value(1).toLongLong()};
}

// A 206 for the asked range, cut to at most limit bytes when limit > 0. Without
// a total the size is never told: the Content-Range ends in "*" and no length
// is sent. Past the end the answer is 416 (with the size only when told).
inline Answer ranged(const QByteArray& body, const Request& request, qint64 limit = -1, bool with_total = true)
{
    const auto [first, wanted_last] = range_of(request);
    Answer a;
    if (first >= body.size()) {
        a.status = 416;
        if (with_total)
            a.header("Content-Range", "bytes */" + QByteArray::number(body.size()));
        return a;
    }
    qint64 last = std::min<qint64>(wanted_last, body.size() - 1);
    if (limit > 0)
        last = std::min(last, first + limit - 1);
    a.status = 206;
    a.body = body.mid(first, last - first + 1);
    const QByteArray span = "bytes " + QByteArray::number(first) + "-" + QByteArray::number(last);
    if (with_total) {
        a.header("Content-Range", span + "/" + QByteArray::number(body.size()));
    } else {
        a.header("Content-Range", span + "/*");
        a.send_length = false;
    }
    return a;
}

// The whole file as a plain 200.
inline Answer whole(const QByteArray& body)
{
    Answer a;
    a.body = body;
    a.header("Content-Type", "application/zip");
    return a;
}

}  // namespace ArchiveAnswers

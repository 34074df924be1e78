#pragma once

// What the tests of the two playlist readers share.

#include "import/playlist_data.h"
#include "net/http.h"

#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTest>

namespace ReaderFixtures {

// A local port that refuses connections.
inline quint16 closed_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The address of a service that is not there.
inline QString refusing_base()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(closed_port());
}

// The tracks of a record, one "title|artists|duration" line each.
inline QStringList track_lines(const PlaylistData& data)
{
    QStringList lines;
    for (const QJsonObject& t : data.tracks)
        lines << QStringLiteral("%1|%2|%3").arg(t["title"].toString(), t["artists"].toString()).arg(t["duration"].toInteger());
    return lines;
}

// A read that found nobody listening: a failure, said in the service's words.
inline void check_refused(const PlaylistDataPtr& result, const QString& prefix)
{
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->error, prefix + Http::_result_message(QNetworkReply::ConnectionRefusedError));
    QVERIFY(result->tracks.isEmpty());
}

}  // namespace ReaderFixtures

/*
 * Answers HTTP/1.1 requests on the loopback address with prepared replies. Arriving bytes gather
 * in a buffer per connection, are cut into requests, logged, matched to a route and answered, the
 * body going out whole or in timed pieces that may stall or break off. One answer at a time runs
 * on a connection; finishing it takes up the requests that queued meanwhile. Socket signals and
 * timers drive all this, so the server's thread must run its event loop.
 */
#include "fake_http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <array>

struct FakeHttpServer::Route {
    QByteArray method;
    // Compared with the decoded and the raw path of a request, without the query.
    QString path;
    Handler handler;
};

// State of one accepted socket, owned by m_connections. Slots and timers hold it weakly, so a late
// callback finds nothing once the disconnect has removed the entry.
struct FakeHttpServer::Connection {
    QTcpSocket* socket = nullptr;
    int serial = 0;
    QByteArray in;
    bool busy = false;  // an answer is on its way; later requests wait in `in`
    // Set as soon as closing begins, before the socket is really gone, so that parsing and sending
    // stop at once.
    bool closed = false;

    // The answer being sent.
    QByteArray payload;
    // Counts payload bytes only, without the head or chunk framing; stall_at and cut_at are
    // measured on the same scale, and a negative value there means no such point.
    qint64 sent = 0;
    qint64 step = 0;
    int interval_ms = 0;
    qint64 stall_at = -1;
    qint64 cut_at = -1;
    bool chunked = false;
    bool close_after = false;
};

namespace {

// Used when the Answer brings no reason of its own; an unlisted status gets the plain word
// "Status".
QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// The checksum a gzip trailer carries. The table is built on the first call and then serves one
// lookup per byte.
quint32 crc32(const QByteArray& data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data)
        crc = table[(crc ^ quint8(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
void put_le32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

bool has(const QList<FakeHttpServer::Header>& headers, const QByteArray& name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of `total` bytes.
// Returns false when the header is not a single range we understand.
bool parse_range(const QByteArray& value, qint64 total, qint64& first, qint64& last, bool& satisfiable)
{
    const QByteArray v = value.trimmed();
    // Several ranges in one header are refused here; the caller then sends the whole body as if no
    // range was asked.
    if (!v.startsWith("bytes=") || v.contains(','))
        return false;
    const QByteArray spec = v.mid(6).trimmed();
    const int dash = spec.indexOf('-');
    if (dash < 0)
        return false;
    const QByteArray a = spec.left(dash).trimmed();
    const QByteArray b = spec.mid(dash + 1).trimmed();
    bool ok_a = true, ok_b = true;
    // The last n bytes: "bytes=-200" of 1000 gives 800 to 999, and an n above the total starts at
    // 0. "bytes=-0" is well formed but cannot be satisfied.
    if (a.isEmpty()) {
        const qint64 n = b.toLongLong(&ok_b);
        if (!ok_b || n < 0)
            return false;
        first = std::max<qint64>(0, total - n);
        last = total - 1;
        satisfiable = n > 0 && total > 0;
        return true;
    }
    first = a.toLongLong(&ok_a);
    // The max keeps an open range past the end well formed: "bytes=1500-" of 1000 must come out as
    // unsatisfiable, not as unreadable, which the last < first test below would make it.
    last = b.isEmpty() ? std::max(first, total - 1) : b.toLongLong(&ok_b);
    if (!ok_a || !ok_b || first < 0 || last < first)
        return false;
    // An end past the body is cut back: "bytes=900-5000" of 1000 gives 900 to 999.
    last = std::min(last, total - 1);
    satisfiable = first < total;
    return true;
}

}  // namespace

// ---- Request ---------------------------------------------------------------

QByteArray FakeHttpServer::Request::header(const QByteArray& name) const
{
    // The first header of that name wins. A missing one gives empty bytes, just like an empty
    // value; has_header() tells the two apart.
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool FakeHttpServer::Request::has_header(const QByteArray& name) const
{
    return has(headers, name);
}

// ---- Answer ----------------------------------------------------------------

FakeHttpServer::Answer FakeHttpServer::Answer::text(int status, const QByteArray& body,
                                                    const QByteArray& content_type)
{
    Answer a;
    a.status = status;
    a.body = body;
    if (!content_type.isEmpty())
        a.headers.append(Header("Content-Type", content_type));
    return a;
}

FakeHttpServer::Answer FakeHttpServer::Answer::json(const QByteArray& body, int status)
{
    return text(status, body, "application/json");
}

FakeHttpServer::Answer FakeHttpServer::Answer::redirect(const QByteArray& location, int status)
{
    Answer a;
    a.status = status;
    a.headers.append(Header("Location", location));
    return a;
}

// The drop flag makes _start_answer close the socket before even a status line is written.
FakeHttpServer::Answer FakeHttpServer::Answer::disconnect()
{
    Answer a;
    a.drop = true;
    return a;
}

FakeHttpServer::Answer& FakeHttpServer::Answer::header(const QByteArray& name, const QByteArray& value)
{
    headers.append(Header(name, value));
    return *this;
}

// ---- Server ----------------------------------------------------------------

FakeHttpServer::FakeHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    m_clock.start();
    connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServer::_accept);
    // Port 0 lets the system choose a free port, so servers running side by side do not collide. A
    // failure only warns here; callers learn of it from listening().
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qWarning("FakeHttpServer: cannot listen: %s", qPrintable(m_server->errorString()));
}

FakeHttpServer::~FakeHttpServer()
{
    // Done while the members used by the disconnected slot still exist.
    close_connections();
}

bool FakeHttpServer::listening() const
{
    return m_server->isListening();
}

quint16 FakeHttpServer::port() const
{
    return m_server->serverPort();
}

QString FakeHttpServer::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString FakeHttpServer::url(const QString& path) const
{
    return base_url() + path;
}

void FakeHttpServer::on(const QByteArray& method, const QString& path, const Answer& answer)
{
    on(method, path, Handler([answer](const Request&) { return answer; }));
}

void FakeHttpServer::on(const QByteArray& method, const QString& path, Handler handler)
{
    // Registering the same method and path again replaces the earlier route. "*" and "GET" on one
    // path count as different routes, and the one registered first is asked first.
    m_routes.erase(std::remove_if(m_routes.begin(), m_routes.end(),
                                  [&](const auto& r) { return r->method == method && r->path == path; }),
                   m_routes.end());
    auto route = std::make_shared<Route>();
    route->method = method;
    route->path = path;
    route->handler = std::move(handler);
    m_routes.append(route);
}

void FakeHttpServer::on_sequence(const QByteArray& method, const QString& path, QList<Answer> answers)
{
    // Without at least one answer the index below would be -1.
    if (answers.isEmpty())
        answers.append(Answer::text(404, "empty sequence"));
    // Shared, because copies of the handler must advance the same counter. With three answers the
    // requests get indexes 0, 1, 2, 2 and so on: the last answer repeats.
    auto next = std::make_shared<int>(0);
    on(method, path, Handler([answers, next](const Request&) {
        const int i = std::min<int>(*next, int(answers.size()) - 1);
        ++*next;
        return answers[i];
    }));
}

void FakeHttpServer::fallback(Handler handler)
{
    m_fallback = std::move(handler);
}

void FakeHttpServer::clear_routes()
{
    m_routes.clear();
    m_fallback = nullptr;
}

QList<FakeHttpServer::Request> FakeHttpServer::requests_for(const QString& path) const
{
    QList<Request> out;
    for (const auto& r : m_log)
        if (r.path == path)
            out.append(r);
    return out;
}

int FakeHttpServer::hits(const QString& path) const
{
    return int(requests_for(path).size());
}

// Milliseconds on the server's own clock, in order of arrival; the difference of two neighbours is
// the pause between the requests.
QList<qint64> FakeHttpServer::arrival_times(const QString& path) const
{
    QList<qint64> out;
    for (const auto& r : requests_for(path))
        out.append(r.at_ms);
    return out;
}

void FakeHttpServer::close_connections()
{
    // A copy of the list, since abort() can emit disconnected at once and that slot removes
    // entries from m_connections during the loop.
    const auto connections = m_connections.values();
    for (const auto& c : connections) {
        c->closed = true;
        c->socket->abort();
    }
}

QByteArray FakeHttpServer::deflate_bytes(const QByteArray& data)
{
    // qCompress puts a 4-byte length before a zlib stream; HTTP's "deflate" is that stream.
    return qCompress(data, 9).mid(4);
}

QByteArray FakeHttpServer::gzip_bytes(const QByteArray& data)
{
    const QByteArray zlib = deflate_bytes(data);
    // The explicit length is needed because the fixed gzip header contains zero bytes.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out.append(zlib.mid(2, zlib.size() - 6));  // raw deflate: no zlib header, no Adler-32
    // The trailer describes the uncompressed data: its checksum, then its size.
    put_le32(out, crc32(data));
    put_le32(out, quint32(data.size()));
    return out;
}

void FakeHttpServer::_accept()
{
    // One newConnection signal may stand for several waiting sockets.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        // Counts from 1 and is copied into each Request, which shows whether two requests shared a
        // connection.
        c->serial = ++m_connection_count;
        m_connections.insert(socket, c);
        std::weak_ptr<Connection> weak = c;
        connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            if (auto c = weak.lock())
                _read(c.get());
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (auto c = m_connections.take(socket))
                c->closed = true;
            socket->deleteLater();
        });
        // Bytes that came in before readyRead was connected would otherwise wait for the next
        // arrival.
        if (socket->bytesAvailable() > 0)
            _read(c.get());
    }
}

// Callers hold a shared pointer during the call, because an answer can close the socket and so
// remove the map entry before this returns. Bytes are buffered even while an answer is under way.
void FakeHttpServer::_read(Connection* c)
{
    c->in.append(c->socket->readAll());
    while (!c->busy && !c->closed && _parse_one(c)) {
    }
}

// Takes one complete request off the connection's buffer and starts its
// answer. Returns false when no complete request is buffered.
bool FakeHttpServer::_parse_one(Connection* c)
{
    const qsizetype head_end = c->in.indexOf("\r\n\r\n");
    if (head_end < 0)
        return false;
    const QList<QByteArray> lines = c->in.left(head_end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() < 2) {
        _drop(c);
        return false;
    }
    Request r;
    r.method = first[0];
    r.target = first[1];
    r.connection = c->serial;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const int colon = line.indexOf(':');
        if (colon > 0)
            r.headers.append(Header(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    }

    // Only pos moves over the body; the buffer stays whole until the request is complete, so a
    // partial one is parsed again from its start at the next read.
    qsizetype pos = head_end + 4;
    if (r.header("Transfer-Encoding").toLower().contains("chunked")) {
        QByteArray body;
        for (;;) {
            const qsizetype eol = c->in.indexOf("\r\n", pos);
            if (eol < 0)
                return false;
            bool ok = false;
            // The size is hexadecimal and may carry an extension: "1a;x=y" means 26 bytes.
            const qint64 size = c->in.mid(pos, eol - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok) {
                _drop(c);
                return false;
            }
            // Data and its closing line break must both be there. For "5\r\nhello\r\n" at pos 0,
            // eol is 1, the data starts at 3 and the next chunk at 10.
            if (c->in.size() < eol + 2 + size + 2)
                return false;
            body.append(c->in.mid(eol + 2, size));
            pos = eol + 2 + size + 2;
            if (size == 0)
                break;
        }
        r.body = body;
    } else {
        // A missing header reads as 0, which gives an empty body.
        const qint64 length = r.header("Content-Length").toLongLong();
        if (c->in.size() < pos + length)
            return false;
        r.body = c->in.mid(pos, length);
        pos += length;
    }
    // Must come before the answer starts: one without delays finishes inside _start_answer, and
    // _finish_answer then parses the next request from this same buffer.
    c->in.remove(0, pos);

    const qsizetype q = r.target.indexOf('?');
    const QByteArray raw_path = q < 0 ? r.target : r.target.left(q);
    r.path = QUrl::fromPercentEncoding(raw_path);
    if (q >= 0)
        r.query = QUrlQuery(QString::fromUtf8(r.target.mid(q + 1)));
    r.at_ms = m_clock.elapsed();

    // Logged before the handler runs, so hits() called from a handler already counts the current
    // request.
    m_log.append(r);
    emit request_arrived(r);
    _start_answer(c, r, _answer_for(r));
    return true;
}

// Asks the routes in order of registration, then the fallback, and last gives a 404 that names the
// request.
FakeHttpServer::Answer FakeHttpServer::_answer_for(const Request& request)
{
    const qsizetype q = request.target.indexOf('?');
    const QString raw_path = QString::fromLatin1(q < 0 ? request.target : request.target.left(q));
    for (const auto& route : m_routes) {
        const bool method_ok = route->method == "*" || route->method == request.method;
        if (method_ok && (route->path == request.path || route->path == raw_path))
            return route->handler(request);
    }
    if (m_fallback)
        return m_fallback(request);
    return Answer::text(404, "no route for " + request.method + " " + request.target);
}

// Builds head and payload, then starts sending. The encoding is applied before the range and the
// length, so both count encoded bytes.
void FakeHttpServer::_start_answer(Connection* c, const Request& request, Answer answer)
{
    if (answer.drop) {
        _drop(c);
        return;
    }
    c->busy = true;

    QByteArray payload = answer.body;
    QList<Header> headers = answer.headers;
    if (answer.encoding == Encoding::Gzip) {
        payload = gzip_bytes(payload);
        headers.append(Header("Content-Encoding", "gzip"));
    } else if (answer.encoding == Encoding::Deflate) {
        payload = deflate_bytes(payload);
        headers.append(Header("Content-Encoding", "deflate"));
    }

    int status = answer.status;
    if (answer.ranges == Ranges::Honour) {
        headers.append(Header("Accept-Ranges", "bytes"));
        const QByteArray range = request.header("Range");
        qint64 first = 0, last = 0;
        bool satisfiable = false;
        const qint64 total = payload.size();
        // Only a 200 is cut to a range; an unreadable range leaves the answer whole. "bytes=2-4"
        // of 10 bytes becomes a 206 with three bytes and "bytes 2-4/10".
        if (status == 200 && !range.isEmpty() && parse_range(range, total, first, last, satisfiable)) {
            if (satisfiable) {
                status = 206;
                payload = payload.mid(first, last - first + 1);
                headers.append({"Content-Range", QByteArray("bytes ") + QByteArray::number(first) + '-' +
                                                     QByteArray::number(last) + '/' + QByteArray::number(total)});
            } else {
                status = 416;
                payload.clear();
                headers.append(Header("Content-Range", "bytes */" + QByteArray::number(total)));
            }
        }
    }

    const bool head_only = request.method == "HEAD";
    // A HEAD answer keeps the headers of the full one but has no body, so not even the closing
    // zero chunk may follow.
    c->chunked = answer.chunked && !head_only;
    // With neither chunks nor a length, only the end of the connection tells the client that the
    // body is over.
    c->close_after = answer.close || (!answer.chunked && !answer.send_length) ||
                     request.header("Connection").toLower() == "close";
    if (answer.chunked) {
        headers.append(Header("Transfer-Encoding", "chunked"));
    } else if (answer.send_length && !has(headers, "Content-Length")) {
        // content_length may announce a size the payload does not have, and a Content-Length set
        // by the answer itself is left alone.
        const qint64 length = answer.content_length >= 0 ? answer.content_length : payload.size();
        headers.append(Header("Content-Length", QByteArray::number(length)));
    }
    if (c->close_after)
        headers.append(Header("Connection", "close"));
    if (answer.content_length >= 0 && answer.content_length != payload.size())
        c->close_after = true;  // the framing no longer matches: never reuse this connection

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' +
                      (answer.reason.isEmpty() ? reason_phrase(status) : answer.reason) + "\r\n";
    for (const auto& h : headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";

    c->payload = head_only ? QByteArray() : payload;
    c->sent = 0;
    c->step = answer.drip_bytes;
    c->interval_ms = answer.drip_interval_ms;
    c->stall_at = answer.stall_after;
    c->cut_at = answer.cut_after;

    std::weak_ptr<Connection> weak = m_connections.value(c->socket);
    auto begin = [this, weak, head] {
        auto c = weak.lock();
        if (!c || c->closed)
            return;
        c->socket->write(head);
        _send_more(c.get());
    };
    // The delay holds back the status line too. With the socket as context, the timer dies with
    // it.
    if (answer.first_byte_delay_ms > 0)
        QTimer::singleShot(answer.first_byte_delay_ms, c->socket, begin);
    else
        begin();
}

// Sends pieces until the payload ends, a stall or cut point is reached, or a pause is due, after
// which a timer calls it again. Ten bytes with a step of 4 go out as 4, 4 and 2.
void FakeHttpServer::_send_more(Connection* c)
{
    for (;;) {
        if (c->closed)
            return;
        // The nearer of the stall and cut points, if any.
        qint64 limit = -1;
        bool cut = false;
        if (c->stall_at >= 0)
            limit = c->stall_at;
        // A stall at or before the cut wins, and the cut is then never reached.
        if (c->cut_at >= 0 && (limit < 0 || c->cut_at < limit)) {
            limit = c->cut_at;
            cut = true;
        }
        // Tested before the end of the payload, so a stall at exactly the body size still
        // withholds the final zero chunk. A point at 0 lets only the head through.
        if (limit >= 0 && c->sent >= limit) {
            if (cut) {
                c->closed = true;
                c->socket->disconnectFromHost();  // sends what is written, then FIN
            }
            return;  // a stall keeps the socket open and silent
        }
        const qint64 remaining = c->payload.size() - c->sent;
        if (remaining <= 0) {
            if (c->chunked)
                c->socket->write("0\r\n\r\n");
            _finish_answer(c);
            return;
        }
        qint64 n = c->step > 0 ? std::min(c->step, remaining) : remaining;
        // Shortens the piece to end exactly at the point: a step of 4 with a cut at 6 sends 4,
        // then 2.
        if (limit >= 0)
            n = std::min(n, limit - c->sent);
        const QByteArray piece = c->payload.mid(c->sent, n);
        if (c->chunked)
            c->socket->write(QByteArray::number(n, 16) + "\r\n" + piece + "\r\n");
        else
            c->socket->write(piece);
        c->sent += n;
        // No pause follows the last piece; the loop goes round once more and finishes the answer.
        if (c->step > 0 && c->interval_ms > 0 && c->sent < c->payload.size()) {
            std::weak_ptr<Connection> weak = m_connections.value(c->socket);
            QTimer::singleShot(c->interval_ms, c->socket, [this, weak] {
                if (auto c = weak.lock())
                    _send_more(c.get());
            });
            return;
        }
    }
}

void FakeHttpServer::_finish_answer(Connection* c)
{
    c->busy = false;
    c->payload.clear();
    // Requests still in the buffer go unanswered when the connection closes here.
    if (c->close_after) {
        c->closed = true;
        c->socket->disconnectFromHost();
        return;
    }
    // Requests buffered during the answer may bring no further readyRead, so they are started
    // here.
    while (!c->busy && !c->closed && _parse_one(c)) {
    }
}

// Ends the connection without an answer; the disconnected slot removes its entry and deletes the
// socket.
void FakeHttpServer::_drop(Connection* c)
{
    c->closed = true;
    c->busy = false;
    c->socket->disconnectFromHost();
}

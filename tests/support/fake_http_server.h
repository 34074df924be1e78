#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// A scriptable HTTP/1.1 server on 127.0.0.1 for network tests. Every answer is
// an Answer record: status, headers and body, plus how it travels (encoding,
// framing, ranges, pacing, stalls, cuts). Answers are found by method and path
// (query ignored): a fixed answer, a sequence (the last one repeats), or a
// handler that sees the request; anything else goes to the fallback (404).
// Runs on the thread that created it; the client under test shares its loop.
class FakeHttpServer : public QObject {
    Q_OBJECT

public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Request {
        QByteArray method;
        QByteArray target;  // as sent: path and query, still encoded
        QString path;       // decoded path without the query
        QUrlQuery query;
        QList<Header> headers;
        QByteArray body;
        qint64 at_ms = 0;   // arrival (headers complete), since the server started
        int connection = 0; // serial number of the connection it came on

        // Value of the first header of that name (case-insensitive), or empty.
        QByteArray header(const QByteArray& name) const;
        bool has_header(const QByteArray& name) const;
    };

    enum class Encoding { Identity, Gzip, Deflate };
    enum class Ranges { Ignore, Honour };

    struct Answer {
        int status = 200;
        QByteArray reason;          // empty: the usual phrase for the status
        QList<Header> headers;      // sent as given, after the status line
        QByteArray body;            // before encoding
        Encoding encoding = Encoding::Identity;  // adds Content-Encoding itself
        bool chunked = false;       // Transfer-Encoding: chunked instead of Content-Length
        bool send_length = true;    // false (and not chunked): body ends when the connection closes
        qint64 content_length = -1; // announced length override; -1 = the real one
        Ranges ranges = Ranges::Ignore;  // Honour: 206/416 for a Range on a 200 answer
        int first_byte_delay_ms = 0;     // wait before sending anything
        qint64 drip_bytes = 0;      // > 0: send the body this many bytes at a time...
        int drip_interval_ms = 0;   // ...with this pause between pieces
        qint64 stall_after = -1;    // >= 0: after this many body bytes send nothing more, keep the socket open
        qint64 cut_after = -1;      // >= 0: after this many body bytes close the connection
        bool drop = false;          // close the connection at once without any answer
        bool close = false;         // Connection: close after this answer

        static Answer text(int status, const QByteArray& body,
                           const QByteArray& content_type = "text/plain; charset=utf-8");
        static Answer json(const QByteArray& body, int status = 200);
        static Answer redirect(const QByteArray& location, int status = 302);
        static Answer disconnect();  // drop = true

        Answer& header(const QByteArray& name, const QByteArray& value);
        Answer& gzip() { encoding = Encoding::Gzip; return *this; }
        Answer& deflate() { encoding = Encoding::Deflate; return *this; }
        Answer& with_chunks() { chunked = true; return *this; }
        Answer& honour_ranges() { ranges = Ranges::Honour; return *this; }
        Answer& drip(qint64 bytes, int interval_ms) { drip_bytes = bytes; drip_interval_ms = interval_ms; return *this; }
        Answer& delay(int ms) { first_byte_delay_ms = ms; return *this; }
        Answer& stall(qint64 after_bytes) { stall_after = after_bytes; return *this; }
        Answer& cut(qint64 after_bytes) { cut_after = after_bytes; return *this; }
    };

    using Handler = std::function<Answer(const Request&)>;

    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;

    bool listening() const;
    quint16 port() const;
    // "http://127.0.0.1:PORT", without a trailing slash.
    QString base_url() const;
    // base_url() + path (path starts with "/").
    QString url(const QString& path) const;

    // method "*" matches any method. A later call for the same method and
    // path replaces the earlier one.
    void on(const QByteArray& method, const QString& path, const Answer& answer);
    void on(const QByteArray& method, const QString& path, Handler handler);
    void on_sequence(const QByteArray& method, const QString& path, QList<Answer> answers);
    void fallback(Handler handler);
    void clear_routes();

    // The request log, in arrival order.
    QList<Request> requests() const { return m_log; }
    // The requests for one path (any method), in arrival order.
    QList<Request> requests_for(const QString& path) const;
    Request last_request() const { return m_log.isEmpty() ? Request() : m_log.last(); }
    int hits() const { return int(m_log.size()); }
    int hits(const QString& path) const;
    // Arrival times of the requests for a path, in milliseconds since start.
    QList<qint64> arrival_times(const QString& path) const;
    void clear_log() { m_log.clear(); }

    int connections_opened() const { return m_connection_count; }
    // Closes every open connection (stalled ones included).
    void close_connections();

    // The wire forms used for Encoding::Gzip and Encoding::Deflate, for tests
    // that build a body by hand.
    static QByteArray gzip_bytes(const QByteArray& data);
    static QByteArray deflate_bytes(const QByteArray& data);

signals:
    void request_arrived(const FakeHttpServer::Request& request);

private:
    struct Route;
    struct Connection;

    void _accept();
    void _read(Connection* c);
    bool _parse_one(Connection* c);
    Answer _answer_for(const Request& request);
    void _start_answer(Connection* c, const Request& request, Answer answer);
    void _send_more(Connection* c);
    void _finish_answer(Connection* c);
    void _drop(Connection* c);

    QTcpServer* m_server = nullptr;
    QElapsedTimer m_clock;
    QList<std::shared_ptr<Route>> m_routes;
    Handler m_fallback;
    QList<Request> m_log;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> m_connections;
    int m_connection_count = 0;
};

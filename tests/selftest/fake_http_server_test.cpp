/*
 * Checks the fake HTTP server at two levels: the exact bytes it puts on the wire, and what Qt's
 * own network client makes of them. The wire cases register an answer, send a hand-written request
 * through exchange() and compare the collected bytes and whether the connection was closed. The
 * encoding cases use QNetworkAccessManager instead, since there the decoded body matters. Server
 * and client run on one thread, so a case has to keep the event loop turning while it waits.
 */
#include "support/fake_http_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using Answer = FakeHttpServer::Answer;

namespace {

// What one connection delivered, head and body together, with several answers in a row if several
// requests were sent.
struct Wire {
    QByteArray bytes;
    // Stays false when the wait ended through silence; it means not closed within the quiet time,
    // not that the server never would.
    bool closed = false;
};

// Sends raw request bytes and collects what comes back until the server
// closes the connection or nothing arrives for quiet_ms. The server shares
// this thread, so the wait runs the event loop instead of blocking.
Wire exchange(const FakeHttpServer& server, const QByteArray& raw, int quiet_ms = 150)
{
    QTcpSocket socket;
    Wire wire;
    QEventLoop loop;
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(quiet_ms);
    // The timer is restarted by each arrival, so the limit applies to the gap between pieces and
    // not to the whole answer. A slow but steady answer is collected in full.
    QObject::connect(&quiet, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The loop is the context object of these connections. It is destroyed before wire and socket,
    // which were declared earlier, so a signal from the dying socket can no longer reach a lambda
    // that refers to dead locals.
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] { socket.write(raw); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        wire.bytes += socket.readAll();
        quiet.start();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
        wire.closed = true;
        loop.quit();
    });
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    // Started before any byte has arrived, so a connection that is never answered also ends the
    // loop.
    quiet.start();
    loop.exec();
    // Picks up bytes still in the socket buffer when the loop was told to quit.
    wire.bytes += socket.readAll();
    return wire;
}

// Everything after the first blank line, with chunk framing left in. The head must be complete:
// without a blank line indexOf() gives -1 and the result would start at byte 3.
QByteArray body_of(const QByteArray& wire)
{
    return wire.mid(wire.indexOf("\r\n\r\n") + 4);
}

}  // namespace

class FakeHttpServerTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs an answer with the raw bytes expected for it. The closed column matters as
    // much as the body, because a client tells a finished answer from a broken one by length,
    // chunk end or close.
    void framing_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QByteArray>("request_headers");
        QTest::addColumn<QByteArray>("status_line");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("closed");

        const QByteArray ten = "0123456789";
        QTest::newRow("length") << Answer::text(200, ten) << QByteArray()
                                << QByteArray("HTTP/1.1 200 OK") << QByteArray("Content-Length: 10")
                                << ten << false;
        // Ten bytes in pieces of four give chunks of 4, 4 and 2, then the zero chunk that ends the
        // body. The connection can stay open because that end is explicit.
        QTest::newRow("chunked, dripped") << Answer::text(200, ten).with_chunks().drip(4, 1) << QByteArray()
                                          << QByteArray("HTTP/1.1 200 OK")
                                          << QByteArray("Transfer-Encoding: chunked")
                                          << QByteArray("4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n") << false;
        // Both ends of a byte range are inclusive, so 2-4 is three bytes, and the total after the
        // slash stays 10.
        QTest::newRow("range honoured") << Answer::text(200, ten).honour_ranges()
                                        << QByteArray("Range: bytes=2-4\r\n")
                                        << QByteArray("HTTP/1.1 206 Partial Content")
                                        << QByteArray("Content-Range: bytes 2-4/10") << QByteArray("234") << false;
        QTest::newRow("open range") << Answer::text(200, ten).honour_ranges()
                                    << QByteArray("Range: bytes=7-\r\n")
                                    << QByteArray("HTTP/1.1 206 Partial Content")
                                    << QByteArray("Content-Range: bytes 7-9/10") << QByteArray("789") << false;
        // The last valid offset is 9, so a start at 10 is already outside and only the total is
        // reported.
        QTest::newRow("range past the end") << Answer::text(200, ten).honour_ranges()
                                            << QByteArray("Range: bytes=10-\r\n")
                                            << QByteArray("HTTP/1.1 416 Range Not Satisfiable")
                                            << QByteArray("Content-Range: bytes */10") << QByteArray() << false;
        QTest::newRow("range ignored") << Answer::text(200, ten) << QByteArray("Range: bytes=2-4\r\n")
                                       << QByteArray("HTTP/1.1 200 OK") << QByteArray("Content-Length: 10")
                                       << ten << false;
        // The head still promises ten bytes; the close after four is what makes the answer
        // incomplete for a client.
        QTest::newRow("cut") << Answer::text(200, ten).cut(4) << QByteArray()
                             << QByteArray("HTTP/1.1 200 OK") << QByteArray("Content-Length: 10")
                             << QByteArray("0123") << true;
        // Same broken promise as the cut, but the connection stays open, so exchange() returns
        // through its quiet timer.
        QTest::newRow("stall") << Answer::text(200, ten).stall(3) << QByteArray()
                               << QByteArray("HTTP/1.1 200 OK") << QByteArray("Content-Length: 10")
                               << QByteArray("012") << false;
        // With neither a length nor chunks, closing the connection is the only mark of the body's
        // end.
        QTest::newRow("no length") << [&] { Answer a = Answer::text(200, ten); a.send_length = false; return a; }()
                                   << QByteArray() << QByteArray("HTTP/1.1 200 OK")
                                   << QByteArray("Connection: close") << ten << true;
        // The whole body is sent, yet a client still waits for 40 more bytes until the close.
        QTest::newRow("announced longer") << [&] { Answer a = Answer::text(200, ten); a.content_length = 50; return a; }()
                                          << QByteArray() << QByteArray("HTTP/1.1 200 OK")
                                          << QByteArray("Content-Length: 50") << ten << true;
        QTest::newRow("status and reason") << [&] { Answer a = Answer::text(418, "tea"); a.reason = "Teapot"; return a; }()
                                           << QByteArray() << QByteArray("HTTP/1.1 418 Teapot")
                                           << QByteArray("Content-Type: text/plain") << QByteArray("tea") << false;
    }

    void framing()
    {
        QFETCH(Answer, answer);
        QFETCH(QByteArray, request_headers);
        QFETCH(QByteArray, status_line);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, body);
        QFETCH(bool, closed);

        FakeHttpServer server;
        server.on("GET", "/f", answer);
        // A row's request_headers is empty or ends in its own line break, so the last one added
        // here always forms the blank line that ends the head.
        const Wire wire = exchange(server, "GET /f HTTP/1.1\r\nHost: x\r\n" + request_headers + "\r\n");
        QVERIFY2(wire.bytes.startsWith(status_line + "\r\n"), wire.bytes.constData());
        // The leading line break ties the match to the start of a header line; the text after it
        // may go on.
        QVERIFY2(wire.bytes.contains("\r\n" + header), wire.bytes.constData());
        QCOMPARE(body_of(wire.bytes), body);
        QCOMPARE(wire.closed, closed);
    }

    void drop_closes_without_answer()
    {
        FakeHttpServer server;
        server.on("GET", "/d", Answer::disconnect());
        const Wire wire = exchange(server, "GET /d HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(wire.bytes.isEmpty());
        QVERIFY(wire.closed);
        // A dropped request still counts as a hit, so tests of retries can count attempts.
        QCOMPARE(server.hits("/d"), 1);
    }

    // Four requests go out in one write, so the server must split them itself and answer in order
    // on the same connection. The sequence has three answers, and the fourth request gets the last
    // one again: 503, 503, 200, 200.
    void keep_alive_serves_requests_in_turn()
    {
        FakeHttpServer server;
        server.on_sequence("GET", "/s", {Answer::text(503, "a"), Answer::text(503, "b"), Answer::text(200, "c")});
        const QByteArray one = "GET /s HTTP/1.1\r\nHost: x\r\n\r\n";
        const Wire wire = exchange(server, one + one + one + one);
        QCOMPARE(wire.bytes.count("HTTP/1.1 503"), 2);
        QCOMPARE(wire.bytes.count("HTTP/1.1 200"), 2);  // the last answer repeats
        QCOMPARE(server.hits("/s"), 4);
        QCOMPARE(server.connections_opened(), 1);
        const auto times = server.arrival_times("/s");
        QCOMPARE(times.size(), 4);
        QVERIFY(std::is_sorted(times.begin(), times.end()));
    }

    // The route is registered with the decoded path while the request line carries it
    // percent-encoded, so a match proves decoding. The target keeps the raw form, the query value
    // turns %20 into a blank, and header lookup ignores case.
    void handler_sees_the_request()
    {
        FakeHttpServer server;
        FakeHttpServer::Request seen;
        server.on("POST", "/users/name/Иван", [&](const FakeHttpServer::Request& r) {
            seen = r;
            return Answer::json("{}");
        });
        QSignalSpy arrived(&server, &FakeHttpServer::request_arrived);
        const Wire wire = exchange(server, "POST /users/name/%D0%98%D0%B2%D0%B0%D0%BD?q=daft%20punk&n=2 HTTP/1.1\r\n"
                                           "Host: x\r\nX-Test: yes\r\nContent-Length: 5\r\n\r\nhello");
        QVERIFY(wire.bytes.startsWith("HTTP/1.1 200"));
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.path, QString("/users/name/Иван"));
        QCOMPARE(seen.target, QByteArray("/users/name/%D0%98%D0%B2%D0%B0%D0%BD?q=daft%20punk&n=2"));
        QCOMPARE(seen.query.queryItemValue("q"), QString("daft punk"));
        QCOMPARE(seen.header("x-test"), QByteArray("yes"));
        QCOMPARE(seen.body, QByteArray("hello"));
        QCOMPARE(arrived.size(), 1);
    }

    void unknown_path_goes_to_fallback()
    {
        FakeHttpServer server;
        // Twelve characters cover the protocol and the status code, leaving the reason text open.
        QCOMPARE(exchange(server, "GET /nope HTTP/1.1\r\n\r\n").bytes.left(12), QByteArray("HTTP/1.1 404"));
        server.fallback([](const FakeHttpServer::Request& r) { return Answer::text(200, r.path.toUtf8()); });
        QCOMPARE(body_of(exchange(server, "GET /any HTTP/1.1\r\n\r\n").bytes), QByteArray("/any"));
    }

    // The encoding travels as an int and is cast back to the enum in the test.
    void encodings_decode_in_qt_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("gzip") << int(FakeHttpServer::Encoding::Gzip) << false;
        QTest::newRow("gzip chunked") << int(FakeHttpServer::Encoding::Gzip) << true;
        QTest::newRow("deflate") << int(FakeHttpServer::Encoding::Deflate) << false;
    }

    void encodings_decode_in_qt()
    {
        QFETCH(int, encoding);
        QFETCH(bool, chunked);
        FakeHttpServer server;
        QByteArray body;
        for (int i = 0; i < 2000; ++i)
            body += "строка " + QByteArray::number(i) + '\n';
        Answer a = Answer::text(200, body);
        a.encoding = FakeHttpServer::Encoding(encoding);
        a.chunked = chunked;
        server.on("GET", "/z", a);

        QNetworkAccessManager nam;
        // Declared after the manager so that it is destroyed first. The manager is the parent of
        // its replies and would otherwise delete this one before the pointer does.
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(server.url("/z")))));
        // The spy is connected before the event loop runs, so the signal cannot be missed.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // Qt unpacks the body only when it set Accept-Encoding itself, so the request must not set
        // that header by hand.
        QCOMPARE(reply->readAll(), body);
        QVERIFY(server.last_request().header("Accept-Encoding").contains("gzip"));
    }
};

QTEST_GUILESS_MAIN(FakeHttpServerTest)
#include "fake_http_server_test.moc"

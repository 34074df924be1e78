#pragma once

#include <QByteArray>
#include <QFile>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>

// A server on its own thread that answers one request with a header and then
// pushes body bytes as fast as the client takes them, up to a limit: the
// fastest server there can be, which the client's thread cannot slow down.
class FloodServer : public QThread {
public:
    explicit FloodServer(qint64 limit, QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                         "Connection: close\r\n\r\n")
        : _limit(limit), _head(std::move(head))
    {
        start();
        _ready.acquire();
    }
    ~FloodServer() override
    {
        _stop = true;
        wait();
    }

    quint16 port() const { return _port; }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path); }
    qint64 sent() const { return _sent; }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        _port = server.serverPort();
        _ready.release();
        if (!server.waitForNewConnection(10000))
            return;
        QTcpSocket* socket = server.nextPendingConnection();
        socket->waitForReadyRead(5000);
        socket->readAll();
        socket->write(_head);
        const QByteArray block(1 << 20, ' ');
        while (!_stop && _sent < _limit && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(block);
            // A client that stops reading (or is gone) ends the flood.
            if (!socket->waitForBytesWritten(3000))
                break;
            _sent += block.size();
        }
        socket->abort();
    }

private:
    qint64 _limit;
    QByteArray _head;
    QSemaphore _ready;
    quint16 _port = 0;
    std::atomic<qint64> _sent{0};
    std::atomic<bool> _stop{false};
};

// Peak resident memory of this process so far, in bytes.
inline qint64 peak_resident_bytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

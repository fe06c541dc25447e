// A one-purpose HTTP server on 127.0.0.1 for the usage-client tests: it records each
// request's body and answers with the status it is told. Bounded: it serves at most
// `maxRequests` requests and only on the loopback address.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// Accepts loopback connections and gathers each socket's bytes in a buffer of its own until a
// whole request, head plus Content-Length body, has arrived. The body is stored first, then the
// current status is sent and the connection closed, and requestServed comes last, so a test that
// waits for the signal finds the body already in bodies(). The work runs from socket signals, so a
// Qt event loop must be running.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    explicit LoopbackHttpServer(int status = 200, int maxRequests = 32) : status_(status), left_(maxRequests) {
        connect(&server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
        // Port 0 lets the system pick a free port, which url() reads back, so tests running side
        // by side do not collide.
        server_.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/events").arg(server_.serverPort()); }
    void setStatus(int status) { status_ = status; }
    // Accepts connections but never answers (a server that hangs).
    void setSilent(bool silent) { silent_ = silent; }
    const QList<QByteArray>& bodies() const { return bodies_; }

signals:
    void requestServed();

private:
    void onConnection() {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            auto* buf = new QByteArray;
            connect(s, &QObject::destroyed, [buf] { delete buf; });
            connect(s, &QTcpSocket::readyRead, this, [this, s, buf] {
                if (!s->isOpen()) return;
                buf->append(s->readAll());
                const int head = buf->indexOf("\r\n\r\n");
                if (head < 0 || buf->size() > (1 << 20)) return;
                int length = 0;
                for (const QByteArray& line : buf->left(head).split('\n')) {
                    if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toInt();
                }
                // A body may come in several reads; until head + 4 + length bytes are there, the
                // next readyRead goes on filling the same buffer.
                if (buf->size() < head + 4 + length) return;
                // With maxRequests 1 the first request sees 1 and is served; the second sees 0 and
                // is dropped unrecorded.
                if (left_-- <= 0) {
                    s->abort();
                    return;
                }
                bodies_.append(buf->mid(head + 4, length));
                buf->clear();
                if (!silent_) {
                    s->write("HTTP/1.1 " + QByteArray::number(status_) +
                             " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->flush();
                    s->disconnectFromHost();
                }
                emit requestServed();
            });
        }
    }

    QTcpServer server_;
    int status_;
    int left_;
    bool silent_ = false;
    QList<QByteArray> bodies_;
};

// A one-purpose HTTP server on 127.0.0.1 for the update-check tests: it answers every
// GET with the status, body and headers it is told, records each request's path, and
// can hang (accept and never answer) or send a body far over any cap. Bounded: it
// serves at most `maxRequests` requests, only on the loopback address; a request past
// the bound has its connection closed unanswered (and is still counted).
// A test that uses it lists this header in its SOURCES and turns AUTOMOC on.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class DescriptorServer : public QObject {
    Q_OBJECT
public:
    explicit DescriptorServer(int maxRequests = 8, QObject* parent = nullptr) : QObject(parent), left_(maxRequests) {
        connect(&server_, &QTcpServer::newConnection, this, &DescriptorServer::onConnection);
        server_.listen(QHostAddress::LocalHost, 0);
    }
    ~DescriptorServer() override {
        for (const QPointer<QTcpSocket>& s : sockets_) {
            if (s) s->abort();
        }
    }

    bool listening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QUrl url(const QString& path = QStringLiteral("/updater.xml")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path.startsWith(u'/') ? path : u'/' + path));
    }

    // The answer to every request: a status, a body and extra header lines.
    void setStatus(int status) { status_ = status; }
    void setBody(const QByteArray& body) { body_ = body; }
    void addHeader(const QByteArray& name, const QByteArray& value) { headers_.append({name, value}); }
    // A 302 to `location`, with an empty body.
    void setRedirect(const QString& location) {
        status_ = 302;
        body_.clear();
        headers_.append({"Location", location.toUtf8()});
    }
    // The body in chunked transfer coding, without a Content-Length: the client
    // learns its size only as it arrives. (A body ended by closing the connection is
    // not offered: Qt may send the GET again when the close overtakes the data, and
    // these tests count requests.)
    void setChunked(bool chunked) { chunked_ = chunked; }
    // A body of `bytes` bytes of filler, written in pieces as the client takes them.
    void setHugeBody(qint64 bytes) {
        body_.clear();
        hugeBytes_ = bytes;
    }
    // Accepts the request and never answers.
    void setHang(bool hang) { hang_ = hang; }

    int requestCount() const { return paths_.size(); }
    const QList<QString>& paths() const { return paths_; }
    // Bytes of the body actually handed to the sockets (a huge body stops early when
    // the client goes away).
    qint64 bodyBytesWritten() const { return written_; }

signals:
    void requestReceived(const QString& path);

private:
    static constexpr qint64 kPiece = 16 * 1024;

    void onConnection() {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            sockets_.append(s);
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            auto* buffer = new QByteArray;
            connect(s, &QObject::destroyed, [buffer] { delete buffer; });
            connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
                buffer->append(s->readAll());
                if (buffer->size() > (64 << 10)) {  // no request of these tests is that large
                    s->abort();
                    return;
                }
                const qsizetype head = buffer->indexOf("\r\n\r\n");
                if (head < 0) return;
                const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
                buffer->clear();
                const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
                paths_.append(path);
                emit requestReceived(path);
                if (left_-- <= 0 || requestLine.value(0) != "GET") {
                    s->abort();
                    return;
                }
                if (!hang_) answer(s);
            });
        }
    }

    static QByteArray reason(int status) {
        switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
        }
    }

    void writeBody(QTcpSocket* s, const QByteArray& piece) {
        if (piece.isEmpty()) return;
        if (chunked_) s->write(QByteArray::number(piece.size(), 16) + "\r\n");
        s->write(piece);
        if (chunked_) s->write("\r\n");
        written_ += piece.size();
    }

    void answer(QTcpSocket* s) {
        const qint64 length = hugeBytes_ > 0 ? hugeBytes_ : body_.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status_) + ' ' + reason(status_) + "\r\nConnection: close\r\n";
        head += chunked_ ? QByteArray("Transfer-Encoding: chunked\r\n")
                         : "Content-Length: " + QByteArray::number(length) + "\r\n";
        for (const auto& [name, value] : headers_) head += name + ": " + value + "\r\n";
        head += "\r\n";
        s->write(head);
        if (hugeBytes_ <= 0) {
            writeBody(s, body_);
            if (chunked_) s->write("0\r\n\r\n");
            s->disconnectFromHost();
            return;
        }
        auto* left = new qint64(hugeBytes_);
        connect(s, &QObject::destroyed, [left] { delete left; });
        auto more = [this, s, left] {
            if (s->state() != QAbstractSocket::ConnectedState || s->bytesToWrite() > kPiece) return;
            if (*left <= 0) {
                if (chunked_) s->write("0\r\n\r\n");
                s->disconnectFromHost();
                return;
            }
            const qint64 n = std::min(*left, kPiece);
            writeBody(s, QByteArray(n, 'x'));
            *left -= n;
        };
        connect(s, &QTcpSocket::bytesWritten, this, more);
        more();
    }

    QTcpServer server_;
    QList<QPointer<QTcpSocket>> sockets_;
    int left_;
    int status_ = 200;
    QByteArray body_;
    QList<QPair<QByteArray, QByteArray>> headers_;
    bool chunked_ = false;
    qint64 hugeBytes_ = 0;
    bool hang_ = false;
    QList<QString> paths_;
    qint64 written_ = 0;
};

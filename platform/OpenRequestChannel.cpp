/*
 * Hands a list of names to an already running instance over a local socket and brings back a small
 * integer answer. A request is a magic number, a body length and the body; the answer is a magic
 * number and the integer. The client writes its request once connected; the server checks the
 * peer's user, buffers until the request decodes or is malformed, runs the handler, answers and
 * disconnects. A connection carries one request, and its entry in buffers_ exists only until that
 * request has been decoded or refused. Everything is driven by signals, so a handler that runs a
 * nested event loop can see further requests arrive; handling_ guards against that.
 */
#include "platform/OpenRequestChannel.h"

#include <QDataStream>
#include <QEventLoop>
#include <QIODevice>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace openrequest {

namespace {
// Writer and reader must agree on this, and the hand-written parsing in DecodeRequest relies on
// the string list layout of this version. Raising it means checking that code as well.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;
}

// The user id is part of the name, so instances of different users do not compete for one socket.
// Characters outside the allowed set become underscores: "a b/c" for user 1000 gives
// "orcada-1000-a_b_c".
QString ServerNameFor(const QString& bundleId, uid_t uid) {
    QString id = bundleId;
    for (QChar& c : id) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'.' || c == u'_' || c == u'-';
        if (!ok) c = u'_';
    }
    return QStringLiteral("orcada-%1-%2").arg(static_cast<qulonglong>(uid)).arg(id);
}

// The body is built first because its length goes into the header. For the single name "ab" the
// body is 4 bytes of count, 4 of length and 4 of UTF-16, so 12, and the frame is 20 bytes.
QByteArray EncodeRequest(const QStringList& names) {
    QByteArray body;
    {
        QDataStream s(&body, QIODevice::WriteOnly);
        s.setVersion(kStreamVersion);
        s << names;
    }
    QByteArray frame;
    QDataStream s(&frame, QIODevice::WriteOnly);
    s.setVersion(kStreamVersion);
    s << kRequestMagic << static_cast<quint32>(body.size());
    // Appended raw: streaming a QByteArray would put a second length in front of it.
    frame.append(body);
    return frame;
}

// Can be called again each time more bytes arrive, since it keeps no state and starts from the
// first byte. The result stays at NeedMore until the request is either complete or known to be
// wrong.
DecodeResult DecodeRequest(const QByteArray& bytes) {
    DecodeResult r;
    if (bytes.size() < 8) {
        // The magic can be refused as soon as its four bytes are there.
        if (bytes.size() >= 4) {
            QDataStream s(bytes);
            s.setVersion(kStreamVersion);
            quint32 magic = 0;
            s >> magic;
            if (magic != kRequestMagic) {
                r.state = DecodeResult::Malformed;
                r.error = QStringLiteral("not an open request (wrong magic)");
            }
        }
        return r;
    }
    QDataStream head(bytes);
    head.setVersion(kStreamVersion);
    quint32 magic = 0, size = 0;
    head >> magic >> size;
    if (magic != kRequestMagic) {
        r.state = DecodeResult::Malformed;
        r.error = QStringLiteral("not an open request (wrong magic)");
        return r;
    }
    // Tested before waiting for the body, so an oversized request is refused from its 8-byte
    // header alone.
    if (size > kMaxRequestBytes) {
        r.state = DecodeResult::Malformed;
        r.error = QStringLiteral("request of %1 bytes is over the limit of %2").arg(size).arg(kMaxRequestBytes);
        return r;
    }
    // The sum is made in 64 bits, so a large declared size cannot wrap around and look small.
    if (static_cast<quint64>(bytes.size()) < 8ull + size) return r;  // NeedMore
    if (static_cast<quint64>(bytes.size()) > 8ull + size) {
        r.state = DecodeResult::Malformed;
        r.error = QStringLiteral("bytes after the request");
        return r;
    }
    // The list is read by hand: QDataStream sizes a string by the length the bytes
    // declare before it reads it, so a few bytes could ask for gigabytes. Here every
    // length is checked against what is there first.
    const QByteArray body = bytes.mid(8);
    auto malformed = [&] {
        r.state = DecodeResult::Malformed;
        r.error = QStringLiteral("the list of names does not decode");
        return r;
    };
    auto u32 = [&](qsizetype at) {
        const auto* p = reinterpret_cast<const uchar*>(body.constData() + at);
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    };
    qsizetype at = 0;
    if (body.size() < 4) return malformed();
    const quint32 count = u32(at);
    at += 4;
    // Every name takes at least its 4-byte length, which bounds the count before reserve() uses
    // it. A 12-byte body has 8 bytes left after the count, so it can hold 2 names at most.
    if (count > static_cast<quint32>((body.size() - at) / 4)) return malformed();
    QStringList names;
    names.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        if (body.size() - at < 4) return malformed();
        const quint32 length = u32(at);
        at += 4;
        if (length == 0xFFFFFFFFu) {  // a null string
            names.append(QString());
            continue;
        }
        // The length counts bytes, two for each UTF-16 unit, so an odd one is malformed. Comparing
        // with the bytes that remain avoids adding an unchecked length to `at`.
        if (length % 2 != 0 || length > static_cast<quint32>(body.size() - at)) return malformed();
        QString name(static_cast<qsizetype>(length / 2), Qt::Uninitialized);
        const auto* p = reinterpret_cast<const uchar*>(body.constData() + at);
        // Units are big-endian, QDataStream's default: the bytes 0x00 0x61 give 'a'. The loop sets
        // every unit, which the uninitialized string above depends on.
        for (quint32 k = 0; k < length / 2; ++k) name[k] = QChar(static_cast<char16_t>((p[2 * k] << 8) | p[2 * k + 1]));
        at += length;
        names.append(name);
    }
    // The names have to fill the body exactly; leftover bytes mean that count and lengths do not
    // agree with the declared size.
    if (at != body.size()) return malformed();
    r.state = DecodeResult::Complete;
    r.names = names;
    return r;
}

QByteArray EncodeAnswer(int answer) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(kStreamVersion);
    s << kAnswerMagic << static_cast<qint32>(answer);
    return out;
}

// An empty result means that fewer than 8 bytes are there and the caller should wait for more. A
// wrong magic or a value outside 0..2 gives kFailed, so waiting ends.
std::optional<int> DecodeAnswer(const QByteArray& bytes) {
    if (bytes.size() < 8) return std::nullopt;
    QDataStream s(bytes);
    s.setVersion(kStreamVersion);
    quint32 magic = 0;
    qint32 answer = 0;
    s >> magic >> answer;
    if (magic != kAnswerMagic || answer < 0 || answer > 2) return kFailed;
    return answer;
}

}  // namespace openrequest

// --- server ---------------------------------------------------------------------

OpenRequestServer::OpenRequestServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), allowedUid_(getuid()) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &OpenRequestServer::onNewConnection);
}

OpenRequestServer::~OpenRequestServer() { close(); }

bool OpenRequestServer::listen(const QString& name) {
    error_.clear();
    // Listening with access options binds in a fresh folder and renames over the
    // name, which would take it from a live instance: ask first. A live instance
    // answers a connection at once; a file left by one that died does not.
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500)) {
            probe.abort();
            error_ = QStringLiteral("another instance is listening on %1").arg(name);
            return false;
        }
    }
    if (server_.listen(name)) return true;
    // Reached only after the probe found nobody answering, so the name is taken to be a leftover
    // socket file. It is removed and listening is tried once more.
    if (server_.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(name);
        if (server_.listen(name)) return true;
    }
    error_ = QStringLiteral("cannot listen on %1: %2").arg(name, server_.errorString());
    return false;
}

void OpenRequestServer::close() { server_.close(); }

void OpenRequestServer::onNewConnection() {
    // Several connections may be waiting behind one signal, so the queue is drained. `continue`
    // after a refusal keeps one bad peer from holding up the next.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        struct ucred cred {};
        socklen_t len = sizeof cred;
        const int fd = static_cast<int>(socket->socketDescriptor());
        // The kernel supplies these credentials, so they do not depend on anything the peer sends.
        // If they cannot be read, the connection is refused.
        if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
            emit refused(QStringLiteral("the peer's user cannot be read"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (cred.uid != allowedUid_) {
            emit refused(QStringLiteral("peer of user %1 refused").arg(static_cast<qulonglong>(cred.uid)));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The timer is a child of the socket and goes away with it. Its object name is how
        // onReadyRead finds it again.
        auto* timer = new QTimer(socket);
        timer->setObjectName(QStringLiteral("requestTimer"));
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [this, socket] {
            emit refused(QStringLiteral("no complete request in time"));
            socket->abort();
        });
        timer->start(requestTimeoutMs_);
        // Must be in place before onReadyRead can run, because a missing entry there means the
        // request was already dealt with.
        buffers_.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // By the time destroyed() is emitted the socket part of the object is gone, so the pointer
        // serves only as a key here.
        connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.remove(socket); });
        // Bytes that arrived before readyRead was connected raise no further signal for this slot,
        // so they are picked up now.
        if (socket->bytesAvailable() > 0) onReadyRead(socket);
    }
}

void OpenRequestServer::onReadyRead(QLocalSocket* socket) {
    auto it = buffers_.find(socket);
    if (it == buffers_.end()) {  // answered already: whatever follows is ignored
        socket->readAll();
        return;
    }
    // Never hold more than one request's worth.
    const qint64 room = static_cast<qint64>(openrequest::kMaxRequestBytes) + 8 + 1 - it->size();
    // The limit is the 8-byte header, the largest body and one byte more. That extra byte lets
    // DecodeRequest notice data after a request of the full size.
    it->append(socket->read(std::max<qint64>(room, 0)));
    const openrequest::DecodeResult r = openrequest::DecodeRequest(*it);
    if (r.state == openrequest::DecodeResult::NeedMore) return;
    // Erased before the handler runs: should its event loop deliver more data from this peer, the
    // lookup above finds nothing and the request is not handled twice. `r` holds its own copy of
    // the names.
    buffers_.erase(it);
    // The time limit covers only the arrival of the request; a handler may take longer without its
    // peer being cut off.
    if (QTimer* t = socket->findChild<QTimer*>(QStringLiteral("requestTimer"))) t->stop();
    // The handler may run an event loop in which the peer goes away.
    QPointer<QLocalSocket> guard(socket);
    // Malformed requests and those refused as busy keep this value, so their peers still get an
    // answer instead of waiting for a timeout.
    int answer = openrequest::kFailed;
    if (r.state == openrequest::DecodeResult::Malformed) {
        emit refused(r.error);
    } else if (handling_ && nestedHandler_) {
        answer = nestedHandler_(r.names);
    } else if (handling_) {
        // A request that arrives while another is being handled (a nested event loop
        // of the handler) is not handled inside it.
        emit refused(QStringLiteral("busy with another request"));
    } else {
        // Set around the call so that a request delivered by a nested event loop goes to
        // nestedHandler_, or is refused when there is none.
        handling_ = true;
        answer = handler_ ? handler_(r.names) : openrequest::kFailed;
        handling_ = false;
    }
    // The guard is null if the socket was deleted while the handler ran, so it is tested before
    // the state.
    if (guard && guard->state() == QLocalSocket::ConnectedState) {
        guard->write(openrequest::EncodeAnswer(answer));
        guard->flush();
        guard->disconnectFromServer();
    }
    // Emitted even when the peer has gone and for requests refused as busy, but not for malformed
    // ones, which have no names to report.
    if (r.state == openrequest::DecodeResult::Complete) emit answered(r.names, answer);
}

// --- client ---------------------------------------------------------------------

OpenRequestClient::OpenRequestClient(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    // One timer serves two deadlines, first for connecting and then for the answer; connected_
    // tells which of them ran out.
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!connected_) {
            noInstance_ = true;
            finish(openrequest::kFailed, QStringLiteral("no running instance answered"));
        } else {
            finish(openrequest::kFailed, QStringLiteral("no answer in time"));
        }
    });
    connect(&socket_, &QLocalSocket::readyRead, this, [this] {
        if (done_) return;
        received_.append(socket_.readAll());
        if (auto a = openrequest::DecodeAnswer(received_)) {
            // kFailed may be the instance's own answer or stand for undecodable bytes. Comparing
            // the first four bytes with a freshly encoded answer's magic tells the two apart.
            const bool wellFormed = received_.left(4) == openrequest::EncodeAnswer(0).left(4);
            finish(*a, wellFormed ? QString() : QStringLiteral("malformed answer"));
        }
    });
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError e) {
        if (done_) return;
        if (!connected_) {
            // Only these two errors mean that nobody is listening. Others, such as a denied
            // access, are reported as failures, so that callers do not take them for an absent
            // instance.
            noInstance_ = e == QLocalSocket::ServerNotFoundError || e == QLocalSocket::ConnectionRefusedError;
            finish(openrequest::kFailed, noInstance_ ? QStringLiteral("no running instance")
                                                     : QStringLiteral("cannot connect: %1").arg(socket_.errorString()));
            return;
        }
        if (e == QLocalSocket::PeerClosedError) return;  // handled by disconnected
        finish(openrequest::kFailed, QStringLiteral("connection failed: %1").arg(socket_.errorString()));
    });
    connect(&socket_, &QLocalSocket::disconnected, this, [this] {
        if (done_) return;
        // The last bytes can arrive together with the close, so they are read before deciding that
        // no answer came.
        received_.append(socket_.readAll());
        if (auto a = openrequest::DecodeAnswer(received_)) {
            finish(*a, QString());
        } else {
            finish(openrequest::kFailed, QStringLiteral("the instance closed the connection without an answer"));
        }
    });
}

// Use an object for one send only: done_ and received_ are not reset, and each call adds another
// `connected` handler. An answerTimeoutMs of 0 or less waits without a limit. finished() may be
// emitted before this returns, so connect to it first.
void OpenRequestClient::send(const QString& serverName, const QStringList& names, int connectTimeoutMs,
                             int answerTimeoutMs) {
    const QByteArray frame = openrequest::EncodeRequest(names);
    // Connected before connectToServer, because a local connection can be established inside that
    // call.
    connect(&socket_, &QLocalSocket::connected, this, [this, frame, answerTimeoutMs] {
        connected_ = true;
        timer_.stop();
        if (answerTimeoutMs > 0) timer_.start(answerTimeoutMs);
        socket_.write(frame);
        socket_.flush();
    });
    timer_.start(connectTimeoutMs);
    socket_.connectToServer(serverName);
}

void OpenRequestClient::finish(int answer, const QString& error) {
    if (done_) return;
    // Set before abort(), which can emit disconnected; that handler then returns early, and
    // finished() is emitted only once. The signal comes last, when error_ is already in place for
    // its receivers.
    done_ = true;
    error_ = error;
    timer_.stop();
    socket_.abort();
    emit finished(answer);
}

// Blocks in a local event loop, so other events of this thread are still handled meanwhile. An
// empty result means no instance is running; kFailed means the exchange itself failed or the
// instance said so.
std::optional<int> OpenRequestClient::sendAndWait(const QString& serverName, const QStringList& names,
                                                  QString* error) {
    OpenRequestClient client;
    QEventLoop loop;
    int answer = openrequest::kFailed;
    bool got = false;
    connect(&client, &OpenRequestClient::finished, &loop, [&](int a) {
        answer = a;
        got = true;
        loop.quit();
    });
    client.send(serverName, names);
    // If send() has already finished, quit() came before the loop started and exec() would not
    // return, hence the test.
    if (!got) loop.exec();
    if (error) *error = client.error();
    if (client.noInstance()) return std::nullopt;
    return answer;
}

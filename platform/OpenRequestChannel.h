// Open requests between two starts of the stand-alone application: a running
// instance listens on a local socket that only its own user can reach; a later start
// with file arguments hands the names over and waits for the answer.
//
// Wire format, both directions in QDataStream (Qt 6.0 layout, big-endian):
//   request: quint32 magic 'ORQ1', quint32 byte count n (at most kMaxRequestBytes),
//            then n bytes holding one QStringList (the names, in order);
//   answer:  quint32 magic 'ORA1', qint32 answer (0 done, 1 cancelled, 2 failed).
// A request that breaks the format (wrong magic, size over the cap, a list that does
// not decode, bytes after the list) is answered 2 and never reaches the handler.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace openrequest {

constexpr quint32 kRequestMagic = 0x4F525131;  // "ORQ1"
constexpr quint32 kAnswerMagic = 0x4F524131;   // "ORA1"
constexpr quint32 kMaxRequestBytes = 1u << 20;  // 1 MiB of names

// Answers of the protocol.
enum Answer : int { kDone = 0, kCancelled = 1, kFailed = 2 };

// The socket name of one user's instance of one edition: "orcada-<uid>-<bundle id>".
// Characters outside [A-Za-z0-9._-] in the identifier become '_'.
QString ServerNameFor(const QString& bundleId, uid_t uid);

// The request frame for `names`.
QByteArray EncodeRequest(const QStringList& names);

// Outcome of reading a request from the bytes received so far.
struct DecodeResult {
    enum State { NeedMore, Complete, Malformed } state = NeedMore;
    QStringList names;   // Complete only
    QString error;       // Malformed only: why
};
DecodeResult DecodeRequest(const QByteArray& bytes);

QByteArray EncodeAnswer(int answer);
// The answer in `bytes` once all 8 bytes are there; a wrong magic or an answer outside
// 0..2 gives kFailed.
std::optional<int> DecodeAnswer(const QByteArray& bytes);

}  // namespace openrequest

// The listening side. Each connection is checked before anything is read: the peer's
// user (SO_PEERCRED on the socket) must be the allowed user, else the connection is
// closed without an answer. A complete request goes to the handler on the thread of
// the server; the handler's answer is written back and the connection closed.
class OpenRequestServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<int(const QStringList& names)>;

    explicit OpenRequestServer(Handler handler, QObject* parent = nullptr);
    ~OpenRequestServer() override;

    // Listens under `name` with owner-only access. When the name is taken by a socket
    // file that no instance answers on (left by an instance that crashed), the file is
    // removed and listening tried once more. False with `error()` set otherwise (for
    // instance when another instance is listening).
    bool listen(const QString& name);
    void close();
    bool isListening() const { return server_.isListening(); }
    QString fullServerName() const { return server_.fullServerName(); }
    QString error() const { return error_; }

    // The user whose peers are accepted; the process's own user unless set (tests
    // set another one to see the refusal).
    void setAllowedUid(uid_t uid) { allowedUid_ = uid; }
    // How long a connection may take to send its request before it is dropped (ms).
    void setRequestTimeout(int ms) { requestTimeoutMs_ = ms; }
    // Where a request goes that arrives while the handler runs (it may run a nested
    // event loop, a modal window for instance). Without one such a request is
    // answered kFailed and never reaches a handler.
    void setNestedHandler(Handler handler) { nestedHandler_ = std::move(handler); }

signals:
    // A connection was refused: another user's peer, or a malformed request.
    void refused(const QString& reason);
    // A request was handled and its answer sent.
    void answered(const QStringList& names, int answer);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);

    Handler handler_;
    Handler nestedHandler_;
    QLocalServer server_;
    QHash<QLocalSocket*, QByteArray> buffers_;  // connections still sending their request
    QString error_;
    uid_t allowedUid_;
    int requestTimeoutMs_ = 10000;
    bool handling_ = false;
};

// The asking side: connects, sends the names and waits, without blocking its thread,
// for the answer. `finished` is emitted exactly once: with the answer, or with kFailed
// and a reason when no instance listens, the connection breaks or the answer is
// malformed. `noInstance()` tells the first case apart.
class OpenRequestClient : public QObject {
    Q_OBJECT
public:
    explicit OpenRequestClient(QObject* parent = nullptr);

    // Starts the request. `connectTimeoutMs` bounds the connection only: the answer
    // may take as long as the instance needs (it corrects files meanwhile), unless
    // `answerTimeoutMs` > 0.
    void send(const QString& serverName, const QStringList& names, int connectTimeoutMs = 3000,
              int answerTimeoutMs = 0);

    bool noInstance() const { return noInstance_; }
    QString error() const { return error_; }

    // Sends and runs a local event loop until the answer: the form the application's
    // second start uses. Empty when no instance listens.
    static std::optional<int> sendAndWait(const QString& serverName, const QStringList& names,
                                          QString* error = nullptr);

signals:
    void finished(int answer);

private:
    void finish(int answer, const QString& error);

    QLocalSocket socket_;
    QByteArray received_;
    QTimer timer_;
    bool done_ = false;
    bool connected_ = false;
    bool noInstance_ = false;
    QString error_;
};

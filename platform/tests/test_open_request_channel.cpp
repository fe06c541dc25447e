// Open requests over the local socket: a real server and client in this process,
// every wait bounded by QSignalSpy::wait.
#include "platform/OpenRequestChannel.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Upper limit for one wait in milliseconds. A lost answer then fails its test and does not hang
// the run.
constexpr int kWaitMs = 5000;

// The process number keeps test runs at the same time apart, and the tag keeps the tests of one
// run apart.
QString UniqueName(const char* test) {
    return QStringLiteral("orcada-test-%1-%2").arg(getpid()).arg(QString::fromLatin1(test));
}

struct Sent {
    // Stays -1 when no answer came in time, a value that none of the tests expects.
    int answer = -1;
    bool noInstance = false;
    QString error;
};

Sent Send(const QString& name, const QStringList& names) {
    OpenRequestClient client;
    QSignalSpy spy(&client, &OpenRequestClient::finished);
    client.send(name, names, 2000, 0);
    Sent s;
    // The signal may already have come during send; waiting then would look for a second one and
    // time out. The wait runs the event loop, which also drives the server, as both live in this
    // thread.
    if (spy.isEmpty() && !spy.wait(kWaitMs)) {
        ADD_FAILURE() << "no answer within " << kWaitMs << " ms";
        return s;
    }
    s.answer = spy.takeFirst().at(0).toInt();
    s.noInstance = client.noInstance();
    s.error = client.error();
    return s;
}

// Sends raw bytes and waits for the connection to end; returns what came back.
QByteArray SendRaw(const QString& name, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(name);
    // This works before the server has run any code, because the system completes a connection to
    // a listening socket by itself.
    if (!socket.waitForConnected(kWaitMs)) {
        ADD_FAILURE() << "cannot connect";
        return {};
    }
    socket.write(bytes);
    socket.flush();
    QByteArray got;
    QSignalSpy gone(&socket, &QLocalSocket::disconnected);
    // The server can answer only once the event loop runs in the wait below, so connecting here is
    // early enough to miss nothing.
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] { got.append(socket.readAll()); });
    // If the connection has already ended, the signal will not come again and the wait would fail
    // for no reason.
    if (socket.state() == QLocalSocket::ConnectedState) {
        EXPECT_TRUE(gone.wait(kWaitMs));
    }
    // Picks up bytes that arrived together with the disconnect.
    got.append(socket.readAll());
    return got;
}

}  // namespace

TEST(OpenRequestChannel, NamesArriveInOrderAndTheAnswerComesBack) {
    for (int answer : {0, 1, 2}) {
        QStringList seen;
        // What the handler returns is the answer the client receives. It runs inside Send's event
        // loop, so seen is filled by the time Send returns.
        OpenRequestServer server([&](const QStringList& names) {
            seen = names;
            return answer;
        });
        const QString name = UniqueName("answers") + QString::number(answer);
        ASSERT_TRUE(server.listen(name)) << server.error().toStdString();
        // Spaces, leading dashes after a slash, non-Latin letters and a null string must all
        // arrive unchanged and in order.
        const QStringList names{QStringLiteral("/photos/a b.jpg"), QStringLiteral("/-p"), QStringLiteral("/Ünïcode"),
                                QStringLiteral("/-q"), QStringLiteral("/0.8"), QString()};
        const Sent s = Send(name, names);
        EXPECT_EQ(s.answer, answer);
        EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
        // QString treats null and empty as equal, so this does not tell them apart; the test of
        // the frames below does.
        EXPECT_EQ(seen, names);
    }
}

TEST(OpenRequestChannel, SocketFileIsOwnerOnly) {
    OpenRequestServer server([](const QStringList&) { return 0; });
    ASSERT_TRUE(server.listen(UniqueName("mode")));
    struct stat st {};
    ASSERT_EQ(stat(server.fullServerName().toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 077 covers the rights of group and others, all of which must be off.
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
}

TEST(OpenRequestChannel, PeerOfAnotherUserIsRefusedUnheard) {
    bool handled = false;
    OpenRequestServer server([&](const QStringList&) {
        handled = true;
        return 0;
    });
    // A test cannot easily connect as a second user, so the server is told to expect another uid
    // and this process becomes the stranger.
    server.setAllowedUid(getuid() + 1);
    const QString name = UniqueName("peer");
    ASSERT_TRUE(server.listen(name));
    QSignalSpy refused(&server, &OpenRequestServer::refused);
    const Sent s = Send(name, {QStringLiteral("/-s")});
    EXPECT_EQ(s.answer, openrequest::kFailed);
    // A refusal must not look like an absent instance, although both carry the same answer.
    EXPECT_FALSE(s.noInstance);
    EXPECT_FALSE(handled);
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused.at(0).at(0).toString().contains(QStringLiteral("refused")));
}

TEST(OpenRequestChannel, MalformedRequestsAreAnsweredTwoAndNeverHandled) {
    bool handled = false;
    OpenRequestServer server([&](const QStringList&) {
        handled = true;
        return 0;
    });
    const QString name = UniqueName("malformed");
    ASSERT_TRUE(server.listen(name));
    QByteArray oversized;
    {
        // Only a header that claims one byte more than allowed, with no body after it. It must be
        // refused by the header alone, since a server waiting for the body would never answer.
        QDataStream s(&oversized, QIODevice::WriteOnly);
        s << openrequest::kRequestMagic << quint32(openrequest::kMaxRequestBytes + 1);
    }
    // A valid frame with one byte too many, so everything before the last byte is in order.
    QByteArray trailing = openrequest::EncodeRequest({QStringLiteral("a.jpg")});
    trailing.append('x');
    QByteArray badBody;
    {
        // The size of 4 is honest, as the body is just the count; it is the count of 1000 that the
        // body cannot meet.
        QDataStream s(&badBody, QIODevice::WriteOnly);
        s << openrequest::kRequestMagic << quint32(4) << quint32(1000);  // a list of 1000 names, none there
    }
    QByteArray hugeString;  // one name that claims 1 GiB in a 12-byte list
    {
        // The size of 12 is right as well: a count, a string length and four bytes of text. Only
        // the inner length lies, and a decoder that believed it would reach far beyond the frame.
        QDataStream s(&hugeString, QIODevice::WriteOnly);
        s << openrequest::kRequestMagic << quint32(12) << quint32(1) << quint32(0x40000000) << quint32(0x00410042);
    }
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"wrong magic", QByteArray("GET / HTTP/1.0\r\n\r\n")},
        {"a name longer than the request", hugeString},
        {"size over the cap", oversized},
        {"bytes after the list", trailing},
        {"list that does not decode", badBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SendRaw returns once the connection has ended, so this also checks that the server
        // closes it after a bad request.
        const QByteArray got = SendRaw(name, c.bytes);
        EXPECT_EQ(openrequest::DecodeAnswer(got), std::optional<int>(openrequest::kFailed));
    }
    EXPECT_FALSE(handled);
}

TEST(OpenRequestChannel, NoInstanceIsToldApart) {
    // Nothing listens under this name, so the failure comes from the client itself.
    const Sent s = Send(UniqueName("nobody"), {QStringLiteral("a.jpg")});
    EXPECT_EQ(s.answer, openrequest::kFailed);
    EXPECT_TRUE(s.noInstance);
}

TEST(OpenRequestChannel, SecondListenerFailsAndStaleSocketFileIsReplaced) {
    const QString name = UniqueName("stale");
    {
        OpenRequestServer first([](const QStringList&) { return 0; });
        ASSERT_TRUE(first.listen(name));
        OpenRequestServer second([](const QStringList&) { return 0; });
        // A live listener must not be pushed aside. The inner scope ends the first server, so the
        // name is free for the second half of the test.
        EXPECT_FALSE(second.listen(name));
        EXPECT_TRUE(second.error().contains(QStringLiteral("another instance"))) << second.error().toStdString();
        // The first one stays reachable.
        EXPECT_EQ(Send(name, {QStringLiteral("x")}).answer, 0);
    }
    // A socket file left behind by an instance that died: bound, never listened, not removed.
    OpenRequestServer probe([](const QStringList&) { return 0; });
    ASSERT_TRUE(probe.listen(name));
    const QByteArray path = probe.fullServerName().toLocal8Bit();
    // The path must be free again before the bind below, which fails if a file is already there.
    probe.close();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so that a zero of the cleared structure is left after the path.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // Binding creates the socket file, and closing the descriptor does not remove it. What remains
    // is a file to which nobody answers.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    OpenRequestServer revived([](const QStringList&) { return 1; });
    ASSERT_TRUE(revived.listen(name)) << revived.error().toStdString();
    // The answer 1 differs from the 0 of the earlier servers, so it must be the revived one that
    // replied.
    EXPECT_EQ(Send(name, {QStringLiteral("x")}).answer, 1);
}

TEST(OpenRequestChannel, FramesDecodeOnlyWhenWhole) {
    const QByteArray frame = openrequest::EncodeRequest({QStringLiteral("a.jpg"), QStringLiteral("/-p")});
    // Tries every length short of the whole, the empty one included. A socket may deliver a frame
    // in pieces, and a piece taken for malformed would refuse a good request.
    for (int n = 0; n < frame.size(); ++n) {
        const auto r = openrequest::DecodeRequest(frame.left(n));
        EXPECT_EQ(r.state, openrequest::DecodeResult::NeedMore) << n << " bytes";
    }
    const auto r = openrequest::DecodeRequest(frame);
    ASSERT_EQ(r.state, openrequest::DecodeResult::Complete);
    EXPECT_EQ(r.names, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("/-p")}));
    // Null, empty and non-Latin names survive the trip, and the frame is the same again.
    const QStringList odd{QString(), QStringLiteral(""), QStringLiteral("/фото/写真.jpg")};
    const auto back = openrequest::DecodeRequest(openrequest::EncodeRequest(odd));
    ASSERT_EQ(back.state, openrequest::DecodeResult::Complete);
    EXPECT_EQ(back.names, odd);
    // Checked separately, because the list comparison above would accept an empty string in place
    // of a null one.
    EXPECT_TRUE(back.names[0].isNull());
    EXPECT_FALSE(back.names[1].isNull());
    EXPECT_EQ(openrequest::EncodeRequest(back.names), openrequest::EncodeRequest(odd));
    EXPECT_EQ(openrequest::DecodeAnswer(openrequest::EncodeAnswer(1)), std::optional<int>(1));
    // An answer outside the known ones becomes a failure and is not passed on as it is.
    EXPECT_EQ(openrequest::DecodeAnswer(openrequest::EncodeAnswer(7)), std::optional<int>(openrequest::kFailed));
    // Seven bytes are not yet a whole answer, which gives no value at all, unlike the failure
    // above.
    EXPECT_FALSE(openrequest::DecodeAnswer(openrequest::EncodeAnswer(0).left(7)).has_value());
}

TEST(OpenRequestChannel, ServerNamesArePerUserAndEdition) {
    EXPECT_EQ(openrequest::ServerNameFor(QStringLiteral("com.kestrelon.orcada.LRplugin"), 1000),
              QStringLiteral("orcada-1000-com.kestrelon.orcada.LRplugin"));
    EXPECT_NE(openrequest::ServerNameFor(QStringLiteral("com.kestrelon.orcada.LRplugin"), 1000),
              openrequest::ServerNameFor(QStringLiteral("com.kestrelon.orcada.LRplugin"), 1001));
    // Slashes and the space become underscores while the dots stay. A slash left in the name could
    // lead the socket to another folder.
    EXPECT_EQ(openrequest::ServerNameFor(QStringLiteral("a/../b c"), 0), QStringLiteral("orcada-0-a_.._b_c"));
}

// A handler that runs an event loop (a modal window) meets the next request inside
// it: without a nested handler that request is answered 2 unheard; with one, the
// nested handler answers it while the first waits, and the first answers after.
TEST(OpenRequestChannel, RequestDuringAHandlerGoesToTheNestedHandler) {
    for (const bool withNested : {false, true}) {
        QStringList nestedSeen;
        Sent inner;
        const QString name = UniqueName("nested") + QString::number(withNested);
        // Send runs an event loop while this handler has not yet returned, so the server meets the
        // second request in the middle of the first.
        OpenRequestServer server([&](const QStringList&) {
            // The second request, sent from inside the first one's handler.
            inner = Send(name, {QStringLiteral("second.jpg")});
            return 1;
        });
        if (withNested) {
            server.setNestedHandler([&](const QStringList& names) {
                nestedSeen = names;
                return 2;
            });
        }
        ASSERT_TRUE(server.listen(name)) << server.error().toStdString();
        QSignalSpy refused(&server, &OpenRequestServer::refused);
        const Sent outer = Send(name, {QStringLiteral("first.jpg")});
        EXPECT_EQ(outer.answer, 1) << withNested;
        // The inner answer is 2 either way: as the refusal without a nested handler, and as that
        // handler's own result with one. The names seen and the count of refusals below tell the
        // two apart.
        EXPECT_EQ(inner.answer, 2) << withNested;
        EXPECT_EQ(nestedSeen, withNested ? QStringList{QStringLiteral("second.jpg")} : QStringList{}) << withNested;
        EXPECT_EQ(refused.size(), withNested ? 0 : 1) << withNested;
    }
}

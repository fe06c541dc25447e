// The HTTP usage client against a server on 127.0.0.1: what it sends, the statuses
// it reports, and that stopping it cancels what is pending.
#include "platform/HttpUsageClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "platform/tests/LoopbackHttpServer.h"

namespace {

// An upper bound, not a delay: WaitFor returns soon after its condition holds.
constexpr int kWaitMs = 5000;

// Runs the event loop until `done` holds or the bound passes.
template <class F>
bool WaitFor(F done, int boundMs = kWaitMs) {
    // The name of anchor does not change, so each wait(20) runs the event loop for its full 20 ms
    // and times out. The condition is tested before each slice and once more at the end; 5000 ms
    // makes up to 250 slices.
    QObject anchor;
    QSignalSpy never(&anchor, &QObject::objectNameChanged);
    for (int i = 0; i < boundMs / 20 && !done(); ++i) never.wait(20);
    return done();
}

UsageConfig Config(const QString& endpoint) {
    UsageConfig c;
    c.endpoint = endpoint;
    c.productId = QStringLiteral("0000000028");
    c.productVersion = QStringLiteral("1.0.0");
    c.buildNumber = QStringLiteral("100");
    c.edition = QStringLiteral("Skin-LR");
    c.language = QStringLiteral("en");
    return c;
}

// Uses -1 for "no answer yet", which works as long as no status has that value. The wait is
// checked with EXPECT because ASSERT needs a function returning void; after a timeout the caller
// gets -1 and its own comparison fails too.
int StartAndWait(HttpUsageClient& client, const UsageConfig& config) {
    int status = -1;
    client.configureAndStart(config, [&](int s) { status = s; });
    EXPECT_TRUE(WaitFor([&] { return status != -1; }));
    return status;
}

}  // namespace

TEST(HttpUsageClient, StartsThenSendsEventsWithTheirValues) {
    LoopbackHttpServer server;
    HttpUsageClient client;
    ASSERT_EQ(StartAndWait(client, Config(server.url())), kUsageDone);
    EXPECT_TRUE(client.started());

    const struct {
        const char* event;
        QVariant value;
        QJsonValue expected;
    } cases[] = {
        {"image_opened", QVariant(1), QJsonValue(1)},
        {"image_saved", QVariant(QStringLiteral("null|301|33-66|Off")), QJsonValue(QStringLiteral("null|301|33-66|Off"))},
        {"image_rotate", QVariant(), QJsonValue(QJsonValue::Null)},
    };
    // Each send is awaited before the next one starts, so the bodies reach the server in the order
    // of the table.
    for (const auto& c : cases) {
        int status = -1;
        client.track(QString::fromLatin1(c.event), c.value, [&](int s) { status = s; });
        ASSERT_TRUE(WaitFor([&] { return status != -1; })) << c.event;
        EXPECT_EQ(status, kUsageDone) << c.event;
    }
    // One start and three events. This is an ASSERT because the indexing below needs all four
    // bodies.
    ASSERT_EQ(server.bodies().size(), 4);
    const QJsonObject start = QJsonDocument::fromJson(server.bodies()[0]).object();
    EXPECT_EQ(start["kind"].toString(), QStringLiteral("start"));
    EXPECT_EQ(start["edition"].toString(), QStringLiteral("Skin-LR"));
    EXPECT_EQ(start["product"].toString(), QStringLiteral("0000000028"));
    for (int i = 0; i < 3; ++i) {
        const QJsonObject e = QJsonDocument::fromJson(server.bodies()[i + 1]).object();
        EXPECT_EQ(e["kind"].toString(), QStringLiteral("event"));
        EXPECT_EQ(e["event"].toString(), QString::fromLatin1(cases[i].event));
        EXPECT_EQ(e["value"], cases[i].expected);
        // keys() returns the names sorted. Comparing the whole list also shows that the configured
        // language and build number are not sent with an event, and that an invalid QVariant still
        // sends its "value" key, as null.
        EXPECT_EQ(e.keys(), (QStringList{"edition", "event", "kind", "product", "value", "version"}));
    }
}

TEST(HttpUsageClient, EventsBeforeStartOrAfterStopAreNotStarted) {
    LoopbackHttpServer server;
    HttpUsageClient client;
    int status = -1;
    client.track(QStringLiteral("image_opened"), 1, [&](int s) { status = s; });
    EXPECT_EQ(status, kUsageNotStarted);  // answered at once, nothing sent

    ASSERT_EQ(StartAndWait(client, Config(server.url())), kUsageDone);
    // Stopping takes back a start that had succeeded, so the next event is turned down just like
    // the one before the start.
    client.stop();
    status = -1;
    client.track(QStringLiteral("image_opened"), 1, [&](int s) { status = s; });
    EXPECT_EQ(status, kUsageNotStarted);
    // The single body is the start; neither event was posted.
    EXPECT_EQ(server.bodies().size(), 1);
}

TEST(HttpUsageClient, FailedStartsLeaveTheClientUnstarted) {
    // A port nobody listens on: take one and close it again.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // The port has to be read before close(), since serverPort() gives 0 once the server no longer
    // listens.
    const QString deadUrl = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();

    LoopbackHttpServer failing(500);
    // An answer with an error status is told apart from no answer at all, and both from an
    // endpoint that is not HTTP.
    const struct {
        const char* what;
        QString endpoint;
        int status;
    } cases[] = {
        {"server error", failing.url(), kUsageRefused},
        {"nobody listening", deadUrl, kUsageNetworkError},
        {"not http", QStringLiteral("file:///etc/passwd"), kUsageBadConfig},
        {"empty", QString(), kUsageBadConfig},
    };
    for (const auto& c : cases) {
        HttpUsageClient client;
        EXPECT_EQ(StartAndWait(client, Config(c.endpoint)), c.status) << c.what;
        EXPECT_FALSE(client.started()) << c.what;
        int status = -1;
        client.track(QStringLiteral("image_opened"), 1, [&](int s) { status = s; });
        EXPECT_EQ(status, kUsageNotStarted) << c.what;
    }
}

TEST(HttpUsageClient, StopCancelsAPendingSendAndItsCompletionNeverRuns) {
    LoopbackHttpServer server;
    HttpUsageClient client;
    ASSERT_EQ(StartAndWait(client, Config(server.url())), kUsageDone);
    // Silenced only after the start was answered; otherwise the start itself would hang.
    server.setSilent(true);
    // The spy exists before the event is sent, so the signal cannot be missed.
    QSignalSpy served(&server, &LoopbackHttpServer::requestServed);
    bool completed = false;
    client.track(QStringLiteral("image_opened"), 1, [&](int) { completed = true; });
    ASSERT_TRUE(served.wait(kWaitMs));  // the request is at the server, which does not answer
    client.stop();
    // The condition is never true, so this spends the whole 300 ms, 15 slices, in the event loop.
    WaitFor([] { return false; }, 300);  // let anything late arrive: nothing may
    EXPECT_FALSE(completed);
}

TEST(HttpUsageClient, HangingServerCountsAsANetworkError) {
    LoopbackHttpServer server;
    server.setSilent(true);
    HttpUsageClient client;
    // The client's own limit has to run out well within kWaitMs, or StartAndWait would give up
    // first and return -1.
    client.setTimeout(200);
    EXPECT_EQ(StartAndWait(client, Config(server.url())), kUsageNetworkError);
}

TEST(MakeUsageClient, OffUnlessAnHttpEndpointIsConfigured) {
    const struct {
        const char* endpoint;
        bool http;
    } cases[] = {
        {"", false}, {"file:///tmp/x", false}, {"ftp://127.0.0.1/", false}, {"not a url", false},
        {"http://127.0.0.1:9/", true}, {"https://analytics.example/", true},
    };
    for (const auto& c : cases) {
        auto client = MakeUsageClient(Config(QString::fromLatin1(c.endpoint)));
        // Looks at the type alone and sends nothing. A client of another type and a null pointer
        // both count as off.
        EXPECT_EQ(dynamic_cast<HttpUsageClient*>(client.get()) != nullptr, c.http) << c.endpoint;
    }
}

TEST(HttpUsageClient, BusyWhileASendIsUnderWay) {
    LoopbackHttpServer server;
    HttpUsageClient client;
    EXPECT_FALSE(client.busy());
    int status = -1;
    client.configureAndStart(Config(server.url()), [&](int s) { status = s; });
    // The event loop has not run since the call, so busy() has to be true by the time
    // configureAndStart returns.
    EXPECT_TRUE(client.busy());
    ASSERT_TRUE(WaitFor([&] { return !client.busy(); }));
    // The status is read as soon as busy() is seen to be false, so the completion must have run by
    // then.
    EXPECT_EQ(status, kUsageDone);
}

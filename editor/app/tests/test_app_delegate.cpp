// The application's runs without a window: list files corrected in place (with a
// writer that records what it was asked), refusals that touch nothing, and open
// requests to a running instance over a real local socket.
#include "editor/app/ZentrovaLRAppDelegate.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <unistd.h>

#include "editor/VXTHEngine.h"
#include "editor/ZentrovaPlugin.h"
#include "editor/app/LaunchProtocol.h"
#include "editor/app/tests/AppTestSupport.h"
#include "platform/HttpUsageClient.h"
#include "platform/OpenRequestChannel.h"
#include "platform/tests/LoopbackHttpServer.h"

namespace {

// Drives the delegate with recorders in place of the image writer and the usage client, so a test
// can compare a list or request with the calls, messages and file bytes it led to. Launch tests
// pass a list file with -l; the optional they get back is the exit code, or empty when the
// application should stay and wait for requests. RunningInstance adds a socket server whose
// handler is the delegate's openFiles, so the answer travels from there back to the client. The
// last test swaps in an HTTP usage client against a loopback server.
class AppDelegateTest : public AppHome {
protected:
    void SetUp() override {
        AppHome::SetUp();
        usageClient_ = std::make_shared<RecordingUsageClient>();
        usage_ = std::make_unique<VXTHEngine>(usageClient_);
        usage_->start(UsageConfig{});
        delegate_ = std::make_unique<ZentrovaLRAppDelegate>(&writer_);
        delegate_->setUsageEngine(usage_.get());
        delegate_->setOutput([this](const QString& l) { progress_.append(l); },
                             [this](const QString& l) { problems_.append(l); });
    }
    // Each call writes a new numbered list file. The lists used here are read by position: line
    // two names the preset, line three is the window switch, line four the quality, and photograph
    // paths follow from line five.
    std::optional<int> launch(const QByteArray& list) {
        return delegate_->applicationDidFinishLaunching({"OrcadaLR", "-l", listFile(list)});
    }
    QStringList written() const {
        QStringList p;
        for (const auto& c : writer_.calls) p.append(c.path);
        return p;
    }
    bool problemSays(const QString& text) const {
        for (const QString& l : problems_) {
            if (l.contains(text)) return true;
        }
        return false;
    }

    // delegate_ is given raw pointers to writer_ and to the engine in usage_. Members are
    // destroyed in reverse order, so keeping it below them means it goes first, while both still
    // exist.
    RecordingCorrector writer_;
    std::shared_ptr<RecordingUsageClient> usageClient_;
    std::unique_ptr<VXTHEngine> usage_;
    std::unique_ptr<ZentrovaLRAppDelegate> delegate_;
    QStringList progress_, problems_;
};

}  // namespace

TEST_F(AppDelegateTest, HeadlessRunCorrectsEveryListedFileWithTheForcedPreset) {
    const QString a = photo("a.jpg"), b = photo("sub/b.PNG"), c = photo("c.tif");
    const auto code = launch("header\nSoft Skin\n\n0.75\n" + a.toUtf8() + "\n\n" + b.toUtf8() + "\n" + c.toUtf8() + "\n");
    ASSERT_EQ(code, std::optional<int>(0)) << problems_.join('\n').toStdString();
    EXPECT_EQ(written(), (QStringList{a, b, c}));
    for (const auto& call : writer_.calls) {
        EXPECT_TRUE(call.params.fSilkora);  // "Soft Skin" smooths skin
        EXPECT_EQ(call.params.iSilkora, 40);
        EXPECT_FLOAT_EQ(call.jpegQuality, 0.75f);
        EXPECT_TRUE(call.software.startsWith("Orcada")) << call.software.toStdString();
    }
    EXPECT_EQ(contents(a), QByteArray("imagecorrected"));
    // One line per file, and no other line before the work starts but the summary.
    int perFile = 0;
    for (const QString& l : progress_) perFile += l.startsWith('[');
    EXPECT_EQ(perFile, 3);
    EXPECT_TRUE(problems_.isEmpty()) << problems_.join('\n').toStdString();
}

TEST_F(AppDelegateTest, WithoutAForcedNameTheFilesSelectedPresetIsUsed) {
    const QString a = photo("a.jpg");
    ASSERT_EQ(launch("x\n\n\n\n" + a.toUtf8() + "\n"), std::optional<int>(0));
    ASSERT_EQ(writer_.calls.size(), 1u);
    EXPECT_TRUE(writer_.calls[0].params.fTeeth);  // "Portrait", the selected profile
    EXPECT_FLOAT_EQ(writer_.calls[0].jpegQuality, 0.9f);
}

// A number the rules reject is not clamped to the nearest limit: 0.1 and 1.5 both become 0.9, as
// do a word and an empty line, while 0.35 and 1.0 pass through unchanged.
TEST_F(AppDelegateTest, QualityLineReachesTheWriterByTheRules) {
    const struct {
        const char* line;
        float q;
    } cases[] = {{"1.0", 1.0f}, {"0.1", 0.9f}, {"1.5", 0.9f}, {"0.35", 0.35f}, {"high", 0.9f}, {"", 0.9f}};
    for (const auto& c : cases) {
        writer_.calls.clear();
        const QString a = photo(QStringLiteral("q%1.jpg").arg(c.line));
        ASSERT_EQ(launch(QByteArray("x\nNatural\n\n") + c.line + "\n" + a.toUtf8()), std::optional<int>(0)) << c.line;
        ASSERT_EQ(writer_.calls.size(), 1u);
        EXPECT_FLOAT_EQ(writer_.calls[0].jpegQuality, c.q) << c.line;
    }
}

// A refusal is settled before the writer is asked for anything: exit 2, an empty call list and
// unchanged bytes in each case. The delegate has no window runner here, so even a well-formed Show
// list is refused.
TEST_F(AppDelegateTest, RefusedRunsTouchNoFile) {
    const QString a = photo("a.jpg");
    const QByteArray path = a.toUtf8();
    // The preset name is looked up with its carriage return kept, so it is unknown, and the
    // message spells the return as a visible escape. When the whole list uses CR LF, the refusal
    // explains the line endings instead.
    const struct {
        const char* what;
        QByteArray list;
        const char* says;
    } cases[] = {
        {"Show", "x\nNatural\nShow\n0.8\n" + path + "\n", "editor window"},
        {"Show on the last line", "x\nNatural\nShow", "editor window"},
        {"unknown preset", "x\nNo Such Preset\n\n0.8\n" + path + "\n", "no preset is named \"No Such Preset\""},
        {"preset name with CR", "x\r\nNatural\r\n\r\n0.8\r\n" + path + "\n", "no preset is named \"Natural\\r\""},
        {"a whole file with CR LF", "x\r\n\r\nShow\r\n0.8\r\n" + path + "\r\n", "line feeds only"},
        {"no paths", "x\nNatural\n\n0.8\n", "names no photograph"},
        {"only bad paths", "x\nNatural\n\n0.8\n/nowhere/x.jpg\n" + path + ".txt\n", "nothing was changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        problems_.clear();
        EXPECT_EQ(launch(c.list), std::optional<int>(2));
        EXPECT_TRUE(writer_.calls.empty());
        EXPECT_TRUE(problemSays(QString::fromLatin1(c.says))) << problems_.join('\n').toStdString();
        EXPECT_EQ(contents(a), QByteArray("image"));
    }
}

// Mixed endings do not refuse the whole run as a list wholly in CR LF does. Of the two path lines
// only the one that carries the carriage return is dropped; b is still written, yet the exit code
// is 2.
TEST_F(AppDelegateTest, ShowWithACarriageReturnIsHeadlessAndItsPathsAreSkipped) {
    const QString a = photo("a.jpg"), b = photo("b.jpg");
    // "Show" followed by a carriage return is not "Show"; the line with a CR is skipped.
    EXPECT_EQ(launch("x\nNatural\nShow\r\n0.8\n" + a.toUtf8() + "\r\n" + b.toUtf8() + "\n"), std::optional<int>(2));
    EXPECT_EQ(written(), QStringList{b});
    EXPECT_TRUE(problemSays("carriage return")) << problems_.join('\n').toStdString();
    EXPECT_TRUE(problemSays(QuotedPath(a + "\r")));
    EXPECT_EQ(contents(a), QByteArray("image"));
}

// Three of the five path lines are skipped: the missing photo, the text file and the repeat of a.
// The total in the closing summary still counts them, hence 2 of 5, and the exit code is 2
// although both usable files were written.
TEST_F(AppDelegateTest, BadLinesAreSkippedAndTheRestCorrected) {
    const QString a = photo("a.jpg"), b = photo("b.bmp");
    const QString text = photo("notes.txt");
    const QByteArray list = "x\nNatural\n\n\n" + a.toUtf8() + "\n/missing/photo.jpg\n" + text.toUtf8() + "\n" +
                            a.toUtf8() + "\n" + b.toUtf8() + "\n";
    EXPECT_EQ(launch(list), std::optional<int>(2));
    EXPECT_EQ(written(), (QStringList{a, b}));
    EXPECT_EQ(problems_.filter("skipped").size(), 3) << problems_.join('\n').toStdString();
    EXPECT_EQ(contents(text), QByteArray("image"));
    EXPECT_EQ(contents(a), QByteArray("imagecorrected"));  // listed twice, corrected once
    EXPECT_TRUE(progress_.last().contains("2 of 5")) << progress_.last().toStdString();
}

// A failure does not stop the run: the writer is still asked for c after bad. The number in the
// message is the file's position among the three, so the second file gives [2/3], followed by the
// writer's own error text.
TEST_F(AppDelegateTest, OneFailingFileAmongGoodOnesEndsWithTwoAndTheOthersAreWritten) {
    const QString a = photo("a.jpg"), bad = photo("bad.jpg"), c = photo("c.jpg");
    writer_.failing.insert(bad);
    EXPECT_EQ(launch("x\nNatural\n\n\n" + a.toUtf8() + "\n" + bad.toUtf8() + "\n" + c.toUtf8() + "\n"),
              std::optional<int>(2));
    EXPECT_EQ(written(), (QStringList{a, bad, c}));
    EXPECT_EQ(contents(a), QByteArray("imagecorrected"));
    EXPECT_EQ(contents(c), QByteArray("imagecorrected"));
    EXPECT_EQ(contents(bad), QByteArray("image"));
    EXPECT_TRUE(problemSays("[2/3] FAILED " + bad + ": cannot decode the file"));
}

TEST_F(AppDelegateTest, LaunchWithoutAListWaitsForRequests) {
    EXPECT_FALSE(delegate_->applicationDidFinishLaunching({"OrcadaLR"}).has_value());
    // The list switch counts only as the first argument after the program name. Behind a.jpg it
    // starts no list run, so no exit code comes back and the application stays to wait for
    // requests.
    EXPECT_FALSE(delegate_->applicationDidFinishLaunching({"OrcadaLR", "a.jpg", "-l", "x"}).has_value());
    EXPECT_TRUE(writer_.calls.empty());
}

TEST_F(AppDelegateTest, UsageEventsCarryTheSettingsSummaryAndNoPath) {
    const QString a = photo("secret-name.jpg");
    ASSERT_EQ(launch("x\nSoft Skin\n\n\n" + a.toUtf8() + "\n"), std::optional<int>(0));
    ASSERT_EQ(usageClient_->events.size(), 2u);
    EXPECT_EQ(usageClient_->events[0].first, "image_opened");
    EXPECT_EQ(usageClient_->events[0].second, QVariant(1));
    EXPECT_EQ(usageClient_->events[1].first, "image_saved");
    const QString summary = usageClient_->events[1].second.toString();
    EXPECT_TRUE(summary.startsWith("null|302|")) << summary.toStdString();
    // Twenty-four separators mean twenty-five fields, so a field added to or dropped from the
    // summary shows up here.
    EXPECT_EQ(summary.count('|'), 24);
    for (const auto& e : usageClient_->events) {
        EXPECT_FALSE(e.second.toString().contains("secret")) << e.second.toString().toStdString();
        EXPECT_FALSE(e.second.toString().contains('/'));
    }
    delegate_->applicationWillTerminate();
    EXPECT_TRUE(usageClient_->stopped);
}

// --- Open requests to a running instance ------------------------------------------

namespace {

class RunningInstance : public AppDelegateTest {
protected:
    void SetUp() override {
        AppDelegateTest::SetUp();
        server_ = std::make_unique<OpenRequestServer>([this](const QStringList& n) { return delegate_->openFiles(n); });
        name_ = QStringLiteral("orcada-apptest-%1-%2")
                    .arg(getpid())
                    .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_TRUE(server_->listen(name_)) << server_->error().toStdString();
    }
    int request(const QStringList& names) {
        OpenRequestClient client;
        QSignalSpy spy(&client, &OpenRequestClient::finished);
        client.send(name_, names, 2000, 0);
        // The answer may already be in when send returns; waiting then would look for a second
        // signal and time out. Otherwise the wait runs the event loop of this thread, where the
        // server was created too.
        if (spy.isEmpty() && !spy.wait(10000)) {
            ADD_FAILURE() << "no answer";
            return -1;
        }
        return spy.takeFirst().at(0).toInt();
    }
    std::unique_ptr<OpenRequestServer> server_;
    QString name_;
};

}  // namespace

// Option words and their values arrive with a leading slash, which is not part of the preset name
// or number. The second request gives no quality and gets 0.9, not the first one's 0.6, and it
// drops the first preset's skin smoothing, although both share one controller.
TEST_F(RunningInstance, ProcessRequestsUseTheirPresetAndQualityAndKeepTheController) {
    const QString a = photo("a.jpg"), b = photo("b.jpg");
    EXPECT_EQ(request({a, "/-p", "/Soft Skin", "/-q", "/0.6"}), 0);
    ZentrovaController* kept = delegate_->keptController();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(delegate_->counter(), 1);
    EXPECT_EQ(request({b, "/-p", "/Natural"}), 0);
    EXPECT_EQ(delegate_->keptController(), kept);
    EXPECT_EQ(delegate_->counter(), 2);
    ASSERT_EQ(writer_.calls.size(), 2u);
    EXPECT_EQ(writer_.calls[0].path, a);
    EXPECT_TRUE(writer_.calls[0].params.fSilkora);
    EXPECT_FLOAT_EQ(writer_.calls[0].jpegQuality, 0.6f);
    EXPECT_EQ(writer_.calls[1].path, b);
    EXPECT_FALSE(writer_.calls[1].params.fSilkora);
    EXPECT_TRUE(writer_.calls[1].params.bTint);
    EXPECT_FLOAT_EQ(writer_.calls[1].jpegQuality, 0.9f);
    EXPECT_FALSE(delegate_->terminationRequested().has_value());
}

// The cases hit the same instance one after another, so each also shows that the failure before it
// left the server working. A plain request, without /-p, needs a window; lacking one it gets 2 but
// does not end the application.
TEST_F(RunningInstance, FailingRequestsAnswerTwoAndTheInstanceKeepsServing) {
    const QString a = photo("a.jpg"), bad = photo("bad.jpg");
    writer_.failing.insert(bad);
    const struct {
        const char* what;
        QStringList names;
    } cases[] = {
        {"unknown preset", {a, "/-p", "/Nobody's preset"}},
        {"missing image", {path("missing.jpg"), "/-p", "/Natural"}},
        {"empty image name", {"", "/-p", "/Natural"}},
        {"not an image type", {path("list-1.txt"), "/-p", "/Natural"}},
        {"the writer fails", {bad, "/-p", "/Natural"}},
        {"plain request without a window", {a}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(request(c.names), 2);
        EXPECT_FALSE(delegate_->terminationRequested().has_value());
        EXPECT_TRUE(server_->isListening());
    }
    EXPECT_EQ(contents(a), QByteArray("image"));
    EXPECT_EQ(request({a, "/-p", "/Natural"}), 0);  // still serving
    EXPECT_EQ(contents(a), QByteArray("imagecorrected"));
}

TEST_F(RunningInstance, StopAnswersZeroAndEndsTheApplication) {
    EXPECT_EQ(request({"/-s"}), 0);
    EXPECT_EQ(delegate_->terminationRequested(), std::optional<int>(0));
    EXPECT_EQ(delegate_->keptController(), nullptr);
}

// A bare /-p with no value after it still marks a process request, so the file is corrected with
// the selected preset instead of being refused like a plain one.
TEST_F(RunningInstance, RequestWithoutAPresetUsesTheSelectedOne) {
    const QString a = photo("a.jpg");
    EXPECT_EQ(request({a, "/-p"}), 0);
    ASSERT_EQ(writer_.calls.size(), 1u);
    EXPECT_TRUE(writer_.calls[0].params.fTeeth);  // "Portrait"
}

TEST_F(AppDelegateTest, OverHttpTheEventsReachTheServerWithoutAnyPath) {
    LoopbackHttpServer server;
    auto http = std::make_shared<HttpUsageClient>();
    VXTHEngine engine(http);
    UsageConfig config;
    config.endpoint = server.url();
    config.edition = "Skin-LR";
    engine.start(config);
    delegate_->setUsageEngine(&engine);
    const QString a = photo("private-a.jpg"), b = photo("private-b.jpg");
    ASSERT_EQ(launch("x\nSoft Skin\n\n\n" + a.toUtf8() + "\n" + b.toUtf8() + "\n"), std::optional<int>(0));
    // The start completes in the event loop; the event held back meanwhile follows it.
    QSignalSpy served(&server, &LoopbackHttpServer::requestServed);
    // Tests the number of bodies rather than the spy's count, so requests served before the spy
    // existed are not missed. It gives up after 50 waits of 100 ms, about five seconds.
    for (int i = 0; i < 50 && server.bodies().size() < 2; ++i) served.wait(100);
    engine.waitForPending(5000);
    ASSERT_GE(server.bodies().size(), 2);
    EXPECT_TRUE(server.bodies()[0].contains("\"kind\":\"start\""));
    bool saved = false;
    for (const QByteArray& body : server.bodies()) {
        EXPECT_FALSE(body.contains("private")) << body.toStdString();
        EXPECT_FALSE(body.contains(home_.path().toUtf8())) << body.toStdString();
        saved = saved || body.contains("\"event\":\"image_saved\"");
    }
    EXPECT_TRUE(saved);
    engine.stop();
}

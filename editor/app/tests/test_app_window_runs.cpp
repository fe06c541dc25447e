// The delegate's window runs with a window runner that records what it is given
// (no widgets): what a "Show" list and a plain request hand to the window, the
// alerts and answers of the refusals, and the requests that arrive while the
// window is open. The display check over a fake X socket folder.
#include <QLocalServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

#include "editor/Presets.h"
#include "editor/ProductDefines.h"
#include "editor/StringTable.h"
#include "editor/VXTHEngine.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaParams.h"
#include "editor/app/DisplayCheck.h"
#include "editor/app/ZentrovaLRAppDelegate.h"
#include "editor/app/tests/AppTestSupport.h"

namespace {

// Checks what the delegate decides around the editor window, with a runner that notes the paths,
// quality and preset name it receives and returns a scripted answer. WindowRuns gives that runner
// to a delegate; tests then launch a list or call openFiles directly, and compare the result with
// what was shown, alerted and written. Because showEditor runs a test's callback before it
// returns, requests can be made while the delegate is still inside the window call. The display
// test stands apart and needs only a listening local socket.
class RecordingRunner final : public EditorWindowRunner {
public:
    std::optional<int> showEditor(ZentrovaController* controller, const QStringList& paths, float q) override {
        shown.push_back({paths, q, controller->presets()->current() ? controller->presets()->current()->name() : ""});
        if (whileOpen) whileOpen();
        return answer;
    }
    void showAlert(const QString& title, const QString& message) override { alerts.push_back(title + "|" + message); }
    struct Shown {
        QStringList paths;
        float quality;
        QString preset;
    };
    std::vector<Shown> shown;
    QStringList alerts;
    std::optional<int> answer = 0;
    std::function<void()> whileOpen;
};

class WindowRuns : public AppHome {
protected:
    void SetUp() override {
        AppHome::SetUp();
        usage_ = std::make_unique<VXTHEngine>(std::make_shared<RecordingUsageClient>());
        usage_->start(UsageConfig{});
        delegate_ = std::make_unique<ZentrovaLRAppDelegate>(&writer_);
        delegate_->setUsageEngine(usage_.get());
        delegate_->setOutput([](const QString&) {}, [this](const QString& l) { problems_.append(l); });
        delegate_->setWindowRunner(&runner_);
    }
    std::optional<int> launch(const QByteArray& list) {
        return delegate_->applicationDidFinishLaunching({"OrcadaLR", "-l", listFile(list)});
    }
    // A small JPEG that can be read.
    QString readable(const QString& name) {
        // photo() writes bytes that are no image, which is enough for a list but not for the first
        // file of a plain request. The old file goes first because QFile::copy does not overwrite,
        // and the permissions are set because the copy takes those of the sample.
        const QString p = path(name);
        QFile::remove(p);
        EXPECT_TRUE(QFile::copy(QStringLiteral(ORCADA_SAMPLE_JPEG), p));
        QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return p;
    }
    // Builds the expected entry in the form the runner records, title then message. Some texts
    // continue the product name, so with the flag set it appears twice, as the title and at the
    // start of the message.
    static QString alertOf(const char* key, bool afterProductName) {
        const QString bundle = QString::fromLatin1(kOrcadaLRBundleID);
        const QString name = ProductDefines::productDefinesForBundleID(bundle).PRODUCTNAME;
        const QString text = StringTable::forEdition(bundle).text(QString::fromLatin1(key));
        return name + "|" + (afterProductName ? name + text : text);
    }

    RecordingCorrector writer_;
    RecordingRunner runner_;
    std::unique_ptr<VXTHEngine> usage_;
    std::unique_ptr<ZentrovaLRAppDelegate> delegate_;
    QStringList problems_;
};

}  // namespace

// Neither photo file holds a decodable image and both still reach the window, so the launch leaves
// it to the window to find out whether a file loads.
TEST_F(WindowRuns, ShowListHandsTheUsableFilesThePresetAndTheQualityToTheWindow) {
    const QString a = photo("a.jpg"), b = photo("b.png");
    const struct {
        std::optional<int> window;
        int code;
    } cases[] = {{0, 2}, {1, 1}, {2, 2}};  // OK with lines refused at launch: 2, they were not written
    for (const auto& c : cases) {
        runner_.shown.clear();
        runner_.answer = c.window;
        problems_.clear();
        const auto code = launch("x\nSoft Skin\nShow\n0.7\n" + a.toUtf8() + "\n" + path("missing.jpg").toUtf8() +
                                 "\n" + path("notes.txt").toUtf8() + "\n" + b.toUtf8() + "\n");
        EXPECT_EQ(code, std::optional<int>(c.code));
        ASSERT_EQ(runner_.shown.size(), 1u);
        EXPECT_EQ(runner_.shown[0].paths, (QStringList{a, b}));
        EXPECT_FLOAT_EQ(runner_.shown[0].quality, 0.7f);
        EXPECT_EQ(runner_.shown[0].preset, "Soft Skin");
        EXPECT_EQ(problems_.filter("skipped").size(), 2) << problems_.join('\n').toStdString();
    }
    EXPECT_TRUE(writer_.calls.empty());  // the window writes, not the launch
    EXPECT_TRUE(runner_.alerts.isEmpty());
}

// Two of the lists are refused before any window opens, although the runner would answer 0, so a
// wrong opening would show as a wrong code. In the third the window opens and returns an empty
// value, which becomes the load alert and 2.
TEST_F(WindowRuns, ShowListsWithNothingToShowAlertAndAnswerTwo) {
    const QString a = photo("a.jpg");
    const struct {
        const char* what;
        QByteArray list;
        std::optional<int> window;
        QString alert;
        size_t shown;
    } cases[] = {
        {"no photograph", "x\nNatural\nShow\n", 0, alertOf("IDS_NO_FILES", false), 0},
        {"none usable", "x\nNatural\nShow\n\n/nowhere/a.jpg\n", 0, alertOf("IDS_MSG_CANNOT_LOAD", true), 0},
        {"none loads in the window", "x\nNatural\nShow\n\n" + a.toUtf8() + "\n", std::nullopt,
         alertOf("IDS_MSG_CANNOT_LOAD", true), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runner_.shown.clear();
        runner_.alerts.clear();
        runner_.answer = c.window;
        EXPECT_EQ(launch(c.list), std::optional<int>(2));
        EXPECT_EQ(runner_.alerts, QStringList{c.alert});
        EXPECT_EQ(runner_.shown.size(), c.shown);
    }
}

// The first name decides whether a window opens at all: a PSD, an unreadable or a missing file
// there refuses the request even with a good one behind it. Later names are only filtered:
// notes.txt drops out with the answer still 0, while gone.jpg turns it into 2.
TEST_F(WindowRuns, PlainRequestsOpenTheWindowOrAlertAndEndTheApplication) {
    const QString good = readable("good.jpg"), other = readable("other.jpeg"), unreadable = photo("a.jpg");
    const QString psd = photo("X.Psd");
    const struct {
        const char* what;
        QStringList names;
        int answer;
        QString alert;  // empty: none
        QStringList shown;
    } cases[] = {
        {"window OK", {good, path("notes.txt"), other, "/-q", "/0.5"}, 0, {}, {good, other}},
        {"window OK, a file refused", {good, path("gone.jpg"), other, "/-q", "/0.5"}, 2, {}, {good, other}},
        {"PSD in any case", {psd, good}, 2, alertOf("IDS_MSG_CANNOT_LOAD_PSD", true), {}},
        {"first cannot be read", {unreadable, good}, 2, alertOf("IDS_MSG_CANNOT_LOAD", true), {}},
        {"first does not exist", {path("gone.jpg"), good}, 2, alertOf("IDS_MSG_CANNOT_LOAD", true), {}},
        {"empty first name", {"", good}, 2, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The exit request is read from the delegate, so each case takes a new one and cannot pass
        // on an earlier value. The temporary folder is a fixture member and survives this, which
        // keeps the files made above usable.
        WindowRuns::TearDown();
        WindowRuns::SetUp();
        EXPECT_EQ(delegate_->openFiles(c.names), c.answer) << problems_.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(delegate_->terminationRequested(), std::optional<int>(c.answer));
        EXPECT_EQ(runner_.alerts, c.alert.isEmpty() ? QStringList{} : QStringList{c.alert});
        ASSERT_EQ(runner_.shown.size(), c.shown.isEmpty() ? 0u : 1u);
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(runner_.shown[0].paths, c.shown);
            EXPECT_FLOAT_EQ(runner_.shown[0].quality, 0.5f);  // "/-q" at index 3
        }
        runner_ = RecordingRunner{};
    }
}

TEST_F(WindowRuns, RequestsWhileTheWindowIsOpenAreRefusedAndTheWindowRunGoesOn) {
    const QString good = readable("good.jpg"), b = photo("b.jpg");
    std::map<std::string, int> answers;
    // An answer of 1 differs from the refusals' 2 and a stop's 0, so the final exit code can only
    // come from the outer window run.
    runner_.answer = 1;
    // The callback runs inside the first openFiles call. Were the plain request let through,
    // showEditor would call it again, and a stop accepted here would end the application under an
    // open window.
    runner_.whileOpen = [&] {
        answers["plain"] = delegate_->openFiles({good});
        answers["process"] = delegate_->openFiles({b, "/-p", "/Natural"});
        answers["stop"] = delegate_->openFiles({"/-s"});
        EXPECT_TRUE(delegate_->windowRunActive());
    };
    EXPECT_EQ(delegate_->openFiles({good}), 1);  // the first request's own answer: Cancel
    EXPECT_EQ(answers, (std::map<std::string, int>{{"plain", 2}, {"process", 2}, {"stop", 2}}));
    EXPECT_EQ(runner_.alerts, QStringList{alertOf("IDS_MSG_ANOTHER_INSTANCE_RUNNING", false)});
    EXPECT_EQ(runner_.shown.size(), 1u);
    EXPECT_TRUE(writer_.calls.empty());
    EXPECT_EQ(contents(b), QByteArray("image"));
    EXPECT_EQ(delegate_->terminationRequested(), std::optional<int>(1));
    EXPECT_FALSE(delegate_->windowRunActive());
}

TEST(DisplayCheck, WindowsAreMadeOnlyWhereADisplayAnswers) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QLocalServer x5;
    // No code accepts connections here: a listening socket is enough for a connect to succeed.
    // Display 5 maps to the file X5 in the folder passed to the check, and the Wayland case reuses
    // that same socket under its own variables.
    ASSERT_TRUE(x5.listen(dir.filePath("X5")));
    const struct {
        const char* what;
        std::map<std::string, QString> env;
        bool reachable;
    } cases[] = {
        {"nothing set", {}, false},
        {"a listening X display", {{"DISPLAY", ":5"}}, true},
        {"with a screen number", {{"DISPLAY", "unix:5.0"}}, true},
        {"a display nobody listens on", {{"DISPLAY", ":6"}}, false},
        {"not a display name", {{"DISPLAY", "garbage"}}, false},
        {"a platform chosen by hand", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {"a Wayland socket that answers", {{"WAYLAND_DISPLAY", "X5"}, {"XDG_RUNTIME_DIR", dir.path()}}, true},
        {"a dead Wayland socket, no X", {{"WAYLAND_DISPLAY", "wl-0"}, {"XDG_RUNTIME_DIR", dir.path()}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        // Takes the place of the process environment, so the DISPLAY of the machine running the
        // test has no effect; an unset name gives a null string.
        auto env = [&](const char* name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? QString() : it->second;
        };
        EXPECT_EQ(DisplayReachable(env, &why, dir.path()), c.reachable);
        if (!c.reachable) {
            EXPECT_FALSE(why.isEmpty());
        }
    }
}

// The About window, the settings sheet, the update check's reactions (manual and
// automatic) against a loopback descriptor server, the About/Help chooser and the
// settings sheet's preset buttons, on the editor window built by the editor
// controller. Every wait is bounded; the only network is 127.0.0.1.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "editor/InertTextBrowser.h"
#include "editor/PresetTransfer.h"
#include "editor/Presets.h"
#include "editor/StringTable.h"
#include "editor/ZVHoverButton.h"
#include "editor/ZVURLTextField.h"
#include "editor/ZentrovaAbout.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaControllerUi.h"
#include "editor/ZentrovaPluginWindow.h"
#include "editor/tests/WidgetTestApp.h"
#include "platform/net/UpdateCheck.h"
#include "platform/net/tests/DescriptorServer.h"

namespace {

// Longer than the checker's transfer timeout, so that a hanging server fails first.
constexpr int kCheckWaitMs = UpdateChecker::kTimeoutMs + 3000;

// A missing file is recorded as a test failure and yields empty bytes, since a function returning
// a value cannot use ASSERT. The recorded failure matters: an empty reply is itself a valid case
// with its own expected reaction, so silence here could be mistaken for it.
QByteArray Fixture(const char* name) {
    QFile f(QStringLiteral(UPDATE_FIXTURES "/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    return f.readAll();
}

// Builds the smallest complete descriptor, without a description. Both values go in unescaped, so
// they must be plain XML text. The default link is https, which lets a case vary the version
// alone.
QByteArray Descriptor(const char* version, const char* link = "https://downloads.example.com/orcada/x") {
    return QByteArray("<?xml version=\"1.0\"?><updater><versionNumber>") + version +
           "</versionNumber><downloadLink>" + link + "</downloadLink></updater>";
}

// Records the addresses the desktop is asked to open, for one scheme.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlRecorder(const QString& scheme) : scheme_(scheme) {
        // The registration holds for the whole process and takes the scheme away from the desktop.
        // Qt calls the slot by its name, so "open" must stay a slot that takes a QUrl.
        QDesktopServices::setUrlHandler(scheme_, this, "open");
    }
    // Gives the scheme back to the desktop, so that the next test starts without a handler.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(scheme_); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }

private:
    QString scheme_;
};

// A test calls Make, acts on the About controller it returns and reads the outcome from the
// widgets, the stored settings, the server's request count or opened_. window_ and about_ are
// plain pointers to objects reached through controller_. Table tests call Make once per case, and
// each call replaces all three, so a reference kept from an earlier call must not be used after
// the next one.
class AboutTest : public ::testing::Test {
protected:
    // The folders are redirected before any controller exists, so everything read or stored lands
    // in the temporary home. The clipboard is shared by the whole process, and some tests expect
    // it to be empty until a link is copied.
    void SetUp() override {
        WidgetTestApp();
        ASSERT_TRUE(home_.isValid());
        UseUserFoldersIn(home_);
        QGuiApplication::clipboard()->clear();
    }
    // The plain pointers are cleared before the controller goes. Objects queued with deleteLater
    // are then deleted explicitly, because no event loop runs between tests to do it, and the
    // environment is restored last.
    void TearDown() override {
        window_ = nullptr;
        about_ = nullptr;
        controller_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
    }

    // The editor controller with its window, About controller and widget actions;
    // the check aimed at `server` when given; the clock fixed at now_.
    ZentrovaAbout& Make(const char* bundleID = kOrcadaLRBundleID, DescriptorServer* server = nullptr) {
        // The new controller is built before the assignment destroys the previous one, so in a
        // table test two of them exist for a moment. The window and About pointers still refer to
        // the old one until they are set below.
        controller_ = std::make_unique<ZentrovaController>(QString::fromLatin1(bundleID), nullptr);
        controller_->presets()->load();
        window_ = ZentrovaPluginWindow::createFor(controller_.get());
        window_->resize(1000, 700);
        // Records the address and reports success, so the guide and the tutorials page never reach
        // the desktop. Download links do not come this way; the tests catch those with a
        // UrlRecorder.
        window_->setUrlOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
        about_ = ZentrovaAbout::of(controller_.get());
        EXPECT_NE(about_, nullptr);
        // The clock reads now_ at each call rather than copying it, so a test that changed now_
        // would move the time for the existing controller too.
        about_->setClock([this] { return now_; });
        // Without a server the check keeps its normal address, so a test that starts a check has
        // to pass one.
        if (server) about_->setUpdateLocationForTests(server->url());
        return *about_;
    }
    ZentrovaControllerUi* Actions() const { return ZentrovaControllerUi::of(controller_.get()); }

    // Waits for the check that has started to end (bounded); false when it did not.
    bool WaitForOutcome(QSignalSpy& spy, int ms = kCheckWaitMs) { return !spy.isEmpty() || spy.wait(ms); }

    QString Text(const char* key) const { return about_->text(QString::fromLatin1(key)); }
    QString Shown() const { return about_->tvVersionInfo()->toPlainText(); }
    // The result text opens with a bold heading (the newer version's).
    bool FirstCharBold() const {
        // A cursor's character format is that of the character before it. It is therefore moved
        // one step past the start, to report on the first character.
        QTextCursor c(about_->tvVersionInfo()->document()->firstBlock());
        c.movePosition(QTextCursor::NextCharacter);
        return c.charFormat().fontWeight() == QFont::Bold;
    }
    QString StoredString(const char* key) const { return QSettings().value(QString::fromLatin1(key)).toString(); }
    bool Stored(const char* key) const { return QSettings().contains(QString::fromLatin1(key)); }
    // An absent key gives an invalid date. Stored tells an absent key from one that holds
    // something unreadable.
    QDateTime StoredDate() const {
        return QSettings().value(QString::fromLatin1(ZentrovaAbout::kCheckUpdateDateKey)).toDateTime();
    }

    QTemporaryDir home_;
    std::unique_ptr<ZentrovaController> controller_;
    ZentrovaPluginWindow* window_ = nullptr;
    ZentrovaAbout* about_ = nullptr;
    std::vector<QUrl> opened_;
    // A fixed instant allows stored dates to be compared for equality and the one-day limit to be
    // tested to the second.
    QDateTime now_ = QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC);
};

// ------------------------------------------------------------------ descriptors

enum class Reaction { Newer, Latest, Failure, Nothing };

// Both the manual and the automatic test run through the same cases. serve prepares a fresh server
// for each, and reaction names the outcome, which each test translates into what its own user
// should see.
struct DescriptorCase {
    const char* name;
    std::function<void(DescriptorServer&)> serve;
    Reaction reaction;
};

std::vector<DescriptorCase> DescriptorCases() {
    auto body = [](QByteArray b) { return [b](DescriptorServer& s) { s.setBody(b); }; };
    // The file is read when the server is prepared, not when the table is built, so a missing
    // fixture is reported under the name of its case.
    auto fixture = [](const char* f) { return [f](DescriptorServer& s) { s.setBody(Fixture(f)); }; };
    return {
        {"newer 1.0.1", fixture("newer.xml"), Reaction::Newer},
        {"1.0.0.1 is newer than 1.0.0", body(Descriptor("1.0.0.1")), Reaction::Newer},
        {"1.10 against 1.0.0", body(Descriptor("1.10")), Reaction::Newer},
        {"2 against 1.0.0", body(Descriptor("2")), Reaction::Newer},
        {"equal 1.0", fixture("equal.xml"), Reaction::Latest},
        {"equal 1.0.0", body(Descriptor("1.0.0")), Reaction::Latest},
        {"older 0.9.12", fixture("older.xml"), Reaction::Latest},
        {"version 1.x", fixture("unreadable_version.xml"), Reaction::Failure},
        {"no updater", fixture("missing_updater.xml"), Reaction::Failure},
        {"no versionNumber", fixture("missing_version.xml"), Reaction::Failure},
        {"no downloadLink", fixture("missing_link.xml"), Reaction::Failure},
        {"not XML", fixture("malformed.txt"), Reaction::Failure},
        {"http download link", fixture("http_link.xml"), Reaction::Failure},
        {"javascript download link", fixture("javascript_link.xml"), Reaction::Failure},
        {"entities in a DOCTYPE", fixture("billion_laughs.xml"), Reaction::Failure},
        {"server error 500",
         [](DescriptorServer& s) {
             // The body is a good descriptor for a newer version, so only the status can cause the
             // failure: without the 500 this case would count as Newer.
             s.setStatus(500);
             s.setBody(Descriptor("9.0"));
         },
         Reaction::Failure},
        {"reply over the size cap", [](DescriptorServer& s) { s.setHugeBody(UpdateChecker::kMaxReplyBytes * 4); },
         Reaction::Failure},
        {"empty reply", body(QByteArray()), Reaction::Nothing},
        {"server never answers", [](DescriptorServer& s) { s.setHang(true); }, Reaction::Failure},
    };
}

// The manual check from the settings sheet opened by the About window's button.
TEST_F(AboutTest, ManualCheckReactionsTable) {
    for (const DescriptorCase& c : DescriptorCases()) {
        SCOPED_TRACE(c.name);
        // The previous case left its check date behind, and each case has to start from empty
        // settings.
        QSettings().clear();
        DescriptorServer server(2);
        ASSERT_TRUE(server.listening());
        c.serve(server);
        ZentrovaAbout& a = Make(kOrcadaLRBundleID, &server);
        a.openSheet(nullptr);
        a.openSettings(a.settingsButton());
        // Kept to tell a replaced text from an untouched one: a newer version must change it, and
        // an empty reply must leave it as it was.
        const QString before = Shown();
        // Connected before the click, so that even an immediate end of the check is counted.
        QSignalSpy spy(a.checker(), &UpdateChecker::finished);
        a.btnSettingsCheckNow()->click();
        // The date is stored when the check starts.
        EXPECT_EQ(StoredDate(), now_);
        ASSERT_TRUE(WaitForOutcome(spy));
        // One click makes one request: a failure is not retried.
        EXPECT_EQ(server.requestCount(), 1);
        // Whatever the outcome, the result text, the download button and the copy button have to
        // agree. A link is offered only for a newer version, and every kind of failure shows the
        // same error text.
        switch (c.reaction) {
            case Reaction::Newer:
                EXPECT_TRUE(FirstCharBold()) << Shown().toStdString();
                EXPECT_NE(Shown(), before);
                EXPECT_TRUE(a.btnSettingsDownload()->isEnabled());
                EXPECT_FALSE(a.btnSettingsCopyLink()->isHidden());
                EXPECT_TRUE(a.downloadLink().startsWith(QStringLiteral("https://")));
                break;
            case Reaction::Latest:
                EXPECT_EQ(Shown(), Text("IDS_YOUHAVELATEST_VERSION"));
                EXPECT_FALSE(a.btnSettingsDownload()->isEnabled());
                EXPECT_TRUE(a.btnSettingsCopyLink()->isHidden());
                break;
            case Reaction::Failure:
                EXPECT_EQ(Shown(), Text("IDS_ERROR"));
                EXPECT_FALSE(a.btnSettingsDownload()->isEnabled());
                EXPECT_TRUE(a.btnSettingsCopyLink()->isHidden());
                EXPECT_TRUE(a.downloadLink().isEmpty());
                break;
            case Reaction::Nothing:
                // An empty reply is neither a failure nor a result: the text stays as it was
                // before the click, and there is nothing to download.
                EXPECT_EQ(Shown(), before);
                EXPECT_FALSE(a.btnSettingsDownload()->isEnabled());
                break;
        }
        // The sheet stays where the button put it.
        EXPECT_TRUE(a.settingsPanel()->isVisible());
        EXPECT_EQ(a.settingsPanel()->parentWidget(), a.aboutWindow());
    }
}

// The automatic check, due: a newer version opens the settings sheet over the editor
// window with the result; anything else shows nothing.
TEST_F(AboutTest, AutomaticCheckReactionsTable) {
    for (const DescriptorCase& c : DescriptorCases()) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        // The rule accepts only the string "1" for this key. With no date stored the check is due
        // at once.
        QSettings().setValue(QString::fromLatin1(ZentrovaAbout::kCheckAutomaticallyKey), QStringLiteral("1"));
        DescriptorServer server(2);
        c.serve(server);
        ZentrovaAbout& a = Make(kOrcadaLRBundleID, &server);
        QSignalSpy spy(a.checker(), &UpdateChecker::finished);
        window_->autoCheckUpdate(controller_.get());
        EXPECT_EQ(StoredDate(), now_);
        ASSERT_TRUE(WaitForOutcome(spy));
        EXPECT_EQ(server.requestCount(), 1);
        const bool newer = c.reaction == Reaction::Newer;
        // The descriptors are those of the manual test, but here the sheet appears for a newer
        // version alone. A user who did not ask for a check is not told of failures or of being up
        // to date.
        EXPECT_EQ(a.settingsPanel()->isVisible(), newer);
        EXPECT_FALSE(a.aboutWindow()->isVisible());
        if (newer) {
            // The About window is closed in this test, so the sheet has to hang from the editor
            // window.
            EXPECT_EQ(a.settingsPanel()->parentWidget(), window_);
            EXPECT_TRUE(a.btnSettingsDownload()->isEnabled());
            EXPECT_FALSE(a.btnSettingsCopyLink()->isHidden());
        } else {
            // Nothing of a failure reaches the (closed) sheet.
            EXPECT_NE(Shown(), Text("IDS_ERROR"));
            if (c.reaction == Reaction::Failure) { EXPECT_TRUE(a.downloadLink().isEmpty()); }
        }
    }
}

// Two checks run on one About controller, so the second result also has to replace the first. The
// first descriptor has no description and shows the formatted sentence; the second has one and
// shows the bare version number above it.
TEST_F(AboutTest, NewerTextsWithAndWithoutDescription) {
    DescriptorServer server(4);
    ZentrovaAbout& a = Make(kOrcadaLRBundleID, &server);
    QSignalSpy spy(a.checker(), &UpdateChecker::finished);

    // Without a description: the bold heading of the format.
    server.setBody(Descriptor("1.2.3", "https://downloads.example.com/orcada/1.2.3"));
    a.openSettings(a.settingsButton());
    a.clickedSettingsCheckNow(a.btnSettingsCheckNow());
    ASSERT_TRUE(WaitForOutcome(spy));
    EXPECT_EQ(Shown().trimmed(), Text("IDS_NEWVERSIONAVAIL_FORMAT").arg(QStringLiteral("1.2.3")));
    EXPECT_TRUE(FirstCharBold());
    EXPECT_EQ(a.downloadLink(), QStringLiteral("https://downloads.example.com/orcada/1.2.3"));

    // With markup and a remote image: the bold version, then the description formatted;
    // nothing of it is fetched (the server sees the descriptor's request only).
    spy.clear();
    // The port is known only once the server listens. It goes into the fixture here so that a
    // fetch of the image would reach this same server and raise its request count.
    server.setBody(Fixture("description_markup.xml").replace("@PORT@", QByteArray::number(server.port())));
    const int requestsBefore = server.requestCount();
    a.clickedSettingsCheckNow(a.btnSettingsCheckNow());
    ASSERT_TRUE(WaitForOutcome(spy));
    QTest::qWait(300);  // time for any stray fetch to reach the server
    EXPECT_EQ(server.requestCount(), requestsBefore + 1);
    const QTextDocument* doc = a.tvVersionInfo()->document();
    // A line break inside a block is stored as a separator character, which is removed so that the
    // version alone is compared.
    EXPECT_EQ(doc->firstBlock().text().remove(QChar::LineSeparator), QStringLiteral("1.0.1"));
    EXPECT_TRUE(FirstCharBold());
    EXPECT_TRUE(Shown().contains(QStringLiteral("Faster skin smoothing & a new red-eye pass.")));
    EXPECT_FALSE(Shown().contains(QStringLiteral("<b>")));  // markup shown formatted, not as text
    // The cursor returned by find spans the match, and its format is that of the last character
    // found, so this shows that the description's own bold text survived.
    QTextCursor bold = doc->find(QStringLiteral("skin smoothing"));
    ASSERT_FALSE(bold.isNull());
    EXPECT_EQ(bold.charFormat().fontWeight(), QFont::Bold);
    // Without this check the unchanged request count could also mean that the image was never
    // looked for at all.
    EXPECT_GE(a.tvVersionInfo()->refusedResources(), 1);  // the image was asked for and refused
    EXPECT_FALSE(a.tvVersionInfo()->openLinks());
    EXPECT_FALSE(a.tvVersionInfo()->openExternalLinks());
}

// Every check that ends forgets the previous link: a refused descriptor after a newer
// one leaves no link, the download disabled and the copy hidden.
TEST_F(AboutTest, RefusedDescriptorForgetsThePreviousLink) {
    DescriptorServer server(4);
    ZentrovaAbout& a = Make(kOrcadaLRBundleID, &server);
    QSignalSpy spy(a.checker(), &UpdateChecker::finished);
    server.setBody(Fixture("newer.xml"));
    a.openSettings(a.settingsButton());
    // The check does not depend on its sender, so a null one works as well as the button.
    a.clickedSettingsCheckNow(nullptr);
    ASSERT_TRUE(WaitForOutcome(spy));
    // The rest of the test means something only if there was a link to forget, hence the ASSERT.
    ASSERT_FALSE(a.downloadLink().isEmpty());
    spy.clear();
    server.setBody(Fixture("javascript_link.xml"));
    a.clickedSettingsCheckNow(nullptr);
    ASSERT_TRUE(WaitForOutcome(spy));
    EXPECT_TRUE(a.downloadLink().isEmpty());
    EXPECT_FALSE(a.btnSettingsDownload()->isEnabled());
    EXPECT_TRUE(a.btnSettingsCopyLink()->isHidden());

    // The handlers are called directly because a disabled button ignores click(). Both schemes are
    // recorded, so either the old https link or the refused one would be noticed if it were
    // opened.
    UrlRecorder https(QStringLiteral("https")), js(QStringLiteral("javascript"));
    a.clickedSettingsDownload(nullptr);
    a.clickedSettingsCopyLink(nullptr);
    EXPECT_TRUE(https.opened.isEmpty());
    EXPECT_TRUE(js.opened.isEmpty());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST_F(AboutTest, DownloadOpensAndCopyPutsThePlainLink) {
    DescriptorServer server(2);
    ZentrovaAbout& a = Make(kOrcadaLRBundleID, &server);
    UrlRecorder https(QStringLiteral("https"));
    // No link yet: both do nothing.
    a.clickedSettingsDownload(nullptr);
    a.clickedSettingsCopyLink(nullptr);
    EXPECT_TRUE(https.opened.isEmpty());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

    // From here on the link exists, and the same two actions that did nothing above must work,
    // this time through the buttons themselves.
    server.setBody(Fixture("newer.xml"));
    QSignalSpy spy(a.checker(), &UpdateChecker::finished);
    a.openSettings(a.settingsButton());
    a.clickedSettingsCheckNow(nullptr);
    ASSERT_TRUE(WaitForOutcome(spy));
    const QString link = a.downloadLink();
    ASSERT_TRUE(link.startsWith(QStringLiteral("https://")));
    // click() does nothing on a disabled button, so this also proves that the newer version
    // enabled it.
    a.btnSettingsDownload()->click();
    ASSERT_EQ(https.opened.size(), 1);
    EXPECT_EQ(https.opened[0], QUrl(link));
    a.btnSettingsCopyLink()->click();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), link);
    // The link is copied as text only. With a URL or HTML entry beside it, a program receiving the
    // paste could insert something other than the bare address.
    EXPECT_FALSE(mime->hasUrls());
    EXPECT_FALSE(mime->hasHtml());
}

// ------------------------------------------------------------------ the automatic check's rule

TEST_F(AboutTest, AutomaticCheckRuleTable) {
    // Both fields are optional because an absent key is a case of its own, different from a key
    // with an empty or useless value.
    struct Case {
        const char* name;
        std::optional<QString> check;  // "Zentrova_check_automatically"
        std::optional<qint64> secsAgo;  // the stored date, seconds before now
        bool starts;
    };
    // A check starts only for the exact string "1", and only when no date is stored or the stored
    // one is more than 86400 seconds old: at 86400 it still waits, at 86401 it runs. A negative
    // number puts the date in the future, where -3600 means 13:00 against a clock at 12:00, and
    // that does not start a check either.
    const Case cases[] = {
        {"absent", {}, {}, false},
        {"0", QStringLiteral("0"), {}, false},
        {"yes", QStringLiteral("yes"), {}, false},
        {"true", QStringLiteral("true"), {}, false},
        {"1, never checked", QStringLiteral("1"), {}, true},
        {"1, exactly a day ago", QStringLiteral("1"), 86400, false},
        {"1, a day and a second ago", QStringLiteral("1"), 86401, true},
        {"1, an hour ago", QStringLiteral("1"), 3600, false},
        {"1, checked in the future", QStringLiteral("1"), -3600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        // Without secsAgo this is an invalid date, which equals what StoredDate returns for an
        // absent key.
        const QDateTime last = c.secsAgo ? now_.addSecs(-*c.secsAgo) : QDateTime();
        {
            QSettings s;
            if (c.check) s.setValue(QString::fromLatin1(ZentrovaAbout::kCheckAutomaticallyKey), *c.check);
            if (c.secsAgo) s.setValue(QString::fromLatin1(ZentrovaAbout::kCheckUpdateDateKey), last);
        }
        DescriptorServer server(2);
        server.setBody(Fixture("older.xml"));
        ZentrovaAbout& a = Make(kOrcadaLRBundleID, &server);
        QSignalSpy spy(a.checker(), &UpdateChecker::finished);
        window_->autoCheckUpdate(controller_.get());
        // Read straight after the call, before any event is processed: the decision to start is
        // made synchronously.
        EXPECT_EQ(a.checker()->running(), c.starts);
        if (c.starts) {
            EXPECT_EQ(StoredDate(), now_);  // stored when it starts
            ASSERT_TRUE(WaitForOutcome(spy));
            EXPECT_EQ(server.requestCount(), 1);
        } else {
            // A check that does not start must leave the date alone. The comparison cannot tell an
            // absent key from an unreadable one, so the next line asks for the key itself.
            EXPECT_EQ(StoredDate(), last);
            EXPECT_EQ(Stored(ZentrovaAbout::kCheckUpdateDateKey), c.secsAgo.has_value());
            // Gives a request that should not exist the time to arrive before the count is read.
            QTest::qWait(100);
            EXPECT_EQ(server.requestCount(), 0);
        }
    }
}

// A newer version found by the automatic check puts the sheet over the editor window
// and keeps the result text; the check runs when the editor window opens.
TEST_F(AboutTest, EditorWindowRunsTheAutomaticCheck) {
    // Make does not start the check; opening the window does. The setting therefore only has to be
    // in place before showWindow.
    QSettings().setValue(QString::fromLatin1(ZentrovaAbout::kCheckAutomaticallyKey), QStringLiteral("1"));
    DescriptorServer server(2);
    server.setBody(Fixture("newer.xml"));
    ZentrovaAbout& a = Make(kOrcadaLRBundleID, &server);
    QSignalSpy spy(a.checker(), &UpdateChecker::finished);
    bool sheetShown = false, overWindow = false, watchdog = false;
    QString text;
    // showWindow does not return until the window is closed, so the inspection is queued
    // beforehand and runs inside it. What it sees is kept in locals and judged after the return.
    QTimer::singleShot(0, window_, [&] {
        if (WaitForOutcome(spy)) {
            // Lets whatever the finished signal has queued take effect before the sheet is looked
            // at.
            QCoreApplication::processEvents();
            sheetShown = a.settingsPanel()->isVisible();
            overWindow = a.settingsPanel()->parentWidget() == window_;
            text = Shown();
        }
        // The sheet is closed first and then the window beneath it, which lets showWindow return.
        a.settingsPanel()->done(0);
        window_->orderOut(nullptr);
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, window_, [&] {
        watchdog = true;
        window_->done(99);
    });
    // Five seconds longer than the longest wait inside the inspection, so it fires only if closing
    // the window has failed. The test then ends with a failure instead of hanging.
    guard.start(kCheckWaitMs + 5000);
    window_->showWindow();
    EXPECT_FALSE(watchdog);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(sheetShown);
    EXPECT_TRUE(overWindow);
    EXPECT_EQ(text.trimmed(), Text("IDS_NEWVERSIONAVAIL_FORMAT").arg(QStringLiteral("1.0.1")));
    EXPECT_EQ(StoredDate(), now_);
}

// ------------------------------------------------------------------ the settings sheet

TEST_F(AboutTest, SettingsSheetDefaultsOkAndCancel) {
    ZentrovaAbout& a = Make();
    struct Box {
        const char* key;
        QCheckBox* box;
        bool byDefault;
    };
    // Remembering the last settings is the only one that is on by default. The table drives all
    // the checks below, so a sixth setting would need just one more entry.
    const Box boxes[] = {
        {ZentrovaAbout::kPrecalcScaledKey, a.settingsUsePrecalcButton(), false},
        {ZentrovaAbout::kCheckAutomaticallyKey, a.settingsCheckAutomatically(), false},
        {ZentrovaAbout::kRememberLastSettingsKey, a.settingsRememberLastSettings(), true},
        {ZentrovaAbout::kCreateNewLayerKey, a.settingsCreateNewLayer(), false},
        {ZentrovaAbout::kIgnoreNonEmbeddedKey, a.settingsIgnoreNonEmbedded(), false},
    };
    // Absent keys: the defaults; only the automatic check is visible.
    a.openSettings(a.settingsButton());
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.key);
        EXPECT_EQ(b.box->isChecked(), b.byDefault);
        // isVisibleTo tells whether the box itself was hidden, apart from whether the sheet is on
        // screen.
        EXPECT_EQ(b.box->isVisibleTo(a.settingsPanel()), b.box == a.settingsCheckAutomatically());
    }
    // Cancel stores nothing, whatever was ticked.
    for (const Box& b : boxes) b.box->setChecked(!b.box->isChecked());
    a.btnSettingsCancel()->click();
    EXPECT_FALSE(a.settingsPanel()->isVisible());
    // The whole store is checked, not just the five keys, which works because the fixture starts
    // from empty settings and opening the sheet writes nothing.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());

    // OK stores "1"/"0" under all five keys, the hidden ones too.
    a.openSettings(a.settingsButton());
    for (const Box& b : boxes) EXPECT_EQ(b.box->isChecked(), b.byDefault);  // reread, not kept
    // Only one box is changed, so OK has to store "1" for it and for remembering the last
    // settings, and "0" for the other three.
    a.settingsCheckAutomatically()->setChecked(true);
    a.btnSettingsOK()->click();
    EXPECT_FALSE(a.settingsPanel()->isVisible());
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.key);
        const bool on = b.box == a.settingsCheckAutomatically() || b.byDefault;
        EXPECT_EQ(StoredString(b.key), on ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // Only "1" ticks a box.
    const struct {
        const char* stored;
        bool on;
    } values[] = {{"1", true}, {"0", false}, {"yes", false}, {"true", false}, {"", false}, {" 1", false}};
    // The comparison is exact: "true" and "yes" do not count, and neither does " 1", since blanks
    // are not trimmed. Each value is stored under all five keys, so the default of the fourth
    // entry, on when absent, must also give way to a stored value.
    for (const auto& v : values) {
        SCOPED_TRACE(v.stored);
        for (const Box& b : boxes) QSettings().setValue(QString::fromLatin1(b.key), QString::fromLatin1(v.stored));
        a.openSettings(a.settingsButton());
        for (const Box& b : boxes) EXPECT_EQ(b.box->isChecked(), v.on) << b.key;
        a.settingsCancel(nullptr);
    }
}

// Two things depend on the sender. A button puts the sheet over the About window, while anything
// else, null included, puts it over the editor window. Any sender but null also resets the result
// text and the download controls; null keeps them, which is how a result just found stays readable
// when the sheet opens to show it.
TEST_F(AboutTest, SettingsSheetParentFollowsTheSender) {
    ZentrovaAbout& a = Make();
    a.openSheet(nullptr);
    QLabel text;
    QPushButton button;
    const struct {
        const char* name;
        QObject* sender;
        bool overAbout;
        bool resets;
    } cases[] = {
        {"the About window's button", a.settingsButton(), true, true},
        {"nullptr (the chooser, a newer version)", nullptr, false, false},
        {"another button", &button, true, true},
        {"a text field", &text, false, true},
        {"the link field", a.tfToLearnMoreUrl(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A text and a button state that opening would not produce by itself, so that a reset can
        // be told from no reset.
        a.tvVersionInfo()->setPlainText(QStringLiteral("the last result"));
        a.btnSettingsDownload()->setEnabled(true);
        a.openSettings(c.sender);
        EXPECT_TRUE(a.settingsPanel()->isVisible());
        EXPECT_EQ(a.settingsPanel()->parentWidget(),
                  c.overAbout ? static_cast<QWidget*>(a.aboutWindow()) : static_cast<QWidget*>(window_));
        EXPECT_EQ(a.settingsPanel()->windowModality(), Qt::WindowModal);
        // Giving a widget a new parent can turn it into an embedded child. The sheet changes
        // parents from case to case and has to remain a window of its own each time.
        EXPECT_TRUE(a.settingsPanel()->isWindow());
        EXPECT_EQ(a.settingsPanel()->windowTitle(), a.product().PRODUCTNAME);
        if (c.resets) {
            // The reset text names the running version, so it is not blank even before the first
            // check.
            EXPECT_EQ(Shown(), Text("IDS_SETTINGS_CLICKCHECK").arg(ZentrovaAbout::bundleShortVersion()));
            EXPECT_FALSE(a.btnSettingsDownload()->isEnabled());
            EXPECT_TRUE(a.btnSettingsCopyLink()->isHidden());
        } else {
            EXPECT_EQ(Shown(), QStringLiteral("the last result"));
            EXPECT_TRUE(a.btnSettingsDownload()->isEnabled());
        }
        a.settingsCancel(nullptr);
    }
}

// ------------------------------------------------------------------ the About window

TEST_F(AboutTest, AboutSheetAndModalRun) {
    ZentrovaAbout& a = Make();
    a.openSheet(nullptr);
    EXPECT_TRUE(a.aboutWindow()->isVisible());
    EXPECT_EQ(a.aboutWindow()->parentWidget(), window_);
    EXPECT_EQ(a.aboutWindow()->windowModality(), Qt::WindowModal);
    a.closeButton()->click();
    EXPECT_FALSE(a.aboutWindow()->isVisible());
    EXPECT_EQ(a.aboutWindow()->result(), 0);

    // The modal run ends by the close button; a segmented edition's title is the product's.
    bool shownInRun = false;
    // Queued before the modal run starts and executed inside it, because showWindowForced returns
    // only once the window is closed.
    QTimer::singleShot(0, a.aboutWindow(), [&] {
        shownInRun = a.aboutWindow()->isVisible();
        a.closeButton()->click();
    });
    QTimer guard;
    guard.setSingleShot(true);
    // Ends a run that the close button failed to end. Its result of 99 makes the comparison with 0
    // fail instead of leaving the test stuck.
    QObject::connect(&guard, &QTimer::timeout, a.aboutWindow(), [&] { a.aboutWindow()->done(99); });
    guard.start(5000);
    EXPECT_EQ(a.showWindowForced(true), 0);
    EXPECT_TRUE(shownInRun);
    EXPECT_EQ(a.aboutWindow()->windowTitle(), a.product().PRODUCTNAME);
    // The close button has its two images.
    EXPECT_FALSE(a.closeButton()->normalImage().isNull());
    EXPECT_FALSE(a.closeButton()->hoverImage().isNull());
}

TEST_F(AboutTest, AboutTextsPerEdition) {
    const StringTable table = StringTable::forEdition(QString::fromLatin1(kOrcadaLRBundleID));
    // A null key stands for the fallback: the version line then shows the product's short name,
    // and the product line stays empty.
    struct Case {
        const char* bundleID;
        std::optional<ZentrovaAbout::Build> build;  // the identifier's own when absent
        const char* versionKey;  // nullptr: PRODUCTNAME_SHORT
        const char* productKey;  // nullptr: empty
        bool technology;
    };
    // The version and product lines follow the kind of build, which normally comes from the
    // identifier. The one case that passes a build explicitly shows that it decides in place of
    // the identifier. The last case is the only one without the technology text.
    const Case cases[] = {
        {kOrcadaLRBundleID, {}, nullptr, nullptr, true},
        {kOrcadaPSBundleID, {}, nullptr, nullptr, true},
        {"com.kestrelon.zentrova.LRplugin.v2", {}, "IDS_LR_PLUGIN_VERSION", "IDS_LR_PRODUCT_VERSION", true},
        {"com.kestrelon.zentrova.PSBundle.v2", {}, "IDS_PS_PLUGIN_VERSION", "IDS_PS_PRODUCT_VERSION", true},
        {"com.kestrelon.forgeline", ZentrovaAbout::Build::Bundle, "IDS_PS_PLUGIN_VERSION", "IDS_PS_PRODUCT_VERSION",
         true},
        {"com.kestrelon.lumetra.PSBundle", {}, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundleID);
        ZentrovaController controller(QString::fromLatin1(c.bundleID), nullptr);
        // A bare widget is enough as the window here. The About controller is declared after it
        // and after the controller, so it is destroyed first, while both still exist.
        QWidget window;
        auto made = c.build ? std::make_unique<ZentrovaAbout>(&controller, &window, *c.build)
                            : std::make_unique<ZentrovaAbout>(&controller, &window);
        ZentrovaAbout& a = *made;
        const ProductDefines& p = a.product();
        auto t = [&](const QString& key) { return a.text(key); };
        EXPECT_EQ(a.versionName()->text(), c.versionKey ? t(QString::fromLatin1(c.versionKey)) : p.PRODUCTNAME_SHORT);
        EXPECT_EQ(a.productName()->text(), c.productKey ? t(QString::fromLatin1(c.productKey)) : QString());
        EXPECT_EQ(a.tfRedEyeLicense()->text(), c.technology ? t(QStringLiteral("IDS_ABOUT_TECHNOLOGY")) : QString());
        // The product holds a key for its subtitle, not the text, so it has to be looked up before
        // comparing.
        EXPECT_EQ(a.tfPatents()->text(), t(p.AboutSubtitleResourceId));
        EXPECT_EQ(a.tfCopyright()->text(), t(QStringLiteral("IDS_ABOUT_COPYRIGHT")));
        EXPECT_EQ(a.versionText(), t(QStringLiteral("IDS_VERSIONNUM")).arg(ZentrovaAbout::bundleShortVersion()));
        EXPECT_EQ(a.aboutWindow()->windowTitle(), t(QStringLiteral("IDD_ABOUT_CAPTION")));
    }
    // This edition's texts: what the About window says of the system.
    EXPECT_EQ(ZentrovaAbout::bundleShortVersion(), QStringLiteral("1.0.0"));
    const QString tech = table.text(QStringLiteral("IDS_ABOUT_TECHNOLOGY"));
    for (const char* name : {"Qt", "OpenCV", "libjpeg-turbo", "libpng", "libtiff", "exiv2", "lcms2", "BlazeFace",
                             "Apache License 2.0"})
        EXPECT_TRUE(tech.contains(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(table.text(QStringLiteral("IDS_ABOUT_COPYRIGHT")).contains(QStringLiteral("Kestrelon")));
}

// Every text the About window, the settings sheet, the check and the chooser look up is
// in the table, the hidden switches' titles and the other build's title lines too.
TEST_F(AboutTest, EveryKeyIsInTheTable) {
    // This reads the table itself, so it also covers texts that no test brings to the screen, such
    // as those of hidden boxes. Presence and content are checked separately because a key may be
    // there with an empty text.
    const StringTable table = StringTable::forEdition(QString::fromLatin1(kOrcadaLRBundleID));
    for (const char* key :
         {"IDS_VERSIONNUM", "IDS_LR_PLUGIN_VERSION", "IDS_LR_PRODUCT_VERSION", "IDS_PS_PLUGIN_VERSION",
          "IDS_PS_PRODUCT_VERSION", "IDS_ABOUT_COPYRIGHT", "IDS_ABOUT_SUBTITLE_SKIN", "IDS_ABOUT_TECHNOLOGY",
          "IDS_ABOUT_TOLEARNMORE", "IDS_ABOUT_NEED_SUPPORT", "IDD_ABOUT_CAPTION", "IDD_SETTINGS_CAPTION",
          "IDD_SETTINGS_GROUPBOX_IDC_STATIC_SOFTWAREUPDATES", "IDD_SETTINGS_GROUPBOX_IDC_STATIC_PRESETS",
          "IDD_SETTINGS_CONTROL_IDC_SETTINGS_CHECKUPDATE_AUTO", "IDD_SETTINGS_CONTROL_IDC_SETTINGS_REMEMBERSETTINGS",
          "IDD_SETTINGS_CONTROL_IDC_PRECALC_SCALED", "IDD_SETTINGS_CONTROL_IDC_SETTINGS_CREATENEWLAYER",
          "IDD_SETTINGS_CONTROL_IDC_SETTINGS_IGNORENONEMBEDDED", "IDD_SETTINGS_PUSHBUTTON_IDC_BUTTON_CHECKUPDATE",
          "IDD_SETTINGS_PUSHBUTTON_IDC_BUTTON_DOWNLOAD_UPDATE", "IDD_SETTINGS_PUSHBUTTON_IDC_BUTTON_COPY_LINK",
          "IDD_SETTINGS_PUSHBUTTON_IDC_BUTTON_EXPORT_PRESETS", "IDD_SETTINGS_PUSHBUTTON_IDC_BUTTON_IMPORT_PRESETS2",
          "IDD_SETTINGS_DEFPUSHBUTTON_IDOK", "IDD_SETTINGS_PUSHBUTTON_IDCANCEL", "IDS_SETTINGS_CLICKCHECK",
          "IDS_NEWVERSIONAVAIL_FORMAT", "IDS_YOUHAVELATEST_VERSION", "IDS_ERROR", "IDS_ABOUTHELP_ABOUT",
          "IDS_ABOUTHELP_HELP", "IDS_ABOUTHELP_TUTORIALS", "IDS_ABOUTHELP_SETTINGS"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(table.contains(QString::fromLatin1(key)));
        EXPECT_FALSE(table.text(QString::fromLatin1(key)).isEmpty());
    }
    // The three formats take one version.
    for (const char* key : {"IDS_VERSIONNUM", "IDS_SETTINGS_CLICKCHECK", "IDS_NEWVERSIONAVAIL_FORMAT"})
        EXPECT_TRUE(table.text(QString::fromLatin1(key)).arg(QStringLiteral("9.8.7")).contains(QStringLiteral("9.8.7")))
            << key;
}

TEST_F(AboutTest, ProductPageLink) {
    ZentrovaAbout& a = Make();
    const QUrl page(a.product().PRODUCT_PAGE_URL);
    ASSERT_EQ(page.scheme(), QStringLiteral("https"));
    ZVURLTextField* field = a.tfToLearnMoreUrl();
    a.openSheet(nullptr);
    QCoreApplication::processEvents();
    // Host and path shown, without the scheme; the link is the https address.
    const QString shown = page.host() + page.path();
    // The field's text is HTML, so a document is used to get what the reader sees, while the raw
    // text is searched for the address.
    QTextDocument doc;
    doc.setHtml(field->text());
    EXPECT_EQ(doc.toPlainText(), shown);
    EXPECT_TRUE(field->text().contains(QStringLiteral("href=\"%1\"").arg(page.toString())));
    EXPECT_TRUE(field->alignment() & Qt::AlignHCenter);
    // A click on it opens the page.
    UrlRecorder https(QStringLiteral("https"));
    const QPoint centre = field->rect().center();
    QUrl under;
    // The width of the centred text depends on the font, so the link is searched for along the
    // middle line in steps of two pixels. For a field 200 wide, dx runs from -100 up to 98 and
    // stops at the first point that has a link.
    for (int dx = -field->width() / 2; dx < field->width() / 2 && under.isEmpty(); dx += 2)
        under = field->urlAt(centre + QPoint(dx, 0));
    ASSERT_EQ(under, page);
}

// No visible text of the About window or of the settings sheet is a key or empty.
TEST_F(AboutTest, NoVisibleTextIsAKeyOrEmpty) {
    // Both editions are checked, since their product texts come from different definitions.
    for (const char* id : {kOrcadaLRBundleID, kOrcadaPSBundleID}) {
        SCOPED_TRACE(id);
        ZentrovaAbout& a = Make(id);
        a.openSheet(nullptr);
        a.openSettings(a.settingsButton());
        QCoreApplication::processEvents();
        for (QDialog* dialog : {a.aboutWindow(), a.settingsPanel()}) {
            auto check = [&](const QString& what, const QString& text) {
                EXPECT_FALSE(text.trimmed().isEmpty()) << what.toStdString();
                // A text that still begins with one of the table's key prefixes was never
                // translated.
                EXPECT_FALSE(text.startsWith(QStringLiteral("IDS_")) || text.startsWith(QStringLiteral("IDD_")))
                    << what.toStdString() << ": " << text.toStdString();
            };
            check(dialog->objectName(), dialog->windowTitle());
            for (QLabel* l : dialog->findChildren<QLabel*>())
                if (l->isVisibleTo(dialog)) check(l->objectName(), l->text());
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
                if (!b->isVisibleTo(dialog)) continue;
                // The close button carries pictures and no text, so it is asked for an icon
                // instead. Hidden controls were skipped above, because their texts never reach the
                // user.
                if (b == a.closeButton())
                    EXPECT_FALSE(b->icon().isNull());
                else
                    check(b->objectName(), b->text());
            }
            // The result view is neither a label nor a button, so the two loops miss it.
            if (dialog == a.settingsPanel()) check(QStringLiteral("tvVersionInfo"), Shown());
        }
        // The settings sheet hangs from the About window here, so it is closed first.
        a.settingsCancel(nullptr);
        a.sheetClose(nullptr);
    }
}

// ------------------------------------------------------------------ the chooser

TEST_F(AboutTest, ChooserEntries) {
    ZentrovaAbout& a = Make();
    ZentrovaControllerUi* ui = Actions();
    ASSERT_NE(ui, nullptr);
    const QStringList keys = {QStringLiteral("IDS_ABOUTHELP_ABOUT"), QStringLiteral("IDS_ABOUTHELP_HELP"),
                              QStringLiteral("IDS_ABOUTHELP_TUTORIALS"), QStringLiteral("IDS_ABOUTHELP_SETTINGS")};
    // One round per entry: the first and last open a window, the two in the middle open an address
    // through the recorded opener. The checks after the trigger also make sure that nothing
    // belonging to another entry happened.
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        opened_.clear();
        window_->outlet<QAbstractButton>("aboutButton")->click();
        // A QPointer becomes null when the chooser is deleted, which is how the end of each round
        // can check that it is really gone and not merely hidden.
        QPointer<AboutHelpView> view = ui->chooser();
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->isVisible());
        const QList<QAction*> actions = view->actions();
        ASSERT_EQ(actions.size(), 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(actions[i]->text(), a.text(keys[i]));
        actions[index]->trigger();
        // The chooser goes first, whatever the entry.
        EXPECT_FALSE(view && view->isVisible());
        EXPECT_EQ(ui->chooser(), nullptr);
        EXPECT_EQ(a.aboutWindow()->isVisible(), index == 0);
        EXPECT_EQ(a.settingsPanel()->isVisible(), index == 3);
        if (index == 3) { EXPECT_EQ(a.settingsPanel()->parentWidget(), window_); }
        ASSERT_EQ(opened_.size(), index == 1 || index == 2 ? 1u : 0u);
        if (index == 1) { EXPECT_TRUE(opened_[0].toLocalFile().endsWith(QStringLiteral("user_guide.pdf"))); }
        if (index == 2) { EXPECT_EQ(opened_[0], QUrl(a.product().TUTORIALS_URL)); }
        // The chooser is deleted later, not during the trigger, so that its own action can finish.
        // The deletion is forced here to check it within the round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(view.isNull());
        // Both are closed whichever was opened, so that the next round starts with neither on
        // screen.
        a.sheetClose(nullptr);
        a.settingsCancel(nullptr);
    }
}

TEST_F(AboutTest, ChooserClosedOrOutOfRangeDoesNothingElse) {
    ZentrovaAbout& a = Make();
    ZentrovaControllerUi* ui = Actions();
    // Closed without a choice.
    QPointer<AboutHelpView> view = ui->showAboutHelpChooser(window_->outlet("aboutButton"));
    ASSERT_TRUE(view && view->isVisible());
    // Hiding the chooser is what happens when the user dismisses it. It must then be forgotten by
    // its owner and deleted without a selection being reported.
    view->hide();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
    EXPECT_EQ(ui->chooser(), nullptr);
    // An index outside the entries only removes the chooser.
    view = ui->showAboutHelpChooser(nullptr);
    // The four entries are 0 to 3, so 4 is the first index past the end, and -1 below is the one
    // before the start.
    ui->aboutHelpViewDidSelectIndex(view, 4);
    EXPECT_FALSE(view && view->isVisible());
    ui->aboutHelpViewDidSelectIndex(ui->showAboutHelpChooser(nullptr), -1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
    EXPECT_FALSE(a.aboutWindow()->isVisible());
    EXPECT_FALSE(a.settingsPanel()->isVisible());
    EXPECT_TRUE(opened_.empty());
}

// ------------------------------------------------------------------ preset buttons

TEST_F(AboutTest, PresetButtonsUseTheSettingsSheet) {
    ZentrovaAbout& a = Make();
    PresetTransfer* transfer = Actions()->transfer();
    ASSERT_NE(transfer, nullptr);
    QWidget* saveParent = nullptr;
    QWidget* openParent = nullptr;
    const QString destination = home_.filePath(QStringLiteral("UserPresets.xml"));
    // The dialogs are replaced by functions that answer at once, so no real dialog opens. Each
    // remembers its parent, which is what this test is about; an alert of any kind counts as a
    // failure.
    PresetFileDialogs dialogs;
    dialogs.save = [&](QWidget* parent, std::function<void(const QString&)> done) {
        saveParent = parent;
        done(destination);
    };
    dialogs.open = [&](QWidget* parent, std::function<void(const QStringList&)> done) {
        openParent = parent;
        // An empty list is a choice of no files, so the import ends there and leaves the presets
        // as they are.
        done({});
    };
    dialogs.alert = [](QWidget*, const QString& text) { ADD_FAILURE() << text.toStdString(); };
    transfer->setDialogs(dialogs);

    // A user preset file to export.
    const QString user = controller_->presets()->pathForDataFile();
    // The data folder does not exist in a new home, and copying does not create it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(user).absolutePath()));
    QFile source(QStringLiteral(ORCADA_TEST_DATA "/resources/orcada/SystemPresets.xml"));
    ASSERT_TRUE(source.exists()) << source.fileName().toStdString();
    // QFile::copy refuses to overwrite, so a file already there has to go first.
    QFile::remove(user);
    ASSERT_TRUE(source.copy(user));

    a.openSettings(a.settingsButton());
    a.btnSettingsExport()->click();
    EXPECT_EQ(saveParent, a.settingsPanel());
    QFile in(user), out(destination);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // The export is a byte-for-byte copy of the user's file, not a new document with the same
    // presets.
    EXPECT_EQ(out.readAll(), in.readAll());
    a.btnSettingsImport()->click();
    EXPECT_EQ(openParent, a.settingsPanel());
}

// ------------------------------------------------------------------ lifetime

// The controller goes with both sheets open and a check running; and an About
// controller outliving its window is left with nothing dangling.
TEST_F(AboutTest, DestructionWithSheetsOpenAndACheckRunning) {
    DescriptorServer server(2);
    // The server never answers, so the check is certain to be still running when the controller is
    // destroyed.
    server.setHang(true);
    ZentrovaAbout& a = Make(kOrcadaLRBundleID, &server);
    a.openSheet(nullptr);
    a.openSettings(a.settingsButton());
    a.clickedSettingsCheckNow(nullptr);
    Actions()->showAboutHelpChooser(window_->outlet("aboutButton"));
    EXPECT_TRUE(a.checker()->running());
    // Cleared by hand because the test destroys the controller itself, ahead of TearDown. Events
    // and deferred deletions are then processed, so that anything still aimed at the destroyed
    // objects would show up here.
    window_ = nullptr;
    about_ = nullptr;
    controller_.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The second half reverses the order: the window goes first and the About controller stays.
    ZentrovaController controller(QString::fromLatin1(kOrcadaLRBundleID), nullptr);
    auto window = std::make_unique<QWidget>();
    ZentrovaAbout about(&controller, window.get());
    about.openSettings(about.settingsButton());
    window.reset();  // takes both dialogs with it
    // The accessors report null for widgets that were deleted with the window, so the controller
    // notices their end and does not keep the old pointers.
    EXPECT_EQ(about.settingsPanel(), nullptr);
    EXPECT_EQ(about.aboutWindow(), nullptr);
    EXPECT_EQ(about.tvVersionInfo(), nullptr);
    // Each of these calls normally works on the deleted dialogs. With them gone they have to
    // return quietly; there is nothing to compare, so the test passes by getting to its end.
    about.openSheet(nullptr);
    about.openSettings(nullptr);
    about.checkForUpdateFailed();
    about.localize();
}

}  // namespace

#include "test_about.moc"

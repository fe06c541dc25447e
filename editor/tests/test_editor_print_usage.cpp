// Printing from the editor window and the window's usage events. The window is built
// by the editor controller over the built-in presets and the real pipeline, on
// copies of small test photographs in a temporary folder. Printing goes to a PDF
// file (the print dialog is replaced by one that accepts at once) and the page is
// rasterised with pdftoppm; usage events go to a recording client, or over HTTP to
// a loopback server. Nothing runs modally and every wait is bounded.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "editor/Presets.h"
#include "editor/Preview.h"
#include "editor/PreviewDriver.h"
#include "editor/VXTHEngine.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaParams.h"
#include "editor/ZentrovaPlugin.h"
#include "editor/ZentrovaPluginWindow.h"
#include "editor/app/AppFileCorrector.h"
#include "editor/tests/TestPhotos.h"
#include "editor/tests/WidgetTestApp.h"
#include "platform/HttpUsageClient.h"
#include "platform/tests/LoopbackHttpServer.h"

namespace {

// Upright photographs without an orientation tag: a landscape one and two portraits.
struct Source {
    const char* name;
    const char* from;
};
constexpr Source kSources[] = {
    {"a.jpg", "derived/upright/grand_canyon_1.jpg"},
    {"b.jpg", "derived/upright/wayne.jpg"},
    {"c.jpg", "derived/upright/pool_2.jpg"},
};

// A started client that keeps every event it is given.
class RecordingClient final : public UsageClient {
public:
    void configureAndStart(const UsageConfig&, UsageCompletion c) override { c(kUsageDone); }
    void track(const QString& event, const QVariant& value, UsageCompletion c) override {
        events.push_back({event, value});
        c(kUsageDone);
    }
    void stop() override {}
    std::vector<std::pair<QString, QVariant>> events;
};

// The mean absolute difference of the grey levels of two images of one size.
double MeanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / (a.width() * a.height());
}

class EditorPrintUsageTest : public ::testing::Test {
protected:
    void SetUp() override {
        WidgetTestApp();
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(dir_.isValid());
        UseUserFoldersIn(home_);
        qunsetenv("ORCADA_USAGE_ENDPOINT");
        for (const Source& s : kSources) {
            const QString from = PhotoRoot() + QLatin1Char('/') + QString::fromLatin1(s.from);
            ASSERT_TRUE(QFile::copy(from, Path(s.name))) << from.toStdString();
            QFile(Path(s.name)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        controller_ = std::make_unique<ZentrovaController>(QString::fromLatin1(kOrcadaLRBundleID), nullptr);
        controller_->presets()->load();
        window_ = ZentrovaPluginWindow::createFor(controller_.get());
        window_->resize(1200, 800);
        window_->setUrlOpener([this](const QUrl& url) {
            opened_ << url;
            return true;
        });
        // The dialog accepts at once: a PDF file of the page size the case chose,
        // without margins, one copy fitted unturned so that the page shows the
        // photograph's own turn.
        window_->setPrintDialog([this](QPrinter& printer, PrintOptions& options) {
            ++dialogs_;
            if (!accept_) return false;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf_);
            printer.setPageSize(QPageSize(pageSize_));
            printer.setPageOrientation(QPageLayout::Portrait);
            printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
            options = PrintOptions{};
            options.bAutoRotate = false;
            return true;
        });
        pdf_ = dir_.filePath(QStringLiteral("page.pdf"));
    }
    void TearDown() override {
        window_ = nullptr;
        controller_.reset();
        VXTHEngine::releaseSharedInstance();
        VXTHEngine::setClientFactory({});
        qunsetenv("ORCADA_USAGE_ENDPOINT");
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
    }

    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    ZentrovaPlugin& Plugin() { return *window_->plugin(); }
    Presets& ThePresets() { return *controller_->presets(); }

    // The list set and file `index` loaded, as the application does.
    void Open(const QStringList& paths, int index = 0) {
        ASSERT_TRUE(Plugin().setFileList(paths));
        Plugin().setImageIndex(index);
        QString why;
        ASSERT_TRUE(window_->loadImageFromList(index, &why)) << why.toStdString();
    }
    // Chooses the built-in preset at `tag`; answers its uid.
    int Choose(int tag) {
        EXPECT_FALSE(ThePresets().selectPreset(tag).isEmpty()) << tag;
        EXPECT_TRUE(ThePresets().current()->readOnly());
        return ThePresets().current()->uid();
    }
    // Turns the current file: positive counts to the right, negative to the left.
    void Turn(int turns) {
        for (int i = 0; i < turns; ++i) window_->clickedRotateR();
        for (int i = 0; i > turns; --i) window_->clickedRotateL();
    }

    // The printed PDF's number of pages and its first page at `dpi`.
    int PageCount() const {
        const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
        if (pdfinfo.isEmpty()) return -1;
        QProcess proc;
        proc.start(pdfinfo, {pdf_});
        if (!proc.waitForFinished(60000) || proc.exitCode() != 0) return -1;
        for (const QByteArray& line : proc.readAllStandardOutput().split('\n'))
            if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
        return -1;
    }
    QImage RenderPage(int dpi) const {
        const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
        if (pdftoppm.isEmpty()) return {};
        QProcess proc;
        proc.start(pdftoppm, {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"),
                              QStringLiteral("-singlefile"), pdf_, dir_.filePath(QStringLiteral("page"))});
        if (!proc.waitForFinished(60000) || proc.exitCode() != 0) return {};
        return QImage(dir_.filePath(QStringLiteral("page.png"))).convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir home_;
    QTemporaryDir dir_;
    std::unique_ptr<ZentrovaController> controller_;
    ZentrovaPluginWindow* window_ = nullptr;
    QList<QUrl> opened_;
    QString pdf_;
    QPageSize::PageSizeId pageSize_ = QPageSize::A4;
    bool accept_ = true;
    int dialogs_ = 0;
};

// ------------------------------------------------------------------ printing

TEST_F(EditorPrintUsageTest, PrintsOnePageShowingTheCurrentPhotographTurned) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        << "pdftoppm (poppler-utils) is installed by scripts/setup";
    auto client = std::make_shared<RecordingClient>();
    VXTHEngine engine(client);
    engine.start(UsageConfig{});
    Plugin().setUsageEngine(&engine);

    struct Case {
        const char* name;
        const char* file;
        int turns;
        // A4 has more points than the 800 x 528 preview-size bitmap has pixels, so
        // the full-size correction is printed; A6 prints the preview-size one.
        QPageSize::PageSizeId page;
    };
    const Case cases[] = {
        {"landscape turned right, full size", "a.jpg", 1, QPageSize::A4},
        {"landscape turned right, preview size", "a.jpg", 1, QPageSize::A6},
        {"landscape upright", "a.jpg", 0, QPageSize::A6},
        {"landscape turned twice", "a.jpg", 2, QPageSize::A4},
        {"portrait turned left", "b.jpg", -1, QPageSize::A6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(pdf_);
        Open({Path(c.file)});
        Turn(c.turns);
        pageSize_ = c.page;
        client->events.clear();
        QTest::keyClick(window_, Qt::Key_P, Qt::ControlModifier);
        ASSERT_TRUE(QFileInfo::exists(pdf_));
        EXPECT_EQ(PageCount(), 1);

        const QImage page = RenderPage(40);
        ASSERT_FALSE(page.isNull());
        // Where the photograph, turned, fits centred on the page.
        const QImage turned = QImage(Path(c.file))
                                  .convertToFormat(QImage::Format_RGB32)
                                  .transformed(QTransform().rotate(90.0 * ((c.turns + 4) % 4)));
        const double aspect = double(turned.width()) / turned.height();
        const double pageAspect = double(page.width()) / page.height();
        QRect fit;
        if (aspect > pageAspect) {
            const int h = int(std::lround(page.width() / aspect));
            fit = QRect(0, (page.height() - h) / 2, page.width(), h);
        } else {
            const int w = int(std::lround(page.height() * aspect));
            fit = QRect((page.width() - w) / 2, 0, w, page.height());
        }
        // Outside that rectangle the page is blank, inside it is not.
        const QRect inner = fit.adjusted(3, 3, -3, -3);
        int inkOutside = 0, inkInside = 0, outside = 0, inside = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const bool ink = qGray(page.pixel(x, y)) < 235;
                if (!fit.adjusted(-2, -2, 2, 2).contains(x, y)) {
                    ++outside;
                    inkOutside += ink;
                } else if (inner.contains(x, y)) {
                    ++inside;
                    inkInside += ink;
                }
            }
        EXPECT_EQ(inkOutside, 0) << "of " << outside;
        EXPECT_GT(inkInside, inside / 2);
        // The picture inside is the photograph in the file's turn: of its four
        // quarter turns the expected one is by far the closest.
        const QSize probe(48, 48);
        const QImage printed = page.copy(inner).scaled(probe, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage original = QImage(Path(c.file)).convertToFormat(QImage::Format_RGB32);
        double differences[4];
        for (int q = 0; q < 4; ++q) {
            const QImage candidate = original.transformed(QTransform().rotate(90.0 * q));
            // The same inset as the printed rectangle's, in the candidate's pixels.
            const int mx = int(3.0 * candidate.width() / fit.width()) + 1;
            const int my = int(3.0 * candidate.height() / fit.height()) + 1;
            differences[q] = MeanDifference(
                printed, candidate.copy(candidate.rect().adjusted(mx, my, -mx, -my))
                             .scaled(probe, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        const int expected = (c.turns + 4) % 4;
        for (int q = 0; q < 4; ++q) {
            if (q == expected) continue;
            EXPECT_LT(differences[expected] * 2, differences[q]) << "quarter turns " << q;
        }
        // The print's completion: the full-size print image freed, the preview's
        // corrections no longer forced to full size, "image_print" with the preset.
        EXPECT_EQ(window_->preview()->imageToPrintFull(), nullptr);
        EXPECT_FALSE(window_->preview()->driver()->forceFullresProcessing());
        ASSERT_EQ(client->events.size(), 1u);
        EXPECT_EQ(client->events[0].first, QStringLiteral("image_print"));
        EXPECT_EQ(client->events[0].second.toString(),
                  ZentrovaPlugin::parameterText(*ThePresets().current(), QString()));
    }
    Plugin().setUsageEngine(nullptr);
}

TEST_F(EditorPrintUsageTest, CancelledAndImpossiblePrints) {
    auto client = std::make_shared<RecordingClient>();
    VXTHEngine engine(client);
    engine.start(UsageConfig{});
    Plugin().setUsageEngine(&engine);

    // The window's print button does nothing.
    Open({Path("a.jpg"), Path("b.jpg")});
    client->events.clear();
    window_->clickedPrint();
    EXPECT_EQ(dialogs_, 0);
    EXPECT_TRUE(client->events.empty());

    // A cancelled dialog prints nothing; the operation still ends and is reported.
    accept_ = false;
    EXPECT_FALSE(window_->printCurrentImage());
    EXPECT_EQ(dialogs_, 1);
    EXPECT_FALSE(QFileInfo::exists(pdf_));
    EXPECT_FALSE(window_->preview()->driver()->forceFullresProcessing());
    ASSERT_EQ(client->events.size(), 1u);
    EXPECT_EQ(client->events[0].first, QStringLiteral("image_print"));

    // No file shown: no dialog, nothing printed, nothing reported.
    window_->closeFile(true);
    client->events.clear();
    accept_ = true;
    QTest::keyClick(window_, Qt::Key_P, Qt::ControlModifier);
    EXPECT_FALSE(window_->printCurrentImage());
    EXPECT_EQ(dialogs_, 1);
    EXPECT_FALSE(QFileInfo::exists(pdf_));
    EXPECT_TRUE(client->events.empty());
    Plugin().setUsageEngine(nullptr);
}

// ------------------------------------------------------------------ keys

TEST_F(EditorPrintUsageTest, NavigationKeys) {
    Open({Path("a.jpg"), Path("b.jpg"), Path("c.jpg")}, 1);
    struct Step {
        const char* name;
        Qt::Key key;
        const char* text;
        Qt::KeyboardModifiers modifiers;
        int index;
    };
    const Step steps[] = {
        {"> goes to the last", Qt::Key_Greater, ">", Qt::ShiftModifier, 2},
        {", goes back one", Qt::Key_Comma, ",", Qt::NoModifier, 1},
        {"< goes to the first", Qt::Key_Less, "<", Qt::ShiftModifier, 0},
        {". goes on one", Qt::Key_Period, ".", Qt::NoModifier, 1},
        {"an arrow stays", Qt::Key_Right, "", Qt::NoModifier, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        QKeyEvent press(QEvent::KeyPress, s.key, s.modifiers, QString::fromLatin1(s.text));
        QCoreApplication::sendEvent(window_, &press);
        EXPECT_EQ(Plugin().imageIndex(), s.index);
        EXPECT_EQ(window_->fileNameText()->text(), QFileInfo(Plugin().fileList()[s.index]).fileName());
    }
}

// ------------------------------------------------------------------ usage events

// One session of the window: a list of two, a file added and closed again, a turn
// each way, a print, both help buttons, and the two files written as OK writes
// them. Answers the events expected of it, as (event, value) with null for none.
struct SessionEvents {
    std::vector<std::pair<QString, QJsonValue>> expected;
    int uidA = 0, uidB = 0;
};

class UsageSession : public EditorPrintUsageTest {
protected:
    SessionEvents RunSession(VXTHEngine* engine) {
        SessionEvents out;
        const auto settle = [engine] { engine->waitForPending(5000); };
        Open({Path("a.jpg"), Path("b.jpg")});
        settle();
        out.expected.push_back({QStringLiteral("image_opened"), QJsonValue(2)});
        out.uidA = Choose(1);
        window_->toNext();
        out.uidB = Choose(2);
        window_->addFiles({Path("c.jpg"), Path("a.jpg")});
        settle();
        out.expected.push_back({QStringLiteral("image_opened"), QJsonValue(1)});
        EXPECT_EQ(Plugin().imageIndex(), 2);
        window_->closeFile(false);
        EXPECT_EQ(Plugin().fileCount(), 2);
        window_->clickedRotateR();
        window_->clickedRotateL();
        settle();
        out.expected.push_back({QStringLiteral("image_rotate"), QJsonValue()});
        QTest::keyClick(window_, Qt::Key_P, Qt::ControlModifier);
        settle();
        out.expected.push_back(
            {QStringLiteral("image_print"), ZentrovaPlugin::parameterText(*ThePresets().current(), QString())});
        window_->outlet<QAbstractButton>("helpButton")->click();
        window_->outlet<QAbstractButton>("tutorialsButton")->click();
        settle();
        out.expected.push_back({QStringLiteral("user_guide"), QJsonValue()});
        out.expected.push_back({QStringLiteral("support_page"), QJsonValue()});
        // OK keeps the current file's settings and writes every file with its own.
        Plugin().setFileParams(Plugin().imageIndex(), ThePresets().current());
        for (int i = 0; i < 2; ++i)
            out.expected.push_back(
                {QStringLiteral("image_saved"), ZentrovaPlugin::parameterText(*Plugin().fileParams(i), QString())});
        AppFileCorrector corrector;
        Plugin().setFileCorrector(&corrector);
        EXPECT_TRUE(Plugin().doFilter().empty());
        Plugin().setFileCorrector(nullptr);
        settle();
        return out;
    }
    // Every path the session touched, for the check that no event names one.
    QStringList TouchedPaths() const {
        return {Path("a.jpg"), Path("b.jpg"), Path("c.jpg"), pdf_, home_.path()};
    }
};

TEST_F(UsageSession, EventsReachTheEndpointWithTheirValuesAndNoPath) {
    LoopbackHttpServer server;
    qputenv("ORCADA_USAGE_ENDPOINT", server.url().toUtf8());
    VXTHEngine::setClientFactory([](const UsageConfig& config) { return MakeUsageClient(config); });
    Plugin().THStart();
    VXTHEngine* engine = Plugin().usageEngine();
    ASSERT_EQ(engine, VXTHEngine::sharedInstance());
    ASSERT_TRUE(QTest::qWaitFor([engine] { return engine->bStarted(); }, 10000));

    const SessionEvents session = RunSession(engine);
    Plugin().THStop();
    EXPECT_FALSE(engine->bStarted());

    ASSERT_FALSE(server.bodies().isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(server.bodies()[0]).object().value("kind").toString(), QStringLiteral("start"));
    std::vector<std::pair<QString, QString>> got, want;
    for (const QByteArray& body : server.bodies().mid(1)) {
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        EXPECT_EQ(o.value("kind").toString(), QStringLiteral("event"));
        got.push_back({o.value("event").toString(), QString::fromUtf8(QJsonDocument(QJsonObject{{"v", o.value("value")}})
                                                                          .toJson(QJsonDocument::Compact))});
    }
    for (const auto& [event, value] : session.expected)
        want.push_back({event, QString::fromUtf8(QJsonDocument(QJsonObject{{"v", value}}).toJson(QJsonDocument::Compact))});
    // The two files' events may arrive in either order.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // Each written file reports its own settings: the preset chosen for it.
    QStringList saved;
    for (const auto& [event, value] : session.expected)
        if (event == QStringLiteral("image_saved")) saved << value.toString();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_TRUE(saved[0].startsWith(QStringLiteral("null|%1|").arg(session.uidA))) << saved[0].toStdString();
    EXPECT_TRUE(saved[1].startsWith(QStringLiteral("null|%1|").arg(session.uidB))) << saved[1].toStdString();
    EXPECT_NE(session.uidA, session.uidB);

    // No body holds a path, a folder's name or a file name.
    for (const QString& path : TouchedPaths()) {
        for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            for (const QByteArray& body : server.bodies())
                EXPECT_FALSE(body.contains(part.toUtf8())) << part.toStdString() << " in " << body.toStdString();
        }
    }
    EXPECT_FALSE(opened_.isEmpty());
}

TEST_F(UsageSession, NothingIsSentWithReportingOff) {
    LoopbackHttpServer server;
    VXTHEngine::setClientFactory([](const UsageConfig& config) { return MakeUsageClient(config); });
    Plugin().THStart();
    VXTHEngine* engine = Plugin().usageEngine();
    ASSERT_NE(engine, nullptr);
    const SessionEvents session = RunSession(engine);
    EXPECT_FALSE(session.expected.empty());
    QTest::qWait(200);
    Plugin().THStop();
    EXPECT_TRUE(server.bodies().isEmpty());
}

}  // namespace

// The plug-in of the build tree with the real editor bundle beside it, in this
// process: the test host calls PluginMain on the main thread, the bundle makes the
// application object and shows the editor window, and a window script
// (ORCADA_WINDOW_SCRIPT) picks a preset and presses OK or Cancel. Every step of a
// script is bounded in time; a step that cannot be done ends the process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <stdlib.h>

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bundle/OrcadaBundleInterface.h"
#include "psplugin/tests/PluginReference.h"

using namespace testhost;
namespace fs = std::filesystem;

namespace {

// Settings, presets and usage files of the runs go to a folder of this process.
const fs::path& Home() {
    static const fs::path home = [] {
        fs::path p = fs::temp_directory_path() / ("orcada-real-bundle-" + std::to_string(::getpid()));
        fs::remove_all(p);
        fs::create_directories(p / "config");
        fs::create_directories(p / "data");
        setenv("HOME", p.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
        if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY") && !getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return p;
    }();
    return home;
}

// The window script of the next runs.
void Script(const std::string& text) {
    const fs::path path = Home() / "script.txt";
    std::ofstream(path) << text;
    setenv("ORCADA_WINDOW_SCRIPT", path.c_str(), 1);
}

RunOptions Dialog() {
    RunOptions o;
    o.play = Play::Dialog;
    return o;
}

std::string BundlePath() { return (fs::path(PluginPath()).parent_path() / "OrcadaBundle.so").string(); }

}  // namespace

TEST(RealBundle, OkRendersThePresetAndARecordedReplayRendersTheSamePixelsSilently) {
    Home();
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const Document original = TestPicture(160, 120, depth);
        TestHost host(PluginPath());
        Script("preset 2\nok\n");
        Document doc = original;
        RunOptions o = Dialog();
        o.displayProfile = TestDisplayProfile();
        const RunResult r = host.Run(doc, o);
        ASSERT_EQ(r.result, noErr);
        EXPECT_FALSE(doc == original);
        EXPECT_EQ(r.liveBuffers, 0);
        // The preview went to the screen through the host's colour management.
        EXPECT_GT(r.displayCalls, 0);
        ASSERT_TRUE(r.recorded.has_value());

        // The recorded step replayed without the editor: the same pixels, so the
        // written document was never colour-managed.
        Document silent = original;
        RunOptions replay;
        replay.replay = *r.recorded;
        const RunResult s = host.Run(silent, replay);
        EXPECT_EQ(s.result, noErr);
        EXPECT_EQ(s.displayCalls, 0);
        EXPECT_TRUE(silent == doc);

        // Another preset confirmed meanwhile (it is saved as the selected one and
        // renders differently)...
        Script("preset 8\nok\n");
        Document other = original;
        ASSERT_EQ(host.Run(other, Dialog()).result, noErr);
        EXPECT_FALSE(other == doc);
        // ...and the recorded step replayed with the editor, OK at once: the window
        // opened on the recorded settings, so OK renders them again.
        Script("ok\n");
        Document shown = original;
        RunOptions again = Dialog();
        again.replay = *r.recorded;
        EXPECT_EQ(host.Run(shown, again).result, noErr);
        EXPECT_TRUE(shown == doc);
    }
}

TEST(RealBundle, CancelKeepsTheDocumentAndTheLastConfirmedParameters) {
    Home();
    const Document original = TestPicture(120, 90, 8);
    TestHost host(PluginPath());
    Script("preset 2\nok\n");
    Document confirmed = original;
    ASSERT_EQ(host.Run(confirmed, Dialog()).result, noErr);

    Script("preset 8\ncancel\n");
    Document cancelled = original;
    EXPECT_EQ(host.Run(cancelled, Dialog()).result, userCanceledErr);
    EXPECT_TRUE(cancelled == original);

    // "Repeat filter" applies what OK confirmed, not what was on show at Cancel.
    Document repeated = original;
    RunOptions repeat;
    repeat.repeat = true;
    EXPECT_EQ(host.Run(repeated, repeat).result, noErr);
    EXPECT_TRUE(repeated == confirmed);
}

TEST(RealBundle, TheWindowsFrameIsSavedUnderItsName) {
    Home();
    const Document original = TestPicture(64, 48, 8);
    TestHost host(PluginPath());
    Script("ok\n");
    Document doc = original;
    ASSERT_EQ(host.Run(doc, Dialog()).result, noErr);
    QSettings settings(QStringLiteral("Kestrelon"), QStringLiteral("OrcadaBundle"));
    EXPECT_FALSE(settings.value(QStringLiteral(ORCADA_BUNDLE_FRAME_NAME)).toByteArray().isEmpty());
}

// The bundle's own table, loaded as the plug-in loads it.
static const OrcadaBundleInterface* BundleTable() {
    void* module = dlopen(BundlePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    const auto factory = reinterpret_cast<OrcadaBundleFactoryProc>(dlsym(module, ORCADA_BUNDLE_FACTORY_NAME));
    return factory ? factory() : nullptr;
}

// A frame saved under the window's name is where the window opens next time.
TEST(RealBundle, TheSavedFrameIsRestoredBeforeTheWindowIsShown) {
    Home();
    const OrcadaBundleInterface* table = BundleTable();
    ASSERT_NE(table, nullptr);
    OrcadaBundleController* c = table->createController(ORCADA_BUNDLE_ID, ORCADA_BUNDLE_NIB_NAME);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // A frame inside the screen, away from where a new window goes.
    QWidget probe;
    const QRect wanted(available.x() + 20, available.y() + 30, std::min(available.width() - 40, 760),
                       std::min(available.height() - 60, 560));
    probe.setGeometry(wanted);
    QSettings(QStringLiteral("Kestrelon"), QStringLiteral("OrcadaBundle"))
        .setValue(QStringLiteral(ORCADA_BUNDLE_FRAME_NAME), probe.saveGeometry());

    table->prepareWindow(c, ORCADA_BUNDLE_FRAME_NAME);
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("pluginWindow")) window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry(), wanted);
    table->releaseController(c);
}

TEST(RealBundle, OffTheMainThreadNoControllerIsMade) {
    Home();
    const OrcadaBundleInterface* table = BundleTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->interfaceVersion, kOrcadaBundleInterfaceVersion);
    EXPECT_EQ(table->structSize, static_cast<int32_t>(sizeof(OrcadaBundleInterface)));
    OrcadaBundleController* made = reinterpret_cast<OrcadaBundleController*>(1);
    testing::internal::CaptureStderr();
    std::thread([&] { made = table->createController(ORCADA_BUNDLE_ID, ORCADA_BUNDLE_NIB_NAME); }).join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(made, nullptr);
    EXPECT_NE(err.find("main thread"), std::string::npos) << err;
}

TEST(RealBundle, AboutShowsTheModalAboutWindowAndTouchesNothingElse) {
    Home();
    TestHost host(PluginPath());
    Script("about\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(host.About(), noErr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("about: "), std::string::npos) << out;
    // Nothing of a filter run happened: the next run starts from the defaults.
    Document doc = TestPicture(40, 30, 8), untouched = doc;
    Script("cancel\n");
    EXPECT_EQ(host.Run(doc, Dialog()).result, userCanceledErr);
    EXPECT_TRUE(doc == untouched);
}

TEST(RealBundle, TheNotEnoughMemoryAlertIsTheBundlesMessageBox) {
    Home();
    const OrcadaBundleInterface* table = BundleTable();
    ASSERT_NE(table, nullptr);
    Script("alert\n");
    testing::internal::CaptureStdout();
    table->alertNotEnoughMemory();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("alert: There is not enough memory"), std::string::npos) << out;
    EXPECT_NE(out.find("Close other documents"), std::string::npos) << out;
}

namespace {

struct PreviewLine {
    double zoom = 0;
    int bits = 0, full = -1;
};

// The "preview: zoom=Z bits=B full=F" lines of a window script's output.
std::vector<PreviewLine> PreviewLines(const std::string& out) {
    std::vector<PreviewLine> lines;
    const std::regex line(R"(preview: zoom=([0-9.]+) bits=([0-9]+) full=([01]))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back({std::stod((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])});
    return lines;
}

// The document's 8-bit pixels as the test display profile makes them.
std::vector<uint8_t> ThroughDisplayProfile(const Document& doc, const std::vector<uint8_t>& profile) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE display = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHTRANSFORM x = cmsCreateTransform(srgb, TYPE_RGB_8, display, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::vector<uint8_t> out(doc.pixels.size());
    cmsDoTransform(x, doc.pixels.data(), out.data(), static_cast<cmsUInt32Number>(doc.width * doc.height));
    cmsDeleteTransform(x);
    cmsCloseProfile(display);
    cmsCloseProfile(srgb);
    return out;
}

}  // namespace

// The preview puts the document on the screen through the host's display profile;
// zooming in with Ctrl++ and Ctrl+= makes the preview's worker correct the full-size image,
// and the engine there takes its buffers from the host. A 16-bit document reaches
// the editor as 8-bit bitmaps.
TEST(RealBundle, ThePreviewIsColourManagedAndItsWorkerUsesTheHostsBuffers) {
    Home();
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const Document original = TestPicture(160, 120, depth);
        const fs::path before = Home() / "before.png", zoomed = Home() / "zoomed.png";
        Script("preview " + before.string() + "\nkey Ctrl++\nkey Ctrl+=\nwait 300\npreview " + zoomed.string() +
               "\nkey +\npreview " + zoomed.string() + "\nok\n");
        TestHost host(PluginPath());
        Document doc = original;
        RunOptions o = Dialog();
        o.displayProfile = TestDisplayProfile();
        testing::internal::CaptureStdout();
        const RunResult r = host.Run(doc, o);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(r.result, noErr) << out;
        const std::vector<PreviewLine> lines = PreviewLines(out);
        ASSERT_EQ(lines.size(), 3u) << out;
        // "+" without Ctrl is no zoom key.
        EXPECT_EQ(lines[2].zoom, lines[1].zoom) << out;
        EXPECT_EQ(lines[0].bits, 8);
        EXPECT_EQ(lines[1].bits, 8);
        EXPECT_EQ(lines[0].full, 0);
        EXPECT_GT(lines[1].zoom, lines[0].zoom) << out;
        EXPECT_EQ(lines[1].full, 1) << out;
        EXPECT_GT(r.bufferAllocationsOffHostThread, 0);
        EXPECT_EQ(r.liveBuffers, 0);

        const Document shown = LoadDocument(before.string());
        ASSERT_EQ(shown.width, original.width);
        ASSERT_EQ(shown.height, original.height);
        ASSERT_EQ(shown.depth, 8);
        if (depth == 8) {
            EXPECT_TRUE(shown.pixels == ThroughDisplayProfile(original, o.displayProfile));
            EXPECT_FALSE(shown.pixels == original.pixels);
        }

        // What was written back is the render without the editor: never colour-managed.
        ASSERT_TRUE(r.recorded.has_value());
        Document silent = original;
        RunOptions replay;
        replay.replay = *r.recorded;
        ASSERT_EQ(host.Run(silent, replay).result, noErr);
        EXPECT_TRUE(silent == doc);
    }
}

// A step recorded through the editor carries the keys of a silent run's step and
// the master strength of what the editor confirmed.
TEST(RealBundle, TheRecordedStepHasTheSilentRunsKeysAndTheConfirmedMasterStrength) {
    Home();
    const Document original = TestPicture(120, 90, 8);
    TestHost host(PluginPath());
    RunOptions silentRun;
    silentRun.replay = PortraitDescriptor();
    Document silent = original;
    const RunResult s = host.Run(silent, silentRun);
    ASSERT_EQ(s.result, noErr);
    ASSERT_TRUE(s.recorded.has_value());

    Script("ok\n");
    RunOptions shownRun = Dialog();
    shownRun.replay = PortraitDescriptor();
    Document shown = original;
    const RunResult d = host.Run(shown, shownRun);
    ASSERT_EQ(d.result, noErr);
    ASSERT_TRUE(d.recorded.has_value());
    ASSERT_EQ(d.recorded->size(), s.recorded->size());
    const DescriptorKeyID master = KeyFromText("iUb0");
    bool sawMaster = false;
    for (size_t i = 0; i < d.recorded->size(); ++i) {
        EXPECT_EQ((*d.recorded)[i].key, (*s.recorded)[i].key) << i;
        EXPECT_EQ((*d.recorded)[i].type, (*s.recorded)[i].type) << i;
        if ((*d.recorded)[i].key == master) {
            sawMaster = true;
            EXPECT_EQ((*d.recorded)[i].value, 130);
        }
    }
    EXPECT_TRUE(sawMaster);
    EXPECT_TRUE(shown == silent);
}

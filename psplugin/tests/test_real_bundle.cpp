// The plug-in of the build tree with the real editor bundle beside it, in this
// process: the test host calls PluginMain on the main thread, the bundle makes the
// application object and shows the editor window, and a window script
// (ORCADA_WINDOW_SCRIPT) picks a preset and presses OK or Cancel. Every step of a
// script is bounded in time; a step that cannot be done ends the process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSettings>

#include <cstdio>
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

// The plug-in with an editor bundle beside it: a copy of Orcada.so in a folder of
// its own, with the test's stand-in bundle (or a broken one, or none) next to it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "engine/Zentrova.h"
#include "psplugin/tests/FakeBundle.h"
#include "psplugin/tests/PluginReference.h"

using namespace testhost;
namespace fs = std::filesystem;

namespace {

// What lies next to the plug-in: the recording bundle, no file, a text file, or a real shared
// library that lacks the factory.
enum class Beside { Fake, Nothing, Garbage, OtherLibrary };

// <tmp>/lib/Orcada.so (its run path finds the face and red-eye libraries through
// links in the same folder) and <tmp>/lib/OrcadaBundle.so.
class PluginFolder {
public:
    explicit PluginFolder(Beside beside) {
        // The process id separates test processes running at once, and the counter separates
        // folders within one. As loaded copies stay mapped, a new file per folder also gives each
        // fake its own module and so a fresh state.
        root_ = fs::temp_directory_path() / ("orcada-bundle-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
        // Clears what an earlier process with the same id may have left, since copy_file fails
        // when its target exists.
        fs::remove_all(root_);
        const fs::path lib = root_ / "lib";
        fs::create_directories(lib);
        fs::copy_file(PluginPath(), lib / "Orcada.so");
        // The links keep the libraries' file names, which is what the loader searches for.
        for (const char* dep : {ORCADA_FACORA_PATH, ORCADA_REDEYE_PATH})
            fs::create_symlink(dep, lib / fs::path(dep).filename());
        bundlePath_ = (lib / "OrcadaBundle.so").string();
        if (beside == Beside::Fake) {
            fs::copy_file(ORCADA_FAKE_BUNDLE_PATH, bundlePath_);
            // The plug-in's dlopen of the same file finds this instance.
            module_ = dlopen(bundlePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module_ == nullptr) throw std::runtime_error(dlerror());
            // The control function and the factory live in the same module, so what the test sets
            // here is what the plug-in meets.
            fake_ = reinterpret_cast<FakeBundleControlProc>(dlsym(module_, "FakeBundleControl"))();
        } else if (beside == Beside::Garbage) {
            // The temporary stream closes at the end of this statement, so the text is on disk
            // before anything tries to load it.
            std::ofstream(bundlePath_) << "not a shared object\n";
        } else if (beside == Beside::OtherLibrary) {
            fs::copy_file(ORCADA_REDEYE_PATH, bundlePath_);  // loads, but has no factory
        }
    }
    ~PluginFolder() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);  // the loaded copies stay mapped
    }
    std::string Plugin() const { return (root_ / "lib" / "Orcada.so").string(); }
    const std::string& BundlePath() const { return bundlePath_; }
    // Only for a folder made with Beside::Fake; with the others the pointer is null.
    FakeBundleState& Fake() { return *fake_; }

private:
    static inline int count_ = 0;
    fs::path root_;
    std::string bundlePath_;
    void* module_ = nullptr;
    FakeBundleState* fake_ = nullptr;
};

// Has to be called before the run, because chosenParameters copies these bytes during it. The
// bytes include the record's camera model pointer, which the fake does not pass on.
void Answer(FakeBundleState& fake, const ParametersZV& p) {
    static_assert(sizeof(p) == sizeof(fake.answer));
    std::memcpy(fake.answer, static_cast<const void*>(&p), sizeof(p));
    fake.haveAnswer = true;
}

RunOptions Dialog() {
    RunOptions o;
    o.play = Play::Dialog;
    return o;
}

// The calls of one editor run in the plug-in's order, for a w x h document.
std::vector<std::string> EditorCalls(int w, int h, int depth, bool matching, bool cancelled) {
    // One size serves the document and both bitmaps, so the list fits only documents small enough
    // that the small bitmap is not scaled down.
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::vector<std::string> calls = {"createController com.kestrelon.orcada.PSBundle Zentrova", "presetsLoad -"};
    // The 130 is the master strength in PortraitDescriptor, so a replay of other parameters would
    // need another line.
    if (matching) calls.push_back("presetsLoadMatchingToParams iUber=130");
    // The bitmaps are announced with 8 bits at both document depths; only the image transfer line
    // tells 16 from 8, as depth=1 or depth=0.
    for (const std::string& c : std::initializer_list<std::string>{
             "startReporting", "setFilterRecord " + size, "setImageTransfer " + size + " depth=" + (depth == 16 ? "1" : "0"),
          std::string("setPrecalcParams cache"), "setOriginalImage " + size + " bits=8",
          "setOriginalImageFull " + size + " bits=8", std::string("prepareWindow Zentrova Frame"),
          std::string("fitWindow"), std::string("presetsSetPluginDidLoad"), std::string("setPresets"),
          std::string("setDontShowTip 0"), std::string("showWindow"), std::string("wasCancelled")})
        calls.push_back(c);
    // Saving, the usage report and fetching the parameters belong to a confirmed run, while the
    // two closing calls below come after a cancel as well.
    if (!cancelled)
        for (const char* c : {"presetsSave", "reportUsage image_saved 1", "chosenParameters"}) calls.push_back(c);
    calls.push_back("stopReporting");
    calls.push_back("releaseController");
    return calls;
}

// Another record than PortraitRecord: the defaults with a weaker master strength.
ParametersZV OtherRecord() {
    ParametersZV p;
    p.SetToDefault();
    // Far from the 130 of PortraitRecord, so that a render with the wrong one of the two records
    // shows in the pixels.
    p.iUber = 60;
    p.bExposure = 1;
    return p;
}

}  // namespace

// Runs the dialog once per depth, compares the render with the reference, then feeds the recorded
// descriptor back without the dialog and expects the same pixels.
TEST(PluginBundle, OkRendersTheChosenParametersAndRecordsThemForASilentReplay) {
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        PluginFolder folder(Beside::Fake);
        FakeBundleState& fake = folder.Fake();
        Answer(fake, PortraitRecord());
        const Document original = TestPicture(96, 64, depth);
        Document doc = original;
        TestHost host(folder.Plugin());
        const RunResult r = host.Run(doc, Dialog());
        ASSERT_EQ(r.result, noErr);
        EXPECT_EQ(fake.calls, EditorCalls(96, 64, depth, false, false));
        EXPECT_EQ(r.liveBuffers, 0);
        // Computed from the untouched original, since doc has been rendered over by now.
        const Document expected = ReferenceCorrection(original, Whole(original), PortraitRecord());
        EXPECT_TRUE(doc == expected);

        // The editor got 8-bit bitmaps of the document's pixels (the small one is
        // the whole area when it is below 1200 pixels).
        ASSERT_EQ(fake.fullPixels.size(), size_t{96} * 64 * 4);
        // Rows are tight: 96 * 4 = 384 bytes, and 64 of them make the 24576 checked above.
        EXPECT_EQ(fake.full.rowBytes, 96 * 4);
        EXPECT_EQ(fake.smallPixels, fake.fullPixels);
        // Only 8-bit samples can be compared byte for byte; 16-bit ones were reduced on the way to
        // the bitmap.
        if (depth == 8) {
            for (size_t i = 0; i < size_t{96} * 64; ++i) {
                ASSERT_EQ(std::memcmp(&fake.fullPixels[i * 4], &original.pixels[i * 3], 3), 0) << i;
                ASSERT_EQ(fake.fullPixels[i * 4 + 3], 255);
            }
        }
        // The preview's worker thread was served by the host's buffers.
        EXPECT_TRUE(fake.workerOnOtherThread);
        EXPECT_EQ(fake.workerAllocate, noErr);
        EXPECT_TRUE(fake.workerLocked);

        // Replaying the record without the editor renders the same pixels.
        ASSERT_TRUE(r.recorded.has_value());
        // An emptied list lets the check below show that the replay made no call to the bundle at
        // all.
        fake.calls.clear();
        Document again = original;
        RunOptions replay;
        replay.replay = *r.recorded;
        const RunResult silent = host.Run(again, replay);
        EXPECT_EQ(silent.result, noErr);
        EXPECT_TRUE(fake.calls.empty());
        EXPECT_TRUE(again == expected);
    }
}

// The descriptor handed in has to reach the editor before it opens: the expected list has the
// matching call right after presetsLoad and before startReporting.
TEST(PluginBundle, ReplayingWithTheDialogMatchesTheRecordedParametersFirst) {
    PluginFolder folder(Beside::Fake);
    Answer(folder.Fake(), PortraitRecord());
    Document doc = TestPicture(48, 32, 8);
    TestHost host(folder.Plugin());
    RunOptions o = Dialog();
    o.replay = PortraitDescriptor();
    EXPECT_EQ(host.Run(doc, o).result, noErr);
    EXPECT_EQ(folder.Fake().calls, EditorCalls(48, 32, 8, true, false));
}

// Three runs on one host: confirm, cancel, repeat. They share the TestHost because the repeat
// depends on what the first run left behind.
TEST(PluginBundle, CancelKeepsTheDocumentAndTheLastConfirmedParameters) {
    PluginFolder folder(Beside::Fake);
    FakeBundleState& fake = folder.Fake();
    const Document original = TestPicture(64, 48, 8);
    TestHost host(folder.Plugin());

    Answer(fake, PortraitRecord());
    Document first = original;
    ASSERT_EQ(host.Run(first, Dialog()).result, noErr);

    // The user changes the settings, then cancels.
    Answer(fake, OtherRecord());
    fake.cancel = true;
    fake.calls.clear();
    Document doc = original;
    const RunResult cancelled = host.Run(doc, Dialog());
    EXPECT_EQ(cancelled.result, userCanceledErr);
    EXPECT_EQ(fake.calls, EditorCalls(64, 48, 8, false, true));
    EXPECT_TRUE(doc == original);
    EXPECT_EQ(cancelled.liveBuffers, 0);
    EXPECT_FALSE(cancelled.Called(filterSelectorFinish));

    // "Repeat filter" applies what was last confirmed.
    RunOptions repeat;
    repeat.repeat = true;
    fake.calls.clear();
    // The cancelled run left doc equal to the original, so the repeat starts from unrendered
    // pixels and can be compared with a single correction.
    const RunResult again = host.Run(doc, repeat);
    EXPECT_EQ(again.result, noErr);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(doc == ReferenceCorrection(original, Whole(original), PortraitRecord()));
}

TEST(PluginBundle, WithoutAUsableBundleTheRunIsCancelledAndTheLineSaysWhy) {
    // Each row spoils one thing. The version and refuse columns are applied only when the fake is
    // present, and the version text holds its number literally, so it has to follow a change of
    // kOrcadaBundleInterfaceVersion.
    const struct {
        const char* name;
        Beside beside;
        int version;          // of the fake
        bool refuse;          // the fake makes no controller
        const char* says;     // besides the bundle's path
    } cases[] = {
        {"missing", Beside::Nothing, kOrcadaBundleInterfaceVersion, false, "No such file"},
        {"not a module", Beside::Garbage, kOrcadaBundleInterfaceVersion, false, "cannot be loaded"},
        {"no factory", Beside::OtherLibrary, kOrcadaBundleInterfaceVersion, false, "has no OrcadaBundleFactory"},
        {"another version", Beside::Fake, kOrcadaBundleInterfaceVersion + 1, false, "interface version 2"},
        {"no controller", Beside::Fake, kOrcadaBundleInterfaceVersion, true, "could not make its controller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginFolder folder(c.beside);
        if (c.beside == Beside::Fake) {
            // Set before the run, because the factory copies the version into its table when the
            // plug-in calls it.
            folder.Fake().interfaceVersion = c.version;
            folder.Fake().refuseController = c.refuse;
        }
        const Document original = TestPicture(40, 30, 8);
        Document doc = original;
        TestHost host(folder.Plugin());
        // Only one capture of standard error can be open at a time, so this one is closed before
        // the About call starts its own.
        testing::internal::CaptureStderr();
        const RunResult r = host.Run(doc, Dialog());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.result, userCanceledErr);
        EXPECT_TRUE(doc == original);
        EXPECT_EQ(r.liveBuffers, 0);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // A refused controller means that the bundle did load, and its message is not required to
        // name the path.
        if (!c.refuse) {
            EXPECT_NE(err.find(folder.BundlePath()), std::string::npos) << err;
        }
        // A wrong version has to be rejected before any entry is used. The refusing fake is left
        // out since its createController line is already logged.
        if (c.beside == Beside::Fake && !c.refuse) {
            EXPECT_TRUE(folder.Fake().calls.empty());
        }

        // The About call shows nothing and touches no handle.
        testing::internal::CaptureStderr();
        // Starts at -1 so that the 0 expected below can only come from the host's count.
        int handleCalls = -1;
        EXPECT_EQ(host.About(&handleCalls), noErr);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(handleCalls, 0);
    }
}

// About makes and releases a controller of its own, with the window call between them; the exact
// list rules out any preset, image or reporting call.
TEST(PluginBundle, AboutShowsTheBundlesAboutWindowAndTouchesNothingElse) {
    PluginFolder folder(Beside::Fake);
    TestHost host(folder.Plugin());
    int handleCalls = -1;
    EXPECT_EQ(host.About(&handleCalls), noErr);
    EXPECT_EQ(handleCalls, 0);
    EXPECT_EQ(host.LiveHandles(), 0);
    EXPECT_EQ(folder.Fake().calls, (std::vector<std::string>{"createController com.kestrelon.orcada.PSBundle Zentrova",
                                                             "showAbout 1", "releaseController"}));
}

TEST(PluginBundle, TheNotEnoughMemoryAlertIsTheBundlesOrStandardError) {
    // The same refused allocation is run twice: with a bundle the alert goes through its entry,
    // without one the text goes to standard error. Both runs end as cancelled and leave the
    // document alone.
    for (Beside beside : {Beside::Fake, Beside::Nothing}) {
        SCOPED_TRACE(beside == Beside::Fake ? "bundle" : "none");
        PluginFolder folder(beside);
        const Document original = TestPicture(40, 30, 8);
        Document doc = original;
        TestHost host(folder.Plugin());
        RunOptions o = Dialog();
        o.fail.bufferAllocate = 1;  // the image buffer is refused
        testing::internal::CaptureStderr();
        const RunResult r = host.Run(doc, o);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.result, userCanceledErr);
        EXPECT_TRUE(doc == original);
        if (beside == Beside::Fake) {
            // The alert is the only call, without a createController before it, so the allocation
            // has to fail before the editor is set up.
            EXPECT_EQ(folder.Fake().calls, std::vector<std::string>{"alertNotEnoughMemory"});
        } else {
            EXPECT_NE(err.find("not enough memory"), std::string::npos) << err;
        }
    }
}

TEST(PluginBundle, TheHostCallsThePluginOnItsMainThreadOnly) {
    PluginFolder folder(Beside::Fake);
    TestHost host(folder.Plugin());
    Document doc = TestPicture(16, 16, 8);
    const Document original = doc;
    int refused = 0;
    // The exceptions are caught inside the thread, because one that left its function would end
    // the process. The plain counter is read only after the join.
    std::thread other([&] {
        try {
            host.Run(doc, Dialog());
        } catch (const HostError&) {
            ++refused;
        }
        try {
            host.About();
        } catch (const HostError&) {
            ++refused;
        }
    });
    other.join();
    // One refusal for Run and one for About; the checks below show that neither got as far as the
    // document or the bundle.
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(doc == original);
    EXPECT_TRUE(folder.Fake().calls.empty());
}

TEST(PluginBundle, ThePreviewIsColourManagedAndTheWrittenPixelsAreNot) {
    PluginFolder folder(Beside::Fake);
    FakeBundleState& fake = folder.Fake();
    Answer(fake, PortraitRecord());
    // The width of 600 is wider than one 512-pixel display tile, so the preview needs two: 512 +
    // 88 = 600, each 90 high.
    const Document original = TestPicture(600, 90, 8);
    Document doc = original;
    TestHost host(folder.Plugin());
    RunOptions o = Dialog();
    o.displayProfile = TestDisplayProfile();
    const RunResult r = host.Run(doc, o);
    ASSERT_EQ(r.result, noErr);
    // The first count is what the correction reported to the fake, the second what the host itself
    // counted, and they have to agree.
    EXPECT_EQ(fake.displayCalls, 2);
    EXPECT_EQ(r.displayCalls, 2);
    EXPECT_EQ(r.displayTiles, (std::vector<std::pair<int, int>>{{512, 90}, {88, 90}}));

    // What the preview shows is the document through the display profile.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE display = cmsOpenProfileFromMem(o.displayProfile.data(), static_cast<cmsUInt32Number>(o.displayProfile.size()));
    // The intent and flags have to match those of the host's own transform, because the result is
    // compared byte for byte.
    cmsHTRANSFORM x = cmsCreateTransform(srgb, TYPE_RGB_8, display, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    std::vector<uint8_t> expected(size_t{600} * 90 * 4, 255);
    // The last argument counts pixels, not bytes: 600 * 90 = 54000. The call reads the source as
    // one run, which needs rows without padding.
    cmsDoTransform(x, original.pixels.data(), expected.data(), 600 * 90);
    cmsDeleteTransform(x);
    cmsCloseProfile(display);
    cmsCloseProfile(srgb);
    // Bytes 3, 7, 11 and so on are alpha, which is no colour and stays opaque in the preview.
    for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
    EXPECT_EQ(fake.shownPixels, expected);
    // Guards the check above: with a profile that changed nothing, an uncorrected preview would
    // pass it too.
    EXPECT_NE(fake.shownPixels, fake.smallPixels);

    // The render written back is the same as without a display profile.
    EXPECT_TRUE(doc == ReferenceCorrection(original, Whole(original), PortraitRecord()));
}

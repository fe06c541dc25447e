// The plug-in as a host runs it: loaded from build/lib/Orcada.so by the test host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "engine/ParametersFields.h"
#include "psplugin/tests/PluginReference.h"

using namespace testhost;

namespace {

RunOptions Replaying(Descriptor d) {
    RunOptions o;
    o.replay = std::move(d);
    return o;
}

// Selectors of a run that needs no dialog. A run that asks for one starts with
// filterSelectorParameters instead.
const std::vector<int16_t> kHostOrder = {filterSelectorPrepare, filterSelectorStart, filterSelectorContinue,
                                         filterSelectorFinish};

}  // namespace

TEST(PluginRun, CorrectsAtEightAndSixteenBitsAsThePipelineDoes) {
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const Document original = TestPicture(96, 64, depth);
        // The run changes its document in place, so the original is kept as input for the
        // reference.
        Document doc = original;
        TestHost host(PluginPath());
        const RunResult r = host.Run(doc, Replaying(PortraitDescriptor()));
        EXPECT_EQ(r.result, noErr);
        EXPECT_EQ(r.selectors, kHostOrder);
        EXPECT_EQ(r.strideFaults, 0);
        EXPECT_EQ(r.liveBuffers, 0);
        // Rules out a match in which neither the plug-in nor the reference changed a pixel.
        EXPECT_NE(doc.pixels, original.pixels);
        EXPECT_TRUE(doc == ReferenceCorrection(original, Whole(original), PortraitRecord()));
    }
}

TEST(PluginRun, ModesOtherThanRgbAreLeftAlone) {
    const Document rgb8 = TestPicture(40, 30, 8);
    const struct {
        const char* mode;  // empty: the RGB document itself
        int depth;
        bool processed;
    } cases[] = {{"", 8, true}, {"", 16, true}, {"cmyk", 8, false}, {"rgb96", 8, false}, {"gray", 8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.depth));
        // A non-empty mode is converted from the 8-bit RGB picture; the empty one serves RGB at
        // the case's own depth.
        const Document served = *c.mode ? DocumentInMode(rgb8, c.mode) : TestPicture(40, 30, c.depth);
        Document doc = served;
        TestHost host(PluginPath());
        const RunResult r = host.Run(doc, Replaying(PortraitDescriptor()));
        // An unsupported mode is not an error: the run ends normally without fetching anything.
        EXPECT_EQ(r.result, noErr);
        EXPECT_EQ(r.liveBuffers, 0);
        // A processed run advances four times: the whole image, the buffer fill, the analysis copy
        // and the write-back.
        EXPECT_EQ(r.advanceCalls, c.processed ? 4 : 0);
        EXPECT_EQ(doc == served, !c.processed);
    }
}

TEST(PluginRun, ProgressRunsOneToSixThenEightNineTenTen) {
    Document doc = TestPicture(48, 32, 8);
    TestHost host(PluginPath());
    const RunResult r = host.Run(doc, Replaying(PortraitDescriptor()));
    ASSERT_EQ(r.result, noErr);
    std::vector<int> done;
    for (const ProgressStep& p : r.progress) {
        EXPECT_EQ(p.total, 10);
        done.push_back(p.done);
    }
    // Comparing the whole list fixes the order and the count: step 7 is not reported and 10 comes
    // twice.
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 9, 10, 10}));
}

TEST(PluginRun, ASelectionChangesOnlyItself) {
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const Document original = TestPicture(80, 60, depth);
        const VRect rect{10, 20, 50, 65};  // top, left, bottom, right
        Document doc = original;
        TestHost host(PluginPath());
        RunOptions o = Replaying(PortraitDescriptor());
        o.rect = rect;
        const RunResult r = host.Run(doc, o);
        ASSERT_EQ(r.result, noErr);
        // Checks the pixels around the 45 by 40 rectangle by themselves, so a write past its edge
        // is told apart from a wrong correction inside it.
        EXPECT_TRUE(SameOutside(doc, original, rect));
        // 16 bits: the second fetch brings fresh host samples, and they are
        // converted once (twice would saturate, never would darken).
        EXPECT_TRUE(doc == ReferenceCorrection(original, rect, PortraitRecord()));
    }
}

TEST(PluginRun, AnEmptyRectangleCopiesNothing) {
    const Document original = TestPicture(32, 24, 16);
    Document doc = original;
    TestHost host(PluginPath());
    RunOptions o = Replaying(PortraitDescriptor());
    // Top and bottom are both 5, so the rectangle is 15 pixels wide but has no rows. The run must
    // still succeed.
    o.rect = VRect{5, 5, 5, 20};
    const RunResult r = host.Run(doc, o);
    EXPECT_EQ(r.result, noErr);
    EXPECT_TRUE(doc == original);
    EXPECT_EQ(r.liveBuffers, 0);
}

TEST(PluginRun, StridesAndCoordinatesOfTheHostDoNotChangeTheResult) {
    const Document original = TestPicture(50, 40, 16);
    // The result with unpadded rows is the standard the other layouts are held to.
    Document first = original;
    {
        TestHost host(PluginPath());
        RunOptions o = Replaying(PortraitDescriptor());
        o.rowPadding = 0;
        ASSERT_EQ(host.Run(first, o).result, noErr);
    }
    // A row holds 50 * 3 * 2 = 300 bytes, so padding of 1002 makes a stride of 1302, while 2 is a
    // single extra sample. The last case repeats 40 with the big-document option off.
    const struct {
        int padding;
        bool big;
    } cases[] = {{2, true}, {40, true}, {1002, true}, {40, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.padding);
        Document doc = original;
        TestHost host(PluginPath());
        RunOptions o = Replaying(PortraitDescriptor());
        o.rowPadding = c.padding;
        o.bigDocument = c.big;
        const RunResult r = host.Run(doc, o);
        ASSERT_EQ(r.result, noErr);
        // Counts rows whose guard bytes were overwritten. A wrong stride can show here even where
        // the pixels come out right.
        EXPECT_EQ(r.strideFaults, 0);
        EXPECT_TRUE(doc == first);
    }
}

TEST(PluginRun, MissingHandlesAreBadParameters) {
    const Document original = TestPicture(32, 24, 8);
    Document doc = original;
    TestHost host(PluginPath());
    RunOptions o = Replaying(PortraitDescriptor());
    // The handle disappears between Prepare and Start, so Start has to notice the loss itself, and
    // Finish must not follow.
    o.loseParametersBeforeStart = true;
    const RunResult r = host.Run(doc, o);
    EXPECT_EQ(r.result, filterBadParameters);
    EXPECT_EQ(r.selectors.back(), filterSelectorStart);
    EXPECT_TRUE(doc == original);
    EXPECT_EQ(r.liveBuffers, 0);
}

TEST(PluginRun, RefusedMemoryLeavesTheDocumentAndNoBuffer) {
    const struct {
        const char* what;
        // Each number picks which call of that procedure fails, counted from 1: Prepare allocates
        // the parameters handle first and the data handle second.
        Failures fail;
        OSErr result;
        int16_t lastSelector;
    } cases[] = {
        {"parameters handle", {.handleNew = 1}, memFullErr, filterSelectorPrepare},
        {"data handle", {.handleNew = 2}, memFullErr, filterSelectorPrepare},
        {"data handle lock", {.handleLock = 1}, memFullErr, filterSelectorPrepare},
        {"image buffer", {.bufferAllocate = 1}, userCanceledErr, filterSelectorStart},
        {"image buffer lock", {.bufferLock = 1}, userCanceledErr, filterSelectorStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Document original = TestPicture(32, 24, 8);
        Document doc = original;
        TestHost host(PluginPath());
        RunOptions o = Replaying(PortraitDescriptor());
        o.fail = c.fail;
        const RunResult r = host.Run(doc, o);
        // Refused handles are reported as full memory from Prepare, but a refused image buffer
        // makes Start answer with a cancel.
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.selectors.back(), c.lastSelector);
        EXPECT_TRUE(doc == original);
        // In the lock case the buffer was already allocated, so it has to be given back although
        // it was never used.
        EXPECT_EQ(r.liveBuffers, 0);
    }
}

// Buffers after the image buffer are the engine's and the blend copy's: a refusal
// may cost a stage, never a buffer or the run. One refused buffer per case, each in a
// process of its own.
class RefusedWorkMemory : public ::testing::TestWithParam<int> {};

TEST_P(RefusedWorkMemory, LeavesNoBuffer) {
    Document doc = TestPicture(40, 30, 8);
    TestHost host(PluginPath());
    RunOptions o = Replaying(PortraitDescriptor());
    // The parameter is the number of the allocation to refuse, counted over the run.
    o.fail.bufferAllocate = GetParam();
    const RunResult r = host.Run(doc, o);
    // Either result is accepted, because it depends on whether the run can go on without the
    // refused buffer.
    EXPECT_TRUE(r.result == noErr || r.result == userCanceledErr) << r.result;
    EXPECT_EQ(r.liveBuffers, 0);
}

// The range leaves out its end, so this refuses allocations 2 to 12. The first is the image
// buffer, tested above.
INSTANTIATE_TEST_SUITE_P(PluginRun, RefusedWorkMemory, ::testing::Range(2, 13));

TEST(PluginRun, AnAdvanceStateErrorWritesNothingBack) {
    // Fetches of a run: the whole image, the buffer fill, the analysis copy, the
    // write-back.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const Document original = TestPicture(32, 24, 16);
        Document doc = original;
        TestHost host(PluginPath());
        RunOptions o = Replaying(PortraitDescriptor());
        // The call with this number fails with an error the plug-in has to pass on unchanged.
        o.fail.advance = n;
        o.fail.advanceError = -36;
        const RunResult r = host.Run(doc, o);
        EXPECT_EQ(r.result, -36);
        // Nothing is fetched after the failure, neither a retry nor a later stage.
        EXPECT_EQ(r.advanceCalls, n);
        EXPECT_FALSE(r.Called(filterSelectorFinish));
        // Holds for n = 4 too, where the correction is finished and the write-back itself fails.
        EXPECT_TRUE(doc == original);
        EXPECT_EQ(r.liveBuffers, 0);
    }
}

TEST(PluginRun, PrepareLowersMaxSpaceAndRefusesOversizedDocuments) {
    Document doc = TestPicture(40, 30, 16);
    const struct {
        int32_t width, height, maxSpace;
        OSErr result;
        int32_t maxSpaceAfter;
    } cases[] = {
        {40, 30, 1 << 30, noErr, 2 * 40 * 30 * 3},
        {40, 30, 1000, noErr, 1000},  // already below
        // 2 x 30000 x 30000 x 3 overflows 32 bits and the 16-bit buffer (5.4 GB)
        // does not fit the host's buffer size.
        {30000, 30000, 1 << 30, memFullErr, 1 << 30},
        // In 32 bits 2 x 30000 x 24000 x 3 wraps to 25 MB, below maxSpace.
        {30000, 24000, 1 << 30, memFullErr, 1 << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        TestHost host(PluginPath());
        RunOptions o = Replaying(PortraitDescriptor());
        o.maxSpace = c.maxSpace;
        // Just the size told to the plug-in is enlarged; the document stays at 40 by 30, so no
        // gigabytes are allocated for the test.
        if (c.width != doc.width) o.reportedSize = {{c.width, c.height}};
        Document d = doc;
        const RunResult r = host.Run(d, o);
        EXPECT_EQ(r.result, c.result);
        // A refusal leaves maxSpace as the host set it.
        EXPECT_EQ(r.maxSpaceAfterPrepare, c.maxSpaceAfter);
        if (c.result != noErr) {
            EXPECT_FALSE(r.Called(filterSelectorStart));
            EXPECT_EQ(r.liveBuffers, 0);
            EXPECT_TRUE(d == doc);
        }
    }
}

TEST(PluginRun, RecordThenReplaySilentlyGivesTheSamePixels) {
    const Document original = TestPicture(64, 48, 8);
    Document recordedRun = original;
    Descriptor recorded;
    {
        // This host ends with the block, so the recorded descriptor is all that passes from the
        // first run to the second.
        TestHost host(PluginPath());
        const RunResult r = host.Run(recordedRun, Replaying(PortraitDescriptor()));
        ASSERT_EQ(r.result, noErr);
        ASSERT_TRUE(r.recorded.has_value());
        recorded = *r.recorded;
    }
    // The plug-in records every script key, so a replay does not depend on defaults for any of
    // them.
    EXPECT_EQ(recorded.size(), 62u);
    // A new host starts from the defaults; the replay alone brings the settings.
    Document replayed = original;
    {
        TestHost host(PluginPath());
        const RunResult r = host.Run(replayed, Replaying(recorded));
        ASSERT_EQ(r.result, noErr);
        EXPECT_EQ(r.selectors, kHostOrder);
    }
    EXPECT_TRUE(replayed == recordedRun);

    // The master strength travels too: the same record at neutral strength differs.
    Descriptor neutral = recorded;
    // Changes the one key and leaves the other 61 as recorded. The final check needs a recorded
    // strength other than 100.
    for (DescriptorItem& item : neutral)
        if (item.key == KeyFromText("iUb0")) item.value = 100;
    Document atNeutral = original;
    TestHost host(PluginPath());
    ASSERT_EQ(host.Run(atNeutral, Replaying(neutral)).result, noErr);
    EXPECT_FALSE(atNeutral == recordedRun);
}

TEST(PluginRun, RepeatUsesTheLastRunsParametersWithoutParameters) {
    const Document original = TestPicture(64, 48, 8);
    // Both runs use this one host, because the settings to repeat are those kept from its last
    // run.
    TestHost host(PluginPath());
    Document first = original;
    ASSERT_EQ(host.Run(first, Replaying(PortraitDescriptor())).result, noErr);
    Document again = original;
    RunOptions repeat;
    repeat.repeat = true;
    const RunResult r = host.Run(again, repeat);
    ASSERT_EQ(r.result, noErr);
    // Repeating goes straight to Prepare, without the parameters selector.
    EXPECT_EQ(r.selectors, kHostOrder);
    EXPECT_TRUE(again == first);
    // A host of its own starts from the defaults, which correct differently.
    Document fresh = original;
    TestHost other(PluginPath());
    ASSERT_EQ(other.Run(fresh, RunOptions{}).result, noErr);
    EXPECT_FALSE(fresh == first);
}

// The editor bundle beside the plug-in makes no window without a display: these
// runs ask for the editor where it cannot be shown, whatever display the tests see.
static void WithoutADisplay() {
    // The variables stay unset for the rest of the process.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
}

TEST(PluginRun, AskingForTheDialogWithoutTheEditorCancels) {
    WithoutADisplay();
    const Document original = TestPicture(32, 24, 8);
    // A descriptor does not spare the dialog when the host asks for it, so both rounds have to
    // cancel.
    for (bool replay : {false, true}) {
        SCOPED_TRACE(replay);
        Document doc = original;
        TestHost host(PluginPath());
        RunOptions o;
        o.play = Play::Dialog;
        if (replay) o.replay = PortraitDescriptor();
        const RunResult r = host.Run(doc, o);
        EXPECT_EQ(r.result, userCanceledErr);
        // The cancel comes from Start, after Parameters and Prepare have succeeded, and Finish is
        // not called.
        EXPECT_EQ(r.selectors, (std::vector<int16_t>{filterSelectorParameters, filterSelectorPrepare, filterSelectorStart}));
        EXPECT_TRUE(doc == original);
        EXPECT_EQ(r.liveBuffers, 0);
    }
    // Without scripting (a run from the menu) the new handles ask for the editor.
    Document doc = original;
    TestHost host(PluginPath());
    RunOptions o;
    o.scripting = false;
    EXPECT_EQ(host.Run(doc, o).result, userCanceledErr);
    EXPECT_TRUE(doc == original);
}

TEST(PluginRun, AboutTouchesNoHandle) {
    WithoutADisplay();
    TestHost host(PluginPath());
    // Starts at -1, so the 0 checked below must have been counted by About.
    int handleCalls = -1;
    EXPECT_EQ(host.About(&handleCalls), noErr);
    EXPECT_EQ(handleCalls, 0);
}

TEST(PluginRun, ALibraryThatIsNoPluginIsAClearError) {
    try {
        TestHost host("/nonexistent/Orcada.so");
        FAIL() << "loaded";
    } catch (const HostError& e) {
        // The message has to name the path, so a user can tell which library failed to load.
        EXPECT_NE(std::string(e.what()).find("/nonexistent/Orcada.so"), std::string::npos);
    }
}

TEST(TestHostFiles, MalformedDescriptorsAndImagesAreClearErrors) {
    const struct {
        // The input text, with a fragment its error message must contain. Items are counted from
        // 1. The integer 3000000000 passes the 32-bit limit of 2147483647, while 1e400 is beyond a
        // double and is refused as text, before its type is looked at.
        const char* text;
        const char* says;
    } cases[] = {
        {"not json", "not a descriptor"},
        {"{\"key\": \"bTi0\"}", "list of"},
        {"[{\"key\": \"bTi0\", \"type\": \"boolean\"}]", "item 1"},
        {"[{\"key\": \"bT\", \"type\": \"boolean\", \"value\": true}]", "four characters"},
        {"[{\"key\": \"bTi0\", \"type\": \"bool\", \"value\": true}]", "unknown type"},
        {"[{\"key\": \"bTi0\", \"type\": \"boolean\", \"value\": 1}]", "true or false"},
        {"[{\"key\": \"iOp0\", \"type\": \"integer\", \"value\": 1.5}]", "whole number"},
        {"[{\"key\": \"iOp0\", \"type\": \"integer\", \"value\": 3000000000}]", "outside 32 bits"},
        {"[{\"key\": \"iOp0\", \"type\": \"integer\", \"value\": 18446744073709551615}]", "outside 32 bits"},
        {"[{\"key\": \"fTi0\", \"type\": \"float\", \"value\": 1e400}]", "not a descriptor"},
        {"[{\"key\": \"fTi0\", \"type\": \"float\", \"value\": \"1\"}]", "is a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseDescriptor(c.text, "action.json");
            // Unlike FAIL, ADD_FAILURE does not leave the function, so the remaining cases still
            // run.
            ADD_FAILURE() << "accepted";
        } catch (const HostError& e) {
            const std::string what = e.what();
            // The second argument of ParseDescriptor names the source, and each message must begin
            // with it.
            EXPECT_EQ(what.rfind("action.json: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
    // A round trip through the text keeps every item.
    const Descriptor d = PortraitDescriptor();
    EXPECT_EQ(ParseDescriptor(DescriptorJson(d), "x"), d);
    EXPECT_THROW(ReadDescriptorFile("/nonexistent/action.json"), HostError);
    try {
        LoadDocument("/nonexistent/photo.tif");
        ADD_FAILURE() << "loaded";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/photo.tif"), std::string::npos);
    }
}

TEST(TestHostFiles, SixteenBitFileSamplesConvertToTheHostRangeAndBack) {
    // Host to file and back is exact for the whole host range. The other way is not, since two
    // file values can share one host value.
    for (int v = 0; v <= kHostMax16; ++v) ASSERT_EQ(FileToHost16(HostToFile16(static_cast<uint16_t>(v))), v);
    // The expected values match file * 32768 / 65535 rounded to nearest: 1 gives 0.500008 and so
    // 1, 2 gives 1.00002 and so 1 as well, and 65534 gives 32767.49999 and so 32767.
    const struct {
        uint16_t file, host;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {32767, 16384}, {65534, 32767}, {65535, 32768}};
    for (const auto& c : cases) EXPECT_EQ(FileToHost16(c.file), c.host) << c.file;
    EXPECT_EQ(HostToFile16(kHostMax16), 65535);
}

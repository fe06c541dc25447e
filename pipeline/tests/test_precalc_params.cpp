// The analysis cache: reset and refusal rules, the noise slots, the red-eye records
// and region list, and the release of an earlier analysis.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pipeline/PrecalcParams.h"
#include "pipeline/RedEyeLibrary.h"
#include "pipeline/SfbAdapter.h"
#include "pipeline/tests/PipelineTestImages.h"

namespace {

// Tests the analysis cache: what a new one reports, how formats and noise slots are chosen, and
// what a repeated or refused analysis leaves behind. The red-eye tests replace the library's
// detection with FakeDetect, which records its input in g_detect and adds regions to the cache's
// list. Releases are observed from outside, through the text on stderr for regions and through the
// call probe for the face engine. The region list is circular, so it is empty when both links of
// its head point back to the head.
bool Empty(PrecalcParams& c) { return c.getReList()->next == c.getReList() && c.getReList()->prev == c.getReList(); }

TEST(PrecalcParams, FreshCacheHoldsNothing) {
    PrecalcParams c;
    EXPECT_EQ(c.getPrecalcZV(), nullptr);
    EXPECT_EQ(c.precalcISO, -1);
    EXPECT_TRUE(c.precalcCameraModel.empty());
    EXPECT_FALSE(c.tintDetected(TINT_LEVEL3));
    SFB_FACE* faces = nullptr;
    int32_t n = 0;
    EXPECT_FALSE(SFB_GetFaceList(&c, &faces, &n));
    EXPECT_TRUE(Empty(c));
}

TEST(PrecalcParams, RecordFormatsFollowTheFourSampleRule) {
    struct Case {
        int depth, samples;
        int rowPad;
        uint32_t redEye;
        unsigned long noise;
    } cases[] = {
        {0, 3, 0, 5, 1}, {0, 4, 0, 21, 3}, {1, 3, 0, 7, 25}, {1, 4, 0, 22, 27},
        {0, 3, 7, 5, 1},  // padded rows of three samples stay three samples
        {2, 3, 0, 7, 1},  // an unknown depth
    };
    // For the unknown depth 2 the two libraries fall to different sides: red eye gets its 16-bit
    // value 7, the noise filter its 8-bit value 1.
    for (const Case& c : cases) {
        TestImage im(10, 4, c.samples, c.depth == 0 ? 8 : 16);
        ZentrovaImageTransfer t = im.Transfer();
        t.depth = c.depth;
        t.rowBytes += c.rowPad;
        RedEyeImageDesc d = MakeRedEyeDescriptor(t);
        EXPECT_EQ(d.size, 96u);
        EXPECT_EQ(d.format, c.redEye) << c.depth << "/" << c.samples;
        EXPECT_EQ(NoiseFormatOf(t), c.noise) << c.depth << "/" << c.samples;
        EXPECT_EQ(d.width, 10);
        EXPECT_EQ(d.height, 4);
        EXPECT_EQ(d.rowBytes, t.rowBytes);
        EXPECT_EQ(d.data, t.data[0]);
        EXPECT_EQ(d.reserved0, 0u);
        for (uint8_t b : d.reserved) ASSERT_EQ(b, 0);
        RedEyeImageRef r = MakeRedEyeReference(&d);
        EXPECT_EQ(r.size, 16u);
        EXPECT_EQ(r.reserved, 0u);
        // The reference stores the address of the descriptor, not a copy, so the descriptor must
        // outlive it.
        EXPECT_EQ(r.image, &d);
    }
}

TEST(PrecalcParams, NoiseSlotRule) {
    // Sensitivity 1 tests slot 0's flag but filters with slot 1's profile.
    PrecalcParams c;
    struct Case {
        int sensitivity, flagSlot, profileSlot;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 1}, {5, 1, 1}, {-1, 0, 1}};
    for (const Case& k : cases) {
        // Only the expected flag is set, so a rule that looked at the other slot would answer
        // false here.
        c.bNoiseDetected[0] = k.flagSlot == 0;
        c.bNoiseDetected[1] = k.flagSlot == 1;
        EXPECT_TRUE(c.noiseDetected(k.sensitivity)) << k.sensitivity;
        c.bNoiseDetected[k.flagSlot] = 0;
        EXPECT_FALSE(c.noiseDetected(k.sensitivity)) << k.sensitivity;
        // Among these sensitivities only 0 uses profile slot 0 and only 5 uses flag slot 1, so
        // flag and profile agree for 0 and 5 and differ for 1, 2 and -1.
        EXPECT_EQ(c.getNoiseProfile(k.sensitivity), &c.noiseProfiles[k.profileSlot]) << k.sensitivity;
    }
    // Presets 3 and 4 ask for sensitivity 5, the others keep the class's 0.
    c.bNoiseDetected[0] = 0, c.bNoiseDetected[1] = 1;
    EXPECT_TRUE(c.noiseDetectedForPreset(3));
    EXPECT_TRUE(c.noiseDetectedForPreset(4));
    EXPECT_FALSE(c.noiseDetectedForPreset(0));
    EXPECT_FALSE(c.noiseDetectedForPreset(1));
}

// ---- red eye through replaced library calls ----------------------------------------

struct DetectLog {
    int calls = 0;
    uint32_t formatA = 0, formatB = 0;
    int widthA = 0, widthB = 0;
    bool listEmptyOnEntry = false;
    int result = 0;
    int entries = 2;
} g_detect;

int FakeDetect(RedEyeImageDesc* a, RedEyeImageRef* r, tagRE_LIST* list) {
    ++g_detect.calls;
    g_detect.formatA = a->format, g_detect.widthA = a->width;
    g_detect.formatB = r->image->format, g_detect.widthB = r->image->width;
    g_detect.listEmptyOnEntry = list->next == list && list->prev == list;
    for (int i = 0; i < g_detect.entries; ++i) {
        // Each node is linked in just before the head, so at the tail. It is left to the list's
        // owner to release, and only its two links are filled in.
        auto* e = static_cast<tagRE_LIST*>(std::malloc(64));
        e->next = list;
        e->prev = list->prev;
        list->prev->next = e;
        list->prev = e;
    }
    return g_detect.result;
}

struct RedEyeFixture : ::testing::Test {
    RedEyeEntries old;
    TestImage full{200, 150, 4, 8}, copy{100, 75, 3, 8};
    void SetUp() override {
        // Clears what an earlier test recorded, and puts the result and entry count back to 0 and
        // 2.
        g_detect = {};
        RedEyeEntries e;
        // The previous entries are kept in old and put back in TearDown, so the fake does not
        // reach other tests.
        e.detect = FakeDetect;
        old = SetRedEyeEntriesForTesting(e);
        full.Gradient(4);
        copy.Gradient(4);
    }
    void TearDown() override { SetRedEyeEntriesForTesting(old); }
    bool Analyse(PrecalcParams& c, bool skip, bool doZV = false) {
        ZentrovaImageTransfer f = full.Transfer(), a = copy.Transfer();
        // Noise and face analysis are off, and tone analysis too unless doZV is set, which leaves
        // red eye as the work under test.
        return c.precalculateParams(&f, &a, -1, nullptr, skip, nullptr, doZV, false, true, false);
    }
};

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(RedEyeFixture, DetectionSeesCopyAndFullImageAndRegionsAreFreed) {
    {
        PrecalcParams c;
        ASSERT_TRUE(Analyse(c, false));
        EXPECT_EQ(g_detect.calls, 1);
        EXPECT_TRUE(c.redeyeDetected());
        // The first argument describes the reduced copy (three 8-bit samples, format 5), the
        // second the full image (four samples, format 21).
        EXPECT_EQ(g_detect.formatA, 5u);
        EXPECT_EQ(g_detect.widthA, 100);
        EXPECT_EQ(g_detect.formatB, 21u);
        EXPECT_EQ(g_detect.widthB, 200);
        EXPECT_FALSE(Empty(c));

        // A second detection starts from an empty list: the first regions are freed.
        ::testing::internal::CaptureStderr();
        g_detect.result = 7;
        ASSERT_TRUE(Analyse(c, false));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(g_detect.listEmptyOnEntry);
        EXPECT_EQ(Count(log, "Re Free "), 2);
        EXPECT_FALSE(c.redeyeDetected());  // a non-zero result
        EXPECT_NE(log.find("red eye detection result=7"), std::string::npos);
        ::testing::internal::CaptureStderr();
    }
    // ... and the cache frees the second detection's regions.
    EXPECT_EQ(Count(::testing::internal::GetCapturedStderr(), "Re Free "), 2);
}

TEST_F(RedEyeFixture, SkipRedEyeAndARefusedToneAnalysisStopBeforeDetection) {
    PrecalcParams c;
    ASSERT_TRUE(Analyse(c, true));
    EXPECT_EQ(g_detect.calls, 0);
    EXPECT_FALSE(c.redeyeDetected());

    // doZV with an analysis copy of width 0: false, nothing else analysed.
    TestImage none(0, 0);
    ZentrovaImageTransfer f = full.Transfer(), a = none.Transfer();
    // Set by hand so that the checks below show the flags being cleared even when the analysis is
    // refused.
    c.bNoiseDetected[0] = c.bNoiseDetected[1] = 1;
    EXPECT_FALSE(c.precalculateParams(&f, &a, 100, "cam", false, nullptr, true, true, true, true));
    EXPECT_EQ(g_detect.calls, 0);
    EXPECT_EQ(c.getPrecalcZV(), nullptr);
    EXPECT_FALSE(c.noiseDetected(0));
    EXPECT_FALSE(c.noiseDetected(5));
    SFB_FACE* faces = nullptr;
    int32_t n = 0;
    EXPECT_FALSE(SFB_GetFaceList(&c, &faces, &n));
    // ISO and camera model are stored although the call returned false, so they do not prove that
    // an analysis succeeded.
    EXPECT_EQ(c.precalcISO, 100);
    EXPECT_EQ(c.precalcCameraModel, "cam");
}

TEST(PrecalcParams, SecondAnalysisReleasesTheFirst) {
    struct Log {
        std::vector<std::string> calls;
    } log;
    // A lambda without captures converts to the plain function the probe wants; the log reaches it
    // through the user pointer.
    SFB_SetCallProbe([](const char* op, int, void* u) { static_cast<Log*>(u)->calls.push_back(op); }, &log);
    TestImage full(240, 180), copy(120, 90);
    full.Gradient(10);
    copy.Gradient(10);
    ZentrovaImageTransfer f = full.Transfer(), a = copy.Transfer();
    {
        PrecalcParams c;
        ASSERT_TRUE(c.precalculateParams(&f, &a, -1, nullptr, true, nullptr, true, true, false, true));
        void* first = c.getPrecalcZV();
        ASSERT_NE(first, nullptr);
        // Tone analysis measures the 120-pixel copy, whereas noise and faces work on the 240-pixel
        // full image.
        EXPECT_EQ(c.getPrecalcZVWidth(), 120);
        EXPECT_EQ(c.getPrecalcNoiseWidth(), 240);
        EXPECT_EQ(c.sfbImageMaxDim, 240);
        const size_t firstCalls = log.calls.size();
        ASSERT_GE(firstCalls, 2u);
        EXPECT_EQ(log.calls[0], "Create");
        ASSERT_TRUE(c.precalculateParams(&f, &a, -1, nullptr, true, nullptr, true, false, false, true));
        // The engine of the first analysis is destroyed before the second is made.
        ASSERT_GT(log.calls.size(), firstCalls + 1);
        EXPECT_EQ(log.calls[firstCalls], "Destroy");
        EXPECT_EQ(log.calls[firstCalls + 1], "Create");
        // Not compared with first: the address of a released block may be handed out again, so
        // equal pointers would prove nothing.
        EXPECT_NE(c.getPrecalcZV(), nullptr);
        EXPECT_FALSE(c.noiseDetected(0));  // not asked the second time
    }
    EXPECT_EQ(log.calls.back(), "Destroy");
    // The log is a local of this test, so the probe must not keep pointing to it.
    SFB_SetCallProbe(nullptr, nullptr);
}

}  // namespace

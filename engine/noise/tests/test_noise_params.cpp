/*
 * Pins the noise filter's parameter, profile, memory and pixel-layout helpers with tables of
 * inputs and expected results. A camera model and ISO select a type and a noise class, the class
 * gives default settings, and a preset may then replace them. Separately, an ISO selects a
 * built-in profile, which can be resampled for a reduced image; detection on a phone model takes
 * such a profile directly. The memory tests depend on the filter record installed by
 * SetNoiseFilterRecord, which is global state, so each sets it before allocating.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "engine/noise/Noise.h"
#include "psplugin/host/FilterHost.h"

namespace {

// The model picks the type and the type picks the ISO limits between classes. Limits are
// inclusive: type 3 is class 0 at 400, class 1 from 401 to 1250 and class 2 from 1251. The class
// then fixes sensitivity, strength and detail together: 0, 55, 15 for class 0, 0, 60, 10 for class
// 1 and 1, 65, 5 for class 2.
TEST(NoiseParams, CameraTypesAndNoiseClasses) {
    struct Case {
        const char* model;
        int iso;
        int type;
        int sensitivity, strength, detail;
    };
    const Case cases[] = {
        {nullptr, -1, 0, 0, 60, 10},           // unknown: class 1
        {nullptr, 100, 0, 0, 55, 15},          // class 0
        {nullptr, 250, 0, 0, 60, 10},          // class 1
        {nullptr, 251, 0, 1, 65, 5},           // class 2
        {"nikon d3", 800, 2, 0, 55, 15},       // lower case still type 2, class 0
        {"nikon d3", 801, 2, 0, 60, 10},       // class 1
        {"Nikon D3 ", 800, 0, 1, 65, 5},       // a trailing blank is in no list: unknown, class 2
        {"Nikon D300", 400, 3, 0, 55, 15},     // type 3, class 0
        {"Nikon D300", 401, 3, 0, 60, 10},     // class 1
        {"Nikon D300", 1250, 3, 0, 60, 10},    // class 1
        {"Nikon D300", 1251, 3, 1, 65, 5},     // class 2
        {"Nikon D300", 0, 3, 0, 60, 10},       // no ISO: class 1
        {"CANON EOS 5D MARK II", 6400, 1, 0, 55, 15},  // type 1 is always class 0
        {"Pentax *ist DS2", 3200, 3, 1, 65, 5},
        {"DCS Pro SLR/n", 100, 1, 0, 55, 15},
        {"iPhone", 100, 0, 0, 55, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model ? c.model : "(null)") + " ISO " + std::to_string(c.iso));
        EXPECT_EQ(CameraTypeFromModelString(c.model), c.type);
        // The three settings start at -7, which no row expects, so a field that PrefillParams
        // leaves unwritten fails the comparison. The ISO is input only and must come back
        // unchanged.
        ZVFNParams p{c.iso, -7, -7, -7, const_cast<char*>(c.model)};
        PrefillParams(&p, 0);
        EXPECT_EQ(p.sensitivity, c.sensitivity);
        EXPECT_EQ(p.strength, c.strength);
        EXPECT_EQ(p.detail, c.detail);
        EXPECT_EQ(p.iso, c.iso);
    }
}

// A preset is applied on top of the class defaults and may replace only some of them. Preset 4
// raises sensitivity from 1 to 5 and keeps 65 and 5, while 0, 5 and -1 leave all three defaults as
// they are.
TEST(NoiseParams, PresetsOverrideTheClassDefaults) {
    struct Case {
        int preset;
        int sensitivity, strength, detail;
    };
    // Class 2 (no model, ISO 3200) defaults: 1, 65, 5.
    const Case cases[] = {{0, 1, 65, 5}, {1, 1, 75, 4}, {2, 1, 60, 10}, {3, 5, 50, 7},
                          {4, 5, 65, 5}, {5, 1, 65, 5}, {-1, 1, 65, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        ZVFNParams p{3200, 0, 0, 0, nullptr};
        PrefillParams(&p, c.preset);
        EXPECT_EQ(p.sensitivity, c.sensitivity);
        EXPECT_EQ(p.strength, c.strength);
        EXPECT_EQ(p.detail, c.detail);
    }
    // An unknown ISO is class 1, with defaults 0, 60, 10. Preset 3 sets all three values, so the
    // result is the same as for class 2 above.
    ZVFNParams unknown{-1, 0, 0, 0, nullptr};
    PrefillParams(&unknown, 3);
    EXPECT_EQ(unknown.sensitivity, 5);
    EXPECT_EQ(unknown.strength, 50);
    EXPECT_EQ(unknown.detail, 7);
}

TEST(NoiseParams, ProfileIndices) {
    struct Case {
        int iso, phone3GS, index;
    };
    // With the flag at 1, the ISO bands start at 100, 200, 300, 500 and 800, each including its
    // lower edge, and anything below 100, -1 included, gives index 1. With the flag at 0 the ISO
    // has no effect here, and a flag of -1 is passed on as index -1.
    const Case cases[] = {{-1, 1, 1},  {99, 1, 1},   {100, 1, 2},  {199, 1, 2}, {200, 1, 3}, {299, 1, 3},
                          {300, 1, 4}, {499, 1, 4},  {500, 1, 5},  {799, 1, 5}, {800, 1, 6}, {3200, 1, 6},
                          {3200, 0, 0}, {-1, 0, 0}, {400, -1, -1}};
    for (const Case& c : cases) EXPECT_EQ(GetProfileIndex(c.iso, c.phone3GS), c.index) << c.iso << " " << c.phone3GS;
}

TEST(NoiseParams, BuiltInProfilesKeepTheirFixedEntries) {
    // The fourth scale entry of a built-in profile is a coded detail setting and not a plain
    // scale. NoiseDetect decodes it as 20 - 10 * (code - 3), cut to an integer: 3.467 gives 15.33,
    // hence 15.
    const double detailCode[7] = {3.467, 3.263, 3.233, 3.3, 3.38, 3.611, 3.78};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        ZVFNProfile p{};
        EXPECT_EQ(GetProfileParams(i, &p), 60.0);
        for (int l = 0; l < 3; ++l) {
            EXPECT_EQ(p.scaleY[l], 1.0);
            EXPECT_EQ(p.scaleV[l], 1.0);
            // Profile 1 is the one profile whose U scales differ from its Y and V scales, here and
            // in the fourth entry below.
            EXPECT_EQ(p.scaleU[l], i == 1 ? 0.965 : 1.0);
        }
        EXPECT_EQ(p.scaleY[3], detailCode[i]);
        EXPECT_EQ(p.scaleV[3], detailCode[i]);
        EXPECT_EQ(p.scaleU[3], i == 1 ? 2.94 : detailCode[i]);
        for (int l = 0; l < 4; ++l)
            for (int b = 0; b < 9; ++b) {
                EXPECT_GT(p.sigmaY[l][b], 0.0);
                EXPECT_LT(p.sigmaY[l][b], 12.0);
                EXPECT_GT(p.sigmaU[l][b], 0.0);
                EXPECT_GT(p.sigmaV[l][b], 0.0);
            }
    }
    ZVFNProfile p0{};
    GetProfileParams(0, &p0);
    const double fine[9] = {2.624, 2.795, 2.667, 2.5, 2.524, 2.327, 2.177, 1.901, 1.555};
    for (int b = 0; b < 9; ++b) EXPECT_EQ(p0.sigmaY[3][b], fine[b]);
    ZVFNProfile p6{};
    GetProfileParams(6, &p6);
    EXPECT_EQ(p6.sigmaY[3][3], 9.743);
    for (int b = 0; b < 9; ++b) EXPECT_LE(p6.sigmaY[3][b], 9.743) << "band 3 is the peak";

    // Out of range selects profile 0.
    ZVFNProfile other{};
    GetProfileParams(7, &other);
    EXPECT_EQ(std::memcmp(&other, &p0, sizeof p0), 0);
    GetProfileParams(-1, &other);
    EXPECT_EQ(std::memcmp(&other, &p0, sizeof p0), 0);
}

// A profile whose every entry tells level and channel apart.
ZVFNProfile numberedProfile() {
    // The deviation ranges of the channels do not overlap: Y runs from 10 to 44, U from 110 to 148
    // and V from 210 to 248. A value read from the wrong table or level therefore shows at once;
    // level 2, band 3 holds 31.5, 133 and 233.
    ZVFNProfile p{};
    for (int l = 0; l < 4; ++l) {
        for (int b = 0; b < 9; ++b) {
            p.sigmaY[l][b] = 10 * (l + 1) + b * 0.5;
            p.sigmaU[l][b] = 100 + 10 * (l + 1) + b;
            p.sigmaV[l][b] = 200 + 10 * (l + 1) + b;
        }
        p.scaleY[l] = 2.0 + l;
        p.scaleU[l] = 3.0 + l;
        p.scaleV[l] = 4.0 + l;
    }
    return p;
}

TEST(NoiseParams, ScaledownFollowsTheOctaves) {
    const ZVFNProfile in = numberedProfile();
    // Expected level entries as (source level, next source level, weight): value =
    // in[a] + w (in[b] - in[a]); a = -1 is the default entry (deviations 0, scales 1).
    struct Level {
        int a, b;
        double w;
    };
    struct Case {
        double scale;
        int result;
        Level level[4];
    };
    const Case cases[] = {
        {1.0, 0, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}}},
        {1.5, 3, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}}},
        {0.81, 0, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}}},
        {0.7, 0, {{-1, 0, 0.4}, {0, 1, 0.4}, {1, 2, 0.4}, {2, 3, 0.4}}},
        {0.5, 0, {{-1, -1, 0}, {0, 0, 0}, {1, 1, 0}, {2, 2, 0}}},
        {0.35, 0, {{-1, -1, 0}, {-1, 0, 0.4}, {0, 1, 0.4}, {1, 2, 0.4}}},
        {0.25, 0, {{-1, -1, 0}, {-1, -1, 0}, {0, 0, 0}, {1, 1, 0}}},
        {0.18, 0, {{-1, -1, 0}, {-1, -1, 0}, {-1, 0, 0.44}, {0, 1, 0.44}}},
        {0.1, 0, {{-1, -1, 0}, {-1, -1, 0}, {-1, -1, 0}, {0, 0, 0}}},
        {-0.5, 3, {{-1, -1, 0}, {-1, -1, 0}, {-1, -1, 0}, {0, 0, 0}}},
    };
    // Tables 0 to 2 are the deviations of Y, U and V, and 3 to 5 their scales, for which the band
    // is ignored. A negative level must return before the switch, since it would index outside the
    // arrays.
    auto entry = [&](int level, int what, int b) {
        if (level < 0) return what < 3 ? 0.0 : 1.0;
        switch (what) {
        case 0: return in.sigmaY[level][b];
        case 1: return in.sigmaU[level][b];
        case 2: return in.sigmaV[level][b];
        case 3: return in.scaleY[level];
        case 4: return in.scaleU[level];
        default: return in.scaleV[level];
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ZVFNProfile out;
        // The fill pattern exposes entries the function does not write. Default entries need this
        // most, because a zeroed output would already hold the expected deviation of 0.
        std::memset(&out, 0x55, sizeof out);
        EXPECT_EQ(ScaledownNoiseProfile(&out, &in, c.scale), c.result);
        for (int p = 0; p < 4; ++p) {
            const Level& L = c.level[p];
            for (int b = 0; b < 9; ++b) {
                for (int what = 0; what < 3; ++what) {
                    const double a = entry(L.a, what, b), bb = entry(L.b, what, b);
                    const double got = what == 0 ? out.sigmaY[p][b] : what == 1 ? out.sigmaU[p][b] : out.sigmaV[p][b];
                    EXPECT_NEAR(got, a + L.w * (bb - a), 1e-9) << "level " << p << " band " << b << " table " << what;
                }
            }
            const double scales[3] = {out.scaleY[p], out.scaleU[p], out.scaleV[p]};
            for (int what = 3; what < 6; ++what) {
                const double a = entry(L.a, what, 0), bb = entry(L.b, what, 0);
                EXPECT_NEAR(scales[what - 3], a + L.w * (bb - a), 1e-9) << "level " << p << " scale " << what;
            }
        }
    }
    // Scale 1.0 copies exactly; a null input leaves the output alone.
    ZVFNProfile copy{};
    ScaledownNoiseProfile(&copy, &in, 1.0);
    EXPECT_EQ(std::memcmp(&copy, &in, sizeof in), 0);
    ZVFNProfile untouched = numberedProfile();
    EXPECT_EQ(ScaledownNoiseProfile(&untouched, nullptr, 0.5), 4);
    EXPECT_EQ(std::memcmp(&untouched, &in, sizeof in), 0);
}

TEST(NoiseParams, ScaledownBandLimitsAreTheSinglePrecisionSums) {
    // Just above and at b1 = 1 - 0.2f: copy above, interpolation at the limit.
    const ZVFNProfile in = numberedProfile();
    ZVFNProfile out{};
    // The limit is 1 minus the single-precision 0.2, slightly below 0.8. The step of 1e-12 exists
    // only in double precision, as floats near 0.8 are about 6e-8 apart, so the scale must not be
    // narrowed before the comparison.
    ScaledownNoiseProfile(&out, &in, 0.79999999701976776 + 1e-12);
    EXPECT_EQ(out.sigmaY[3][0], in.sigmaY[3][0]);
    ScaledownNoiseProfile(&out, &in, 0.79999999701976776);
    EXPECT_NE(out.sigmaY[3][0], in.sigmaY[3][0]);
    // The weight here is about 0.6, so the entry falls from the copied 40 to roughly 30 + 0.6 * 10
    // = 36. The result jumps at this limit instead of running smoothly into the copy.
    EXPECT_NEAR(out.sigmaY[3][0], in.sigmaY[2][0] + 2 * (0.79999999701976776 - 0.5) * (in.sigmaY[3][0] - in.sigmaY[2][0]), 1e-9);
    // At b6 = 0.125 + 0.025f the last band begins.
    ScaledownNoiseProfile(&out, &in, 0.15000000037252903);
    EXPECT_EQ(out.sigmaY[3][0], in.sigmaY[0][0]);
    EXPECT_EQ(out.sigmaY[2][0], 0.0);
}

// --- working memory -----------------------------------------------------------------

struct CountingHost {
    // The state is static because the buffer procedures are plain functions without a context
    // argument. It outlives a test, so a test that counts must reset it first.
    static inline std::map<BufferID, int32_t> live;
    static inline int allocs = 0, frees = 0, unlocks = 0;
    static inline bool refuse = false;
    static OSErr allocate(int32_t size, BufferID* id) {
        ++allocs;
        // A refused request is still counted in allocs, but leaves the caller's id unwritten and
        // adds nothing to the live map.
        if (refuse) return memFullErr;
        *id = reinterpret_cast<BufferID>(std::malloc(static_cast<size_t>(size)));
        live[*id] = size;
        return noErr;
    }
    // The id is the malloc pointer itself, so locking only converts it and release can free it
    // directly.
    static char* lock(BufferID id, uint8_t) { return reinterpret_cast<char*>(id); }
    static void unlock(BufferID) { ++unlocks; }
    static void release(BufferID id) {
        ++frees;
        live.erase(id);
        std::free(id);
    }
};

// A block must remember its own origin, because the record installed at release time may differ
// from the one at allocation. The three blocks cover the cases: heap without a record, host
// memory, and heap after the host refused.
TEST(NoiseMemory, BlocksGoBackWhereTheyCameFromWhateverTheRecordIsThen) {
    CountingHost::live.clear();
    CountingHost::allocs = CountingHost::frees = CountingHost::unlocks = 0;
    CountingHost::refuse = false;
    BufferProcs procs{kCurrentBufferProcsVersion, kCurrentBufferProcsCount, CountingHost::allocate, CountingHost::lock,
                      CountingHost::unlock, CountingHost::release, nullptr};
    FilterRecord record{};
    record.bufferProcs = &procs;

    SetNoiseFilterRecord(nullptr);
    unsigned char* heap = MyNew(0);  // a size of 0 still gives a block
    ASSERT_NE(heap, nullptr);
    SetNoiseFilterRecord(&record);
    unsigned char* host = MyNew(100);
    ASSERT_NE(host, nullptr);
    // One live block shows that the request for 100 bytes reached the host and the earlier one did
    // not.
    EXPECT_EQ(CountingHost::live.size(), 1u);
    CountingHost::refuse = true;
    unsigned char* refused = MyNew(100);  // the heap serves it
    ASSERT_NE(refused, nullptr);
    // Writing every requested byte checks that both blocks really offer 100 usable bytes, whatever
    // MyNew stores beside them.
    std::memset(host, 1, 100);
    std::memset(refused, 2, 100);

    // The record changes before the blocks are released.
    SetNoiseFilterRecord(nullptr);
    // No record is installed now, yet the block must still be unlocked once and released through
    // the procedures that supplied it.
    MyDelete(host);
    EXPECT_EQ(CountingHost::frees, 1);
    EXPECT_EQ(CountingHost::unlocks, 1);
    SetNoiseFilterRecord(&record);
    // Here the host is installed again, but both blocks came from the heap. The count of frees has
    // to stay at 1, since handing them to the host would release ids it never issued.
    MyDelete(heap);
    MyDelete(refused);
    MyDelete(nullptr);
    EXPECT_EQ(CountingHost::frees, 1);
    EXPECT_TRUE(CountingHost::live.empty());
    // The record and its procedures are locals of this test, so the global pointer has to be
    // cleared before they go out of scope.
    SetNoiseFilterRecord(nullptr);
}

TEST(NoiseMemory, AnImpossibleRequestIsNullNotAnException) {
    SetNoiseFilterRecord(nullptr);
    EXPECT_EQ(MyNew(SIZE_MAX), nullptr);
    // This size would wrap if bookkeeping were added unchecked: 16 more bytes would turn it into a
    // request for 7.
    EXPECT_EQ(MyNew(SIZE_MAX - 8), nullptr);
}

// --- built-in path of the detection -------------------------------------------------------

TEST(NoiseDetectBuiltIn, PhonesTakeTheirProfileWithoutReadingPixels) {
    // The null image and zero dimensions leave detection nothing to measure, so success means the
    // profile came from the model and ISO alone. Model names match in either case, and only the
    // 3GS rows let the ISO choose the index.
    struct Case {
        const char* model;
        int iso;
        int index;
    };
    const Case cases[] = {{"iPhone", 3200, 0}, {"IPHONE", -1, 0}, {"iPhone 3GS", -1, 1},
                          {"iphone 3gs", 150, 2}, {"iPhone 3GS", 800, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ZVFNParams p{c.iso, 0, 0, 0, const_cast<char*>(c.model)};
        ZVFNProfile got{}, expect{};
        EXPECT_EQ(NoiseDetect(&p, nullptr, kNoiseRGB, 0, 0, 0, nullptr, nullptr, &got), kNoiseDetectDone);
        GetProfileParams(c.index, &expect);
        EXPECT_EQ(p.strength, 60);
        // The expected value repeats the decoding from the untouched built-in profile, including
        // the cut to an integer: index 6 has the code 3.78, so 12.2 becomes 12.
        EXPECT_EQ(p.detail, static_cast<int>(20.0 - 10.0 * (expect.scaleY[3] - 3.0)));
        EXPECT_EQ(std::memcmp(got.sigmaY, expect.sigmaY, sizeof got.sigmaY), 0);
        EXPECT_EQ(std::memcmp(got.sigmaV, expect.sigmaV, sizeof got.sigmaV), 0);
        // Once decoded into the detail setting, the code is replaced by 1.0 in all three channels,
        // so later users can treat the entry as an ordinary scale.
        EXPECT_EQ(got.scaleY[3], 1.0);
        EXPECT_EQ(got.scaleU[3], 1.0);
        EXPECT_EQ(got.scaleV[3], 1.0);
    }
    ZVFNParams p{100, 0, 0, 0, const_cast<char*>("iPhone")};
    ZVFNProfile prof{};
    NoiseDetect(&p, nullptr, kNoiseRGB, 0, 0, 0, nullptr, nullptr, &prof);
    EXPECT_EQ(p.detail, 15);
}

TEST(NoiseDetectBuiltIn, OutOfRangeParametersComeFirst) {
    struct Case {
        int iso, sensitivity;
        int result;
    };
    // Accepted ranges are -1 to 3200 for the ISO and 0 to 5 for the sensitivity, ends included.
    // The phone model lets accepted rows finish without an image.
    const Case cases[] = {{-2, 0, 3}, {3201, 0, 3}, {100, -1, 3}, {100, 6, 3}, {100, 7, 3}, {3200, 5, 0}, {-1, 0, 0}};
    for (const Case& c : cases) {
        ZVFNParams p{c.iso, c.sensitivity, 11, 12, const_cast<char*>("iPhone")};
        ZVFNProfile prof;
        std::memset(&prof, 0x5A, sizeof prof);
        const ZVFNProfile before = prof;
        EXPECT_EQ(NoiseDetect(&p, nullptr, kNoiseRGB, 0, 0, 0, nullptr, nullptr, &prof), c.result) << c.iso << " " << c.sensitivity;
        // A rejected call must leave both records alone, so the check has to come before any
        // profile or setting is written.
        if (c.result == 3) {
            EXPECT_EQ(std::memcmp(&prof, &before, sizeof prof), 0);
            EXPECT_EQ(p.strength, 11);
            EXPECT_EQ(p.detail, 12);
        }
    }
}

TEST(NoiseFormat, LayoutOfTheFormatWord) {
    struct Case {
        unsigned long format;
        int r, g, b, step;
    };
    // Offsets and step are in bytes. Bit 1 puts red first instead of blue, 2 adds a fourth sample,
    // 4 moves that sample to the front and counts only together with 2, 8 doubles offsets and
    // step, and 16 adds one to each offset. For 31, red is sample 1, so its offset is 1 * 2 + 1 =
    // 3, with a step of 4 * 2 = 8.
    const Case cases[] = {{0, 2, 1, 0, 3},  {1, 0, 1, 2, 3},   {3, 0, 1, 2, 4},   {7, 1, 2, 3, 4},
                          {5, 0, 1, 2, 3},  {9, 0, 2, 4, 6},   {25, 1, 3, 5, 6},  {27, 1, 3, 5, 8},
                          {31, 3, 5, 7, 8}, {24, 5, 3, 1, 6}};
    for (const Case& c : cases) {
        const NoisePixelLayout l = NoiseLayoutFromFormat(c.format);
        EXPECT_EQ(l.r, c.r) << c.format;
        EXPECT_EQ(l.g, c.g) << c.format;
        EXPECT_EQ(l.b, c.b) << c.format;
        EXPECT_EQ(l.step, c.step) << c.format;
    }
}

}  // namespace

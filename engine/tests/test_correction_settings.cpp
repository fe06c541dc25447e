// The settings record: every correction entry packs each of its arguments into the
// field of that name (the same pixels, result and strength as the record form), the
// per-depth rules, and the record of a ParametersZV.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/tests/CorrectionFixtures.h"
#include "engine/tests/EntryCalls.h"

using entries::InDriverOrder;
using entries::InEntryOrder;
using fixtures::Image;
using zvcorrect::Settings;

namespace {

// Small on purpose of the loops below: with 14 entries, 28 changes and two runs for each pair,
// every test corrects this image hundreds of times.
constexpr int kW = 24, kH = 18;
// Row and column differ, so an entry that swaps them reads other pixels than BlobWindow(b, kR0,
// kC0) and fails the comparison.
constexpr int kR0 = 2, kC0 = 3;  // the window entries read from here on

// A record whose black levels change with every percentile index.
ZVIMAGEPARAM* Record(bool sixteen) {
    // The caller owns the record and releases it with FreeImageParam.
    ZVIMAGEPARAM* p = fixtures::NewRecord(kW, kH, sixteen);
    // 16-bit levels are the 8-bit ones times 256: pass 0, index 7 gives 4 + 0 + 7 = 11 at 8 bits
    // and 2816 at 16 bits.
    const int k = sixteen ? 256 : 1;
    // The remainder repeats after nine indices, so 0 and 9 share a level, but the two percentiles
    // used here do not: in pass 0, index 7 gives 11 and index 3 gives 7. Adding the pass keeps the
    // tint passes apart as well.
    for (int pass = 0; pass < kTintPasses; ++pass)
        for (int j = 0; j < kBlackLevelEntries; ++j) p->blackLevels[pass][j] = (4 + pass + j % 9) * k;
    return p;
}

// Every field away from its default, so that an argument packed into the wrong
// field shows.
Settings Varied() {
    // Designated initialisers must follow the order in which Settings declares its fields, so a
    // new field has to be inserted at its place. The strength pointer is left out because Run sets
    // it for each call, and the progress callback is left out because only the "progress" change
    // sets it.
    return {.x0 = 5, .y0 = 3, .scale = 0.8f, .tilesPerSide = 1, .tintOn = 1, .tintLevel = 2, .tintStrength = 0.7f,
            .vibrancyOn = 1, .percentile = 7, .blackEnhance = 20, .autoExposure = 1, .aggressiveness = 2, .cap = 150,
            .contrastOn = 1, .contrastAmount = 0.2f, .sharpenOn = 1, .sharpenScale = 1.3f, .skinToneOn = 1,
            .skinToneStrength = 0.6f, .dcfOn = 1, .dcfMode = DCF_STANDARD, .lightDiffusionOn = 0,
            .curveSelector = zvcorrect::CurveSelectorOf(CONTRAST_STANDARD), .biasCurve = BIAS_NORMAL,
            .biasScale = 0.8f, .stretch = 1};
}

// Returns 1 for step 4 alone and 0 for all others, so a call has to pass the callback on and reach
// that step before the change can show.
int CancelAtFour(int step, int, void*) { return step == 4 ? 1 : 0; }

// One field changed at a time.
struct Change {
    // Used in failure messages, but "none" is also compared by text in
    // ExpectEntriesPackEveryField, so that label cannot be renamed here alone.
    const char* field;
    // Receives a fresh copy of Varied(), so changes never add up from one row to the next.
    std::function<void(Settings&)> apply;
    // Waives only the demand that the change shows at 16 bits. The entry and its record form are
    // still compared with the changed value.
    bool only8 = false;  // the 16-bit driver acts the same whatever it says
};

// "none" has to stay first, because its outcomes are the base that the later rows are compared
// with. Each other row must pick a value that differs from Varied() and alters the outcome of at
// least one entry, otherwise the test reports that the field changes nothing. The list is built on
// the first call and shared by both tests.
const std::vector<Change>& Changes() {
    static const std::vector<Change> changes = {
        {"none", [](Settings&) {}},
        {"x0 y0", [](Settings& s) { s.x0 = 1, s.y0 = 6; }},
        {"scale", [](Settings& s) { s.scale = 0.55f; }},
        {"tilesPerSide", [](Settings& s) { s.tilesPerSide = 40; }},
        {"tintOn", [](Settings& s) { s.tintOn = 0; }},
        {"tintLevel", [](Settings& s) { s.tintLevel = 0; }},
        {"tintStrength", [](Settings& s) { s.tintStrength = 0.3f; }},
        {"vibrancyOn", [](Settings& s) { s.vibrancyOn = 0; }},
        {"percentile", [](Settings& s) { s.percentile = 3; }},
        {"blackEnhance", [](Settings& s) { s.blackEnhance = 60; }},
        {"autoExposure", [](Settings& s) { s.autoExposure = 0; }},
        {"aggressiveness", [](Settings& s) { s.aggressiveness = 0; }},
        {"cap", [](Settings& s) { s.cap = 62; }},
        {"contrastOn", [](Settings& s) { s.contrastOn = 0; }},
        {"contrastAmount", [](Settings& s) { s.contrastAmount = 0.6f; }},
        {"sharpenOn", [](Settings& s) { s.sharpenOn = 0; }},
        {"sharpenScale", [](Settings& s) { s.sharpenScale = 3.0f; }},
        {"skinToneOn", [](Settings& s) { s.skinToneOn = 0; }},
        {"skinToneStrength", [](Settings& s) { s.skinToneStrength = 0.2f; }},
        {"dcfOn", [](Settings& s) { s.dcfOn = 0; }},
        {"dcfMode", [](Settings& s) { s.dcfMode = DCF_VIVID; }},
        {"lightDiffusionOn", [](Settings& s) { s.lightDiffusionOn = 1; }},
        {"curveSelector", [](Settings& s) { s.curveSelector = zvcorrect::CurveSelectorOf(CONTRAST_ALTERNATIVE); }},
        {"biasCurve", [](Settings& s) { s.biasCurve = BIAS_BRIGHT; }},
        {"biasScale", [](Settings& s) { s.biasScale = 0.3f; }},
        {"stretch", [](Settings& s) { s.stretch = 0; }, true},
        {"progress", [](Settings& s) { s.progress = CancelAtFour; }},
    };
    return changes;
}

// An entry called argument by argument, and the record form it stands for (with
// the fields the entry does not take at the values it uses).
using Call = int (*)(ZentrovaImageTransfer* t, const void* blob, ZVIMAGEPARAM* p, const Settings& s);
// One row of the tables below. Both functions share the signature Call, so Run can treat them
// alike; the lambdas capture nothing, which is what lets them convert to plain function pointers.
struct Entry {
    const char* name;
    // 0 for 8 bits, 1 for 16 bits, -1 for an entry without a depth in its name. The -1 also
    // selects which result counts as a failure in the "none" pass.
    int depth;
    bool window;  // corrects an area of the image's size from (kC0, kR0) of the blob
    Call entry, record;
};

// The entries take a pointer to non-const while Call carries a const one. Removing the const is
// allowed by the language here since the blob itself was not created const.
void* Blob(const void* blob) { return const_cast<void*>(blob); }

// For entries that are given no tilesPerSide argument. Without it the "tilesPerSide" change would
// hand 40 to the record form alone, and the two sides would no longer describe the same call.
Settings OneTile(Settings s) {
    s.tilesPerSide = 1;
    return s;
}

// The record form of the two MT entries, with a zero offset and no progress callback. The
// tilesPerSide of the settings passes through unchanged. As the argument is a copy, the settings
// of the caller keep their values for the next entry.
Settings FourTiles(Settings s) {
    s.x0 = s.y0 = 0;
    s.progress = nullptr;
    return s;
}

// In each row the first lambda spells the call out argument by argument and the second passes the
// settings as a record. A new row needs no other change: the base array in
// ExpectEntriesPackEveryField takes its size from the tables.
const Entry kEntries[] = {
    {"ApplyImageUnifiedParam8", 0, false,
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         // The first pair of parentheses takes the function, the settings, the black enhancement
         // and the leading arguments; the second takes the trailing ones. The 8-bit entries end
         // with the stretch, the callback and its context, while the 16-bit ones have no stretch.
         return InDriverOrder(ApplyImageUnifiedParam8, s, s.blackEnhance, t, Blob(b), p, s.x0, s.y0, s.scale,
                              s.tilesPerSide)(s.stretch, s.progress, s.context);
     },
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectTile8(t, zvcorrect::WholeBlob(b), p, s);
     }},
    {"ApplyImageUnifiedParam8 in place", 0, false,
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         // A null blob stands for correcting the image from its own pixels, which the record form
         // expresses with an empty Source.
         return InDriverOrder(ApplyImageUnifiedParam8, s, s.blackEnhance, t, nullptr, p, s.x0, s.y0, s.scale,
                              s.tilesPerSide)(s.stretch, s.progress, s.context);
     },
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectTile8(t, zvcorrect::Source{}, p, s);
     }},
    {"ApplyImageUnifiedParamLocal8", 0, true,
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         // The window is given row first, then column, in the same order as BlobWindow below.
         return InDriverOrder(ApplyImageUnifiedParamLocal8, s, s.blackEnhance, t, Blob(b), p, s.x0, s.y0, s.scale, kR0,
                              kC0, 0, 0, s.tilesPerSide)(s.stretch, s.progress, s.context);
     },
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectTile8(t, zvcorrect::BlobWindow(b, kR0, kC0), p, s);
     }},
    {"ApplyImageParamOrig16", 1, false,
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         // The 16-bit entries expect black enhancement already on the 16-bit scale, so 20 goes in
         // as 5120. The record form gets the plain 20, and the two agree only if CorrectTile16
         // does the scaling itself.
         return InDriverOrder(ApplyImageParamOrig16, s, s.blackEnhance * 256, t, p, s.x0, s.y0, s.scale,
                              s.tilesPerSide)(s.progress, s.context);
     },
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectTile16(t, zvcorrect::Source{}, p, s);
     }},
    {"ApplyImageBlobParamOrig16", 1, false,
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return InDriverOrder(ApplyImageBlobParamOrig16, s, s.blackEnhance * 256, t, Blob(b), p, s.x0, s.y0,
                              s.scale)(s.progress, s.context);
     },
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         // The entry above has no tilesPerSide argument, so the record form is held at one tile.
         return zvcorrect::CorrectTile16(t, zvcorrect::WholeBlob(b), p, OneTile(s));
     }},
    {"ApplyImageBlobParamLocalOrig16", 1, true,
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return InDriverOrder(ApplyImageBlobParamLocalOrig16, s, s.blackEnhance * 256, t, Blob(b), p, s.x0, s.y0,
                              s.scale, kR0, kC0, 0, 0)(s.progress, s.context);
     },
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectTile16(t, zvcorrect::BlobWindow(b, kR0, kC0), p, OneTile(s));
     }},
};

// The entries without a depth in their name.
const Entry kDepthFreeEntries[] = {
    {"ApplyImageParamMT", -1, false,
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         // Hands over the strength itself, where the other InEntryOrder rows hand over its
         // address. The empty second call means that there are no trailing arguments.
         return InEntryOrder(ApplyImageParamMT, s, *s.exposureStrength, t, p, s.scale)();
     },
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectImageMT(t, p, FourTiles(s));
     }},
    {"_ApplyImageParamMT", -1, false,
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         return entries::ApplyMT(t, p, s);
     },
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         return ApplySettingsMT(t, p, FourTiles(s));
     }},
    {"ApplyImageParam", -1, false,
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         // The 1.0f after the scale is a constant with no counterpart in the record form, which is
         // the same as that of _ApplyImageParam below.
         return InEntryOrder(ApplyImageParam, s, s.exposureStrength, t, p, s.x0, s.y0, s.scale, 1.0f)(s.progress,
                                                                                                   s.context);
     },
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectImage(t, zvcorrect::Source{}, p, OneTile(s));
     }},
    {"_ApplyImageParam", -1, false,
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         return InEntryOrder(_ApplyImageParam, s, s.exposureStrength, t, p, s.x0, s.y0, s.scale)(s.progress,
                                                                                                 s.context);
     },
     [](ZentrovaImageTransfer* t, const void*, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectImage(t, zvcorrect::Source{}, p, OneTile(s));
     }},
    {"ApplyImageBlobParam", -1, false,
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return InEntryOrder(ApplyImageBlobParam, s, s.exposureStrength, t, Blob(b), p, s.x0, s.y0, s.scale)(
             s.progress, s.context);
     },
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectImage(t, zvcorrect::WholeBlob(b), p, OneTile(s));
     }},
    {"_ApplyImageBlobParam", -1, false,
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return InEntryOrder(_ApplyImageBlobParam, s, s.exposureStrength, t, Blob(b), p, s.x0, s.y0, s.scale)(
             s.progress, s.context);
     },
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectImage(t, zvcorrect::WholeBlob(b), p, OneTile(s));
     }},
    {"ApplyImageBlobParamLocal", -1, true,
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return InEntryOrder(ApplyImageBlobParamLocal, s, s.exposureStrength, t, Blob(b), p, s.x0, s.y0, s.scale,
                             kR0, kC0, 0, 0)(s.progress, s.context);
     },
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectImage(t, zvcorrect::BlobWindow(b, kR0, kC0), p, OneTile(s));
     }},
    {"_ApplyImageBlobParamLocal", -1, true,
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return InEntryOrder(_ApplyImageBlobParamLocal, s, s.exposureStrength, t, Blob(b), p, s.x0, s.y0, s.scale,
                             kR0, kC0, 0, 0)(s.progress, s.context);
     },
     [](ZentrovaImageTransfer* t, const void* b, ZVIMAGEPARAM* p, const Settings& s) {
         return zvcorrect::CorrectImage(t, zvcorrect::BlobWindow(b, kR0, kC0), p, OneTile(s));
     }},
};

// What one call leaves: its result, the strength written and the pixels.
struct Outcome {
    int result = 0, strength = 0;
    std::vector<uint8_t> bytes;
    // Compares all three members, so a change shows if it alters only the result or only the
    // strength, even when the pixels stay equal.
    bool operator==(const Outcome&) const = default;
};

// Makes one call on a new image and collects what it left. The settings come by value because
// their strength pointer is redirected to a local here. The record and the blob are shared between
// runs, whereas the image is corrected in place and so cannot be.
template <typename T>
Outcome Run(Call call, bool window, ZVIMAGEPARAM* p, const void* blob, Settings s) {
    Image<T> img(kW, kH);
    // The same scene as the one analysed and copied into the blob by ExpectEntriesPackEveryField.
    img.FillScene(21);
    ZentrovaImageTransfer t = img.Transfer();
    // The image shrinks to 21 x 16, so a window starting at column 3 and row 2 ends exactly at the
    // blob's 24 columns and 18 rows.
    if (window) {
        t.width = kW - kC0;
        t.height = kH - kR0;
    }
    Outcome o;
    o.strength = 41;  // the manual strength
    // Points into the outcome, so a strength written back by the call is captured without a
    // further copy. It has to be set after the copy of the settings is made and before the call.
    s.exposureStrength = &o.strength;
    o.result = call(&t, blob, p, s);
    // Takes the whole buffer, also when only a window was corrected, so a write outside the
    // smaller area shows as a difference too.
    const auto* first = reinterpret_cast<const uint8_t*>(img.px.data());
    o.bytes.assign(first, first + img.px.size() * sizeof(T));
    return o;
}

// Every entry of the depth gives what its record form gives, for each change of
// one field; and each change shows in some entry's outcome.
template <typename T>
void ExpectEntriesPackEveryField() {
    // Any sample type wider than one byte counts as 16-bit.
    constexpr int depth = sizeof(T) == 1 ? 0 : 1;
    Image<T> scene(kW, kH);
    scene.FillScene(21);
    // Must match the sample type, as the black levels are written on the scale of that depth.
    ZVIMAGEPARAM* p = Record(depth == 1);
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(scene, p));
    ZentrovaImageTransfer st = scene.Transfer();
    ZENTROVAIMAGEBLOB* blob = AllocImageBlob(&st);
    ASSERT_NE(blob, nullptr);
    // The position in this list is also the index into base, so the order must not change between
    // the changes. The pointers refer to the static tables and stay valid.
    std::vector<const Entry*> list;
    for (const Entry& e : kEntries)
        if (e.depth == depth) list.push_back(&e);
    // How the entries without a depth pack their arguments does not depend on it.
    if (depth == 0)
        for (const Entry& e : kDepthFreeEntries) list.push_back(&e);

    // Sized for both tables, 6 + 8 = 14 outcomes. The 8-bit test fills 11 of them and the 16-bit
    // test 3.
    Outcome base[std::size(kEntries) + std::size(kDepthFreeEntries)];
    for (const Change& c : Changes()) {
        Settings s = Varied();
        c.apply(s);
        bool shows = false;
        for (size_t i = 0; i < list.size(); ++i) {
            const Entry& e = *list[i];
            // Both runs start from identical pixels, strength, record and blob, so any difference
            // comes from the way the arguments were packed.
            const Outcome viaEntry = Run<T>(e.entry, e.window, p, blob, s);
            const Outcome viaRecord = Run<T>(e.record, e.window, p, blob, s);
            EXPECT_EQ(viaEntry.result, viaRecord.result) << e.name << " " << c.field;
            EXPECT_EQ(viaEntry.strength, viaRecord.strength) << e.name << " " << c.field;
            EXPECT_TRUE(viaEntry.bytes == viaRecord.bytes) << e.name << " " << c.field;
            if (std::string(c.field) == "none") {
                base[i] = viaRecord;
                // Failure is 0 for the entries of one depth and -1 for the others. Without this
                // check, two calls that both refuse to correct would compare equal and the test
                // would prove nothing.
                EXPECT_NE(viaRecord.result, e.depth == -1 ? -1 : 0) << e.name << " corrects";
            } else {
                // One entry is enough, because not every entry takes every field. At 16 bits, for
                // example, only ApplyImageParamOrig16 is given tilesPerSide, so that change has to
                // show there.
                shows = shows || !(viaRecord == base[i]);
            }
        }
        if (std::string(c.field) != "none" && !(c.only8 && depth == 1)) {
            EXPECT_TRUE(shows) << c.field << " changes nothing at depth " << depth;
        }
    }
    // Released only after the last run, since every run is handed the same blob and record.
    FreeImageBlob(blob);
    FreeImageParam(p);
}

}  // namespace

// Covers the eight entries without a depth in their name as well, on 8-bit images.
TEST(CorrectionSettings, EveryEightBitEntryPacksEveryArgumentIntoItsField) { ExpectEntriesPackEveryField<uint8_t>(); }

TEST(CorrectionSettings, EverySixteenBitEntryPacksEveryArgumentIntoItsField) {
    ExpectEntriesPackEveryField<uint16_t>();
}

// The per-depth rules: black enhancement x 256 and the stretch at 16 bits, bias
// curves outside 0 .. 3 as none, the trial value only at 8 bits; a record already
// at the 16-bit scale is not scaled again.
TEST(CorrectionSettings, ForDepth) {
    struct Case {
        // scaleDepth says on which scale the incoming black enhancement already is; depth is the
        // one asked for.
        int depth, scaleDepth, blackEnhance, stretch, bias;
        int blackEnhanceOut, stretchOut, biasOut;
    };
    // Going from depth 0 to 1, 12 becomes 12 x 256 = 3072 and a stretch of 0 becomes 1. With
    // scaleDepth already 1, 3000 stays 3000. The bias values -1, 5 and 1000 lie outside the range
    // and give none at either depth.
    const Case cases[] = {
        {0, 0, 12, 0, BIAS_BRIGHT, 12, 0, BIAS_BRIGHT},   {1, 0, 12, 0, BIAS_BRIGHT, 3072, 1, BIAS_BRIGHT},
        {1, 1, 3000, 1, BIAS_SOFT, 3000, 1, BIAS_SOFT},   {0, 0, 5, 1, kBiasTrialOnly, 5, 1, kBiasTrialOnly},
        {1, 0, 5, 1, kBiasTrialOnly, 1280, 1, BIAS_NONE}, {0, 0, 5, 1, -1, 5, 1, BIAS_NONE},
        {1, 0, 5, 1, 5, 1280, 1, BIAS_NONE},              {0, 0, 5, 1, 1000, 5, 1, BIAS_NONE},
    };
    for (const Case& c : cases) {
        Settings s;
        s.scaleDepth = c.scaleDepth;
        s.blackEnhance = c.blackEnhance;
        s.stretch = c.stretch;
        s.biasCurve = c.bias;
        const Settings d = zvcorrect::ForDepth(s, c.depth);
        EXPECT_EQ(d.blackEnhance, c.blackEnhanceOut) << c.depth << " " << c.blackEnhance;
        EXPECT_EQ(d.stretch, c.stretchOut) << c.depth;
        EXPECT_EQ(d.biasCurve, c.biasOut) << c.depth << " " << c.bias;
        // The returned record carries its new scale, which is what makes a second application
        // harmless.
        EXPECT_EQ(d.scaleDepth, c.depth);
        // Scaling again would turn 3072 into 786432.
        EXPECT_EQ(zvcorrect::ForDepth(d, c.depth).blackEnhance, d.blackEnhance) << "applied twice";
    }
}

// The tone-and-colour stage's record of a ParametersZV: the exposure switches, the
// black-enhancement clamp, skin depth only when on, and the dynamic-range modes.
TEST(CorrectionSettings, ToneStageSettingsOfARecord) {
    struct Case {
        int exposureOn, automatic, blackEnhance;
        bool skinDepthOn;
        int rangeMode, contrastOn;
        // expected
        int manual, autoExposure, blackEnhanceOut, bias, stretch, curveSelector;
        float biasScale;
    };
    // The rows expect the standard curve for range mode 0 and the alternative one for modes 1 and
    // 2.
    const int standard = zvcorrect::CurveSelectorOf(CONTRAST_STANDARD);
    const int logarithmic = zvcorrect::CurveSelectorOf(CONTRAST_ALTERNATIVE);
    // Row 0 clamps 900 to 254 and row 1 clamps -3 to 1. The manual strength of 77 survives only
    // with exposure on and automatic off; in row 2 automatic is set while exposure is off, so both
    // come out as 0. The stretch is 1 in mode 0 even with neither switch on, needs exposure or
    // contrast in mode 1, and is 0 in mode 2 although both are on.
    const Case cases[] = {
        {1, 0, 900, false, 1, 0, 77, 0, 254, BIAS_NONE, 1, logarithmic, 0.0f},  // mode 1 with exposure: stretch
        {1, 1, -3, true, 2, 1, 0, 1, 1, BIAS_BRIGHT, 0, logarithmic, 0.4f},     // mode 2: no stretch
        {0, 1, 30, true, 1, 0, 0, 0, 30, BIAS_BRIGHT, 0, logarithmic, 0.4f},    // mode 1, neither on
        {0, 0, 30, false, 1, 1, 0, 0, 30, BIAS_NONE, 1, logarithmic, 0.0f},     // mode 1 with contrast
        {0, 0, 254, false, 0, 0, 0, 0, 254, BIAS_NONE, 1, standard, 0.0f},
    };
    for (const Case& c : cases) {
        ParametersZV p;
        p.bExposure = c.exposureOn;
        p.bASS = c.automatic;
        p.iStrength = 77;
        p.iBlackEnhance = c.blackEnhance;
        p.fSkinDepth = c.skinDepthOn;
        p.iSkinDepthMode = BIAS_BRIGHT;
        p.iSkinDepth = 40;
        p.iDynamicRangeMode = c.rangeMode;
        p.bContrast = c.contrastOn;
        // None of the cases expects -5, so a strength that is never written fails the check.
        int exposure = -5;
        const Settings s = zvcorrect::ToneStageSettings(p, &exposure);
        // The loop variable is a reference into the array, so the pointer difference is the index
        // of the row.
        const std::string at = "case " + std::to_string(&c - cases);
        EXPECT_EQ(exposure, c.manual) << at;
        // The settings borrow the caller's variable, so it has to outlive them.
        EXPECT_EQ(s.exposureStrength, &exposure) << at;
        EXPECT_EQ(s.autoExposure, c.autoExposure) << at;
        EXPECT_EQ(s.blackEnhance, c.blackEnhanceOut) << at;
        // The black enhancement is still on the 8-bit scale, which leaves the x 256 to ForDepth.
        EXPECT_EQ(s.scaleDepth, 0) << at;
        EXPECT_EQ(s.biasCurve, c.bias) << at;
        // The skin depth of 40 is a percentage and becomes 0.4; with skin depth off the scale is
        // 0.
        EXPECT_FLOAT_EQ(s.biasScale, c.biasScale) << at;
        EXPECT_EQ(s.stretch, c.stretch) << at;
        EXPECT_EQ(s.curveSelector, c.curveSelector) << at;
        EXPECT_EQ(s.tintLevel, TINT_LEVEL3) << at;
    }
}

// The plug-in's own functions, called directly over the test host's procedures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/EngineEntry.h"
#include "engine/ParametersFields.h"
#include "psplugin/Plugin.h"
#include "psplugin/tests/PluginReference.h"

using namespace testhost;

namespace {

// The plug-in's globals pointed at a session's record, as PluginMain sets them.
class PluginCall {
public:
    // The session is built before the body runs, so its record and data handle exist when the
    // globals are pointed at them. Keep one PluginCall alive at a time: a second would take over
    // the same globals, and whichever ends first sets the record, data and result pointers to null
    // for both.
    PluginCall(Document& doc, const RunOptions& o) : session_(doc, o) {
        gFilterRecord = session_.Record();
        gDataHandle = session_.DataWord();
        gResult = &result_;
        data_ = FilterData{};
        gData = &data_;
    }
    ~PluginCall() {
        gFilterRecord = nullptr;
        gData = nullptr;
        gResult = nullptr;
    }
    Session& session() { return session_; }
    FilterRecord* Record() { return session_.Record(); }
    FilterData& data() { return data_; }
    int16_t result() const { return result_; }

private:
    Session session_;
    // The plug-in writes here through gResult, so a test reads the outcome of functions that
    // return nothing, such as ResetImageBufferNormalMethod, from result().
    int16_t result_ = 0;
    FilterData data_{};
};

ParametersZV Defaults() {
    ParametersZV p;
    p.SetToDefault();
    return p;
}

// Fields that differ between two records, by name.
std::vector<std::string> Differences(const ParametersZV& a, const ParametersZV& b) {
    // Names come out in the order of ZVFields(), so an expected list of several names must follow
    // the table's order to compare equal.
    std::vector<std::string> names;
    for (const ZVField& f : ZVFields())
        if (!ZVFieldSame(a, b, f)) names.push_back(f.name);
    return names;
}

// Values away from the defaults in every kind of carried field.
ParametersZV PortraitValues() {
    // Keep these values inside the ranges that reading clamps to, for example an opacity of 64
    // within 0 to 100 or a noise strength of -12 above -30. A value outside would come back
    // changed and break the round trip.
    ParametersZV p = Defaults();
    p.bTint = 1;
    p.fTintScale = 1.25f;
    p.iTCC = 120;
    p.bASS = 1;
    p.iAggressive = AGGRESSIVE_HIGH;
    p.fContrast = 0.375f;
    p.eDCFMode = DCF_VIVID;
    p.iNoiseStrength = -12;
    p.iOpacity = 64;
    p.fSilkora = true;
    p.iSilkora = 70;
    p.fbCatchlightMode = 3;
    p.iLipSharpenType = 2;
    p.iUber = 150;
    return p;
}

// Holds the return value of ReadScriptParameters and what it left in its three output arguments,
// so a test can check them after the session is gone.
struct ReadOutcome {
    OSErr result;
    bool showDialog, paramsRead;
    ParametersZV params;
};

// Hands the encoded descriptor to ReadScriptParameters in a session of its own. The record starts
// from the defaults, so comparing the outcome with Defaults() names just the fields that the
// descriptor changed.
ReadOutcome Read(const std::vector<uint8_t>& descriptorBytes, int16_t playInfo, bool withDescriptor = true) {
    Document doc = TestPicture(4, 4, 8);
    RunOptions o;
    o.repeat = true;  // no descriptor of the host's own
    PluginCall call(doc, o);
    if (withDescriptor) call.Record()->descriptorParameters->descriptor = call.session().DescriptorHandle(descriptorBytes);
    call.Record()->descriptorParameters->playInfo = playInfo;
    // The data block asks for the dialog here, so a showDialog of false in the outcome shows that
    // the descriptor's playInfo took precedence over it.
    call.data().askForParameters = 1;
    // Both flags start as false, so a true one in the outcome was set by the call.
    ReadOutcome out{0, false, false, Defaults()};
    out.result = ReadScriptParameters(out.params, &out.showDialog, &out.paramsRead);
    EXPECT_EQ(call.Record()->descriptorParameters->descriptor, nullptr);  // consumed
    return out;
}

}  // namespace

TEST(PluginFunctions, SixteenBitRangesRoundTripEveryHostValue) {
    // Every host value 0 .. 32768 (and one 0 more) as two rows of 16385 single-plane
    // samples, with 6 bytes of padding after each row that must stay as they are.
    constexpr int kWidth = 16385, kStride = kWidth + 3;
    std::vector<uint16_t> in(2 * kStride, 0xBEEF);
    // Value v sits in row v / 16385 and column v % 16385: 16385 opens the second row at index
    // 16388, past the three padding samples. The last slot, 32769, is beyond the host range and
    // holds 0 instead.
    for (int v = 0; v < 2 * kWidth; ++v) in[(v / kWidth) * kStride + v % kWidth] = static_cast<uint16_t>(v <= kHostMax16 ? v : 0);
    // Finds the sample that started as host value v, stepping over the padding, so at(in, v) is
    // what v was converted to.
    const auto at = [&](const std::vector<uint16_t>& b, int v) { return b[(v / kWidth) * kStride + v % kWidth]; };
    FilterRecord fr{};
    fr.depth = 16;
    fr.inData = in.data();
    // Row bytes count bytes while kStride counts 16-bit samples: 16388 samples make 32776 bytes.
    fr.inRowBytes = kStride * 2;
    fr.inRect = {0, 0, 2, kWidth};
    fr.inLoPlane = fr.inHiPlane = 0;
    TweakInData(&fr);
    // The expected values match v * 65535 / 32768 rounded to nearest: 32768 gives 65535, 16384
    // gives 32767.5 and so 32768, and 1 gives 1.99997 and so 2.
    EXPECT_EQ(at(in, kHostMax16), 65535);
    EXPECT_EQ(at(in, 16384), 32768);
    EXPECT_EQ(at(in, 1), 2);
    // Index 16385 is the first padding sample after row 0, which changes if the conversion runs
    // over the stride instead of the rectangle's width.
    EXPECT_EQ(in[kWidth], 0xBEEF);
    // The way back works on a copy, reached through the record's out fields, which need the same
    // rectangle, planes and row bytes as the input.
    std::vector<uint16_t> out = in;
    fr.outData = out.data();
    fr.outRowBytes = fr.inRowBytes;
    fr.outRect = fr.inRect;
    fr.outLoPlane = fr.outHiPlane = 0;
    TweakOutData(&fr);
    // The engine range is about twice as fine as the host range, so no two host values share an
    // engine value and the way back must be exact. ASSERT stops at the first mismatch instead of
    // reporting thousands.
    for (int v = 0; v <= kHostMax16; ++v) ASSERT_EQ(at(out, v), v);
    EXPECT_EQ(out[kWidth], 0xBEEF);
    // 8-bit documents are not converted.
    fr.depth = 8;
    // The buffer holds host values again, so any conversion at depth 8 would show as a difference
    // from this copy.
    std::vector<uint16_t> keep = out;
    TweakOutData(&fr);
    EXPECT_EQ(out, keep);
}

TEST(PluginFunctions, BufferSizesAreSixtyFourBit) {
    // The size is planes times width times height times bytes per sample: 3 * 100 * 50 * 1 is
    // 15000, and 4 * 100 * 50 * 2 is 40000.
    EXPECT_EQ(ImageBufferBytes(3, 100, 50, 8), 15000);
    EXPECT_EQ(ImageBufferBytes(4, 100, 50, 16), 40000);
    // 5400000000 is more than 32 bits hold; cut to 32 bits it would be 1105032704, a believable
    // but far too small buffer.
    EXPECT_EQ(ImageBufferBytes(3, 30000, 30000, 16), int64_t{5400000000});
    // A zero or negative side gives 0 bytes, never a negative size.
    EXPECT_EQ(ImageBufferBytes(3, 0, 50, 8), 0);
    EXPECT_EQ(ImageBufferBytes(3, -4, 50, 8), 0);
}

TEST(PluginFunctions, ShareInitScale) {
    // The expected scale is the larger of the height and width ratios of a to b, at least 1, times
    // 100, truncated, plus 1. For heights 100 and 30 that is 333.3, then 333, then 334. A b
    // without height skips the division and gives 1.
    const struct {
        VRect a, b;
        int scale;
    } cases[] = {
        {{0, 0, 100, 100}, {0, 0, 0, 50}, 1},      // b has no height
        {{0, 0, 100, 100}, {0, 0, 100, 100}, 101},  // ratio 1
        {{0, 0, 50, 50}, {0, 0, 100, 100}, 101},    // never below 1
        {{0, 0, 300, 100}, {0, 0, 100, 100}, 301},  // height ratio 3
        {{0, 0, 100, 250}, {0, 0, 100, 100}, 251},  // width ratio 2.5
        {{0, 0, 100, 100}, {0, 0, 30, 100}, 334},   // 3.333.. truncated
    };
    for (const auto& c : cases) EXPECT_EQ(Share_InitScale(c.a, c.b), c.scale);
}

TEST(PluginFunctions, ModesAndColourSpaces) {
    // The two answers are independent: 96-bit RGB passes the input check but has no colour space
    // name, while CMYK has a name and fails the check.
    const struct {
        int16_t mode;
        bool correctInput;
        const char* space;
    } cases[] = {
        {plugInModeRGBColor, true, "DeviceRGB"}, {plugInModeRGB48, true, "DeviceRGB"},
        {plugInModeRGB96, true, nullptr},         {plugInModeCMYKColor, false, "DeviceCMYK"},
        {plugInModeGrayScale, false, nullptr},    {plugInModeLabColor, false, nullptr},
    };
    FilterRecord fr{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fr.imageMode = c.mode;
        gFilterRecord = &fr;
        EXPECT_EQ(CheckIfCorrectInput(), c.correctInput);
        const char* space = mapImageModeToColorSpace(c.mode);
        if (c.space == nullptr) EXPECT_EQ(space, nullptr);
        else EXPECT_STREQ(space, c.space);
    }
    // The global must not keep pointing at the local record after the test. Clearing it also sets
    // up the last two checks: without a record the input is not correct and the scale is 1.
    gFilterRecord = nullptr;
    EXPECT_FALSE(CheckIfCorrectInput());
    EXPECT_EQ(PrecalcScaled(), 1);
}

TEST(PluginFunctions, UsesZvFollowsTheToneSwitches) {
    // gParams is shared by the whole process, so it is put back at the end for the tests that
    // follow.
    const ParametersZV saved = gParams;
    const struct {
        const char* field;
        double on;
    } switches[] = {{"bTint", 1}, {"bTCC", 1}, {"bExposure", 1}, {"bContrast", 1}, {"bSharpen", 1},
                    {"bSkinToneCorr", 1}, {"bDCF", 1}, {"bLightDiffusion", 1}, {"fSkinDepth", 1}};
    ParametersZV off = Defaults();
    // Switching each one off by hand keeps the test independent of which switches the defaults
    // turn on. The names must be rows of the field table, because the pointer from FindZVField is
    // dereferenced directly.
    for (const auto& s : switches) SetZVFieldValue(off, *FindZVField(s.field), 0);
    gParams = off;
    EXPECT_FALSE(usesZV());
    for (const auto& s : switches) {
        SCOPED_TRACE(s.field);
        // Going back to the all-off record each time means that one switch alone has to make
        // usesZV() true.
        gParams = off;
        SetZVFieldValue(gParams, *FindZVField(s.field), s.on);
        EXPECT_TRUE(usesZV());
    }
    gParams = off;
    gParams.fSilkora = true;  // a face feature is not a tone switch
    EXPECT_FALSE(usesZV());
    gParams = saved;
}

TEST(PluginFunctions, OlderPlaneBufferAndFullImageTransfer) {
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        Document doc = TestPicture(20, 10, depth);
        RunOptions o;
        // Top 2, left 3, bottom 8, right 13: 6 rows of 10 pixels, which gives the 60 pixels
        // expected below.
        o.rect = VRect{2, 3, 8, 13};
        PluginCall call(doc, o);
        ASSERT_TRUE(CreateImageBuffer());
        EXPECT_EQ(call.data().width, 10);
        EXPECT_EQ(call.data().height, 6);
        EXPECT_EQ(call.data().pixelCount, 60);
        EXPECT_EQ(call.session().LiveBuffers(), 1);
        ResetImageBufferNormalMethod();
        EXPECT_EQ(call.result(), noErr);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Index of the sample in the 20-pixel-wide document, shifted by the
                    // rectangle's top and left. The first one is (2 * 20 + 3) * 3 = 129, at byte
                    // 258 when samples take two bytes.
                    const size_t i = ((static_cast<size_t>(y + 2) * 20 + x + 3) * 3 + c);
                    int expected = doc.pixels[i];
                    if (depth == 16) {
                        uint16_t v;
                        std::memcpy(&v, doc.pixels.data() + 2 * i, 2);
                        // This buffer has 8 bits per sample at both depths, so a 16-bit sample is
                        // widened to the engine range and its high byte kept: host 16384 becomes
                        // 32768, then 128.
                        expected = HostToEngine16(v) >> 8;
                    }
                    // The buffer is packed without row padding and starts at the rectangle's
                    // corner, so its index uses width 10 and no offset.
                    ASSERT_EQ(call.data().normalBuffer[(y * 10 + x) * 3 + c], expected) << x << "," << y << "," << c;
                }
        DeleteImageBuffer();
        EXPECT_EQ(call.session().LiveBuffers(), 0);
        EXPECT_EQ(call.data().normalBuffer, nullptr);

        // The whole image over the host's input after a whole-image fetch.
        SetInRect(call.Record(), GetWholeImageRect(call.Record()));
        // The rectangle and planes must be set before advanceState, which serves the input that
        // FullImageTransfer then describes.
        call.Record()->inLoPlane = 0;
        call.Record()->inHiPlane = 2;
        ASSERT_EQ(call.Record()->advanceState(), noErr);
        const ZentrovaImageTransfer t = FullImageTransfer();
        EXPECT_EQ(t.width, 20);
        EXPECT_EQ(t.height, 10);
        // The transfer's depth is a flag, 1 for 16 bits and 0 for 8, not a number of bits.
        EXPECT_EQ(t.depth, depth == 16 ? 1 : 0);
        EXPECT_EQ(t.columnBytes, 3 * depth / 8);
        // The stride is the host's own, padding included, so the transfer describes the host's
        // memory and not a packed copy.
        EXPECT_EQ(t.rowBytes, call.Record()->inRowBytes);
        // The samples are interleaved, so the third channel starts two samples after the first: 2
        // bytes at 8 bits, 4 at 16.
        EXPECT_EQ(static_cast<uint8_t*>(t.data[2]) - static_cast<uint8_t*>(t.data[0]), 2 * depth / 8);
        CreateImageBase();
        // The count is still the filter rectangle's 60 pixels, not the 200 of the whole image just
        // fetched.
        EXPECT_EQ(call.data().pixelCount, 60);
    }
}

TEST(PluginFunctions, ApplyZentrovaCorrectsTheBufferOnce) {
    Document doc = TestPicture(64, 48, 8);
    RunOptions o;
    PluginCall call(doc, o);
    const ParametersZV saved = gParams;
    gParams = Defaults();
    gParams.bTint = 1;
    gParams.fContrast = 0.6f;
    ASSERT_EQ(CreateImageBufferFast(), BufferOutcome::Ready);
    ResetImageBufferFastMethod();
    // ApplyZentrova works in place, so the uncorrected pixels are copied first, both to prove a
    // change and to repeat the correction from the same start.
    const std::vector<uint8_t> before(call.data().fastBuffer, call.data().fastBuffer + 64 * 48 * 3);
    ASSERT_TRUE(ApplyZentrova());
    EXPECT_NE(m_pImageBlob, nullptr);
    EXPECT_NE(m_pImageParam, nullptr);
    const std::vector<uint8_t> after(call.data().fastBuffer, call.data().fastBuffer + 64 * 48 * 3);
    EXPECT_NE(after, before);
    // The engine's four-tile correction with the same analysis gives the same pixels.
    std::vector<uint8_t> again = before;
    // Describes the copy as 8-bit, 64 by 48, with packed rows of 192 bytes and the three channels
    // one byte apart.
    ZentrovaImageTransfer t{0, 64, 48, 64 * 3, 3, {again.data(), again.data() + 1, again.data() + 2}};
    int strength = 0;
    // Uses the analysis that ApplyZentrova left in m_pImageParam, so it has to run before
    // FreeZVMemory. One pass from the untouched pixels must land on the plug-in's result, so a
    // correction applied twice or with other settings shows up.
    ASSERT_EQ(_ApplyImageParam(&t, m_pImageParam, 0, 0, 1.0f, 1, TINT_LEVEL3, gParams.fTintScale, gParams.bTCC,
                               gParams.iTCC, 0, static_cast<AGGRESSIVENESS>(gParams.iAggressive), gParams.iGovernor,
                               &strength, gParams.bContrast, gParams.fContrast,
                               static_cast<CONTRASTMODE>(gParams.iDynamicRangeMode), gParams.iBlackEnhance,
                               BIAS_NONE, 0.0f, gParams.bSharpen, gParams.shrp_scal_1, gParams.bSkinToneCorr,
                               SKINTONE_V0, gParams.fSkinToneScale, gParams.bDCF,
                               static_cast<DCFMODE>(gParams.eDCFMode), gParams.bLightDiffusion, 1, nullptr, nullptr),
              0);
    EXPECT_EQ(again, after);
    // Frees the analysis and clears both pointers; the image buffer belongs to the host's buffer
    // procedures and is released separately below.
    FreeZVMemory(true);
    EXPECT_EQ(m_pImageBlob, nullptr);
    EXPECT_EQ(m_pImageParam, nullptr);
    DeleteImageBufferFast();
    EXPECT_EQ(call.session().LiveBuffers(), 0);
    gParams = saved;
}

TEST(PluginFunctions, ScriptKeysAreRowsOfTheFieldTable) {
    // The array ends with a zero key, which the loop counts up to and kScriptKeyCount leaves out.
    const DescriptorKeyID* keys = ScriptKeyArray();
    int n = 0;
    while (keys[n] != 0) ++n;
    EXPECT_EQ(n, kScriptKeyCount);
    // The first character of a key is its highest byte: b, T, i, 0 are 62, 54, 69, 30 in
    // hexadecimal.
    EXPECT_EQ(keys[0], 0x62546930u);  // "bTi0"
    EXPECT_EQ(keys[61], KeyFromText("iUb0"));
    // Written and read back, every carried field survives, in the key order.
    Document doc = TestPicture(4, 4, 8);
    RunOptions o;
    o.repeat = true;
    ParametersZV p = PortraitValues();
    Descriptor written;
    {
        // The block ends this session before Read points the same globals at another one, so the
        // written descriptor is copied out first.
        PluginCall call(doc, o);
        ASSERT_EQ(WriteScriptParameters(p), noErr);
        EXPECT_EQ(call.Record()->descriptorParameters->recordInfo, plugInDialogOptional);
        written = call.session().Written().value();
    }
    // ASSERT, because the loop below indexes 62 items.
    ASSERT_EQ(written.size(), 62u);
    for (int i = 0; i < 62; ++i) EXPECT_EQ(written[i].key, keys[i]);
    const ReadOutcome back = Read(EncodeDescriptor(written), plugInDialogDontDisplay);
    EXPECT_EQ(back.result, noErr);
    // An empty list also shows that each field set in PortraitValues is carried: one without a key
    // would come back as its default and be named here.
    EXPECT_EQ(Differences(back.params, p), std::vector<std::string>{});
}

TEST(PluginScripting, OnlyTheKeysGivenChange) {
    for (int16_t play : {plugInDialogDontDisplay, plugInDialogDisplay, plugInDialogSilent}) {
        SCOPED_TRACE(play);
        const ReadOutcome r =
            Read(EncodeDescriptor({BooleanItem("bFs0", true), IntegerItem("iFs0", 70)}), play);
        EXPECT_EQ(r.result, noErr);
        EXPECT_TRUE(r.paramsRead);
        // The fields are read alike in the three modes; just the display mode asks for the dialog
        // as well.
        EXPECT_EQ(r.showDialog, play == plugInDialogDisplay);
        EXPECT_TRUE(r.params.fSilkora);
        EXPECT_EQ(r.params.iSilkora, 70);
        EXPECT_EQ(Differences(r.params, Defaults()), (std::vector<std::string>{"fSilkora", "iSilkora"}));
    }
}

TEST(PluginScripting, AnUnknownFirstKeyStopsReadingWithTheCloseResult) {
    const ReadOutcome r = Read(EncodeDescriptor({IntegerItem("zzzz", 5), BooleanItem("bTi0", true)}),
                               plugInDialogDontDisplay);
    EXPECT_EQ(r.result, noErr);  // the close result, not readErr
    EXPECT_TRUE(r.paramsRead);
    EXPECT_EQ(r.params.bTint, 0);  // the key after it is not read
    EXPECT_EQ(Differences(r.params, Defaults()), std::vector<std::string>{});
}

TEST(PluginScripting, AValueOfTheWrongTypeStopsReading) {
    // "bFs0" is a boolean key; the host holds an integer under it.
    const ReadOutcome r = Read(EncodeDescriptor({FloatItem("fTi0", 1.25), IntegerItem("bFs0", 1),
                                                 IntegerItem("iFs0", 70)}),
                               plugInDialogDontDisplay);
    EXPECT_NE(r.result, noErr);
    EXPECT_TRUE(r.paramsRead);
    EXPECT_FLOAT_EQ(r.params.fTintScale, 1.25f);
    EXPECT_EQ(Differences(r.params, Defaults()), std::vector<std::string>{"fTintScale"});
}

TEST(PluginScripting, TypesAndRanges) {
    const ParametersZV d = Defaults();
    // Values of every kind are compared as double through ZVFieldValue, so one table serves
    // booleans, integers, floats and enumerations.
    const struct {
        DescriptorItem item;
        const char* field;
        double expected;
    } cases[] = {
        {FloatItem("fTi0", 1.25), "fTintScale", 1.25},
        {BooleanItem("bTi0", true), "bTint", 1},
        {BooleanItem("bFt0", true), "fTeeth", 1},
        {IntegerItem("iUb0", 40), "iUber", 40},
        // Clamped to the field's range.
        {IntegerItem("iOp0", 150), "iOpacity", 100},
        {IntegerItem("iOp0", -5), "iOpacity", 0},
        {IntegerItem("iFs0", 250), "iSilkora", 100},
        {IntegerItem("iPr0", 9), "iPresetNumber", 4},
        {IntegerItem("iFcm", 0), "fbCatchlightMode", 1},
        {IntegerItem("iUb0", 500), "iUber", 200},
        {IntegerItem("iSs0", -99), "iNoiseStrength", -30},
        {FloatItem("fTi0", 7.0), "fTintScale", 1.5},
        {FloatItem("fCo0", -1.0), "fContrast", 0},
        // A NaN and an enumeration outside its set take the default.
        {FloatItem("fSh0", std::nan("")), "shrp_scal_1", d.shrp_scal_1},
        {IntegerItem("eDC0", 99), "eDCFMode", static_cast<double>(d.eDCFMode)},
        {IntegerItem("iAg0", -3), "iAggressive", static_cast<double>(d.iAggressive)},
        {IntegerItem("iSm0", 2), "iSkinDepthMode", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KeyText(c.item.key) + " " + std::to_string(c.item.value));
        const ReadOutcome r = Read(EncodeDescriptor({c.item}), plugInDialogDontDisplay);
        // A value that was clamped or replaced by the default still counts as a successful read.
        ASSERT_EQ(r.result, noErr);
        const ZVField* f = FindZVField(c.field);
        ASSERT_NE(f, nullptr);
        EXPECT_DOUBLE_EQ(ZVFieldValue(r.params, *f), c.expected);
        const std::vector<std::string> changed = Differences(r.params, d);
        // At most one, not exactly one: a case that falls back to the default leaves no difference
        // at all. No other field may move.
        EXPECT_LE(changed.size(), 1u);
    }
}

TEST(PluginScripting, WithoutDescriptorTheDataBlockDecides) {
    Document doc = TestPicture(4, 4, 8);
    for (bool scripting : {false, true}) {
        SCOPED_TRACE(scripting);
        RunOptions o;
        o.scripting = scripting;
        o.repeat = true;  // with scripting: parameters, but no descriptor
        PluginCall call(doc, o);
        for (uint8_t ask : {0, 1}) {
            call.data().askForParameters = ask;
            // show starts as the opposite of the expected answer, so the call has to write it in
            // both rounds.
            bool show = !ask, read = false;
            ParametersZV p = Defaults();
            EXPECT_EQ(ReadScriptParameters(p, &show, &read), noErr);
            EXPECT_EQ(show, ask != 0);
            EXPECT_FALSE(read);
        }
        ParametersZV p = Defaults();
        bool read = false;
        // Without a place for the dialog answer the call is refused, though the other arguments
        // are valid.
        EXPECT_EQ(ReadScriptParameters(p, nullptr, &read), errMissingParameter);
    }
}

TEST(PluginScripting, AFailedPutRecordsNothing) {
    Document doc = TestPicture(4, 4, 8);
    // The first, a middle and the last of the 62 puts, so the clean-up is checked with nothing,
    // some and nearly everything written.
    for (int failing : {1, 30, 62}) {
        SCOPED_TRACE(failing);
        RunOptions o;
        o.repeat = true;
        o.fail.descriptorPut = failing;
        PluginCall call(doc, o);
        // Counted after the session has made its own handles, so any surplus afterwards comes from
        // the write.
        const int handles = call.session().LiveHandles();
        EXPECT_NE(WriteScriptParameters(PortraitValues()), noErr);
        EXPECT_EQ(call.Record()->descriptorParameters->descriptor, nullptr);
        EXPECT_EQ(call.session().LiveHandles(), handles);  // the half-written one is gone
    }
    RunOptions o;
    o.repeat = true;
    o.fail.noWriteDescriptor = true;
    PluginCall call(doc, o);
    // Here the host offers no way to write a descriptor, which is reported as a missing parameter
    // before anything is recorded.
    EXPECT_EQ(WriteScriptParameters(PortraitValues()), errMissingParameter);
    EXPECT_FALSE(call.session().Written().has_value());
}

TEST(TestHostProcedures, GuardBytesShowAStrideMistake) {
    Document doc = TestPicture(12, 6, 16);
    const Document original = doc;
    RunOptions o;
    o.rowPadding = 10;
    Session session(doc, o);
    FilterRecord* fr = session.Record();
    // 32-bit coordinates, as the plug-in asks for them.
    fr->bigDocumentData->PluginUsing32BitCoordinates = 1;
    fr->bigDocumentData->outRect32 = {1, 2, 5, 10};
    fr->outLoPlane = 0;
    fr->outHiPlane = 2;
    ASSERT_EQ(fr->advanceState(), noErr);
    ASSERT_NE(fr->outData, nullptr);
    // The rectangle is 8 pixels wide and 4 rows high: 48 bytes of samples and 10 guard bytes give
    // a stride of 58.
    EXPECT_EQ(fr->outRowBytes, 8 * 3 * 2 + 10);
    // Rows written at an unpadded stride run into the guard bytes of every row.
    auto* out = static_cast<uint8_t*>(fr->outData);
    for (int y = 0; y < 4; ++y) std::memset(out + y * 8 * 3 * 2, 0, 8 * 3 * 2);
    ASSERT_EQ(fr->advanceState(), noErr);  // takes the rows back
    // The unpadded writes cover bytes 0 to 191. The guards start at 48, 106, 164 and 222, so the
    // first three are hit and the last is out of reach.
    EXPECT_EQ(session.Result().strideFaults, 3);
    EXPECT_TRUE(SameOutside(doc, original, {1, 2, 5, 10}));
    // A rectangle outside the document is refused, not served short.
    fr->bigDocumentData->inRect32 = {0, 0, 7, 12};
    fr->inLoPlane = 0;
    fr->inHiPlane = 2;
    // The document has 6 rows and the rectangle ends at row 7.
    EXPECT_EQ(fr->advanceState(), filterBadParameters);
}

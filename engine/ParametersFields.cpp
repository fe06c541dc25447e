// The field table of ParametersZV (see ParametersFields.h) and its typed access.
#include "engine/ParametersFields.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// The member's declared type must be the one its kind stands for; a row that says
// otherwise does not compile.
template <class T>
consteval size_t CheckedOffset(size_t offset, ZVFieldKind kind) {
    bool fits = false;
    switch (kind) {
        case ZVFieldKind::Bool: fits = std::is_same_v<T, bool>; break;
        case ZVFieldKind::Switch:
        case ZVFieldKind::Int: fits = std::is_same_v<T, int32_t>; break;
        case ZVFieldKind::Enum: fits = std::is_same_v<T, int32_t> || std::is_enum_v<T>; break;
        case ZVFieldKind::Float: fits = std::is_same_v<T, float>; break;
        case ZVFieldKind::Colour: fits = std::is_same_v<T, uint32_t>; break;
        case ZVFieldKind::Text: fits = std::is_same_v<T, char*>; break;
        case ZVFieldKind::Pointer: fits = std::is_same_v<T, void*>; break;
    }
    if (!fits) throw "the member's type does not match the row's kind";
    return offset;
}

// Flags travel as one byte in ZVFParams, every other carried field as itself.
template <class T>
consteval size_t CheckedLibraryOffset(size_t offset, ZVFieldKind kind) {
    const bool flag = kind == ZVFieldKind::Bool || kind == ZVFieldKind::Switch;
    bool fits = flag ? std::is_same_v<T, uint8_t> : sizeof(T) == 4 && !std::is_same_v<T, bool>;
    if (kind == ZVFieldKind::Float) fits = std::is_same_v<T, float>;
    if (!fits) throw "the library record's member does not match the row's kind";
    return offset;
}

#define ZV_CARRY_Plain(field, kind) CheckedLibraryOffset<decltype(ZVFParams::field)>(offsetof(ZVFParams, field), kind)
#define ZV_CARRY_Special(field, kind) ZV_CARRY_Plain(field, kind)
#define ZV_CARRY_No(field, kind) kZVNotCarried

#define ZV_ROWF(field, kind, def, lo, hi, compare, carry, flags)                                                   \
    ZVField {                                                                                                      \
        #field, CheckedOffset<decltype(ParametersZV::field)>(offsetof(ParametersZV, field), ZVFieldKind::kind),   \
            ZVFieldKind::kind, static_cast<double>(def), static_cast<double>(lo), static_cast<double>(hi),        \
            ZVCompare::compare, ZVCarry::carry, ZV_CARRY_##carry(field, ZVFieldKind::kind), flags                 \
    }
#define ZV_ROW(field, kind, def, lo, hi, compare, carry) ZV_ROWF(field, kind, def, lo, hi, compare, carry, 0)
// A plain setting: compared and carried as itself.
#define ZV_SET(field, kind, def, lo, hi) ZV_ROW(field, kind, def, lo, hi, Plain, Plain)
// A stage's int32 on/off switch.
#define ZV_SWITCH(field, def) ZV_SET(field, Switch, def, 0, 1)
// A feature of the face stage: its one-byte on flag (off by default) and its
// strength 0 .. 100.
#define ZV_FEATURE(flag, strength, def) ZV_SET(flag, Bool, false, 0, 1), ZV_SET(strength, Int, def, 0, 100)
#define ZV_COLOUR(field, def) ZV_SET(field, Colour, def, 0, kColourMax)

constexpr double kColourMax = 4294967295.0;  // 0xFFFFFFFF

// Where a row's range is marked "chosen", the record's users give no range of their
// own and the one given is what a control can sensibly offer.
constexpr ZVField kFields[] = {
    //     field                  kind     default            lo   hi
    ZV_ROW(bReadOnly,             Bool,    false,             0,   1,          Plain,   No),
    ZV_ROWF(bASS,                 Switch,  0,                 0,   1,          Special, Plain, kZVKeptByReset),
    ZV_SWITCH(bTint, 0),
    ZV_SET(iTintMethod,           Int,     1,                 0,   3),  // chosen: the correction does not read it
    ZV_SET(fTintScale,            Float,   1.0f,              0,   1.5),
    ZV_SWITCH(bTCC, 1),
    ZV_SET(iTCC,                  Int,     5,                 0,   200),
    ZV_SWITCH(bExposure, 1),
    ZV_ROW(iAggressive,           Enum,    AGGRESSIVE_NORMAL, AGGRESSIVE_LOW, AGGRESSIVE_HIGH, Special, Plain),
    // Chosen: the editor's automatic choices are 50, 100 and 150, and a cap above
    // the largest manual strength (150) changes nothing.
    ZV_ROW(iGovernor,             Int,     100,               0,   150,        Special, Plain),
    ZV_ROW(iStrength,             Int,     0,                 0,   150,        Special, Plain),
    ZV_SWITCH(bContrast, 1),
    ZV_SET(fContrast,             Float,   0.0f,              0,   1),
    ZV_SWITCH(bSharpen, 1),
    ZV_SET(shrp_scal_1,           Float,   1.0f,              0,   2),
    ZV_SWITCH(bSkinToneCorr, 1),
    ZV_SET(eSkinToneVersion,      Enum,    SKINTONE_V0,       SKINTONE_V0, SKINTONE_V0),
    ZV_SET(fSkinToneScale,        Float,   1.0f,              0,   1),
    ZV_SWITCH(bDCF, 0),
    ZV_SET(eDCFMode,              Enum,    DCF_STANDARD,      DCF_STANDARD, DCF_VIVID),
    ZV_SWITCH(bLightDiffusion, 0),
    ZV_SWITCH(bNoiseRemoval, 1),
    ZV_SET(iPresetNumber,         Int,     0,                 0,   4),
    ZV_SET(iNoiseStrength,        Int,     0,                 -30, 30),  // an offset
    ZV_SET(iNoiseDetail,          Int,     0,                 -5,  5),   // an offset
    ZV_SET(iNoiseSensitivity,     Int,     -1,                -1,  6),   // -1 = not set
    // -1 = not known. Chosen: above the speed of any camera.
    ZV_ROW(iISO,                  Int,     -1,                -1,  10000000,   Plain,   No),
    ZV_ROW(sCameraModel,          Text,    0,                 0,   0,          Special, No),
    ZV_SET(eRedEye,               Int,     1,                 0,   1),
    ZV_SET(iOpacity,              Int,     100,               0,   100),  // percent
    ZV_SET(iContrastMode,         Enum,    CONTRAST_STANDARD, CONTRAST_STANDARD, CONTRAST_ALTERNATIVE),
    ZV_FEATURE(fSkinDepth, iSkinDepth, 50),
    // The enumeration's values; the editor offers normal (2) and bright (3).
    ZV_SET(iSkinDepthMode,        Enum,    BIAS_NORMAL,       BIAS_NONE, BIAS_BRIGHT),
    ZV_FEATURE(fSilkora, iSilkora, 50),
    // Modes and types of the face stage: the adapter hands the face engine x + 1,
    // limited to the engine's count, so these are the values that stay distinct.
    ZV_SET(iSilkoraMode,          Int,     0,                 0,   1),
    ZV_SET(iSilkoraType,          Int,     2,                 0,   2),
    ZV_FEATURE(fTeeth, iTeeth, 50),
    ZV_FEATURE(fFaceslim, iFaceslim, 50),
    ZV_FEATURE(fEyeenh, iEyeenh, 50),
    ZV_FEATURE(fEyeenl, iEyeenl, 50),
    ZV_FEATURE(fEyecirc, iEyecirc, 50),
    ZV_FEATURE(fCatchlight, iCatchlight, 50),
    ZV_SET(fComplexionAdjustment, Bool,    false,             0,   1),
    ZV_FEATURE(fBlemish, iBlemish, 50),
    ZV_FEATURE(fDeflash, iDeflash, 50),
    ZV_SET(fbCatchlightMode,      Int,     1,                 1,   5),  // the face engine's catch-light modes
    // Stretch of 8-bit images: 0 always, 1 with exposure or contrast, 2 never.
    ZV_SET(iDynamicRangeMode,     Int,     0,                 0,   2),
    ZV_FEATURE(fSkinToning, iSkinToning, 20),
    ZV_SET(iSkinToningMode,       Int,     0,                 0,   1),
    ZV_SET(iSkinToningType,       Int,     2,                 0,   4),
    ZV_FEATURE(fBlush, iBlush, 20),
    ZV_FEATURE(fLipSharpen, iLipSharpen, 20),
    ZV_SET(iLipSharpenType,       Int,     1,                 0,   2),
    // Master strength, 100 = neutral; s = iUber - 100 runs from -100 to 100.
    ZV_ROW(iUber,                 Int,     100,               0,   200,        Ignored, No),
    // Look-up-table indexes, -1 = none. Chosen: an index into a list of tables.
    ZV_ROW(inLUT,                 Int,     -1,                -1,  255,        Plain,   Special),
    ZV_ROW(outLUT,                Int,     -1,                -1,  255,        Plain,   Special),
    ZV_SET(iOutLUTstrength,       Int,     100,               0,   100),  // percent
    ZV_SET(iInLUTstrength,        Int,     100,               0,   100),  // percent
    ZV_COLOUR(colorSkinToning, 0xFFF5BCA9u),
    ZV_COLOUR(colorBlush, 0xFFFD7171u),
    // The values the correction uses; the pipeline clamps to them before it.
    ZV_SET(iBlackEnhance,         Int,     12,                1,   254),
    ZV_ROW(bSupportedVersion,     Bool,    true,              0,   1,          Ignored, No),
    ZV_ROW(zvversion,             Int,     2,                 1,   2,          Ignored, No),  // 2 = current
    ZV_FEATURE(fMascara, iMascara, 50),
    ZV_FEATURE(fEyeshadow, iEyeshadow, 50),
    ZV_FEATURE(fEyeliner, iEyeliner, 50),
    ZV_FEATURE(fLipstick, iLipstick, 50),
    ZV_FEATURE(fLipliner, iLipliner, 50),
    // Make-up styles as the face engine numbers them.
    ZV_SET(iMascaraTopType,       Int,     1,                 1,   6),
    ZV_SET(iMascaraBottomType,    Int,     1,                 1,   6),
    ZV_SET(iEyeshadowType,        Int,     1,                 1,   4),
    ZV_SET(iEyelinerType,         Int,     1,                 1,   6),
    ZV_COLOUR(colorEyeshadowHi, 0xFFFACBACu),
    ZV_COLOUR(colorEyeshadowMed, 0xFFFF8284u),
    ZV_COLOUR(colorEyeshadowLo, 0xFF401F1Au),
    ZV_COLOUR(colorLipstick, 0xFFFF5655u),
    ZV_COLOUR(colorLipLiner, 0xFF960000u),
    ZV_ROW(inLUTPtr,              Pointer, 0,                 0,   0,          Ignored, No),
    ZV_ROW(outLUTPtr,             Pointer, 0,                 0,   0,          Ignored, No),
    // Set until the record receives a copy of real settings.
    ZV_ROWF(invalidParams,        Bool,    true,              0,   1,          Ignored, No, kZVState),
};

#undef ZV_COLOUR
#undef ZV_FEATURE
#undef ZV_SWITCH
#undef ZV_SET
#undef ZV_ROW
#undef ZV_ROWF
#undef ZV_CARRY_No
#undef ZV_CARRY_Special
#undef ZV_CARRY_Plain

template <class T>
T Load(const ParametersZV& p, size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const char*>(&p) + offset, sizeof v);
    return v;
}

template <class T>
void Store(ParametersZV& p, size_t offset, T v) {
    std::memcpy(reinterpret_cast<char*>(&p) + offset, &v, sizeof v);
}

}  // namespace

std::span<const ZVField> ZVFields() { return kFields; }

const ZVField* FindZVField(std::string_view name) {
    for (const ZVField& f : kFields)
        if (name == f.name) return &f;
    return nullptr;
}

bool ZVFieldInRange(const ZVField& f, double v) {
    if (!(v >= f.lo && v <= f.hi)) return false;  // a NaN fails both
    return f.kind == ZVFieldKind::Float || std::trunc(v) == v;
}

double ZVFieldValue(const ParametersZV& p, const ZVField& f) {
    switch (f.kind) {
        case ZVFieldKind::Bool: return Load<bool>(p, f.offset) ? 1.0 : 0.0;
        case ZVFieldKind::Switch:
        case ZVFieldKind::Int:
        case ZVFieldKind::Enum: return Load<int32_t>(p, f.offset);
        case ZVFieldKind::Float: return Load<float>(p, f.offset);
        case ZVFieldKind::Colour: return Load<uint32_t>(p, f.offset);
        case ZVFieldKind::Text:
        case ZVFieldKind::Pointer: return Load<void*>(p, f.offset) != nullptr ? 1.0 : 0.0;
    }
    return 0.0;
}

void SetZVFieldValue(ParametersZV& p, const ZVField& f, double v) {
    switch (f.kind) {
        case ZVFieldKind::Bool: Store<bool>(p, f.offset, v != 0.0); break;
        case ZVFieldKind::Switch:
        case ZVFieldKind::Int:
        case ZVFieldKind::Enum: Store<int32_t>(p, f.offset, static_cast<int32_t>(v)); break;
        case ZVFieldKind::Float: Store<float>(p, f.offset, static_cast<float>(v)); break;
        case ZVFieldKind::Colour: Store<uint32_t>(p, f.offset, static_cast<uint32_t>(v)); break;
        case ZVFieldKind::Text:
        case ZVFieldKind::Pointer: Store<void*>(p, f.offset, nullptr); break;
    }
}

bool ZVFieldSame(const ParametersZV& a, const ParametersZV& b, const ZVField& f) {
    switch (f.kind) {
        case ZVFieldKind::Bool: return Load<uint8_t>(a, f.offset) == Load<uint8_t>(b, f.offset);
        case ZVFieldKind::Float: return Load<float>(a, f.offset) == Load<float>(b, f.offset);
        case ZVFieldKind::Text:
        case ZVFieldKind::Pointer: return Load<void*>(a, f.offset) == Load<void*>(b, f.offset);
        default: return Load<uint32_t>(a, f.offset) == Load<uint32_t>(b, f.offset);
    }
}

// Master strength: one value (iUber, 100 = neutral) that turns every strength of
// a correction up toward its maximum or down toward its minimum.
#include <cstring>

#include "engine/Zentrova.h"

namespace {

int clampStrength(int s) { return s < -100 ? -100 : (s > 100 ? 100 : s); }

// The curve with s already clamped. Single precision throughout.
float uberCurve(float value, float min, float max, int s) {
    // Goes s percent of the way from value to max: 50 with max 200 and s = 40 gives 50 + 150 x 0.4
    // = 110.
    if (s > 0) return value + ((max - value) * static_cast<float>(s)) / 100.0f;
    // Keeps s + 100 percent of the distance above min: 50 with min 0 and s = -40 gives 30. s = 0
    // returns the value and s = -100 gives min.
    return ((value - min) * static_cast<float>(s + 100)) / 100.0f + min;
}

// Rounds toward zero, so 4.5 becomes 4 and -4.5 becomes -4.
int32_t truncInt(float v) { return static_cast<int32_t>(v); }

// The strengths that move with the master strength, by name, in the order
// CopyWithUberStrength treats them. Each entry knows how to reach its field.
struct ScaledFloat {
    // Key for GetMax; a misspelt name would silently get the default maximum of 100.
    const char* name;
    // A pointer to member, so one table serves whichever object the copy methods run on.
    float ParametersZV::*field;
};
struct ScaledInt {
    const char* name;
    int32_t ParametersZV::*field;
};

constexpr ScaledFloat kFloatStrengths[] = {
    {"fTintScale", &ParametersZV::fTintScale},
    {"fContrast", &ParametersZV::fContrast},
    {"shrp_scal_1", &ParametersZV::shrp_scal_1},
    {"fSkinToneScale", &ParametersZV::fSkinToneScale},
};
constexpr ScaledInt kToneIntStrengths[] = {
    {"iTCC", &ParametersZV::iTCC},
    {"iStrength", &ParametersZV::iStrength},
};
// Both copy methods use the fixed range 0 to 100 for these and do not look up their names.
constexpr ScaledInt kFaceStrengths[] = {
    {"iSkinDepth", &ParametersZV::iSkinDepth},   {"iSilkora", &ParametersZV::iSilkora},
    {"iTeeth", &ParametersZV::iTeeth},           {"iFaceslim", &ParametersZV::iFaceslim},
    {"iEyeenh", &ParametersZV::iEyeenh},         {"iEyeenl", &ParametersZV::iEyeenl},
    {"iEyecirc", &ParametersZV::iEyecirc},       {"iCatchlight", &ParametersZV::iCatchlight},
    {"iBlemish", &ParametersZV::iBlemish},       {"iDeflash", &ParametersZV::iDeflash},
    {"iSkinToning", &ParametersZV::iSkinToning}, {"iBlush", &ParametersZV::iBlush},
    {"iLipSharpen", &ParametersZV::iLipSharpen}, {"iMascara", &ParametersZV::iMascara},
    {"iEyeshadow", &ParametersZV::iEyeshadow},   {"iEyeliner", &ParametersZV::iEyeliner},
    {"iLipstick", &ParametersZV::iLipstick},     {"iLipliner", &ParametersZV::iLipliner},
};
// Stops the build when an entry is added or dropped without updating the count.
static_assert(sizeof(kFaceStrengths) / sizeof(kFaceStrengths[0]) == 18);

}  // namespace

float Uber(float value, float min, float max, int s) { return uberCurve(value, min, max, clampStrength(s)); }

// Solves uberCurve for its input: 110 with max 200 and s = 40 gives (110 - 80) / 0.6 = 50. s is
// not clamped here, so it must already lie within -100 to 100.
float Rebu(float value, float min, float max, int s) {
    if (s > 0) {
        // At s = 100 the forward curve maps every value to max and the divisor would be 0. With
        // 0.999 the result stays finite, and max maps back to max.
        const float t = s == 100 ? 0.999f : static_cast<float>(s) / 100.0f;
        return (value - max * t) / (1.0f - t);
    }
    const float d = (value - min) * 100.0f;
    // The matching case at the lower end, where s + 100 would be 0; a value equal to min returns
    // min.
    if (s == -100) return d / 0.001f + min;
    return d / static_cast<float>(s + 100) + min;
}

// Matching is exact and case-sensitive; null and unlisted names get 100.
float ParametersZV::GetMax(const char* name) {
    if (name == nullptr) return 100.0f;
    static const struct {
        const char* name;
        float max;
    } kMaxima[] = {
        {"iStrength", 150.0f},      {"iTCC", 200.0f},     {"fTintScale", 1.5f},
        {"iNoiseSensitivity", 6.0f}, {"fSkinToneScale", 1.0f}, {"fContrast", 1.0f},
        {"iSkinDepth", 100.0f},     {"shrp_scal_1", 2.0f},
    };
    for (const auto& m : kMaxima)
        if (std::strcmp(m.name, name) == 0) return m.max;
    return 100.0f;
}

float ParametersZV::GetUberValue(const char* name, float value, int s) {
    if (name != nullptr && std::strcmp(name, "iStrengthOffset") == 0) return Uber(value, -30.0f, 30.0f, s);
    // The sign of s is flipped: value 1 with s = 50 becomes 6 x 0.5 - 5 = -2.
    if (name != nullptr && std::strcmp(name, "iDetailOffset") == 0) return Uber(value, -5.0f, 5.0f, -s);
    return Uber(value, 0.0f, GetMax(name), s);
}

// Ranges and signs must mirror GetUberValue, or the two no longer undo each other.
float ParametersZV::GetReverseUberValue(const char* name, float value, int s) {
    if (name != nullptr && std::strcmp(name, "iStrengthOffset") == 0) return Rebu(value, -30.0f, 30.0f, s);
    if (name != nullptr && std::strcmp(name, "iDetailOffset") == 0) return Rebu(value, -5.0f, 5.0f, -s);
    return Rebu(value, 0.0f, GetMax(name), s);
}

void ParametersZV::CopyWithUberStrength(const ParametersZV* src, int s) {
    if (src == nullptr) return;
    // Has to come first, since the lines below scale this object's own fields in place.
    CopyParams(src);
    if (s != 0 && bExposure != 0) bASS = 0;
    const int sc = clampStrength(s);
    for (const auto& f : kFloatStrengths) this->*f.field = uberCurve(this->*f.field, 0.0f, GetMax(f.name), sc);
    for (const auto& f : kToneIntStrengths)
        this->*f.field = truncInt(uberCurve(static_cast<float>(this->*f.field), 0.0f, GetMax(f.name), sc));
    // A signed range, so 0 is the midpoint: s = 50 turns 0 into 15, and s = -50 turns it into -15.
    iNoiseStrength = truncInt(uberCurve(static_cast<float>(iNoiseStrength), -30.0f, 30.0f, sc));
    // The noise detail moves against the master strength.
    iNoiseDetail = truncInt(uberCurve(static_cast<float>(iNoiseDetail), -5.0f, 5.0f, clampStrength(-s)));
    if (s != 0) iOpacity = 100;
    for (const auto& f : kFaceStrengths)
        this->*f.field = truncInt(uberCurve(static_cast<float>(this->*f.field), 0.0f, 100.0f, sc));
}

// Integer fields may not return exactly, because both directions truncate: iTeeth 33 at s = 50
// becomes 66 and comes back as 32. iOpacity stays as copied, since the forward method overwrites
// it without a trace.
void ParametersZV::CopyWithReverseUberStrength(const ParametersZV* src, int s) {
    if (src == nullptr) return;
    CopyParams(src);
    if (s != 0 && bExposure != 0) bASS = 0;
    for (const auto& f : kFloatStrengths) this->*f.field = Rebu(this->*f.field, 0.0f, GetMax(f.name), s);
    for (const auto& f : kToneIntStrengths)
        this->*f.field = truncInt(Rebu(static_cast<float>(this->*f.field), 0.0f, GetMax(f.name), s));
    iNoiseStrength = truncInt(Rebu(static_cast<float>(iNoiseStrength), -30.0f, 30.0f, s));
    iNoiseDetail = truncInt(Rebu(static_cast<float>(iNoiseDetail), -5.0f, 5.0f, -s));
    for (const auto& f : kFaceStrengths)
        this->*f.field = truncInt(Rebu(static_cast<float>(this->*f.field), 0.0f, 100.0f, s));
}

void ParametersZV::CopyWithUberStrengthApps(const ParametersZV* src, int s) {
    if (src == nullptr) return;
    const int sc = clampStrength(s);
    float sharpen;
    float tcc;
    if (sc > 0) {
        // Computed from src before CopyWithUberStrength runs; if src is this object, that call
        // would already have scaled both fields. The ceiling here is 1.5, not the 2 of GetMax.
        sharpen = uberCurve(src->shrp_scal_1, 0.0f, 1.5f, sc);
        // A positive s lifts iTCC toward 50 at most: 20 at s = 50 gives 35, while 80 is its own
        // target and stays 80.
        const int32_t target = src->iTCC > 50 ? src->iTCC : 50;
        tcc = uberCurve(static_cast<float>(src->iTCC), 0.0f, static_cast<float>(target), sc);
    } else {
        // The maximum passed as 0 has no effect, because uberCurve ignores it for s <= 0.
        sharpen = uberCurve(src->shrp_scal_1, 0.0f, 0.0f, sc);
        tcc = uberCurve(static_cast<float>(src->iTCC), 0.0f, 0.0f, sc);
    }
    CopyWithUberStrength(src, s);
    // Must follow the call above, which writes both fields with the general maxima.
    shrp_scal_1 = sharpen;
    iTCC = truncInt(tcc);
}

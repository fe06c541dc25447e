// The image-correction engine: the correction parameter record and the transfer
// record that every engine stage works on.
#pragma once

#include <cstddef>
#include <cstdint>

// Automatic-exposure aggressiveness (`iAggressive`).
enum AGGRESSIVENESS : int32_t { AGGRESSIVE_LOW = 0, AGGRESSIVE_NORMAL = 1, AGGRESSIVE_HIGH = 2 };

// Skin-tone version (`eSkinToneVersion`); always 0 here.
enum SKINTONEVERSION : int32_t { SKINTONE_V0 = 0 };

// Colour-fidelity table (`eDCFMode`): 1 vivid, any other value standard.
enum DCFMODE : int32_t { DCF_STANDARD = 0, DCF_VIVID = 1 };

// Tone-curve family (`iContrastMode`): 0 standard, any other value alternative.
enum CONTRASTMODE : int32_t { CONTRAST_STANDARD = 0, CONTRAST_ALTERNATIVE = 1 };

// Pair of bias curves used by skin depth (`iSkinDepthMode`).
enum BIASCURVE : int32_t { BIAS_NONE = 0, BIAS_SOFT = 1, BIAS_NORMAL = 2, BIAS_BRIGHT = 3 };

// Edition codes understood by ParametersZV::DisableUnsupported.
enum ZV_EDITION : int32_t {
    ZV_EDITION_OTHER = 0,
    ZV_EDITION_EXPOSURE = 1,
    ZV_EDITION_EYES = 2,
    ZV_EDITION_SKIN = 3
};

// One image handed to an engine stage. Borrows the caller's interleaved pixels;
// `data` points at the first R, G and B sample of pixel (0, 0).
struct ZentrovaImageTransfer {
    int32_t depth;        // 0 = 8 bits per sample, 1 = 16 bits (native order)
    int32_t width;
    int32_t height;
    // Counted in bytes even for 16-bit samples, so stepping between rows needs byte pointers, not
    // sample pointers.
    int32_t rowBytes;     // bytes from one row to the next
    // Covers the whole pixel, including samples other than R, G and B: three 16-bit samples give
    // 6, four give 8.
    int32_t columnBytes;  // bytes from one pixel to the next
    // Sample c of pixel (x, y) lies at data[c] + y * rowBytes + x * columnBytes. The three
    // pointers also carry the channel order: for B, G, R bytes starting at p they are p + 2, p + 1
    // and p.
    void* data[3];
};

// Holds with 8-byte pointers: five 4-byte fields end at 20, four bytes of padding bring data to
// 24, and three pointers end at 48.
static_assert(sizeof(ZentrovaImageTransfer) == 48);
static_assert(offsetof(ZentrovaImageTransfer, depth) == 0);
static_assert(offsetof(ZentrovaImageTransfer, width) == 4);
static_assert(offsetof(ZentrovaImageTransfer, height) == 8);
static_assert(offsetof(ZentrovaImageTransfer, rowBytes) == 12);
static_assert(offsetof(ZentrovaImageTransfer, columnBytes) == 16);
static_assert(offsetof(ZentrovaImageTransfer, data) == 24);

// Parameter record of the engine's library interface: the correction fields of
// ParametersZV with one-byte flags and presence bytes for the look-up indexes.
struct ZVFParams {
    // The one-byte flags leave alignment gaps: bASS and bTint take offsets 0 and 1 and iTintMethod
    // starts at 4. The gap bytes carry no value, so compare records field by field.
    uint8_t bASS;
    uint8_t bTint;
    int32_t iTintMethod;
    float fTintScale;
    uint8_t bTCC;
    int32_t iTCC;
    uint8_t bExposure;
    int32_t iAggressive;
    int32_t iGovernor;
    int32_t iStrength;
    uint8_t bContrast;
    float fContrast;
    uint8_t bSharpen;
    float shrp_scal_1;
    uint8_t bSkinToneCorr;
    int32_t eSkinToneVersion;
    float fSkinToneScale;
    uint8_t bDCF;
    int32_t eDCFMode;
    uint8_t bLightDiffusion;
    uint8_t bNoiseRemoval;
    int32_t iPresetNumber;
    int32_t iNoiseStrength;
    int32_t iNoiseDetail;
    int32_t iNoiseSensitivity;
    int32_t eRedEye;
    int32_t iOpacity;
    int32_t iContrastMode;
    // The f prefix marks two kinds of field: this is a one-byte flag, while fTintScale, fContrast
    // and fSkinToneScale are floats.
    uint8_t fSkinDepth;
    int32_t iSkinDepth;
    int32_t iSkinDepthMode;
    uint8_t fSilkora;
    int32_t iSilkora;
    int32_t iSilkoraMode;
    uint8_t fTeeth;
    int32_t iTeeth;
    uint8_t fFaceslim;
    int32_t iFaceslim;
    uint8_t fEyeenh;
    int32_t iEyeenh;
    uint8_t fEyeenl;
    int32_t iEyeenl;
    uint8_t fEyecirc;
    int32_t iEyecirc;
    uint8_t fCatchlight;
    int32_t iCatchlight;
    uint8_t fBlemish;
    int32_t iBlemish;
    uint8_t fDeflash;
    int32_t iDeflash;
    // An int32 mode in spite of its prefix, so it must not be narrowed like the one-byte flags.
    int32_t fbCatchlightMode;
    // Stands apart from the other Silkora fields, whereas ParametersZV keeps it right after
    // iSilkoraMode. The two records differ in order as well as in widths, so no block copy can
    // convert one into the other.
    int32_t iSilkoraType;
    uint8_t fSkinToning;
    int32_t iSkinToning;
    int32_t iSkinToningMode;
    int32_t iSkinToningType;
    uint8_t fBlush;
    int32_t iBlush;
    uint8_t fLipSharpen;
    int32_t iLipSharpen;
    int32_t iLipSharpenType;
    uint8_t fComplexionAdjustment;
    int32_t iDynamicRangeMode;
    int32_t inLUT;
    // ParametersZV has no field of this name, just inLUT and inLUTPtr, so this byte cannot be
    // copied across like its neighbours.
    uint8_t hasInLUT;
    int32_t outLUT;
    uint8_t hasOutLUT;
    int32_t iOutLUTstrength;
    int32_t iInLUTstrength;
    uint32_t colorSkinToning;
    uint32_t colorBlush;
    int32_t iBlackEnhance;
    uint8_t fMascara;
    int32_t iMascara;
    uint8_t fEyeshadow;
    int32_t iEyeshadow;
    uint8_t fEyeliner;
    int32_t iEyeliner;
    uint8_t fLipstick;
    int32_t iLipstick;
    uint8_t fLipliner;
    int32_t iLipliner;
    int32_t iMascaraTopType;
    int32_t iMascaraBottomType;
    int32_t iEyeshadowType;
    int32_t iEyelinerType;
    uint32_t colorEyeshadowHi;
    uint32_t colorEyeshadowMed;
    uint32_t colorEyeshadowLo;
    uint32_t colorLipstick;
    uint32_t colorLipLiner;
};

// The master-strength curve and its inverse (s = iUber - 100).
float Uber(float value, float min, float max, int s);
// Takes the same range and s as Uber; undoing a value needs the min, max and s it was made with.
float Rebu(float value, float min, float max, int s);

// The correction parameter record. Plain data, copied by value; the camera model
// text and the look-up-table pointers are borrowed.
class ParametersZV {
public:
    ParametersZV();
    // Explicit, so a pointer does not silently turn into a whole record where one is expected.
    explicit ParametersZV(const ParametersZV* other);
    // Releases nothing: the camera model text and the table pointers stay with whoever owns them.
    ~ParametersZV() = default;

    void SetToDefault();
    void SetToDummy();
    void CopyParams(const ParametersZV* other);
    bool IsEqual(const ParametersZV* other) const;
    bool doZV() const;
    bool doFB() const;
    // Takes a plain int, so the ZV_EDITION values convert without a cast and the compiler accepts
    // other numbers too.
    bool DisableUnsupported(int edition);
    // ZVFParams has no place for iISO, sCameraModel, iUber, zvversion or the table pointers, so a
    // round trip through it cannot carry them.
    void ToZVFParams(ZVFParams* out) const;
    void FromZVFParams(const ZVFParams* in);

    // Master strength.
    static float GetMax(const char* name);
    // The field is chosen by its name as text. Renaming a member does not update such strings, and
    // the compiler does not notice a mismatch. Integer fields pass through float here.
    static float GetUberValue(const char* name, float value, int s);
    static float GetReverseUberValue(const char* name, float value, int s);
    // The result goes into this object; src is const.
    void CopyWithUberStrength(const ParametersZV* src, int s);
    void CopyWithReverseUberStrength(const ParametersZV* src, int s);
    void CopyWithUberStrengthApps(const ParametersZV* src, int s);

    bool bReadOnly;
    // Flags such as this one are four bytes wide here and one byte in ZVFParams. A plain cast on
    // the way out would turn 256 into 0, so a nonzero test is the form that keeps the meaning.
    int32_t bASS;
    int32_t bTint;
    int32_t iTintMethod;
    float fTintScale;
    int32_t bTCC;
    int32_t iTCC;
    int32_t bExposure;
    int32_t iAggressive;
    int32_t iGovernor;
    int32_t iStrength;
    int32_t bContrast;
    float fContrast;
    int32_t bSharpen;
    float shrp_scal_1;
    int32_t bSkinToneCorr;
    // Held as int32_t and not as the enum type, like eDCFMode and iAggressive, so numbers without
    // an enumerator can be stored and reading one back as the enum needs a cast.
    int32_t eSkinToneVersion;
    float fSkinToneScale;
    int32_t bDCF;
    int32_t eDCFMode;
    int32_t bLightDiffusion;
    int32_t bNoiseRemoval;
    int32_t iPresetNumber;
    int32_t iNoiseStrength;
    int32_t iNoiseDetail;
    int32_t iNoiseSensitivity;
    int32_t iISO;
    // Copying the record copies this pointer and not the text, so the text must outlive the copies
    // that use it.
    char* sCameraModel;
    int32_t eRedEye;
    int32_t iOpacity;
    int32_t iContrastMode;
    bool fSkinDepth;
    int32_t iSkinDepth;
    int32_t iSkinDepthMode;
    bool fSilkora;
    int32_t iSilkora;
    int32_t iSilkoraMode;
    int32_t iSilkoraType;
    bool fTeeth;
    int32_t iTeeth;
    bool fFaceslim;
    int32_t iFaceslim;
    bool fEyeenh;
    int32_t iEyeenh;
    bool fEyeenl;
    int32_t iEyeenl;
    bool fEyecirc;
    int32_t iEyecirc;
    bool fCatchlight;
    int32_t iCatchlight;
    // Has no value field after it, so fBlemish follows directly at 209 and both flags share the
    // four bytes before iBlemish at 212.
    bool fComplexionAdjustment;
    bool fBlemish;
    int32_t iBlemish;
    bool fDeflash;
    int32_t iDeflash;
    int32_t fbCatchlightMode;
    int32_t iDynamicRangeMode;
    bool fSkinToning;
    int32_t iSkinToning;
    int32_t iSkinToningMode;
    int32_t iSkinToningType;
    bool fBlush;
    int32_t iBlush;
    bool fLipSharpen;
    int32_t iLipSharpen;
    int32_t iLipSharpenType;
    // The master-strength functions take this less 100 as s: 130 gives s = 30 and 70 gives s =
    // -30.
    int32_t iUber;
    int32_t inLUT;
    int32_t outLUT;
    int32_t iOutLUTstrength;
    int32_t iInLUTstrength;
    uint32_t colorSkinToning;
    uint32_t colorBlush;
    int32_t iBlackEnhance;
    bool bSupportedVersion;
    int32_t zvversion;
    bool fMascara;
    int32_t iMascara;
    bool fEyeshadow;
    int32_t iEyeshadow;
    bool fEyeliner;
    int32_t iEyeliner;
    bool fLipstick;
    int32_t iLipstick;
    bool fLipliner;
    int32_t iLipliner;
    int32_t iMascaraTopType;
    int32_t iMascaraBottomType;
    int32_t iEyeshadowType;
    int32_t iEyelinerType;
    uint32_t colorEyeshadowHi;
    uint32_t colorEyeshadowMed;
    uint32_t colorEyeshadowLo;
    uint32_t colorLipstick;
    uint32_t colorLipLiner;
    void* inLUTPtr;
    void* outLUTPtr;
    // Ends at byte 401, and pointer alignment pads the record to 408. A small field added after it
    // could fit in that padding without changing sizeof, so the size check would not notice it.
    bool invalidParams;
};

// The record's layout is shared with stored presets and the scripting keys.
static_assert(sizeof(ParametersZV) == 408);
// These checks stop the build when a change shifts one of the listed fields, instead of letting
// stored values land in the wrong member.
static_assert(offsetof(ParametersZV, bReadOnly) == 0);
static_assert(offsetof(ParametersZV, bASS) == 4);
static_assert(offsetof(ParametersZV, fTintScale) == 16);
static_assert(offsetof(ParametersZV, iStrength) == 40);
static_assert(offsetof(ParametersZV, shrp_scal_1) == 56);
static_assert(offsetof(ParametersZV, iISO) == 104);
// iISO ends at 108 and the pointer needs 8-byte alignment, which leaves four bytes of padding
// before it.
static_assert(offsetof(ParametersZV, sCameraModel) == 112);
static_assert(offsetof(ParametersZV, eRedEye) == 120);
static_assert(offsetof(ParametersZV, fSkinDepth) == 132);
static_assert(offsetof(ParametersZV, iSkinDepth) == 136);
static_assert(offsetof(ParametersZV, fSilkora) == 144);
static_assert(offsetof(ParametersZV, iSilkoraType) == 156);
static_assert(offsetof(ParametersZV, fComplexionAdjustment) == 208);
static_assert(offsetof(ParametersZV, fBlemish) == 209);
static_assert(offsetof(ParametersZV, iBlemish) == 212);
static_assert(offsetof(ParametersZV, fbCatchlightMode) == 224);
static_assert(offsetof(ParametersZV, iDynamicRangeMode) == 228);
static_assert(offsetof(ParametersZV, iUber) == 268);
static_assert(offsetof(ParametersZV, colorSkinToning) == 288);
static_assert(offsetof(ParametersZV, iBlackEnhance) == 296);
static_assert(offsetof(ParametersZV, bSupportedVersion) == 300);
static_assert(offsetof(ParametersZV, zvversion) == 304);
static_assert(offsetof(ParametersZV, fMascara) == 308);
static_assert(offsetof(ParametersZV, iLipliner) == 344);
static_assert(offsetof(ParametersZV, colorEyeshadowHi) == 364);
static_assert(offsetof(ParametersZV, colorLipLiner) == 380);
static_assert(offsetof(ParametersZV, inLUTPtr) == 384);
static_assert(offsetof(ParametersZV, outLUTPtr) == 392);
static_assert(offsetof(ParametersZV, invalidParams) == 400);

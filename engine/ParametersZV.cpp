// The correction parameter record: defaults, copy, comparison, the stage
// predicates, the edition filter and the library-interface conversion.
#include "engine/Zentrova.h"

#include <cstring>

ParametersZV::ParametersZV() {
    invalidParams = true;
    bASS = 0;
    SetToDefault();
}

ParametersZV::ParametersZV(const ParametersZV* other) {
    bASS = 0;
    SetToDefault();
    CopyParams(other);
}

// Every field but bASS, which a reset keeps.
void ParametersZV::SetToDefault() {
    bReadOnly = false;
    bTint = 0;
    iTintMethod = 1;
    fTintScale = 1.0f;
    bTCC = 1;
    iTCC = 5;
    bExposure = 1;
    iAggressive = AGGRESSIVE_NORMAL;
    iGovernor = 100;
    iStrength = 0;
    bContrast = 1;
    fContrast = 0.0f;
    bSharpen = 1;
    shrp_scal_1 = 1.0f;
    bSkinToneCorr = 1;
    eSkinToneVersion = SKINTONE_V0;
    fSkinToneScale = 1.0f;
    bDCF = 0;
    eDCFMode = DCF_STANDARD;
    bLightDiffusion = 0;
    bNoiseRemoval = 1;
    iPresetNumber = 0;
    iNoiseStrength = 0;
    iNoiseDetail = 0;
    iNoiseSensitivity = -1;
    iISO = -1;
    sCameraModel = nullptr;
    eRedEye = 1;
    iOpacity = 100;
    iContrastMode = CONTRAST_STANDARD;
    fSkinDepth = false;
    iSkinDepth = 50;
    iSkinDepthMode = BIAS_NORMAL;
    fSilkora = false;
    iSilkora = 50;
    iSilkoraMode = 0;
    iSilkoraType = 2;
    fTeeth = false;
    iTeeth = 50;
    fFaceslim = false;
    iFaceslim = 50;
    fEyeenh = false;
    iEyeenh = 50;
    fEyeenl = false;
    iEyeenl = 50;
    fEyecirc = false;
    iEyecirc = 50;
    fCatchlight = false;
    iCatchlight = 50;
    fComplexionAdjustment = false;
    fBlemish = false;
    iBlemish = 50;
    fDeflash = false;
    iDeflash = 50;
    fbCatchlightMode = 1;
    iDynamicRangeMode = 0;
    fSkinToning = false;
    iSkinToning = 20;
    iSkinToningMode = 0;
    iSkinToningType = 2;
    fBlush = false;
    iBlush = 20;
    fLipSharpen = false;
    iLipSharpen = 20;
    iLipSharpenType = 1;
    iUber = 100;
    inLUT = -1;
    outLUT = -1;
    iOutLUTstrength = 100;
    iInLUTstrength = 100;
    colorSkinToning = 0xFFF5BCA9u;
    colorBlush = 0xFFFD7171u;
    iBlackEnhance = 12;
    bSupportedVersion = true;
    zvversion = 2;
    fMascara = false;
    iMascara = 50;
    fEyeshadow = false;
    iEyeshadow = 50;
    fEyeliner = false;
    iEyeliner = 50;
    fLipstick = false;
    iLipstick = 50;
    fLipliner = false;
    iLipliner = 50;
    iMascaraTopType = 1;
    iMascaraBottomType = 1;
    iEyeshadowType = 1;
    iEyelinerType = 1;
    colorEyeshadowHi = 0xFFFACBACu;
    colorEyeshadowMed = 0xFFFF8284u;
    colorEyeshadowLo = 0xFF401F1Au;
    colorLipstick = 0xFFFF5655u;
    colorLipLiner = 0xFF960000u;
    inLUTPtr = nullptr;
    outLUTPtr = nullptr;
    invalidParams = true;
}

void ParametersZV::SetToDummy() {
    SetToDefault();
    bTCC = 0;
    bExposure = 0;
    bContrast = 0;
    bSharpen = 0;
    bSkinToneCorr = 0;
    bNoiseRemoval = 0;
    eRedEye = 0;
}

void ParametersZV::CopyParams(const ParametersZV* other) {
    if (other == nullptr || other == this) {
        if (other == this) invalidParams = false;
        return;
    }
    const bool keepSupported = bSupportedVersion;
    const int32_t keepVersion = zvversion;
    // The record is plain data (pointers are borrowed), so a byte copy is a field copy.
    std::memcpy(static_cast<void*>(this), other, sizeof(ParametersZV));
    bSupportedVersion = keepSupported;
    zvversion = keepVersion;
    invalidParams = false;
}

bool ParametersZV::IsEqual(const ParametersZV* other) const {
    if (invalidParams) return false;
    if (other == nullptr) return false;

    const char* a = sCameraModel;
    const char* b = other->sCameraModel;
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a != nullptr && std::strcmp(a, b) != 0) return false;

    if (bASS != other->bASS) return false;
    if (bASS != 0) {
        if (iAggressive != other->iAggressive) return false;
    } else {
        if (iGovernor != other->iGovernor || iStrength != other->iStrength) return false;
    }

#define ZV_SAME(f) \
    if (!(f == other->f)) return false
    ZV_SAME(bReadOnly);
    ZV_SAME(bTint);
    ZV_SAME(iTintMethod);
    ZV_SAME(fTintScale);
    ZV_SAME(bTCC);
    ZV_SAME(iTCC);
    ZV_SAME(bExposure);
    ZV_SAME(bContrast);
    ZV_SAME(fContrast);
    ZV_SAME(bSharpen);
    ZV_SAME(shrp_scal_1);
    ZV_SAME(bSkinToneCorr);
    ZV_SAME(eSkinToneVersion);
    ZV_SAME(fSkinToneScale);
    ZV_SAME(bDCF);
    ZV_SAME(eDCFMode);
    ZV_SAME(bLightDiffusion);
    ZV_SAME(bNoiseRemoval);
    ZV_SAME(iPresetNumber);
    ZV_SAME(iNoiseStrength);
    ZV_SAME(iNoiseDetail);
    ZV_SAME(iNoiseSensitivity);
    ZV_SAME(iISO);
    ZV_SAME(eRedEye);
    ZV_SAME(iOpacity);
    ZV_SAME(iContrastMode);
    ZV_SAME(fSkinDepth);
    ZV_SAME(iSkinDepth);
    ZV_SAME(iSkinDepthMode);
    ZV_SAME(fSilkora);
    ZV_SAME(iSilkora);
    ZV_SAME(iSilkoraMode);
    ZV_SAME(iSilkoraType);
    ZV_SAME(fTeeth);
    ZV_SAME(iTeeth);
    ZV_SAME(fFaceslim);
    ZV_SAME(iFaceslim);
    ZV_SAME(fEyeenh);
    ZV_SAME(iEyeenh);
    ZV_SAME(fEyeenl);
    ZV_SAME(iEyeenl);
    ZV_SAME(fEyecirc);
    ZV_SAME(iEyecirc);
    ZV_SAME(fCatchlight);
    ZV_SAME(iCatchlight);
    ZV_SAME(fComplexionAdjustment);
    ZV_SAME(fBlemish);
    ZV_SAME(iBlemish);
    ZV_SAME(fDeflash);
    ZV_SAME(iDeflash);
    ZV_SAME(fbCatchlightMode);
    ZV_SAME(iDynamicRangeMode);
    ZV_SAME(fSkinToning);
    ZV_SAME(iSkinToning);
    ZV_SAME(iSkinToningMode);
    ZV_SAME(iSkinToningType);
    ZV_SAME(fBlush);
    ZV_SAME(iBlush);
    ZV_SAME(fLipSharpen);
    ZV_SAME(iLipSharpen);
    ZV_SAME(iLipSharpenType);
    ZV_SAME(inLUT);
    ZV_SAME(outLUT);
    ZV_SAME(iOutLUTstrength);
    ZV_SAME(iInLUTstrength);
    ZV_SAME(colorSkinToning);
    ZV_SAME(colorBlush);
    ZV_SAME(iBlackEnhance);
    ZV_SAME(fMascara);
    ZV_SAME(iMascara);
    ZV_SAME(fEyeshadow);
    ZV_SAME(iEyeshadow);
    ZV_SAME(fEyeliner);
    ZV_SAME(iEyeliner);
    ZV_SAME(fLipstick);
    ZV_SAME(iLipstick);
    ZV_SAME(fLipliner);
    ZV_SAME(iLipliner);
    ZV_SAME(iMascaraTopType);
    ZV_SAME(iMascaraBottomType);
    ZV_SAME(iEyeshadowType);
    ZV_SAME(iEyelinerType);
    ZV_SAME(colorEyeshadowHi);
    ZV_SAME(colorEyeshadowMed);
    ZV_SAME(colorEyeshadowLo);
    ZV_SAME(colorLipstick);
    ZV_SAME(colorLipLiner);
#undef ZV_SAME
    return true;
}

bool ParametersZV::doZV() const {
    return bTint != 0 || bExposure != 0 || bContrast != 0 || bTCC != 0 || bDCF != 0 || bSharpen != 0 ||
           bLightDiffusion != 0 || bSkinToneCorr != 0 || fSkinDepth;
}

bool ParametersZV::doFB() const {
    const struct {
        bool on;
        int32_t strength;
    } features[] = {
        {fSilkora, iSilkora},     {fSkinToning, iSkinToning}, {fBlush, iBlush},
        {fLipSharpen, iLipSharpen}, {fTeeth, iTeeth},        {fFaceslim, iFaceslim},
        {fEyeenh, iEyeenh},       {fEyeenl, iEyeenl},         {fEyecirc, iEyecirc},
        {fCatchlight, iCatchlight}, {fBlemish, iBlemish},    {fDeflash, iDeflash},
        {fMascara, iMascara},     {fEyeshadow, iEyeshadow},   {fEyeliner, iEyeliner},
        {fLipstick, iLipstick},   {fLipliner, iLipliner},
    };
    for (const auto& f : features)
        if (f.on && f.strength > 0) return true;
    return false;
}

namespace {
// What neither the exposure nor the eyes edition offers of tone, colour and skin.
void clearToneAndSkin(ParametersZV& p) {
    p.bTint = 0;
    p.fTintScale = 0.0f;
    p.bSkinToneCorr = 0;
    p.fSkinToneScale = 0.0f;
    p.bDCF = 0;
    p.fSkinDepth = false;
    p.iSkinDepth = 0;
    p.fSilkora = false;
    p.iSilkora = 0;
    p.fTeeth = false;
    p.iTeeth = 0;
    p.fFaceslim = false;
    p.iFaceslim = 0;
}
}  // namespace

bool ParametersZV::DisableUnsupported(int edition) {
    bool wasOn = false;
    if (edition == ZV_EDITION_EXPOSURE) {
        wasOn = bTint || bSkinToneCorr || bDCF || eRedEye || fSkinDepth || fSilkora || fTeeth || fFaceslim ||
                fEyeenh || fEyeenl || fEyecirc || fCatchlight || fComplexionAdjustment || fBlemish || fDeflash ||
                fSkinToning || fBlush || fLipSharpen || fMascara || fEyeliner || fEyeshadow || fLipstick ||
                fLipliner;
        clearToneAndSkin(*this);
        eRedEye = 0;
        fEyeenh = false;
        iEyeenh = 0;
        fEyeenl = false;
        iEyeenl = 0;
        fEyecirc = false;
        iEyecirc = 0;
        fCatchlight = false;
        iCatchlight = 0;
    } else if (edition == ZV_EDITION_EYES) {
        wasOn = bTint || bSkinToneCorr || bDCF || fSkinDepth || bNoiseRemoval || fSilkora || fTeeth ||
                fFaceslim || fComplexionAdjustment || fBlemish || fDeflash || fSkinToning || fBlush ||
                fLipSharpen || fMascara || fEyeliner || fEyeshadow || fLipstick || fLipliner;
        clearToneAndSkin(*this);
        bNoiseRemoval = 0;
    } else {
        return false;
    }

    // What neither of the two editions offers.
    fComplexionAdjustment = false;
    fBlemish = false;
    iBlemish = 0;
    fDeflash = false;
    iDeflash = 0;
    fLipSharpen = false;
    iLipSharpen = 0;
    fSkinToning = false;
    iSkinToning = 0;
    fBlush = false;
    iBlush = 0;
    fMascara = false;
    iMascara = 0;
    fEyeliner = false;
    iEyeliner = 0;
    fEyeshadow = false;
    iEyeshadow = 0;
    fLipstick = false;
    iLipstick = 0;
    fLipliner = false;
    iLipliner = 0;
    return wasOn;
}

namespace {
inline uint8_t flag(int32_t v) { return v == 1 ? 1 : 0; }
}  // namespace

void ParametersZV::ToZVFParams(ZVFParams* out) const {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof(*out));
    out->bASS = flag(bASS);
    out->bTint = flag(bTint);
    out->iTintMethod = iTintMethod;
    out->fTintScale = fTintScale;
    out->bTCC = flag(bTCC);
    out->iTCC = iTCC;
    out->bExposure = flag(bExposure);
    out->iAggressive = iAggressive;
    out->iGovernor = iGovernor;
    out->iStrength = iStrength;
    out->bContrast = flag(bContrast);
    out->fContrast = fContrast;
    out->bSharpen = flag(bSharpen);
    out->shrp_scal_1 = shrp_scal_1;
    out->bSkinToneCorr = flag(bSkinToneCorr);
    out->eSkinToneVersion = eSkinToneVersion;
    out->fSkinToneScale = fSkinToneScale;
    out->bDCF = flag(bDCF);
    out->eDCFMode = eDCFMode;
    out->bLightDiffusion = flag(bLightDiffusion);
    out->bNoiseRemoval = flag(bNoiseRemoval);
    out->iPresetNumber = iPresetNumber;
    out->iNoiseStrength = iNoiseStrength;
    out->iNoiseDetail = iNoiseDetail;
    out->iNoiseSensitivity = iNoiseSensitivity;
    out->eRedEye = eRedEye;
    out->iOpacity = iOpacity;
    out->iContrastMode = iContrastMode;
    out->fSkinDepth = fSkinDepth;
    out->iSkinDepth = iSkinDepth;
    out->iSkinDepthMode = iSkinDepthMode;
    out->fSilkora = fSilkora;
    out->iSilkora = iSilkora;
    out->iSilkoraMode = iSilkoraMode;
    out->fTeeth = fTeeth;
    out->iTeeth = iTeeth;
    out->fFaceslim = fFaceslim;
    out->iFaceslim = iFaceslim;
    out->fEyeenh = fEyeenh;
    out->iEyeenh = iEyeenh;
    out->fEyeenl = fEyeenl;
    out->iEyeenl = iEyeenl;
    out->fEyecirc = fEyecirc;
    out->iEyecirc = iEyecirc;
    out->fCatchlight = fCatchlight;
    out->iCatchlight = iCatchlight;
    out->fBlemish = fBlemish;
    out->iBlemish = iBlemish;
    out->fDeflash = fDeflash;
    out->iDeflash = iDeflash;
    out->fbCatchlightMode = fbCatchlightMode;
    out->iSilkoraType = iSilkoraType;
    out->fSkinToning = fSkinToning;
    out->iSkinToning = iSkinToning;
    out->iSkinToningMode = iSkinToningMode;
    out->iSkinToningType = iSkinToningType;
    out->fBlush = fBlush;
    out->iBlush = iBlush;
    out->fLipSharpen = fLipSharpen;
    out->iLipSharpen = iLipSharpen;
    out->iLipSharpenType = iLipSharpenType;
    out->fComplexionAdjustment = fComplexionAdjustment;
    out->iDynamicRangeMode = iDynamicRangeMode;
    out->inLUT = inLUT;
    out->hasInLUT = inLUT >= 0 ? 1 : 0;
    out->outLUT = outLUT;
    out->hasOutLUT = outLUT >= 0 ? 1 : 0;
    out->iOutLUTstrength = iOutLUTstrength;
    out->iInLUTstrength = iInLUTstrength;
    out->colorSkinToning = colorSkinToning;
    out->colorBlush = colorBlush;
    out->iBlackEnhance = iBlackEnhance;
    out->fMascara = fMascara;
    out->iMascara = iMascara;
    out->fEyeshadow = fEyeshadow;
    out->iEyeshadow = iEyeshadow;
    out->fEyeliner = fEyeliner;
    out->iEyeliner = iEyeliner;
    out->fLipstick = fLipstick;
    out->iLipstick = iLipstick;
    out->fLipliner = fLipliner;
    out->iLipliner = iLipliner;
    out->iMascaraTopType = iMascaraTopType;
    out->iMascaraBottomType = iMascaraBottomType;
    out->iEyeshadowType = iEyeshadowType;
    out->iEyelinerType = iEyelinerType;
    out->colorEyeshadowHi = colorEyeshadowHi;
    out->colorEyeshadowMed = colorEyeshadowMed;
    out->colorEyeshadowLo = colorEyeshadowLo;
    out->colorLipstick = colorLipstick;
    out->colorLipLiner = colorLipLiner;
}

void ParametersZV::FromZVFParams(const ZVFParams* in) {
    if (in == nullptr) return;
    const auto b = [](uint8_t v) { return v != 0; };
    const auto i = [](uint8_t v) { return v != 0 ? 1 : 0; };
    bASS = i(in->bASS);
    bTint = i(in->bTint);
    iTintMethod = in->iTintMethod;
    fTintScale = in->fTintScale;
    bTCC = i(in->bTCC);
    iTCC = in->iTCC;
    bExposure = i(in->bExposure);
    iAggressive = in->iAggressive;
    iGovernor = in->iGovernor;
    iStrength = in->iStrength;
    bContrast = i(in->bContrast);
    fContrast = in->fContrast;
    bSharpen = i(in->bSharpen);
    shrp_scal_1 = in->shrp_scal_1;
    bSkinToneCorr = i(in->bSkinToneCorr);
    eSkinToneVersion = in->eSkinToneVersion;
    fSkinToneScale = in->fSkinToneScale;
    bDCF = i(in->bDCF);
    eDCFMode = in->eDCFMode;
    bLightDiffusion = i(in->bLightDiffusion);
    bNoiseRemoval = i(in->bNoiseRemoval);
    iPresetNumber = in->iPresetNumber;
    iNoiseStrength = in->iNoiseStrength;
    iNoiseDetail = in->iNoiseDetail;
    iNoiseSensitivity = in->iNoiseSensitivity;
    eRedEye = in->eRedEye;
    iOpacity = in->iOpacity;
    iContrastMode = in->iContrastMode;
    fSkinDepth = b(in->fSkinDepth);
    iSkinDepth = in->iSkinDepth;
    iSkinDepthMode = in->iSkinDepthMode;
    fSilkora = b(in->fSilkora);
    iSilkora = in->iSilkora;
    iSilkoraMode = in->iSilkoraMode;
    fTeeth = b(in->fTeeth);
    iTeeth = in->iTeeth;
    fFaceslim = b(in->fFaceslim);
    iFaceslim = in->iFaceslim;
    fEyeenh = b(in->fEyeenh);
    iEyeenh = in->iEyeenh;
    fEyeenl = b(in->fEyeenl);
    iEyeenl = in->iEyeenl;
    fEyecirc = b(in->fEyecirc);
    iEyecirc = in->iEyecirc;
    fCatchlight = b(in->fCatchlight);
    iCatchlight = in->iCatchlight;
    fBlemish = b(in->fBlemish);
    iBlemish = in->iBlemish;
    fDeflash = b(in->fDeflash);
    iDeflash = in->iDeflash;
    fbCatchlightMode = in->fbCatchlightMode;
    iSilkoraType = in->iSilkoraType;
    fSkinToning = b(in->fSkinToning);
    iSkinToning = in->iSkinToning;
    iSkinToningMode = in->iSkinToningMode;
    iSkinToningType = in->iSkinToningType;
    fBlush = b(in->fBlush);
    iBlush = in->iBlush;
    fLipSharpen = b(in->fLipSharpen);
    iLipSharpen = in->iLipSharpen;
    iLipSharpenType = in->iLipSharpenType;
    fComplexionAdjustment = b(in->fComplexionAdjustment);
    iDynamicRangeMode = in->iDynamicRangeMode;
    inLUT = in->hasInLUT != 0 ? in->inLUT : -1;
    outLUT = in->hasOutLUT != 0 ? in->outLUT : -1;
    iOutLUTstrength = in->iOutLUTstrength;
    iInLUTstrength = in->iInLUTstrength;
    colorSkinToning = in->colorSkinToning;
    colorBlush = in->colorBlush;
    iBlackEnhance = in->iBlackEnhance;
    fMascara = b(in->fMascara);
    iMascara = in->iMascara;
    fEyeshadow = b(in->fEyeshadow);
    iEyeshadow = in->iEyeshadow;
    fEyeliner = b(in->fEyeliner);
    iEyeliner = in->iEyeliner;
    fLipstick = b(in->fLipstick);
    iLipstick = in->iLipstick;
    fLipliner = b(in->fLipliner);
    iLipliner = in->iLipliner;
    iMascaraTopType = in->iMascaraTopType;
    iMascaraBottomType = in->iMascaraBottomType;
    iEyeshadowType = in->iEyeshadowType;
    iEyelinerType = in->iEyelinerType;
    colorEyeshadowHi = in->colorEyeshadowHi;
    colorEyeshadowMed = in->colorEyeshadowMed;
    colorEyeshadowLo = in->colorEyeshadowLo;
    colorLipstick = in->colorLipstick;
    colorLipLiner = in->colorLipLiner;
}

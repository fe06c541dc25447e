// The correction parameter record: defaults, copy, comparison, the stage
// predicates, the edition filter and the library-interface conversion.
#include "engine/Zentrova.h"

#include <cstring>

#include "engine/ParametersFields.h"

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

// Every field its default from the field table, but bASS, which a reset keeps.
void ParametersZV::SetToDefault() {
    for (const ZVField& f : ZVFields())
        if ((f.flags & kZVKeptByReset) == 0) SetZVFieldValue(*this, f, f.def);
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

    // Every other setting but the master strength, the version and the table pointers.
    for (const ZVField& f : ZVFields())
        if (f.compare == ZVCompare::Plain && !ZVFieldSame(*this, *other, f)) return false;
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

template <class T>
T LoadAt(const void* base, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
    return v;
}

template <class T>
void StoreAt(void* base, size_t offset, T v) {
    std::memcpy(static_cast<char*>(base) + offset, &v, sizeof v);
}

}  // namespace

// The flags narrow to one byte: an int32 switch is 1 exactly when it holds 1, a bool
// flag when it is set; every other carried field is copied as it is.
void ParametersZV::ToZVFParams(ZVFParams* out) const {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof(*out));
    for (const ZVField& f : ZVFields()) {
        if (f.carry != ZVCarry::Plain) continue;
        switch (f.kind) {
            case ZVFieldKind::Switch:
                StoreAt<uint8_t>(out, f.libraryOffset, LoadAt<int32_t>(this, f.offset) == 1 ? 1 : 0);
                break;
            case ZVFieldKind::Bool: StoreAt<uint8_t>(out, f.libraryOffset, LoadAt<bool>(this, f.offset) ? 1 : 0); break;
            default: StoreAt<uint32_t>(out, f.libraryOffset, LoadAt<uint32_t>(this, f.offset)); break;
        }
    }
    out->inLUT = inLUT;
    out->hasInLUT = inLUT >= 0 ? 1 : 0;
    out->outLUT = outLUT;
    out->hasOutLUT = outLUT >= 0 ? 1 : 0;
}

// One-byte flags become 0 or 1; a look-up index without its presence byte is -1.
// Fields that ZVFParams does not carry keep their values.
void ParametersZV::FromZVFParams(const ZVFParams* in) {
    if (in == nullptr) return;
    for (const ZVField& f : ZVFields()) {
        if (f.carry != ZVCarry::Plain) continue;
        switch (f.kind) {
            case ZVFieldKind::Switch:
                StoreAt<int32_t>(this, f.offset, LoadAt<uint8_t>(in, f.libraryOffset) != 0 ? 1 : 0);
                break;
            case ZVFieldKind::Bool: StoreAt<bool>(this, f.offset, LoadAt<uint8_t>(in, f.libraryOffset) != 0); break;
            default: StoreAt<uint32_t>(this, f.offset, LoadAt<uint32_t>(in, f.libraryOffset)); break;
        }
    }
    inLUT = in->hasInLUT != 0 ? in->inLUT : -1;
    outLUT = in->hasOutLUT != 0 ? in->outLUT : -1;
}

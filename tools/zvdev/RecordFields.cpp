#include "tools/zvdev/RecordFields.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define F(kind, field) \
    RecordField { RecordField::kind, #field, [](ParametersZV& p) -> void* { return &p.field; } }

const std::vector<RecordField>& RecordFields() {
    static const std::vector<RecordField> fields = {
        F(Bool, bReadOnly),
        F(Int, bASS),
        F(Int, bTint),
        F(Int, iTintMethod),
        F(Float, fTintScale),
        F(Int, bTCC),
        F(Int, iTCC),
        F(Int, bExposure),
        F(Int, iAggressive),
        F(Int, iGovernor),
        F(Int, iStrength),
        F(Int, bContrast),
        F(Float, fContrast),
        F(Int, bSharpen),
        F(Float, shrp_scal_1),
        F(Int, bSkinToneCorr),
        F(Int, eSkinToneVersion),
        F(Float, fSkinToneScale),
        F(Int, bDCF),
        F(Int, eDCFMode),
        F(Int, bLightDiffusion),
        F(Int, bNoiseRemoval),
        F(Int, iPresetNumber),
        F(Int, iNoiseStrength),
        F(Int, iNoiseDetail),
        F(Int, iNoiseSensitivity),
        F(Int, iISO),
        F(Int, eRedEye),
        F(Int, iOpacity),
        F(Int, iContrastMode),
        F(Bool, fSkinDepth),
        F(Int, iSkinDepth),
        F(Int, iSkinDepthMode),
        F(Bool, fSilkora),
        F(Int, iSilkora),
        F(Int, iSilkoraMode),
        F(Int, iSilkoraType),
        F(Bool, fTeeth),
        F(Int, iTeeth),
        F(Bool, fFaceslim),
        F(Int, iFaceslim),
        F(Bool, fEyeenh),
        F(Int, iEyeenh),
        F(Bool, fEyeenl),
        F(Int, iEyeenl),
        F(Bool, fEyecirc),
        F(Int, iEyecirc),
        F(Bool, fCatchlight),
        F(Int, iCatchlight),
        F(Bool, fComplexionAdjustment),
        F(Bool, fBlemish),
        F(Int, iBlemish),
        F(Bool, fDeflash),
        F(Int, iDeflash),
        F(Int, fbCatchlightMode),
        F(Int, iDynamicRangeMode),
        F(Bool, fSkinToning),
        F(Int, iSkinToning),
        F(Int, iSkinToningMode),
        F(Int, iSkinToningType),
        F(Bool, fBlush),
        F(Int, iBlush),
        F(Bool, fLipSharpen),
        F(Int, iLipSharpen),
        F(Int, iLipSharpenType),
        F(Int, iUber),
        F(Int, inLUT),
        F(Int, outLUT),
        F(Int, iOutLUTstrength),
        F(Int, iInLUTstrength),
        F(Colour, colorSkinToning),
        F(Colour, colorBlush),
        F(Int, iBlackEnhance),
        F(Bool, bSupportedVersion),
        F(Int, zvversion),
        F(Bool, fMascara),
        F(Int, iMascara),
        F(Bool, fEyeshadow),
        F(Int, iEyeshadow),
        F(Bool, fEyeliner),
        F(Int, iEyeliner),
        F(Bool, fLipstick),
        F(Int, iLipstick),
        F(Bool, fLipliner),
        F(Int, iLipliner),
        F(Int, iMascaraTopType),
        F(Int, iMascaraBottomType),
        F(Int, iEyeshadowType),
        F(Int, iEyelinerType),
        F(Colour, colorEyeshadowHi),
        F(Colour, colorEyeshadowMed),
        F(Colour, colorEyeshadowLo),
        F(Colour, colorLipstick),
        F(Colour, colorLipLiner),
    };
    return fields;
}
#undef F

bool SetRecordField(ParametersZV& p, const std::string& assignment, std::string* error) {
    const auto eq = assignment.find('=');
    if (eq == std::string::npos) {
        *error = "expected name=value: " + assignment;
        return false;
    }
    const std::string name = assignment.substr(0, eq);
    const std::string value = assignment.substr(eq + 1);
    for (const auto& f : RecordFields()) {
        if (name != f.name) continue;
        const char* s = value.c_str();
        char* end = nullptr;
        errno = 0;
        switch (f.kind) {
            case RecordField::Bool: {
                const long v = std::strtol(s, &end, 10);
                if (*s == 0 || *end != 0 || (v != 0 && v != 1)) break;
                *static_cast<bool*>(f.at(p)) = v != 0;
                return true;
            }
            case RecordField::Int: {
                const long v = std::strtol(s, &end, 10);
                if (*s == 0 || *end != 0 || errno != 0 || v < INT32_MIN || v > INT32_MAX) break;
                *static_cast<int32_t*>(f.at(p)) = static_cast<int32_t>(v);
                return true;
            }
            case RecordField::Float: {
                const float v = std::strtof(s, &end);
                if (*s == 0 || *end != 0 || errno != 0) break;
                *static_cast<float*>(f.at(p)) = v;
                return true;
            }
            case RecordField::Colour: {
                const unsigned long v = std::strtoul(s, &end, 16);
                if (*s == 0 || *end != 0 || errno != 0 || v > UINT32_MAX) break;
                *static_cast<uint32_t*>(f.at(p)) = static_cast<uint32_t>(v);
                return true;
            }
        }
        *error = "bad value for " + name + ": " + value;
        return false;
    }
    *error = "no such field: " + name;
    return false;
}

std::string FormatRecordField(const RecordField& f, ParametersZV& p) {
    char buf[64];
    switch (f.kind) {
        case RecordField::Bool: std::snprintf(buf, sizeof buf, "%d", *static_cast<bool*>(f.at(p)) ? 1 : 0); break;
        case RecordField::Int: std::snprintf(buf, sizeof buf, "%" PRId32, *static_cast<int32_t*>(f.at(p))); break;
        case RecordField::Float: std::snprintf(buf, sizeof buf, "%g", *static_cast<float*>(f.at(p))); break;
        case RecordField::Colour: std::snprintf(buf, sizeof buf, "%08" PRIX32, *static_cast<uint32_t*>(f.at(p))); break;
    }
    return buf;
}

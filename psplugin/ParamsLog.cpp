// A readable dump of a parameter record on standard error, for diagnosing what a
// replayed action handed the plug-in.
#include <cstdio>

#include "psplugin/Plugin.h"

// Prints the title first and then the whole record in a single formatted call, reading the
// parameters without changing them. A null stream falls back to standard error, and a null title
// prints as empty text.
void NSLog_PrintParams(const char* title, const ParametersZV* p, std::FILE* out) {
    if (out == nullptr) out = stderr;
    std::fprintf(out, "### %s\n", title != nullptr ? title : "");
    // With no record the title line still appears, which shows that the call was reached.
    if (p == nullptr) return;
    // Format and arguments pair up by position alone, so a new field has to go into the same place
    // in both lists. Some labels differ from their fields: "skindepth curve" prints
    // iSkinDepthMode. A missing camera model is replaced by "(null)", because a null pointer for
    // %s is undefined.
    std::fprintf(out,
                 "### bReadOnly = %d\n### bASS = %d\n### bTint = %d\n### iTintMethod = %d\n### fTintScale = %f\n"
                 "### bTCC = %d\n### iTCC = %d\n### bExposure = %d\n### iAggressive = %d\n### iGovernor = %d\n"
                 "### iStrength = %d\n### bContrast = %d\n### fContrast = %f\n### bSharpen = %d\n"
                 "### shrp_scal_1 = %f\n### bSkinToneCorr = %d\n### eSkinToneVersion = %d\n### fSkinToneScale = %f\n"
                 "### bDCF = %d\n### eDCFMode = %d\n### bLightDiffusion = %d\n### bNoiseRemoval = %d\n"
                 "### iPresetNumber = %d\n### iNoiseStrength = %d\n### iNoiseDetail = %d\n"
                 "### iNoiseSensitivity = %d\n### iISO = %d\n### eRedEye = %d\n### sCameraModel = %s\n"
                 "### contrastMode = %d\n### skindepth curve = %d\n### catchligntMode = %d\n"
                 "### iDynamicRangeMode = %d\n",
                 p->bReadOnly ? 1 : 0, p->bASS, p->bTint, p->iTintMethod, double{p->fTintScale}, p->bTCC, p->iTCC,
                 p->bExposure, p->iAggressive, p->iGovernor, p->iStrength, p->bContrast, double{p->fContrast},
                 p->bSharpen, double{p->shrp_scal_1}, p->bSkinToneCorr, p->eSkinToneVersion,
                 double{p->fSkinToneScale}, p->bDCF, p->eDCFMode, p->bLightDiffusion, p->bNoiseRemoval,
                 p->iPresetNumber, p->iNoiseStrength, p->iNoiseDetail, p->iNoiseSensitivity, p->iISO, p->eRedEye,
                 p->sCameraModel != nullptr ? p->sCameraModel : "(null)", p->iContrastMode, p->iSkinDepthMode,
                 p->fbCatchlightMode, p->iDynamicRangeMode);
}

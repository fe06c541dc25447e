// The correction entries called with what a settings record names, for the tests
// of the entries themselves. The two argument orders are spelled out here once:
// the one of the entries without a depth in their name, and the one of the 8-bit
// and 16-bit driver entries.
#pragma once

#include "engine/EngineEntry.h"

namespace entries {

using zvcorrect::Settings;

inline CONTRASTMODE ContrastModeOf(const Settings& s) {
    return s.curveSelector == zvcorrect::CurveSelectorOf(CONTRAST_STANDARD) ? CONTRAST_STANDARD
                                                                            : CONTRAST_ALTERNATIVE;
}

// Calls `entry` with head..., the settings in the entries' order (the strength as
// given: a pointer, or the value for the four-tile entry), then tail....
template <typename Entry, typename Strength, typename... Head>
auto InEntryOrder(Entry entry, const Settings& s, Strength strength, Head... head) {
    return [=](auto... tail) {
        return entry(head..., s.tintOn, static_cast<TINTCORRECTION>(s.tintLevel), s.tintStrength, s.vibrancyOn,
                     s.percentile, s.autoExposure, static_cast<AGGRESSIVENESS>(s.aggressiveness), s.cap, strength,
                     s.contrastOn, s.contrastAmount, ContrastModeOf(s), s.blackEnhance,
                     static_cast<BIASCURVE>(s.biasCurve), s.biasScale, s.sharpenOn, s.sharpenScale, s.skinToneOn,
                     SKINTONE_V0, s.skinToneStrength, s.dcfOn, s.dcfMode, s.lightDiffusionOn, s.stretch, tail...);
    };
}

// The same for the driver entries' order, with the black enhancement as that
// entry takes it.
template <typename Entry, typename... Head>
auto InDriverOrder(Entry entry, const Settings& s, int blackEnhance, Head... head) {
    return [=](auto... tail) {
        return entry(head..., s.tintOn, s.tintLevel, s.tintStrength, s.vibrancyOn, s.percentile, blackEnhance,
                     s.autoExposure, s.aggressiveness, s.cap, s.exposureStrength, s.contrastOn, s.contrastAmount,
                     s.sharpenOn, s.sharpenScale, s.skinToneOn, SKINTONE_V0, s.skinToneStrength, s.dcfOn, s.dcfMode,
                     s.lightDiffusionOn, s.curveSelector, static_cast<BIASCURVE>(s.biasCurve), s.biasScale, tail...);
    };
}

// The pipeline's four-tile entry with the record's placement and strength pointer.
inline int ApplyMT(ZentrovaImageTransfer* t, void* param, const Settings& s) {
    return InEntryOrder(_ApplyImageParamMT, s, s.exposureStrength, t, param, s.scale)();
}

}  // namespace entries

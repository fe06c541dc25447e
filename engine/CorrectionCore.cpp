/*
 * Turns caller settings and the tables of the image record into the integer levels, strength and
 * gains of a correction, and builds its pair of tone curves. Prepare blends each table's untinted
 * entry with that of the chosen tint level, using tintStrength as the weight. Slopes and gains are
 * held in thousandths. The remaining checks cover blob windows and buffer sizes, computed in 64
 * bits.
 */
#include "engine/CorrectionCore.h"

#include <climits>

#include "engine/ToneCurves.h"

namespace zvcorrect {

namespace {

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Converts towards zero without an undefined cast: NaN gives 0 and values out of range stop at the
// int limits.
int Trunc(float v) {
    if (!(v > static_cast<float>(INT_MIN))) return v != v ? 0 : INT_MIN;
    if (v >= static_cast<float>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

}  // namespace

// With table entries 40 and 60, tintStrength 0.5 and cap 45, the blend is 50 and the answer 45.
// There is no lower limit.
int AutomaticStrength(const ZVIMAGEPARAM& param, int aggressiveness, int pass, float tintStrength, int cap) {
    const int a = std::clamp(aggressiveness, 0, kAggressiveness - 1);
    const int k = std::clamp(pass, 0, kTintPasses - 1);
    const int s = Trunc(Lerp(static_cast<float>(param.autoStrength[a][0]), static_cast<float>(param.autoStrength[a][k]),
                             tintStrength));
    return s > cap ? cap : s;
}

// Fills a local record and copies it out on success, so a false answer leaves *out untouched.
bool Prepare(const ZVIMAGEPARAM& param, const Settings& s, int full, Prepared* out) {
    const bool stretch = s.stretch != 0;
    if (s.tintOn && (s.tintLevel < 0 || s.tintLevel >= kTintLevels)) return false;
    if (s.autoExposure && (s.aggressiveness < 0 || s.aggressiveness >= kAggressiveness)) return false;
    if (s.exposureStrength == nullptr) return false;
    Prepared p;
    p.full = full;
    // Row 0 is the untinted one, hence the + 1; tintNeeded and tintGain are indexed by the level
    // itself.
    p.pass = s.tintOn ? s.tintLevel + 1 : 0;
    const float t = s.tintStrength;
    if (s.vibrancyOn) {
        const int j = std::clamp(s.percentile, 0, kBlackLevelEntries - 1);
        p.blackPoint = Trunc(Lerp(static_cast<float>(param.blackLevels[0][j]),
                                  static_cast<float>(param.blackLevels[p.pass][j]), t));
    }
    p.offset = stretch ? param.blackOffset : 0;
    if (s.autoExposure) {
        p.strength = AutomaticStrength(param, s.aggressiveness, p.pass, t, s.cap);
        *s.exposureStrength = p.strength;
    } else {
        p.strength = *s.exposureStrength;
    }
    if (stretch) {
        const int white = Trunc(Lerp(static_cast<float>(param.whitePoint[0]), static_cast<float>(param.whitePoint[p.pass]), t));
        // A white point at or below the black point gives no usable slope: the
        // levels then only move the black point.
        if (white > p.blackPoint) {
            // For full 255, white 224 and black 20: 255 / 204 = 1.25, stored as 1250.
            p.slope = Trunc(static_cast<float>(full) / static_cast<float>(white - p.blackPoint) * 1000.0f);
        }
    }
    if (s.tintOn && param.tintNeeded[s.tintLevel] != 0) {
        float m[3];
        for (int c = 0; c < 3; ++c) m[c] = (param.tintGain[s.tintLevel][c] - 1.0f) * t + 1.0f;
        // Dividing by the middle of the extremes limits the brightness shift: 3, 2 and 1 become
        // 1500, 1000 and 500.
        const float mid = (std::max({m[0], m[1], m[2]}) + std::min({m[0], m[1], m[2]})) / 2.0f;
        if (mid > 0.0f) {
            p.tint = true;
            for (int c = 0; c < 3; ++c) p.gain[c] = Trunc(m[c] / mid * 1000.0f);
        }
    }
    *out = p;
    return true;
}

bool SourceFits(const Source& src, int depth, int width, int height) {
    if (src.blob == nullptr) return true;
    const ZENTROVAIMAGEBLOB& b = *src.blob;
    if (b.depth != depth || b.data == nullptr) return false;
    if (src.r0 < 0 || src.c0 < 0) return false;
    // Widened so that a large offset cannot wrap round and pass.
    return static_cast<int64_t>(src.c0) + width <= b.width && static_cast<int64_t>(src.r0) + height <= b.height;
}

int64_t PlaneBytes(int width, int height, int bytesPerSample, int64_t extra) {
    const int64_t bytes = static_cast<int64_t>(width) * height * bytesPerSample + extra;
    // 40000 x 30000 samples of 2 bytes exceed INT_MAX and give -1.
    return bytes > INT_MAX - kBufferHeaderBytes ? -1 : bytes;
}

}  // namespace zvcorrect

namespace zvcorrect {

int BuildCurves(float* c1, float* c2, const Settings& s, int strength, int n) {
    if (s.curveSelector == kCurveSelectorCor20)
        return s_vfsp_dual_cor20_univ_1a(c1, c2, s.blackEnhance, strength, s.contrastAmount, n);
    // This pair ignores strength, blackEnhance and contrastAmount.
    if (s.curveSelector == kCurveSelectorCor11)
        return s_vfsp_dual_cor11_univ_1a(c1, c2, n == 256 ? 4 : 1024, 1, 100, 0.0f, 3, 0.6f, n);
    return s_vfsp_dual_cor5_univ_1a(c1, c2, s.blackEnhance, 1, strength, s.contrastAmount, n);
}

}  // namespace zvcorrect

/*
 * Builds tone curves as tables of output levels and turns them into gains at the end. In the two
 * exposure builders Shape first limits the toe and splits the strength, then ExposureLevels fills
 * the first table from ToeLevel and a logarithmic shoulder, and the second table is derived from
 * it. LevelsToGains has to come last, because the steps before it read levels and even index by
 * them. The knee builder keeps the same order with its own curves. The remaining builders hand
 * SingleCurve a function from position to level, except the last, which adds a stored offset
 * table.
 */
#include "engine/ToneCurves.h"

#include <algorithm>
#include <cmath>

#include "engine/EngineBuffers.h"

namespace {

constexpr float kPi = 3.1415925f;
constexpr float kLn10 = 2.3025851f;

// Levels become gains.
void LevelsToGains(float* table, int n) {
    // Entry 0 has no level to divide by, so it is set directly, and n must be at least 1. A level
    // of 150 at i = 100 becomes a gain of 1.5.
    table[0] = 1.0f;
    for (int i = 1; i < n; ++i) table[i] /= static_cast<float>(i);
}

float* AllocFloats(int n) {
    // The upper bound keeps the byte count inside an int: 2^28 floats take 2^30 bytes.
    if (n <= 0 || n > (1 << 28)) return nullptr;
    return reinterpret_cast<float*>(AllocBuffer(n * static_cast<int>(sizeof(float))));
}

void FreeFloats(float* p) { DeallocBuffer(reinterpret_cast<unsigned char*>(p)); }

struct ExposureShape {
    int F;      // full scale
    int toe;    // toe level, kept below full scale
    float t;    // toe position
    int m;      // first level of the shoulder
    int s;      // shoulder strength
    bool twice;
};

ExposureShape Shape(int toe, int strength, int n) {
    ExposureShape e;
    // 256 entries give F = 255, and 65536 entries give 65280, which is 255 * 256.
    e.F = n - n / 256;
    // A toe at or above full scale leaves no shoulder to build.
    e.toe = std::clamp(toe, 0, e.F - 1);
    e.t = static_cast<float>(e.toe) / static_cast<float>(e.F);
    // At least 1, so that entry 0 goes through ToeLevel and not the logarithm.
    e.m = std::min(std::max(e.toe, 1), n - 2 * (n / 256));
    e.twice = strength >= 101;
    e.s = e.twice ? strength / 2 : strength;
    return e;
}

// Toe levels, i < m: the identity with a flat toe, else a lifted power curve
// (with the strength before halving).
float ToeLevel(const ExposureShape& e, int i, int flatToe, int strength) {
    // With a toe of 0 the toe part holds just i = 0, and returning here avoids dividing by a zero
    // t.
    if (flatToe || i == 0) return static_cast<float>(i);
    const float x = static_cast<float>(i) / static_cast<float>(e.F);
    const float p = static_cast<float>(std::pow(10.0, static_cast<double>(x / e.t)));
    // The power curve meets the identity at 0 and at t and sags between them: for t = 0.5 and x =
    // 0.25 it gives 0.12 at strength 100, while strength 200 lands just below 0 and is clamped.
    float y = ((p - 1.0f) * e.t / 9.0f - x) * static_cast<float>(strength) / 100.0f + x;
    if (y < 0.0f) y = 0.0f;
    return y * static_cast<float>(e.F);
}

// The exposure curve (first table) as levels: toe, shoulder, and the shoulder
// applied to itself for strengths of 101 and more.
void ExposureLevels(float* first, const ExposureShape& e, int flatToe, int strength, int n) {
    for (int i = 0; i < e.m; ++i) first[i] = ToeLevel(e, i, flatToe, strength);
    const float c = 9.0f / (1.0f - e.t);
    for (int i = e.m; i < n; ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(e.F);
        // arg is 1 at x = t and 10 at x = 1, so the shoulder starts on the identity and returns to
        // it at full scale. With t = 0 and x = 0.5, y is 0.74 at s = 100 and 0.62 at s = 50.
        const float arg = 10.0f - (1.0f - x) * c;
        const float l = static_cast<float>(std::log(static_cast<double>(arg)));
        float y = (l * (1.0f - e.t) / kLn10 + e.t - x) * static_cast<float>(e.s) / 100.0f + x;
        if (y < 0.0f) y = 0.0f;
        first[i] = y * static_cast<float>(e.F);
    }
}

// Applies the shoulder to itself, in place and in increasing order. A strength far
// above the editor's range lifts levels past the table's end: the index is bounded.
void DoubleShoulder(float* first, const ExposureShape& e, int n) {
    const float last = static_cast<float>(n - 1);
    for (int i = e.m; i < n; ++i) {
        const float v = std::min(first[i], last);
        // A lifted level points above i, to an entry not yet replaced; a downward loop would read
        // levels already doubled.
        first[i] = first[static_cast<int>(v)];
    }
}

}  // namespace

int s_vfsp_dual_cor5_univ_1a(float* first, float* second, int toe, int flatToe, int strength, float weight, int n) {
    const ExposureShape e = Shape(toe, strength, n);
    ExposureLevels(first, e, flatToe, strength, n);
    for (int i = 0; i < e.m; ++i) second[i] = first[i];
    if (e.m < n) {
        const int q = (n - e.m) / 4 + e.m;
        // The sine wave peaks at q. With n = 256 and m = 56, q is 106; if first[q] is 126 and
        // weight 0.25, the amplitude is 15, so second holds 121 at 106 and 191 at 206.
        const float amplitude = (1.0f - weight) * (first[q] - static_cast<float>(q));
        for (int i = e.m; i < n; ++i) {
            const int j = i - e.m;
            const float angle = 2.0f * static_cast<float>(j) * kPi / static_cast<float>(n - e.m);
            second[i] = static_cast<float>(i) + static_cast<float>(std::sin(static_cast<double>(angle))) * amplitude;
        }
        // Done after the amplitude is taken, which needs the shoulder applied once.
        if (e.twice) DoubleShoulder(first, e, n);
    }
    LevelsToGains(first, n);
    LevelsToGains(second, n);
    return 1;
}

int s_vfsp_dual_cor11_univ_1a(float* first, float* second, int toe, int flatToe, int strength, float weight,
                              int divisor, float slope, int n) {
    if (divisor == 0) return 0;
    float* C = AllocFloats(n);
    if (C == nullptr) return 0;
    const ExposureShape e = Shape(toe, strength, n);
    ExposureLevels(first, e, flatToe, strength, n);
    if (e.twice && e.m < n) DoubleShoulder(first, e, n);

    // Toe 55, F = 255 and divisor 4 put the pivot at 105. A negative divisor can put it below 0,
    // so the line's loop starts at max(p, 0).
    const int p = e.toe + (e.F - e.toe) / divisor;
    for (int i = 0; i < e.m; ++i) C[i] = ToeLevel(e, i, flatToe, strength);
    for (int i = e.m; i < p && i < n; ++i) C[i] = static_cast<float>(i);
    const float rise = (1.0f - slope) * weight + slope;
    for (int i = std::max(p, 0); i < n; ++i) C[i] = static_cast<float>(p) + static_cast<float>(i - p) * rise;
    for (int i = 0; i < n; ++i) second[i] = C[i] * (1.0f - weight) + first[i] * weight;

    LevelsToGains(first, n);
    LevelsToGains(second, n);
    FreeFloats(C);
    return 1;
}

int s_vfsp_dual_cor20_univ_1a(float* first, float* second, int knee, int strength, float weight, int n) {
    // Scratch: positions, shoulder positions, logarithmic and exponential curves.
    float* X = AllocFloats(n);
    float* U = AllocFloats(n);
    float* Lc = AllocFloats(n);
    float* Ec = AllocFloats(n);
    if (X == nullptr || U == nullptr || Lc == nullptr || Ec == nullptr) {
        FreeFloats(X);
        FreeFloats(U);
        FreeFloats(Lc);
        FreeFloats(Ec);
        return 0;
    }
    const float Fp = static_cast<float>(n - 1);
    const float scale = static_cast<float>(n);
    knee = std::clamp(knee, 0, n);
    for (int i = 0; i < n; ++i) X[i] = static_cast<float>(i) / Fp;
    for (int i = 0; i < knee; ++i) first[i] = second[i] = X[i] * scale;

    const float t = static_cast<float>(knee) / Fp;
    // Strength 120 gives 1.0, the full logarithmic curve; 150 and above give 1.25, which
    // overshoots it.
    const float amount = static_cast<float>(std::min(strength, 150)) / 150.0f * 1.25f;
    constexpr float kNinth = 0.11111111f;
    for (int i = knee; i < n; ++i) {
        // A knee on the last level leaves a shoulder of one point, at white.
        U[i] = (1.0f - t) > 0.0f ? (X[i] - t) / (1.0f - t) : 1.0f;
        Lc[i] = static_cast<float>(std::log10(static_cast<double>(9.0f * U[i] + 1.0f))) * (1.0f - t) + t;
        Ec[i] = (static_cast<float>(std::pow(10.0, static_cast<double>(U[i]))) * kNinth - kNinth) * (1.0f - t) + t;
    }
    for (int i = knee; i < n; ++i) {
        first[i] = ((Lc[i] - X[i]) * amount + X[i]) * scale;
        const float e = ((Ec[i] - X[i]) * weight + X[i]) * scale;
        // The position itself is the blend weight: at X = 0.8 the result is 20% first curve and
        // 80% e.
        second[i] = (1.0f - X[i]) * first[i] + X[i] * e;
    }
    LevelsToGains(first, n);
    LevelsToGains(second, n);
    FreeFloats(X);
    FreeFloats(U);
    FreeFloats(Lc);
    FreeFloats(Ec);
    return 1;
}

namespace {

template <typename Curve>
void SingleCurve(float* table, int n, float amount, Curve y) {
    if (n < 1) return;
    const int M = n - 1;
    table[0] = 1.0f;
    for (int i = 1; i < n; ++i) {
        const float x = std::clamp(static_cast<float>(i) / static_cast<float>(M), 0.0f, 1.0f);
        const float level = y(x, i);
        // An amount of 0 gives a gain of 1. For n = 256, i = 51 and level 0.3 the full gain is
        // 1.5, and amount 0.5 makes it 1.25.
        table[i] = (level * static_cast<float>(M) / static_cast<float>(i) - 1.0f) * amount + 1.0f;
    }
}

float Tanf(float v) { return static_cast<float>(std::tan(static_cast<double>(v))); }

constexpr float kQuarterPi = 0.7853981f;

}  // namespace

void s_Y3V1_univ_1a(float* table, int n, float amount) {
    SingleCurve(table, n, amount, [](float x, int) {
        // An S-curve fixed at 0, 0.5 and 1: position 0.25 gives about 0.164 and 0.75 about 0.836.
        return x - 2.0f * (0.5f * Tanf(x * kPi / 2.0f - kQuarterPi) + 0.5f - x);
    });
}

void s_Y3V2_univ_1a(float* table, int n, float amount) {
    constexpr float T = 1.63185f;
    SingleCurve(table, n, amount, [](float x, int) {
        // T is the tangent of 1.3 * pi / 4, so the curve meets 0, 0.5 and 1 exactly where the
        // identity does.
        return 2.0f * x - 0.5f * (Tanf(1.3f * (x * kPi / 2.0f - kQuarterPi)) + T) / T;
    });
}

void s_Y3V3_univ_1a(float* table, int n, float amount) {
    SingleCurve(table, n, amount, [](float, int i) {
        // Uses the index over 255 whatever the table size, so entries above 255 stay at position
        // 1.
        const float x = std::clamp(static_cast<float>(i) / 255.0f, 0.0f, 1.0f);
        const float d = -2.0f * (0.5f * Tanf(x * 1.5707963f - kQuarterPi) + 0.5f - x);
        float w;
        if (i <= 48) {
            w = static_cast<float>(i) / 48.0f;
        } else if (i <= 206) {
            w = 1.0f;
        } else {
            w = std::max(0.0f, 1.0f - static_cast<float>(i - 207) / 48.0f);
        }
        // Equals x + d * (1 + w) / 2: the full offset in the middle, half of it at the ends, and
        // three quarters at i = 24.
        return (x + d) * w + (x + d / 2.0f) * (1.0f - w);
    });
}

void s_Y3V4_univ_1a(float* table, float amount) {
    table[0] = 1.0f;
    for (int i = 1; i < 256; ++i) {
        // Here amount scales the offset before the division: at i = 51, an offset of 0.02 with
        // amount 1 gives a gain of 1.1.
        const float y = static_cast<float>(i) / 255.0f + amount * kContrastOffset[i];
        table[i] = y * 255.0f / static_cast<float>(i);
    }
}

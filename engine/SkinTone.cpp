/*
 * Recolours reddish pixels in place by mixing green and blue toward fixed shares of red, with a
 * weight that is the product of table lookups and the caller's strength. The two sdf_ entry points
 * build a level table for their sample depth and go through ModifySkin, which adds the two ratio
 * tables. 16-bit images then run the scalar loop, while 8-bit ones go row by row through an AVX2
 * loop, where the processor has it, with the scalar loop finishing each row. SkinToneRows8 keeps
 * the same tables between calls and enters at the 8-bit row stage. The scalar and vector loops
 * must stay in step, operation for operation, for both to give the same pixels.
 */
#include "engine/SkinTone.h"

#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "engine/EngineBuffers.h"
#include "engine/Quotient.h"

namespace {

constexpr float kHalfPi = 1.5707964f;

// cos^2 of an angle formed in single precision, the cosine taken in double
// precision and narrowed before it is squared.
float CosSquared(float angle) {
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    return c * c;
}

// Entry 0 is 1, entry 50 about 0.5 and entry 100 about 0, so the correction fades out as blue
// rises above green.
void BlueExcessTable(float* table) {
    for (int i = 0; i <= 100; ++i) table[i] = CosSquared(static_cast<float>(i) * kHalfPi / 100.0f);
}

// The quotients of the 8-bit samples through reciprocals (the same floats, see
// Quotient.h); the 16-bit ones divide.
const double kReciprocalOfFifth = zvcorrect::ReciprocalOf(0.2f);

// For 8-bit samples b indexes the reciprocal table, so it must be a positive sample value; callers
// pass R above minRed, or R - G once R > G is known. a may be negative.
template <typename T>
inline float SampleQuotient(int a, int b) {
    if constexpr (sizeof(T) == 1) {
        return zvcorrect::Quotient(static_cast<float>(a), zvcorrect::Reciprocals8().of[b]);
    } else {
        return static_cast<float>(a) / static_cast<float>(b);
    }
}

// Stretches a blue excess of 0 .. 0.2 to 0 .. 1, ready to be scaled to a table index.
template <typename T>
inline float ByFifth(float q) {
    if constexpr (sizeof(T) == 1) {
        return zvcorrect::Quotient(q, kReciprocalOfFifth);
    } else {
        return q / 0.2f;
    }
}

// Worked example at 8 bits with strength 1: R 200, G 120, B 110 gives ratio 0.6, level weight 1,
// blue factor 1 and green factor 0.35, so t is 0.35. Green becomes 154 x 0.35 + 120 x 0.65 =
// 131.9, stored as 131, and blue 120 x 0.35 + 110 x 0.65 = 113.5, stored as 113.
template <typename T>
void SkinPixels(T* rp, T* gp, T* bp, int height, int width, std::ptrdiff_t pixelStep, std::ptrdiff_t rowStep,
                float strength, const float* levelWeight, const float* greenRatio, const float* blueExcess,
                int minRed, float maxOut) {
    const float greenKeep = 1.0f - 0.65f;

    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * rowStep;
        for (int x = 0; x < width; ++x) {
            const std::ptrdiff_t at = row + static_cast<std::ptrdiff_t>(x) * pixelStep;
            const int R = rp[at], G = gp[at], B = bp[at];
            if (R <= minRed) continue;
            const float ratio = SampleQuotient<T>(G, R);
            // Besides choosing the hue, these bounds keep the later greenRatio index within 35 ..
            // 85 and make R - G positive.
            if (!(ratio > 0.35f && ratio < 0.85f)) continue;
            // R > G here, so the blue-excess quotient is defined.
            const float excess = SampleQuotient<T>(G - B, R - G);
            // Blue may exceed green by less than a fifth of R - G. With R 200 and G 120, a blue of
            // 135 passes (-0.1875) and 136 does not.
            if (!(excess > -0.2f)) continue;
            float blueFactor = 1.0f;
            if (B > G) {
                const float q = ByFifth<T>(SampleQuotient<T>(B - G, R - G));
                // With R 200, G 120 and B 128, q is 0.1 / 0.2 = 0.5, so entry 50 halves the
                // correction.
                int idx = static_cast<int>(q * 100.0f);
                if (idx > 100) idx = 100;
                blueFactor = blueExcess[idx];
            }
            const int ri = static_cast<int>(ratio * 100.0f);
            // Runs from 0 where the table holds 1, at the ends of the ratio range, to 0.35 where
            // it holds 0, so the correction fades in from the ratio limits without a jump.
            const float greenFactor = 1.0f - (0.65f + greenKeep * greenRatio[ri]);
            float t = levelWeight[R];
            t *= blueFactor;
            t *= greenFactor;
            t *= strength;
            // The targets drop their fractions before the mix, and the mix drops its own again;
            // the vector loop truncates at the same points.
            const float gTarget = static_cast<float>(static_cast<int>(static_cast<float>(R) * 0.77f));
            const float bTarget = static_cast<float>(static_cast<int>(static_cast<float>(R) * 0.6f));
            float g2 = static_cast<float>(static_cast<int>(gTarget * t + static_cast<float>(G) * (1.0f - t)));
            float b2 = static_cast<float>(static_cast<int>(bTarget * t + static_cast<float>(B) * (1.0f - t)));
            // strength is not limited here, so t can leave 0 .. 1 and push the mix past the sample
            // range; the clamps come before the narrowing to T.
            if (g2 < 0.0f) g2 = 0.0f;
            if (g2 > maxOut) g2 = maxOut;
            if (b2 < 0.0f) b2 = 0.0f;
            if (b2 > maxOut) b2 = maxOut;
            gp[at] = static_cast<T>(g2);
            bp[at] = static_cast<T>(b2);
        }
    }
}

// Eight entries of a float table.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 SkinEntries8(const float* table, __m256i index) {
    // The mask selects all eight lanes and the scale of 4 is the size of a float. A gather checks
    // no bounds, so every lane's index must lie inside the table, even in lanes whose result is
    // dropped.
    return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), table, index, _mm256_castsi256_ps(_mm256_set1_epi32(-1)), 4);
}

// SkinPixels at 8 bits on eight pixels at a time in 256-bit vectors, for
// processors with AVX2: every lane works out every step (indexes kept inside their
// tables) and a pixel is written only where the scalar code would write it, with
// the same float arithmetic in the same order. The quotients are float divisions,
// which give the very floats of the reciprocal products (see Quotient.h), so the
// pixels come out the same. Runs over the first width - width % 8 pixels of one row and returns
// how many it did.
[[gnu::target("avx2")]] int SkinRow8Avx2(uint8_t* rp, uint8_t* gp, uint8_t* bp, int width, std::ptrdiff_t pixelStep,
                                        float strength, const float* levelWeight, const float* greenRatio,
                                        const float* blueExcess) {
    // A row of 21 pixels gives 16 here and leaves 5 to the caller; under 8 pixels the loop does
    // not run and 0 is returned.
    const int n = width - width % 8;
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    const __m256 hundred = _mm256_set1_ps(100.0f), low = _mm256_set1_ps(0.35f), high = _mm256_set1_ps(0.85f);
    const __m256 minusFifth = _mm256_set1_ps(-0.2f), greenBase = _mm256_set1_ps(0.65f);
    const __m256 greenKeep = _mm256_set1_ps(1.0f - 0.65f), strengthV = _mm256_set1_ps(strength);
    const __m256 gShare = _mm256_set1_ps(0.77f), bShare = _mm256_set1_ps(0.6f);
    const __m256 fifth = _mm256_set1_ps(0.2f);
    // The red threshold is fixed here and must match the 128 that SkinPixels8 hands to the scalar
    // loop.
    const __m256i zeroI = _mm256_setzero_si256(), minRed = _mm256_set1_epi32(128), last = _mm256_set1_epi32(100);
    alignas(32) int32_t in[3][8];
    alignas(32) int32_t out[3][8];
    for (int x0 = 0; x0 < n; x0 += 8) {
        std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x0) * pixelStep;
        // Samples are gathered one by one because pixelStep may be any spacing, interleaved or
        // planar.
        for (int l = 0; l < 8; ++l, at += pixelStep) in[0][l] = rp[at], in[1][l] = gp[at], in[2][l] = bp[at];
        const __m256i R = _mm256_load_si256(reinterpret_cast<const __m256i*>(in[0]));
        const __m256i G = _mm256_load_si256(reinterpret_cast<const __m256i*>(in[1]));
        const __m256i B = _mm256_load_si256(reinterpret_cast<const __m256i*>(in[2]));
        const __m256 Rf = _mm256_cvtepi32_ps(R), Gf = _mm256_cvtepi32_ps(G), Bf = _mm256_cvtepi32_ps(B);
        // Lanes that cannot be skin may divide by 0; their results are never used.
        const __m256 ratio = _mm256_div_ps(Gf, Rf);
        const __m256 span = _mm256_cvtepi32_ps(_mm256_sub_epi32(R, G));
        const __m256 excess = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(G, B)), span);
        __m256 skin = _mm256_castsi256_ps(_mm256_cmpgt_epi32(R, minRed));
        // The ordered comparisons are false for NaN, so a black pixel's 0 / 0 ratio drops out of
        // the mask.
        skin = _mm256_and_ps(skin, _mm256_cmp_ps(ratio, low, _CMP_GT_OQ));
        skin = _mm256_and_ps(skin, _mm256_cmp_ps(ratio, high, _CMP_LT_OQ));
        skin = _mm256_and_ps(skin, _mm256_cmp_ps(excess, minusFifth, _CMP_GT_OQ));
        if (_mm256_movemask_ps(skin) == 0) continue;
        // The blue factor where B > G.
        const __m256 q = _mm256_div_ps(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(B, G)), span), fifth);
        // Lanes with B <= G or a zero span can give negative, infinite or NaN values. The
        // conversion turns NaN and out-of-range values into the lowest int, which the max lifts to
        // 0, so the gather stays within entries 0 .. 100.
        const __m256i idx =
            _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(q, hundred)), zeroI), last);
        const __m256 blue = _mm256_cmp_ps(Bf, Gf, _CMP_GT_OQ);
        const __m256 blueFactor = _mm256_blendv_ps(one, SkinEntries8(blueExcess, idx), blue);
        const __m256i ri =
            _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(ratio, hundred)), zeroI), last);
        const __m256 greenFactor =
            _mm256_sub_ps(one, _mm256_add_ps(greenBase, _mm256_mul_ps(greenKeep, SkinEntries8(greenRatio, ri))));
        // R is an 8-bit value, so it fits the 256-entry table without a clamp.
        __m256 t = SkinEntries8(levelWeight, R);
        t = _mm256_mul_ps(t, blueFactor);
        t = _mm256_mul_ps(t, greenFactor);
        t = _mm256_mul_ps(t, strengthV);
        const __m256 rest = _mm256_sub_ps(one, t);
        const __m256 gTarget = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(Rf, gShare)));
        const __m256 bTarget = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(Rf, bShare)));
        // Multiply and add stay separate: a fused form would round once instead of twice and could
        // change a truncated result.
        __m256 g2 = _mm256_cvtepi32_ps(
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(gTarget, t), _mm256_mul_ps(Gf, rest))));
        __m256 b2 = _mm256_cvtepi32_ps(
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(bTarget, t), _mm256_mul_ps(Bf, rest))));
        g2 = _mm256_min_ps(_mm256_max_ps(g2, zero), top);
        b2 = _mm256_min_ps(_mm256_max_ps(b2, zero), top);
        const __m256i skinI = _mm256_castps_si256(skin);
        // Lanes outside the mask take back their original sample, so storing all eight leaves
        // those pixels as they were.
        _mm256_store_si256(reinterpret_cast<__m256i*>(out[1]), _mm256_blendv_epi8(G, _mm256_cvttps_epi32(g2), skinI));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out[2]), _mm256_blendv_epi8(B, _mm256_cvttps_epi32(b2), skinI));
        at = static_cast<std::ptrdiff_t>(x0) * pixelStep;
        for (int l = 0; l < 8; ++l, at += pixelStep) {
            gp[at] = static_cast<uint8_t>(out[1][l]);
            bp[at] = static_cast<uint8_t>(out[2][l]);
        }
    }
    return n;
}

// SkinPixels at 8 bits, a row at a time through the vector form where it can run.
void SkinPixels8(uint8_t* rp, uint8_t* gp, uint8_t* bp, int height, int width, std::ptrdiff_t pixelStep,
                 std::ptrdiff_t rowStep, float strength, const float* levelWeight, const float* greenRatio,
                 const float* blueExcess) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2) {
        SkinPixels(rp, gp, bp, height, width, pixelStep, rowStep, strength, levelWeight, greenRatio, blueExcess, 128,
                   255.0f);
        return;
    }
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * rowStep;
        // The vector loop does the multiple of eight, then the scalar loop takes the remaining
        // width - done pixels as a single row, which is why its row step can be 0.
        const int done = SkinRow8Avx2(rp + row, gp + row, bp + row, width, pixelStep, strength, levelWeight,
                                      greenRatio, blueExcess);
        const std::ptrdiff_t at = row + static_cast<std::ptrdiff_t>(done) * pixelStep;
        SkinPixels(rp + at, gp + at, bp + at, 1, width - done, pixelStep, 0, strength, levelWeight, greenRatio,
                   blueExcess, 128, 255.0f);
    }
}

// minRed and maxOut reach only the 16-bit path; the 8-bit path carries its own 128 and 255, so a
// change to the 8-bit limits has to be made there too.
template <typename T>
void ModifySkin(T* rp, T* gp, T* bp, int height, int width, int pixelStep, int rowStep, float strength,
                const float* levelWeight, int minRed, float maxOut) {
    float greenRatio[101];
    float blueExcess[101];
    s_make_grra_wght_1a(0.35f, 0.6f, 0.85f, greenRatio);
    BlueExcessTable(blueExcess);
    if constexpr (sizeof(T) == 1) {
        SkinPixels8(rp, gp, bp, height, width, pixelStep, rowStep, strength, levelWeight, greenRatio, blueExcess);
    } else {
        SkinPixels(rp, gp, bp, height, width, pixelStep, rowStep, strength, levelWeight, greenRatio, blueExcess,
                   minRed, maxOut);
    }
}

}  // namespace

void s_make_strn_wght_1a(int low, int high, float* table, int count) {
    for (int i = 0; i < count; ++i) {
        if (i < low) {
            table[i] = 0.0f;
        } else if (i <= high) {
            // The + 1 in the divisor keeps the entry at low just above 0. For 128 and 191 the
            // divisor is 64: entry 159 is cos^2(pi/4), about 0.5, and entry 191 is 1.
            table[i] = CosSquared(static_cast<float>(high - i) * kHalfPi / static_cast<float>(high - low + 1));
        } else {
            table[i] = 1.0f;
        }
    }
}

// The limits become whole hundredths: 0.35, 0.6 and 0.85 give 35, 60 and 85. Entries 50 and 70,
// each 10 steps of 25 from the middle, are then both about 0.35. a and b must fall on different
// hundredths, as B - A is a divisor.
void s_make_grra_wght_1a(float a, float b, float c, float* table) {
    const int A = static_cast<int>(a * 100.0f);
    const int B = static_cast<int>(b * 100.0f);
    const int C = static_cast<int>(c * 100.0f);
    for (int i = 0; i <= 100; ++i) {
        if (i < A) {
            table[i] = 1.0f;
        } else if (i <= B) {
            table[i] = 1.0f - CosSquared(static_cast<float>(i - B) * kHalfPi / static_cast<float>(B - A));
        } else if (i <= C) {
            table[i] = 1.0f - CosSquared(static_cast<float>(i - B) * kHalfPi / static_cast<float>(C - B));
        } else {
            table[i] = 1.0f;
        }
    }
}

void s_make_gbra_wght_1a(float* table) { BlueExcessTable(table); }

void sdf_modi_skin_ia8(unsigned char* r, unsigned char* g, unsigned char* b, int height, int width, int pixelStep,
                       int rowStep, float strength) {
    float level[256];
    s_make_strn_wght_1a(128, 191, level, 256);
    ModifySkin(r, g, b, height, width, pixelStep, rowStep, strength, level, 128, 255.0f);
}

void sdf_modi_skin_ia16(uint16_t* r, uint16_t* g, uint16_t* b, int height, int width, int pixelStep, int rowStep,
                        float strength) {
    // One float for each 16-bit value, 256 KB in all, so that any red sample can index it
    // directly.
    auto* level = reinterpret_cast<float*>(AllocBuffer(65536 * static_cast<int>(sizeof(float))));
    if (level == nullptr) return;
    // The 8-bit ramp scaled by 256: 128 x 256 = 32768 and 192 x 256 - 1 = 49151.
    s_make_strn_wght_1a(32768, 49151, level, 65536);
    ModifySkin(r, g, b, height, width, pixelStep, rowStep, strength, level, 32768, 65535.0f);
    DeallocBuffer(reinterpret_cast<unsigned char*>(level));
}

// Uses the same table limits as sdf_modi_skin_ia8; the two must change together for rows to match.
SkinToneRows8::SkinToneRows8(float strength) : strength_(strength) {
    s_make_strn_wght_1a(128, 191, level_, 256);
    s_make_grra_wght_1a(0.35f, 0.6f, 0.85f, greenRatio_);
    BlueExcessTable(blueExcess_);
}

// Only reads the tables, so one object serves any number of rows, in any order.
void SkinToneRows8::Row(uint8_t* r, uint8_t* g, uint8_t* b, int width, int pixelStep) const {
    SkinPixels8(r, g, b, 1, width, pixelStep, 0, strength_, level_, greenRatio_, blueExcess_);
}

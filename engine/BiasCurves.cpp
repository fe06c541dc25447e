#include "engine/BiasCurves.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include "engine/EngineBuffers.h"
#include "engine/Quotient.h"

namespace {

void AddShape(float* curve, float strength, const float* shape) {
    for (int i = 0; i < 256; ++i) curve[i] = static_cast<float>(i) / 255.0f + strength * shape[i];
}

// Which curves a BIASCURVE value selects: the second-stage curve and the weight.
struct Selection {
    bool active;
    bool half;
    bool bright;  // curve 3 in place of curve 2
};

Selection Select(BIASCURVE curves) {
    switch (static_cast<int>(curves)) {
        case 1: return {true, false, false};
        case 2: return {true, true, false};
        case 3: return {true, false, true};
        default: return {false, false, false};
    }
}

// 1 where the pixel is not red-dominant (r / M < 0.8), falling to 0 at r = M.
float SkinWeight(float r, float m) {
    if (m <= 0.0f) return 0.0f;
    const float q = r / m;
    if (q < 0.8f) return 1.0f;
    return (q - 0.8f) / -0.2f + 1.0f;
}

// One member of the family. Samples T, gains per pixel from `gainOf`, curves read
// by `lookup`, second-stage full scale `full`, results limited to [0, ceiling].
template <typename T, typename GainOf, typename Lookup>
void BiasPixels(T* rp, T* gp, T* bp, int width, int height, int pixelStep, int rowStep, const Selection& sel,
                const float* curve1, const float* curve2, float full, float ceiling, GainOf gainOf, Lookup lookup) {
    const float halve = sel.half ? 0.5f : 1.0f;
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * rowStep;
        for (int x = 0; x < width; ++x) {
            const std::ptrdiff_t at = row + static_cast<std::ptrdiff_t>(x) * pixelStep;
            const int R = rp[at], G = gp[at], B = bp[at];
            const int M = std::max({R, G, B});
            if (M == 0) continue;  // a black pixel stays black whatever its gain
            const float gain = gainOf(static_cast<std::ptrdiff_t>(y) * width + x, M);

            // Stage 1: red-dominant pixels move toward their largest channel.
            const float c = lookup(curve1, M);
            const float k = (1.0f - SkinWeight(static_cast<float>(R), static_cast<float>(M))) * halve;
            const int off = static_cast<int>((1.0f - c) * static_cast<float>(M));
            int in[3] = {R, G, B};
            int s1[3];
            for (int ch = 0; ch < 3; ++ch) {
                const int x1 = static_cast<T>(static_cast<int>(static_cast<float>(in[ch]) * c) + off);
                s1[ch] = static_cast<int>(static_cast<float>(x1) * k + static_cast<float>(in[ch]) * (1.0f - k));
            }

            // Stage 2: the largest channel through the tone curve; red-dominant
            // pixels shifted, the others scaled.
            const int M2 = std::max({s1[0], s1[1], s1[2]});
            const float c2 = lookup(curve2, M2);
            const float f = static_cast<float>(M2) / full;
            const float delta = (c2 - f) * full;
            const float w2 = M2 > 0 ? SkinWeight(static_cast<float>(s1[0]), static_cast<float>(M2)) : 0.0f;
            const float k2 = (1.0f - w2) * halve;
            T* out[3] = {rp + at, gp + at, bp + at};
            for (int ch = 0; ch < 3; ++ch) {
                const float xv = static_cast<float>(s1[ch]);
                const float multiplied = M2 > 0 ? xv * c2 / f : xv;
                float v = ((xv + delta) * k2 + multiplied * (1.0f - k2)) * gain;
                v = std::clamp(v, 0.0f, ceiling);
                *out[ch] = static_cast<T>(static_cast<int>(v));
            }
        }
    }
}

using zvcorrect::Quotient;

const double kReciprocalOfMinusFifth = 1.0 / static_cast<double>(-0.2f);

// SkinWeight(r, m) with the reciprocal of m given.
inline float SkinWeightBy(float r, double reciprocalM) {
    const float q = Quotient(r, reciprocalM);
    if (q < 0.8f) return 1.0f;
    return Quotient(q - 0.8f, kReciprocalOfMinusFifth) + 1.0f;
}

// Everything of the 8-bit step that depends on one channel maximum alone, worked
// out once per call: the reciprocals of the maximum and of its share of full
// scale, the curve entries and the offsets. The pixels then take no division.
struct BiasTables8 {
    double reciprocal[256];  // 1 / M, 0 for M = 0
    float c[256];            // curve 1 at M
    int off[256];            // (1 - c) x M
    float c2[256];           // curve 2 at M2
    float delta[256];        // (c2 - M2 / full) x full
    double reciprocalF[256]; // 1 / (M2 / full), 0 for M2 = 0

    BiasTables8(const float* curve1, const float* curve2, float full) {
        for (int m = 0; m < 256; ++m) {
            reciprocal[m] = m > 0 ? zvcorrect::ReciprocalOf(static_cast<float>(m)) : 0.0;
            c[m] = curve1[m];
            off[m] = static_cast<int>((1.0f - c[m]) * static_cast<float>(m));
            c2[m] = curve2[m];
            const float f = static_cast<float>(m) / full;
            delta[m] = (c2[m] - f) * full;
            reciprocalF[m] = m > 0 ? zvcorrect::ReciprocalOf(f) : 0.0;
        }
    }
};

// SkinWeight(r, m) on eight lanes, dividing (see below).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 SkinWeight8(__m256 r, __m256 m) {
    const __m256 one = _mm256_set1_ps(1.0f), fifth = _mm256_set1_ps(0.8f);
    const __m256 q = _mm256_div_ps(r, m);
    const __m256 falling = _mm256_add_ps(_mm256_div_ps(_mm256_sub_ps(q, fifth), _mm256_set1_ps(-0.2f)), one);
    return _mm256_blendv_ps(falling, one, _mm256_cmp_ps(q, fifth, _CMP_LT_OQ));
}

// The 8-bit step on eight pixels at a time in 256-bit vectors, for processors that
// have them: each lane does the scalar arithmetic below operation for operation
// (float products and sums in the same order, truncating conversions, no fused
// multiply-add). Where the scalar form multiplies by a table's reciprocal the
// lanes divide, which gives the very same float (see Quotient.h); lanes whose
// divisor is 0 are never used. So the pixels come out the same. Runs over the first
// width - width % 8 pixels of one row and returns how many it did. A null gain
// row is the unit gain.
[[gnu::target("avx2")]] int BiasRowAvx2(uint8_t* rp, uint8_t* gp, uint8_t* bp, int width, std::ptrdiff_t pixelStep,
                                         const int16_t* gains, float halve, const BiasTables8& t) {
    const int n = width - width % 8;
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    const __m256 half = _mm256_set1_ps(halve), by128 = _mm256_set1_ps(128.0f);
    const __m256i zeroI = _mm256_setzero_si256(), byteMask = _mm256_set1_epi32(255), topI = _mm256_set1_epi32(255);
    alignas(32) int32_t in[3][8];
    alignas(32) int32_t out[3][8];
    for (int x0 = 0; x0 < n; x0 += 8) {
        std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x0) * pixelStep;
        for (int l = 0; l < 8; ++l, at += pixelStep) in[0][l] = rp[at], in[1][l] = gp[at], in[2][l] = bp[at];
        const __m256i R = _mm256_load_si256(reinterpret_cast<const __m256i*>(in[0]));
        const __m256i G = _mm256_load_si256(reinterpret_cast<const __m256i*>(in[1]));
        const __m256i B = _mm256_load_si256(reinterpret_cast<const __m256i*>(in[2]));
        const __m256i M = _mm256_max_epi32(R, _mm256_max_epi32(G, B));
        const __m256 Mf = _mm256_cvtepi32_ps(M);
        __m256 gain = one;
        if (gains != nullptr) {
            const __m256i v =
                _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gains + x0)));
            const __m256 q = _mm256_div_ps(_mm256_div_ps(_mm256_cvtepi32_ps(v), Mf), by128);
            gain = _mm256_blendv_ps(q, zero, _mm256_castsi256_ps(_mm256_cmpeq_epi32(v, zeroI)));
        }
        // Stage 1: red-dominant pixels move toward their largest channel.
        const __m256 c = _mm256_i32gather_ps(t.c, M, 4);
        const __m256 k = _mm256_mul_ps(_mm256_sub_ps(one, SkinWeight8(_mm256_cvtepi32_ps(R), Mf)), half);
        const __m256 keep = _mm256_sub_ps(one, k);
        const __m256i off = _mm256_i32gather_epi32(t.off, M, 4);
        __m256i s1[3];
        const __m256i channels[3] = {R, G, B};
        for (int ch = 0; ch < 3; ++ch) {
            const __m256 inF = _mm256_cvtepi32_ps(channels[ch]);
            const __m256i x1 =
                _mm256_and_si256(_mm256_add_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(inF, c)), off), byteMask);
            s1[ch] = _mm256_cvttps_epi32(
                _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(x1), k), _mm256_mul_ps(inF, keep)));
        }
        // Stage 2: the largest channel through the tone curve.
        const __m256i M2 = _mm256_min_epi32(
            _mm256_max_epi32(_mm256_max_epi32(s1[0], _mm256_max_epi32(s1[1], s1[2])), zeroI), topI);
        const __m256 c2 = _mm256_i32gather_ps(t.c2, M2, 4);
        const __m256 delta = _mm256_i32gather_ps(t.delta, M2, 4);
        const __m256 lit = _mm256_castsi256_ps(_mm256_cmpgt_epi32(M2, zeroI));  // M2 > 0
        const __m256 M2f = _mm256_cvtepi32_ps(M2);
        const __m256 f = _mm256_div_ps(M2f, top);  // M2 / full
        const __m256 w2 = _mm256_blendv_ps(zero, SkinWeight8(_mm256_cvtepi32_ps(s1[0]), M2f), lit);
        const __m256 k2 = _mm256_mul_ps(_mm256_sub_ps(one, w2), half);
        const __m256 keep2 = _mm256_sub_ps(one, k2);
        const __m256i black = _mm256_cmpeq_epi32(M, zeroI);  // a black pixel stays black
        for (int ch = 0; ch < 3; ++ch) {
            const __m256 xv = _mm256_cvtepi32_ps(s1[ch]);
            const __m256 multiplied = _mm256_blendv_ps(xv, _mm256_div_ps(_mm256_mul_ps(xv, c2), f), lit);
            __m256 v = _mm256_mul_ps(
                _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(xv, delta), k2), _mm256_mul_ps(multiplied, keep2)), gain);
            v = _mm256_min_ps(_mm256_max_ps(v, zero), top);
            const __m256i result = _mm256_blendv_epi8(_mm256_cvttps_epi32(v), channels[ch], black);
            _mm256_store_si256(reinterpret_cast<__m256i*>(out[ch]), result);
        }
        at = static_cast<std::ptrdiff_t>(x0) * pixelStep;
        for (int l = 0; l < 8; ++l, at += pixelStep) {
            rp[at] = static_cast<uint8_t>(out[0][l]);
            gp[at] = static_cast<uint8_t>(out[1][l]);
            bp[at] = static_cast<uint8_t>(out[2][l]);
        }
    }
    return n;
}

// The 8-bit member through the tables: the same arithmetic as BiasPixels, pixel
// for pixel the same result. `gainOf` receives the pixel's index and 1 / M;
// `gainPlane` is the plane it reads (null for the unit gain), for the vector form.
template <typename GainOf>
void BiasPixels8(uint8_t* rp, uint8_t* gp, uint8_t* bp, int width, int height, int pixelStep, int rowStep,
                 const Selection& sel, const BiasTables8& t, float ceiling, GainOf gainOf, const int16_t* gainPlane) {
    const float halve = sel.half ? 0.5f : 1.0f;
    static const bool avx2 = __builtin_cpu_supports("avx2");
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * rowStep;
        int x = 0;
        if (avx2 && ceiling == 255.0f) {
            x = BiasRowAvx2(rp + row, gp + row, bp + row, width, pixelStep,
                            gainPlane != nullptr ? gainPlane + static_cast<std::ptrdiff_t>(y) * width : nullptr, halve,
                            t);
        }
        for (; x < width; ++x) {
            const std::ptrdiff_t at = row + static_cast<std::ptrdiff_t>(x) * pixelStep;
            const int R = rp[at], G = gp[at], B = bp[at];
            const int M = std::max({R, G, B});
            if (M == 0) continue;
            const float gain = gainOf(static_cast<std::ptrdiff_t>(y) * width + x, t.reciprocal[M]);

            const float c = t.c[M];
            const float k = (1.0f - SkinWeightBy(static_cast<float>(R), t.reciprocal[M])) * halve;
            const int off = t.off[M];
            const int in[3] = {R, G, B};
            int s1[3];
            for (int ch = 0; ch < 3; ++ch) {
                const int x1 = static_cast<uint8_t>(static_cast<int>(static_cast<float>(in[ch]) * c) + off);
                s1[ch] = static_cast<int>(static_cast<float>(x1) * k + static_cast<float>(in[ch]) * (1.0f - k));
            }

            // s1 is a blend of two samples of 0 .. 255, so the clamp changes nothing.
            const int M2 = std::clamp(std::max({s1[0], s1[1], s1[2]}), 0, 255);
            const float c2 = t.c2[M2];
            const float delta = t.delta[M2];
            const float w2 = M2 > 0 ? SkinWeightBy(static_cast<float>(s1[0]), t.reciprocal[M2]) : 0.0f;
            const float k2 = (1.0f - w2) * halve;
            uint8_t* out[3] = {rp + at, gp + at, bp + at};
            for (int ch = 0; ch < 3; ++ch) {
                const float xv = static_cast<float>(s1[ch]);
                const float multiplied = M2 > 0 ? Quotient(xv * c2, t.reciprocalF[M2]) : xv;
                float v = ((xv + delta) * k2 + multiplied * (1.0f - k2)) * gain;
                v = std::clamp(v, 0.0f, ceiling);
                *out[ch] = static_cast<uint8_t>(static_cast<int>(v));
            }
        }
    }
}


// Builds the pair of curves a selection needs into two buffers.
void BuildPair(const Selection& sel, float strength, float* curve1, float* curve2) {
    s_kita_cur1_1a(curve1, strength);
    if (sel.bright) {
        s_kita_cur3_1a(curve2, strength);
    } else {
        s_kita_cur2_1a(curve2, strength);
    }
}

// Two 256-entry curve buffers from the engine's allocator (1,024 bytes each).
struct EngineCurves {
    float* c1 = nullptr;
    float* c2 = nullptr;
    bool ok() const { return c1 != nullptr && c2 != nullptr; }
    explicit EngineCurves(bool allocate) {
        if (!allocate) return;
        c1 = reinterpret_cast<float*>(AllocBuffer(256 * sizeof(float)));
        c2 = reinterpret_cast<float*>(AllocBuffer(256 * sizeof(float)));
    }
    ~EngineCurves() {
        DeallocBuffer(reinterpret_cast<unsigned char*>(c1));
        DeallocBuffer(reinterpret_cast<unsigned char*>(c2));
    }
    EngineCurves(const EngineCurves&) = delete;
    EngineCurves& operator=(const EngineCurves&) = delete;
};

}  // namespace

void s_kita_cur1_1a(float* curve, float strength) {
    for (int i = 0; i < 256; ++i) curve[i] = 1.0f - strength * kBiasShape1[i];
}
void s_kita_cur2_1a(float* curve, float strength) { AddShape(curve, strength, kBiasShape2); }
void s_kita_cur3_1a(float* curve, float strength) { AddShape(curve, strength, kBiasShape3); }
void s_kita_cur4_1a(float* curve, float strength) { AddShape(curve, strength, kBiasShape4); }

float Interpolate(const float* curve, int v) {
    if (v >= 65280) return curve[255];
    if (v <= 0) return curve[0];
    const int i = v / 256;
    const int f = v % 256;
    if (f == 0) return curve[i];
    return curve[i] + static_cast<float>(f) * (curve[i + 1] - curve[i]) / 256.0f;
}

namespace {

// One call of a family member: the curves are built once, in engine buffers for the
// members with a gain plane (0 when they are refused) and on the stack otherwise;
// `pixels(c1, c2)` then runs the pixels.
template <typename Pixels>
int RunBias(BIASCURVE curves, float strength, bool engineBuffers, Pixels pixels) {
    const Selection sel = Select(curves);
    if (!sel.active) return 1;
    float local1[256], local2[256];
    float* c1 = local1;
    float* c2 = local2;
    EngineCurves buf(engineBuffers);
    if (engineBuffers) {
        if (!buf.ok()) return 0;
        c1 = buf.c1;
        c2 = buf.c2;
    }
    BuildPair(sel, strength, c1, c2);
    pixels(sel, c1, c2);
    return 1;
}

template <typename T, typename GainOf, typename Lookup>
int RunBias(T* r, T* g, T* b, int width, int height, int pixelStep, int rowStep, BIASCURVE curves, float strength,
            bool engineBuffers, float full, float ceiling, GainOf gainOf, Lookup lookup) {
    return RunBias(curves, strength, engineBuffers, [&](const Selection& sel, const float* c1, const float* c2) {
        BiasPixels(r, g, b, width, height, pixelStep, rowStep, sel, c1, c2, full, ceiling, gainOf, lookup);
    });
}

// The 8-bit members: full scale and ceiling 255, the curves read at M and M2
// directly (both within 0 .. 255), the divisions through BiasTables8.
template <typename GainOf>
int RunBias8(uint8_t* r, uint8_t* g, uint8_t* b, int width, int height, int pixelStep, int rowStep,
             BIASCURVE curves, float strength, bool engineBuffers, GainOf gainOf, const int16_t* gainPlane) {
    return RunBias(curves, strength, engineBuffers, [&](const Selection& sel, const float* c1, const float* c2) {
        const BiasTables8 tables(c1, c2, 255.0f);
        BiasPixels8(r, g, b, width, height, pixelStep, rowStep, sel, tables, 255.0f, gainOf, gainPlane);
    });
}

float UnitGain(std::ptrdiff_t, int) { return 1.0f; }

}  // namespace

int Bias8S(uint8_t* r, uint8_t* g, uint8_t* b, const int16_t* gainPlane, int width, int height, int pixelStep,
           int rowStep, BIASCURVE curves, float strength) {
    // v / M / 128 with v and M integers: Quotient gives the division's float.
    const auto gainOf = [gainPlane](std::ptrdiff_t i, double reciprocalM) {
        const int16_t v = gainPlane[i];
        return v == 0 ? 0.0f : Quotient(static_cast<float>(v), reciprocalM) / 128.0f;
    };
    return RunBias8(r, g, b, width, height, pixelStep, rowStep, curves, strength, true, gainOf, gainPlane);
}

int Bias16S(uint16_t* r, uint16_t* g, uint16_t* b, const float* gainPlane, int width, int height, int pixelStep,
            int rowStep, BIASCURVE curves, float strength) {
    const auto gainOf = [gainPlane](std::ptrdiff_t i, int M) {
        const float v = gainPlane[i];
        return v == 0.0f ? 0.0f : v / static_cast<float>(M);
    };
    return RunBias(r, g, b, width, height, pixelStep, rowStep, curves, strength, true, 65535.0f, 65280.0f, gainOf,
                   Interpolate);
}

int Bias8(uint8_t* r, uint8_t* g, uint8_t* b, int width, int height, int pixelStep, int rowStep, BIASCURVE curves,
          float strength) {
    return RunBias8(r, g, b, width, height, pixelStep, rowStep, curves, strength, false,
                    [](std::ptrdiff_t, double) { return 1.0f; }, nullptr);
}

int Bias16(uint16_t* r, uint16_t* g, uint16_t* b, int width, int height, int pixelStep, int rowStep,
           BIASCURVE curves, float strength) {
    return RunBias(r, g, b, width, height, pixelStep, rowStep, curves, strength, false, 65280.0f, 65280.0f, UnitGain,
                   Interpolate);
}

namespace {

// Bilinear resampling in Q12 shared by the 16-bit and the signed 8-bit maps.
// `lastRowLimit` is the row count the vertical end is limited to, `shift` the
// horizontal interpolation's shift; indexes are kept inside the map so that an
// origin beyond its edge reads the edge.
template <typename T>
int ScaleMap(const T* src, T* dst, int dstWidth, int dstHeight, float scale, int offsetX, int offsetY,
             int srcWidth, int srcHeight, bool eightBit) {
    if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1 || !(scale > 0.0f)) return 0;
    if (dstWidth < 1 || dstHeight < 1) return 1;
    const int yLimit = eightBit ? std::max(srcHeight - 1, 1) : srcHeight;
    const int64_t xEnd = static_cast<int64_t>(std::min<double>(std::trunc((offsetX + dstWidth) / scale), srcWidth)) * 4096;
    const int64_t yEnd = static_cast<int64_t>(std::min<double>(std::trunc((offsetY + dstHeight) / scale), yLimit)) * 4096;
    int64_t y = static_cast<int64_t>(static_cast<double>(offsetY) / scale * 4096.0);
    const double x0 = static_cast<double>(offsetX) / scale * 4096.0;
    const float stepX = static_cast<float>(xEnd - static_cast<int64_t>(x0)) / static_cast<float>(dstWidth);
    const float stepY = static_cast<float>(yEnd - y) / static_cast<float>(dstHeight);
    const int64_t sx = static_cast<int64_t>(stepX), sy = static_cast<int64_t>(stepY);

    // Every output row uses the same source columns and fractions: they are worked
    // out once per block of columns, and the rows then only interpolate.
    constexpr int kBlock = 512;
    int64_t xi[kBlock], xn[kBlock], fx[kBlock];
    int64_t xStart = static_cast<int64_t>(x0);
    for (int bx = 0; bx < dstWidth; bx += kBlock) {
        const int n = std::min(kBlock, dstWidth - bx);
        int64_t x = xStart;
        for (int j = 0; j < n; ++j, x += sx) {
            xi[j] = std::clamp<int64_t>(x >> 12, 0, srcWidth - 1);
            xn[j] = xi[j] + 1 < srcWidth ? xi[j] + 1 : xi[j];
            fx[j] = x & 4095;
        }
        xStart = x;
        int64_t yy = y;
        for (int oy = 0; oy < dstHeight; ++oy, yy += sy) {
            const int64_t yi = std::clamp<int64_t>(yy >> 12, 0, srcHeight - 1);
            const int64_t fy = yy & 4095;
            const T* row0 = src + yi * srcWidth;
            const T* row1 = yi + 1 < srcHeight ? row0 + srcWidth : row0;
            T* out = dst + static_cast<std::ptrdiff_t>(oy) * dstWidth + bx;
            if (eightBit) {
                for (int j = 0; j < n; ++j) {
                    const int64_t top = (row0[xn[j]] * fx[j] + row0[xi[j]] * (4096 - fx[j])) >> 11;
                    const int64_t bottom = (row1[xn[j]] * fx[j] + row1[xi[j]] * (4096 - fx[j])) >> 11;
                    out[j] = static_cast<T>((((4096 - fy) * top + fy * bottom) << 12) >> 25);
                }
            } else {
                for (int j = 0; j < n; ++j) {
                    const int64_t top = (row0[xn[j]] * fx[j] + row0[xi[j]] * (4096 - fx[j])) >> 12;
                    const int64_t bottom = (row1[xn[j]] * fx[j] + row1[xi[j]] * (4096 - fx[j])) >> 12;
                    out[j] = static_cast<T>(((4096 - fy) * top + fy * bottom) >> 12);
                }
            }
        }
    }
    return 1;
}

// Bilinear read of a map without extrapolation; `narrow` converts each
// interpolated value (truncation for byte maps).
template <typename T, typename Narrow>
float ReadMap(const T* map, float scale, int mapWidth, int mapHeight, int originX, int originY, int x, int y,
              Narrow narrow) {
    if (map == nullptr || mapWidth < 1 || mapHeight < 1 || !(scale > 0.0f)) return 0.0f;
    const float fx = std::clamp(static_cast<float>(originX + x) / scale, 0.0f, static_cast<float>(mapWidth));
    const float fy = std::clamp(static_cast<float>(originY + y) / scale, 0.0f, static_cast<float>(mapHeight));
    const int x0 = std::clamp(static_cast<int>(fx), 0, mapWidth - 1);
    const int x1 = std::clamp(static_cast<int>(fx) + 1, 0, mapWidth - 1);
    const int y0 = std::clamp(static_cast<int>(fy), 0, mapHeight - 1);
    const int y1 = std::clamp(static_cast<int>(fy) + 1, 0, mapHeight - 1);
    const auto at = [&](int px, int py) { return static_cast<float>(map[static_cast<std::ptrdiff_t>(py) * mapWidth + px]); };
    float v00 = at(x0, y0), v01 = at(x0, y1);
    const float v10 = at(x1, y0), v11 = at(x1, y1);
    if (x0 != x1) {
        const float t = (fx - static_cast<float>(x0)) / static_cast<float>(x1 - x0);
        v00 = narrow(v00 + (v10 - v00) * t);
        v01 = narrow(v01 + (v11 - v01) * t);
    }
    if (y0 != y1) {
        const float t = (fy - static_cast<float>(y0)) / static_cast<float>(y1 - y0);
        return narrow(v00 + (v01 - v00) * t);
    }
    return v00;
}

}  // namespace

int ScaleContrast16(const int16_t* src, int16_t* dst, int dstWidth, int dstHeight, float scale, int offsetX,
                    int offsetY, int srcWidth, int srcHeight) {
    return ScaleMap(src, dst, dstWidth, dstHeight, scale, offsetX, offsetY, srcWidth, srcHeight, false);
}

int ContrastRows16::Start(int32_t* scratch, const int16_t* src, int dstWidth, int dstHeight, float scale,
                          int offsetX, int offsetY, int srcWidth, int srcHeight) {
    if (src == nullptr || scratch == nullptr || srcWidth < 1 || srcHeight < 1 || !(scale > 0.0f)) return 0;
    width_ = dstWidth;
    if (dstWidth < 1 || dstHeight < 1) return 1;
    // The steps exactly as ScaleMap works them out (16-bit form: rows up to srcHeight).
    const int64_t xEnd = static_cast<int64_t>(std::min<double>(std::trunc((offsetX + dstWidth) / scale), srcWidth)) * 4096;
    const int64_t yEnd = static_cast<int64_t>(std::min<double>(std::trunc((offsetY + dstHeight) / scale), srcHeight)) * 4096;
    const int64_t y = static_cast<int64_t>(static_cast<double>(offsetY) / scale * 4096.0);
    const double x0 = static_cast<double>(offsetX) / scale * 4096.0;
    const float stepX = static_cast<float>(xEnd - static_cast<int64_t>(x0)) / static_cast<float>(dstWidth);
    const float stepY = static_cast<float>(yEnd - y) / static_cast<float>(dstHeight);
    const int64_t sx = static_cast<int64_t>(stepX);
    int32_t* xi = scratch;
    int32_t* xn = scratch + dstWidth;
    int32_t* fx = scratch + 2 * static_cast<std::ptrdiff_t>(dstWidth);
    int64_t x = static_cast<int64_t>(x0);
    for (int j = 0; j < dstWidth; ++j, x += sx) {
        xi[j] = static_cast<int32_t>(std::clamp<int64_t>(x >> 12, 0, srcWidth - 1));
        xn[j] = xi[j] + 1 < srcWidth ? xi[j] + 1 : xi[j];
        fx[j] = static_cast<int32_t>(x & 4095);
    }
    src_ = src;
    xi_ = xi;
    xn_ = xn;
    fx_ = fx;
    srcWidth_ = srcWidth;
    srcHeight_ = srcHeight;
    y0_ = y;
    sy_ = static_cast<int64_t>(stepY);
    return 1;
}

void ContrastRows16::Row(int oy, int16_t* out) const {
    const int64_t yy = y0_ + static_cast<int64_t>(oy) * sy_;
    const int64_t yi = std::clamp<int64_t>(yy >> 12, 0, srcHeight_ - 1);
    const int64_t fy = yy & 4095;
    const int16_t* row0 = src_ + yi * srcWidth_;
    const int16_t* row1 = yi + 1 < srcHeight_ ? row0 + srcWidth_ : row0;
    for (int j = 0; j < width_; ++j) {
        const int64_t f = fx_[j];
        const int64_t top = (row0[xn_[j]] * f + row0[xi_[j]] * (4096 - f)) >> 12;
        const int64_t bottom = (row1[xn_[j]] * f + row1[xi_[j]] * (4096 - f)) >> 12;
        out[j] = static_cast<int16_t>(((4096 - fy) * top + fy * bottom) >> 12);
    }
}

int ScaleContrast(const int8_t* src, int8_t* dst, int dstWidth, int dstHeight, float scale, int offsetX, int offsetY,
                  int srcWidth, int srcHeight) {
    return ScaleMap(src, dst, dstWidth, dstHeight, scale, offsetX, offsetY, srcWidth, srcHeight, true);
}

float GetContrastRatio(const float* map, float scale, int mapWidth, int mapHeight, int originX, int originY, int x,
                       int y) {
    return ReadMap(map, scale, mapWidth, mapHeight, originX, originY, x, y, [](float v) { return v; });
}

bool ContrastRatioRows::Start(int32_t* scratch, const float* map, float scale, int mapWidth, int mapHeight,
                              int originX, int originY, int width) {
    if (map == nullptr || mapWidth < 1 || mapHeight < 1 || !(scale > 0.0f) || scratch == nullptr) return false;
    int32_t* x0s = scratch;
    int32_t* x1s = scratch + width;
    auto* tx = reinterpret_cast<float*>(scratch + 2 * static_cast<std::ptrdiff_t>(width));
    // The column half of ReadMap, once per column.
    for (int x = 0; x < width; ++x) {
        const float fx = std::clamp(static_cast<float>(originX + x) / scale, 0.0f, static_cast<float>(mapWidth));
        x0s[x] = std::clamp(static_cast<int>(fx), 0, mapWidth - 1);
        x1s[x] = std::clamp(static_cast<int>(fx) + 1, 0, mapWidth - 1);
        tx[x] = x0s[x] != x1s[x] ? (fx - static_cast<float>(x0s[x])) / static_cast<float>(x1s[x] - x0s[x]) : 0.0f;
    }
    map_ = map;
    x0_ = x0s;
    x1_ = x1s;
    tx_ = tx;
    scale_ = scale;
    mapWidth_ = mapWidth;
    mapHeight_ = mapHeight;
    originY_ = originY;
    width_ = width;
    return true;
}

void ContrastRatioRows::Row(int y, float* out) const {
    const float fy = std::clamp(static_cast<float>(originY_ + y) / scale_, 0.0f, static_cast<float>(mapHeight_));
    const int y0 = std::clamp(static_cast<int>(fy), 0, mapHeight_ - 1);
    const int y1 = std::clamp(static_cast<int>(fy) + 1, 0, mapHeight_ - 1);
    const float ty = y0 != y1 ? (fy - static_cast<float>(y0)) / static_cast<float>(y1 - y0) : 0.0f;
    const float* row0 = map_ + static_cast<std::ptrdiff_t>(y0) * mapWidth_;
    const float* row1 = map_ + static_cast<std::ptrdiff_t>(y1) * mapWidth_;
    for (int x = 0; x < width_; ++x) {
        const int x0 = x0_[x], x1 = x1_[x];
        float v00 = row0[x0], v01 = row1[x0];
        if (x0 != x1) {
            const float v10 = row0[x1], v11 = row1[x1];
            const float t = tx_[x];
            v00 = v00 + (v10 - v00) * t;
            v01 = v01 + (v11 - v01) * t;
        }
        out[x] = y0 != y1 ? v00 + (v01 - v00) * ty : v00;
    }
}

uint8_t GetContrastRatio8(const uint8_t* map, float scale, int mapWidth, int mapHeight, int originX, int originY,
                          int x, int y) {
    const float v = ReadMap(map, scale, mapWidth, mapHeight, originX, originY, x, y,
                            [](float v) { return static_cast<float>(static_cast<int>(v)); });
    return static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
}

#include "engine/SkinTone.h"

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

void BlueExcessTable(float* table) {
    for (int i = 0; i <= 100; ++i) table[i] = CosSquared(static_cast<float>(i) * kHalfPi / 100.0f);
}

// The quotients of the 8-bit samples through reciprocals (the same floats, see
// Quotient.h); the 16-bit ones divide.
const double kReciprocalOfFifth = zvcorrect::ReciprocalOf(0.2f);

template <typename T>
inline float SampleQuotient(int a, int b) {
    if constexpr (sizeof(T) == 1) {
        return zvcorrect::Quotient(static_cast<float>(a), zvcorrect::Reciprocals8().of[b]);
    } else {
        return static_cast<float>(a) / static_cast<float>(b);
    }
}

template <typename T>
inline float ByFifth(float q) {
    if constexpr (sizeof(T) == 1) {
        return zvcorrect::Quotient(q, kReciprocalOfFifth);
    } else {
        return q / 0.2f;
    }
}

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
            if (!(ratio > 0.35f && ratio < 0.85f)) continue;
            // R > G here, so the blue-excess quotient is defined.
            const float excess = SampleQuotient<T>(G - B, R - G);
            if (!(excess > -0.2f)) continue;
            float blueFactor = 1.0f;
            if (B > G) {
                const float q = ByFifth<T>(SampleQuotient<T>(B - G, R - G));
                int idx = static_cast<int>(q * 100.0f);
                if (idx > 100) idx = 100;
                blueFactor = blueExcess[idx];
            }
            const int ri = static_cast<int>(ratio * 100.0f);
            const float greenFactor = 1.0f - (0.65f + greenKeep * greenRatio[ri]);
            float t = levelWeight[R];
            t *= blueFactor;
            t *= greenFactor;
            t *= strength;
            const float gTarget = static_cast<float>(static_cast<int>(static_cast<float>(R) * 0.77f));
            const float bTarget = static_cast<float>(static_cast<int>(static_cast<float>(R) * 0.6f));
            float g2 = static_cast<float>(static_cast<int>(gTarget * t + static_cast<float>(G) * (1.0f - t)));
            float b2 = static_cast<float>(static_cast<int>(bTarget * t + static_cast<float>(B) * (1.0f - t)));
            if (g2 < 0.0f) g2 = 0.0f;
            if (g2 > maxOut) g2 = maxOut;
            if (b2 < 0.0f) b2 = 0.0f;
            if (b2 > maxOut) b2 = maxOut;
            gp[at] = static_cast<T>(g2);
            bp[at] = static_cast<T>(b2);
        }
    }
}

template <typename T>
void ModifySkin(T* rp, T* gp, T* bp, int height, int width, int pixelStep, int rowStep, float strength,
                const float* levelWeight, int minRed, float maxOut) {
    float greenRatio[101];
    float blueExcess[101];
    s_make_grra_wght_1a(0.35f, 0.6f, 0.85f, greenRatio);
    BlueExcessTable(blueExcess);
    SkinPixels(rp, gp, bp, height, width, pixelStep, rowStep, strength, levelWeight, greenRatio, blueExcess, minRed,
               maxOut);
}

}  // namespace

void s_make_strn_wght_1a(int low, int high, float* table, int count) {
    for (int i = 0; i < count; ++i) {
        if (i < low) {
            table[i] = 0.0f;
        } else if (i <= high) {
            table[i] = CosSquared(static_cast<float>(high - i) * kHalfPi / static_cast<float>(high - low + 1));
        } else {
            table[i] = 1.0f;
        }
    }
}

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
    auto* level = reinterpret_cast<float*>(AllocBuffer(65536 * static_cast<int>(sizeof(float))));
    if (level == nullptr) return;
    s_make_strn_wght_1a(32768, 49151, level, 65536);
    ModifySkin(r, g, b, height, width, pixelStep, rowStep, strength, level, 32768, 65535.0f);
    DeallocBuffer(reinterpret_cast<unsigned char*>(level));
}

SkinToneRows8::SkinToneRows8(float strength) : strength_(strength) {
    s_make_strn_wght_1a(128, 191, level_, 256);
    s_make_grra_wght_1a(0.35f, 0.6f, 0.85f, greenRatio_);
    BlueExcessTable(blueExcess_);
}

void SkinToneRows8::Row(uint8_t* r, uint8_t* g, uint8_t* b, int width, int pixelStep) const {
    SkinPixels(r, g, b, 1, width, pixelStep, 0, strength_, level_, greenRatio_, blueExcess_, 128, 255.0f);
}

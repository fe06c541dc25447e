#include "engine/OlderAnalysis.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/ColorCast.h"
#include "engine/Correction.h"
#include "engine/EngineBuffers.h"
#include "engine/L1Norm.h"
#include "engine/ToneCurves.h"

namespace {

// The toe of the older analysis' curve and the blob depth it reads, per sample depth.
template <typename T>
struct Older;
template <>
struct Older<uint8_t> : SampleScale<uint8_t> {
    static constexpr int kToe = 12;
    static constexpr int kDepth = 0;
};
template <>
struct Older<uint16_t> : SampleScale<uint16_t> {
    static constexpr int kToe = 3072;
    static constexpr int kDepth = 1;
};

constexpr int kCastSpread = 10;
constexpr int kBlockSide = 64;  // centre weighting steps once per 64 x 64 pixels
// Contrast map: values on the 0 .. 255 scale, activity floored at 8, and a histogram
// of 2551 bins over -1275 .. 1275 for the 1 % and 99 % points.
constexpr float kMapScale = 255.0f;
constexpr float kActivityFloor = 8.0f;
constexpr int kMapBins = 2551, kMapCentre = 1275;

template <typename T>
bool BlobFits(const ZENTROVAIMAGEBLOB* blob) {
    return blob != nullptr && blob->depth == Older<T>::kDepth && blob->data != nullptr && blob->width > 0 &&
           blob->height > 0;
}

template <typename T>
std::ptrdiff_t RowStep(const ZENTROVAIMAGEBLOB* blob) {
    return sizeof(T) == 1 ? blob->rowBytes : (blob->rowBytes & ~1) / 2;
}

template <typename T>
T* Row(ZENTROVAIMAGEBLOB* blob, int y) {
    return reinterpret_cast<T*>(blob->data) + static_cast<std::ptrdiff_t>(y) * RowStep<T>(blob);
}

// Adds `delta` to every sample; callers keep the result within the sample range.
template <typename T>
void Offset(ZENTROVAIMAGEBLOB* blob, int delta) {
    if (delta == 0) return;
    const int64_t samples = 3 * static_cast<int64_t>(blob->width);
    for (int y = 0; y < blob->height; ++y) {
        T* p = Row<T>(blob, y);
        for (int64_t i = 0; i < samples; ++i) p[i] = static_cast<T>(p[i] + delta);
    }
}

template <typename T>
void SampleRange(ZENTROVAIMAGEBLOB* blob, int* lowest, int* highest) {
    int lo = Older<T>::kLevels - 1, hi = 0;
    const int64_t samples = 3 * static_cast<int64_t>(blob->width);
    for (int y = 0; y < blob->height; ++y) {
        const T* p = Row<T>(blob, y);
        for (int64_t i = 0; i < samples; ++i) {
            lo = std::min<int>(lo, p[i]);
            hi = std::max<int>(hi, p[i]);
        }
    }
    *lowest = lo;
    *highest = hi;
}

// Centre weighting: along each direction the image is cut into 64-pixel blocks and
// a block's weight falls linearly from 1 at the middle block to 0.5 at the
// outermost ones (the same span, 1.5 to 0.5, as the brightness weights of the
// exposure statistics); an image of one block in a direction is not weighted in it.
// A pixel counts with the product of its block's two weights, in 1/256 steps, so
// the histogram stays integral and a one-block image counts every pixel as 256.
float BlockWeight(int block, int blocks) {
    if (blocks <= 1) return 1.0f;
    const float middle = 0.5f * static_cast<float>(blocks - 1);
    return 1.0f - 0.5f * std::fabs(static_cast<float>(block) - middle) / middle;
}

// Scratch of the colour statistics, all taken before a pixel is read.
struct ColorScratch {
    float* curve = nullptr;
    float* second = nullptr;
    int64_t* maxima = nullptr;
    int64_t* weighted = nullptr;
    int64_t* mapped = nullptr;

    bool Take(Allocator& alloc, int n) {
        const auto take = [&](int bytesPerEntry) { return alloc.AllocatePrivate(n * bytesPerEntry, false); };
        curve = reinterpret_cast<float*>(take(4));
        second = reinterpret_cast<float*>(take(4));
        maxima = reinterpret_cast<int64_t*>(take(8));
        weighted = reinterpret_cast<int64_t*>(take(8));
        mapped = reinterpret_cast<int64_t*>(take(8));
        return curve && second && maxima && weighted && mapped;
    }
};

template <typename T>
int TintCore(const T* base, const ZENTROVAIMAGEBLOB* blob, int level, float* gains) {
    float concentration = 0.0f, firstFraction = 0.0f;
    const int rowStep = static_cast<int>(RowStep<T>(blob));
    // Blob samples are B, G, R.
    if constexpr (sizeof(T) == 1)
        return TintCore8(base + 2, base + 1, base, blob->height, blob->width, rowStep, 3, level, kCastSpread, 0,
                         &concentration, &firstFraction, &gains[0], &gains[1], &gains[2]);
    else
        return TintCore16(base + 2, base + 1, base, blob->height, blob->width, rowStep, 3, level, kCastSpread, 0,
                          &concentration, &firstFraction, &gains[0], &gains[1], &gains[2]);
}

// The centre-weighted channel-maximum histogram of the blob after the tint
// correction of the given gains (the integer fixed point and the compression of a
// tinted pass of the exposure statistics; gains of exactly 1.0 read the samples as
// they are).
template <typename T>
void CentreWeightedMaxima(ZENTROVAIMAGEBLOB* blob, const float gain[3], int64_t* maxima) {
    using D = Older<T>;
    std::memset(maxima, 0, sizeof(int64_t) * D::kLevels);
    const bool tinted = gain[0] != 1.0f || gain[1] != 1.0f || gain[2] != 1.0f;
    int K[3] = {1000, 1000, 1000};
    if (tinted) TintPassGains(gain, K);
    const int width = blob->width, height = blob->height;
    const int blocksX = (width + kBlockSide - 1) / kBlockSide, blocksY = (height + kBlockSide - 1) / kBlockSide;
    for (int y = 0; y < height; ++y) {
        const float wy = BlockWeight(y / kBlockSide, blocksY);
        const T* row = Row<T>(blob, y);
        for (int bx = 0; bx < blocksX; ++bx) {
            const int64_t w = static_cast<int64_t>(256.0f * BlockWeight(bx, blocksX) * wy + 0.5f);
            const int end = std::min(width, (bx + 1) * kBlockSide);
            for (int x = bx * kBlockSide; x < end; ++x) {
                const T* p = row + 3 * static_cast<std::ptrdiff_t>(x);
                int top;
                if (tinted) {
                    int v[3] = {static_cast<int>(int64_t{p[2]} * K[0] / 1000),
                                static_cast<int>(int64_t{p[1]} * K[1] / 1000),
                                static_cast<int>(int64_t{p[0]} * K[2] / 1000)};
                    CompressTinted<D::kCeiling, D::kClamp>(v);
                    top = std::max({v[0], v[1], v[2]});
                } else {
                    top = std::max({p[0], p[1], p[2]});
                }
                maxima[top] += w;
            }
        }
    }
}

template <typename T>
int ColorCalcWith(ZENTROVAIMAGEBLOB* blob, ZENTROVAPARAMBLOCK* block, const ColorScratch& s) {
    using D = Older<T>;
    constexpr int n = D::kLevels;
    int lowest = 0, highest = 0;
    SampleRange<T>(blob, &lowest, &highest);
    const int black = block->blackLevel;
    if (black < 0 || black > lowest) return 0;  // would push samples below 0

    // The exposure curve: toe 12 (3072 for 16-bit samples), flat toe, strength 100,
    // no second-curve weight; only its first curve is used.
    s_vfsp_dual_cor5_univ_1a(s.curve, s.second, D::kToe, 1, 100, 0.0f, n);

    Offset<T>(blob, -black);
    const T* base = Row<T>(blob, 0);
    for (int level = 0; level < kTintLevels; ++level) {
        float g[3] = {1.0f, 1.0f, 1.0f};
        block->castResult[level] = TintCore<T>(base, blob, level, g);
        block->gainR[level] = g[0];
        block->gainG[level] = g[1];
        block->gainB[level] = g[2];
    }
    // Strengths per level with the arithmetic of the exposure statistics (their
    // brightness weights, targets 55, 60 and 65 % of full scale, and their guards:
    // a negative or non-finite strength, an empty histogram among them, is 0).
    static_assert(sizeof block->strengths[0] / sizeof block->strengths[0][0] == kAggressiveness);
    for (int level = 0; level < kTintLevels; ++level) {
        const float g[3] = {block->gainR[level], block->gainG[level], block->gainB[level]};
        CentreWeightedMaxima<T>(blob, g, s.maxima);
        ExposureStrengths(s.maxima, s.curve, n, D::kFullScale, s.weighted, s.mapped, block->strengths[level]);
    }
    Offset<T>(blob, black);
    return 1;
}

template <typename T>
int ColorCalc(ZENTROVAIMAGEBLOB* blob, ZENTROVAPARAMBLOCK* block) {
    if (!BlobFits<T>(blob) || block == nullptr) return 0;
    Allocator alloc;
    ColorScratch scratch;
    if (!scratch.Take(alloc, Older<T>::kLevels)) return 0;
    return ColorCalcWith<T>(blob, block, scratch);
}

struct BlockDeleter {
    void operator()(ZENTROVAPARAMBLOCK* block) const { freeZENTROVAPARAMBLOCK(block); }
};

template <typename T>
ZENTROVAPARAMBLOCK* CalcBlock(ZENTROVAIMAGEBLOB* blob, ZVAnalysisProgress progress, void* context) {
    if (!BlobFits<T>(blob)) return nullptr;
    const int width = blob->width, height = blob->height;
    const int64_t pixels = int64_t{width} * height;
    const int64_t planeBytes = pixels * static_cast<int64_t>(sizeof(float));
    if (planeBytes > INT_MAX - kBufferHeaderBytes) return nullptr;
    const int longer = std::max(width, height);

    // Step 1: the block and every scratch buffer, before a pixel is read. The map
    // belongs to the block from the start, so freeing the block releases it.
    std::unique_ptr<ZENTROVAPARAMBLOCK, BlockDeleter> block(
        static_cast<ZENTROVAPARAMBLOCK*>(std::calloc(1, sizeof(ZENTROVAPARAMBLOCK))));
    if (!block) return nullptr;
    Allocator alloc;
    block->contrastMap = reinterpret_cast<float*>(AllocBuffer(static_cast<int>(planeBytes)));
    float* detail = reinterpret_cast<float*>(alloc.AllocatePrivate(static_cast<int>(planeBytes), false));
    float* weights = reinterpret_cast<float*>(alloc.AllocatePrivate(longer * static_cast<int>(sizeof(float)), false));
    int64_t* histogram = reinterpret_cast<int64_t*>(alloc.AllocatePrivate(kMapBins * sizeof(int64_t), false));
    ColorScratch colour;
    if (!block->contrastMap || !detail || !weights || !histogram || !colour.Take(alloc, Older<T>::kLevels))
        return nullptr;
    const auto cancelled = [&](int step) {
        return progress != nullptr && progress(step, kOlderAnalysisSteps, context) != 0;
    };
    if (cancelled(1)) return nullptr;

    // Step 2: size, black level, black points, white level.
    int black = 0, white = 0;
    SampleRange<T>(blob, &black, &white);
    block->width = width;
    block->height = height;
    block->blackLevel = black;
    std::fill(block->blackPoints, block->blackPoints + kBlockBlackPoints, black);
    block->whiteLevel = white;  // the highest sample is the highest channel maximum
    if (cancelled(2)) return nullptr;

    // Step 3: colour casts and strengths.
    if (!ColorCalcWith<T>(blob, block.get(), colour)) return nullptr;
    if (cancelled(3)) return nullptr;

    // Step 4: the channel-maximum plane stretched from the black and white levels to
    // 0 .. 255 (all 0 for an image of one value). The 16-bit form stretches onto
    // the same scale, so its map and histogram are those of the 8-bit form.
    float* map = block->contrastMap;
    const float stretch = white > black ? kMapScale / static_cast<float>(white - black) : 0.0f;
    for (int y = 0; y < height; ++y) {
        const T* p = Row<T>(blob, y);
        float* out = map + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x, p += 3)
            out[x] = static_cast<float>(std::max({p[0], p[1], p[2]}) - black) * stretch;
    }
    if (cancelled(4)) return nullptr;

    // Step 5: its edge-preserving smoothing, decay exp(-1 / (0.5 floor(longer / 5))).
    const float decay = ContrastDecay(longer);
    L1NormWeights(decay, longer, weights);
    std::memcpy(detail, map, static_cast<size_t>(planeBytes));
    L1NormFilter(detail, width, height, weights, decay);
    if (cancelled(5)) return nullptr;

    // Step 6: the detail (plane - smoothed) and its magnitude.
    for (int64_t i = 0; i < pixels; ++i) {
        detail[i] = map[i] - detail[i];
        map[i] = std::fabs(detail[i]);
    }
    if (cancelled(6)) return nullptr;

    // Step 7: the local activity, the smoothed magnitude.
    L1NormFilter(map, width, height, weights, decay);
    if (cancelled(7)) return nullptr;

    // Step 8: map = detail x activity (floored at 8) / 255, and its histogram.
    std::memset(histogram, 0, kMapBins * sizeof(int64_t));
    for (int64_t i = 0; i < pixels; ++i) {
        const float v = std::max(map[i], kActivityFloor) * detail[i] / kMapScale;
        map[i] = v;
        const int bin = v >= static_cast<float>(kMapCentre)      ? kMapBins - 1
                        : !(v > -static_cast<float>(kMapCentre)) ? 0
                                                                 : kMapCentre + static_cast<int>(v);
        ++histogram[bin];
    }
    if (cancelled(8)) return nullptr;

    // Step 9: the 1 % and 99 % points: from below and from above, the first bin at
    // which the running count exceeds pixels / 100, as a map value (bin - 1275).
    const int64_t threshold = pixels / 100;
    int low = 0, high = kMapBins - 1;
    for (int64_t total = 0; low < kMapBins - 1; ++low)
        if ((total += histogram[low]) > threshold) break;
    for (int64_t total = 0; high > 0; --high)
        if ((total += histogram[high]) > threshold) break;
    block->contrastLow = static_cast<float>(low - kMapCentre);
    block->contrastHigh = static_cast<float>(high - kMapCentre);
    if (cancelled(9)) return nullptr;
    return block.release();
}

}  // namespace

ZENTROVAPARAMBLOCK* CalcImageBlobParam8(ZENTROVAIMAGEBLOB* blob, ZVAnalysisProgress progress, void* context) {
    return CalcBlock<uint8_t>(blob, progress, context);
}

ZENTROVAPARAMBLOCK* CalcImageBlobParam16(ZENTROVAIMAGEBLOB* blob, ZVAnalysisProgress progress, void* context) {
    return CalcBlock<uint16_t>(blob, progress, context);
}

int ColorCalc8(ZENTROVAIMAGEBLOB* blob, ZENTROVAPARAMBLOCK* block) { return ColorCalc<uint8_t>(blob, block); }

int ColorCalc16(ZENTROVAIMAGEBLOB* blob, ZENTROVAPARAMBLOCK* block) { return ColorCalc<uint16_t>(blob, block); }

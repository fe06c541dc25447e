// Noise detection: 32 x 32 blocks that hold nothing but noise are found per
// intensity band, measured again in Y, U and V at four resolutions, and the
// threshold factor at which such blocks stop showing outliers is searched.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "engine/noise/Noise.h"
#include "engine/noise/NoiseKit.h"

namespace {

// The 1024.0 divisors in blockPass, the scratch size in Run and the stack buffers of
// TestNoiseBlock rest on this side length. It also has to halve three times: 32, 16, 8, 4.
constexpr int kBlock = 32;

struct IsoLimits {
    double maxBandDeviation;      // largest band deviation
    double maxSmallestDeviation;  // largest smallest deviation
    // A band is dropped when its deviation exceeds the smallest one times this factor: with 4 and
    // a smallest deviation of 1.5, the limit is 6.
    double spread;
    // Used when a luma row has a single measured band; a value at or above it voids the row.
    double ceiling;  // refinement ceiling
};

// The limits loosen as the ISO speed rises, and an unknown speed counts as 800, which selects the
// loosest row.
IsoLimits isoLimits(int iso) {
    if (iso < 0) iso = 800;
    if (iso <= 150) return {8, 4, 4, 60};
    if (iso <= 250) return {10, 6, 6, 80};
    if (iso <= 450) return {12, 8, 8, 100};
    return {20, 13, 10, 120};
}

constexpr double kCoherenceLimit[6] = {0.30, 0.31, 0.32, 0.33, 0.35, 0.37};
constexpr double kStrengthLimit[6] = {0.60, 0.58, 0.56, 0.54, 0.52, 0.50};

// Which block a band keeps for measurement: the one at voteX, voteY, the one at smoothX, smoothY,
// or neither.
enum class Kept { None, Vote, Smooth };

struct BandState {
    double finalDeviation;
    int voteD, bestCount, voteX, voteY;
    double smallest;
    int smoothX, smoothY;
    bool hasSmooth;
    Kept kept;
    // Indexed by the rounded deviation, which blockPass caps at 254.
    int votes[255];

    void reset() {
        finalDeviation = -1.0;
        voteD = bestCount = voteX = voteY = 0;
        // Above the cap of 254, so the first smooth block found replaces it.
        smallest = 255.0;
        smoothX = smoothY = 0;
        hasSmooth = false;
        kept = Kept::None;
        std::fill(std::begin(votes), std::end(votes), 0);
    }
    bool hasVote() const { return bestCount > 0; }
};

inline int lumaOf(const uint8_t* p, const NoisePixelLayout& l) {
    // The weights add up to 4096, so white stays at 255, and 2048 rounds to nearest before the
    // shift.
    return (1224 * p[l.r] + 2403 * p[l.g] + 469 * p[l.b] + 2048) >> 12;
}

// One 32 x 32 block of the pixels at (x0, y0) as Y (and U, V when asked), rows and
// columns beyond the image repeating the last.
void readBlock(const uint8_t* pixels, const NoisePixelLayout& l, int width, int height, int rowBytes, int x0, int y0,
               uint8_t* Y, uint8_t* U, uint8_t* V) {
    for (int r = 0; r < kBlock; ++r) {
        const uint8_t* row = pixels + static_cast<std::ptrdiff_t>(std::min(y0 + r, height - 1)) * rowBytes;
        for (int c = 0; c < kBlock; ++c) {
            const uint8_t* p = row + static_cast<std::ptrdiff_t>(std::min(x0 + c, width - 1)) * l.step;
            const int R = p[l.r], G = p[l.g], B = p[l.b];
            Y[r * kBlock + c] = static_cast<uint8_t>((1224 * R + 2403 * G + 469 * B + 2048) >> 12);
            if (U != nullptr) {
                // The weights of each chroma line add up to 0, so greys give the same value, 127.
                // The offset 522240 is 2048 * 255, which keeps the result within 0 .. 255 without
                // a clamp.
                U[r * kBlock + c] = static_cast<uint8_t>((2048 * B - 1357 * G - 691 * R + 522240) >> 12);
                V[r * kBlock + c] = static_cast<uint8_t>((2048 * R - 1713 * G - 335 * B + 522240) >> 12);
            }
        }
    }
}

// The working memory and state of one measurement.
class Measurement {
public:
    // Keeps the pixel pointer without copying, so the pixels must stay valid until Run returns.
    // The sensitivity later indexes the limit arrays and has to be 0 .. 5 already.
    Measurement(const uint8_t* pixels, unsigned long format, int width, int height, int rowBytes, int sensitivity,
                int iso, NoiseProgress progress)
        : pixels_(pixels),
          layout_(NoiseLayoutFromFormat(format)),
          width_(width),
          height_(height),
          rowBytes_(rowBytes),
          sensitivity_(sensitivity),
          iso_(iso),
          progress_(progress),
          tables_(GetNoiseTables()),
          limits_(isoLimits(iso)) {}

    // 1 measured, 0 nothing measurable or no memory, 2 cancelled.
    int Run(ZVFNProfile* profile);

private:
    bool allocate();
    int blockPass(bool first);  // 2 cancelled, 1 some band kept, 0 none
    void stretchContrast();
    // Without a callback this gives false, so the measurement runs to its end.
    bool report(int done) { return progress_ != nullptr && progress_(done, 100); }

    const uint8_t* pixels_;
    NoisePixelLayout layout_;
    int width_, height_, rowBytes_, sensitivity_, iso_;
    NoiseProgress progress_;
    const NoiseTables& tables_;
    IsoLimits limits_;
    DitherState dither_;

    int W_ = 0, bandsOfRows_ = 0, blocksPerRow_ = 0;
    uint8_t tone_[256];
    // Counted by blockPass and read by stretchContrast between the passes. The second pass adds to
    // it again, but nothing reads it afterwards.
    int64_t histogram_[256] = {};
    NoiseBuffer strip_, blocks_;
    // Views into strip_, which owns the memory: three planes followed by the gradient scratch.
    uint8_t *luma_ = nullptr, *module_ = nullptr, *classes_ = nullptr, *scratch_ = nullptr;
    double* blockSigma_ = nullptr;
    BandState band_[kNoiseBands];
};

bool Measurement::allocate() {
    // Rounded up to whole blocks: a width of 100 gives 128, or four blocks per row.
    W_ = (width_ + kBlock - 1) / kBlock * kBlock;
    bandsOfRows_ = 0;
    // The strict test keeps each strip inside the image, so rows need no clamping in blockPass. A
    // height of 100 gives 3 strips, 96 gives 2, and 32 or less gives none.
    for (int y0 = 0; y0 < height_ - kBlock; y0 += kBlock) ++bandsOfRows_;
    blocksPerRow_ = W_ / kBlock;
    const std::size_t plane = static_cast<std::size_t>(W_) * kBlock;
    strip_ = NoiseBuffer(plane * 3 + GradientScratchBytes(W_, kBlock));
    // The extra element keeps the request above zero when there are no strips.
    blocks_ = NoiseBuffer(sizeof(double) * (static_cast<std::size_t>(bandsOfRows_) * blocksPerRow_ + 1));
    if (!strip_ || !blocks_) return false;
    luma_ = strip_.get();
    module_ = luma_ + plane;
    classes_ = module_ + plane;
    scratch_ = classes_ + plane;
    blockSigma_ = reinterpret_cast<double*>(blocks_.get());
    for (int i = 0; i < 256; ++i) tone_[i] = static_cast<uint8_t>(i);
    return true;
}

int Measurement::blockPass(bool first) {
    // A second pass must not inherit votes or smooth blocks found with the earlier tone table.
    for (BandState& b : band_) b.reset();
    const double coherenceLimit = kCoherenceLimit[sensitivity_];
    const double strengthLimit = kStrengthLimit[sensitivity_];

    int bandIndex = 0;
    for (int y0 = 0; y0 < height_ - kBlock; y0 += kBlock, ++bandIndex) {
        for (int r = 0; r < kBlock; ++r) {
            const uint8_t* row = pixels_ + static_cast<std::ptrdiff_t>(y0 + r) * rowBytes_;
            uint8_t* out = luma_ + static_cast<std::size_t>(r) * W_;
            for (int x = 0; x < W_; ++x) {
                // Columns past the right edge repeat the last pixel, so that the last block is
                // full.
                const uint8_t v = tone_[lumaOf(row + static_cast<std::ptrdiff_t>(std::min(x, width_ - 1)) * layout_.step, layout_)];
                out[x] = v;
                ++histogram_[v];
            }
        }
        CalcModuleAndOrientationOfGradients(module_, classes_, luma_, W_, kBlock, W_, tables_, scratch_);

        for (int bx = 0; bx < blocksPerRow_; ++bx) {
            const int x0 = bx * kBlock;
            // Keeps the deviation of blocks that vote as noise and 0 for the others; Run later
            // picks its test blocks from this list.
            double& listed = blockSigma_[static_cast<std::size_t>(bandIndex) * blocksPerRow_ + bx];
            int sum = 0;
            for (int r = 0; r < kBlock; ++r)
                for (int c = 0; c < kBlock; ++c) sum += luma_[r * W_ + x0 + c];
            const double m = sum / 1024.0;
            double ss = 0.0;
            for (int r = 0; r < kBlock; ++r)
                for (int c = 0; c < kBlock; ++c) {
                    const double d = luma_[r * W_ + x0 + c] - m;
                    ss += d * d;
                }
            const double sd = std::min(std::sqrt(ss / 1024.0), 254.0);
            listed = sd;
            BandState& b = band_[NoiseBand(static_cast<int>(m))];

            // A gradient counts as strong when it reaches the block's own rounded deviation, so s
            // is the share of strong gradients among the nonzero ones.
            const int thr = static_cast<int>(sd + 0.5);
            int n = 0, k = 0, counts[4] = {0, 0, 0, 0};
            for (int r = 0; r < kBlock; ++r) {
                for (int c = 0; c < kBlock; ++c) {
                    const std::size_t i = static_cast<std::size_t>(r) * W_ + x0 + c;
                    if (module_[i] == 0) continue;
                    ++n;
                    k += module_[i] >= thr;
                    ++counts[classes_[i] & 3];
                }
            }
            // A block without gradients has nothing to classify, and going on would divide by
            // zero.
            if (n == 0) {
                listed = 0.0;
                continue;
            }
            const double s = static_cast<double>(k) / n;
            const double coherence = static_cast<double>(*std::max_element(counts, counts + 4)) / n;

            // Weak gradients with one dominant direction mark a smooth block, and the quietest one
            // is remembered. No block passes both this test and the next, which needs s above at
            // least 0.50.
            if (s <= 0.3 && coherence >= 0.5 && sd < b.smallest) {
                b.smallest = sd;
                b.smoothX = x0;
                b.smoothY = y0;
                b.hasSmooth = true;
            }
            if (coherence < coherenceLimit && s > strengthLimit) {
                const int d = static_cast<int>(sd + 0.5);
                const int before = b.votes[d]++;
                // True when the new count exceeds the best one, so a tie keeps the earlier leader:
                // votes 3, 3, 5, 5 leave 3 in front, and a third 5 takes over. The kept position
                // is that of the latest leading vote.
                if (before >= b.bestCount) {
                    b.voteD = d;
                    b.bestCount = before + 1;
                    b.voteX = x0;
                    b.voteY = y0;
                }
            } else {
                listed = 0.0;
            }
        }
        // Goes from 10 towards 90; strip y0 = 480 of 960 rows reports 50. The second pass does not
        // report and so cannot be cancelled.
        if (first && report(static_cast<int>(10 + 80LL * y0 / height_))) return 2;
    }

    // Each band's final deviation and the block it keeps.
    for (BandState& b : band_) {
        // A band with one kind of block keeps that block. With both kinds it keeps the voted one
        // if the smooth one is noisier, and otherwise ends up with none.
        if (!b.hasSmooth && !b.hasVote()) {
            b.finalDeviation = -1.0;
            b.kept = Kept::None;
        } else if (!b.hasSmooth) {
            b.finalDeviation = b.voteD;
            b.kept = Kept::Vote;
        } else if (!b.hasVote()) {
            b.finalDeviation = b.smallest;
            b.kept = Kept::Smooth;
        } else if (b.smallest > b.voteD) {
            b.finalDeviation = b.voteD;
            b.kept = Kept::Vote;
        } else {
            b.finalDeviation = -1.0;
            b.kept = Kept::None;
        }
    }
    auto drop = [](BandState& b) {
        b.finalDeviation = -1.0;
        b.kept = Kept::None;
    };
    // Smallest positive deviation of the bands. If there is none, the start value stays, exceeds
    // the limit below and drops every band.
    double mStar = 10000000.0;
    for (const BandState& b : band_)
        if (b.finalDeviation > 0.0) mStar = std::min(mStar, b.finalDeviation);
    for (BandState& b : band_)
        if (b.finalDeviation > limits_.maxBandDeviation || b.finalDeviation > mStar * limits_.spread) drop(b);
    if (mStar > limits_.maxSmallestDeviation)
        for (BandState& b : band_) drop(b);

    double sum = 0.0;
    int voters = 0;
    for (const BandState& b : band_)
        if (b.kept == Kept::Vote) {
            sum += b.finalDeviation;
            ++voters;
        }
    // Smooth blocks count as support for voted ones: they must not exceed the voted average, and
    // with no voted band they are dropped too.
    if (voters > 0) {
        const double avg = sum / voters;
        for (BandState& b : band_)
            if (b.kept == Kept::Smooth && b.finalDeviation > avg) drop(b);
    } else {
        for (BandState& b : band_) drop(b);
    }
    return std::any_of(std::begin(band_), std::end(band_), [](const BandState& b) { return b.kept != Kept::None; })
               ? 1
               : 0;
}

void Measurement::stretchContrast() {
    // One thousandth of the pixels may lie outside the stretched range at either end. Below 1000
    // pixels T is 0, lo and hi stay 0 and 256, and the table remains the identity.
    const int64_t T = static_cast<int64_t>(height_ * (width_ * 0.001));
    int lo = 0, hi = 256;
    int64_t below = 0;
    for (int v = 0; v < 256; ++v) {
        below += histogram_[v];
        if (below < T) lo = v;
    }
    int64_t above = 0;
    for (int v = 255; v >= 0; --v) {
        above += histogram_[v];
        if (above < T) hi = v;
    }
    const int range = hi - lo;
    // An empty histogram, as when no strip fits, can leave lo at 255 and hi at 0.
    if (range <= 0) return;  // nothing to stretch
    // With lo = 50 and hi = 178 the range is 128, so level 60 maps to 20 and level 100 to 100.
    for (int i = 0; i < 256; ++i) tone_[i] = static_cast<uint8_t>(std::clamp((i - lo) * 256 / range, 0, 255));
    // Stretching enlarges deviations by the same factor, so the limits must grow with it: a range
    // of 128 doubles them.
    limits_.maxBandDeviation *= 256.0 / range;
    limits_.maxSmallestDeviation *= 256.0 / range;
}

int Measurement::Run(ZVFNProfile* profile) {
    if (report(20)) return 2;
    if (!allocate()) return 0;

    int r = blockPass(true);
    if (r == 2) return 2;
    // When no band qualifies, the blocks are searched once more with stretched contrast before
    // giving up.
    if (r == 0) {
        stretchContrast();
        r = blockPass(false);
        if (r == 0) return 0;
    }

    // The kept blocks measured in Y, U and V at four resolutions.
    const uint8_t* B = tables_.ditherB;
    alignas(16) uint8_t scratch[256];  // PyramidScratchBytes of a 32 x 32 block
    for (int b = 0; b < kNoiseBands; ++b) {
        const BandState& s = band_[b];
        if (s.kept == Kept::None) {
            // Zero stands for not measured; RefineSigmaProfile fills such bands from the others.
            for (int p = 0; p < kNoiseLevels; ++p) profile->sigmaY[p][b] = profile->sigmaU[p][b] = profile->sigmaV[p][b] = 0.0;
            continue;
        }
        const int x0 = s.kept == Kept::Vote ? s.voteX : s.smoothX;
        const int y0 = s.kept == Kept::Vote ? s.voteY : s.smoothY;
        alignas(16) uint8_t planes[3][kBlock * kBlock];
        // Reads the pixels without the tone table, so the deviations are in the image's own units
        // even after a stretched pass.
        readBlock(pixels_, layout_, width_, height_, rowBytes_, x0, y0, planes[0], planes[1], planes[2]);
        int n = kBlock;
        // Level 3 is measured at 32 x 32, then 2, 1 and 0 at 16, 8 and 4. BlockSigma reads rows n
        // apart, so each halved plane has to be packed at its start.
        for (int p = 3; p >= 0; --p) {
            profile->sigmaY[p][b] = BlockSigma(planes[0], n);
            profile->sigmaU[p][b] = BlockSigma(planes[1], n);
            profile->sigmaV[p][b] = BlockSigma(planes[2], n);
            if (p > 0) {
                for (auto& plane : planes) Transform2DByte(plane, n, n, &dither_, B, scratch);
                n /= 2;
            }
        }
    }
    // Cancelling here leaves unrefined deviations in the profile and its scales unset.
    if (report(100)) return 2;

    for (int p = 0; p < kNoiseLevels; ++p) {
        RefineSigmaProfile(profile->sigmaY[p], 1.0, false, limits_.ceiling);
        RefineSigmaProfile(profile->sigmaU[p], 1.75, true, limits_.ceiling);
        RefineSigmaProfile(profile->sigmaV[p], 1.75, true, limits_.ceiling);
    }

    // Taken after the refinement, from the bands whose voted block was measured.
    double maxFine = 0.0;
    for (int b = 0; b < kNoiseBands; ++b)
        if (band_[b].kept == Kept::Vote) maxFine = std::max(maxFine, profile->sigmaY[3][b]);

    // Up to eight noise-only blocks of the last pass near the finest deviation.
    struct Held {
        int index;
        double sd;
    };
    Held held[8];
    int N = 0;
    const int listed = bandsOfRows_ * blocksPerRow_;
    for (int i = 0; i < listed; ++i) {
        const double sd = blockSigma_[i];
        // With maxFine = 6, blocks with deviations from 3 to 6 qualify.
        if (sd < 0.5 * maxFine || sd > maxFine) continue;
        if (N < 8) {
            held[N++] = {i, sd};
            continue;
        }
        Held* smallest = std::min_element(held, held + 8, [](const Held& a, const Held& b) { return a.sd < b.sd; });
        // Once eight are held, a noisier block replaces the quietest, so the eight largest
        // deviations in the window remain.
        if (sd > smallest->sd) *smallest = {i, sd};
    }

    // The threshold factor at which the held blocks stop showing outliers.
    bool found = false;
    double kLevel1 = 5.0, kLevel0 = 5.0;
    alignas(16) uint8_t block[kBlock * kBlock];
    // Tries factors from 2.0 to 5.0 and stops at the first that leaves fewer than 10 outliers per
    // held block on average. With no held block neither test can pass, and both levels stay at
    // 5.0.
    for (double k = 2.0;; k += 0.1) {
        int c0 = 0, c1 = 0;
        for (int h = 0; h < N; ++h) {
            const int bx = held[h].index % blocksPerRow_, by = held[h].index / blocksPerRow_;
            // Read again for each factor because the half-size step below overwrites the block;
            // the full-size test has to run first for the same reason.
            readBlock(pixels_, layout_, width_, height_, rowBytes_, bx * kBlock, by * kBlock, block, nullptr, nullptr);
            c0 += TestNoiseBlock(block, kBlock, k, k / 20.0, BlockSigma(block, kBlock));
            if (!found) {
                Transform2DByte(block, kBlock, kBlock, &dither_, B, scratch);
                c1 += TestNoiseBlock(block, kBlock / 2, k, k / 20.0, BlockSigma(block, kBlock / 2));
            }
        }
        if (!found && c1 < 10 * N) {
            found = true;
            kLevel1 = k;
        }
        if (c0 < 10 * N) {
            kLevel0 = k;
            break;
        }
        // The margin of 0.01 absorbs the rounding error of adding 0.1 repeatedly, so that 5.0 is
        // still tried.
        if (!(k + 0.1 < 5.01)) {
            kLevel0 = 5.0;
            break;
        }
    }
    const double kB = found ? kLevel1 : kLevel0;
    const double ratio = std::max(0.5, kB / kLevel0);
    const double base = kLevel0 / 4.0;
    for (int p = 0; p < kNoiseLevels; ++p) {
        // Luma scales change by the same ratio from level to level: factors 4.0 at full and 3.0 at
        // half size give 1, 0.75, 0.5625 and about 0.42 for levels 3 down to 0. The ratio is held
        // at 0.5 or more.
        profile->scaleY[p] = base * std::pow(ratio, 3 - p);
        profile->scaleU[p] = profile->scaleV[p] = base;
    }
    return 1;
}

}  // namespace

double BlockSigma(const uint8_t* block, int n) {
    const int count = n * n;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += block[i];
    const double mean = sum / count;
    double ss = 0.0;
    for (int i = 0; i < count; ++i) ss += (block[i] - mean) * (block[i] - mean);
    // Divides by the full count and not by count - 1, as blockPass does, so the deviations compare
    // directly.
    return std::sqrt(ss / count);
}

int TestNoiseBlock(const uint8_t* block, int n, double k, double probLimit, double sigma) {
    // The stack buffers hold at most 32 x 32 entries.
    if (n < 1 || n > kBlock) return 0;
    const int count = n * n;
    alignas(16) uint8_t thr[kBlock * kBlock], module[kBlock * kBlock], classes[kBlock * kBlock];
    alignas(16) uint8_t prob[kBlock * kBlock], coherence[kBlock * kBlock];
    alignas(16) uint8_t scratch[kBlock * kBlock * 4];
    // Limited before the cast because a product too large for an int has no defined conversion,
    // then clamped to fit the byte plane.
    const uint8_t t = static_cast<uint8_t>(std::clamp(static_cast<int>(std::min(k * sigma + 0.5, 1e6)), 0, 255));
    std::memset(thr, t, count);
    CalcModuleAndOrientationOfGradients(module, classes, block, n, n, n, GetNoiseTables(), scratch);
    CalcProbSignal(prob, coherence, module, classes, n, n, n, thr, scratch);
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += block[i];
    const double mean = sum / count;
    int outliers = 0;
    for (int i = 0; i < count; ++i) {
        // Either sign is enough: a high combined signal score or a value far from the mean. Scores
        // of 50 and 50 give 0.25, just the limit used with k = 5.
        if (prob[i] * coherence[i] / 10000.0 >= probLimit || std::abs(block[i] - mean) > k * sigma) ++outliers;
    }
    return outliers;
}

// Works in a fixed order: mark the unmeasured bands, spread a lone luma value, discard suspicious
// end bands, fill the gaps, then cap the bright luma bands. Later steps rely on -1 marking a gap.
void RefineSigmaProfile(double row[kNoiseBands], double scale, bool chroma, double ceiling) {
    int positive = 0, maxBand = -1;
    double maxValue = 0.0;
    for (int b = 0; b < kNoiseBands; ++b) {
        if (row[b] > 0.0) {
            if (chroma) row[b] *= scale;
            ++positive;
            if (maxBand < 0 || row[b] > maxValue) {
                maxValue = row[b];
                maxBand = b;
            }
        } else {
            row[b] = -1.0;
        }
    }
    if (positive == 1 && !chroma) {
        static constexpr double F[kNoiseBands] = {1, 1, 1, 1, 0.9, 0.8, 0.7, 0.6, 0.5};
        const double v = row[maxBand];
        // A lone value outside this range is not trusted. With the whole row at -1 the mean is 0,
        // and the filling below turns every band into 0.
        if (v >= ceiling || v < 0.3) {
            for (int b = 0; b < kNoiseBands; ++b) row[b] = -1.0;
            maxBand = -1;
        } else {
            // A lone 3.0 in band 6 becomes 3.0 / 0.7, about 4.29, across the row; the cap at the
            // end brings band 6 back to 3.0.
            const double filled = v / F[maxBand];
            for (int b = 0; b < kNoiseBands; ++b) row[b] = filled;
            maxValue = filled;
        }
    }
    // The brightest band may not supply the row's maximum; it is refilled from its neighbours
    // instead.
    if (maxBand >= 0 && maxValue == row[8]) row[8] = -1.0;
    // An end band above its measured neighbour is discarded as well.
    if (row[0] > row[1] && row[1] > 0.0) row[0] = -1.0;
    if (row[8] > row[7] && row[7] > 0.0) row[8] = -1.0;

    double sum = 0.0;
    int count = 0;
    for (int b = 0; b < kNoiseBands; ++b)
        if (row[b] > 0.0) {
            sum += row[b];
            ++count;
        }
    const double mean = count > 0 ? sum / count : 0.0;

    for (int b = 0; b < kNoiseBands; ++b) {
        // Runs upward, so row[b - 1] is already filled when a gap needs it.
        if (row[b] >= 0.0) continue;
        int next = -1;
        for (int j = b + 1; j < kNoiseBands; ++j)
            if (row[j] >= 0.0) {
                next = j;
                break;
            }
        if (next < 0) {
            // After the last measured band, values are held at or below the mean.
            row[b] = b == 0 ? 0.0 : std::min(mean, row[b - 1]);
        } else if (b == 0) {
            row[0] = std::min(mean, row[next]);
        } else {
            const int d = next - b;
            // Linear interpolation one band at a time: between 2 and 5 with two gaps, the first
            // gets (5 + 2 * 2) / 3 = 3 and the second (5 + 3) / 2 = 4.
            row[b] = (row[next] + d * row[b - 1]) / (d + 1);
        }
    }
    if (!chroma && maxBand >= 0) {
        static constexpr double cap[kNoiseBands] = {0, 0, 0, 0, 0.9, 0.8, 0.7, 0.6, 0.5};
        // With a maximum of 10, band 4 is limited to 9 and band 8 to 5.
        for (int b = 4; b < kNoiseBands; ++b) row[b] = std::min(row[b], cap[b] * maxValue);
    }
}

int CalcNoiseProfile(const uint8_t* pixels, unsigned long format, int width, int height, int rowBytes,
                     int sensitivity, int iso, NoiseProgress progress, ZVFNProfile* profile) {
    // The sensitivity indexes the limit arrays. Pixel pointer and geometry are not checked here;
    // NoiseDetect does that before calling.
    if (profile == nullptr || sensitivity < 0 || sensitivity > 5) return 0;
    Measurement m(pixels, format, width, height, rowBytes, sensitivity, iso, progress);
    return m.Run(profile);
}

int NoiseDetect(ZVFNParams* params, const uint8_t* pixels, unsigned long format, int width, int height,
                int rowBytes, NoiseProgress progress, void* filterRecord, ZVFNProfile* profile) {
    // Set before anything can allocate, and also when the call is then refused.
    SetNoiseFilterRecord(filterRecord);
    if (params == nullptr || profile == nullptr) return kNoiseDetectBadParams;
    if (params->iso < -1 || params->iso > 3200 || params->sensitivity < 0 || params->sensitivity > 5)
        return kNoiseDetectBadParams;

    const char* model = params->cameraModel;
    // This path reads no pixels and makes no progress calls, so it comes before the geometry
    // checks.
    if (model != nullptr && (strcasecmp(model, "iPhone 3GS") == 0 || strcasecmp(model, "iPhone") == 0)) {
        const int index = GetProfileIndex(params->iso, strcasecmp(model, "iPhone 3GS") == 0 ? 1 : 0);
        params->strength = static_cast<int>(GetProfileParams(index, profile));
        // Undoes the encoding in entry 3: a stored 3.8 gives a detail of 12.
        const double detail = 20.0 - 10.0 * (profile->scaleY[3] - 3.0);
        params->detail = std::clamp(static_cast<int>(detail), 0, 20);
        // Entry 3 held the encoded detail and not a scale, so it is replaced once the detail has
        // been read.
        profile->scaleY[3] = profile->scaleU[3] = profile->scaleV[3] = 1.0;
        return kNoiseDetectDone;
    }

    // Geometry that cannot describe an image is refused before anything is read.
    const NoisePixelLayout px = NoiseLayoutFromFormat(format);
    // The row size is computed in 64 bits, so a huge width cannot overflow and pass the test.
    // Negative row steps are refused.
    if (pixels == nullptr || width <= 0 || height <= 0 || rowBytes <= 0 ||
        static_cast<int64_t>(width) * px.step > rowBytes)
        return kNoiseDetectBadParams;

    const int r = CalcNoiseProfile(pixels, format, width, height, rowBytes, params->sensitivity, params->iso, progress,
                                   profile);
    if (r == 0) return kNoiseDetectNoProfile;
    if (r == 2) return kNoiseDetectCancelled;
    return kNoiseDetectDone;
}

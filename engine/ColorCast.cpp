/*
 * Estimates the gains for green and blue that remove a colour cast, with red as the reference
 * whose gain stays 1. The entry points count the sampled pixels into one histogram per channel and
 * pass them to TintCoreCommon, which rejects unusable channels and bins the pixels by green/red
 * and blue/red ratio. That ratio histogram is smoothed and sorted by strength, and the survey
 * functions turn its strongest cells, or at level 3 its mean, into gains. Levels 0 to 2 build
 * several candidates and choose one by a tolerance taken from the channel tops. A return of 0
 * comes with gains of 1.
 */
#include "engine/ColorCast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/EngineBuffers.h"

namespace {

// Factor by which a bin has to stand out from its neighbours to count as a spike, both at the
// channel top and at the ends of the occupied range.
constexpr float kSpike = 1.3f;
constexpr int kQuadStep = 8;

struct CastScale {
    int n;
    int s;          // 1 for bytes, 256 for 16-bit samples
    int threshold;  // dark threshold: a sample counts as exposed above it
    int upper;
};

// 16-bit limits are the byte limits times 256, so the dark threshold is 30 for bytes and 7680 for
// 16-bit samples.
CastScale ScaleOf(int n, int upper) {
    const int s = n > 256 ? 256 : 1;
    return {n, s, 30 * s, upper};
}

// Common exit for every rejected image. The two statistics are optional and may be null, the three
// gains may not. Values already stored in the statistics are overwritten with 0.
int NoCorrection(float* concentration, float* firstFraction, float* gainR, float* gainG, float* gainB) {
    if (concentration) *concentration = 0.0f;
    if (firstFraction) *firstFraction = 0.0f;
    *gainR = *gainG = *gainB = 1.0f;
    return 0;
}

void Unity(float* gainR, float* gainG, float* gainB) { *gainR = *gainG = *gainB = 1.0f; }

// Highest bin with a count of at least 0.5, scanning down and stopping at bin 0.
int ChannelTop(const float* h, int n) {
    int i = n - 1;
    while (i > 0 && !(h[i] >= 0.5f)) --i;
    return i;
}

// Compares the top bin with up to 5 bins below it for bytes, or 1280 for 16-bit samples, and needs
// 1.3 times the count of each. A top at bin 0 has no bins below it and counts as a spike.
bool TopIsSpike(const float* h, int top, int s) {
    const float limit = h[top];
    for (int k = top - 1; k >= std::max(0, top - 5 * s); --k)
        if (!(limit >= kSpike * h[k])) return false;
    return true;
}

// The level below which all but about 0.5 % of the exposed samples up to `limit` lie.
int RobustTop(const float* h, int limit, int threshold) {
    // A limit lowered for a spike can fall below the threshold or even below 0; returning here
    // keeps such a value from being used as an index.
    if (limit < threshold) return limit;
    int64_t total = 0;
    // The cast drops fractions, which matters for the logarithmic histograms: a bin with one
    // sample holds ln 2 = 0.69 and adds 0, one with two samples holds ln 3 = 1.10 and adds 1.
    for (int k = threshold; k <= limit; ++k) total += static_cast<int64_t>(h[k]);
    if (total < 200 || limit <= threshold) return limit;
    const int64_t target = total / 200;
    int64_t sum = 0;
    int added = 0;
    // Walks down until 1/200 of the total is passed. With a total of 1000 the target is 5; counts
    // of 2 at level 240 and 4 at 239 reach 6 after two bins, so the result is 238. The stop at
    // threshold + 1 keeps the result from falling below the threshold.
    for (int k = limit; k > threshold; --k) {
        sum += static_cast<int64_t>(h[k]);
        ++added;
        if (sum >= target || k == threshold + 1) break;
    }
    return limit - added;
}

// Tolerance of the gains from the robust tops; false when a top is not positive,
// which leaves the ratios undefined.
bool Tolerance(const float* hR, const float* hG, const float* hB, const int limit[3], int threshold, float* tol) {
    const float tR = static_cast<float>(RobustTop(hR, limit[0], threshold));
    const float tG = static_cast<float>(RobustTop(hG, limit[1], threshold));
    const float tB = static_cast<float>(RobustTop(hB, limit[2], threshold));
    // Robust tops of 200, 160 and 180 for red, green and blue give |200/160 - 1| = 0.25 and
    // |200/180 - 1| = 0.11, hence a tolerance of 0.25. These are red/green and red/blue ratios,
    // the same form as the gains they are compared with.
    if (!(tR > 0.0f && tG > 0.0f && tB > 0.0f)) return false;
    *tol = std::max(std::fabs(1.0f / (tG / tR) - 1.0f), std::fabs(1.0f / (tB / tR) - 1.0f));
    return std::isfinite(*tol);
}

// Three log-compressed copies of the channel histograms (ln(count + 1)).
struct LogHistograms {
    Allocator alloc;
    float* h[3] = {nullptr, nullptr, nullptr};
    // Empty bins stay 0 because ln(0 + 1) = 0. Stops at the first failed allocation, so after
    // false the arrays must not be used.
    bool Make(const float* src[3], int n) {
        for (int c = 0; c < 3; ++c) {
            h[c] = reinterpret_cast<float*>(alloc.AllocatePrivate(static_cast<int>(sizeof(float)) * n, false));
            if (!h[c]) return false;
            for (int i = 0; i < n; ++i) h[c][i] = std::log(src[c][i] + 1.0f);
        }
        return true;
    }
};

// Builds the ratio histogram with green/red as the row and blue/red as the column. A byte pixel
// with r = 100, g = 200, b = 50 lands in row 75, column 25; equal channels land in bin 50 of both
// axes.
template <typename T>
void FillChroma(const T* R, const T* G, const T* B, int height, int width, int rowStep, int pixelStep, int level,
                int sampleStep, int threshold, const int limit[3], float* hist) {
    std::memset(hist, 0, sizeof(float) * kChromaCells);
    for (int y = 0; y < height; y += sampleStep) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * rowStep;
        for (int x = 0; x < width; x += sampleStep) {
            const ptrdiff_t at = row + static_cast<ptrdiff_t>(x) * pixelStep;
            const int r = R[at], g = G[at], b = B[at];
            // Besides dropping dark pixels, this keeps all three samples positive, which the
            // divisions in f_hist_valu_i rely on.
            if (r <= threshold || g <= threshold || b <= threshold) continue;
            // Level 2 drops a pixel only when all three channels exceed their limits; the other
            // levels drop it as soon as one does.
            if (level == 2) {
                if (r > limit[0] && g > limit[1] && b > limit[2]) continue;
            } else if (r > limit[0] || g > limit[1] || b > limit[2]) {
                continue;
            }
            hist[f_hist_valu_i(g, r) * kChromaBins + f_hist_valu_i(b, r)] += 1.0f;
        }
    }
}

// The sample value is the bin index, so each array needs a bin for every value of T. Each visited
// pixel adds one to all three channels, which gives them equal totals.
template <typename T>
void FillChannels(const T* R, const T* G, const T* B, int height, int width, int rowStep, int pixelStep,
                  int sampleStep, float* hR, float* hG, float* hB) {
    for (int y = 0; y < height; y += sampleStep) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * rowStep;
        for (int x = 0; x < width; x += sampleStep) {
            const ptrdiff_t at = row + static_cast<ptrdiff_t>(x) * pixelStep;
            hR[R[at]] += 1.0f;
            hG[G[at]] += 1.0f;
            hB[B[at]] += 1.0f;
        }
    }
}

// Builds the channel histograms for one sample type and hands them on with the matching bin count,
// from which TintCoreCommon recovers the type behind its untyped pointers. The same sampleStep
// serves both passes, so both histograms see the same pixel grid.
template <typename T>
int Front8or16(const T* R, const T* G, const T* B, int height, int width, int rowStep, int pixelStep, int level,
               int spread, int extra, float* concentration, float* firstFraction, float* gainR, float* gainG,
               float* gainB, int sampleStep) {
    constexpr int n = sizeof(T) == 1 ? 256 : 65536;
    // Level above which a sample is treated as nearly clipped; 62720 is 245 x 256.
    constexpr int upper = sizeof(T) == 1 ? 245 : 62720;
    // Bytes: histograms of the call's own; 16-bit samples: engine buffers.
    Allocator alloc;
    std::vector<float> own(sizeof(T) == 1 ? 3 * n : 0);
    float* h[3];
    for (int c = 0; c < 3; ++c) {
        h[c] = sizeof(T) == 1 ? own.data() + c * n
                              : reinterpret_cast<float*>(alloc.AllocatePrivate(static_cast<int>(sizeof(float)) * n, false));
        if (!h[c]) return NoCorrection(concentration, firstFraction, gainR, gainG, gainB);
        // FillChannels only increments, so the bins have to start at zero. They also stay valid,
        // all empty, when the image has no pixels.
        std::memset(h[c], 0, sizeof(float) * n);
    }
    if (height > 0 && width > 0) FillChannels(R, G, B, height, width, rowStep, pixelStep, sampleStep, h[0], h[1], h[2]);
    return TintCoreCommon(R, G, B, height, width, rowStep, pixelStep, level, spread, extra, concentration,
                          firstFraction, gainR, gainG, gainB, sampleStep, h[0], h[1], h[2], n, upper);
}

// Minimum and maximum row and column over the first `count` cells.
struct Span {
    int minRow = 100, maxRow = 0, minCol = 100, maxCol = 0;
};
Span SpanOf(const int* rows, const int* columns, int count) {
    Span s;
    for (int i = 0; i < count; ++i) {
        s.minRow = std::min(s.minRow, rows[i]);
        s.maxRow = std::max(s.maxRow, rows[i]);
        s.minCol = std::min(s.minCol, columns[i]);
        s.maxCol = std::max(s.maxCol, columns[i]);
    }
    return s;
}

// The fraction is a percentage of all cells, rounded down. The negated test also sends NaN to 0,
// and the upper bound is applied before the conversion to int so that a huge value cannot overflow
// it.
int CellsOf(float fraction) {
    const float cells = fraction * static_cast<float>(kChromaCells) / 100.0f;
    if (!(cells > 0.0f)) return 0;
    return cells >= static_cast<float>(kChromaCells) ? kChromaCells : static_cast<int>(cells);
}

}  // namespace

// Maps the ratio c / r to a bin symmetrically around 50: up to equality it is 50 c / r, above it
// 50 (2 - r / c). So c = 50, r = 100 gives 25 and c = 200, r = 100 gives 75. For positive inputs
// the result stays within 0 to 99; both being 0 has no defined ratio.
int f_hist_valu_i(int c, int r) {
    const float q = r >= c ? static_cast<float>(c) / static_cast<float>(r)
                           : 2.0f - static_cast<float>(r) / static_cast<float>(c);
    return static_cast<int>(50.0f * q);
}

// The constant is ln 2 / halfLife, so exp(-constant x halfLife) = 0.5; a half-life of 1.5 gives
// about 0.462.
float f_calc_dcay_cnst_1(float halfLife) { return 0.6931472f / halfLife; }

// Undoes the encoding of f_hist_valu_i, with u = bin / 50, and returns the factor that brings the
// channel to red. Below 1, u is c / r and 1 / u is r / c; above 1, u is 2 - r / c and 2 - u is
// again r / c. Thus 0.8 gives 1.25 and 1.5 gives 0.5. u must not be 0.
float CastGain(float u) {
    if (u < 1.0f) return 1.0f / u;
    if (u > 1.0f) return 2.0f - u;
    return 1.0f;
}

// Returns 0 for a channel piled up at one end of its occupied range, 1 otherwise. An end counts as
// piled up when its outermost bin exceeds spike times the tallest bin strictly between the ends
// and its zone also holds massPercent of the total.
int f_chan_univ_f(const float* hist, float spike, int spanPercent, int massPercent, int n) {
    int hi = n - 1;
    while (hi > 0 && !(hist[hi] > 0.5f)) --hi;
    int lo = 0;
    while (lo < n - 1 && !(hist[lo] > 0.5f)) ++lo;
    float peak = 0.0f;
    for (int i = lo + 1; i < hi; ++i) peak = std::max(peak, hist[i]);
    // Width of each end zone. A range of 0 to 255 with spanPercent 30 gives 256 x 30 / 100 = 76,
    // so the low zone is bins 0 to 76 and the high zone 179 to 255.
    const int w = (hi - lo + 1) * spanPercent / 100;
    float low = 0.0f, high = 0.0f, middle = 0.0f;
    for (int i = lo; i <= lo + w; ++i) low += hist[i];
    for (int i = std::max(0, hi - w); i <= hi; ++i) high += hist[i];
    for (int i = lo + w + 1; i <= hi - w - 1; ++i) middle += hist[i];
    if (w < 0) low = high = 0.0f;  // empty histogram: nothing occupied
    const float T = (low + middle + high) * static_cast<float>(massPercent) / 100.0f;
    if ((hist[lo] > spike * peak && low >= T) || (hist[hi] > spike * peak && high >= T)) return 0;
    return 1;
}

// Smooths in place with an exponential that halves every halfLife bins; 1.5 gives a factor d of
// about 0.63 per bin. Each row, then each column, is run forward and backward, so mass spreads
// both ways. The result is not normalised and the total grows, which is harmless for users that
// only compare cells or divide by the sum.
void s_filt_hist_ha(float* hist, float halfLife) {
    const float d = std::exp(-0.6931472f / halfLife);
    for (int r = 0; r < kChromaBins; ++r) {
        float* row = hist + r * kChromaBins;
        for (int c = 1; c < kChromaBins; ++c) row[c] += row[c - 1] * d;
        for (int c = kChromaBins - 1; c >= 1; --c) row[c - 1] += row[c] * d;
    }
    for (int c = 0; c < kChromaBins; ++c) {
        float* col = hist + c;
        for (int r = 1; r < kChromaBins; ++r) col[r * kChromaBins] += col[(r - 1) * kChromaBins] * d;
        for (int r = kChromaBins - 1; r >= 1; --r) col[(r - 1) * kChromaBins] += col[r * kChromaBins] * d;
    }
}

// Sorts values in ascending order and applies every swap to rows and columns too, so index i keeps
// describing one cell in all three arrays.
void ShellSort(float* values, int* rows, int* columns, int count) {
    if (count < 2) return;
    int gap = count;
    int previous;
    do {
        previous = gap;
        gap /= 2;
        for (;;) {
            int lastSwap = -1;
            for (int i = 0; i + gap < count; ++i) {
                if (values[i] > values[i + gap]) {
                    std::swap(values[i], values[i + gap]);
                    std::swap(rows[i], rows[i + gap]);
                    std::swap(columns[i], columns[i + gap]);
                    lastSwap = i;
                }
            }
            // A swap at i can only disturb the pair at i - gap, which does not exist when i is
            // below the gap. If even the last swap was there, the whole array is ordered at this
            // distance.
            if (lastSwap < gap) break;  // no swap (-1) or the last one below the gap
        }
    } while (previous >= 4);
}

// Lists the cells from strongest to weakest, so the first k entries are the k strongest cells. The
// survey functions and the concentration sum depend on this order.
void s_sort_re2d_ha(const float* hist, float* values, int* rows, int* columns) {
    for (int r = 0; r < kChromaBins; ++r)
        for (int c = 0; c < kChromaBins; ++c) {
            const int i = r * kChromaBins + c;
            values[i] = hist[i];
            rows[i] = r;
            columns[i] = c;
        }
    ShellSort(values, rows, columns, kChromaCells);
    std::reverse(values, values + kChromaCells);
    std::reverse(rows, rows + kChromaCells);
    std::reverse(columns, columns + kChromaCells);
}

// Share of the mass where neither green/red nor blue/red lies above the neutral bin, that is,
// where red is roughly the largest channel. An empty histogram gives 0.
float f_pcnt_1st__quad_1(const float* hist) {
    double all = 0.0, first = 0.0;
    for (int r = 0; r < kChromaBins; ++r)
        for (int c = 0; c < kChromaBins; ++c) {
            const float v = hist[r * kChromaBins + c];
            all += v;
            if (r <= kChromaNeutral && c <= kChromaNeutral) first += v;
        }
    return all > 0.0 ? static_cast<float>(first / all) : 0.0f;
}

// Returns gains of 1 when the bounding box of the strongest cells contains the neutral point.
// Otherwise it corrects towards the one strong cell closest to neutral.
void SurveyMultiplier2(const int* rows, const int* columns, float fractionA, float fractionB, float* gainR,
                       float* gainG, float* gainB) {
    const Span s = SpanOf(rows, columns, CellsOf(fractionA));
    if (s.minRow <= kChromaNeutral && s.maxRow >= kChromaNeutral && s.minCol <= kChromaNeutral &&
        s.maxCol >= kChromaNeutral) {
        Unity(gainR, gainG, gainB);
        return;
    }
    const int nB = CellsOf(fractionB);
    int best = 0;
    int bestDistance = -1;
    for (int i = 0; i < nB; ++i) {
        const int dr = rows[i] - kChromaNeutral, dc = columns[i] - kChromaNeutral;
        const int d = dr * dr + dc * dc;
        // The strict comparison keeps the earlier, stronger cell on equal distance. With no cells
        // selected, best stays 0 and the strongest cell is used.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    // The clamp keeps bin 0 from causing a division by zero and limits the gains to 0.2 to 5. A
    // cell in row 60, column 45 gives 1.2 and 0.9, hence gains of 0.8 for green and about 1.11 for
    // blue.
    const float uRow = std::clamp(static_cast<float>(rows[best]) / 50.0f, 0.2f, 1.8f);
    const float uCol = std::clamp(static_cast<float>(columns[best]) / 50.0f, 0.2f, 1.8f);
    *gainR = 1.0f;
    *gainG = CastGain(uRow);
    *gainB = CastGain(uCol);
}

// Corrects a channel only when its whole span lies on one side of neutral, and then only by the
// span edge nearest to neutral, the smallest shift the selected cells support. Rows 55 to 62 with
// columns on both sides of neutral give green 2 - 55 / 50 = 0.9 and leave blue at 1.
void SurveyMultiplier5(const int* rows, const int* columns, float fraction, float /*secondFraction*/, float* gainR,
                       float* gainG, float* gainB) {
    Unity(gainR, gainG, gainB);
    const int count = CellsOf(fraction);
    // Without this exit the empty span (minimum 100, maximum 0) would pass as Below with bin 0,
    // and CastGain would divide by zero.
    if (count == 0) return;
    const Span s = SpanOf(rows, columns, count);
    enum Side { Below, Above, Spanning };
    const auto side = [](int lo, int hi) {
        if (hi <= kChromaNeutral - 1) return Below;
        if (lo >= kChromaNeutral + 1) return Above;
        return Spanning;
    };
    const Side r = side(s.minRow, s.maxRow), c = side(s.minCol, s.maxCol);
    int gRow = -1, gCol = -1;  // bin the gain comes from, -1 = none
    // Green and blue are corrected together only when both deviate in the same direction. Opposite
    // directions match no branch and leave the gains at 1, as do two spans that both reach across
    // neutral.
    if (r == Above && c == Above) {
        gRow = s.minRow;
        gCol = s.minCol;
    } else if (r == Below && c == Below) {
        gRow = s.maxRow;
        gCol = s.maxCol;
    } else if (r == Spanning && c == Above) {
        gCol = s.minCol;
    } else if (r == Spanning && c == Below) {
        gCol = s.maxCol;
    } else if (r == Above && c == Spanning) {
        gRow = s.minRow;
    } else if (r == Below && c == Spanning) {
        gRow = s.maxRow;
    }
    if (gRow >= 0) *gainG = CastGain(static_cast<float>(gRow) / 50.0f);
    if (gCol >= 0) *gainB = CastGain(static_cast<float>(gCol) / 50.0f);
}

// Takes the gains from the mass-weighted mean cell instead of a selection, so the order of the
// entries does not matter. A mean row of 55 gives a green gain of 0.9.
void SurveyMultiplier7(const float* values, const int* rows, const int* columns, float* gainR, float* gainG,
                       float* gainB) {
    double total = 0.0, row = 0.0, col = 0.0;
    for (int i = 0; i < kChromaCells; ++i) {
        total += values[i];
        row += static_cast<double>(values[i]) * rows[i];
        col += static_cast<double>(values[i]) * columns[i];
    }
    Unity(gainR, gainG, gainB);
    if (!(total > 0.0)) return;  // no mass: no mean, no correction
    *gainG = CastGain(static_cast<float>(row / total) / 50.0f);
    *gainB = CastGain(static_cast<float>(col / total) / 50.0f);
}

// Runs the numbered steps on histograms the caller has filled; n selects the sample type, 256 for
// bytes and 65536 for 16-bit samples, and must match the data behind R, G and B. Returns 1 when
// gains were derived, though they can still be 1, and 0 when the image is left alone.
int TintCoreCommon(const void* R, const void* G, const void* B, int height, int width, int rowStep, int pixelStep,
                   int level, int spread, int /*extra*/, float* concentration, float* firstFraction, float* gainR,
                   float* gainG, float* gainB, int sampleStep, const float* histR, const float* histG,
                   const float* histB, int n, int upper) {
    if (n != 256 && n != 65536) return NoCorrection(concentration, firstFraction, gainR, gainG, gainB);
    if (level < 0 || level > 3 || sampleStep < 1)
        return NoCorrection(concentration, firstFraction, gainR, gainG, gainB);
    const CastScale sc = ScaleOf(n, upper);
    const float* hist[3] = {histR, histG, histB};

    // 1. Usability of the three channels.
    for (const float* h : hist)
        if (!f_chan_univ_f(h, kSpike, 30, 70, n)) return NoCorrection(concentration, firstFraction, gainR, gainG, gainB);

    // 2.-4. Tops, spikes, means, and the clipped dominant channel.
    int top[3];
    bool spike[3];
    double mean[3];
    for (int c = 0; c < 3; ++c) {
        top[c] = ChannelTop(hist[c], n);
        spike[c] = TopIsSpike(hist[c], top[c], sc.s);
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += static_cast<double>(i) * hist[c][i];
        // Divides by the number of bins, not of samples, so this is no true average level. The
        // channels hold equal sample counts, so their order is still right, and only the order is
        // used.
        mean[c] = sum / n;
    }
    for (int x = 0; x < 3; ++x) {
        const int o1 = (x + 1) % 3, o2 = (x + 2) % 3;
        // The brightest channel reaches the last bin while the other two stay below `upper`: its
        // real level is cut off, so ratios against it would mislead.
        if (mean[x] > mean[o1] && mean[x] > mean[o2] && top[x] == n - 1 && top[o1] < upper && top[o2] < upper)
            return NoCorrection(concentration, firstFraction, gainR, gainG, gainB);
    }

    // 5. Upper limits.
    int limit[3];
    // A spiked top moves the limit below the spike. For bytes that is top - 22 - 5, so a top of
    // 255 gives 228; for 16-bit samples it is top - 5632 - 1280, and 65535 gives 58623.
    for (int c = 0; c < 3; ++c) limit[c] = spike[c] ? top[c] - 2 * (n - upper) - 5 * sc.s : upper;

    // 6. Chromaticity histogram.
    std::vector<float> chroma(kChromaCells);
    if (height > 0 && width > 0) {
        if (n == 256)
            FillChroma(static_cast<const uint8_t*>(R), static_cast<const uint8_t*>(G), static_cast<const uint8_t*>(B),
                       height, width, rowStep, pixelStep, level, sampleStep, sc.threshold, limit, chroma.data());
        else
            FillChroma(static_cast<const uint16_t*>(R), static_cast<const uint16_t*>(G),
                       static_cast<const uint16_t*>(B), height, width, rowStep, pixelStep, level, sampleStep,
                       sc.threshold, limit, chroma.data());
    }
    // No sampled pixel passed: there is no ratio to survey.
    bool any = false;
    for (float v : chroma) any = any || v > 0.0f;
    if (!any) return NoCorrection(concentration, firstFraction, gainR, gainG, gainB);

    // 7. Warm images at level 2.
    if (level == 2 && f_pcnt_1st__quad_1(chroma.data()) > 0.9999f) {
        Unity(gainR, gainG, gainB);
        return 0;
    }

    // 8.-10. Smoothing, sorting, concentration.
    s_filt_hist_ha(chroma.data(), 1.5f);
    std::vector<float> values(kChromaCells);
    std::vector<int> rows(kChromaCells), columns(kChromaCells);
    s_sort_re2d_ha(chroma.data(), values.data(), rows.data(), columns.data());
    float total = 0.0f, topMass = 0.0f;
    for (int i = 0; i < kChromaCells; ++i) total += values[i];
    // Share of the mass in the 102 strongest cells; a high share means the colours lie close
    // together. The total is positive because at least one cell was filled before smoothing.
    for (int i = 0; i < 102; ++i) topMass += values[i];

    // 11. Level 3: the weighted mean ratio.
    if (level == 3) {
        SurveyMultiplier7(values.data(), rows.data(), columns.data(), gainR, gainG, gainB);
        return 1;
    }

    // 12. Candidates of levels 0 to 2.
    const float lo = 0.3f - 0.02f * static_cast<float>(spread);
    const float hi = 0.7f + 0.02f * static_cast<float>(spread);
    const float conc = std::clamp(topMass / total, lo, hi);
    // At level 2 the first percentage falls from 2.5 at the lower bound to 0.5 at the upper one,
    // so scattered colours are surveyed over more cells. With spread 0, a concentration of 0.5
    // gives 1.5.
    const float first = level == 2 ? 2.5f - 2.0f * (conc - lo) / (hi - lo) : 0.1f;
    if (concentration) *concentration = conc;
    if (firstFraction) *firstFraction = first;
    float cand[kCastCandidates][3];
    float fraction = first;
    for (int i = 0; i < kCastCandidates; ++i) {
        if (level == 0)
            SurveyMultiplier2(rows.data(), columns.data(), fraction, fraction, &cand[i][0], &cand[i][1], &cand[i][2]);
        else
            SurveyMultiplier5(rows.data(), columns.data(), fraction, fraction, &cand[i][0], &cand[i][1], &cand[i][2]);
        // Each candidate surveys another 0.1 percent of the cells, so its selection contains the
        // previous one and the spans can only widen.
        fraction += 0.1f;
    }

    // 13. Tolerance from the robust channel tops, and the choice.
    float tol = 0.0f;
    // Level 0 uses the plain histograms, level 1 the logarithmic ones, where large counts weigh
    // less, and level 2 the smaller, stricter of both tolerances.
    if (level == 0) {
        if (!Tolerance(histR, histG, histB, limit, sc.threshold, &tol))
            return NoCorrection(concentration, firstFraction, gainR, gainG, gainB);
    } else {
        LogHistograms logs;
        if (!logs.Make(hist, n)) return NoCorrection(concentration, firstFraction, gainR, gainG, gainB);
        float logTol = 0.0f;
        if (!Tolerance(logs.h[0], logs.h[1], logs.h[2], limit, sc.threshold, &logTol))
            return NoCorrection(concentration, firstFraction, gainR, gainG, gainB);
        tol = logTol;
        if (level == 2) {
            float plainTol = 0.0f;
            if (!Tolerance(histR, histG, histB, limit, sc.threshold, &plainTol))
                return NoCorrection(concentration, firstFraction, gainR, gainG, gainB);
            tol = std::min(plainTol, logTol);
        }
    }
    // Takes the first candidate whose green and blue gains both lie within twice the tolerance of
    // 1; a tolerance of 0.1 accepts 0.8 to 1.2. If none fits, candidate 0, from the smallest
    // selection, is used.
    int chosen = 0;
    for (int i = 0; i < kCastCandidates; ++i) {
        if (std::fabs(cand[i][1] - 1.0f) <= 2.0f * tol && std::fabs(cand[i][2] - 1.0f) <= 2.0f * tol) {
            chosen = i;
            break;
        }
    }
    *gainR = cand[chosen][0];
    *gainG = cand[chosen][1];
    *gainB = cand[chosen][2];
    return 1;
}

// Samples every 8th row and column, about one pixel in 64: a 640 x 480 image contributes 80 x 60 =
// 4800 samples.
int TintCore8Quad(const uint8_t* R, const uint8_t* G, const uint8_t* B, int height, int width, int rowStep,
                  int pixelStep, int level, int spread, int extra, float* concentration, float* firstFraction,
                  float* gainR, float* gainG, float* gainB) {
    return Front8or16(R, G, B, height, width, rowStep, pixelStep, level, spread, extra, concentration, firstFraction,
                      gainR, gainG, gainB, kQuadStep);
}

// Visits every pixel, so small images fill the histograms better than with the sampled form, at a
// higher cost.
int TintCore8(const uint8_t* R, const uint8_t* G, const uint8_t* B, int height, int width, int rowStep, int pixelStep,
              int level, int spread, int extra, float* concentration, float* firstFraction, float* gainR, float* gainG,
              float* gainB) {
    return Front8or16(R, G, B, height, width, rowStep, pixelStep, level, spread, extra, concentration, firstFraction,
                      gainR, gainG, gainB, 1);
}

int TintCore16Quad(const uint16_t* R, const uint16_t* G, const uint16_t* B, int height, int width, int rowStep,
                   int pixelStep, int level, int spread, int extra, float* concentration, float* firstFraction,
                   float* gainR, float* gainG, float* gainB) {
    return Front8or16(R, G, B, height, width, rowStep, pixelStep, level, spread, extra, concentration, firstFraction,
                      gainR, gainG, gainB, kQuadStep);
}

int TintCore16(const uint16_t* R, const uint16_t* G, const uint16_t* B, int height, int width, int rowStep,
               int pixelStep, int level, int spread, int extra, float* concentration, float* firstFraction,
               float* gainR, float* gainG, float* gainB) {
    return Front8or16(R, G, B, height, width, rowStep, pixelStep, level, spread, extra, concentration, firstFraction,
                      gainR, gainG, gainB, 1);
}

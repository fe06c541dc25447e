// Noise filtering: YUV planes in horizontal strips, a four-level Laplacian
// pyramid per plane, detail coefficients that look like the profile's noise set
// to zero and the rest smoothed along the local edge direction.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/noise/Noise.h"
#include "engine/noise/NoiseFilterSteps.h"
#include "engine/noise/NoiseKit.h"

namespace {

inline uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Both sides are widened before the multiply, so a large plane cannot overflow int.
std::size_t area(int w, int h) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h); }

}  // namespace

// --- thresholds and smoothing --------------------------------------------------------

NoiseDetailSettings NoiseDetailFor(int detail) {
    // Detail 20 gives q = 0 and the mildest filtering: threshold factor 3.0 and 3 passes. Detail 0
    // gives factor 5.0, q = 1 and 8 passes. The other limits slide linearly between their ends
    // with the same q.
    NoiseDetailSettings s{};
    s.thresholdFactor = (20 - detail) / 10.0 + 3.0;
    const double q = std::clamp((s.thresholdFactor - 3.0) * 0.5, 0.0, 1.0);
    s.signalFactor = 0.15 * q + 0.15;
    s.textureLimit = 0.7 - 0.2 * q;
    s.edgeLimit = 80.0 + 16.0 * q;
    s.passes = static_cast<int>(std::floor(5.0 * q)) + 3;
    return s;
}

// Because the threshold depends on nothing but the local mean, both results are worked out once
// per byte value and then looked up per pixel. For luma, k2 divides thr1 down to the weaker thr2:
// sigma 2, k1 4 and k2 2 give 8 and 4. For chroma, k2 is not used as a divisor, so it may be zero,
// and thr2 may be null.
void CalcSigmaThresholds(bool chroma, uint8_t* thr1, uint8_t* thr2, const uint8_t* mean, int w, int h,
                         const double sigmaRow[kNoiseBands], double k1, double k2) {
    // Thresholds above 255 are held at 255 rather than wrapped.
    auto toByte = [](double v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(std::min(v, 1e6)), 0, 255)); };
    uint8_t t1[256], t2[256];
    for (int v = 0; v < 256; ++v) {
        const double sigma = sigmaRow[NoiseBand(v)];
        t1[v] = toByte(sigma * k1 + 0.5);
        t2[v] = chroma ? 0 : toByte(sigma * k1 / k2 + 0.5);
    }
    const std::size_t n = area(w, h);
    for (std::size_t i = 0; i < n; ++i) thr1[i] = t1[mean[i]];
    if (!chroma && thr2 != nullptr)
        for (std::size_t i = 0; i < n; ++i) thr2[i] = t2[mean[i]];
}

// Each pass averages a coefficient with its two neighbours along the direction in its class;
// classes above 3 are left as they are. Both D and copy need w * h bytes and must not overlap.
void SmoothAlongEdges(uint8_t* D, const uint8_t* classes, int w, int h, int passes, uint8_t* copy) {
    for (int pass = 0; pass < passes; ++pass) {
        // The pass reads from this snapshot, so a pixel sees its neighbours as the previous pass
        // left them and the scan order has no effect.
        std::memcpy(copy, D, area(w, h));
        for (int y = 0; y < h; ++y) {
            // On the first and last row the vertical offset becomes zero for both neighbours, and
            // dx does the same for the outer columns, so no read leaves the plane.
            const int dy = (y == 0 || y == h - 1) ? 0 : w;
            const std::size_t row = static_cast<std::size_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                const int cls = classes[row + x];
                if (cls > 3) continue;
                const int dx = (x == 0 || x == w - 1) ? 0 : 1;
                const uint8_t* c = copy + row + x;
                int a, b;
                switch (cls) {
                case 0:  // above and below
                    a = c[-dy];
                    b = c[dy];
                    break;
                case 1:  // above-right and below-left
                    a = c[-dy + dx];
                    b = c[dy - dx];
                    break;
                case 2:  // left and right
                    a = c[-dx];
                    b = c[dx];
                    break;
                default:  // above-left and below-right
                    a = c[-dy - dx];
                    b = c[dy + dx];
                    break;
                }
                // Adding 1 before dividing by 3 rounds to the nearest value: 127, 130, 127 gives
                // 385 / 3 = 128. Three neutral values of 127 stay at 127, so smoothing adds no
                // drift to empty areas.
                D[row + x] = static_cast<uint8_t>((a + c[0] + b + 1) / 3);
            }
        }
    }
}

// --- one level --------------------------------------------------------------------------

void FilterLuminosity(uint8_t* maskOut, uint8_t* D, const uint8_t* expanded, const uint8_t* gaussian,
                      const uint8_t* maskIn, uint8_t* classMemory, int w, int h, const double sigmaRow[kNoiseBands],
                      int passes, double k1, double k2, double textureLimit, double edgeLimit, double divisor,
                      const NoiseTables& tables, const NoiseLevelWork& work) {
    // The order matters: the weak and strong probabilities need the gradient module and the
    // thresholds, and the strong one also needs the classes. The scratch plane is reused from step
    // to step and finally serves as the smoothing copy, so nothing in it may be relied on across
    // calls.
    CalcModuleAndOrientationOfGradients(work.module, work.classes, gaussian, w, h, w, tables, work.scratch);
    CalcSigmaThresholds(false, work.thr1, work.thr2, expanded, w, h, sigmaRow, k1, divisor);
    CalcProbWeakSignal(work.probWeak, work.module, w, h, w, work.thr2);
    CalcProbSignal(work.prob, work.coherence, work.module, work.classes, w, h, w, work.thr1, work.scratch);

    // The factor 10000 brings the limits to the scale of the product of probability and coherence,
    // which lets the pixel loop compare integers. The edge limit is compared with the probability
    // alone and is not scaled.
    const int signalLimit = static_cast<int>(std::floor(10000.0 * k2));
    const int weakLimit = static_cast<int>(std::floor(10000.0 * k2 / divisor));
    const int textureLimitP = static_cast<int>(std::floor(10000.0 * textureLimit));
    const int edgeLimitP = static_cast<int>(std::floor(edgeLimit));
    const int wc = w / 2;
    for (int y = 0; y < h; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        // The mask and class memory come from the next coarser level, which has half the width and
        // height, so each parent pixel covers a 2 by 2 block here.
        const std::size_t parentRow = static_cast<std::size_t>(y >> 1) * wc;
        for (int x = 0; x < w; ++x) {
            const std::size_t i = row + x;
            const int P = work.prob[i] * work.coherence[i];
            // Strong signal keeps its coefficient and is marked for the next finer level. If the
            // product is still below the texture limit although the probability is high, class 4
            // exempts the pixel from directional smoothing.
            if (P >= signalLimit) {
                if (maskOut != nullptr) maskOut[i] = 1;
                if (P < textureLimitP && work.prob[i] > edgeLimitP) work.classes[i] = 4;
            } else if (std::abs(D[i] - 127) < work.thr1[i]) {
                const std::size_t c = parentRow + (x >> 1);
                // A small coefficient survives if its parent was marked and the weak test passes;
                // it then takes over the parent's direction. The mask is tested first. At the
                // coarsest level it is all zero, so class memory is not read before a level has
                // filled it.
                if (maskIn[c] != 0 && work.probWeak[i] * work.coherence[i] >= weakLimit) {
                    work.classes[i] = classMemory[c];
                } else {
                    // 127 stands for a zero difference, so this removes the coefficient. Class 4
                    // keeps the smoothing from pulling neighbouring detail back into it.
                    D[i] = 127;
                    work.classes[i] = 4;
                }
            }
        }
    }
    // This can happen only after the loop, which still reads the coarser level's classes from the
    // same buffer. The stored classes include the changes to 4 made above, so a finer pixel can
    // inherit "do not smooth" too.
    std::memcpy(classMemory, work.classes, area(w, h));
    SmoothAlongEdges(D, work.classes, w, h, passes, work.scratch);
}

// Works like the luma filter but without the weak test or any link between levels: a coefficient
// inside the threshold with too little signal is dropped outright. The texture test here applies
// to every pixel, not just to those that passed the signal limit.
void FilterChrominance(uint8_t* D, const uint8_t* expanded, const uint8_t* gaussian, int w, int h,
                       const double sigmaRow[kNoiseBands], int passes, double k1, double k2, double textureLimit,
                       double edgeLimit, const NoiseTables& tables, const NoiseLevelWork& work) {
    CalcModuleAndOrientationOfGradients(work.module, work.classes, gaussian, w, h, w, tables, work.scratch);
    CalcSigmaThresholds(true, work.thr1, nullptr, expanded, w, h, sigmaRow, k1, 0.0);
    CalcProbSignal(work.prob, work.coherence, work.module, work.classes, w, h, w, work.thr1, work.scratch);
    const int signalLimit = static_cast<int>(std::floor(10000.0 * k2));
    const int textureLimitP = static_cast<int>(std::floor(10000.0 * textureLimit));
    const int edgeLimitP = static_cast<int>(std::floor(edgeLimit));
    const std::size_t n = area(w, h);
    for (std::size_t i = 0; i < n; ++i) {
        const int P = work.prob[i] * work.coherence[i];
        if (P < signalLimit && std::abs(D[i] - 127) < work.thr1[i]) {
            D[i] = 127;
            work.classes[i] = 4;
        }
        if (P < textureLimitP && work.prob[i] > edgeLimitP) work.classes[i] = 4;
    }
    SmoothAlongEdges(D, work.classes, w, h, passes, work.scratch);
}

// --- pyramid -------------------------------------------------------------------------------

std::size_t PyramidWorkBytes(int w, int h, int levels) {
    const std::size_t p = area(w, h);
    std::size_t gauss = 0;
    // Level 0 needs no room here because the input plane itself serves as that level.
    for (int k = 1; k < levels; ++k) gauss += area(w >> k, h >> k);
    // E, D, class memory, seven level planes, two masks, gradient scratch, step scratch.
    return gauss + p * 10 + 2 * (p / 4 + 16) + GradientScratchBytes(w, h) + PyramidScratchBytes(w, h) + 20 * 16;
}

// Hands out consecutive pieces of one block that the caller keeps owning. The block must have been
// sized by PyramidWorkBytes for the same width, height and levels. Four levels is the most the
// gauss array can index.
bool NoisePyramidWork::Bind(uint8_t* block, int w, int h, int levels) {
    if (block == nullptr || levels < 1 || levels > 4) return false;
    uint8_t* p = block;
    const std::size_t full = area(w, h);
    auto take = [&](std::size_t n) {
        uint8_t* r = p;
        // Sizes are rounded up to multiples of 16, so 100 bytes take 112 and every piece keeps the
        // alignment of the block's start.
        p += (n + 15) & ~static_cast<std::size_t>(15);
        return r;
    };
    // This piece also holds the full-plane copy in SmoothAlongEdges, hence the larger of the two
    // sizes.
    level.scratch = take(std::max(GradientScratchBytes(w, h), full));
    step = take(PyramidScratchBytes(w, h));
    for (int k = 1; k < levels; ++k) gauss[k] = take(area(w >> k, h >> k));
    E = take(full);
    D = take(full);
    classMemory = take(full);
    level.module = take(full);
    level.classes = take(full);
    level.prob = take(full);
    level.coherence = take(full);
    level.probWeak = take(full);
    level.thr1 = take(full);
    level.thr2 = take(full);
    // A quarter plane is enough because the finest level writes no mask; the largest one belongs
    // to level 1.
    mask[0] = take(full / 4 + 16);
    mask[1] = take(full / 4 + 16);
    return true;
}

// Reduces the plane step by step, then rebuilds it from the coarsest level up, filtering the
// difference at each level before adding it back. The input plane is left unchanged and the result
// fills out. Width and height should divide evenly by 2 to the power of levels, since parents are
// found by halving coordinates.
bool ProcessYUVPyramid(const uint8_t* plane, uint8_t* out, int w, int h, int levels, int channel, double divisor,
                       int detail, const ZVFNProfile* profile, const NoiseTables& tables, DitherState* dither,
                       NoisePyramidWork& work) {
    if (profile == nullptr) return false;
    const uint8_t* B = tables.ditherB;

    // Gaussian levels: gauss[0] is the plane itself; `out` ends as the coarsest.
    std::memcpy(out, plane, area(w, h));
    const uint8_t* gauss[4] = {plane, nullptr, nullptr, nullptr};
    for (int k = 1; k <= levels; ++k) {
        const int wk = w >> (k - 1), hk = h >> (k - 1);
        if (k > 1) {
            // The transform overwrites out in place, so each level has to be saved before it is
            // reduced further.
            std::memcpy(work.gauss[k - 1], out, area(wk, hk));
            gauss[k - 1] = work.gauss[k - 1];
        }
        Transform2DByte(out, wk, hk, dither, B, work.step);
    }

    const NoiseDetailSettings ds = NoiseDetailFor(detail);
    const double(*sigma)[kNoiseBands] = channel == 0 ? profile->sigmaY : (channel == 1 ? profile->sigmaU : profile->sigmaV);
    const double* scale = channel == 0 ? profile->scaleY : (channel == 1 ? profile->scaleU : profile->scaleV);

    uint8_t* maskIn = work.mask[0];
    uint8_t* maskFresh = work.mask[1];
    // The coarsest level has no parent, so an empty mask switches off the weak-signal rescue
    // there.
    std::memset(maskIn, 0, area(w >> levels, h >> levels) + 1);

    for (int L = levels - 1; L >= 0; --L) {
        // Profile entries run the other way from L: with four levels, p = 0 is the coarsest level
        // and p = 3 the finest.
        const int p = levels - 1 - L;
        const int wl = w >> L, hl = h >> L;
        const std::size_t n = area(wl, hl);
        const double s = scale[p];
        const double k1 = ds.thresholdFactor * s;
        const double k2 = ds.signalFactor * s;
        // Coarser levels get less smoothing. At detail 0 the passes from finest to coarsest are 8,
        // 8, 4 and 0.
        const int passes = L <= 1 ? ds.passes : (L == 2 ? ds.passes / 2 : 0);

        // The prediction is expanded from the already filtered coarser level, while G is
        // unfiltered. What was removed below therefore shows up again in this difference and is
        // judged once more at this level.
        Expand2DByte(out, work.E, wl, hl, dither, tables, work.step);
        const uint8_t* G = gauss[L];
        // The offset 127 lets a signed difference fit in a byte: G = 140 and E = 130 store 137. If
        // the filter resets that to 127, the rebuilt pixel is 130; if it is kept, the rebuild
        // gives 140 again.
        for (std::size_t i = 0; i < n; ++i) work.D[i] = clampByte(G[i] - work.E[i] + 127);

        if (channel == 0) {
            if (L >= 1) {
                // The filter writes nothing but ones into the mask, so leftovers from an earlier
                // level must be cleared first.
                std::memset(maskFresh, 0, n);
                FilterLuminosity(maskFresh, work.D, work.E, G, maskIn, work.classMemory, wl, hl, sigma[p], passes, k1,
                                 k2, ds.textureLimit, ds.edgeLimit, divisor, tables, work.level);
                // A marked pixel whose coefficient ended at 127 after smoothing loses its mark, so
                // finer detail is not rescued on account of a parent that contributes nothing.
                for (std::size_t i = 0; i < n; ++i) maskFresh[i] = (work.D[i] != 127 && maskFresh[i] != 0) ? 255 : 0;
                std::swap(maskIn, maskFresh);
            } else {
                FilterLuminosity(nullptr, work.D, work.E, G, maskIn, work.classMemory, wl, hl, sigma[p], passes, k1,
                                 k2, ds.textureLimit, ds.edgeLimit, divisor, tables, work.level);
            }
        } else if (L >= 1) {
            FilterChrominance(work.D, work.E, G, wl, hl, sigma[p], passes, k1, k2, ds.textureLimit, ds.edgeLimit,
                              tables, work.level);
        } else {
            // The finest chroma detail is dropped.
            std::memcpy(out, work.E, n);
            break;
        }
        for (std::size_t i = 0; i < n; ++i) out[i] = clampByte(work.E[i] + work.D[i] - 127);
    }
    return true;
}

// --- strips and the whole image ----------------------------------------------------------------

NoiseStripGeometry NoiseStrips(int height, int rowBytes, double stripLimit) {
    // Chooses between one strip holding the whole image and overlapping strips. Rows are a
    // multiple of 16 in both cases, as four halvings need.
    NoiseStripGeometry g{};
    const double mb = static_cast<double>(rowBytes) * static_cast<double>(height) / 1000000.0;
    double limit = stripLimit;
    // For such heights the limit is raised to a third of the image size, which holds the number of
    // strips to about four.
    if (height % 16 != 0 && height > 128 && mb / 3.0 > stripLimit) limit = mb / 3.0;
    if (limit > 0.1 && 0.8 * mb > limit) {
        // For 1000 rows of 6000 bytes and a limit of 2, mb is 6 and n is 4, giving 272 rows, a
        // step of 250 and 4 strips.
        const int n = static_cast<int>(std::floor(mb / limit + 1.0));
        g.rows = (16 + height / n + 21) / 16 * 16;
        // The 22 extra rows are twice the overlap: the first 11 past the step are saved for
        // blending into the next strip, and the last 11 serve as surroundings for the filter and
        // are then discarded.
        g.step = g.rows - 22;
        g.overlap = 11;
    } else {
        // The step equals the padded height, so the strip loop runs once and no blending is
        // needed.
        g.rows = g.step = height % 16 == 0 ? height : (height / 16 + 1) * 16;
        g.overlap = 0;
    }
    g.count = (height + g.step - 1) / g.step;
    return g;
}

// Filters the pixels in place and returns 1 when done, 0 when the callback cancels and 3 on
// failure. Strips already written back stay filtered if a later one is cancelled.
int NoiseFilterInternal(uint8_t* pixels, unsigned long format, int width, int height, int rowBytes, int levels,
                        double divisor, int strength, int detail, double stripLimit, NoiseProgress progress,
                        ZVFNProfile* profile) {
    const NoiseTables& tables = GetNoiseTables();
    DitherState dither;
    const NoisePixelLayout px = NoiseLayoutFromFormat(format);
    const int t = strength * 255 / 100;

    const NoiseStripGeometry g = NoiseStrips(height, rowBytes, stripLimit);
    // The width is padded to a multiple of 16 so that four halvings come out even.
    const int W = (width + 15) / 16 * 16;
    const int R = g.rows, S = g.step, O = g.overlap;
    const std::size_t plane = area(W, R);

    // All working memory up front, so that a shortage changes nothing.
    const std::size_t planesBytes = plane * 5 + area(W, O) * 3;
    NoiseBuffer planes(planesBytes);
    NoiseBuffer pyramid(PyramidWorkBytes(W, R, levels));
    if (!planes || !pyramid) return 3;
    NoisePyramidWork work{};
    work.Bind(pyramid.get(), W, R, levels);
    uint8_t* yuv[3] = {planes.get(), planes.get() + plane, planes.get() + 2 * plane};
    uint8_t* out = planes.get() + 3 * plane;
    uint8_t* yUnfiltered = planes.get() + 4 * plane;
    uint8_t* saved[3];
    for (int c = 0; c < 3; ++c) saved[c] = planes.get() + 5 * plane + area(W, O) * c;

    auto report = [&](long long y) {
        // Without a callback the run cannot be cancelled; otherwise a true result from it stops
        // the run.
        if (progress == nullptr) return false;
        return progress(static_cast<int>(10 + 90 * y / height), 100);
    };

    for (int y0 = 0; y0 < height; y0 += S) {
        if (report(y0)) return 0;

        // The strip's rows as Y, U, V; rows and columns beyond the image repeat the last.
        for (int r = 0; r < R; ++r) {
            const int y = std::min(y0 + r, height - 1);
            const uint8_t* src = pixels + static_cast<std::ptrdiff_t>(y) * rowBytes;
            uint8_t* py = yuv[0] + area(W, r);
            uint8_t* pu = yuv[1] + area(W, r);
            uint8_t* pv = yuv[2] + area(W, r);
            for (int x = 0; x < W; ++x) {
                const uint8_t* p = src + static_cast<std::ptrdiff_t>(std::min(x, width - 1)) * px.step;
                const int R8 = p[px.r], G8 = p[px.g], B8 = p[px.b];
                // These are 12-bit fixed-point weights. The luma weights add up to 4096, so white
                // stays 255. The chroma weights add up to zero and 522240 is 127.5 * 4096, so grey
                // gives 127 and the extremes land on 0 and 255 without clamping.
                py[x] = static_cast<uint8_t>((1224 * R8 + 2403 * G8 + 469 * B8 + 2048) >> 12);
                pu[x] = static_cast<uint8_t>((2048 * B8 - 1357 * G8 - 691 * R8 + 522240) >> 12);
                pv[x] = static_cast<uint8_t>((2048 * R8 - 1713 * G8 - 335 * B8 + 522240) >> 12);
            }
        }
        // Must be taken before the loop below, which swaps the luma buffer away and reuses it as
        // output for the next channel.
        std::memcpy(yUnfiltered, yuv[0], plane);

        for (int c = 0; c < 3; ++c) {
            if (report(y0 + static_cast<long long>(c + 1) * S / 5)) return 0;
            if (!ProcessYUVPyramid(yuv[c], out, W, R, levels, c, divisor, detail, profile, tables, &dither, work))
                return 3;
            // Swapping pointers avoids a copy: the filtered plane becomes yuv[c], and its old
            // input buffer receives the next channel's result.
            std::swap(yuv[c], out);
        }
        if (report(y0 + 4LL * S / 5)) return 0;

        if (y0 > 0 && O > 0) {
            for (int c = 0; c < 3; ++c) {
                for (int r = 0; r < O; ++r) {
                    uint8_t* row = yuv[c] + area(W, r);
                    const uint8_t* prev = saved[c] + area(W, r);
                    // Row r of this strip and saved row r show the same image row. The weight
                    // moves from the old strip to the new one: r = 0 takes the old value
                    // unchanged, and at r = 5 with O = 11, old 100 and new 111 give 105.
                    for (int x = 0; x < W; ++x) row[x] = static_cast<uint8_t>((row[x] * r + prev[x] * (O - r) + O / 2) / O);
                }
            }
        }

        // Luma blended with the unfiltered luma by the strength (t = 0 keeps it
        // exactly, t = 255 takes the filtered luma), then back to RGB.
        const int rows = std::min(S, height - y0);
        for (int r = 0; r < rows; ++r) {
            uint8_t* dst = pixels + static_cast<std::ptrdiff_t>(y0 + r) * rowBytes;
            const uint8_t* fy = yuv[0] + area(W, r);
            const uint8_t* uy = yUnfiltered + area(W, r);
            const uint8_t* fu = yuv[1] + area(W, r);
            const uint8_t* fv = yuv[2] + area(W, r);
            for (int x = 0; x < width; ++x) {
                // Strength affects luma alone; U and V are used fully filtered whatever t is.
                const int Yb = (fy[x] * t + uy[x] * (255 - t) + 127) / 255;
                const int U = fu[x], V = fv[x];
                uint8_t* p = dst + static_cast<std::ptrdiff_t>(x) * px.step;
                p[px.r] = tables.red[Yb * 256 + V];
                p[px.b] = tables.blue[Yb * 256 + U];
                // The 256 shifts the index so that an offset larger than Yb does not reach in
                // front of the table.
                p[px.g] = tables.green[256 + Yb - tables.greenOffset[U * 256 + V]];
            }
        }

        if (O > 0) {
            // Rows S to S + O - 1 are the image rows on which the next strip begins.
            for (int c = 0; c < 3; ++c) std::memcpy(saved[c], yuv[c] + area(W, S), area(W, O));
        }
    }
    return 1;
}

// Checks the arguments, adapts a private copy of the profile to the preset and translates the
// internal result codes. The filter record is set before any check, so it is updated even when the
// call is refused.
int NoiseFilter(const ZVFNParams* params, int preset, uint8_t* pixels, unsigned long format, int width, int height,
                int rowBytes, NoiseProgress progress, void* filterRecord, const ZVFNProfile* profile,
                double stripLimit) {
    SetNoiseFilterRecord(filterRecord);
    // The product is formed in 64 bits because two large int sizes could overflow before the
    // comparison.
    if (static_cast<int64_t>(width) * static_cast<int64_t>(height) > 250000000) return kNoiseFilterTooLarge;
    if (profile == nullptr || params == nullptr || params->strength < 0 || params->strength > 100 ||
        params->detail < 0 || params->detail > 20)
        return kNoiseFilterFailed;
    // Geometry that cannot describe an image is refused before anything is read.
    const NoisePixelLayout px = NoiseLayoutFromFormat(format);
    if (pixels == nullptr || width <= 0 || height <= 0 || rowBytes <= 0 ||
        static_cast<int64_t>(width) * px.step > rowBytes)
        return kNoiseFilterFailed;

    ZVFNProfile working;
    // Preset factors are applied to this copy, so the caller's profile keeps its values.
    ScaledownNoiseProfile(&working, profile, 1.0);
    if (preset == 1 || preset == 2) {
        // Entries run from the coarsest level to the finest, matching p in ProcessYUVPyramid. Each
        // factor scales both the threshold and the signal limit, so values above 1 remove more at
        // that level and values below 1 remove less. Other preset values leave the profile's
        // scales as they are.
        static constexpr double kLumaPortrait[4] = {1.520875, 1.3225, 1.15, 1.0};
        static constexpr double kLumaNight[4] = {1.5625, 1.25, 1.0, 0.8};
        static constexpr double kChroma[4] = {0.8, 0.9, 1.0, 1.0};
        const double* luma = preset == 1 ? kLumaPortrait : kLumaNight;
        for (int p = 0; p < kNoiseLevels; ++p) {
            working.scaleY[p] *= luma[p];
            working.scaleU[p] *= kChroma[p];
            working.scaleV[p] *= kChroma[p];
        }
    }
    const int r = NoiseFilterInternal(pixels, format, width, height, rowBytes, 4, 2.0, params->strength,
                                      params->detail, stripLimit, progress, &working);
    if (r == 1) return kNoiseFilterDone;
    if (r == 0) return kNoiseFilterCancelled;
    return kNoiseFilterFailed;
}

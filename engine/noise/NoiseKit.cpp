/*
 * Builds the lookup tables and runs the integer image steps that noise detection and filtering
 * share. A gradient pass turns an image into a magnitude and an orientation class per pixel; the
 * counting passes then rate how many neighbours in a 3 x 3 window reach a threshold and agree on a
 * class. The reduce and expand steps halve or double a line or plane, with table values in place
 * of a fixed rounding term. Each line draws its table offset from the caller's DitherState, so
 * results depend on the order of calls. Functions with optional scratch return false when they
 * cannot allocate it.
 */
#include "engine/noise/NoiseKit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// --- generator ---------------------------------------------------------------------

// The additive feedback generator r[i] = r[i - 3] + r[i - 31] (mod 2^32), seeded
// with 1 through the multiplier 16807 (mod 2^31 - 1), its first 310 results
// discarded and each result shifted right by one: the sequence rand() gives after
// srand(1).
SeedOneRandom::SeedOneRandom() {
    int32_t seed[31];
    seed[0] = 1;
    for (int i = 1; i < 31; ++i) {
        // The product can reach about 3.6e13, hence the 64-bit arithmetic. The first seeds are 1,
        // 16807 and 282475249.
        const int64_t v = (16807LL * seed[i - 1]) % 2147483647LL;
        seed[i] = static_cast<int32_t>(v < 0 ? v + 2147483647LL : v);
    }
    // Ring of the last 34 values: r[i] at r_[i % 34].
    for (int i = 0; i < 31; ++i) r_[i] = seed[i];
    // Values 31 to 33 repeat values 0 to 2, so the recurrence proper starts at index 34 with r[3]
    // + r[31], stored in slot 0.
    for (int i = 31; i < 34; ++i) r_[i] = r_[i - 31];
    pos_ = 34;
    for (int i = 0; i < 310; ++i) Next();
}

int SeedOneRandom::Next() {
    // The sum is taken unsigned because it is meant to wrap modulo 2^32; signed overflow would be
    // undefined.
    const uint32_t v = static_cast<uint32_t>(r_[(pos_ - 31 + 34) % 34]) + static_cast<uint32_t>(r_[(pos_ - 3 + 34) % 34]);
    r_[pos_ % 34] = static_cast<int32_t>(v);
    // Holds pos_ within 34 .. 67, so it cannot overflow however many values are drawn.
    pos_ = (pos_ + 1) % 34 + 34;
    return static_cast<int>(v >> 1);
}

// --- tables ------------------------------------------------------------------------

namespace {

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void buildTables(NoiseTables& t) {
    for (int k = 0; k < 10000; ++k) {
        int s = static_cast<int>(std::sqrt(static_cast<double>(k)));
        while (s * s > k) --s;
        while ((s + 1) * (s + 1) <= k) ++s;
        // k stops at 9999, so the largest root stored is 99.
        t.sqrtTable[k] = static_cast<uint8_t>(s);
    }
    const double tan225 = 0.41421356237309503;
    for (int gy = -255; gy <= 256; ++gy) {
        for (int gx = -255; gx <= 256; ++gx) {
            const double ax = std::abs(gx), ay = std::abs(gy);
            uint8_t c;
            // tan(22.5 degrees) splits the directions into four sectors without an arctangent.
            // Gradient (10, 100) gives 41.4 > 10 and class 2; (100, 50) passes neither steepness
            // test and, its components having the same sign, gets class 1. A zero gradient is put
            // in class 0.
            if (ay * tan225 > ax)
                c = 2;
            else if (ax * tan225 > ay || (gx == 0 && gy == 0))
                c = 0;
            else if (gx * gy > 0)
                c = 1;
            else
                c = 3;
            t.orientation[(gy + 255) * 512 + (gx + 255)] = c;
        }
    }
    int cr[256], cb[256];
    for (int i = 0; i < 256; ++i) {
        // Chroma 127 is the neutral value: its offset is 0, so red and blue then equal Y.
        cr[i] = static_cast<int>((i - 127) * 1.4022 + 0.5);
        cb[i] = static_cast<int>((i - 127) * 1.7708 + 0.5);
    }
    for (int y = 0; y < 256; ++y) {
        for (int c = 0; c < 256; ++c) {
            t.red[y * 256 + c] = clampByte(y + cr[c]);
            t.blue[y * 256 + c] = clampByte(y + cb[c]);
        }
    }
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < 256; ++v) {
            int o = static_cast<int>((u - 127) * 0.3456 + (v - 127) * 0.7145 + 0.5);
            // The limit of 256 either way keeps the index 256 + Y - offset within the 768 entries
            // of `green`. Y 200 with offset 20 reads entry 436, which holds 180.
            t.greenOffset[u * 256 + v] = static_cast<int16_t>(std::clamp(o, -256, 256));
        }
    }
    for (int i = 0; i < 768; ++i) t.green[i] = clampByte(i - 256);
    for (int i = 0; i < 512; ++i) t.clamp[i] = clampByte(i - 128);
    SeedOneRandom rng;
    // Both tables draw alternately from one generator, so swapping the two lines or splitting the
    // loop would change every filtered image.
    for (int i = 0; i < 65536; ++i) {
        t.ditherA[i] = static_cast<uint8_t>(rng.Next() & 15);
        t.ditherB[i] = static_cast<uint8_t>(rng.Next() & 31);
    }
}

}  // namespace

const NoiseTables& GetNoiseTables() {
    // Static storage: built once, on first use, without allocating.
    static NoiseTables tables;
    // The initializer of a local static runs once even when several threads arrive together; the
    // others wait until the tables are filled.
    static const bool built = (buildTables(tables), true);
    (void)built;
    return tables;
}

// --- gradient ----------------------------------------------------------------------

namespace {
// The caller's scratch, or a block of `bytes` owned by `own` when there is none
// (null when that cannot be had).
uint8_t* scratchOr(uint8_t* scratch, NoiseBuffer& own, std::size_t bytes) {
    if (scratch != nullptr) return scratch;
    // The block lives as long as `own`, so the caller must keep that object in scope while it uses
    // the returned pointer.
    own = NoiseBuffer(bytes);
    return own.get();
}

}  // namespace

// Splits a Sobel-like operator into two passes: 1-2-1 sums along rows (H) and columns (V), then
// differences across them. The image is read only in the first pass and the outputs are written
// only in the second. H and V are packed w apart, whatever the stride.
bool CalcModuleAndOrientationOfGradients(uint8_t* module, uint8_t* classes, const uint8_t* image, int w, int h,
                                         int stride, const NoiseTables& tables, uint8_t* scratch) {
    const std::size_t count = static_cast<std::size_t>(w) * h;
    NoiseBuffer own;
    scratch = scratchOr(scratch, own, GradientScratchBytes(w, h));
    if (scratch == nullptr) return false;
    auto* H = reinterpret_cast<int16_t*>(scratch);
    int16_t* V = H + count;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = image + static_cast<std::size_t>(y) * stride;
        const uint8_t* up = y > 0 ? p - stride : p;
        const uint8_t* down = y + 1 < h ? p + stride : p;
        int16_t* hr = H + static_cast<std::size_t>(y) * w;
        int16_t* vr = V + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const int c = p[x];
            const int l = x > 0 ? p[x - 1] : c;
            const int r = x + 1 < w ? p[x + 1] : c;
            const int u = y > 0 ? up[x] : c;
            const int d = y + 1 < h ? down[x] : c;
            // At most 4 * 255 = 1020, so 16 bits suffice. Outside the image the border pixel
            // stands in for its missing neighbour.
            hr[x] = static_cast<int16_t>(l + 2 * c + r);
            vr[x] = static_cast<int16_t>(u + 2 * c + d);
        }
    }
    const uint8_t* sq = tables.sqrtTable;
    const uint8_t* orient = tables.orientation;
    for (int y = 0; y < h; ++y) {
        const int16_t* hr = H + static_cast<std::size_t>(y) * w;
        const int16_t* hu = y > 0 ? hr - w : hr;
        const int16_t* hd = y + 1 < h ? hr + w : hr;
        const int16_t* vr = V + static_cast<std::size_t>(y) * w;
        uint8_t* mo = module + static_cast<std::size_t>(y) * stride;
        uint8_t* cl = classes + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
            const int vl = x > 0 ? vr[x - 1] : vr[x];
            const int vrr = x + 1 < w ? vr[x + 1] : vr[x];
            // Dividing by the weight sum 4 brings the gradient to -255 .. 255, the range the
            // orientation table is indexed by. A vertical step of 40 grey levels gives sums 160
            // apart, so gx = 40 and a magnitude of 40.
            const int gx = (vrr - vl) / 4;
            const int gy = (hd[x] - hu[x]) / 4;
            const int m2 = gx * gx + gy * gy;
            // Squares above 9999 are capped, so strong edges all read 99.
            mo[x] = sq[m2 < 9999 ? m2 : 9999];
            cl[x] = orient[(gy + 255) * 512 + (gx + 255)];
        }
    }
    return true;
}

// --- signal counts -----------------------------------------------------------------

bool CalcProbSignal(uint8_t* prob, uint8_t* coherence, const uint8_t* module, uint8_t* classes, int w, int h,
                    int stride, const uint8_t* thresholds, uint8_t* scratch) {
    NoiseBuffer own;
    scratch = scratchOr(scratch, own, static_cast<std::size_t>(w) * h);
    if (scratch == nullptr) return false;
    // The dominant classes go to a separate plane because later pixels still need the original
    // classes of their neighbours.
    uint8_t* const fresh = scratch;
    for (int y = 0; y < h; ++y) {
        const std::size_t rows[3] = {static_cast<std::size_t>(y > 0 ? y - 1 : 0) * stride,
                                     static_cast<std::size_t>(y) * stride,
                                     static_cast<std::size_t>(y + 1 < h ? y + 1 : h - 1) * stride};
        const std::size_t row = rows[1];
        uint8_t* out = fresh + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            // A flat pixel has no direction. Class 4 keeps it out of the vote of any later pass
            // over these classes, and the zero counts mark it as no signal.
            if (module[row + x] == 0) {
                prob[row + x] = 0;
                coherence[row + x] = 0;
                out[x] = 4;
                continue;
            }
            // Border indices are repeated rather than dropped, so nine samples are counted
            // everywhere and 11 * 9 = 99 is the top of both scales.
            const int cols[3] = {x > 0 ? x - 1 : 0, x, x + 1 < w ? x + 1 : w - 1};
            const int t = thresholds[row + x];
            int k = 0;
            int counts[5] = {0, 0, 0, 0, 0};
            for (std::size_t r : rows) {
                for (int c : cols) {
                    k += module[r + c] >= t;
                    ++counts[classes[r + c] < 4 ? classes[r + c] : 4];
                }
            }
            int best = 0;
            // Class 4 is counted but cannot win. On a tie the higher class wins: counts 3, 1, 3, 2
            // give class 2 and a coherence of 33.
            for (int c = 1; c < 4; ++c)
                if (counts[c] >= counts[best]) best = c;
            prob[row + x] = static_cast<uint8_t>(11 * k);
            coherence[row + x] = static_cast<uint8_t>(11 * counts[best]);
            out[x] = static_cast<uint8_t>(best);
        }
    }
    for (int y = 0; y < h; ++y)
        std::memcpy(classes + static_cast<std::size_t>(y) * stride, fresh + static_cast<std::size_t>(y) * w, w);
    return true;
}

// The same neighbour count as in CalcProbSignal without the class vote. It needs no scratch, but
// `prob` must not overlap `module`, whose rows are still read after results have been written.
void CalcProbWeakSignal(uint8_t* prob, const uint8_t* module, int w, int h, int stride, const uint8_t* thresholds) {
    for (int y = 0; y < h; ++y) {
        const std::size_t rows[3] = {static_cast<std::size_t>(y > 0 ? y - 1 : 0) * stride,
                                     static_cast<std::size_t>(y) * stride,
                                     static_cast<std::size_t>(y + 1 < h ? y + 1 : h - 1) * stride};
        const std::size_t row = rows[1];
        for (int x = 0; x < w; ++x) {
            if (module[row + x] == 0) {
                prob[row + x] = 0;
                continue;
            }
            const int cols[3] = {x > 0 ? x - 1 : 0, x, x + 1 < w ? x + 1 : w - 1};
            const int t = thresholds[row + x];
            int k = 0;
            for (std::size_t r : rows)
                for (int c : cols) k += module[r + c] >= t;
            prob[row + x] = static_cast<uint8_t>(11 * k);
        }
    }
}

// --- pyramid steps -----------------------------------------------------------------

namespace {

// Reflection about the first and last sample (the edge sample not repeated),
// folded as often as needed so that even lines of one or two samples stay inside.
int reflect(int i, int n) {
    // With a single sample the folding below would swing between i and -i for ever.
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

// The mask wraps the index at the table's 65536 entries.
inline uint8_t dither(const uint8_t* table, int index) { return table[index & 0xFFFF]; }

// Reduces n samples of `x` into dst[0 .. n / 2); `ext` holds n + 4 bytes.
void reduceLine(const uint8_t* x, int n, uint8_t* dst, int r, const uint8_t* B, uint8_t* ext) {
    // ext[k + 2] = x[k] for k = -2 .. n + 1
    for (int k = -2; k < n + 2; ++k) ext[k + 2] = x[reflect(k, n)];
    // The weights 1, 8, 14, 8, 1 add up to 32, matching the shift by 5 and the dither range 0 ..
    // 31. A flat line of 100 stays 100 for any dither value, and 255 cannot overflow the byte.
    // Reading from the copy lets dst be x itself.
    const uint8_t* e = ext + 2;
    for (int i = 0; i < n / 2; ++i) {
        const int j = 2 * i;
        dst[i] = static_cast<uint8_t>(
            (e[j - 2] + 8 * e[j - 1] + 14 * e[j] + 8 * e[j + 1] + e[j + 2] + dither(B, r + i)) >> 5);
    }
}

// Expands m = n / 2 samples of `x` into dst[0 .. n); `ext` holds m + 2 bytes.
void expandLine(const uint8_t* x, int n, uint8_t* dst, int r, const uint8_t* A, uint8_t* ext) {
    // The two ends differ because coarse samples sit on even fine positions: mirroring about fine
    // sample 0 gives x[1], while mirroring about the last fine sample, n - 1, gives x[m - 1]
    // again. Both weight sets below add up to 16, matching the shift by 4.
    const int m = n / 2;
    ext[0] = x[m > 1 ? 1 : 0];  // x[-1]
    std::memcpy(ext + 1, x, m);
    ext[m + 1] = x[m - 1];  // x[m]
    const uint8_t* e = ext + 1;
    for (int i = 0; i < m; ++i) {
        dst[2 * i] = static_cast<uint8_t>((e[i - 1] + 14 * e[i] + e[i + 1] + dither(A, r + 2 * i)) >> 4);
        dst[2 * i + 1] = static_cast<uint8_t>((8 * e[i] + 8 * e[i + 1] + dither(A, r + 2 * i + 1)) >> 4);
    }
}

}  // namespace

// One offset is drawn per line; tableB supplies both that offset and the rounding values.
void Transform1DByte(uint8_t* line, uint8_t* scratch, int n, DitherState* state, const uint8_t* tableB) {
    const int r = state->Take(tableB);
    // scratch: the extended copy (n + 4 bytes).
    reduceLine(line, n, line, r, tableB, scratch);
}

// The offset comes from tableB, but the rounding values come from tableA, whose range 0 .. 15 fits
// the shift by 4.
void Invert1DByte(uint8_t* line, uint8_t* scratch, int n, DitherState* state, const uint8_t* tableA,
                  const uint8_t* tableB) {
    const int r = state->Take(tableB);
    // The coarse samples are copied into scratch first, so the line can be overwritten.
    expandLine(line, n, line, r, tableA, scratch);
}

bool Transform2DByte(uint8_t* plane, int w, int h, DitherState* state, const uint8_t* tableB, uint8_t* scratch) {
    const int w2 = w / 2, h2 = h / 2;
    NoiseBuffer own;
    scratch = scratchOr(scratch, own, PyramidScratchBytes(w, h));
    if (scratch == nullptr) return false;
    // The int offsets come first in the block because they need its 4-byte alignment; the byte
    // areas follow.
    int* offsets = reinterpret_cast<int*>(scratch);
    uint8_t* ext = scratch + static_cast<std::size_t>(w2) * sizeof(int);
    uint8_t* first = ext + std::max(w, h) + 8;  // result row 0, written late

    for (int y = 0; y < h; ++y) {
        uint8_t* row = plane + static_cast<std::size_t>(y) * w;
        reduceLine(row, w, row, state->Take(tableB), tableB, ext);
    }
    // Drawn after all the rows and before any column work, so each column keeps one offset
    // although the columns are computed side by side.
    for (int c = 0; c < w2; ++c) offsets[c] = state->Take(tableB);

    // Columns, computed a row of results at a time. Result row k lands on the
    // first half of input row k / 2 (k even) or its unused second half (k odd);
    // every input row is still needed only by earlier result rows when it is
    // overwritten, except row 0, which result row 1 still reads: result row 0 is
    // therefore held back until then.
    for (int k = 0; k < h2; ++k) {
        const uint8_t* src[5];
        for (int t = 0; t < 5; ++t) src[t] = plane + static_cast<std::size_t>(reflect(2 * k - 2 + t, h)) * w;
        uint8_t* dst = k == 0 ? first : plane + static_cast<std::size_t>(k) * w2;
        for (int c = 0; c < w2; ++c) {
            const int v = src[0][c] + 8 * src[1][c] + 14 * src[2][c] + 8 * src[3][c] + src[4][c];
            dst[c] = static_cast<uint8_t>((v + dither(tableB, offsets[c] + k)) >> 5);
        }
        // Result row 1 was the last reader of input row 0, so row 0 can now be stored. With a
        // single result row there is no row 1 to wait for.
        if (k == 1 || (k == 0 && h2 == 1)) std::memcpy(plane, first, w2);
    }
    return true;
}

// Interpolates one fine row at a time between coarse rows, then widens it into `out`. Coarse rows
// are read until the end, so `coarse` and `out` must not overlap.
bool Expand2DByte(const uint8_t* coarse, uint8_t* out, int w, int h, DitherState* state, const NoiseTables& tables,
                  uint8_t* scratch) {
    const int w2 = w / 2, h2 = h / 2;
    const uint8_t* A = tables.ditherA;
    const uint8_t* B = tables.ditherB;
    NoiseBuffer own;
    scratch = scratchOr(scratch, own, PyramidScratchBytes(w, h));
    if (scratch == nullptr) return false;
    int* offsets = reinterpret_cast<int*>(scratch);
    uint8_t* line = scratch + static_cast<std::size_t>(w2) * sizeof(int);
    uint8_t* ext = line + w2;

    for (int c = 0; c < w2; ++c) offsets[c] = state->Take(B);
    for (int j = 0; j < h; ++j) {
        const int i = j / 2;
        // Same border rule as expandLine: row 1 stands in above the first row, and the last row is
        // repeated below.
        const uint8_t* xm = coarse + static_cast<std::size_t>(i > 0 ? i - 1 : (h2 > 1 ? 1 : 0)) * w2;
        const uint8_t* x0 = coarse + static_cast<std::size_t>(i) * w2;
        const uint8_t* xp = coarse + static_cast<std::size_t>(i + 1 < h2 ? i + 1 : h2 - 1) * w2;
        if ((j & 1) == 0) {
            for (int c = 0; c < w2; ++c)
                line[c] = static_cast<uint8_t>((xm[c] + 14 * x0[c] + xp[c] + dither(A, offsets[c] + j)) >> 4);
        } else {
            for (int c = 0; c < w2; ++c)
                line[c] = static_cast<uint8_t>((8 * x0[c] + 8 * xp[c] + dither(A, offsets[c] + j)) >> 4);
        }
        expandLine(line, w, out + static_cast<std::size_t>(j) * w, state->Take(B), A, ext);
    }
    return true;
}

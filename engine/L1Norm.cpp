/*
 * Builds tables of reciprocal running sums and applies them in recursive smoothing passes that
 * overwrite their input. For the fixed-point forms, a sample policy (start, step, output) plugs
 * into common row and column loops; the forms with a float table have line loops of their own. A
 * run carries the unnormalised sum in an accumulator and applies the table only to what it writes.
 * The backward run reads what the forward run wrote, and in the two-pass filters the columns read
 * the finished rows. The table must be built first, with the same decay and at least as many
 * entries as the longest line filtered.
 */
#include "engine/L1Norm.h"

#include <cstddef>
#include <cstring>

// The sums run in double and only the stored reciprocal is narrowed, which keeps float rounding
// from piling up along a long table. With decay 0.5 the sums are 1, 1.5, 1.75 and the entries 1,
// 0.6667, 0.5714.
void L1NormWeights(float decay, int n, float* weights) {
    double sum = 0.0, power = 1.0;
    for (int i = 0; i < n; ++i) {
        sum += power;
        power *= decay;
        weights[i] = static_cast<float>(1.0 / sum);
    }
}

// With decay 0.5 the entries are 32768, 21845, 18724. The first one is why the table is unsigned:
// 32768 does not fit int16_t.
void L1NormWeights16(float decay, int n, uint16_t* weights) {
    double sum = 0.0, power = 1.0;
    for (int i = 0; i < n; ++i) {
        sum += power;
        power *= decay;
        const float wf = static_cast<float>(1.0 / sum);
        const int q = static_cast<int>(wf * 32768.0f);
        // A decay of 0 or more keeps the sum at 1 or above, so q stays at or below 32768. The cap
        // acts only for a negative decay: -0.5 gives the sum 0.5 at i = 1, hence q = 65536, stored
        // as 65535.
        weights[i] = static_cast<uint16_t>(q > 65535 ? 65535 : q);
    }
}

namespace {

// Decay as a 15-bit fraction, truncated: 0.5 becomes 16384 and 0.9 becomes 29491. The >> 15 in the
// Step functions removes this scale, so the two must change together.
int Q15(float decay) { return static_cast<int>(decay * 32768.0f); }

// Fixed-point recursion for one lane, parameterised by sample type.
struct Fixed16 {
    using Acc = int64_t;
    static Acc Start(int16_t v) { return v; }
    // The accumulator stays signed, and the arithmetic shift rounds toward minus infinity: acc -3
    // with a = 16384 gives -49152 >> 15 = -2 before v is added.
    static Acc Step(Acc acc, int a, int16_t v) { return ((acc * a) >> 15) + v; }
    // The product is formed modulo 2^32, yet bits 15 to 30 equal those of the signed product, so
    // negative sums come out right while the average fits 16 bits. With w = 32768 and acc = -2, p
    // is 0xFFFF0000, p >> 15 is 0x1FFFE, and its low 16 bits read as -2.
    static int16_t Out(uint16_t w, Acc acc) {
        const uint32_t p = static_cast<uint32_t>(w) * static_cast<uint32_t>(acc);
        return static_cast<int16_t>(static_cast<uint16_t>(p >> 15));
    }
};

struct Fixed8 {  // 8 fraction bits in the accumulator
    using Acc = uint32_t;
    static Acc Start(uint8_t v) { return static_cast<Acc>(v) << 8; }
    static Acc Step(Acc acc, int a, uint8_t v) {
        // The product needs 64 bits: with a decay near 1 the scaled sum grows long, and 200000 x
        // 32000 already exceeds 32 bits. The new sample is shifted by 8 to match the scale set in
        // Start.
        return static_cast<Acc>((static_cast<uint64_t>(acc) * static_cast<uint32_t>(a)) >> 15) + (static_cast<Acc>(v) << 8);
    }
    // The shift of 23 removes the 15 bits of the weight and the 8 of the accumulator at once.
    // Samples 100, 200 with a = 16384 give acc = 12800 + 51200 = 64000, and 21845 x 64000 >> 23 =
    // 166.
    static uint8_t Out(uint16_t w, Acc acc) { return static_cast<uint8_t>((static_cast<uint32_t>(w) * acc) >> 23); }
};

struct Fixed8Signed {  // unsigned 32-bit accumulator; no meaningful average below 0
    using Acc = uint32_t;
    static Acc Start(int8_t v) { return static_cast<Acc>(static_cast<int16_t>(v)); }
    static Acc Step(Acc acc, int a, int8_t v) {
        return ((acc * static_cast<uint32_t>(a)) >> 15) + static_cast<Acc>(static_cast<int32_t>(v));
    }
    static int8_t Out(uint16_t w, Acc acc) { return static_cast<int8_t>((static_cast<uint32_t>(w) * acc) >> 15); }
};

struct Fixed88 {  // unsigned 32-bit accumulator without fraction bits
    using Acc = uint32_t;
    static Acc Start(uint8_t v) { return v; }
    static Acc Step(Acc acc, int a, uint8_t v) {
        // With no fraction bits the decayed sum loses its fraction at every step: acc 5 with a =
        // 16384 contributes 2, not 2.5. Out therefore shifts by 15 only, for the weight.
        return static_cast<Acc>((static_cast<uint64_t>(acc) * static_cast<uint32_t>(a)) >> 15) + v;
    }
    static uint8_t Out(uint16_t w, Acc acc) { return static_cast<uint8_t>((static_cast<uint32_t>(w) * acc) >> 15); }
};

// Forward then backward along one line of n samples `step` apart; the first sample
// keeps its value in the forward run, the last its forward value in the backward run.
template <typename F, typename T>
void FixedLine(T* x, int n, std::ptrdiff_t step, const uint16_t* w, int a) {
    // Needs n >= 1, which the row caller ensures. The recursion feeds on acc, never on the
    // normalised value just written, so each sample has to be read by Step before Out replaces it.
    typename F::Acc acc = F::Start(x[0]);
    for (int i = 1; i < n; ++i) {
        acc = F::Step(acc, a, x[i * step]);
        x[i * step] = F::Out(w[i], acc);
    }
    acc = F::Start(x[(n - 1) * step]);
    for (int i = n - 2; i >= 0; --i) {
        acc = F::Step(acc, a, x[i * step]);
        // The index is the distance from the last sample, which is the number of earlier terms in
        // the sum: x[n - 2] uses w[1] and x[0] uses w[n - 1].
        x[i * step] = F::Out(w[n - 1 - i], acc);
    }
}

template <typename F, typename T>
void FixedRows(T* x, int width, int height, const uint16_t* w, float decay, int first, int stride) {
    // A row of one sample has no neighbour to average with and is left as it is.
    if (x == nullptr || width < 2 || height < 1) return;
    const int a = Q15(decay);
    // The offset is widened before the multiplication so that a large row number times stride
    // cannot overflow int. Each row starts again at w[0].
    for (int y = 0; y < height; ++y) FixedLine<F>(x + static_cast<std::ptrdiff_t>(first + y) * stride, width, 1, w, a);
}

// Columns four at a time: one accumulator per lane, each row of a group read and
// written as one unit; a last group narrower than four touches only its own columns.
template <typename F, typename T>
void FixedColumns(T* x, int width, int height, const uint16_t* w, float decay, int first, int stride) {
    if (x == nullptr || height < 2 || width < 1) return;
    const int a = Q15(decay);
    const std::ptrdiff_t rs = stride;
    for (int c0 = 0; c0 < width; c0 += 4) {
        // A width of 10 gives groups at columns 0, 4 and 8 with 4, 4 and 2 lanes. Lanes never mix,
        // so the grouping does not change the result.
        const int lanes = width - c0 < 4 ? width - c0 : 4;
        T* col = x + first + c0;
        typename F::Acc acc[4];
        T unit[4];
        std::memcpy(unit, col, sizeof(T) * lanes);
        for (int l = 0; l < lanes; ++l) acc[l] = F::Start(unit[l]);
        for (int i = 1; i < height; ++i) {
            T* p = col + i * rs;
            std::memcpy(unit, p, sizeof(T) * lanes);
            for (int l = 0; l < lanes; ++l) {
                acc[l] = F::Step(acc[l], a, unit[l]);
                unit[l] = F::Out(w[i], acc[l]);
            }
            std::memcpy(p, unit, sizeof(T) * lanes);
        }
        // The last row now holds forward output, which seeds the backward run just as in
        // FixedLine.
        std::memcpy(unit, col + (height - 1) * rs, sizeof(T) * lanes);
        for (int l = 0; l < lanes; ++l) acc[l] = F::Start(unit[l]);
        for (int i = height - 2; i >= 0; --i) {
            T* p = col + i * rs;
            std::memcpy(unit, p, sizeof(T) * lanes);
            for (int l = 0; l < lanes; ++l) {
                acc[l] = F::Step(acc[l], a, unit[l]);
                unit[l] = F::Out(w[height - 1 - i], acc[l]);
            }
            std::memcpy(p, unit, sizeof(T) * lanes);
        }
    }
}

// Same order and weight indexing as FixedLine, but decay is used unquantised and nothing is
// truncated.
void FloatLine(float* x, int n, std::ptrdiff_t step, const float* w, float a) {
    float acc = x[0];
    for (int i = 1; i < n; ++i) {
        acc = acc * a + x[i * step];
        x[i * step] = w[i] * acc;
    }
    acc = x[(n - 1) * step];
    for (int i = n - 2; i >= 0; --i) {
        acc = acc * a + x[i * step];
        x[i * step] = w[n - 1 - i] * acc;
    }
}

// The row pass of L1NormFilter over n >= 2 samples: the last sample is kept.
template <typename T, typename Sum, typename Conv>
void FloatFamilyRow(T* x, int n, const float* w, float a, Conv out) {
    // s already includes the factor a: at index i it is a x (x[i] + a x[i - 1] + ...). An integer
    // Sum drops the fraction each time s is stored, so a = 0.5 with x[0] = 101 leaves 50.
    Sum s = static_cast<Sum>(a * static_cast<float>(x[0]));
    for (int i = 0; i <= n - 3; ++i) {
        const Sum t = static_cast<Sum>(static_cast<float>(x[i + 1]) + static_cast<float>(s));
        x[i] = out(static_cast<float>(s) * w[i]);
        s = static_cast<Sum>(a * static_cast<float>(t));
    }
    x[n - 2] = out(static_cast<float>(s) * w[n - 1]);
    s = static_cast<Sum>(a * static_cast<float>(x[n - 2]));
    for (int pos = n - 2, k = 0; pos >= 1; --pos, ++k) {
        const Sum t = static_cast<Sum>(static_cast<float>(x[pos - 1]) + static_cast<float>(s));
        x[pos] = out(static_cast<float>(s) * w[k]);
        s = static_cast<Sum>(a * static_cast<float>(t));
    }
    x[0] = out(static_cast<float>(s) * w[n - 1]);
}

// The column pass of L1NormFilter over h >= 2 samples `step` apart.
template <typename T, typename Conv>
void FloatFamilyColumn(T* x, int h, std::ptrdiff_t step, const float* w, float a, Conv out) {
    // The running sum is float here whatever T is, so byte columns lose fractions only in `out`,
    // unlike byte rows.
    float s = a * static_cast<float>(x[0]);
    for (int i = 0; i <= h - 2; ++i) {
        const float t = static_cast<float>(x[(i + 1) * step]) + s;
        x[i * step] = out(s * w[i]);
        s = a * t;
    }
    x[0] = out(s * w[h - 1]);
    // The forward run has not written the last sample, so the backward run starts from the value
    // the row pass left there.
    s = a * static_cast<float>(x[(h - 1) * step]);
    for (int pos = h - 1, k = 0; pos >= 1; --pos, ++k) {
        const float t = static_cast<float>(x[(pos - 1) * step]) + s;
        x[pos * step] = out(s * w[k]);
        s = a * t;
    }
    x[0] = out(s * w[h - 1]);
}

template <typename T, typename Sum, typename Conv>
void FloatFamily(T* x, int width, int height, const float* w, float a, Conv out) {
    if (x == nullptr || width < 1 || height < 1) return;
    // Each direction runs only when it has two samples or more, as the line functions require; an
    // image of one row is filtered along the row alone.
    if (width >= 2) {
        for (int y = 0; y < height; ++y) FloatFamilyRow<T, Sum>(x + static_cast<std::ptrdiff_t>(y) * width, width, w, a, out);
    }
    if (height >= 2) {
        for (int c = 0; c < width; ++c) FloatFamilyColumn<T>(x + c, height, width, w, a, out);
    }
}

// The cast through int drops the fraction and then keeps the low 8 bits: 166.9 gives 166, and 256
// would give 0.
uint8_t TruncByte(float v) { return static_cast<uint8_t>(static_cast<int>(v)); }

// L1NormFiltera: forward from 0 over all samples, backward from the forward
// run's last accumulator, both with w[0 ..].
void AccumulatingLine(uint8_t* x, int n, std::ptrdiff_t step, const float* w, float a) {
    float acc = 0.0f;
    for (int i = 0; i < n; ++i) {
        acc = acc * a + static_cast<float>(x[i * step]);
        x[i * step] = TruncByte(w[i] * acc);
    }
    for (int i = n - 1, k = 0; i >= 0; --i, ++k) {
        acc = acc * a + static_cast<float>(x[i * step]);
        x[i * step] = TruncByte(w[k] * acc);
    }
}

}  // namespace

void L1NormFilter16H(int16_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride) {
    FixedRows<Fixed16>(x, width, height, w, decay, first, stride);
}

void L1NormFilter16V(int16_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride) {
    FixedColumns<Fixed16>(x, width, height, w, decay, first, stride);
}

void L1NormFilter8H(uint8_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride) {
    FixedRows<Fixed8>(x, width, height, w, decay, first, stride);
}

void L1NormFilter8HSigned(int8_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride) {
    FixedRows<Fixed8Signed>(x, width, height, w, decay, first, stride);
}

void L1NormFilter8V(uint8_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride) {
    FixedColumns<Fixed8>(x, width, height, w, decay, first, stride);
}

void L1NormFilter8VSigned(int8_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride) {
    FixedColumns<Fixed8Signed>(x, width, height, w, decay, first, stride);
}

// One table serves both directions, so w needs as many entries as the longer side. Rows are
// packed, with width as the stride.
void L1NormFilter88(uint8_t* x, int width, int height, const uint16_t* w, float decay) {
    FixedRows<Fixed88>(x, width, height, w, decay, 0, width);
    FixedColumns<Fixed88>(x, width, height, w, decay, 0, width);
}

void L1NormFilterF(float* x, int width, int height, const float* w, float decay) {
    if (x == nullptr || width < 1 || height < 1) return;
    if (width >= 2) {
        for (int y = 0; y < height; ++y) FloatLine(x + static_cast<std::ptrdiff_t>(y) * width, width, 1, w, decay);
    }
    if (height >= 2) {
        for (int c = 0; c < width; ++c) FloatLine(x + c, height, width, w, decay);
    }
}

// CalcBlock runs this twice with one table, first on the plane and then on the magnitude of the
// detail.
void L1NormFilter(float* x, int width, int height, const float* w, float decay) {
    FloatFamily<float, float>(x, width, height, w, decay, [](float v) { return v; });
}

// The uint64_t sum truncates the recursion in the row pass, and TruncByte truncates the samples in
// both passes.
void L1NormFilter8(uint8_t* x, int width, int height, const float* w, float decay) {
    FloatFamily<uint8_t, uint64_t>(x, width, height, w, decay, TruncByte);
}

void L1NormFiltera(uint8_t* x, int width, int height, const float* w, float decay, float /*unused*/) {
    if (x == nullptr || width < 1 || height < 1) return;
    for (int y = 0; y < height; ++y) AccumulatingLine(x + static_cast<std::ptrdiff_t>(y) * width, width, 1, w, decay);
    for (int c = 0; c < width; ++c) AccumulatingLine(x + c, height, width, w, decay);
}

// `type` also decides how `weights` is read: uint16_t entries for types 0 to 2, float entries for
// the rest. A table of the other kind would be reinterpreted, not converted.
void L1NormTask::DoL1NormTasks(void* samples, int width, int height, void* weights, float decay, DataType type) {
    switch (type) {
        case kSigned16:
            L1NormFilter16H(static_cast<int16_t*>(samples), width, height, static_cast<const uint16_t*>(weights), decay,
                            0, width);
            // Must follow the row pass, whose output it reads.
            L1NormFilter16V(static_cast<int16_t*>(samples), width, height, static_cast<const uint16_t*>(weights), decay,
                            0, width);
            break;
        case kUnsigned8:
        case kSigned8:
            L1NormFilter88(static_cast<uint8_t*>(samples), width, height, static_cast<const uint16_t*>(weights), decay);
            break;
        default:
            L1NormFilterF(static_cast<float*>(samples), width, height, static_cast<const float*>(weights), decay);
            break;
    }
}

// Covers `height` rows from `first`, so tasks with separate row ranges share no samples. A type
// without a case leaves the samples untouched and still returns true.
bool L1NormHTask::RunPass() {
    switch (type) {
        case kUnsigned8:
            L1NormFilter8H(static_cast<uint8_t*>(samples), width, height, weights, decay, first, stride);
            break;
        case kSigned8:
            L1NormFilter8HSigned(static_cast<int8_t*>(samples), width, height, weights, decay, first, stride);
            break;
        case kSigned16:
            L1NormFilter16H(static_cast<int16_t*>(samples), width, height, weights, decay, first, stride);
            break;
        default:
            break;
    }
    return true;
}

// Here `first` and `width` select the columns while `height` spans the full run. To match
// DoL1NormTasks, the row passes over these samples must be finished first.
bool L1NormVTask::RunPass() {
    switch (type) {
        case kUnsigned8:
            L1NormFilter8V(static_cast<uint8_t*>(samples), width, height, weights, decay, first, stride);
            break;
        case kSigned8:
            L1NormFilter8VSigned(static_cast<int8_t*>(samples), width, height, weights, decay, first, stride);
            break;
        case kSigned16:
            L1NormFilter16V(static_cast<int16_t*>(samples), width, height, weights, decay, first, stride);
            break;
        default:
            break;
    }
    return true;
}

#include "engine/Sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

const float FullOper[3] = {-0.25f, 1.5f, -0.25f};

void BuildFullOper(float strength, int taps, float* kernel, float* edgeGains) {
    if (taps != 3) return;
    const int h = (taps - 1) / 2;
    float sum = 0.0f;
    for (int i = 0; i < taps; ++i) {
        kernel[i] = (i == h) ? (FullOper[i] - 1.0f) * strength + 1.0f : FullOper[i] * strength;
        sum += kernel[i];
    }
    for (int i = 0; i < taps; ++i) kernel[i] /= sum;
    float running = 0.0f;
    for (int i = 0; i < h; ++i) running += kernel[i];
    for (int j = 0; j <= h; ++j) {
        running += kernel[h + j];
        edgeGains[j] = 1.0f / running;
    }
}

float SharpenScalar(int width, int height) {
    float p = static_cast<float>(width) * static_cast<float>(height);
    p = p / 1000000.0f / 7.0f;
    return std::clamp(std::sqrt(p), 0.1f, 1.0f);
}

namespace {

struct Operator {
    float k0, k1, k2, e0;
};

Operator MakeOperator(float strength) {
    float kernel[3];
    float edge[2];
    BuildFullOper(strength, 3, kernel, edge);
    return {kernel[0], kernel[1], kernel[2], edge[0]};
}

template <typename T>
T Store(float y, float ceiling) {
    y = std::min(std::max(y, 0.0f), ceiling);
    if constexpr (std::is_floating_point_v<T>) {
        return y;
    } else {
        return static_cast<T>(static_cast<int>(y));  // toward zero
    }
}

// One pass over a line of n samples `step` apart, in place, each output from the
// pass's input (the previous input is held back before its place is overwritten).
// The inner samples go in short runs: a run's inputs are read before its outputs
// are stored, with the last input of the run before carried to the next.
constexpr int kRun = 64;

template <typename T>
void Pass(T* x, int n, std::ptrdiff_t step, const Operator& op, float ceiling) {
    const float first = static_cast<float>(x[0]);
    const float second = static_cast<float>(x[step]);
    x[0] = Store<T>((op.k1 * first + op.k2 * second) * op.e0, ceiling);
    float carry = first;  // input of the position before the run
    float in[kRun + 2];
    float out[kRun];
    for (int s = 1; s < n - 1; s += kRun) {
        const int len = (n - 1 - s) < kRun ? (n - 1 - s) : kRun;
        in[0] = carry;
        for (int j = 0; j <= len; ++j) in[j + 1] = static_cast<float>(x[(s + j) * step]);
        for (int j = 0; j < len; ++j) out[j] = (op.k0 * in[j] + op.k1 * in[j + 1]) + op.k2 * in[j + 2];
        for (int j = 0; j < len; ++j) x[(s + j) * step] = Store<T>(out[j], ceiling);
        carry = in[len];
    }
    // The last output from the last two inputs (carry holds the input before the last).
    const float beforeLast = n > 2 ? carry : first;
    const float lastIn = n > 2 ? static_cast<float>(x[(n - 1) * step]) : second;
    x[(n - 1) * step] = Store<T>((op.k0 * beforeLast + op.k1 * lastIn) * op.e0, ceiling);
}

// One pass down (step > 0) or up (step < 0) a block of up to kLanes adjacent
// columns, row by row, so that the sweep reads the plane in row order. Each column
// keeps its own one-sample delay; the columns do not interact.
constexpr int kLanes = 64;

template <typename T>
void ColumnBlockPass(T* x, int lanes, int n, std::ptrdiff_t step, const Operator& op, float ceiling) {
    float a[kLanes], b[kLanes], c[kLanes];
    float *prev = a, *cur = b, *next = c;
    for (int l = 0; l < lanes; ++l) {
        cur[l] = static_cast<float>(x[l]);
        next[l] = static_cast<float>(x[step + l]);
        x[l] = Store<T>((op.k1 * cur[l] + op.k2 * next[l]) * op.e0, ceiling);
    }
    for (int i = 1; i < n - 1; ++i) {
        // The delay line moves on by one row: the oldest row's storage takes the next.
        float* spare = prev;
        prev = cur;
        cur = next;
        next = spare;
        T* row = x + i * step;
        const T* below = row + step;
        for (int l = 0; l < lanes; ++l) {
            next[l] = static_cast<float>(below[l]);
            row[l] = Store<T>((op.k0 * prev[l] + op.k1 * cur[l]) + op.k2 * next[l], ceiling);
        }
    }
    T* last = x + (n - 1) * step;
    for (int l = 0; l < lanes; ++l) last[l] = Store<T>((op.k0 * cur[l] + op.k1 * next[l]) * op.e0, ceiling);
}

static_assert(kLanes == kSharpenColumnBlock);

// The row passes over rows y0 .. y1 - 1.
template <typename T>
[[gnu::always_inline]] inline void SharpenRowsPart(T* plane, int width, float strength, float ceiling, int y0, int y1) {
    if (width < 2) return;
    const Operator op = MakeOperator(strength);
    const std::ptrdiff_t w = width;
    for (int y = y0; y < y1; ++y) {
        T* row = plane + y * w;
        Pass(row, width, 1, op, ceiling);
        Pass(row + (width - 1), width, -1, op, ceiling);
    }
}

// The column passes over the column blocks from x0 (a multiple of kLanes) to x1.
template <typename T>
[[gnu::always_inline]] inline void SharpenColumnsPart(T* plane, int width, int height, float strength, float ceiling, int x0, int x1) {
    if (height < 2) return;
    const Operator op = MakeOperator(strength);
    const std::ptrdiff_t w = width;
    for (int x = x0; x < x1; x += kLanes) {
        const int lanes = x1 - x < kLanes ? x1 - x : kLanes;
        ColumnBlockPass(plane + x, lanes, height, w, op, ceiling);
        ColumnBlockPass(plane + x + (height - 1) * w, lanes, height, -w, op, ceiling);
    }
}

// Rows forward and back, then columns down and up. Planes with fewer than two
// samples along an axis are left alone along that axis.
template <typename T>
void SharpenPlane(T* plane, int width, int height, float strength, float ceiling) {
    if (plane == nullptr || width < 1 || height < 1) return;
    SharpenRowsPart(plane, width, strength, ceiling, 0, height);
    SharpenColumnsPart(plane, width, height, strength, ceiling, 0, width);
}

// The colour form of one pass: the operator acts on V = max(R, G, B) and the three
// channels take the same gain.
template <typename T>
struct Channels {
    T* r;
    T* g;
    T* b;
};

template <typename T>
float MaxAt(const Channels<T>& c, std::ptrdiff_t at) {
    return static_cast<float>(std::max({c.r[at], c.g[at], c.b[at]}));
}

template <typename T>
void ScaleAt(const Channels<T>& c, std::ptrdiff_t at, float sum, float v, float ceiling) {
    if (v <= 0.0f) return;  // a black pixel stays black
    const float gain = sum / v;
    c.r[at] = Store<T>(static_cast<float>(c.r[at]) * gain, ceiling);
    c.g[at] = Store<T>(static_cast<float>(c.g[at]) * gain, ceiling);
    c.b[at] = Store<T>(static_cast<float>(c.b[at]) * gain, ceiling);
}

template <typename T>
void ColourPass(const Channels<T>& c, std::ptrdiff_t start, int n, std::ptrdiff_t step, const Operator& op,
                float ceiling) {
    float prev = MaxAt(c, start);
    float cur = prev;
    float next = MaxAt(c, start + step);
    ScaleAt(c, start, (op.k1 * cur + op.k2 * next) * op.e0, cur, ceiling);
    for (int i = 1; i < n - 1; ++i) {
        prev = cur;
        cur = next;
        next = MaxAt(c, start + (i + 1) * step);
        ScaleAt(c, start + i * step, (op.k0 * prev + op.k1 * cur) + op.k2 * next, cur, ceiling);
    }
    prev = cur;
    cur = next;
    ScaleAt(c, start + (n - 1) * step, (op.k0 * prev + op.k1 * cur) * op.e0, cur, ceiling);
}

template <typename T>
void SharpenColour(T* r, T* g, T* b, int width, int height, int pixelStep, int rowStep, float strength,
                   float ceiling) {
    if (r == nullptr || g == nullptr || b == nullptr || width < 1 || height < 1) return;
    const Operator op = MakeOperator(strength);
    const Channels<T> c{r, g, b};
    const std::ptrdiff_t ps = pixelStep, rs = rowStep;
    if (width >= 2) {
        for (int y = 0; y < height; ++y) {
            ColourPass(c, y * rs, width, ps, op, ceiling);
            ColourPass(c, y * rs + (width - 1) * ps, width, -ps, op, ceiling);
        }
    }
    if (height >= 2) {
        for (int x = 0; x < width; ++x) {
            ColourPass(c, x * ps, height, rs, op, ceiling);
            ColourPass(c, x * ps + (height - 1) * rs, height, -rs, op, ceiling);
        }
    }
}

}  // namespace

void Sharpen1616S(int16_t* plane, int width, int height, float strength) {
    SharpenPlane(plane, width, height, strength, 32640.0f);
}

Sharpen1616Rows::Sharpen1616Rows(int16_t* scratch, int width, int height, float strength, int first, int end)
    : scratch_(scratch), width_(width), height_(height), in_(FirstInput(first)), out_(first), first_(first),
      end_(end) {
    const Operator op = MakeOperator(strength);
    k0_ = op.k0;
    k1_ = op.k1;
    k2_ = op.k2;
    e0_ = op.e0;
}

// Row i of the down pass over the rows after the row passes, from rows i - 1 .. i + 1
// of its input, with the same expressions as ColumnBlockPass.
void Sharpen1616Rows::Down(int i) {
    constexpr float ceiling = 32640.0f;
    int16_t* d = D(i);
    const int16_t* cur = H(i);
    const int n = height_;
    if (i == 0) {
        const int16_t* next = H(1);
        for (int l = 0; l < width_; ++l)
            d[l] = Store<int16_t>((k1_ * static_cast<float>(cur[l]) + k2_ * static_cast<float>(next[l])) * e0_, ceiling);
    } else if (i == n - 1) {
        const int16_t* prev = H(i - 1);
        for (int l = 0; l < width_; ++l)
            d[l] = Store<int16_t>((k0_ * static_cast<float>(prev[l]) + k1_ * static_cast<float>(cur[l])) * e0_, ceiling);
    } else {
        const int16_t* prev = H(i - 1);
        const int16_t* next = H(i + 1);
        for (int l = 0; l < width_; ++l)
            d[l] = Store<int16_t>((k0_ * static_cast<float>(prev[l]) + k1_ * static_cast<float>(cur[l])) +
                                      k2_ * static_cast<float>(next[l]),
                                  ceiling);
    }
}

// Row i of the up pass over the down pass's rows: the sweep runs from the last row,
// so row i + 1 is its `previous` and row i - 1 its `next`.
void Sharpen1616Rows::Up(int i, int16_t* out) const {
    constexpr float ceiling = 32640.0f;
    const int16_t* cur = D(i);
    const int n = height_;
    if (i == n - 1) {
        const int16_t* next = D(i - 1);
        for (int l = 0; l < width_; ++l)
            out[l] = Store<int16_t>((k1_ * static_cast<float>(cur[l]) + k2_ * static_cast<float>(next[l])) * e0_, ceiling);
    } else if (i == 0) {
        const int16_t* prev = D(1);
        for (int l = 0; l < width_; ++l)
            out[l] = Store<int16_t>((k0_ * static_cast<float>(prev[l]) + k1_ * static_cast<float>(cur[l])) * e0_, ceiling);
    } else {
        const int16_t* prev = D(i + 1);
        const int16_t* next = D(i - 1);
        for (int l = 0; l < width_; ++l)
            out[l] = Store<int16_t>((k0_ * static_cast<float>(prev[l]) + k1_ * static_cast<float>(cur[l])) +
                                        k2_ * static_cast<float>(next[l]),
                                    ceiling);
    }
}

bool Sharpen1616Rows::Push(int16_t* out) {
    const Operator op{k0_, k1_, k2_, e0_};
    int16_t* row = H(in_);
    if (width_ >= 2) {
        Pass(row, width_, 1, op, 32640.0f);
        Pass(row + (width_ - 1), width_, -1, op, 32640.0f);
    }
    const int j = in_++;
    if (height_ < 2) {  // no column passes: the row is finished
        std::copy(row, row + width_, out);
        ++out_;
        return true;
    }
    // Row j - 1 of the down pass reads input rows j - 2 .. j: there when j - 1 is at
    // least first - 1 (the band's own input starts at first - 2).
    if (j >= 1 && j >= first_) Down(j - 1);
    if (j >= 2 && j - 2 >= first_ && j - 2 < end_) {
        Up(j - 2, out);
        ++out_;
        return true;
    }
    return false;
}

bool Sharpen1616Rows::Drain(int16_t* out) {
    if (out_ >= end_ || in_ < EndInput(end_, height_)) return false;
    // The last row of the down pass, before the first row the drain gives out.
    if (out_ == std::max(first_, height_ - 2)) Down(height_ - 1);
    Up(out_, out);
    ++out_;
    return true;
}

void Sharpen16S(float* plane, int width, int height, float strength) {
    SharpenPlane(plane, width, height, strength, 65280.0f);
}

void Sharpen16SRows(float* plane, int width, int height, float strength, int y0, int y1) {
    if (plane == nullptr || width < 1 || height < 1) return;
    SharpenRowsPart(plane, width, strength, 65280.0f, std::max(y0, 0), std::min(y1, height));
}

void Sharpen16SColumns(float* plane, int width, int height, float strength, int x0, int x1) {
    if (plane == nullptr || width < 1 || height < 1 || x0 % kSharpenColumnBlock != 0) return;
    SharpenColumnsPart(plane, width, height, strength, 65280.0f, std::max(x0, 0), std::min(x1, width));
}

void Sharpen8S(float* plane, int width, int height, float strength) {
    SharpenPlane(plane, width, height, strength, 255.0f);
}

void Sharpen(float* plane, int width, int height, float strength) { Sharpen8S(plane, width, height, strength); }

void Sharpen88S(unsigned char* plane, int width, int height, float strength) {
    SharpenPlane(plane, width, height, strength, 255.0f);
}

void Sharpen8(unsigned char* r, unsigned char* g, unsigned char* b, int width, int height, int pixelStep,
              int rowStep, float strength) {
    SharpenColour(r, g, b, width, height, pixelStep, rowStep, strength, 255.0f);
}

void Sharpen16(uint16_t* r, uint16_t* g, uint16_t* b, int width, int height, int pixelStep, int rowStep,
               float strength) {
    SharpenColour(r, g, b, width, height, pixelStep, rowStep, strength, 65280.0f);
}

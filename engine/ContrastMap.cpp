// The local-contrast map: per pixel, its detail against the edge-preserving
// smoothed surroundings times the local activity (the smoothed absolute detail),
// with the 1 % and 99 % points of its values as blending bounds.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/CorrectionCore.h"
#include "engine/L1Norm.h"

namespace {

// The centre is the bin of value 0, and the overflow limit is the magnitude from which values go
// to an end bin. That limit is five times full scale: 5 x 255 = 1275 here and 5 x 65280 = 326400
// below.
constexpr int kBins8 = 2551, kCentre8 = 1274, kOverflow8 = 1275;
constexpr int kBins16 = 652801, kCentre16 = 326399, kOverflow16 = 326400;

int LongerSide(int width, int height) { return width > height ? width : height; }

}  // namespace

float ContrastDecay(int n) {
    // Below 5 the integer quotient n / 5 is 0 and the next line would divide by zero.
    if (n < 5) return 0.0f;
    // The decay length is half of n / 5, in whole steps: 1000 to 1004 all give 100, so the result
    // is exp(-0.01), about 0.990.
    const float q = -1.0f / (0.5f * static_cast<float>(n / 5));
    return static_cast<float>(std::exp(static_cast<double>(q)));
}

namespace zvcorrect {

void HistogramBounds(const int64_t* histogram, int bins, int centre, int64_t pixels, int64_t* low, int64_t* high) {
    // The count must exceed this threshold, not just reach it. Under 100 pixels it is 0, so the
    // scan stops at the first occupied bin.
    const int64_t threshold = pixels / 100;
    int64_t total = 0;
    int b = 0;
    // Stopping at the last bin keeps b a valid index even if the threshold is never passed.
    for (; b < bins - 1; ++b) {
        total += histogram[b];
        if (total > threshold) break;
    }
    *low = static_cast<int64_t>(b - centre) - 1;
    // The count restarts, so the upper bound is found from the top end independently of the lower
    // one.
    total = 0;
    b = bins - 1;
    for (; b > 0; --b) {
        total += histogram[b];
        if (total > threshold) break;
    }
    *high = static_cast<int64_t>(b - centre) - 3;
}

bool MapUsable(const ZVIMAGEPARAM& param, ContrastMapKind kind) {
    if (param.contrastValid == 0) return true;  // the driver builds its own
    // A supplied map must match the kind asked for, because its samples are either int16 or float
    // and would otherwise be misread.
    return param.contrastMap != nullptr && param.contrastKind == kind && param.contrastWidth > 0 &&
           param.contrastHeight > 0;
}

// ---- 8-bit builder: int16 samples, value x 128 --------------------------------

ContrastBuilder8::~ContrastBuilder8() { DeallocBuffer(reinterpret_cast<unsigned char*>(map_)); }

bool ContrastBuilder8::Allocate(int width, int height) {
    if (width < 1 || height < 1) return false;
    const int64_t mapBytes = PlaneBytes(width, height, 2, 2 * static_cast<int64_t>(width) + 16);
    const int n = LongerSide(width, height);
    // A negative size means the plane was refused, and it must be caught before the casts to int
    // below.
    if (mapBytes < 0) return false;
    width_ = width;
    height_ = height;
    weights_ = reinterpret_cast<uint16_t*>(alloc_.AllocatePrivate(n * static_cast<int>(sizeof(uint16_t)), false));
    histogram_ = reinterpret_cast<int64_t*>(alloc_.AllocatePrivate(kBins8 * sizeof(int64_t), false));
    copy_ = reinterpret_cast<int16_t*>(alloc_.AllocatePrivate(static_cast<int>(mapBytes), false));
    // This is the only buffer Build hands to the caller, and the only one the destructor releases
    // itself.
    map_ = reinterpret_cast<int16_t*>(alloc_.AllocatePrivate(static_cast<int>(mapBytes), true));
    return weights_ != nullptr && histogram_ != nullptr && copy_ != nullptr && map_ != nullptr;
}

void ContrastBuilder8::Build(const int16_t* m, ZVIMAGEPARAM* param) {
    const int n = LongerSide(width_, height_);
    const float a = ContrastDecay(n);
    L1NormWeights16(a, n, weights_);
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(width_) * height_;

    // Smoothing works in place, so it runs on a copy and m stays available for computing the
    // detail.
    std::memcpy(copy_, m, static_cast<size_t>(count) * sizeof(int16_t));
    L1NormTask::DoL1NormTasks(copy_, width_, height_, weights_, a, L1NormTask::kSigned16);
    for (std::ptrdiff_t i = 0; i < count; ++i) map_[i] = static_cast<int16_t>(std::abs(m[i] - copy_[i]));
    // Smoothing the absolute detail turns it into local activity, which the loop below reads from
    // map_ and overwrites with the result.
    L1NormTask::DoL1NormTasks(map_, width_, height_, weights_, a, L1NormTask::kSigned16);

    std::memset(histogram_, 0, kBins8 * sizeof(int64_t));
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        // The floor of 8 is 1/16 of a level at scale 128, so flat areas keep a small share of
        // their detail.
        const int32_t activity = map_[i] > 8 ? map_[i] : 8;
        // Both factors carry the scale 128, and dividing by 32640 = 255 x 128 leaves it once.
        // Detail 1280 (10 levels) with activity 2560 (20 levels) gives 100, or 0.78 levels,
        // matching 10 x 20 / 255.
        const int32_t d = ((m[i] - copy_[i]) * activity) / 32640;
        map_[i] = static_cast<int16_t>(d);
        // The shift returns to whole levels and rounds down, so -1 falls in the bin below the
        // centre while 100 falls in the centre.
        const int v = d >> 7;
        const int bin = v <= -kOverflow8 ? 0 : v >= kOverflow8 ? kBins8 - 1 : kCentre8 + v;
        ++histogram_[bin];
    }
    HistogramBounds(histogram_, kBins8, kCentre8, count, &param->contrastLow, &param->contrastHigh);
    // An earlier map is released before its pointer is replaced, so it must be one that
    // DeallocBuffer can free.
    if (param->contrastMap != nullptr) DeallocBuffer(static_cast<unsigned char*>(param->contrastMap));
    param->contrastMap = map_;
    param->contrastKind = kContrastMapInt16;
    param->contrastWidth = width_;
    param->contrastHeight = height_;
    param->contrastValid = 1;
    // Ownership has passed to param, and clearing the pointer keeps the destructor from freeing
    // the map. Another Build needs a new Allocate first.
    map_ = nullptr;
}

// ---- 16-bit builder: float samples, value 0 .. 65280 --------------------------

ContrastBuilder16::~ContrastBuilder16() {
    // These buffers come straight from AllocBuffer, not from an Allocator, so each is released
    // here, also after a partly failed Allocate.
    DeallocBuffer(reinterpret_cast<unsigned char*>(weights_));
    DeallocBuffer(reinterpret_cast<unsigned char*>(histogram_));
    DeallocBuffer(reinterpret_cast<unsigned char*>(copy_));
    DeallocBuffer(reinterpret_cast<unsigned char*>(map_));
}

bool ContrastBuilder16::Allocate(int width, int height) {
    if (width < 1 || height < 1) return false;
    const int64_t planeBytes = PlaneBytes(width, height, 4);
    if (planeBytes < 0) return false;
    width_ = width;
    height_ = height;
    const int n = LongerSide(width, height);
    weights_ = reinterpret_cast<float*>(AllocBuffer(n * static_cast<int>(sizeof(float))));
    histogram_ = reinterpret_cast<int64_t*>(AllocBuffer(kBins16 * static_cast<int>(sizeof(int64_t))));
    copy_ = reinterpret_cast<float*>(AllocBuffer(static_cast<int>(planeBytes)));
    map_ = reinterpret_cast<float*>(AllocBuffer(static_cast<int>(planeBytes)));
    return weights_ != nullptr && histogram_ != nullptr && copy_ != nullptr && map_ != nullptr;
}

void ContrastBuilder16::Build(const float* v, ZVIMAGEPARAM* param) {
    const int n = LongerSide(width_, height_);
    const float a = ContrastDecay(n);
    L1NormWeights(a, n, weights_);
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(width_) * height_;

    std::memcpy(copy_, v, static_cast<size_t>(count) * sizeof(float));
    L1NormFilter(copy_, width_, height_, weights_, a);
    // Unlike the 8-bit builder, this one replaces the smoothed plane in copy_ with the signed
    // detail, which the final loop needs along with the activity.
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const float x = v[i] - copy_[i];
        copy_[i] = x;
        map_[i] = std::fabs(x);
    }
    L1NormFilter(map_, width_, height_, weights_, a);

    std::memset(histogram_, 0, kBins16 * sizeof(int64_t));
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        // Activity is at least 2048, or 8 levels of 256. Detail 2560 with activity 5120 gives
        // about 200.8, which is counted in bin 326399 + 200 = 326599.
        const float d = std::max(map_[i], 2048.0f) * copy_[i] / 65280.0f;
        map_[i] = d;
        // The limits are tested as floats before the cast, so the index stays inside the
        // histogram. The cast truncates towards zero, so values between -1 and 1 share the centre
        // bin.
        const int bin = d >= static_cast<float>(kOverflow16)    ? kBins16 - 1
                        : d <= -static_cast<float>(kOverflow16) ? 0
                                                                : kCentre16 + static_cast<int>(d);
        ++histogram_[bin];
    }
    HistogramBounds(histogram_, kBins16, kCentre16, count, &param->contrastLow, &param->contrastHigh);
    if (param->contrastMap != nullptr) DeallocBuffer(static_cast<unsigned char*>(param->contrastMap));
    param->contrastMap = map_;
    param->contrastKind = kContrastMapFloat;
    param->contrastWidth = width_;
    param->contrastHeight = height_;
    param->contrastValid = 1;
    map_ = nullptr;
}

}  // namespace zvcorrect

int BuildContrastMap8(const int16_t* valuePlane, int width, int height, ZVIMAGEPARAM* param) {
    if (valuePlane == nullptr || param == nullptr) return 0;
    // Declared before the builder, the allocator is destroyed after it and outlasts its use of the
    // buffers.
    Allocator alloc;
    zvcorrect::ContrastBuilder8 builder(alloc);
    if (!builder.Allocate(width, height)) return 0;
    builder.Build(valuePlane, param);
    return 1;
}

int BuildContrastMap16(const float* valuePlane, int width, int height, ZVIMAGEPARAM* param) {
    if (valuePlane == nullptr || param == nullptr) return 0;
    zvcorrect::ContrastBuilder16 builder;
    // On failure param has not been touched, so a map it already held remains in place.
    if (!builder.Allocate(width, height)) return 0;
    builder.Build(valuePlane, param);
    return 1;
}

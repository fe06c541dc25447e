// The one resampling pass, the band workers, and the Qt- and codec-free half of
// BitmapUtils (see BitmapScale.h and BitmapUtils.h).
#include "platform/BitmapScale.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/BitmapUtils.h"
#include "platform/ImageCodec.h"

int WorkerThreads(int requested, int jobs) {
    int n = requested;
    if (n <= 0) {
        // The cores this process may run on (a taskset or container limit), else the machine's.
        n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0) n = std::min(n, std::max(1, CPU_COUNT(&set)));
        n = std::min(8, n);
    }
    return std::max(1, std::min(n, jobs));
}

void RunParts(int parts, const std::function<void(int)>& part) {
    std::vector<std::thread> workers;
    int started = 1;
    try {
        for (; started < parts; ++started) workers.emplace_back(part, started);
    } catch (const std::system_error&) {
        // No more threads to be had: the remaining parts run here.
    }
    part(0);
    for (int i = started; i < parts; ++i) part(i);
    for (std::thread& t : workers) t.join();
}

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

int OrientationForQuarterTurns(int quarterTurns) {
    static constexpr int kOrientation[4] = {1, 6, 3, 8};
    return kOrientation[((quarterTurns % 4) + 4) % 4];
}

void ConvertSamples(const uint8_t* in, int inBits, uint8_t* out, int outBits, size_t samples) {
    if (inBits == outBits) {
        std::copy(in, in + samples * static_cast<size_t>(inBits / 8), out);
    } else if (outBits == 16) {
        auto* o = reinterpret_cast<uint16_t*>(out);
        for (size_t i = 0; i < samples; ++i) o[i] = static_cast<uint16_t>(in[i] * 257);
    } else {
        const auto* i16 = reinterpret_cast<const uint16_t*>(in);
        for (size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>((i16[i] * 255u + 32767u) / 65535u);
    }
}

namespace {

// A stored interval [begin, end) along one axis.
struct Span {
    int begin, end;
};

// Where each of `outSize` positions of an upright axis reads along the stored axis it
// comes from: the upright spans [i * L / n, max(+1, (i + 1) * L / n)) of the cut's
// length L, read from the far end when the axis is mirrored, offset by the cut's start.
std::vector<Span> AxisSpans(int offset, int length, int outSize, bool mirrored) {
    std::vector<Span> spans(static_cast<size_t>(outSize));
    for (int i = 0; i < outSize; ++i) {
        const int b = static_cast<int>(int64_t{i} * length / outSize);
        const int e = std::max(b + 1, static_cast<int>(int64_t{i + 1} * length / outSize));
        spans[static_cast<size_t>(i)] = mirrored ? Span{offset + length - e, offset + length - b}
                                                 : Span{offset + b, offset + e};
    }
    return spans;
}

// How an orientation reads the stored image: whether the target's x runs along the
// stored rows' axis (y) — a transposition — and which target axes run backwards over
// the stored axis they read.
struct AxisMap {
    bool transposed, mirrorX, mirrorY;
};
AxisMap MapFor(int orientation) {
    switch (orientation) {
        case 2: return {false, true, false};
        case 3: return {false, true, true};
        case 4: return {false, false, true};
        case 5: return {true, false, false};  // target (x, y) = stored (y, x)
        case 6: return {true, true, false};   // stored left column, bottom up, is the top row
        case 7: return {true, true, true};    // target (x, y) = stored (w-1-y, h-1-x)
        case 8: return {true, false, true};   // stored top row is the left column, bottom up
        default: return {false, false, false};
    }
}

// `columns[x]` is the stored interval target column x reads (stored x, or stored y
// when transposed); `rows[y]` likewise for target row y (stored y, or stored x).
template <class Sample, int ch>
void ResampleRows(const PixelSource& src, const PixelTarget& dst, const std::vector<Span>& columns,
                  const std::vector<Span>& rows, bool transposed, int yBegin, int yEnd, std::vector<uint64_t>& sum) {
    const int w = dst.width;
    const auto row = [&](int sy) { return reinterpret_cast<const Sample*>(src.data + src.rowBytes * size_t(sy)); };
    for (int y = yBegin; y < yEnd; ++y) {
        const Span rs = rows[static_cast<size_t>(y)];
        std::fill(sum.begin(), sum.end(), 0);
        if (!transposed) {
            for (int sy = rs.begin; sy < rs.end; ++sy) {
                const Sample* line = row(sy);
                uint64_t* acc = sum.data();
                for (int x = 0; x < w; ++x, acc += ch) {
                    const Span cs = columns[static_cast<size_t>(x)];
                    const Sample* in = line + static_cast<size_t>(cs.begin) * ch;
                    for (int sx = cs.begin; sx < cs.end; ++sx, in += ch)
                        for (int c = 0; c < ch; ++c) acc[c] += in[c];
                }
            }
        } else {
            // Target row y reads stored columns rs; target column x reads stored rows.
            uint64_t* acc = sum.data();
            for (int x = 0; x < w; ++x, acc += ch) {
                const Span cs = columns[static_cast<size_t>(x)];
                for (int sy = cs.begin; sy < cs.end; ++sy) {
                    const Sample* in = row(sy) + static_cast<size_t>(rs.begin) * ch;
                    for (int sx = rs.begin; sx < rs.end; ++sx, in += ch)
                        for (int c = 0; c < ch; ++c) acc[c] += in[c];
                }
            }
        }
        auto* out = reinterpret_cast<Sample*>(dst.data + dst.rowBytes * size_t(y));
        const uint64_t rowCount = static_cast<uint64_t>(rs.end - rs.begin);
        for (int x = 0; x < w; ++x) {
            const Span cs = columns[static_cast<size_t>(x)];
            const uint64_t n = rowCount * static_cast<uint64_t>(cs.end - cs.begin);
            for (int c = 0; c < ch; ++c) {
                const size_t i = static_cast<size_t>(x) * ch + c;
                out[i] = static_cast<Sample>((sum[i] + n / 2) / n);
            }
        }
    }
}

template <class Sample>
void ResampleAny(const PixelSource& src, const PixelTarget& dst, const std::vector<Span>& columns,
                 const std::vector<Span>& rows, bool transposed, int y0, int y1, std::vector<uint64_t>& sum) {
    switch (src.channels) {
        case 1: ResampleRows<Sample, 1>(src, dst, columns, rows, transposed, y0, y1, sum); break;
        case 2: ResampleRows<Sample, 2>(src, dst, columns, rows, transposed, y0, y1, sum); break;
        case 3: ResampleRows<Sample, 3>(src, dst, columns, rows, transposed, y0, y1, sum); break;
        default: ResampleRows<Sample, 4>(src, dst, columns, rows, transposed, y0, y1, sum); break;
    }
}

}  // namespace

void ResampleOriented(const PixelSource& source, const PixelRect& cut, int orientation, const PixelTarget& target,
                      int threads) {
    const AxisMap map = MapFor(orientation);
    // Target x reads the stored axis of the cut's width, or of its height when transposed.
    const std::vector<Span> columns = map.transposed ? AxisSpans(cut.y, cut.height, target.width, map.mirrorX)
                                                     : AxisSpans(cut.x, cut.width, target.width, map.mirrorX);
    const std::vector<Span> rows = map.transposed ? AxisSpans(cut.x, cut.width, target.height, map.mirrorY)
                                                  : AxisSpans(cut.y, cut.height, target.height, map.mirrorY);
    // Each target row depends only on its own stored pixels, so bands of rows go to
    // workers and the result does not depend on how many there are.
    const int n = WorkerThreads(threads, target.height);
    std::vector<std::vector<uint64_t>> sums(static_cast<size_t>(n),
                                            std::vector<uint64_t>(static_cast<size_t>(target.width) * source.channels));
    RunParts(n, [&](int i) {
        const int y0 = static_cast<int>(int64_t{i} * target.height / n);
        const int y1 = static_cast<int>(int64_t{i + 1} * target.height / n);
        std::vector<uint64_t>& sum = sums[static_cast<size_t>(i)];
        if (source.bytesPerSample == 2)
            ResampleAny<uint16_t>(source, target, columns, rows, map.transposed, y0, y1, sum);
        else
            ResampleAny<uint8_t>(source, target, columns, rows, map.transposed, y0, y1, sum);
    });
}

// ---- BitmapUtils: the Qt- and codec-free half ------------------------------------

namespace {

PixelSource SourceOf(const Bitmap& b) {
    return {b.pixels.data(), b.width, b.height, Bitmap::kSamples, b.BytesPerSample(), b.BytesPerRow()};
}

std::optional<Bitmap> NewBitmap(int width, int height, int bits) {
    Bitmap out;
    out.width = width;
    out.height = height;
    out.bitsPerSample = bits;
    out.pixels.resize(out.ByteCount());
    return out;
}

PixelTarget TargetOf(Bitmap& b) { return {b.pixels.data(), b.width, b.height, b.BytesPerRow()}; }

// The largest byte count a context or bitmap may cover.
constexpr uint64_t kMaxContextBytes = uint64_t{1} << 40;

}  // namespace

Bitmap ConvertBitmapBits(const Bitmap& bitmap, int bits) {
    if (bitmap.bitsPerSample == bits) return bitmap;
    Bitmap out;
    out.width = bitmap.width;
    out.height = bitmap.height;
    out.bitsPerSample = bits;
    out.pixels.resize(out.ByteCount());
    ConvertSamples(bitmap.pixels.data(), bitmap.bitsPerSample, out.pixels.data(), bits,
                   static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height) * Bitmap::kSamples);
    return out;
}

std::optional<Bitmap> BitmapUtils::scaledImageRep(const Bitmap& source, int orientation, int maxDim, int bps,
                                                  const std::string& colorSpaceName) {
    if (source.Empty() || maxDim < 1 || (bps != 8 && bps != 16) || colorSpaceName != kDeviceRGBColorSpace ||
        source.pixels.size() < source.ByteCount()) {
        std::fputs("Context not created!", stderr);
        return std::nullopt;
    }
    const bool swap = OrientationSwapsSides(orientation);
    const int side1 = swap ? source.height : source.width;
    const int side2 = swap ? source.width : source.height;
    float s = 1.0f;
    if (maxDim < side1 || maxDim < side2)
        s = std::min(static_cast<float>(maxDim) / static_cast<float>(side1),
                     static_cast<float>(maxDim) / static_cast<float>(side2));
    const int width = std::max(1, static_cast<int>(static_cast<float>(side1) * s));
    const int height = std::max(1, static_cast<int>(static_cast<float>(side2) * s));
    std::optional<Bitmap> out = NewBitmap(width, height, source.bitsPerSample);
    ResampleOriented(SourceOf(source), {0, 0, source.width, source.height}, orientation, TargetOf(*out));
    if (bps != source.bitsPerSample) return ConvertBitmapBits(*out, bps);
    return out;
}

namespace {

std::unique_ptr<BitmapContext> MakeContext(double w, double h, const BitmapColorSpace* colorSpace, void* data,
                                           int bits, int samples) {
    if (!colorSpace) return nullptr;
    if (!data) {
        std::fputs("Memory not allocated!", stderr);
        return nullptr;
    }
    // Truncated toward zero; NaN and sizes beyond int refuse like an empty size.
    const double tw = std::trunc(w), th = std::trunc(h);
    const bool sizeOk = tw >= 1 && th >= 1 && tw <= std::numeric_limits<int>::max() &&
                        th <= std::numeric_limits<int>::max();
    const uint64_t bytesPerSample = bits == 16 ? 2 : 1;
    if (!sizeOk || (bits != 8 && bits != 16) || colorSpace->model != BitmapColorSpace::Model::Rgb ||
        static_cast<uint64_t>(tw) * static_cast<uint64_t>(th) * samples * bytesPerSample > kMaxContextBytes) {
        std::fputs("Context not created!", stderr);
        return nullptr;
    }
    auto context = std::make_unique<BitmapContext>();
    context->width = static_cast<int>(tw);
    context->height = static_cast<int>(th);
    context->bitsPerChannel = bits;
    context->samplesPerPixel = samples;
    context->bytesPerRow = static_cast<size_t>(context->width) * static_cast<size_t>(samples) * bytesPerSample;
    context->alphaPremultipliedLast = samples == 4;
    context->littleEndian16 = bits != 8;
    context->data = static_cast<uint8_t*>(data);
    context->colorSpace = *colorSpace;
    return context;
}

}  // namespace

std::unique_ptr<BitmapContext> BitmapUtils::CreateARGBBitmapContext(SizeD size, const BitmapColorSpace* colorSpace,
                                                                    void* bitmapData, int bitsPerChannel) {
    return MakeContext(size.width, size.height, colorSpace, bitmapData, bitsPerChannel, 4);
}

std::unique_ptr<BitmapContext> BitmapUtils::CreateRGBBitmapContext(const DecodedImage& image,
                                                                   const BitmapColorSpace* colorSpace,
                                                                   void* bitmapData, int bitsPerChannel) {
    return MakeContext(image.raster.width, image.raster.height, colorSpace, bitmapData, bitsPerChannel, 3);
}

bool CropRotateInto(const Bitmap& source, const CropSettings* crop, Bitmap& target) {
    if (source.Empty() || target.Empty() || target.bitsPerSample != source.bitsPerSample ||
        source.pixels.size() < source.ByteCount() || target.pixels.size() < target.ByteCount())
        return false;
    PixelRect cut{0, 0, source.width, source.height};
    int turns = 0;
    if (crop) {
        turns = ((crop->canvas_orientation % 4) + 4) % 4;
        const RectD r = crop->getCropRectInImageSize({double(source.width), double(source.height)});
        // Rounded outward to whole pixels, then clipped to the image. A rectangle wholly
        // outside keeps one row or column at the nearest edge so the canvas is filled.
        const auto clampTo = [](double v, int lo, int hi) {
            if (!(v >= lo)) return lo;  // also NaN
            return v > hi ? hi : static_cast<int>(v);
        };
        const int x0 = clampTo(std::floor(r.x), 0, source.width - 1);
        const int y0 = clampTo(std::floor(r.y), 0, source.height - 1);
        const int x1 = std::max(x0 + 1, clampTo(std::ceil(r.x + r.width), 1, source.width));
        const int y1 = std::max(y0 + 1, clampTo(std::ceil(r.y + r.height), 1, source.height));
        cut = {x0, y0, x1 - x0, y1 - y0};
    }
    ResampleOriented(SourceOf(source), cut, OrientationForQuarterTurns(turns), TargetOf(target));
    return true;
}

std::optional<Bitmap> CropRotatedBitmap(const Bitmap& source, const CropSettings* crop, int canvasWidth,
                                        int canvasHeight, int bits) {
    if (bits == 0) bits = source.bitsPerSample;
    if (source.Empty() || canvasWidth < 1 || canvasHeight < 1 || (bits != 8 && bits != 16) ||
        uint64_t(canvasWidth) * uint64_t(canvasHeight) * 8 > kMaxContextBytes)
        return std::nullopt;
    std::optional<Bitmap> out = NewBitmap(canvasWidth, canvasHeight, source.bitsPerSample);
    if (!CropRotateInto(source, crop, *out)) return std::nullopt;
    if (bits != source.bitsPerSample) return ConvertBitmapBits(*out, bits);
    return out;
}

ZentrovaImageTransfer* FullImageTransfer(Bitmap& bitmap, ZentrovaImageTransfer* record) {
    const int n = bitmap.bitsPerSample / 8;
    record->width = bitmap.width;
    record->height = bitmap.height;
    record->rowBytes = static_cast<int32_t>(bitmap.BytesPerRow());
    record->columnBytes = 3 * n;
    uint8_t* data = bitmap.pixels.data();
    for (int c = 0; c < 3; ++c) record->data[c] = data + c * n;
    record->depth = n == 1 ? 0 : 1;
    return record;
}

// Pixel buffers of image files and their scaled copies (see ImageFile.h).
#include "platform/ImageFile.h"
#include "platform/ImageFileInternal.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <system_error>
#include <thread>

namespace imagefile_detail {

void Fail(const std::string& path, const std::string& why) { throw ImageFileError(path + ": " + why); }

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace imagefile_detail

using namespace imagefile_detail;

void RasterImage::Allocate(int w, int h, int c, int b) {
    width = w;
    height = h;
    channels = c;
    bits = b;
    data.assign(RowBytes() * static_cast<size_t>(h), 0);
}

ZentrovaImageTransfer RasterImage::Transfer() {
    ZentrovaImageTransfer t{};
    t.depth = bits == 16 ? 1 : 0;
    t.width = width;
    t.height = height;
    t.rowBytes = static_cast<int32_t>(RowBytes());
    t.columnBytes = channels * BytesPerSample();
    for (int c = 0; c < 3; ++c) t.data[c] = data.data() + c * BytesPerSample();
    return t;
}

RasterImage ConvertBits(const RasterImage& image, int bits) {
    if (image.bits == bits) return image;
    RasterImage out;
    out.Allocate(image.width, image.height, image.channels, bits);
    const size_t samples = static_cast<size_t>(image.width) * image.height * image.channels;
    if (bits == 16) {
        auto* o = reinterpret_cast<uint16_t*>(out.data.data());
        for (size_t i = 0; i < samples; ++i) o[i] = static_cast<uint16_t>(image.data[i] * 257);
    } else {
        const auto* in = reinterpret_cast<const uint16_t*>(image.data.data());
        for (size_t i = 0; i < samples; ++i) out.data[i] = static_cast<uint8_t>((in[i] * 255u + 32767u) / 65535u);
    }
    return out;
}

namespace {

// Source span [begin, end) of each of `outSize` output positions over `inSize`
// input positions: begin = i * in / out, end = max(begin + 1, (i + 1) * in / out).
struct Span {
    int begin, end;
};
std::vector<Span> Spans(int inSize, int outSize) {
    std::vector<Span> spans(static_cast<size_t>(outSize));
    for (int i = 0; i < outSize; ++i) {
        const int b = static_cast<int>(int64_t{i} * inSize / outSize);
        spans[static_cast<size_t>(i)] = {b, std::max(b + 1, static_cast<int>(int64_t{i + 1} * inSize / outSize))};
    }
    return spans;
}

// `ch` is the channel count as a constant so the inner loops unroll.
template <class Sample, int ch>
void ReduceRows(const RasterImage& image, RasterImage& out, const std::vector<Span>& columns,
                const std::vector<Span>& rows, int yBegin, int yEnd, std::vector<uint64_t>& sum) {
    const int w = out.width;
    for (int y = yBegin; y < yEnd; ++y) {
        const Span rs = rows[static_cast<size_t>(y)];
        std::fill(sum.begin(), sum.end(), 0);
        for (int sy = rs.begin; sy < rs.end; ++sy) {
            const auto* row = reinterpret_cast<const Sample*>(image.Row(sy));
            uint64_t* acc = sum.data();
            for (int x = 0; x < w; ++x, acc += ch) {
                const Span cs = columns[static_cast<size_t>(x)];
                const Sample* in = row + static_cast<size_t>(cs.begin) * ch;
                for (int sx = cs.begin; sx < cs.end; ++sx, in += ch)
                    for (int c = 0; c < ch; ++c) acc[c] += in[c];
            }
        }
        auto* orow = reinterpret_cast<Sample*>(out.Row(y));
        const uint64_t rowCount = static_cast<uint64_t>(rs.end - rs.begin);
        for (int x = 0; x < w; ++x) {
            const Span cs = columns[static_cast<size_t>(x)];
            const uint64_t n = rowCount * static_cast<uint64_t>(cs.end - cs.begin);
            for (int c = 0; c < ch; ++c) {
                const size_t i = static_cast<size_t>(x) * ch + c;
                orow[i] = static_cast<Sample>((sum[i] + n / 2) / n);
            }
        }
    }
}

}  // namespace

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

RasterImage ReducedCopy(const RasterImage& image, int maxSide, int threads) {
    if (image.width <= maxSide && image.height <= maxSide) return image;
    const float s = std::min(static_cast<float>(maxSide) / static_cast<float>(image.width),
                             static_cast<float>(maxSide) / static_cast<float>(image.height));
    const int w = std::max(1, static_cast<int>(static_cast<float>(image.width) * s));
    const int h = std::max(1, static_cast<int>(static_cast<float>(image.height) * s));
    RasterImage out;
    out.Allocate(w, h, image.channels, image.bits);
    const std::vector<Span> columns = Spans(image.width, w), rows = Spans(image.height, h);
    // Each output row depends only on its own source rows, so bands of rows go to
    // workers and the result does not depend on how many there are.
    const int n = WorkerThreads(threads, h);
    std::vector<std::vector<uint64_t>> sums(static_cast<size_t>(n),
                                            std::vector<uint64_t>(static_cast<size_t>(w) * image.channels));
    RunParts(n, [&](int i) {
        const int y0 = static_cast<int>(int64_t{i} * h / n), y1 = static_cast<int>(int64_t{i + 1} * h / n);
        std::vector<uint64_t>& sum = sums[static_cast<size_t>(i)];
        if (image.bits == 16 && image.channels == 4)
            ReduceRows<uint16_t, 4>(image, out, columns, rows, y0, y1, sum);
        else if (image.bits == 16)
            ReduceRows<uint16_t, 3>(image, out, columns, rows, y0, y1, sum);
        else if (image.channels == 4)
            ReduceRows<uint8_t, 4>(image, out, columns, rows, y0, y1, sum);
        else
            ReduceRows<uint8_t, 3>(image, out, columns, rows, y0, y1, sum);
    });
    return out;
}


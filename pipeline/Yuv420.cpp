// Conversions between interleaved RGB transfer records and the planar YUV 4:2:0
// work image of the face library (see Yuv420.h).
#include "pipeline/Yuv420.h"

#include <algorithm>
#include <cstring>

#include "pipeline/Transfer.h"

namespace {

int BytesPerSample(const ZentrovaImageTransfer& t) { return t.depth == 0 ? 1 : 2; }
int SamplesPerPixel(const ZentrovaImageTransfer& t) { return HasFourSamples(t) ? 4 : 3; }

// Pointers into one caller-owned buffer; nothing here is to be freed.
struct Planes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int chromaWidth;
};

// Finds the planes by offset alone, so width and height must be those the buffer was sized for.
// For 5 x 3, Y takes 15 bytes, U starts at 15 and V at 21 (3 x 2 each), 27 bytes in total.
Planes PlanesOf(uint8_t* buffer, int width, int height) {
    const size_t cw = static_cast<size_t>((width + 1) / 2), ch = static_cast<size_t>((height + 1) / 2);
    uint8_t* y = buffer;
    uint8_t* u = y + static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* v = u + cw * ch;
    return {y, u, v, static_cast<int>(cw)};
}

// Needed because some YUV triples lie outside RGB: Y = 235 with V = 240 gives R = 434 before
// clamping.
uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

size_t SFB_GetChromaSize420(int width, int height) {
    return static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
}

size_t SFB_GetYUVSize420(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) + 2 * SFB_GetChromaSize420(width, height);
}

void SFB_RGB888toUYVY_420_P3(const ZentrovaImageTransfer* image, uint8_t* out, bool swapRB) {
    const int W = image->width, H = image->height;
    const int bps = BytesPerSample(*image), step = SamplesPerPixel(*image) * bps;
    const Planes p = PlanesOf(out, W, H);
    // The high byte of a 16-bit sample in native order.
    const int hi = bps == 2 ? 1 : 0;
    // Byte offsets within a pixel: 1, 3, 5 for R, G, B at 16 bits, or 5, 3, 1 with swapRB.
    const int ri = (swapRB ? 2 : 0) * bps + hi, gi = bps + hi, bi = (swapRB ? 0 : 2) * bps + hi;
    const auto* base = static_cast<const uint8_t*>(image->data[0]);
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = base + static_cast<ptrdiff_t>(y) * image->rowBytes;
        uint8_t* yRow = p.y + static_cast<size_t>(y) * W;
        uint8_t* uRow = p.u + static_cast<size_t>(y / 2) * p.chromaWidth;
        uint8_t* vRow = p.v + static_cast<size_t>(y / 2) * p.chromaWidth;
        for (int x = 0; x < W; ++x) {
            const uint8_t* px = row + static_cast<ptrdiff_t>(x) * step;
            const int R = px[ri], G = px[gi], B = px[bi];
            // Needs no clamp: black gives 16, and white gives (56228 >> 8) + 16 = 235.
            yRow[x] = static_cast<uint8_t>(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
            // With an odd width or height the last column or row has an even index, so it still
            // supplies its own chroma sample; this matches the rounded-up plane sizes.
            if ((x & 1) == 0 && (y & 1) == 0) {
                // Each chroma row of weights sums to zero, so any grey gives exactly 128.
                uRow[x / 2] = static_cast<uint8_t>(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128);
                vRow[x / 2] = static_cast<uint8_t>(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128);
            }
        }
    }
}

void SFB_UYVY_420_P3toRGB888(const ZentrovaImageTransfer* image, const uint8_t* yuv, const uint8_t* before,
                             bool swapRB) {
    const int W = image->width, H = image->height;
    const int bps = BytesPerSample(*image), step = SamplesPerPixel(*image) * bps;
    const Planes p = PlanesOf(const_cast<uint8_t*>(yuv), W, H);
    // Without `before` these pointers stay null; the test in the loop checks `before` first, so
    // they are not read.
    const Planes b = before ? PlanesOf(const_cast<uint8_t*>(before), W, H) : Planes{};
    auto* base = static_cast<uint8_t*>(image->data[0]);
    const int rs = swapRB ? 2 : 0, bs = swapRB ? 0 : 2;
    for (int y = 0; y < H; ++y) {
        uint8_t* row = base + static_cast<ptrdiff_t>(y) * image->rowBytes;
        const size_t yi = static_cast<size_t>(y) * W, ci = static_cast<size_t>(y / 2) * p.chromaWidth;
        for (int x = 0; x < W; ++x) {
            const size_t c = ci + static_cast<size_t>(x / 2);
            // The round trip through YUV is lossy, so skipping unchanged pixels keeps their exact
            // values. One changed chroma sample rewrites all the pixels of its 2 x 2 block, even
            // those whose Y stayed the same.
            if (before && p.y[yi + x] == b.y[yi + x] && p.u[c] == b.u[c] && p.v[c] == b.v[c]) continue;
            const int Y = p.y[yi + x], U = p.u[c] - 128, V = p.v[c] - 128;
            uint8_t rgb[3];
            // 4640 is 298 * 16 - 128: it removes the luma offset of 16 and adds half a unit for
            // rounding. Y = 16 with neutral chroma gives 128 >> 8 = 0, and Y = 235 gives 65390 >>
            // 8 = 255.
            rgb[rs] = Clamp8((298 * Y + 409 * V - 4640) >> 8);
            rgb[1] = Clamp8((298 * Y - 100 * U - 208 * V - 4640) >> 8);
            rgb[bs] = Clamp8((298 * Y + 516 * U - 4640) >> 8);
            uint8_t* px = row + static_cast<ptrdiff_t>(x) * step;
            if (bps == 1) {
                px[0] = rgb[0], px[1] = rgb[1], px[2] = rgb[2];
            } else {
                auto* s = reinterpret_cast<uint16_t*>(px);
                for (int k = 0; k < 3; ++k) {
                    uint16_t v;
                    std::memcpy(&v, s + k, 2);
                    // Compared per sample: 0x80FF stays as it is when the result is 0x80, and
                    // becomes 0x8100 when it is 0x81.
                    if ((v >> 8) != rgb[k]) {
                        v = static_cast<uint16_t>(rgb[k] << 8);
                        std::memcpy(s + k, &v, 2);
                    }
                }
            }
        }
    }
}


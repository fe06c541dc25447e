// Colour conversion between a file's embedded profile and the editor's sRGB bitmaps
// (lcms2), with exact premultiplication and its inverse.
//
// Rendering intent: relative colorimetric. The profiles of photographs are matrix
// shapers, for which perceptual and relative colorimetric are the same transform;
// colours outside sRGB are clipped to its gamut.
#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/ImageCodec.h"
#include "platform/ImageFileInternal.h"

using namespace imagefile_detail;

namespace {

// Moves pixels between decoded or stored rasters and RGBA sRGB bitmaps with premultiplied alpha.
// Reading converts or repacks the samples first and multiplies by alpha last; writing undoes the
// multiplication on a copy first and converts afterwards, because profile curves are not linear
// and must see straight colour. An empty profile means the samples are taken as sRGB already and
// only repacked. Profiles and transforms are held by owning pointers, so they are released when a
// failure leaves as an ImageFileError.
struct ProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
struct TransformDeleter {
    void operator()(void* t) const {
        if (t) cmsDeleteTransform(t);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

void QuietLcms(cmsContext, cmsUInt32Number, const char*) {}

// The log handler is set on lcms2's global context, so one installation serves all threads. The
// RGB check matters because Format yields only RGB layouts, which would not fit a CMYK or grey
// profile.
Profile OpenRgbProfile(const std::vector<uint8_t>& icc, const char* what) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { cmsSetLogErrorHandler(QuietLcms); });
    Profile p(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!p) throw ImageFileError(std::string(what) + ": the embedded colour profile cannot be read");
    if (cmsGetColorSpace(p.get()) != cmsSigRgbData)
        throw ImageFileError(std::string(what) + ": the embedded colour profile is not an RGB profile");
    return p;
}

// Anything but 4 channels counts as 3 and anything but 16 bits as 8, so callers must check both
// beforehand.
cmsUInt32Number Format(int channels, int bits) {
    if (channels == 4) return bits == 16 ? TYPE_RGBA_16 : TYPE_RGBA_8;
    return bits == 16 ? TYPE_RGB_16 : TYPE_RGB_8;
}

// Converts `rows` rows of `width` pixels between buffers of the given layouts, in
// bands of rows over the workers (the transform keeps no cache, so it is shared).
void Convert(void* transform, const uint8_t* in, size_t inRowBytes, uint8_t* out, size_t outRowBytes, int width,
             int rows) {
    // Below 262,144 pixels the work stays on one thread: 512 x 511 does, 512 x 512 no longer does.
    // The product is taken in 64 bits so large images cannot overflow it.
    const int workers = static_cast<int64_t>(width) * rows < (1 << 18) ? 1 : WorkerThreads(0, rows);
    RunParts(workers, [&](int i) {
        // Each band ends where the next begins, so no row is skipped or written twice: 10 rows
        // over 4 workers split at 0, 2, 5, 7 and 10.
        const int y0 = static_cast<int>(int64_t{i} * rows / workers), y1 = static_cast<int>(int64_t{i + 1} * rows / workers);
        for (int y = y0; y < y1; ++y)
            cmsDoTransform(transform, in + inRowBytes * static_cast<size_t>(y), out + outRowBytes * static_cast<size_t>(y),
                           static_cast<cmsUInt32Number>(width));
    });
}

Transform MakeTransform(void* from, cmsUInt32Number inFormat, void* to, cmsUInt32Number outFormat, bool copyAlpha,
                        const char* what) {
    // 16-bit samples are converted through lcms2's unoptimised pipeline: its 16-bit
    // optimisation samples the curves coarsely and costs up to 570 of 65535 on a
    // ProPhoto round trip (2 in 65535 unoptimised, at 2.5 times the time); 8-bit
    // samples take the optimised one.
    const bool deep = T_BYTES(inFormat) == 2 || T_BYTES(outFormat) == 2;
    const cmsUInt32Number extraFlags = deep ? cmsFLAGS_NOOPTIMIZE : 0;
    // NOCACHE is what lets Convert share one transform between threads. Without COPY_ALPHA lcms2
    // leaves the output's fourth channel as it was; callers ask for the copy only when both
    // layouts have four channels.
    Transform t(cmsCreateTransform(from, inFormat, to, outFormat, INTENT_RELATIVE_COLORIMETRIC,
                                   cmsFLAGS_NOCACHE | extraFlags | (copyAlpha ? cmsFLAGS_COPY_ALPHA : 0)));
    if (!t) throw ImageFileError(std::string(what) + ": cannot convert between these colour profiles");
    return t;
}

// Scales colour by alpha / max, rounded to nearest, over four-sample pixels lying back to back
// with no row padding. In 8 bits, 200 at alpha 128 gives (25600 + 127) / 255 = 100.
template <class Sample>
void Premultiply(uint8_t* data, size_t pixels) {
    constexpr uint64_t max = (uint64_t{1} << (8 * sizeof(Sample))) - 1;
    auto* p = reinterpret_cast<Sample*>(data);
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        const uint64_t a = p[3];
        if (a == max) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<Sample>((p[c] * a + max / 2) / max);
    }
}

// Divides colour by alpha, rounded to nearest. Low alpha loses precision for good: the 100 that
// 200 became at alpha 128 returns as (25500 + 64) / 128 = 199. Colour above its alpha would exceed
// the range, as 200 at alpha 100 gives 510, so it is capped at max; alpha 0 yields black instead
// of a division by zero.
template <class Sample>
void Unpremultiply(uint8_t* data, size_t pixels) {
    constexpr uint64_t max = (uint64_t{1} << (8 * sizeof(Sample))) - 1;
    auto* p = reinterpret_cast<Sample*>(data);
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        const uint64_t a = p[3];
        if (a == max) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<Sample>(a == 0 ? 0 : std::min(max, (p[c] * max + a / 2) / a));
    }
}

// RGB(A) samples of one depth as RGBA of another (alpha opaque when absent).
void Repack(const RasterImage& in, int outChannels, int outBits, uint8_t* out, size_t outRowBytes) {
    const uint32_t inMax = in.bits == 16 ? 65535 : 255, outMax = outBits == 16 ? 65535 : 255;
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* row = in.Row(y);
        uint8_t* o = out + outRowBytes * static_cast<size_t>(y);
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < outChannels; ++c) {
                const size_t i = static_cast<size_t>(x) * in.channels + static_cast<size_t>(c);
                // A channel the input lacks gets full scale in the input's depth, before the depth
                // change below, so it ends as full scale in the output too.
                uint32_t v = c < in.channels ? (in.bits == 16 ? reinterpret_cast<const uint16_t*>(row)[i] : row[i]) : inMax;
                // 257 is 65535 / 255, so 255 widens to exactly 65535 and 128 to 32896; narrowing
                // rounds to nearest and brings 32896 back to 128.
                if (in.bits != outBits) v = outBits == 16 ? v * 257 : (v * 255 + 32767) / 65535;
                const size_t j = static_cast<size_t>(x) * outChannels + static_cast<size_t>(c);
                if (outBits == 16)
                    reinterpret_cast<uint16_t*>(o)[j] = static_cast<uint16_t>(v);
                else
                    o[j] = static_cast<uint8_t>(v);
            }
        (void)outMax;
    }
}

}  // namespace

Bitmap ToSrgbBitmap(const DecodedImage& image, int bits) {
    const RasterImage& in = image.raster;
    if (bits != 8 && bits != 16) throw ImageFileError("ToSrgbBitmap: bits must be 8 or 16, not " + std::to_string(bits));
    // Repack and Convert read rows without bounds checks, so a buffer shorter than its declared
    // rows is refused here.
    if ((in.channels != 3 && in.channels != 4) || (in.bits != 8 && in.bits != 16) ||
        in.data.size() < in.RowBytes() * static_cast<size_t>(std::max(in.height, 0)))
        throw ImageFileError("ToSrgbBitmap: the decoded image is not RGB or RGBA of 8 or 16 bits");
    Bitmap out;
    out.width = in.width;
    out.height = in.height;
    out.bitsPerSample = bits;
    out.pixels.assign(out.ByteCount(), 0);
    if (image.icc.empty()) {
        Repack(in, 4, bits, out.pixels.data(), out.BytesPerRow());
    } else {
        Profile source = OpenRgbProfile(image.icc, "decoded image");
        Profile srgb(cmsCreate_sRGBProfile());
        const bool alpha = in.channels == 4;
        if (!alpha) {
            // Opaque: the transform writes colour only, so alpha is set first.
            Repack(in, 4, bits, out.pixels.data(), out.BytesPerRow());
        }
        Transform t = MakeTransform(source.get(), Format(in.channels, in.bits), srgb.get(), Format(4, bits), alpha,
                                    "decoded image");
        Convert(t.get(), in.data.data(), in.RowBytes(), out.pixels.data(), out.BytesPerRow(), in.width, in.height);
    }
    const size_t n = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
    // Runs after the colour conversion, which needs straight values. Three-channel input has full
    // alpha by now, so the pass would leave it unchanged.
    if (image.hasAlpha || in.channels == 4) {
        if (bits == 16)
            Premultiply<uint16_t>(out.pixels.data(), n);
        else
            Premultiply<uint8_t>(out.pixels.data(), n);
    }
    return out;
}

RasterImage FromSrgbBitmap(const Bitmap& bitmap, const std::vector<uint8_t>& icc, bool keepAlpha) {
    if ((bitmap.bitsPerSample != 8 && bitmap.bitsPerSample != 16) || bitmap.pixels.size() < bitmap.ByteCount())
        throw ImageFileError("FromSrgbBitmap: the bitmap is not RGBA of 8 or 16 bits");
    const int bits = bitmap.bitsPerSample;
    const size_t n = static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height);
    // A copy, since the division works in place and the caller's bitmap must stay premultiplied.
    std::vector<uint8_t> straight(bitmap.pixels.begin(), bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(bitmap.ByteCount()));
    if (bits == 16)
        Unpremultiply<uint16_t>(straight.data(), n);
    else
        Unpremultiply<uint8_t>(straight.data(), n);
    RasterImage out;
    // Without keepAlpha the alpha is dropped, not blended over a background: a stored 100 at alpha
    // 128 goes on as 199, and fully transparent pixels as black.
    out.Allocate(bitmap.width, bitmap.height, keepAlpha ? 4 : 3, bits);
    if (icc.empty()) {
        RasterImage rgba;
        rgba.width = bitmap.width;
        rgba.height = bitmap.height;
        rgba.channels = 4;
        rgba.bits = bits;
        rgba.data = std::move(straight);
        Repack(rgba, out.channels, bits, out.data.data(), out.RowBytes());
        return out;
    }
    Profile target = OpenRgbProfile(icc, "output profile");
    Profile srgb(cmsCreate_sRGBProfile());
    Transform t = MakeTransform(srgb.get(), Format(4, bits), target.get(), Format(out.channels, bits), keepAlpha,
                                "output profile");
    Convert(t.get(), straight.data(), bitmap.BytesPerRow(), out.data.data(), out.RowBytes(), bitmap.width, bitmap.height);
    return out;
}

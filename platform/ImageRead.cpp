// Reading JPEG, PNG and TIFF files (see ImageRead.h).
#include "platform/ImageRead.h"
#include "platform/ImageFile.h"
#include "platform/ImageFileInternal.h"

#include <png.h>
#include <sched.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

using namespace imagefile_detail;

namespace {

// Reads a whole file into an RGB or RGBA raster, choosing the decoder by the leading bytes. JPEG
// and PNG are decoded from the bytes already loaded, while TIFF is opened again by path, because
// several libtiff handles may work on it at once. JPEG yields 8-bit RGB, PNG keeps 8 or 16 bits
// and alpha, and TIFF copies plain strips directly and leaves other layouts of up to 8 bits to
// libtiff's RGBA reader. Each reader settles size and layout before it allocates the raster, and
// errors leave as exceptions through Fail.
RasterImage ReadJpeg(const std::string& path, const std::vector<uint8_t>& bytes) {
    TjHandle tj(tjInitDecompress());
    if (!tj.h) Fail(path, "cannot start the JPEG decoder");
    int w = 0, h = 0, subsamp = 0, colourspace = 0;
    if (tjDecompressHeader3(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp,
                            &colourspace) != 0)
        Fail(path, std::string("not a readable JPEG: ") + tjGetErrorStr2(tj.h));
    if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) Fail(path, "CMYK JPEG files are not supported");
    RasterImage im;
    im.Allocate(w, h, 3, 8);
    // Pitch 0 means rows packed without padding, w x 3 bytes, as Allocate laid them out. A nonzero
    // result also covers mere warnings, so only a fatal error refuses the file and a damaged one
    // may keep what was decoded.
    if (tjDecompress2(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), im.data.data(), w, 0, h, TJPF_RGB,
                      TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(tj.h) == TJERR_FATAL)
        Fail(path, std::string("JPEG decoding failed: ") + tjGetErrorStr2(tj.h));
    return im;
}

struct PngSource {
    const std::vector<uint8_t>* bytes;
    size_t at;
};
void PngReadBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // png_error jumps away and does not return, so the copy below is not reached when too few
    // bytes are left.
    if (src->at + n > src->bytes->size()) png_error(png, "the file ends early");
    std::memcpy(out, src->bytes->data() + src->at, n);
    src->at += n;
}

RasterImage ReadPng(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Everything the error path must release lives outside the jump.
    auto state = std::make_unique<PngState>();
    auto im = std::make_unique<RasterImage>();
    auto rows = std::make_unique<std::vector<png_bytep>>();
    PngSource src{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), PngError, PngWarning);
    if (!png) Fail(path, "cannot start the PNG decoder");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        Fail(path, "cannot start the PNG decoder");
    }
    // Any libpng error from here on, including the png_error call below, lands in this branch; the
    // structs are freed before Fail throws.
    if (setjmp(state->jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        Fail(path, "not a readable PNG: " + state->message);
    }
    png_set_read_fn(png, &src, PngReadBytes);
    png_read_info(png, info);
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Samples under 8 bits must be widened before grey is spread over three channels: a 4-bit 10
    // becomes 170, then 170, 170, 170.
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (depth == 16) png_set_swap(png);  // native little-endian samples
    png_set_interlace_handling(png);
    // Applies the conversions chosen above; the channels and depth asked for afterwards are those
    // of the output, not of the file.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int bits = png_get_bit_depth(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // A pixel takes at most 4 x 2 = 8 bytes, so this width bound keeps the bytes of a row within
    // 32-bit signed range.
    if ((channels != 3 && channels != 4) || (bits != 8 && bits != 16) || w > INT32_MAX / 8 || h > INT32_MAX)
        png_error(png, "unsupported pixel layout");
    im->Allocate(static_cast<int>(w), static_cast<int>(h), channels, bits);
    rows->resize(h);
    // libpng writes straight into the raster through these pointers, so im must not be reallocated
    // until the read ends.
    for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = im->Row(static_cast<int>(y));
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return std::move(*im);
}

RasterImage ReadTiff(const std::string& path) {
    TiffFile tf(TIFFOpen(path.c_str(), "r"));
    if (!tf.t) Fail(path, "not a readable TIFF");
    uint32_t w = 0, h = 0;
    uint16_t bits = 8, spp = 1, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    TIFFGetField(tf.t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tf.t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tf.t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tf.t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tf.t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tf.t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tf.t, TIFFTAG_PHOTOMETRIC, &photometric);
    if (w == 0 || h == 0 || w > INT32_MAX / 8 || h > INT32_MAX) Fail(path, "unsupported image size");

    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && spp >= 1;
    const bool rgb = photometric == PHOTOMETRIC_RGB && spp >= 3;
    // Only untiled, interleaved, unsigned samples can be copied as they stand; the rest goes to
    // the fallback at the end.
    const bool direct = (bits == 8 || bits == 16) && format == SAMPLEFORMAT_UINT && planar == PLANARCONFIG_CONTIG &&
                        !TIFFIsTiled(tf.t) && (grey || rgb);
    RasterImage im;
    if (direct) {
        // The input step stays spp even when fewer channels are kept: five RGB samples give four
        // channels, and grey with alpha gives three, its alpha dropped.
        const int channels = rgb && spp >= 4 ? 4 : 3;
        const int inChannels = spp;
        im.Allocate(static_cast<int>(w), static_cast<int>(h), channels, bits);
        const int bps = bits / 8;
        const size_t scan = static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(tf.t), 0));
        if (scan < static_cast<size_t>(w) * inChannels * bps) Fail(path, "inconsistent scanline size");
        uint32_t rowsPerStrip = h;
        TIFFGetFieldDefaulted(tf.t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // A missing tag defaults to a huge count, so it is cut to h and means one strip; the lower
        // bound avoids a division by zero.
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, h);
        // 1000 rows at 128 a strip give 1127 / 128 = 8 strips, the last holding 1000 - 896 = 104
        // rows.
        const uint32_t strips = (h + rowsPerStrip - 1) / rowsPerStrip;
        if (TIFFNumberOfStrips(tf.t) < strips) Fail(path, "fewer strips than rows need");
        // Strips are decoded by libtiff on several workers, each with its own handle
        // on the file; each strip lands in its own rows, so the order does not matter.
        const int workers = WorkerThreads(0, static_cast<int>(std::min<uint32_t>(strips, 64)));
        std::vector<std::unique_ptr<TiffFile>> handles;
        handles.reserve(static_cast<size_t>(workers));
        for (int i = 0; i < workers; ++i) {
            // Slot 0 stays empty because worker 0 uses tf itself. A handle that cannot be opened
            // only lowers n, and the strips are then shared among fewer workers.
            TIFF* other = i == 0 ? nullptr : TIFFOpen(path.c_str(), "r");
            if (i > 0 && !other) break;
            handles.push_back(std::make_unique<TiffFile>(other));
        }
        const int n = static_cast<int>(handles.size());
        const size_t stripSize = static_cast<size_t>(TIFFStripSize(tf.t));
        if (stripSize < scan * rowsPerStrip) Fail(path, "inconsistent strip size");
        // Rows laid out as ours are decoded in place; others go through a strip buffer.
        const bool inPlace = !grey && inChannels == channels && scan == im.RowBytes();
        std::vector<std::vector<uint8_t>> buffers(inPlace ? 0 : static_cast<size_t>(n), std::vector<uint8_t>(stripSize));
        // One slot per worker, so no lock is needed; UINT32_MAX means no failure.
        std::vector<uint32_t> failed(static_cast<size_t>(n), UINT32_MAX);
        RunParts(n, [&](int worker) {
            TIFF* t = worker == 0 ? tf.t : handles[static_cast<size_t>(worker)]->t;
            // Strips are dealt in turn: with n = 3, worker 1 takes strips 1, 4, 7 and so on.
            for (uint32_t strip = static_cast<uint32_t>(worker); strip < strips; strip += static_cast<uint32_t>(n)) {
                const uint32_t y0 = strip * rowsPerStrip, rows = std::min(rowsPerStrip, h - y0);
                // Counts only the rows left, so a short last strip does not write past the raster
                // when decoded in place.
                const tmsize_t want = static_cast<tmsize_t>(scan * rows);
                uint8_t* buffer = inPlace ? im.Row(static_cast<int>(y0)) : buffers[static_cast<size_t>(worker)].data();
                // A short strip counts as failed, like the negative error result. It is recorded
                // rather than thrown, as this runs on a worker.
                if (TIFFReadEncodedStrip(t, strip, buffer, want) < want) {
                    failed[static_cast<size_t>(worker)] = std::min(failed[static_cast<size_t>(worker)], y0);
                    continue;
                }
                for (uint32_t r = 0; r < rows && !inPlace; ++r) {
                    const uint8_t* line = buffer + scan * r;
                    uint8_t* out = im.Row(static_cast<int>(y0 + r));
                    for (uint32_t x = 0; x < w; ++x) {
                        const uint8_t* in = line + static_cast<size_t>(x) * inChannels * bps;
                        uint8_t* o = out + static_cast<size_t>(x) * channels * bps;
                        for (int c = 0; c < channels; ++c) std::memcpy(o + c * bps, in + (grey ? 0 : c) * bps, bps);
                    }
                }
            }
        });
        // The lowest row is reported, so the message does not depend on how the strips were shared
        // out.
        const uint32_t bad = *std::min_element(failed.begin(), failed.end());
        if (bad != UINT32_MAX) Fail(path, "cannot read row " + std::to_string(bad));
        return im;
    }
    if (bits > 8) Fail(path, "16-bit TIFF files must be contiguous, untiled RGB or grey");
    // Everything else that libtiff can render: 8-bit RGBA through its own reader.
    std::vector<uint32_t> rgba(static_cast<size_t>(w) * h);
    // The last argument lets libtiff go on past errors where it can; top-left orientation puts the
    // first raster row at the top.
    if (!TIFFReadRGBAImageOriented(tf.t, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
        Fail(path, "cannot decode this TIFF layout");
    im.Allocate(static_cast<int>(w), static_cast<int>(h), 3, 8);
    for (size_t i = 0; i < rgba.size(); ++i) {
        im.data[3 * i] = static_cast<uint8_t>(TIFFGetR(rgba[i]));
        im.data[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(rgba[i]));
        im.data[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(rgba[i]));
    }
    return im;
}

bool StartsWith(const std::vector<uint8_t>& b, std::initializer_list<uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
}

}  // namespace

RasterImage ReadImageFile(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    if (StartsWith(bytes, {0xFF, 0xD8, 0xFF})) return ReadJpeg(path, bytes);
    if (StartsWith(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ReadPng(path, bytes);
    if (StartsWith(bytes, {'I', 'I', 42, 0}) || StartsWith(bytes, {'M', 'M', 0, 42}) ||
        StartsWith(bytes, {'I', 'I', 43, 0}) || StartsWith(bytes, {'M', 'M', 0, 43}))
        return ReadTiff(path);
    Fail(path, "not a JPEG, PNG or TIFF file");
}

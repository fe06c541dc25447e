// Image files of the development command (see ImageFile.h); headed for platform/,
// where they move when the platform layer is built.
#include "tools/zvdev/ImageFile.h"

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

namespace {

// Being noreturn, it can end a function that returns a value, as in ReadImageFile, without a
// return after it.
[[noreturn]] void Fail(const std::string& path, const std::string& why) { throw ImageFileError(path + ": " + why); }

// Reaching the end of the file sets eof and fail but not bad, so testing bad() alone separates a
// real read error from the normal end. An empty file gives an empty vector, which no signature in
// ReadImageFile matches.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path, std::string("cannot open: ") + std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) Fail(path, "read error");
    return bytes;
}

// tolower takes an int that must be in the range of unsigned char; without the inner cast a byte
// above 127 could arrive as a negative number.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- JPEG ---------------------------------------------------------------------

struct TjHandle {
    // Owns the handle, so that the exceptions thrown by Fail also release it. It may be null,
    // which the callers test for right after construction.
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

RasterImage ReadJpeg(const std::string& path, const std::vector<uint8_t>& bytes) {
    TjHandle tj(tjInitDecompress());
    if (!tj.h) Fail(path, "cannot start the JPEG decoder");
    int w = 0, h = 0, subsamp = 0, colourspace = 0;
    if (tjDecompressHeader3(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp,
                            &colourspace) != 0)
        Fail(path, std::string("not a readable JPEG: ") + tjGetErrorStr2(tj.h));
    // Refused here because the decoder is asked for RGB below, and TurboJPEG does not convert CMYK
    // or YCCK to that.
    if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) Fail(path, "CMYK JPEG files are not supported");
    RasterImage im;
    // The pitch of 0 in the call below tells TurboJPEG that rows follow each other without
    // padding, which is how the buffer must be laid out. A non-fatal error, such as data that ends
    // early, is accepted and keeps what was decoded; a fatal one fails the read.
    im.Allocate(w, h, 3, 8);
    if (tjDecompress2(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), im.data.data(), w, 0, h, TJPF_RGB,
                      TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(tj.h) == TJERR_FATAL)
        Fail(path, std::string("JPEG decoding failed: ") + tjGetErrorStr2(tj.h));
    return im;
}

// Takes 8-bit samples; WriteImageFile converts deeper images first.
void WriteJpeg(const std::string& path, const RasterImage& image8, int quality) {
    TjHandle tj(tjInitCompress());
    if (!tj.h) Fail(path, "cannot start the JPEG encoder");
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With four channels the fourth byte is stepped over, as JPEG has no alpha.
    const int format = image8.channels == 4 ? TJPF_RGBX : TJPF_RGB;
    if (tjCompress2(tj.h, image8.data.data(), image8.width, static_cast<int>(image8.RowBytes()), image8.height, format,
                    &out, &size, TJSAMP_444, quality, TJFLAG_ACCURATEDCT) != 0) {
        tjFree(out);
        Fail(path, std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj.h));
    }
    // TurboJPEG allocated this buffer, so it must go back through tjFree, also when the writing
    // below fails.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> hold(out, tjFree);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
    // Closed before the test, because the last buffered bytes are written here and a full disk may
    // show up no earlier.
    f.close();
    if (!f) Fail(path, "cannot write the file");
}

// ---- PNG ----------------------------------------------------------------------

struct PngState {
    std::string message;
    std::jmp_buf jump;
};

// libpng requires that an error handler does not return. The message is copied first, as the jump
// leaves libpng's frames behind; the code at the setjmp then frees the structures and throws an
// ordinary exception, so that no C++ exception has to pass through C code.
void PngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->message = message;
    std::longjmp(state->jump, 1);
}
// Without a handler of our own libpng would print its warnings to stderr.
void PngWarning(png_structp, png_const_charp) {}

struct PngSource {
    const std::vector<uint8_t>* bytes;
    size_t at;
};
// png_error does not return, so the copy is reached just when all n bytes are there.
void PngReadBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (src->at + n > src->bytes->size()) png_error(png, "the file ends early");
    std::memcpy(out, src->bytes->data() + src->at, n);
    src->at += n;
}

RasterImage ReadPng(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Everything the error path must release lives outside the jump.
    auto state = std::make_unique<PngState>();
    // The image and the row list are filled in after setjmp. Kept on the heap, their contents do
    // not depend on local variables whose values a longjmp may leave undefined; the pointers
    // themselves do not change after the setjmp.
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
    // Every png_error from here on lands in this branch. png and info were set before the setjmp
    // and are not changed between it and a jump, so they still hold what has to be freed.
    if (setjmp(state->jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        Fail(path, "not a readable PNG: " + state->message);
    }
    png_set_read_fn(png, &src, PngReadBytes);
    png_read_info(png, info);
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // These requests bring all colour types to RGB or RGBA at 8 or 16 bits. A 4-bit palette image
    // with transparency, for example, comes out as four channels of 8 bits, and a 2-bit grey one
    // as three channels of 8 bits.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (depth == 16) png_set_swap(png);  // native little-endian samples
    // Makes png_read_image do all the passes of an interlaced file; it needs the whole image in
    // memory, which the row list gives it.
    png_set_interlace_handling(png);
    // Has to follow the requests above: the channels and depth asked for next are then those of
    // the converted rows, not those in the file.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int bits = png_get_bit_depth(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // A pixel takes at most 4 channels of 2 bytes, so a width up to INT32_MAX / 8 keeps the bytes
    // of a row within an int.
    if ((channels != 3 && channels != 4) || (bits != 8 && bits != 16) || w > INT32_MAX / 8 || h > INT32_MAX)
        png_error(png, "unsupported pixel layout");
    im->Allocate(static_cast<int>(w), static_cast<int>(h), channels, bits);
    // The row pointers point into the image's buffer, so it must be allocated before this and not
    // again until the reading is done.
    rows->resize(h);
    for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = im->Row(static_cast<int>(y));
    png_read_image(png, rows->data());
    // Reads the chunks after the pixels, so a file cut off behind its image data is rejected as
    // well.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return std::move(*im);
}

void WritePng(const std::string& path, const RasterImage& image) {
    auto state = std::make_unique<PngState>();
    auto rows = std::make_unique<std::vector<png_bytep>>(image.height);
    // libpng's interface takes pointers to non-const rows, but it works on a copy of each row when
    // writing, so the caller's image is not changed.
    for (int y = 0; y < image.height; ++y) (*rows)[y] = const_cast<png_bytep>(image.Row(y));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail(path, std::string("cannot create: ") + std::strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), PngError, PngWarning);
    // Created only if png exists; png_destroy_write_struct copes with either of them being null,
    // so one branch serves both failures.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        Fail(path, "cannot start the PNG encoder");
    }
    if (setjmp(state->jump)) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        Fail(path, "PNG encoding failed: " + state->message);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), image.bits,
                 image.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    // PNG stores the high byte first while the samples are in little-endian order. libpng wants
    // transformations requested after png_write_info when writing.
    if (image.bits == 16) png_set_swap(png);
    png_write_image(png, rows->data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The last buffered bytes go out in fclose, so a full disk may be noticed only here.
    if (std::fclose(f) != 0) Fail(path, "cannot write the file");
}

// ---- TIFF ---------------------------------------------------------------------

struct TiffFile {
    // May hold null: nothing is closed then. ReadTiff uses that for worker 0's place, and
    // WriteTiffFile when it closes the file itself.
    TIFF* t;
    explicit TiffFile(TIFF* tiff) : t(tiff) {}
    ~TiffFile() {
        if (t) TIFFClose(t);
    }
};

RasterImage ReadTiff(const std::string& path) {
    TiffFile tf(TIFFOpen(path.c_str(), "r"));
    if (!tf.t) Fail(path, "not a readable TIFF");
    uint32_t w = 0, h = 0;
    // Start values for tags the file may lack. TIFFGetField leaves its variable alone when a tag
    // is missing, so a missing photometric tag counts as RGB, and a missing width or height stays
    // 0 and is refused below.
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
    // The layouts whose strips can be copied sample by sample, keeping 16 bits. Tiled, planar,
    // palette and other files go to libtiff's RGBA reader at the end.
    const bool direct = (bits == 8 || bits == 16) && format == SAMPLEFORMAT_UINT && planar == PLANARCONFIG_CONTIG &&
                        !TIFFIsTiled(tf.t) && (grey || rgb);
    RasterImage im;
    if (direct) {
        // RGB with four or more samples keeps the fourth and drops any after it; grey is spread
        // over three channels and its extra samples are dropped. So 5-sample RGB gives 4 channels
        // and grey with alpha gives 3.
        const int channels = rgb && spp >= 4 ? 4 : 3;
        const int inChannels = spp;
        im.Allocate(static_cast<int>(w), static_cast<int>(h), channels, bits);
        const int bps = bits / 8;
        const size_t scan = static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(tf.t), 0));
        // The copy loop reads w * inChannels * bps bytes from each line; this makes sure a line
        // has that many. A failed size query gives 0 and stops here too.
        if (scan < static_cast<size_t>(w) * inChannels * bps) Fail(path, "inconsistent scanline size");
        uint32_t rowsPerStrip = h;
        TIFFGetFieldDefaulted(tf.t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // A file without the tag reports a huge default, which becomes one strip of h rows. With h
        // = 1000 and 64 rows a strip, the next line gives 1063 / 64 = 16 strips, the last of them
        // 40 rows high.
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, h);
        const uint32_t strips = (h + rowsPerStrip - 1) / rowsPerStrip;
        if (TIFFNumberOfStrips(tf.t) < strips) Fail(path, "fewer strips than rows need");
        // Strips are decoded by libtiff on several workers, each with its own handle
        // on the file; each strip lands in its own rows, so the order does not matter.
        const int workers = WorkerThreads(0, static_cast<int>(std::min<uint32_t>(strips, 64)));
        std::vector<std::unique_ptr<TiffFile>> handles;
        handles.reserve(static_cast<size_t>(workers));
        for (int i = 0; i < workers; ++i) {
            // Worker 0 uses tf, so its place stays empty; storing tf.t there would close it twice.
            // If the file cannot be opened again, the handles so far share the work.
            TIFF* other = i == 0 ? nullptr : TIFFOpen(path.c_str(), "r");
            if (i > 0 && !other) break;
            handles.push_back(std::make_unique<TiffFile>(other));
        }
        const int n = static_cast<int>(handles.size());
        const size_t stripSize = static_cast<size_t>(TIFFStripSize(tf.t));
        // A strip buffer has stripSize bytes and up to scan * rowsPerStrip are asked for, so a
        // smaller size would overrun it.
        if (stripSize < scan * rowsPerStrip) Fail(path, "inconsistent strip size");
        // Rows laid out as ours are decoded in place; others go through a strip buffer.
        const bool inPlace = !grey && inChannels == channels && scan == im.RowBytes();
        std::vector<std::vector<uint8_t>> buffers(inPlace ? 0 : static_cast<size_t>(n), std::vector<uint8_t>(stripSize));
        // The first row of the topmost strip a worker could not read, UINT32_MAX for none. Each
        // worker writes its own entry, so no lock is needed.
        std::vector<uint32_t> failed(static_cast<size_t>(n), UINT32_MAX);
        RunParts(n, [&](int worker) {
            TIFF* t = worker == 0 ? tf.t : handles[static_cast<size_t>(worker)]->t;
            // The strips are dealt out in turn: with 3 workers, worker 1 takes strips 1, 4, 7 and
            // so on. A TIFF handle keeps decoding state and must not be used by two threads at
            // once.
            for (uint32_t strip = static_cast<uint32_t>(worker); strip < strips; strip += static_cast<uint32_t>(n)) {
                const uint32_t y0 = strip * rowsPerStrip, rows = std::min(rowsPerStrip, h - y0);
                const tmsize_t want = static_cast<tmsize_t>(scan * rows);
                uint8_t* buffer = inPlace ? im.Row(static_cast<int>(y0)) : buffers[static_cast<size_t>(worker)].data();
                // Fewer bytes than asked for is a failure too. It is noted rather than thrown,
                // because an exception that leaves a thread's function ends the program; the
                // worker goes on with its next strip.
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
                        // Grey takes sample 0 for all three channels. Copying bps bytes serves
                        // both depths, as libtiff has already put 16-bit samples into the
                        // machine's byte order.
                        for (int c = 0; c < channels; ++c) std::memcpy(o + c * bps, in + (grey ? 0 : c) * bps, bps);
                    }
                }
            }
        });
        // The smallest row over all workers is reported, so the message does not depend on how the
        // strips were shared out.
        const uint32_t bad = *std::min_element(failed.begin(), failed.end());
        if (bad != UINT32_MAX) Fail(path, "cannot read row " + std::to_string(bad));
        return im;
    }
    // The reader below yields 8 bits per sample, so a deeper file is refused rather than quietly
    // reduced.
    if (bits > 8) Fail(path, "16-bit TIFF files must be contiguous, untiled RGB or grey");
    // Everything else that libtiff can render: 8-bit RGBA through its own reader.
    std::vector<uint32_t> rgba(static_cast<size_t>(w) * h);
    // The top left orientation is asked for because libtiff's plain RGBA reader puts the bottom
    // row first.
    if (!TIFFReadRGBAImageOriented(tf.t, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
        Fail(path, "cannot decode this TIFF layout");
    im.Allocate(static_cast<int>(w), static_cast<int>(h), 3, 8);
    // Each raster word packs four samples; the macros pick out three of them and the alpha is
    // dropped.
    for (size_t i = 0; i < rgba.size(); ++i) {
        im.data[3 * i] = static_cast<uint8_t>(TIFFGetR(rgba[i]));
        im.data[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(rgba[i]));
        im.data[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(rgba[i]));
    }
    return im;
}

// Horizontal differencing of one strip (TIFF predictor 2): each sample minus the same
// sample of the pixel before it in its row, modulo the sample size.
template <class Sample>
void Difference(const uint8_t* in, uint8_t* out, size_t rowBytes, int rows, int channels) {
    // The first pixel of a row is stored as it is and every row starts afresh. In 8-bit RGB a red
    // of 7 after one of 10 gives -3, stored as 253; a reader adds 10 + 253 = 263, which wraps back
    // to 7. The differences are taken from the input, so out must be a different buffer.
    const size_t n = rowBytes / sizeof(Sample);
    for (int r = 0; r < rows; ++r) {
        const auto* i = reinterpret_cast<const Sample*>(in + rowBytes * static_cast<size_t>(r));
        auto* o = reinterpret_cast<Sample*>(out + rowBytes * static_cast<size_t>(r));
        for (size_t k = 0; k < n; ++k) o[k] = k < size_t(channels) ? i[k] : static_cast<Sample>(i[k] - i[k - channels]);
    }
}

void WriteTiff(const std::string& path, const RasterImage& image) { WriteTiffFile(path, image, TiffWriteOptions{}); }

// The size is compared first, so a file shorter than the signature is not read past its end.
bool StartsWith(const std::vector<uint8_t>& b, std::initializer_list<uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
}

}  // namespace

// The fields are set before the buffer because RowBytes() is worked out from them. All samples
// become 0, and row pointers taken earlier are no longer valid.
void RasterImage::Allocate(int w, int h, int c, int b) {
    width = w;
    height = h;
    channels = c;
    bits = b;
    data.assign(RowBytes() * static_cast<size_t>(h), 0);
}

// Describes the image's own buffer without copying it, so the result is valid while this image
// lives and is not allocated again. The three pointers are offsets into interleaved pixels: 16-bit
// RGBA starts them at bytes 0, 2 and 4 with a step of 8. Alpha is not passed on.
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

// Goes by the first bytes and not by the extension, so a misnamed file is still read. TIFF comes
// in both byte orders, II and MM, with 42 for the classic form and 43 for BigTIFF; libtiff opens
// the path itself, so the bytes are not handed over.
RasterImage ReadImageFile(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    if (StartsWith(bytes, {0xFF, 0xD8, 0xFF})) return ReadJpeg(path, bytes);
    if (StartsWith(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ReadPng(path, bytes);
    if (StartsWith(bytes, {'I', 'I', 42, 0}) || StartsWith(bytes, {'M', 'M', 0, 42}) ||
        StartsWith(bytes, {'I', 'I', 43, 0}) || StartsWith(bytes, {'M', 'M', 0, 43}))
        return ReadTiff(path);
    Fail(path, "not a JPEG, PNG or TIFF file");
}

bool KnownOutputType(const std::string& path) {
    const std::string ext = Lower(std::filesystem::path(path).extension().string());
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff";
}

// The type follows from the extension, whatever its case. The temporary name repeats the
// extension: photo.png is first written as photo.png.part.png. JPEG output is brought down to 8
// bits, the other types keep the image's depth.
void WriteImageFile(const std::string& path, const RasterImage& image, int jpegQuality) {
    const std::string ext = Lower(std::filesystem::path(path).extension().string());
    if (!KnownOutputType(path)) Fail(path, "unknown output type (use .png, .jpg or .tif)");
    // Written beside the target and moved over it only when complete, so a failed
    // write leaves whatever was there.
    const std::string part = path + ".part" + ext;
    try {
        if (ext == ".png")
            WritePng(part, image);
        else if (ext == ".jpg" || ext == ".jpeg")
            WriteJpeg(part, image.bits == 8 ? image : ConvertBits(image, 8), jpegQuality);
        else
            WriteTiff(part, image);
        std::error_code ec;
        // Both names are in one folder, so the rename replaces an existing target in one step.
        std::filesystem::rename(part, path, ec);
        if (ec) Fail(path, "cannot move the written file into place: " + ec.message());
    } catch (...) {
        // An error code of its own keeps a failed removal from hiding the exception that is thrown
        // on.
        std::error_code ec;
        std::filesystem::remove(part, ec);
        throw;
    }
}

RasterImage ConvertBits(const RasterImage& image, int bits) {
    if (image.bits == bits) return image;
    RasterImage out;
    out.Allocate(image.width, image.height, image.channels, bits);
    const size_t samples = static_cast<size_t>(image.width) * image.height * image.channels;
    if (bits == 16) {
        auto* o = reinterpret_cast<uint16_t*>(out.data.data());
        // 257 maps the 8-bit range exactly onto the 16-bit one: 0 stays 0 and 255 becomes 65535.
        for (size_t i = 0; i < samples; ++i) o[i] = static_cast<uint16_t>(image.data[i] * 257);
    } else {
        const auto* in = reinterpret_cast<const uint16_t*>(image.data.data());
        // Rounds to the nearest 8-bit value and undoes the factor of 257: 128 * 257 = 32896 gives
        // (8388480 + 32767) / 65535 = 128. The largest sum, 65535 * 255 + 32767, fits in 32 bits.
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
// Neighbouring spans meet without gap or overlap when reducing: 10 positions onto 4 give [0,2),
// [2,5), [5,7) and [7,10). The products are taken in 64 bits because position times size can
// exceed an int. The lower limit of begin + 1 keeps a span from being empty, and so the divisor in
// ReduceRows from being 0.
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
    // Averages the block of source pixels behind each output pixel. Source rows are added up one
    // after the other into one row of sums, which reads memory in order, and the division follows
    // when the output row is complete.
    const int w = out.width;
    for (int y = yBegin; y < yEnd; ++y) {
        const Span rs = rows[static_cast<size_t>(y)];
        // The sums are reused for every output row of a band and have to start at 0 each time.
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
                // Adding half the divisor rounds to the nearest value: four samples with the sum
                // 10 give (10 + 2) / 4 = 3, where plain division would give 2.
                orow[i] = static_cast<Sample>((sum[i] + n / 2) / n);
            }
        }
    }
}

}  // namespace

// A positive request is limited by the number of jobs alone; 0 or less chooses automatically, up
// to 8. On 16 usable cores 100 jobs get 8 workers and 4 jobs get 4. The result is at least 1, even
// for no jobs.
int WorkerThreads(int requested, int jobs) {
    int n = requested;
    if (n <= 0) {
        // The cores this process may run on (a taskset or container limit), else the machine's.
        n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        cpu_set_t set;
        // If the query fails, the machine's own figure stands.
        if (sched_getaffinity(0, sizeof set, &set) == 0) n = std::min(n, std::max(1, CPU_COUNT(&set)));
        n = std::min(8, n);
    }
    return std::max(1, std::min(n, jobs));
}

// Part 0 runs on the calling thread and the others on threads of their own. All are joined before
// the return, so a part may refer to the caller's local variables. A part must not throw: an
// exception leaving a thread ends the program.
void RunParts(int parts, const std::function<void(int)>& part) {
    std::vector<std::thread> workers;
    int started = 1;
    try {
        // When a thread cannot be started, started still names that part, so the loop after
        // part(0) picks up exactly those that have none.
        for (; started < parts; ++started) workers.emplace_back(part, started);
    } catch (const std::system_error&) {
        // No more threads to be had: the remaining parts run here.
    }
    part(0);
    for (int i = started; i < parts; ++i) part(i);
    for (std::thread& t : workers) t.join();
}

// Does not enlarge: an image that already fits is returned as a copy. Otherwise the smaller of the
// two ratios is used, so both sides fit: 6000 x 4000 with a limit of 1500 has the ratios 0.25 and
// 0.375 and becomes 1500 x 1000.
RasterImage ReducedCopy(const RasterImage& image, int maxSide, int threads) {
    if (image.width <= maxSide && image.height <= maxSide) return image;
    const float s = std::min(static_cast<float>(maxSide) / static_cast<float>(image.width),
                             static_cast<float>(maxSide) / static_cast<float>(image.height));
    // The product is cut to a whole number, which could be 0 for a very long, thin image; the
    // limit keeps one pixel.
    const int w = std::max(1, static_cast<int>(static_cast<float>(image.width) * s));
    const int h = std::max(1, static_cast<int>(static_cast<float>(image.height) * s));
    RasterImage out;
    out.Allocate(w, h, image.channels, image.bits);
    const std::vector<Span> columns = Spans(image.width, w), rows = Spans(image.height, h);
    // Each output row depends only on its own source rows, so bands of rows go to
    // workers and the result does not depend on how many there are.
    const int n = WorkerThreads(threads, h);
    // One row of sums for each worker, so that the bands share nothing they write to.
    std::vector<std::vector<uint64_t>> sums(static_cast<size_t>(n),
                                            std::vector<uint64_t>(static_cast<size_t>(w) * image.channels));
    RunParts(n, [&](int i) {
        // The bands meet exactly and cover all rows: 10 rows over 4 workers are 0-2, 2-5, 5-7 and
        // 7-10, the second number excluded.
        const int y0 = static_cast<int>(int64_t{i} * h / n), y1 = static_cast<int>(int64_t{i + 1} * h / n);
        std::vector<uint64_t>& sum = sums[static_cast<size_t>(i)];
        // Anything but four channels is taken as three, so the image must have one of the two.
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

void WriteTiffFile(const std::string& path, const RasterImage& image, const TiffWriteOptions& options) {
    // The file is created in the machine's own byte order, so the 16-bit samples in the raw strips
    // below need no swapping. An exception before the end still closes the handle.
    TiffFile tf(TIFFOpen(path.c_str(), "w"));
    if (!tf.t) Fail(path, "cannot create the TIFF");
    const size_t rowBytes = image.RowBytes();
    // As many whole rows as fit into stripBytes, but at least one and at most the whole image.
    // With 65536 bytes and rows of 18000 a strip holds 3 rows. The image needs at least one row.
    const int rowsPerStrip = static_cast<int>(
        std::clamp<size_t>(options.stripBytes / std::max<size_t>(rowBytes, 1), 1, static_cast<size_t>(image.height)));
    const int strips = (image.height + rowsPerStrip - 1) / rowsPerStrip;
    TIFFSetField(tf.t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tf.t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tf.t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.bits));
    TIFFSetField(tf.t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.channels));
    TIFFSetField(tf.t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tf.t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tf.t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Raw strips bypass libtiff's own encoding, so this tag merely tells readers what to undo. It
    // has to agree with the Difference call below, or the colours come out wrong.
    if (options.predictor) TIFFSetField(tf.t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tf.t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rowsPerStrip));
    if (image.channels == 4) {
        // Declares the fourth sample as alpha that has not been multiplied into the colours.
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tf.t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // The strips are deflated by libdeflate (zlib streams, as the TIFF deflate scheme
    // stores them) in batches over the workers and written in order as raw strips, so
    // the file is the same for any number of workers and only one batch is held.
    const int workers = WorkerThreads(options.threads, strips);
    const int batch = std::min(strips, 2 * workers);
    const size_t stripBytes = rowBytes * static_cast<size_t>(rowsPerStrip);
    using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;
    // One for each worker, as a libdeflate compressor must not be used by two threads at the same
    // time.
    std::vector<Compressor> compressors;
    compressors.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) {
        compressors.emplace_back(libdeflate_alloc_compressor(std::clamp(options.level, 1, 12)), libdeflate_free_compressor);
        if (!compressors.back()) Fail(path, "cannot start the deflate encoder");
    }
    // Taken for a full strip, so it also covers the last one, which may be shorter.
    const size_t bound = libdeflate_zlib_compress_bound(compressors[0].get(), stripBytes);
    std::vector<std::vector<uint8_t>> packed(static_cast<size_t>(batch), std::vector<uint8_t>(bound));
    std::vector<size_t> packedSize(static_cast<size_t>(batch));
    // The image is const, so the differences go into a buffer of the worker's own; without the
    // predictor the rows are compressed straight from the image.
    std::vector<std::vector<uint8_t>> scratch(options.predictor ? static_cast<size_t>(workers) : 0,
                                              std::vector<uint8_t>(stripBytes));
    for (int first = 0; first < strips; first += batch) {
        const int count = std::min(batch, strips - first);
        RunParts(workers, [&](int w) {
            // Worker w takes every workers-th strip of the batch: with 3 workers and 6 strips,
            // worker 1 has 1 and 4. No two write to the same packed entry, so no lock is needed.
            for (int k = w; k < count; k += workers) {
                const int strip = first + k;
                const int rows = std::min(rowsPerStrip, image.height - strip * rowsPerStrip);
                const uint8_t* in = image.Row(strip * rowsPerStrip);
                if (options.predictor) {
                    uint8_t* d = scratch[static_cast<size_t>(w)].data();
                    if (image.bits == 16)
                        Difference<uint16_t>(in, d, rowBytes, rows, image.channels);
                    else
                        Difference<uint8_t>(in, d, rowBytes, rows, image.channels);
                    in = d;
                }
                std::vector<uint8_t>& out = packed[static_cast<size_t>(k)];
                packedSize[static_cast<size_t>(k)] = libdeflate_zlib_compress(
                    compressors[static_cast<size_t>(w)].get(), in, rowBytes * static_cast<size_t>(rows), out.data(), out.size());
            }
        });
        // Runs after all workers have been joined, so just this thread uses the TIFF handle, and a
        // failure can be thrown here as it could not be inside a worker.
        for (int k = 0; k < count; ++k) {
            // The bound is what libdeflate promises, so a zero size is a fault of ours.
            if (packedSize[static_cast<size_t>(k)] == 0) Fail(path, "cannot compress strip " + std::to_string(first + k));
            if (TIFFWriteRawStrip(tf.t, static_cast<uint32_t>(first + k), packed[static_cast<size_t>(k)].data(),
                                  static_cast<tmsize_t>(packedSize[static_cast<size_t>(k)])) < 0)
                Fail(path, "cannot write strip " + std::to_string(first + k));
        }
    }
    // Taken out of its holder so that the destructor does not close it a second time. TIFFClose
    // returns nothing, so the flush is what shows whether the remaining data and the directory
    // could be written.
    TIFF* t = tf.t;
    tf.t = nullptr;
    if (TIFFFlush(t) != 1) {
        TIFFClose(t);
        Fail(path, "cannot write the file");
    }
    TIFFClose(t);
}

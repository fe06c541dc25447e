// Encoding JPEG (libjpeg-turbo), PNG (libpng) and TIFF (libtiff with libdeflate) to
// bytes in memory, and the writers of ImageWrite.h and ImageCodec.h over them.
#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/ImageCodec.h"
#include "platform/ImageFileInternal.h"
#include "platform/ImageWrite.h"

namespace imagefile_detail {

namespace {

// ---- JPEG ---------------------------------------------------------------------

struct Compressor {
    // Zeroed, so the destructor may run even if jpeg_create_compress was not reached: libjpeg then
    // sees no memory manager and frees nothing.
    jpeg_compress_struct cinfo{};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ~Compressor() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

// ---- PNG ----------------------------------------------------------------------

void PngWriteBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

// ---- TIFF ---------------------------------------------------------------------

struct MemorySink {
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
};
tmsize_t SinkRead(thandle_t h, void* out, tmsize_t n) {
    auto* s = static_cast<MemorySink*>(h);
    // A position at or past the end leaves nothing, which also keeps the unsigned subtraction from
    // wrapping.
    const uint64_t left = s->at < s->bytes.size() ? s->bytes.size() - s->at : 0;
    const uint64_t take = std::min<uint64_t>(left, static_cast<uint64_t>(std::max<tmsize_t>(n, 0)));
    if (take == 0) return 0;
    std::memcpy(out, s->bytes.data() + s->at, take);
    s->at += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t SinkWrite(thandle_t h, void* data, tmsize_t n) {
    auto* s = static_cast<MemorySink*>(h);
    if (n < 0) return -1;
    // Overwrites in place and grows the vector only when the end lies beyond it: with 8 bytes held
    // and the position at 100, writing 4 grows it to 104 and zero-fills the gap. Overwriting
    // matters because a TIFF's header offset is patched after the directory is placed.
    const uint64_t end = s->at + static_cast<uint64_t>(n);
    // An exception must not pass through libtiff's C code, so running out of memory is returned as
    // its error result, -1.
    try {
        if (end > s->bytes.size()) s->bytes.resize(end);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(s->bytes.data() + s->at, data, static_cast<size_t>(n));
    s->at = end;
    return n;
}
toff_t SinkSeek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<MemorySink*>(h);
    const uint64_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->bytes.size() : 0;
    // toff_t is unsigned, so a negative step arrives wrapped and the addition wraps it back: 100
    // plus the wrapped -4 gives 96.
    s->at = whence == SEEK_SET ? off : base + off;
    return s->at;
}
// The bytes belong to EncodeTiff's local sink and outlive the handle, so closing frees nothing.
int SinkClose(thandle_t) { return 0; }
toff_t SinkSize(thandle_t h) { return static_cast<MemorySink*>(h)->bytes.size(); }
// Zero means the data cannot be mapped, and libtiff falls back to the read call.
int SinkMap(thandle_t, void**, toff_t*) { return 0; }
void SinkUnmap(thandle_t, void*, toff_t) {}

struct TiffWriteErrors {
    std::string first;
};
// Keeps only the first message, its text cut to 511 characters, since later ones tend to follow
// from it. Returning 1 tells libtiff that the error is dealt with, so its global handler is not
// called as well; EncodeTiff consults the record.
int OnTiffWriteError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* e = static_cast<TiffWriteErrors*>(user);
    if (e->first.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        e->first = (module ? std::string(module) + ": " : std::string()) + text;
    }
    return 1;
}
int OnTiffWriteWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Horizontal differencing of one strip (TIFF predictor 2): each sample minus the same
// sample of the pixel before it in its row, modulo the sample size.
template <class Sample>
void Difference(const uint8_t* in, uint8_t* out, size_t rowBytes, int rows, int channels) {
    const size_t n = rowBytes / sizeof(Sample);
    for (int r = 0; r < rows; ++r) {
        const auto* i = reinterpret_cast<const Sample*>(in + rowBytes * static_cast<size_t>(r));
        auto* o = reinterpret_cast<Sample*>(out + rowBytes * static_cast<size_t>(r));
        // The first pixel of a row has no left neighbour and is copied. In 8-bit RGB, 10 20 30
        // followed by 12 19 30 becomes 10 20 30 2 255 0, as 19 - 20 wraps to 255. Each step needs
        // the original left sample, so in and out must be different buffers.
        for (size_t k = 0; k < n; ++k) o[k] = k < size_t(channels) ? i[k] : static_cast<Sample>(i[k] - i[k - channels]);
    }
}

// The encoders here call this first: afterwards each row from 0 to height - 1 lies within data,
// which their row pointers rely on without further checks. Extra bytes at the end are accepted.
void CheckPixels(const RasterImage& image, const std::string& name) {
    if ((image.channels != 3 && image.channels != 4) || (image.bits != 8 && image.bits != 16) || image.width <= 0 ||
        image.height <= 0 || image.data.size() < image.RowBytes() * static_cast<size_t>(image.height))
        Fail(name, "nothing to write: the pixels are not RGB or RGBA of 8 or 16 bits");
}

}  // namespace

std::vector<uint8_t> EncodeJpeg(const RasterImage& source, int quality, const std::vector<uint8_t>& icc,
                                const std::string& name) {
    CheckPixels(source, name);
    // JPEG holds 8-bit RGB: deeper samples are rounded and alpha is left out.
    RasterImage image = source.bits == 8 ? source : ConvertBits(source, 8);
    // On the heap and made before setjmp, so that the pointers still hold after a longjmp back
    // into this function.
    auto c = std::make_unique<Compressor>();
    auto errors = std::make_unique<JpegErrors>();
    jpeg_compress_struct& cinfo = c->cinfo;
    cinfo.err = jpeg_std_error(&errors->pub);
    // The default handler exits the process on a fatal error. JpegFatal casts the manager back to
    // JpegErrors, which works because pub is its first member.
    errors->pub.error_exit = JpegFatal;
    if (setjmp(errors->jump)) {
        const std::string why = errors->message;
        c.reset();
        Fail(name, "JPEG encoding failed: " + why);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &c->out, &c->size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = image.channels;
    cinfo.in_color_space = image.channels == 4 ? JCS_EXT_RGBX : JCS_RGB;
    // The defaults depend on in_color_space, so that must be set before, and the quality, DCT and
    // sampling choices after, or they would be overwritten.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    // A factor of 1 for every component keeps colour at full resolution instead of the default
    // halving.
    for (int i = 0; i < cinfo.num_components; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    // The profile's markers belong between the start of compression and the first scanline;
    // libjpeg refuses them at another time.
    if (!icc.empty()) jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned int>(icc.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = image.Row(static_cast<int>(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return std::vector<uint8_t>(c->out, c->out + c->size);
}

std::vector<uint8_t> EncodePng(const RasterImage& image, const std::vector<uint8_t>& icc, const std::string& name) {
    CheckPixels(image, name);
    auto state = std::make_unique<PngState>();
    auto rows = std::make_unique<std::vector<png_bytep>>(static_cast<size_t>(image.height));
    auto out = std::make_unique<std::vector<uint8_t>>();
    // The cast only satisfies libpng's type: it works on a copy of each row, so the const image is
    // not changed, even by the byte swap.
    for (int y = 0; y < image.height; ++y) (*rows)[static_cast<size_t>(y)] = const_cast<png_bytep>(image.Row(y));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        Fail(name, "cannot start the PNG encoder");
    }
    if (setjmp(state->jump)) {
        png_destroy_write_struct(&png, &info);
        Fail(name, "PNG encoding failed: " + state->message);
    }
    png_set_write_fn(png, out.get(), PngWriteBytes, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), image.bits,
                 image.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The profile goes out as the source carried it: libpng's list of sRGB profiles it
    // calls faulty would otherwise refuse files that it read without complaint.
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    if (!icc.empty()) png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), static_cast<png_uint_32>(icc.size()));
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    // PNG stores the high byte first, so a sample 0x1234, held little-endian as 34 12, goes out as
    // 12 34.
    if (image.bits == 16) png_set_swap(png);
    png_write_image(png, rows->data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(*out);
}

std::vector<uint8_t> EncodeTiff(const RasterImage& image, const TiffEncoding& options, const std::vector<uint8_t>& icc,
                                const std::string& name) {
    CheckPixels(image, name);
    // Declared before tf, so on a throw the handle is closed while the sink and the error record
    // its callbacks use still exist.
    MemorySink sink;
    TiffWriteErrors errors;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnTiffWriteError, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnTiffWriteWarning, nullptr);
    TiffFile tf(TIFFClientOpenExt(name.c_str(), "w", &sink, SinkRead, SinkWrite, SinkSeek, SinkClose, SinkSize, SinkMap,
                                  SinkUnmap, opts));
    TIFFOpenOptionsFree(opts);
    if (!tf.t) Fail(name, "cannot start the TIFF encoder: " + errors.first);
    const size_t rowBytes = image.RowBytes();
    // Whole rows that fit in stripBytes, at least one. With 524,288 bytes, 4000 RGB pixels of 8
    // bits make 12,000-byte rows and 43 rows a strip; a height of 3000 then needs 3042 / 43 = 70
    // strips, the last with 33 rows.
    const int rowsPerStrip = static_cast<int>(
        std::clamp<size_t>(options.stripBytes / std::max<size_t>(rowBytes, 1), 1, static_cast<size_t>(image.height)));
    const int strips = (image.height + rowsPerStrip - 1) / rowsPerStrip;
    TIFFSetField(tf.t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tf.t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tf.t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.bits));
    TIFFSetField(tf.t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.channels));
    TIFFSetField(tf.t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tf.t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Must precede the predictor tag, which libtiff knows only once a codec that uses it is
    // chosen.
    TIFFSetField(tf.t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Only records the predictor for readers. Raw strips bypass libtiff's own differencing, so the
    // tag and the Difference step below must depend on the same flag.
    if (options.predictor) TIFFSetField(tf.t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tf.t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rowsPerStrip));
    if (image.channels == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tf.t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const TiffDescription& d = options.description;
    // A tag goes out only with exactly the count it needs, so an empty or odd-sized list is passed
    // over; for the last two libtiff gets bare pointers and reads 2 and 6 floats regardless.
    if (d.xResolution.size() == 1) TIFFSetField(tf.t, TIFFTAG_XRESOLUTION, static_cast<double>(d.xResolution[0]));
    if (d.yResolution.size() == 1) TIFFSetField(tf.t, TIFFTAG_YRESOLUTION, static_cast<double>(d.yResolution[0]));
    if (d.resolutionUnit.size() == 1) TIFFSetField(tf.t, TIFFTAG_RESOLUTIONUNIT, d.resolutionUnit[0]);
    if (d.whitePoint.size() == 2) TIFFSetField(tf.t, TIFFTAG_WHITEPOINT, d.whitePoint.data());
    if (d.primaries.size() == 6) TIFFSetField(tf.t, TIFFTAG_PRIMARYCHROMATICITIES, d.primaries.data());
    if (!icc.empty()) TIFFSetField(tf.t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
    // The strips are deflated by libdeflate (zlib streams, as the TIFF deflate scheme
    // stores them) in batches over the workers and written in order as raw strips, so
    // the file is the same for any number of workers and only one batch is held.
    const int workers = WorkerThreads(options.threads, strips);
    // Up to two strips per worker and round: 8 workers and 70 strips give four batches of 16 and
    // one of 6.
    const int batch = std::min(strips, 2 * workers);
    const size_t stripBytes = rowBytes * static_cast<size_t>(rowsPerStrip);
    using Deflater = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;
    std::vector<Deflater> deflaters;
    deflaters.reserve(static_cast<size_t>(workers));
    // One compressor per worker, since a libdeflate compressor may not be used by two threads at
    // once.
    for (int i = 0; i < workers; ++i) {
        deflaters.emplace_back(libdeflate_alloc_compressor(std::clamp(options.level, 1, 12)), libdeflate_free_compressor);
        if (!deflaters.back()) Fail(name, "cannot start the deflate encoder");
    }
    const size_t bound = libdeflate_zlib_compress_bound(deflaters[0].get(), stripBytes);
    std::vector<std::vector<uint8_t>> packed(static_cast<size_t>(batch), std::vector<uint8_t>(bound));
    std::vector<size_t> packedSize(static_cast<size_t>(batch));
    std::vector<std::vector<uint8_t>> scratch(options.predictor ? static_cast<size_t>(workers) : 0,
                                              std::vector<uint8_t>(stripBytes));
    for (int first = 0; first < strips; first += batch) {
        const int count = std::min(batch, strips - first);
        RunParts(workers, [&](int w) {
            // Worker w takes slots w, w + workers and so on, so no two write the same packed
            // buffer; in a batch of 6 among 8 workers, the last two find nothing to do.
            for (int k = w; k < count; k += workers) {
                const int strip = first + k;
                const int rows = std::min(rowsPerStrip, image.height - strip * rowsPerStrip);
                const uint8_t* in = image.Row(strip * rowsPerStrip);
                if (options.predictor) {
                    uint8_t* d = scratch[static_cast<size_t>(w)].data();
                    // Samples are differenced in native byte order, which is also the order
                    // libtiff gives a file opened with mode w, so the raw strips need no swap.
                    if (image.bits == 16)
                        Difference<uint16_t>(in, d, rowBytes, rows, image.channels);
                    else
                        Difference<uint8_t>(in, d, rowBytes, rows, image.channels);
                    in = d;
                }
                std::vector<uint8_t>& out = packed[static_cast<size_t>(k)];
                packedSize[static_cast<size_t>(k)] = libdeflate_zlib_compress(
                    deflaters[static_cast<size_t>(w)].get(), in, rowBytes * static_cast<size_t>(rows), out.data(), out.size());
            }
        });
        for (int k = 0; k < count; ++k) {
            // The bound is what libdeflate promises, so a zero size is a fault of ours.
            if (packedSize[static_cast<size_t>(k)] == 0) Fail(name, "cannot compress strip " + std::to_string(first + k));
            if (TIFFWriteRawStrip(tf.t, static_cast<uint32_t>(first + k), packed[static_cast<size_t>(k)].data(),
                                  static_cast<tmsize_t>(packedSize[static_cast<size_t>(k)])) < 0)
                Fail(name, "cannot write strip " + std::to_string(first + k) + ": " + errors.first);
        }
    }
    // The directory goes out on flush; the close is checked through the error record.
    if (TIFFFlush(tf.t) != 1 || !errors.first.empty()) Fail(name, "cannot finish the TIFF: " + errors.first);
    // Closed by hand because closing can still write and fail; the null keeps TiffFile's
    // destructor from closing it again.
    TIFFClose(tf.t);
    tf.t = nullptr;
    if (!errors.first.empty()) Fail(name, "cannot finish the TIFF: " + errors.first);
    return std::move(sink.bytes);
}

}  // namespace imagefile_detail

using namespace imagefile_detail;

void WriteImageFileAtomic(const std::string& path, ImageFormat format, const RasterImage& pixels,
                          const WriteOptions& options) {
    // Checked for every format, not only JPEG, before anything is encoded. Written as a negation
    // so that NaN, which fails both comparisons, is refused too.
    if (!(options.jpegQuality >= 0.1f && options.jpegQuality <= 1.0f))
        Fail(path, "the JPEG quality must lie between 0.1 and 1.0, not " + std::to_string(options.jpegQuality));
    std::vector<uint8_t> bytes;
    switch (format) {
    case ImageFormat::Jpeg:
        // Rounded, not cut off, so a product just under a whole number still gives that number;
        // 0.75 gives 75.
        bytes = EncodeJpeg(pixels, static_cast<int>(std::lround(options.jpegQuality * 100.0f)), options.icc, path);
        break;
    case ImageFormat::Png: bytes = EncodePng(pixels, options.icc, path); break;
    case ImageFormat::Tiff: {
        TiffEncoding e;
        if (!options.metadataFrom.empty()) e.description = TiffDescriptionOf(options.metadataFrom);
        bytes = EncodeTiff(pixels, e, options.icc, path);
        break;
    }
    case ImageFormat::Bmp: bytes = EncodeBmp(pixels, path); break;
    }
    bytes = AddMetadata(std::move(bytes), format, options, path);
    // The last step: an error in encoding or metadata throws before this write is reached.
    WriteBytesAtomic(path, bytes);
}

bool KnownOutputType(const std::string& path) {
    const std::optional<ImageFormat> f = FormatForExtension(path);
    return f && *f != ImageFormat::Bmp;
}

void WriteImageFile(const std::string& path, const RasterImage& image, int jpegQuality) {
    if (!KnownOutputType(path)) Fail(path, "unknown output type (use .png, .jpg or .tif)");
    WriteOptions options;
    // Brought into the range WriteImageFileAtomic accepts: 5 becomes 10 and then 0.1, 75 becomes
    // 0.75, 200 becomes 100 and then 1.0.
    options.jpegQuality = static_cast<float>(std::clamp(jpegQuality, 10, 100)) / 100.0f;
    WriteImageFileAtomic(path, *FormatForExtension(path), image, options);
}

void WriteTiffFile(const std::string& path, const RasterImage& image, const TiffWriteOptions& options) {
    // Filled by position, so the order must follow TiffEncoding's fields; the empty description
    // leaves its tags unwritten.
    const TiffEncoding e{options.stripBytes, options.level, options.predictor, options.threads, {}};
    WriteBytesAtomic(path, EncodeTiff(image, e, {}, path));
}

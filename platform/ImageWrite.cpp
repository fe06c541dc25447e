// Writing JPEG, PNG and TIFF files (see ImageWrite.h).
#include "platform/ImageWrite.h"
#include <libdeflate.h>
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

void WriteJpeg(const std::string& path, const RasterImage& image8, int quality) {
    TjHandle tj(tjInitCompress());
    if (!tj.h) Fail(path, "cannot start the JPEG encoder");
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int format = image8.channels == 4 ? TJPF_RGBX : TJPF_RGB;
    if (tjCompress2(tj.h, image8.data.data(), image8.width, static_cast<int>(image8.RowBytes()), image8.height, format,
                    &out, &size, TJSAMP_444, quality, TJFLAG_ACCURATEDCT) != 0) {
        tjFree(out);
        Fail(path, std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj.h));
    }
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> hold(out, tjFree);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
    f.close();
    if (!f) Fail(path, "cannot write the file");
}

void WritePng(const std::string& path, const RasterImage& image) {
    auto state = std::make_unique<PngState>();
    auto rows = std::make_unique<std::vector<png_bytep>>(image.height);
    for (int y = 0; y < image.height; ++y) (*rows)[y] = const_cast<png_bytep>(image.Row(y));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail(path, std::string("cannot create: ") + std::strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), PngError, PngWarning);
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
    if (image.bits == 16) png_set_swap(png);
    png_write_image(png, rows->data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) Fail(path, "cannot write the file");
}


// Horizontal differencing of one strip (TIFF predictor 2): each sample minus the same
// sample of the pixel before it in its row, modulo the sample size.
template <class Sample>
void Difference(const uint8_t* in, uint8_t* out, size_t rowBytes, int rows, int channels) {
    const size_t n = rowBytes / sizeof(Sample);
    for (int r = 0; r < rows; ++r) {
        const auto* i = reinterpret_cast<const Sample*>(in + rowBytes * static_cast<size_t>(r));
        auto* o = reinterpret_cast<Sample*>(out + rowBytes * static_cast<size_t>(r));
        for (size_t k = 0; k < n; ++k) o[k] = k < size_t(channels) ? i[k] : static_cast<Sample>(i[k] - i[k - channels]);
    }
}

void WriteTiff(const std::string& path, const RasterImage& image) { WriteTiffFile(path, image, TiffWriteOptions{}); }

}  // namespace

bool KnownOutputType(const std::string& path) {
    const std::string ext = Lower(std::filesystem::path(path).extension().string());
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff";
}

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
        std::filesystem::rename(part, path, ec);
        if (ec) Fail(path, "cannot move the written file into place: " + ec.message());
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(part, ec);
        throw;
    }
}

void WriteTiffFile(const std::string& path, const RasterImage& image, const TiffWriteOptions& options) {
    TiffFile tf(TIFFOpen(path.c_str(), "w"));
    if (!tf.t) Fail(path, "cannot create the TIFF");
    const size_t rowBytes = image.RowBytes();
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
    if (options.predictor) TIFFSetField(tf.t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tf.t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rowsPerStrip));
    if (image.channels == 4) {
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
    std::vector<Compressor> compressors;
    compressors.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) {
        compressors.emplace_back(libdeflate_alloc_compressor(std::clamp(options.level, 1, 12)), libdeflate_free_compressor);
        if (!compressors.back()) Fail(path, "cannot start the deflate encoder");
    }
    const size_t bound = libdeflate_zlib_compress_bound(compressors[0].get(), stripBytes);
    std::vector<std::vector<uint8_t>> packed(static_cast<size_t>(batch), std::vector<uint8_t>(bound));
    std::vector<size_t> packedSize(static_cast<size_t>(batch));
    std::vector<std::vector<uint8_t>> scratch(options.predictor ? static_cast<size_t>(workers) : 0,
                                              std::vector<uint8_t>(stripBytes));
    for (int first = 0; first < strips; first += batch) {
        const int count = std::min(batch, strips - first);
        RunParts(workers, [&](int w) {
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
        for (int k = 0; k < count; ++k) {
            // The bound is what libdeflate promises, so a zero size is a fault of ours.
            if (packedSize[static_cast<size_t>(k)] == 0) Fail(path, "cannot compress strip " + std::to_string(first + k));
            if (TIFFWriteRawStrip(tf.t, static_cast<uint32_t>(first + k), packed[static_cast<size_t>(k)].data(),
                                  static_cast<tmsize_t>(packedSize[static_cast<size_t>(k)])) < 0)
                Fail(path, "cannot write strip " + std::to_string(first + k));
        }
    }
    TIFF* t = tf.t;
    tf.t = nullptr;
    if (TIFFFlush(t) != 1) {
        TIFFClose(t);
        Fail(path, "cannot write the file");
    }
    TIFFClose(t);
}


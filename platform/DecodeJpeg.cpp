// JPEG decoding with libjpeg-turbo's libjpeg interface: RGB only, the embedded ICC
// profile, and every warning about missing or corrupt data taken as a failure.
#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ImageFileInternal.h"

namespace imagefile_detail {

namespace {

// Level -1 is a warning. libjpeg reports premature ends, corrupt entropy data and
// extraneous bytes this way and goes on with grey or repeated rows: all of them end
// the decoding here. Only notes that do not touch the pixels pass.
void JpegMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) return;
    JpegFatal(cinfo);
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

}  // namespace

DecodedImage DecodeJpeg(const uint8_t* data, size_t size, const std::string& name, const DecodeRules& rules) {
    // Everything the error path must release lives outside the jump.
    auto d = std::make_unique<Decompressor>();
    auto errors = std::make_unique<JpegErrors>();
    auto out = std::make_unique<DecodedImage>();
    auto problem = std::make_unique<std::string>();
    jpeg_decompress_struct& cinfo = d->cinfo;
    cinfo.err = jpeg_std_error(&errors->pub);
    errors->pub.error_exit = JpegFatal;
    errors->pub.emit_message = JpegMessage;
    if (setjmp(errors->jump)) {
        if (problem->empty()) *problem = std::string("not a readable JPEG: ") + errors->message;
        d.reset();
        Fail(name, *problem);
    }
    jpeg_create_decompress(&cinfo);
    // libjpeg's working memory (whole-image coefficient buffers for progressive files)
    // is bounded by the limits too, so a small file cannot ask for gigabytes.
    cinfo.mem->max_memory_to_use = static_cast<long>(rules.limits.maxPixels * 8 + (uint64_t{16} << 20));
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);

    const uint64_t w = cinfo.image_width, h = cinfo.image_height;
    *problem = DeclaredSizeProblem(w, h, rules.limits);
    if (!problem->empty()) std::longjmp(errors->jump, 1);
    switch (cinfo.jpeg_color_space) {
    case JCS_YCbCr:
    case JCS_RGB: break;
    case JCS_GRAYSCALE:
        if (rules.lenient) break;
        *problem = "grey JPEG files are not supported (only RGB)";
        std::longjmp(errors->jump, 1);
    case JCS_CMYK:
    case JCS_YCCK:
        *problem = "CMYK JPEG files are not supported (only RGB)";
        std::longjmp(errors->jump, 1);
    default:
        *problem = "JPEG files of this colour space are not supported (only RGB)";
        std::longjmp(errors->jump, 1);
    }
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccSize) && icc) {
        out->icc.assign(icc, icc + iccSize);
        std::free(icc);
    }
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) {
        *problem = "unexpected JPEG output layout";
        std::longjmp(errors->jump, 1);
    }
    RasterImage& im = out->raster;
    im.width = static_cast<int>(w);
    im.height = static_cast<int>(h);
    im.channels = 3;
    im.bits = 8;
    // Rows are added as they are decoded, so a file that ends early costs only the
    // rows it held before it is refused.
    const size_t rowBytes = im.RowBytes();
    im.data.reserve(std::min<size_t>(rowBytes * static_cast<size_t>(h), size_t{64} << 20));
    while (cinfo.output_scanline < cinfo.output_height) {
        const size_t y = cinfo.output_scanline;
        im.data.resize((y + 1) * rowBytes);
        JSAMPROW row = im.data.data() + y * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    out->format = ImageFormat::Jpeg;
    out->hasAlpha = false;
    return std::move(*out);
}

}  // namespace imagefile_detail

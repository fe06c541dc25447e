// PNG decoding with libpng: RGB and RGBA of 8 or 16 bits, the iCCP profile, sizes
// refused by the header before anything is allocated.
#include <cstring>
#include <memory>

#include "platform/ImageFileInternal.h"

namespace imagefile_detail {

namespace {

struct PngSource {
    const uint8_t* data;
    size_t size, at;
};

void PngReadBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->at) png_error(png, "the file ends early");
    if (n == 0) return;
    std::memcpy(out, src->data + src->at, n);
    src->at += n;
}

}  // namespace

DecodedImage DecodePng(const uint8_t* data, size_t size, const std::string& name, const DecodeRules& rules) {
    // The header's size is checked before libpng sees it, so the message says why.
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        const auto be32 = [&](size_t at) {
            return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3];
        };
        CheckDeclaredSize(name, be32(16), be32(20), rules.limits);
    }
    // Everything the error path must release lives outside the jump.
    auto state = std::make_unique<PngState>();
    auto out = std::make_unique<DecodedImage>();
    auto rows = std::make_unique<std::vector<png_bytep>>();
    auto sizeProblem = std::make_unique<std::string>();
    PngSource src{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), PngError, PngWarning);
    if (!png) Fail(name, "cannot start the PNG decoder");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        Fail(name, "cannot start the PNG decoder");
    }
    if (setjmp(state->jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        Fail(name, "not a readable PNG: " + state->message);
    }
    png_set_read_fn(png, &src, PngReadBytes);
    const uint32_t side = static_cast<uint32_t>(std::max(1, rules.limits.maxSide));
    png_set_user_limits(png, side, side);
    png_set_chunk_malloc_max(png, size_t{64} << 20);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    *sizeProblem = DeclaredSizeProblem(w, h, rules.limits);
    if (!sizeProblem->empty()) png_error(png, sizeProblem->c_str());
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        if (!rules.lenient) png_error(png, "indexed (palette) PNG files are not supported (only RGB)");
        png_set_palette_to_rgb(png);
    }
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (!rules.lenient) png_error(png, "grey PNG files are not supported (only RGB)");
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_swap(png);  // native little-endian samples
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_charp iccName = nullptr;
    int iccCompression = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccSize = 0;
    if (png_get_iCCP(png, info, &iccName, &iccCompression, &icc, &iccSize) && icc && iccSize > 0)
        out->icc.assign(icc, icc + iccSize);
    const int channels = png_get_channels(png, info);
    const int bits = png_get_bit_depth(png, info);
    if ((channels != 3 && channels != 4) || (bits != 8 && bits != 16)) png_error(png, "unsupported pixel layout");
    RasterImage& im = out->raster;
    im.width = static_cast<int>(w);
    im.height = static_cast<int>(h);
    im.channels = channels;
    im.bits = bits;
    const size_t rowBytes = im.RowBytes();
    if (passes > 1) {
        // Interlaced rows are filled in over several passes: the whole image is needed.
        im.data.assign(rowBytes * h, 0);
        rows->resize(h);
        for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = im.Row(static_cast<int>(y));
        png_read_image(png, rows->data());
    } else {
        // Rows are added as they are decoded, so a file that ends early costs only
        // the rows it held before it is refused.
        im.data.reserve(std::min<size_t>(rowBytes * h, size_t{64} << 20));
        for (png_uint_32 y = 0; y < h; ++y) {
            im.data.resize((y + 1) * rowBytes);
            png_read_row(png, im.Row(static_cast<int>(y)), nullptr);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out->format = ImageFormat::Png;
    out->hasAlpha = channels == 4;
    return std::move(*out);
}

}  // namespace imagefile_detail

// What the image-file readers and writers share: the error helper and the handles
// of the codec libraries. Internal to platform/.
#pragma once

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "platform/ImageFile.h"

namespace imagefile_detail {

[[noreturn]] void Fail(const std::string& path, const std::string& why);
std::vector<uint8_t> ReadAll(const std::string& path);
std::string Lower(std::string s);

// ---- JPEG ---------------------------------------------------------------------

struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};
// ---- PNG ----------------------------------------------------------------------

struct PngState {
    std::string message;
    std::jmp_buf jump;
};

inline void PngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->message = message;
    std::longjmp(state->jump, 1);
}
inline void PngWarning(png_structp, png_const_charp) {}
// ---- TIFF ---------------------------------------------------------------------

struct TiffFile {
    TIFF* t;
    explicit TiffFile(TIFF* tiff) : t(tiff) {}
    ~TiffFile() {
        if (t) TIFFClose(t);
    }
};

}  // namespace imagefile_detail

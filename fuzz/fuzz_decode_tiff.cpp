// The TIFF decoder over arbitrary bytes, under a 4-megapixel limit, and the
// conversion of what it decodes (with its embedded profile) to an sRGB bitmap.
#include <cstddef>
#include <cstdint>

#include "fuzz/DecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzOneDecoder(data, size, imagefile_detail::DecodeTiff);
}

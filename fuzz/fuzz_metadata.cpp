// exiv2 over arbitrary bytes (any format it recognises), then the facts the
// correction takes from the metadata.
#include <cstddef>
#include <cstdint>

#include "platform/ImageCodec.h"
#include "platform/ImageFileInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (size_t{1} << 20)) return 0;
    try {
        (void)imagefile_detail::ReadMetadataFactsBytes(data, size, "fuzz");
    } catch (const ImageFileError&) {
    }
    return 0;
}

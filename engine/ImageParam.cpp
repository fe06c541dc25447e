/*
 * Creates, queries and releases the packed image copies and the records that the analysis fills.
 * AllocImageBlob gathers the separate channel pointers of an image into one B, G, R buffer, whose
 * row layout comes from ImageBlobRowBytes. Headers and records live on the C heap, but pixels and
 * contrast maps come from the engine's buffer allocator, so each release function has to use both
 * deallocators.
 */
#include "engine/ImageParam.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/EngineBuffers.h"

// Eight-bit rows are rounded up to whole 32-bit words: width 5 needs 120 bits and gets 16 bytes,
// one of them padding. The same width at 16 bits takes 30 bytes.
int64_t ImageBlobRowBytes(int32_t depth, int32_t width) {
    if (width < 0) return -1;
    const int64_t w = width;
    if (depth == 0) return ((24 * w + 31) / 32) * 4;
    if (depth == 1) return 6 * w;
    return -1;
}

namespace {

// The source steps count samples, whereas the blob's rowBytes counts bytes, so the output row is
// located before the cast to Sample.
template <typename Sample>
void CopyPixels(const ZentrovaImageTransfer* image, ZENTROVAIMAGEBLOB* blob, int64_t pixelStep, int64_t rowStep) {
    const Sample* r = static_cast<const Sample*>(image->data[0]);
    const Sample* g = static_cast<const Sample*>(image->data[1]);
    const Sample* b = static_cast<const Sample*>(image->data[2]);
    for (int32_t y = 0; y < image->height; ++y) {
        auto* out = reinterpret_cast<Sample*>(blob->data + static_cast<int64_t>(y) * blob->rowBytes);
        const int64_t row = static_cast<int64_t>(y) * rowStep;
        for (int32_t x = 0; x < image->width; ++x) {
            const int64_t at = row + static_cast<int64_t>(x) * pixelStep;
            out[3 * x + 0] = b[at];
            out[3 * x + 1] = g[at];
            out[3 * x + 2] = r[at];
        }
    }
}

}  // namespace

ZENTROVAIMAGEBLOB* AllocImageBlob(const ZentrovaImageTransfer* image) {
    if (image == nullptr) return nullptr;
    auto* blob = static_cast<ZENTROVAIMAGEBLOB*>(std::calloc(1, sizeof(ZENTROVAIMAGEBLOB)));
    if (blob == nullptr) return nullptr;
    blob->depth = image->depth;
    blob->width = image->width;
    blob->height = image->height;
    blob->data = nullptr;
    // The header returned here has null data and rowBytes 0, so a non-null blob does not prove
    // there are pixels.
    if (image->depth != 0 && image->depth != 1) return blob;

    const int64_t rowBytes = ImageBlobRowBytes(image->depth, image->width);
    // A negative height becomes -1 so that the test below refuses it.
    const int64_t total = image->height < 0 ? -1 : rowBytes * image->height;
    // One engine buffer holds at most INT_MAX bytes less its header.
    if (rowBytes < 0 || total < 0 || rowBytes > INT32_MAX || total > INT_MAX - kBufferHeaderBytes) {
        std::free(blob);
        return nullptr;
    }
    blob->rowBytes = static_cast<int32_t>(rowBytes);
    blob->data = AllocBuffer(static_cast<int>(total));
    if (blob->data == nullptr) {
        std::free(blob);
        return nullptr;
    }
    if (image->depth == 1) {
        // Steps in samples, the byte steps taken down to even numbers.
        CopyPixels<uint16_t>(image, blob, image->columnBytes / 2, image->rowBytes / 2);
    } else {
        CopyPixels<uint8_t>(image, blob, image->columnBytes, image->rowBytes);
    }
    return blob;
}

// The pixels go first, because their pointer is stored in the header.
void FreeImageBlob(ZENTROVAIMAGEBLOB* blob) {
    if (blob == nullptr) return;
    if (blob->data != nullptr) DeallocBuffer(blob->data);
    std::free(blob);
}

// Zeroing matters to FreeImageParam, which takes any non-null contrastMap for an owned buffer.
ZVIMAGEPARAM* NewImageParam() { return static_cast<ZVIMAGEPARAM*>(std::calloc(1, sizeof(ZVIMAGEPARAM))); }

void FreeImageParam(ZVIMAGEPARAM* param) {
    if (param == nullptr) return;
    if (param->contrastMap != nullptr) DeallocBuffer(static_cast<unsigned char*>(param->contrastMap));
    std::free(param);
}

int32_t GetParamWidth(const ZVIMAGEPARAM* param) { return param == nullptr ? 0 : param->width; }

int32_t GetParamHeight(const ZVIMAGEPARAM* param) { return param == nullptr ? 0 : param->height; }

int32_t NeedTintCorrection(const ZVIMAGEPARAM* param, int level) {
    if (param == nullptr || level < 0 || level >= kTintLevels) return 0;
    return param->tintNeeded[level];
}

// Flags and gains travel together because a set flag makes the analysis use that level's gains.
// Both pointers must be non-null, and statistics already in the destination are not recomputed.
void CopyTintParam(ZVIMAGEPARAM* destination, const ZVIMAGEPARAM* source) {
    std::memcpy(destination->tintNeeded, source->tintNeeded, sizeof destination->tintNeeded);
    std::memcpy(destination->tintGain, source->tintGain, sizeof destination->tintGain);
}

// Releases the owned map before the block that points to it.
void freeZENTROVAPARAMBLOCK(ZENTROVAPARAMBLOCK* block) {
    if (block == nullptr) return;
    if (block->contrastMap != nullptr) DeallocBuffer(reinterpret_cast<unsigned char*>(block->contrastMap));
    std::free(block);
}

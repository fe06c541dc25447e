// The records the pipeline hands the red-eye library, built from a transfer
// record: the image descriptor (96 bytes) and the image reference (16 bytes), with
// the x86_64 layouts checked below, and the head of the region list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Zentrova.h"
#include "pipeline/Transfer.h"

// Pixel format codes of the descriptor.
enum : uint32_t {
    kRedEyeRGB8 = 5,    // 8 bits, three samples per pixel
    kRedEyeRGBA8 = 21,  // 8 bits, four samples per pixel
    kRedEyeRGB16 = 7,   // 16 bits, three samples per pixel (also any unknown depth)
    kRedEyeRGBA16 = 22  // 16 bits, four samples per pixel
};

struct RedEyeImageDesc {
    uint32_t size;  // 96
    int32_t width;
    int32_t height;
    uint32_t format;  // one of the codes above
    int32_t rowBytes;
    uint32_t zero0;
    void* data;  // first sample of pixel (0, 0), borrowed
    uint8_t zero1[64];
};
static_assert(sizeof(RedEyeImageDesc) == 96);
static_assert(offsetof(RedEyeImageDesc, width) == 4);
static_assert(offsetof(RedEyeImageDesc, height) == 8);
static_assert(offsetof(RedEyeImageDesc, format) == 12);
static_assert(offsetof(RedEyeImageDesc, rowBytes) == 16);
static_assert(offsetof(RedEyeImageDesc, data) == 24);
static_assert(offsetof(RedEyeImageDesc, zero1) == 32);

struct RedEyeImageRef {
    uint32_t size;  // 16
    uint32_t zero;
    RedEyeImageDesc* image;  // borrowed
};
static_assert(sizeof(RedEyeImageRef) == 16);
static_assert(offsetof(RedEyeImageRef, image) == 8);

// The descriptor of an image: size 96, width, height, format code (four-sample
// rule; a depth other than 0 or 1 gives 7), rowBytes and `data[0]`; the rest zero.
RedEyeImageDesc MakeRedEyeDescriptor(const ZentrovaImageTransfer& image);
// A reference to a descriptor: size 16.
RedEyeImageRef MakeRedEyeReference(RedEyeImageDesc* descriptor);

// Head of the circular list of red-eye regions; an empty list points to itself.
// The library links its region entries (allocated with malloc, starting with the
// two links) into it.
#ifndef ORCADA_RE_LIST_DEFINED
struct tagRE_LIST {
    tagRE_LIST* next;
    tagRE_LIST* prev;
};
#endif

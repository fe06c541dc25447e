// The image formats of the face library in one table: the planes of each format word,
// how many bytes a row of each plane holds for a width, where the luma and chroma
// samples of a pixel lie, and which of the library's operations take the format.
// Allocation, copy, crop, the resamplers, the region and channel samplers, binding
// and the record checks at the library's entries all read their facts from here.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

// How the samples of a format are arranged.
enum class FbLayout : uint8_t {
  Planar,          // one byte per sample, a plane per channel (grey: luma only)
  PairPlane,       // a luma plane and one plane of chroma pairs (NV12: Cb,Cr; NV21: Cr,Cb)
  PackedPairs,     // one plane of 4-byte groups of two pixels (YUYV, UYVY)
  Interleaved,     // one plane of whole pixels of 3 or 4 bytes
  PixelPairPlane,  // a luma plane and one plane holding a Cb,Cr pair for every pixel
};

// Operations that take a format (FbFormatInfo::ops).
enum : uint32_t {
  FB_FORMAT_ALLOC = 1u << 0,          // allocation, copy and whole-image resampling
  FB_FORMAT_CROP = 1u << 1,           // FbCropImage
  FB_FORMAT_REGION = 1u << 2,         // FbExtractRotatedRegion
  FB_FORMAT_REGION_PLANAR = 1u << 3,  // FbExtractRotatedRegionPlanar
  FB_FORMAT_REGION_PACKED = 1u << 4,  // FbExtractRotatedRegionPacked
  FB_FORMAT_CHANNEL = 1u << 5,        // SfbExtractChannel
  FB_FORMAT_BIND = 1u << 6,           // the beautifier's binding (NV21 as NV12)
  FB_FORMAT_LANDMARKS = 1u << 7,      // the landmark detector (reads the luma plane)
};

constexpr uint8_t kFbNoPlane = 0xFF;

// Row geometry of one plane: a row of a width-w image holds at least
// (w * columnBytes) >> columnShift bytes, and the plane has height >> rowShift rows.
struct FbPlaneGeometry {
  uint8_t columnBytes;
  uint8_t columnShift;
  uint8_t rowShift;
};

// Where one channel's samples are: the byte of pixel (x, y) is
//   plane[plane].data + (y >> yShift) * stride + (x >> xShift) * step + offset
// with the shifts of the channel (0 for luma, the chroma shifts for Cb and Cr).
struct FbSampleAt {
  uint8_t plane;   // kFbNoPlane: no reader of the library takes this channel
  uint8_t offset;  // byte within the first sample group of a row
  uint8_t step;    // bytes from one sample group to the next
};

struct FbFormatInfo {
  uint32_t format;
  const char* name;
  FbLayout layout;
  uint8_t planes;              // planes in use: 1 + GT_FORMAT_EXTRA_PLANES(format)
  FbPlaneGeometry plane[3];    // planes 0 .. planes - 1
  FbSampleAt luma, cb, cr;     // luma.plane == kFbNoPlane for the RGB words
  uint8_t xShift, yShift;      // chroma subsampling as stored: samples cover 2^shift pixels
  bool evenWidth, evenHeight;  // sizes the library makes for the format are evened
  uint32_t ops;                // FB_FORMAT_* operations that take the format
};

// The description of a format word, or null for a word the library does not know.
const FbFormatInfo* FbFormatInfoOf(uint32_t format);
// The whole table (count entries), for code that walks every format.
const FbFormatInfo* FbFormatTable(uint32_t* count);

// Where the luma bytes of plane 0 lie for the YUV layouts and grey (sample x of row y
// at data + y * stride + x * step + offset): 1 and 0 for the planar and semi-planar
// words and grey, 2 and 0 for YUYV, 2 and 1 for UYVY; false for every other word.
inline bool FbPlane0Luma(uint32_t format, int32_t* step, int32_t* offset) {
  switch (format) {
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
    case GT_FORMAT_YUV420_PLANAR:
    case GT_FORMAT_GRAY8: *step = 1; *offset = 0; return true;
    case GT_FORMAT_YUYV: *step = 2; *offset = 0; return true;
    case GT_FORMAT_UYVY: *step = 2; *offset = 1; return true;
    default: return false;
  }
}

// True when the format is described and the operation takes it.
inline bool FbFormatTakes(uint32_t format, uint32_t op) {
  const FbFormatInfo* f = FbFormatInfoOf(format);
  return f && (f->ops & op) != 0;
}

// The fewest bytes a row of plane k holds for a width (the stride the library's own
// images have), and the rows of plane k for a height.
inline uint64_t FbMinRowBytes(const FbFormatInfo* f, uint32_t k, uint64_t width) {
  return (width * f->plane[k].columnBytes) >> f->plane[k].columnShift;
}
inline uint64_t FbPlaneRows(const FbFormatInfo* f, uint32_t k, uint64_t height) {
  return height >> f->plane[k].rowShift;
}

// An image record that can be read as its format says: width and height positive,
// and each of the first `planes` planes of the format (all of them by default) with a
// data pointer and a stride of at least the format's row bytes for the width (and
// never 0). A format word the table does not describe is left for the operation to
// refuse (true when the size is positive).
bool FbImageRecordFits(const GT_IMAGE* image, uint32_t planes = 4);

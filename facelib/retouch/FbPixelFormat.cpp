#include "facelib/retouch/FbPixelFormat.h"

namespace {

constexpr FbSampleAt kNone = {kFbNoPlane, 0, 0};
constexpr FbPlaneGeometry kBytes1 = {1, 0, 0}, kBytes2 = {2, 0, 0}, kBytes3 = {3, 0, 0},
                          kBytes4 = {4, 0, 0};
constexpr FbPlaneGeometry kHalfWidth = {1, 1, 0}, kHalfRows = {1, 0, 1}, kHalfBoth = {1, 1, 1};

constexpr uint32_t kYuvPlanarOps = FB_FORMAT_ALLOC | FB_FORMAT_CROP | FB_FORMAT_REGION |
                                   FB_FORMAT_REGION_PLANAR | FB_FORMAT_CHANNEL | FB_FORMAT_BIND |
                                   FB_FORMAT_LANDMARKS;
constexpr uint32_t kPackedOps = FB_FORMAT_ALLOC | FB_FORMAT_CROP | FB_FORMAT_REGION |
                                FB_FORMAT_REGION_PACKED | FB_FORMAT_CHANNEL | FB_FORMAT_BIND;

// Notes on single rows:
// - YUV444_PACKED and the RGB words are copied whole pixels at a time; no reader of
//   the library takes their channels.
// - YUV422_SEMIPLANAR keeps a Cb,Cr pair for every pixel (its chroma plane is twice
//   the width), although its sizes are evened like the other 4:2:2 words.
// - YUYV_LUMA reads like YUYV but the library makes no image of it.
// - The RGB family takes the variants 0, 8 (3 bytes) and 2, 3, 10, 11 (4 bytes) of
//   its low bits; RGB24 is variant 0 and RGB32 variant 3.
// - Chroma rows of subsampled planar words hold width / 2 bytes (rounded down), and
//   the chroma planes of 4:2:0 words height / 2 rows.
constexpr FbFormatInfo kFormats[] = {
    {GT_FORMAT_YUV444_PACKED, "YUV444 packed", FbLayout::Interleaved, 1, {kBytes3},
     kNone, kNone, kNone, 0, 0, false, false, FB_FORMAT_ALLOC | FB_FORMAT_CROP},
    {GT_FORMAT_YUV444_PLANAR, "YUV444 planar", FbLayout::Planar, 3, {kBytes1, kBytes1, kBytes1},
     {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, 0, 0, false, false, kYuvPlanarOps},
    {GT_FORMAT_YUYV, "YUYV", FbLayout::PackedPairs, 1, {kBytes2},
     {0, 0, 2}, {0, 1, 4}, {0, 3, 4}, 1, 0, true, false, kPackedOps},
    {GT_FORMAT_UYVY, "UYVY", FbLayout::PackedPairs, 1, {kBytes2},
     {0, 1, 2}, {0, 0, 4}, {0, 2, 4}, 1, 0, true, false, kPackedOps},
    {GT_FORMAT_YUYV_LUMA, "YUYV (luma)", FbLayout::PackedPairs, 1, {kBytes2},
     {0, 0, 2}, {0, 1, 4}, {0, 3, 4}, 1, 0, true, false, 0},
    {GT_FORMAT_YUV422_SEMIPLANAR, "YUV422 semi-planar", FbLayout::PixelPairPlane, 2,
     {kBytes1, kBytes2}, {0, 0, 1}, {1, 0, 2}, {1, 1, 2}, 0, 0, true, false, FB_FORMAT_ALLOC},
    {GT_FORMAT_YUV422_PLANAR, "YUV422 planar", FbLayout::Planar, 3,
     {kBytes1, kHalfWidth, kHalfWidth}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, 1, 0, true, false,
     kYuvPlanarOps},
    {GT_FORMAT_NV12, "NV12", FbLayout::PairPlane, 2, {kBytes1, kHalfRows},
     {0, 0, 1}, {1, 0, 2}, {1, 1, 2}, 1, 1, true, true, kYuvPlanarOps},
    {GT_FORMAT_NV21, "NV21", FbLayout::PairPlane, 2, {kBytes1, kHalfRows},
     {0, 0, 1}, {1, 1, 2}, {1, 0, 2}, 1, 1, true, true, kYuvPlanarOps & ~FB_FORMAT_CROP},
    {GT_FORMAT_YUV420_PLANAR, "YUV420 planar", FbLayout::Planar, 3,
     {kBytes1, kHalfBoth, kHalfBoth}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, 1, 1, true, true,
     kYuvPlanarOps},
    {GT_FORMAT_GRAY8, "gray8", FbLayout::Planar, 1, {kBytes1},
     {0, 0, 1}, kNone, kNone, 0, 0, false, false,
     FB_FORMAT_ALLOC | FB_FORMAT_CROP | FB_FORMAT_REGION_PLANAR | FB_FORMAT_LANDMARKS},
    {GT_FORMAT_RGB24, "RGB24", FbLayout::Interleaved, 1, {kBytes3},
     kNone, kNone, kNone, 0, 0, false, false, FB_FORMAT_ALLOC | FB_FORMAT_CROP},
    {0x50000003u, "RGB 4-byte (variant 2)", FbLayout::Interleaved, 1, {kBytes4},
     kNone, kNone, kNone, 0, 0, false, false, FB_FORMAT_ALLOC},
    {GT_FORMAT_RGB32, "RGB32", FbLayout::Interleaved, 1, {kBytes4},
     kNone, kNone, kNone, 0, 0, false, false, FB_FORMAT_ALLOC},
    {0x50000009u, "RGB 3-byte (variant 8)", FbLayout::Interleaved, 1, {kBytes3},
     kNone, kNone, kNone, 0, 0, false, false, FB_FORMAT_ALLOC},
    {0x5000000Bu, "RGB 4-byte (variant 10)", FbLayout::Interleaved, 1, {kBytes4},
     kNone, kNone, kNone, 0, 0, false, false, FB_FORMAT_ALLOC},
    {0x5000000Cu, "RGB 4-byte (variant 11)", FbLayout::Interleaved, 1, {kBytes4},
     kNone, kNone, kNone, 0, 0, false, false, FB_FORMAT_ALLOC},
};

constexpr bool PlanesAgreeWithWords() {
  for (const FbFormatInfo& f : kFormats)
    if (f.planes != 1 + GT_FORMAT_EXTRA_PLANES(f.format)) return false;
  return true;
}
static_assert(PlanesAgreeWithWords(), "plane counts follow the format words");

}  // namespace

const FbFormatInfo* FbFormatInfoOf(uint32_t format) {
  for (const FbFormatInfo& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

const FbFormatInfo* FbFormatTable(uint32_t* count) {
  if (count) *count = (uint32_t)(sizeof(kFormats) / sizeof(kFormats[0]));
  return kFormats;
}

bool FbImageRecordFits(const GT_IMAGE* image, uint32_t planes) {
  if (!image || image->width <= 0 || image->height <= 0) return false;
  const FbFormatInfo* f = FbFormatInfoOf(image->format);
  if (!f) return true;
  const uint32_t n = planes < f->planes ? planes : f->planes;
  for (uint32_t k = 0; k < n; ++k) {
    const GT_PLANE& p = image->plane[k];
    if (!p.data || p.stride == 0 || p.stride < FbMinRowBytes(f, k, (uint64_t)image->width))
      return false;
  }
  return true;
}

/*
 * Shrinks images and copies rectangles by point sampling: output index i reads source index
 * floor(i * step) with a 16.16 step, and nothing is averaged. FbResampleImage validates the
 * source, copies it when it is not wider than asked, and otherwise allocates dst and picks a
 * routine by layout. The two FbScaleRegion functions share SampleRegionLuma, which checks the
 * view, derives the steps and offsets and fills plane 0; their chroma loops then reuse those
 * values. They report no failure to the caller, and they expect dst to be allocated with a
 * non-zero size and the rectangle to lie inside the view.
 */
#include "facelib/retouch/FbResample.h"

#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <cstring>

namespace {

// The 64-bit index keeps the product whole until the shift. Because the step is rounded down,
// indexes below the destination size stay below the source extent: 10 samples into 4 give step
// 163840 (2.5), so 0..3 read 0, 2, 5 and 7.
inline uint32_t Pick(uint64_t index, uint32_t step) { return (uint32_t)((index * step) >> 16); }

// Output pixel i of each row copies bpp bytes of source pixel floor(i * xstep).
void SamplePixels(const GT_PLANE& s, GT_PLANE& d, uint32_t width, uint32_t height,
                  uint32_t xstep, uint32_t ystep, uint32_t bpp) {
  for (uint32_t j = 0; j < height; ++j) {
    const uint8_t* srow = s.data + (size_t)Pick(j, ystep) * s.stride;
    uint8_t* drow = d.data + (size_t)j * d.stride;
    for (uint32_t i = 0; i < width; ++i)
      std::memcpy(drow + (size_t)i * bpp, srow + (size_t)Pick(i, xstep) * bpp, bpp);
  }
}

// Luma is sampled per pixel and chroma per pair. One xstep serves both, because halving the source
// and output widths leaves their ratio unchanged. The source format must be in the table, as f is
// used untested.
void SamplePackedPairs(const GT_IMAGE* src, GT_IMAGE* dst, uint32_t xstep, uint32_t ystep) {
  const FbFormatInfo* f = FbFormatInfoOf(src->format);
  // The two luma bytes of a pair, and its chroma bytes.
  const uint32_t y0 = f->luma.offset, y1 = f->luma.offset + f->luma.step;
  const uint32_t cb = f->cb.offset, cr = f->cr.offset;
  const uint32_t pairs = (uint32_t)dst->width >> 1;
  for (uint32_t j = 0; j < (uint32_t)dst->height; ++j) {
    const uint8_t* s = src->plane[0].data + (size_t)Pick(j, ystep) * src->plane[0].stride;
    uint8_t* d = dst->plane[0].data + (size_t)j * dst->plane[0].stride;
    for (uint32_t i = 0; i < pairs; ++i) {
      // With an xstep of 1.5, output pair 1 takes its luma from source pixels 3 and 4, which lie
      // in pairs 1 and 2, and its chroma from pair 1.
      const size_t p0 = Pick(2ull * i, xstep), p1 = Pick(2ull * i + 1, xstep);
      const size_t pair = Pick(i, xstep);
      uint8_t* o = d + 4 * (size_t)i;
      // Luma of pixel p sits in pair p / 2 at its first or second luma byte.
      o[y0] = s[(p0 & ~(size_t)1) * 2 + ((p0 & 1) ? y1 : y0)];
      o[y1] = s[(p1 & ~(size_t)1) * 2 + ((p1 & 1) ? y1 : y0)];
      o[cb] = s[pair * 4 + cb];
      o[cr] = s[pair * 4 + cr];
    }
  }
}

// Steps of a region and its luma, sampled into plane 0 of dst.
struct RegionSteps {
  uint32_t dw, dh, xstep, ystep;
  int64_t x0, y0;  // the rectangle's offset from the view's origin
};

// False (nothing written) when the view's record lacks a plane that dst asks for or
// has rows shorter than its width.
bool SampleRegionLuma(const FbImageView* src, const FbBox* rect, GT_IMAGE* dst, RegionSteps* out) {
  const GT_IMAGE& s = src->image;
  if (!FbImageRecordFits(&s, FbPlaneCount(dst->format))) return false;
  RegionSteps& r = *out;
  r.dw = (uint32_t)dst->width;
  r.dh = (uint32_t)dst->height;
  r.xstep = FbResampleStep((uint32_t)rect->w, r.dw);
  r.ystep = FbResampleStep((uint32_t)rect->h, r.dh);
  r.x0 = rect->x - src->originX;
  r.y0 = rect->y - src->originY;
  for (uint32_t j = 0; j < r.dh; ++j) {
    const uint8_t* srow =
        s.plane[0].data + (size_t)(r.y0 + Pick(j, r.ystep)) * s.plane[0].stride + r.x0;
    uint8_t* drow = dst->plane[0].data + (size_t)j * dst->plane[0].stride;
    for (uint32_t i = 0; i < r.dw; ++i) drow[i] = srow[Pick(i, r.xstep)];
  }
  return true;
}

}  // namespace

// Layouts without separate chroma planes get their luma here and leave at the layout test;
// FbResampleImage counts on that for PixelPairPlane.
void FbScaleRegionPlanar(const FbImageView* src, const FbBox* rect, GT_IMAGE* dst) {
  const GT_IMAGE& s = src->image;
  RegionSteps r;
  if (!SampleRegionLuma(src, rect, dst, &r)) return;
  // Chroma planes of their own: the three-plane words.
  const FbFormatInfo* f = FbFormatInfoOf(s.format);
  if (!f || f->layout != FbLayout::Planar || f->planes < 3) return;
  if (FbPlaneCount(dst->format) < 3) return;  // a grey destination takes the luma only
  const int sx = f->xShift, sy = f->yShift;
  const uint32_t cw = r.dw >> sx, ch = r.dh >> sy;
  if (ch == 0) return;
  const int64_t cx0 = r.x0 >> sx, cy0 = r.y0 >> sy;
  // An odd corner lies half a sample into subsampled chroma, so positions start at 0.5. With rect
  // x 5, view origin 0, 4:2:0 and an xstep of 1.5, cx0 is 2 and the positions 0.5 and 2.0 read
  // samples 2 and 4; a start of 0 would read 2 and 3.
  const uint64_t xstart = (uint64_t)(rect->x & 1) * 32768, ystart = (uint64_t)(rect->y & 1) * 32768;
  for (int k = 1; k <= 2; ++k) {
    for (uint32_t j = 0; j < ch; ++j) {
      const uint64_t ypos = ystart + (uint64_t)j * r.ystep;
      const uint8_t* srow =
          s.plane[k].data + (size_t)(cy0 + (int64_t)(ypos >> 16)) * s.plane[k].stride + cx0;
      uint8_t* drow = dst->plane[k].data + (size_t)j * dst->plane[k].stride;
      for (uint32_t i = 0; i < cw; ++i) drow[i] = srow[(xstart + (uint64_t)i * r.xstep) >> 16];
    }
  }
}

// Unlike the planar version this does not consult the format table, so the caller must pass a
// source and a destination that both have a pair plane.
void FbScaleRegionSemiPlanar(const FbImageView* src, const FbBox* rect, GT_IMAGE* dst) {
  const GT_IMAGE& s = src->image;
  RegionSteps r;
  if (!SampleRegionLuma(src, rect, dst, &r)) return;
  const uint32_t dw = r.dw, dh = r.dh, xstep = r.xstep, ystep = r.ystep;
  const int64_t x0 = r.x0, y0 = r.y0;
  if (dh < 2) return;
  const uint32_t pairs = dw >> 1, rows = dh / 2;
  const int64_t originRow = y0 / 2;
  const uint64_t xstart = (uint64_t)(rect->x & 1) * 32768;
  for (uint32_t j = 0; j < rows; ++j) {
    const uint64_t ypos = (uint64_t)j * ystep;
    const uint8_t* srow =
        s.plane[1].data + (size_t)(originRow + (int64_t)(ypos >> 16)) * s.plane[1].stride + x0;
    uint8_t* drow = dst->plane[1].data + (size_t)j * dst->plane[1].stride;
    for (uint32_t i = 0; i < pairs; ++i) {
      // A pair takes two bytes and covers two pixels, so byte offsets run on the luma scale and
      // each pair advances 2 * xstep. For a whole image at an xstep of 1.5, pair 1 gets q = 3 and
      // copies bytes 2 and 3.
      const uint64_t q = (xstart + (uint64_t)i * 2 * xstep) >> 16;
      drow[2 * i] = srow[q & ~1ull];
      drow[2 * i + 1] = srow[q | 1ull];
    }
  }
}

int32_t FbResampleImage(FbHeap* heap, const GT_IMAGE* src, uint32_t width, uint32_t height,
                        GT_IMAGE* dst) {
  if (!src || !FbImagePlanesPresent(src) || !FbImageRecordFits(src)) return SFB_ERR_BAD_ARGUMENT;
  // Only widths are compared: a 300 x 900 source requested at 400 x 200 is copied at 300 x 900.
  if ((uint32_t)src->width <= width) return FbCopyImage(heap, src, dst);
  const int32_t rc = FbAllocImage(heap, dst, width, height, src->format);
  if (rc != SFB_OK) return rc;
  const uint32_t xstep = FbResampleStep((uint32_t)src->width, width);
  const uint32_t ystep = FbResampleStep((uint32_t)src->height, height);
  const FbImageView view{*src, 0, 0};
  const FbBox all{0, 0, src->width, src->height};
  // The record check lets unknown format words pass, so the allocation must have refused them
  // before f is used here.
  const FbFormatInfo* f = FbFormatInfoOf(src->format);
  switch (f->layout) {
    case FbLayout::Planar:
      FbScaleRegionPlanar(&view, &all, dst);
      break;
    case FbLayout::PairPlane:
      FbScaleRegionSemiPlanar(&view, &all, dst);
      break;
    case FbLayout::PackedPairs:
      SamplePackedPairs(src, dst, xstep, ystep);
      break;
    case FbLayout::PixelPairPlane:
      // Writes the luma only. The second plane has a pair for every pixel, so it is then sampled
      // at full width and height with the luma steps.
      FbScaleRegionPlanar(&view, &all, dst);
      SamplePixels(src->plane[1], dst->plane[1], width, height, xstep, ystep,
                   f->plane[1].columnBytes);
      break;
    case FbLayout::Interleaved:
      SamplePixels(src->plane[0], dst->plane[0], width, height, xstep, ystep,
                   f->plane[0].columnBytes);
      break;
  }
  return SFB_OK;
}

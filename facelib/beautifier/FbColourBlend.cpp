// Masked colour blend of the make-up effects.
#include "facelib/beautifier/FbColourBlend.h"

#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>

namespace {

// The walk of one call: blocks of side 2^shift from pixel (x0, y0), and where the
// block grid starts in the mask.
struct BlendWalk {
  int32_t x0, y0;  // first pixel
  int32_t blockCols, blockRows;
  uint32_t shift;          // log2 of the block side
  int32_t maskX0, maskY0;  // mask sample of the first block
  const uint8_t* mask;
  int32_t maskWidth, maskRows;
};

// Target-table differences d[v] = table[v] - v of the three channels.
struct Differences {
  int32_t y[256], cb[256], cr[256];
  Differences(const uint8_t* ty, const uint8_t* tcb, const uint8_t* tcr) {
    for (int v = 0; v < 256; ++v) {
      y[v] = ty[v] - v;
      cb[v] = tcb[v] - v;
      cr[v] = tcr[v] - v;
    }
  }
};

inline uint8_t Move(uint8_t v, const int32_t* d, int32_t w) {
  return (uint8_t)(v + ((d[v] * w) >> 8));
}

uint32_t Log2Floor(uint32_t v) {
  uint32_t l = 0;
  while ((v >> (l + 1)) != 0) ++l;
  return l;
}

// Runs the per-sample rule over the walk. The luma weight of each pixel also drives
// the chroma sample the pixel leads (even column, and even row where chroma rows are
// shared).
void Blend(GT_IMAGE* image, const FbFormatInfo* f, const BlendWalk& k, const Differences& d) {
  const int32_t side = 1 << k.shift;
  const uint32_t shift2 = 2 * k.shift;
  const int32_t xLead = (1 << f->xShift) - 1, yLead = (1 << f->yShift) - 1;
  const GT_PLANE& lp = image->plane[f->luma.plane];
  const GT_PLANE& bp = image->plane[f->cb.plane];
  const GT_PLANE& rp = image->plane[f->cr.plane];
  const int32_t lastCol = k.maskWidth - 1, lastRow = k.maskRows - 1;

  for (int32_t j = 0; j < k.blockRows; ++j) {
    const int32_t my = std::min(k.maskY0 + j, lastRow);
    const int32_t myBelow = std::min(my + 1, lastRow);
    const uint8_t* top = k.mask + (size_t)my * k.maskWidth;
    const uint8_t* below = k.mask + (size_t)myBelow * k.maskWidth;
    for (int32_t r = 0; r < side; ++r) {
      const int32_t py = k.y0 + j * side + r;
      uint8_t* lumaRow = lp.data + (size_t)py * lp.stride + f->luma.offset;
      const bool chromaRow = (py & yLead) == 0;
      uint8_t* cbRow = bp.data + (size_t)(py >> f->yShift) * bp.stride + f->cb.offset;
      uint8_t* crRow = rp.data + (size_t)(py >> f->yShift) * rp.stride + f->cr.offset;
      for (int32_t i = 0; i < k.blockCols; ++i) {
        const int32_t mx = std::min(k.maskX0 + i, lastCol);
        const int32_t mxRight = std::min(mx + 1, lastCol);
        const int64_t m00 = top[mx], m01 = top[mxRight], m10 = below[mx], m11 = below[mxRight];
        // The block's left and right edges on this row, times the side.
        const int64_t left = side * m00 + r * (m10 - m00);
        const int64_t right = side * m01 + r * (m11 - m01);
        const int32_t px0 = k.x0 + i * side;
        for (int32_t x = 0; x < side; ++x) {
          const int32_t m = (int32_t)((left * side + x * (right - left)) >> shift2);
          const int32_t px = px0 + x;
          uint8_t* ys = lumaRow + (size_t)px * f->luma.step;
          const int32_t Y = *ys;
          const int32_t w = (std::min(Y + 50, 255) * m) >> 8;
          *ys = Move(*ys, d.y, w);
          if (chromaRow && (px & xLead) == 0) {
            uint8_t* cbs = cbRow + (size_t)(px >> f->xShift) * f->cb.step;
            uint8_t* crs = crRow + (size_t)(px >> f->xShift) * f->cr.step;
            *cbs = Move(*cbs, d.cb, w);
            *crs = Move(*crs, d.cr, w);
          }
        }
      }
    }
  }
}

bool PlanarLayout(uint32_t format) {
  return format == GT_FORMAT_YUV444_PLANAR || format == GT_FORMAT_YUV422_PLANAR ||
         format == GT_FORMAT_YUV420_PLANAR || format == GT_FORMAT_NV12;
}

}  // namespace

namespace {

// Checks the image, the mask width and the rectangle, and plans the walk. 0, -4 or -6
// as FbBlendColourMasked (the tables and the mask are the caller's to check).
int32_t PlanWalk(const GT_IMAGE* image, const int32_t rect[4], uint32_t maskWidth, BlendWalk* k) {
  if (!FbImageUsable(image) || !rect) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t format = image->format;
  const bool packed = format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY;
  if (!packed && !PlanarLayout(format)) return SFB_ERR_UNSUPPORTED;
  if (!FbImageRecordFits(image)) return SFB_ERR_BAD_ARGUMENT;
  const int32_t width = image->width, height = image->height;
  const uint32_t ratio = maskWidth == 0 ? 0 : (uint32_t)width / maskWidth;
  if (ratio == 0) return SFB_ERR_BAD_ARGUMENT;

  *k = BlendWalk{};
  k->maskWidth = (int32_t)maskWidth;
  k->maskRows = std::max<int32_t>(1, height / (int32_t)ratio);
  if (packed) {
    const int64_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > width || y + h > height)
      return SFB_ERR_BAD_ARGUMENT;
    // The pairs are walked on a copy of the rectangle; the caller's stays as it was.
    const int32_t ex = (int32_t)x & ~1, ew = (int32_t)w & ~1;
    k->shift = Log2Floor(ratio);
    k->x0 = ex;
    k->y0 = (int32_t)y;
    k->blockCols = ew >> k->shift;
    k->blockRows = (int32_t)h >> k->shift;
  } else {
    const int64_t x0 = rect[0] & ~7, y0 = rect[1] & ~7;
    const int64_t x1 = std::min<int64_t>(width & ~7, ((int64_t)rect[0] + rect[2] + 1) & ~7);
    const int64_t y1 = std::min<int64_t>(height & ~7, ((int64_t)rect[1] + rect[3] + 1) & ~7);
    if (x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0) return SFB_ERR_BAD_ARGUMENT;
    uint32_t shift = 0;
    while ((1u << shift) < ratio) ++shift;
    k->shift = shift;
    k->x0 = (int32_t)x0;
    k->y0 = (int32_t)y0;
    k->blockCols = (int32_t)((x1 - x0) >> shift);
    k->blockRows = (int32_t)((y1 - y0) >> shift);
  }
  k->maskX0 = k->x0 >> k->shift;
  k->maskY0 = k->y0 >> k->shift;
  if (k->blockCols < 0) k->blockCols = 0;
  if (k->blockRows < 0) k->blockRows = 0;
  return SFB_OK;
}

}  // namespace

int32_t FbColourBlendExtent(const GT_IMAGE* image, const int32_t rect[4], uint32_t maskWidth,
                            int32_t region[4], int32_t maskRect[4]) {
  BlendWalk k;
  const int32_t rc = PlanWalk(image, rect, maskWidth, &k);
  if (rc != SFB_OK) return rc;
  const int32_t side = k.blockCols > 0 && k.blockRows > 0 ? 1 << k.shift : 0;
  region[0] = k.x0;
  region[1] = k.y0;
  region[2] = side ? k.blockCols * side : 0;
  region[3] = side ? k.blockRows * side : 0;
  if (!side) {
    maskRect[0] = maskRect[1] = maskRect[2] = maskRect[3] = 0;
    return SFB_OK;
  }
  const int32_t mx0 = std::min(k.maskX0, k.maskWidth - 1), my0 = std::min(k.maskY0, k.maskRows - 1);
  const int32_t mx1 = std::min(k.maskX0 + k.blockCols, k.maskWidth - 1);
  const int32_t my1 = std::min(k.maskY0 + k.blockRows, k.maskRows - 1);
  maskRect[0] = mx0;
  maskRect[1] = my0;
  maskRect[2] = mx1 - mx0 + 1;
  maskRect[3] = my1 - my0 + 1;
  return SFB_OK;
}

int32_t FbBlendColourMasked(GT_IMAGE* image, const int32_t rect[4], const uint8_t* lumaTable,
                            const uint8_t* cbTable, const uint8_t* crTable, const uint8_t* mask,
                            uint32_t maskWidth) {
  if (!FbImageUsable(image) || !rect || !lumaTable || !cbTable || !crTable || !mask)
    return SFB_ERR_BAD_ARGUMENT;
  BlendWalk k;
  const int32_t rc = PlanWalk(image, rect, maskWidth, &k);
  if (rc != SFB_OK) return rc;
  if (k.blockCols <= 0 || k.blockRows <= 0) return SFB_OK;
  k.mask = mask;
  const Differences d(lumaTable, cbTable, crTable);
  Blend(image, FbFormatInfoOf(image->format), k, d);
  return SFB_OK;
}

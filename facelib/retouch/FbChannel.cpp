#include "facelib/retouch/FbChannel.h"

#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>

namespace {

struct Sampler {
  const uint8_t* base;  // first byte of the channel at the region's corner
  int64_t stride;       // bytes between sampled rows
  // Byte offset of output column i within a sampled row.
  int64_t (*column)(const Sampler&, int64_t i);
  int64_t x, sx;        // region corner column and luma step
  int64_t pairOffset;   // byte of the channel inside its sample group
  int64_t groupShift, groupStep;  // pixels per sample group (as a shift) and its bytes
};

int64_t PlainColumn(const Sampler& s, int64_t i) { return i * s.sx; }
// A subsampled chroma plane: the chroma column under luma column x + i * luma step,
// counted from the one under x. (Halving the luma step instead would give a step of
// 0 for a full-size copy, repeating one chroma sample along the whole row.)
int64_t SubsampledColumn(const Sampler& s, int64_t i) {
  return ((s.x + i * s.sx) >> s.groupShift) - (s.x >> s.groupShift);
}
// Chroma interleaved with other samples: the group of column x + i * luma step.
int64_t GroupColumn(const Sampler& s, int64_t i) {
  return ((s.x + i * s.sx) >> s.groupShift) * s.groupStep + s.pairOffset;
}

enum class Choice { Min, MaxLow, MaxHigh };

// The neighbouring row of column x (around row y) that the tracer takes.
int32_t Step(const GT_IMAGE* map, int32_t x, int32_t y, Choice choice) {
  const uint8_t* p = map->plane[0].data;
  const int64_t stride = map->plane[0].stride;
  const int32_t lo = std::max(y - 1, 0), hi = std::min(y + 1, map->height - 1);
  int32_t best = lo;
  for (int32_t r = lo + 1; r <= hi; ++r) {
    const uint8_t v = p[r * stride + x], b = p[best * stride + x];
    if ((choice == Choice::Min && v < b) || (choice == Choice::MaxHigh && v > b) ||
        (choice == Choice::MaxLow && v >= b))
      best = r;
  }
  return best;
}

void Trace(const GT_IMAGE* map, int32_t x0, int32_t y0, int32_t x1, int32_t* path, Choice c) {
  if (!map || !path || !map->plane[0].data || map->width <= 0 || map->height <= 0) return;
  const int32_t width = map->width;
  if (x0 < 0 || x0 >= width || y0 < 0 || y0 >= map->height) return;
  x1 = std::clamp(x1, x0, width - 1);
  path[x0] = y0;
  for (int32_t x = x0 - 1; x >= 0; --x) path[x] = Step(map, x, path[x + 1], c);
  for (int32_t x = x0 + 1; x <= x1; ++x) path[x] = Step(map, x, path[x - 1], c);
  for (int32_t x = x1 + 1; x < width; ++x) path[x] = path[x1];
}

}  // namespace

void SfbExtractChannel(const GT_IMAGE* src, uint8_t channel, const int32_t* rect, GT_IMAGE* dst) {
  if (!src || !dst || !dst->plane[0].data || dst->width < 1 || dst->height < 1) return;
  const int64_t x = rect ? rect[0] : 0, y = rect ? rect[1] : 0;
  const uint32_t w = rect ? (uint32_t)rect[2] : (uint32_t)src->width;
  const uint32_t h = rect ? (uint32_t)rect[3] : (uint32_t)src->height;
  const int64_t sx = w / (uint32_t)dst->width, sy = h / (uint32_t)dst->height;

  Sampler s{};
  s.x = x;
  s.sx = sx;
  s.column = PlainColumn;
  int64_t rowShift = 0;  // sampled row of output row j: (y + j * sy) >> rowShift
  int64_t col0 = x;      // first sampled byte of the row (for plain columns)
  const FbFormatInfo* f = FbFormatInfoOf(src->format);
  if (!f || !(f->ops & FB_FORMAT_CHANNEL)) return;
  const FbSampleAt at = channel == 0 ? f->luma : channel == 1 ? f->cb : f->cr;
  const int plane = at.plane;
  if (channel == 0) {
    // Luma: every column is a sample; packed luma is every second byte.
    s.sx = sx * at.step;
    col0 = x * at.step + at.offset;
  } else if (at.step == 1) {
    // Chroma planes of their own: the sample under each sampled luma pixel.
    s.column = SubsampledColumn;
    col0 = x >> f->xShift;
    s.groupShift = f->xShift;
    rowShift = f->yShift;
  } else {
    // Chroma inside pairs or packed groups: the group of each sampled luma column.
    s.column = GroupColumn;
    col0 = 0;
    s.groupShift = f->xShift;
    s.groupStep = at.step;
    s.pairOffset = at.offset;
    rowShift = f->yShift;
  }
  // The plane read must be there with rows as long as the width needs.
  if (!FbImageRecordFits(src, (uint32_t)plane + 1)) return;
  s.stride = src->plane[plane].stride;
  s.base = src->plane[plane].data + col0;

  uint8_t* out = dst->plane[0].data;
  const int64_t ow = dst->width;
  for (int64_t j = 0; j < dst->height; ++j) {
    const uint8_t* row = s.base + ((y + j * sy) >> rowShift) * s.stride;
    uint8_t* o = out + j * ow;
    for (int64_t i = 0; i < ow; ++i) o[i] = row[s.column(s, i)];
  }
}

void FbTraceMinPath(const GT_IMAGE* map, int32_t x0, int32_t y0, int32_t x1, int32_t* path) {
  Trace(map, x0, y0, x1, path, Choice::Min);
}
void FbTraceMaxPathLow(const GT_IMAGE* map, int32_t x0, int32_t y0, int32_t x1, int32_t* path) {
  Trace(map, x0, y0, x1, path, Choice::MaxLow);
}
void FbTraceMaxPathHigh(const GT_IMAGE* map, int32_t x0, int32_t y0, int32_t x1, int32_t* path) {
  Trace(map, x0, y0, x1, path, Choice::MaxHigh);
}

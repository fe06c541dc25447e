#include "facelib/retouch/FbBoxFilter.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>

namespace {

// out[0] = 0, out[j + 1] = above[j + 1] + sum of row[0..j] (above may be null).
void AccumulateRow(const uint8_t* row, int64_t n, const uint32_t* above, uint32_t* out) {
  uint32_t run = 0;
  out[0] = 0;
  for (int64_t j = 0; j < n; ++j) {
    run += row[j];
    out[j + 1] = run + (above ? above[j + 1] : 0);
  }
}

struct Region {
  int64_t x0, x1, y0, y1;  // pixels written, inclusive
};

// One pass over region. The table keeps only the rows a window needs, in a ring:
// table row t sums the source rows ry0 .. ry0 + t - 1 over the columns cx0 .. cx1.
int32_t Pass(FbHeap* heap, uint8_t* plane, int64_t stride, int64_t width, int64_t height,
             const Region& r, uint32_t window) {
  const int64_t half = window >> 1;
  const int64_t win = 2 * half + 1;
  const int64_t cx0 = std::max<int64_t>(0, r.x0 - half);
  const int64_t cx1 = std::min<int64_t>(width - 1, r.x1 + half);
  const int64_t ry0 = std::max<int64_t>(0, r.y0 - half);
  const int64_t ry1 = std::min<int64_t>(height - 1, r.y1 + half);
  const int64_t cols = cx1 - cx0 + 1;
  const int64_t entries = cols + 1;
  // A window spans at most min(win, rows needed) rows: that many slots plus one.
  const int64_t slots = std::min<int64_t>(win, ry1 - ry0 + 1) + 1;
  auto* band = FbHeapAllocArray<uint32_t>(heap, (uint64_t)entries * (uint64_t)slots);
  if (!band) return SFB_ERR_NO_MEMORY;
  auto slot = [&](int64_t t) { return band + (t % slots) * entries; };

  // Reciprocals of the full window and of each clipped row count along the top and
  // bottom edges.
  const uint64_t winArea = (uint64_t)win * (uint64_t)win;
  const uint32_t inner = (uint32_t)std::min<uint64_t>(((1ull << 21) / winArea + 1) >> 1, 0xFFFFFFFFull);

  std::fill(slot(0), slot(0) + entries, 0u);
  int64_t added = 0;  // table rows 1..added are in the ring
  auto addRowsThrough = [&](int64_t sourceRow) {
    while (ry0 + added <= sourceRow) {
      const uint8_t* src = plane + (ry0 + added) * stride + cx0;
      AccumulateRow(src, cols, slot(added), slot(added + 1));
      ++added;
    }
  };

  for (int64_t y = r.y0; y <= r.y1; ++y) {
    const int64_t top = std::max<int64_t>(0, y - half);
    const int64_t bottom = std::min<int64_t>(height - 1, y + half);
    addRowsThrough(bottom);  // every source row enters before a row at or below it is written
    const uint32_t* above = slot(top - ry0);
    const uint32_t* below = slot(bottom - ry0 + 1);
    const int64_t rows = bottom - top + 1;
    const uint32_t edge = rows < win ? (uint32_t)((1ull << 20) / ((uint64_t)rows * win)) : 0;
    uint8_t* out = plane + y * stride;
    for (int64_t x = r.x0; x <= r.x1; ++x) {
      const int64_t left = std::max<int64_t>(0, x - half);
      const int64_t right = std::min<int64_t>(width - 1, x + half);
      const int64_t a = left - cx0, b = right - cx0 + 1;
      const uint32_t s = below[b] - below[a] - above[b] + above[a];
      uint32_t v;
      if (x < half || x > width - 1 - half) {
        v = (uint32_t)(s / ((uint64_t)rows * (uint64_t)(right - left + 1)));
      } else if (rows < win) {
        v = (uint32_t)(((uint64_t)s * edge) >> 20);
      } else {
        v = std::min<uint32_t>((uint32_t)(((uint64_t)s * inner) >> 20), 255);
      }
      out[x] = (uint8_t)std::min<uint32_t>(v, 255);
    }
  }
  FbHeapFree(heap, band);
  return SFB_OK;
}

}  // namespace

void FbIntegralImage(uint32_t stride, const uint8_t* plane, const int32_t rect[4], uint32_t* out) {
  if (!plane || !rect || !out || rect[2] < 1 || rect[3] < 1) return;
  const int64_t w = rect[2], h = rect[3];
  std::fill(out, out + w + 1, 0u);
  for (int64_t i = 1; i <= h; ++i) {
    const uint8_t* row = plane + (int64_t)(rect[1] + i - 1) * stride + rect[0];
    AccumulateRow(row, w, i == 1 ? nullptr : out + (i - 1) * (w + 1), out + i * (w + 1));
  }
}

int32_t FbBoxFilter(FbBeautifier* fb, GT_IMAGE* image, const int32_t* rect, uint32_t window,
                    int32_t passes) {
  if (passes == 0) return SFB_OK;
  if (!fb || !fb->heap || !image || !image->plane[0].data || image->width <= 0 ||
      image->height <= 0 || image->plane[0].stride < (uint32_t)image->width)
    return SFB_ERR_BAD_ARGUMENT;
  const int64_t width = image->width, height = image->height;
  Region r{0, width - 1, 0, height - 1};
  if (rect) {
    if ((int64_t)rect[0] + rect[2] > width || (int64_t)rect[1] + rect[3] > height)
      return SFB_ERR_BAD_ARGUMENT;
    // Only the part of the rectangle inside the image is written.
    r.x0 = std::max<int64_t>(rect[0], 0);
    r.y0 = std::max<int64_t>(rect[1], 0);
    r.x1 = (int64_t)rect[0] + rect[2] - 1;
    r.y1 = (int64_t)rect[1] + rect[3] - 1;
    if (r.x1 < r.x0 || r.y1 < r.y0) return SFB_OK;
  }
  if (window <= 1) return SFB_OK;
  for (int32_t p = 0; p < passes; ++p) {
    const int32_t rc =
        Pass(fb->heap, image->plane[0].data, image->plane[0].stride, width, height, r, window);
    if (rc != SFB_OK) return rc;
  }
  return SFB_OK;
}

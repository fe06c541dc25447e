/*
 * Groups the pixels of one value into 8-connected components in one raster pass, and builds a
 * bright-spot search on that. FbFindComponents keeps two rows of component pointers and a working
 * list whose records grow, merge through parent links and end once a row passes without reaching
 * them. FbCloseComponents takes ended records off that list, shifts them to image coordinates,
 * lets Fill build mask and pixel list, and appends them to the caller's list, which then owns them
 * until FbReleaseComponents. FbFindEyeHighlight thresholds a rectangle into a temporary mask,
 * labels it and picks the largest bounding box.
 */
#include "facelib/retouch/FbComponents.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                   {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

// Leaves the removed link pointing to itself, so a list walk must fetch the next link before
// calling this.
void Unlink(FbComponent* c) {
  c->link.previous->next = c->link.next;
  c->link.next->previous = c->link.previous;
  c->link.next = c->link.previous = &c->link;
}
// Inserting before the head of a circular list means adding at the tail. The old links of c are
// overwritten, so it must not be in another list.
void Append(FbComponentLink* head, FbComponent* c) {
  c->link.previous = head->previous;
  c->link.next = head;
  head->previous->next = &c->link;
  head->previous = &c->link;
}
// c must be unlinked first, or its neighbours would point to freed memory. Records that have not
// been through Fill arrive with null arrays.
void Release(FbHeap* heap, FbComponent* c) {
  FbHeapFree(heap, c->mask);
  FbHeapFree(heap, c->pixels);
  FbHeapFree(heap, c);
}
// Walks from a merged record to the one that finally absorbed it. The records on the way are still
// allocated, because a merged record stays in the working list until the end of the first row that
// gave it no pixel.
FbComponent* Root(FbComponent* c) {
  while (!c->alive && c->parent) c = c->parent;
  return c;
}

// Mask and flood fill of one finished component (bounding box in image coordinates).
int32_t Fill(FbLabelling* s, FbComponent* c) {
  const int64_t bw = (int64_t)c->x2 - c->x1 + 1, bh = (int64_t)c->y2 - c->y1 + 1;
  uint32_t maskBytes, listBytes;
  if (!FbArrayBytes<uint8_t>((uint64_t)bw * bh, &maskBytes) ||
      !FbArrayBytes<int32_t>((uint64_t)c->count * 2, &listBytes))
    return SFB_ERR_NO_MEMORY;
  c->pixels = static_cast<int32_t*>(FbHeapAlloc(s->heap, listBytes));
  c->mask = static_cast<uint8_t*>(FbHeapAlloc(s->heap, maskBytes));
  // One of the two may have been allocated; the caller's Release frees it together with the
  // record.
  if (!c->pixels || !c->mask) return SFB_ERR_NO_MEMORY;
  const uint8_t* p = s->plane->plane[0].data;
  const int64_t stride = s->plane->plane[0].stride;
  for (int64_t r = 0; r < bh; ++r)
    for (int64_t i = 0; i < bw; ++i)
      c->mask[r * bw + i] = p[(c->y1 + r) * stride + c->x1 + i] == s->value ? 1 : 0;
  // Queue of bounding-box positions, then shifted to image coordinates.
  uint32_t listed = 0, next = 0;
  // The seed is the last pixel labelled, so it is known to belong to the component, which a corner
  // of the box need not.
  const int32_t sx = c->seedX - c->x1, sy = c->seedY - c->y1;
  c->mask[sy * bw + sx] = 3;
  c->pixels[0] = sx;
  c->pixels[1] = sy;
  listed = 1;
  // The pixel list doubles as the breadth-first queue: pairs before next are expanded, pairs from
  // next to listed are waiting.
  while (next < listed) {
    const int32_t px = c->pixels[2 * next], py = c->pixels[2 * next + 1];
    ++next;
    for (const auto& d : kNeighbours) {
      const int64_t nx = px + d[0], ny = py + d[1];
      if (nx < 0 || ny < 0 || nx >= bw || ny >= bh) continue;
      uint8_t& m = c->mask[ny * bw + nx];
      // Marking a pixel when it is queued, not when it is taken out, keeps it from being queued
      // twice. Pixels of another component inside the same box stay 1.
      if (m == 1) {
        if (listed == c->count) continue;  // cannot happen for a correct labelling
        m = 3;
        c->pixels[2 * listed] = (int32_t)nx;
        c->pixels[2 * listed + 1] = (int32_t)ny;
        ++listed;
      } else if (m == 0) {
        m = 2;
      }
    }
  }
  c->count = listed;
  for (uint32_t k = 0; k < listed; ++k) {
    c->pixels[2 * k] += c->x1;
    c->pixels[2 * k + 1] += c->y1;
  }
  return SFB_OK;
}

}  // namespace

void FbReleaseComponents(FbHeap* heap, FbComponentLink* head) {
  while (head->next != head) {
    FbComponent* c = FbComponentOf(head->next);
    Unlink(c);
    Release(heap, c);
  }
}

int32_t FbCloseComponents(FbLabelling* s, int32_t row, FbComponentLink* out) {
  bool moved = false;
  FbComponentLink* link = s->working.next;
  while (link != &s->working) {
    FbComponent* c = FbComponentOf(link);
    link = link->next;
    // Seed rows are still relative to the search rectangle, so this test has to come before the
    // origin is added. A component with a pixel in this row may continue in the next one.
    if (row != -1 && c->seedY == row) continue;
    Unlink(c);
    // The pixels of a merged record are already counted in its parent, and the labels of the
    // current row no longer point to it.
    if (!c->alive) {
      Release(s->heap, c);
      continue;
    }
    c->x1 += s->originX;
    c->x2 += s->originX;
    c->y1 += s->originY;
    c->y2 += s->originY;
    c->seedX += s->originX;
    c->seedY += s->originY;
    const int32_t rc = Fill(s, c);
    if (rc != SFB_OK) {
      // c is in neither list at this point, so it must be freed here; the remaining working
      // records are left to the caller.
      Release(s->heap, c);
      return rc;
    }
    Append(out, c);
    moved = true;
  }
  return moved ? SFB_OK : SFB_PARTIAL;
}

int32_t FbFindComponents(FbBeautifier* fb, const GT_IMAGE* image, FbComponentLink* out,
                         const int32_t* rect, uint8_t value) {
  if (!fb || !image || !out || !image->plane[0].data || image->width <= 0 || image->height <= 0)
    return SFB_ERR_BAD_ARGUMENT;
  const int32_t x1 = rect ? rect[0] : 0, y1 = rect ? rect[1] : 0;
  const int32_t x2 = rect ? rect[2] : image->width - 1, y2 = rect ? rect[3] : image->height - 1;
  if (x2 < x1) return SFB_ERR_BAD_ARGUMENT;
  // A rectangle reaching outside the plane would be read out of range.
  if (x1 < 0 || y1 < 0 || x2 >= image->width || y2 >= image->height) return SFB_ERR_BAD_ARGUMENT;
  FbHeap* heap = fb->heap;
  const int64_t width = (int64_t)x2 - x1 + 1;
  // One allocation holds both label rows. prev and cur are swapped after each row, so labels keeps
  // the address to free.
  auto* labels = FbHeapAllocArray<FbComponent*>(heap, 2 * (uint64_t)width);
  auto* marks = FbHeapAllocArray<uint8_t>(heap, (uint64_t)width);
  if (!labels || !marks) {
    FbHeapFree(heap, labels);
    FbHeapFree(heap, marks);
    return SFB_ERR_NO_MEMORY;
  }
  FbComponent** prev = labels;
  FbComponent** cur = labels + width;
  std::fill(prev, prev + width, nullptr);

  FbLabelling s{};
  FbComponentListInit(&s.working);
  s.originX = x1;
  s.originY = y1;
  s.plane = image;
  s.value = value;
  s.heap = heap;
  bool any = false;
  int32_t rc = SFB_OK;
  const uint8_t* p = image->plane[0].data;
  const int64_t stride = image->plane[0].stride;
  for (int32_t r = 0; r <= y2 - y1 && rc == SFB_OK; ++r) {
    const uint8_t* row = p + (int64_t)(y1 + r) * stride + x1;
    for (int64_t i = 0; i < width; ++i) marks[i] = row[i] == value;
    for (int64_t i = 0; i < width; ++i) {
      if (!marks[i]) {
        cur[i] = nullptr;
        continue;
      }
      FbComponent* N = prev[i];
      FbComponent* NW = i > 0 ? prev[i - 1] : nullptr;
      FbComponent* NE = i + 1 < width ? prev[i + 1] : nullptr;
      FbComponent* W = i > 0 ? cur[i - 1] : nullptr;
      FbComponent* c;
      // N alone decides: NW and NE touch it in the previous row, and W was joined to it when W was
      // labelled, so they already share one root.
      if (N) {
        c = Root(N);
        prev[i] = c;
        c->count++;
      } else {
        // Without N, the left side and NE may be separate components that meet in this pixel. W
        // and NW need no merge, since W took over NW's root.
        FbComponent* first = W ? Root(W) : NW ? Root(NW) : nullptr;
        FbComponent* second = NE ? Root(NE) : nullptr;
        // Both sides lead to the same component; keeping second would add its count twice.
        if (second == first) second = nullptr;
        if (!first) std::swap(first, second);
        if (!first) {
          c = static_cast<FbComponent*>(FbHeapAlloc(heap, sizeof(FbComponent)));
          if (!c) {
            rc = SFB_ERR_NO_MEMORY;
            break;
          }
          std::memset(c, 0, sizeof(*c));
          c->count = 1;
          c->x1 = c->x2 = (int32_t)i;
          c->y1 = c->y2 = r;
          c->alive = 1;
          Append(&s.working, c);
        } else if (!second) {
          c = first;
          c->count++;
        } else {
          // Example with rows 1 0 1 and 1 1 1: A and B start with one pixel each, the lower left
          // pixel makes A 2, the middle one merges to 2 + 1 + 1 = 4, and the lower right one
          // reaches A through B's parent and makes 5.
          c = first;
          c->x1 = std::min(first->x1, second->x1);
          c->x2 = std::max(first->x2, second->x2);
          c->y1 = std::min(first->y1, second->y1);
          c->count = first->count + second->count + 1;
          second->alive = 0;
          second->parent = first;
        }
      }
      c->x1 = std::min(c->x1, (int32_t)i);
      c->x2 = std::max(c->x2, (int32_t)i);
      // The seed follows the newest pixel; its row tells FbCloseComponents whether the component
      // can still grow.
      c->seedX = (int32_t)i;
      c->seedY = r;
      c->y2 = r;
      c->alive = 1;
      cur[i] = c;
    }
    if (rc != SFB_OK) break;
    const int32_t closed = FbCloseComponents(&s, r, out);
    if (closed == SFB_OK) any = true;
    else if (closed != SFB_PARTIAL) rc = closed;
    std::swap(prev, cur);
  }
  if (rc == SFB_OK) {
    // -1 switches the row test off, so components touching the last row are closed too.
    const int32_t closed = FbCloseComponents(&s, -1, out);
    if (closed == SFB_OK) any = true;
    else if (closed != SFB_PARTIAL) rc = closed;
  }
  // Empty after success; after an error it still holds the records that were not closed.
  FbReleaseComponents(heap, &s.working);
  FbHeapFree(heap, labels);
  FbHeapFree(heap, marks);
  if (rc != SFB_OK) return rc;
  return any ? SFB_OK : SFB_PARTIAL;
}

int32_t FbFindEyeHighlight(FbBeautifier* fb, const GT_IMAGE* image, const int32_t rect[4],
                           SFB_POINT* out) {
  if (!fb || !image || !rect || !out || !image->plane[0].data) return SFB_ERR_BAD_ARGUMENT;
  FbHeap* heap = fb->heap;
  // The part of the rectangle inside the image.
  const int64_t x = std::max<int64_t>(rect[0], 0), y = std::max<int64_t>(rect[1], 0);
  const int64_t xe = std::min<int64_t>((int64_t)rect[0] + rect[2], image->width);
  const int64_t ye = std::min<int64_t>((int64_t)rect[1] + rect[3], image->height);
  const int64_t w = xe - x, h = ye - y;
  if (w <= 0 || h <= 0) return SFB_ERR_FAILED;  // empty histogram
  auto* histogram = FbHeapAllocArray<uint32_t>(heap, 256);
  if (!histogram) return SFB_ERR_NO_MEMORY;
  std::fill(histogram, histogram + 256, 0u);
  const uint8_t* p = image->plane[0].data;
  const int64_t stride = image->plane[0].stride;
  for (int64_t r = 0; r < h; ++r)
    for (int64_t i = 0; i < w; ++i) histogram[p[(y + r) * stride + x + i]]++;
  int level = 255;
  while (level > 0 && histogram[level] == 0) --level;
  FbHeapFree(heap, histogram);
  // t is one below the highest level present, so p > t selects exactly that level. Level 241 gives
  // 240 and passes, level 240 gives 239 and fails.
  const int t = std::max(level - 1, 0);
  if (t < 240) return SFB_ERR_FAILED;

  GT_IMAGE mask{};
  int32_t rc = FbAllocImage(heap, &mask, (uint32_t)w, (uint32_t)h, GT_FORMAT_GRAY8);
  if (rc != SFB_OK) return rc == SFB_ERR_BAD_ARGUMENT ? SFB_ERR_FAILED : rc;
  for (int64_t r = 0; r < h; ++r)
    for (int64_t i = 0; i < w; ++i)
      mask.plane[0].data[r * mask.plane[0].stride + i] = p[(y + r) * stride + x + i] > t ? 255 : 0;
  FbComponentLink list;
  FbComponentListInit(&list);
  rc = FbFindComponents(fb, &mask, &list, nullptr, 255);
  if (rc == SFB_OK) {
    // Size means bounding-box area here, not the number of pixels.
    int64_t best = 0;
    for (FbComponentLink* l = list.next; l != &list; l = l->next) {
      const FbComponent* c = FbComponentOf(l);
      best = std::max<int64_t>(best, ((int64_t)c->x2 - c->x1 + 1) * (c->y2 - c->y1 + 1));
    }
    // Integer division: in a 40 x 30 rectangle a box of 120 gives 10 and passes, one of 121 gives
    // 9 and fails.
    if (best == 0 || (w * h) / best < 10) {
      rc = SFB_ERR_FAILED;
    } else {
      // The first record with the best area wins a tie. Its box is relative to the mask, so the
      // clipped corner x, y is added back.
      for (FbComponentLink* l = list.next; l != &list; l = l->next) {
        const FbComponent* c = FbComponentOf(l);
        if (((int64_t)c->x2 - c->x1 + 1) * (c->y2 - c->y1 + 1) != best) continue;
        out->x = (int32_t)(x + c->x1 + (c->x2 - c->x1 + 2) / 2);
        out->y = (int32_t)(y + c->y1 + (c->y2 - c->y1 + 2) / 2);
        break;
      }
    }
  }
  // Needed on failure as well, because the list may have received records before memory ran out.
  FbReleaseComponents(heap, &list);
  FbFreeImage(heap, &mask);
  return rc;
}

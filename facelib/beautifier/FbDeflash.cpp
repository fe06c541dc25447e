/*
 * Finds shiny flash spots on faces and pulls them toward smoothed, toned-down skin colour in the
 * bound image. FbDeflashDetect learns each face's skin colours, builds a skin mask at an eighth of
 * the image and marks the pixels brighter than their blurred surroundings in a spot map at a
 * quarter of it. FbDeflashRepair turns that map into feathered weights, merges overlapping face
 * regions and blends each region toward its targets. The two share the spot map in scratch[1] and
 * the spot flag, radius, level and mean colour in the work records, so detection must come first;
 * FbDeflash runs both and releases the map.
 */
#include "facelib/beautifier/FbDeflash.h"

#include "facelib/beautifier/FbDeflashTables.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbChannel.h"
#include "facelib/retouch/FbComponents.h"
#include "facelib/retouch/FbDeflashSupport.h"
#include "facelib/retouch/FbEigen.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"
#include "facelib/retouch/FbResample.h"
#include "facelib/retouch/FbSkinColour.h"

#include <algorithm>
#include <cstring>

namespace {

// Skin found by colour is 254, while holes filled later are 255. The closing in FbDeflashDetect
// names just 0 and 254 in its two passes, so the filled holes are a value of their own there.
constexpr uint8_t kSkin = 254;
constexpr uint8_t kHot = 255;

// round(v * s / 1024) with an arithmetic shift.
int32_t R10(int64_t v, int64_t s) { return (int32_t)((((v * s) >> 9) + 1) >> 1); }
// Rounds up so that a partly covered cell at the edge counts: 17 pixels at 8 per cell give 3. Zero
// and negative values give 0.
int32_t CeilDiv(int32_t v, int32_t d) { return v <= 0 ? 0 : (v + d - 1) / d; }

bool HasBothEyes(const FbWorkFace& w) { return w.face.eye1.w != 0 && w.face.eye2.w != 0; }

// Boxes that merely touch do not overlap here, unlike the test in BuildRegions, where touching is
// enough.
bool Overlap(const FbBox& a, const FbBox& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The part of a box that lies inside a w x h plane (empty when none does).
FbBox Clip(FbBox b, int32_t w, int32_t h) {
  // The ends are summed in 64 bits so that a large position plus size cannot wrap, and a negative
  // size counts as 0.
  const int64_t x0 = std::max<int64_t>(b.x, 0), y0 = std::max<int64_t>(b.y, 0);
  const int64_t x1 = std::min<int64_t>((int64_t)b.x + std::max(b.w, 0), w);
  const int64_t y1 = std::min<int64_t>((int64_t)b.y + std::max(b.h, 0), h);
  if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
  return {(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
}

// A cleared grey work image.
int32_t AllocGrey(FbHeap* heap, GT_IMAGE* out, int32_t w, int32_t h) {
  *out = GT_IMAGE{};
  if (w <= 0 || h <= 0) return SFB_ERR_BAD_ARGUMENT;
  const int32_t rc = FbAllocImage(heap, out, (uint32_t)w, (uint32_t)h, GT_FORMAT_GRAY8);
  if (rc != SFB_OK) {
    *out = GT_IMAGE{};
    // Failures other than a bad argument are reported as lack of memory. The record is cleared as
    // well, so the caller is left with an empty image.
    return rc == SFB_ERR_BAD_ARGUMENT ? SFB_ERR_BAD_ARGUMENT : SFB_ERR_NO_MEMORY;
  }
  std::memset(out->plane[0].data, 0, (size_t)out->plane[0].stride * (size_t)h);
  return SFB_OK;
}

// There is no bounds check, so callers clip their boxes or loop over the map's own size first.
uint8_t& At(GT_IMAGE& g, int32_t x, int32_t y) {
  return g.plane[0].data[(size_t)y * g.plane[0].stride + (size_t)x];
}

void ClearBox(GT_IMAGE& g, const FbBox& b) {
  const FbBox c = Clip(b, g.width, g.height);
  for (int32_t y = c.y; y < c.y + c.h; ++y)
    std::memset(&At(g, c.x, y), 0, (size_t)c.w);
}

// The geometry of one apply: image, working and the two map sizes, the factors.
struct Frame {
  int32_t W, H, ww, wh, sx, sy;
  int32_t qw, qh;  // spot map, a quarter of the image
  static bool Of(const FbBeautifier* fb, Frame* f) {
    f->W = fb->boundWidth, f->H = fb->boundHeight;
    f->ww = fb->workingWidth, f->wh = fb->workingHeight;
    if (f->W <= 0 || f->H <= 0 || f->ww <= 0 || f->wh <= 0) return false;
    // Working-to-image factors with 10 fractional bits: an image 1920 wide over a working width of
    // 640 gives 3072, which is 3.0. The sizes were checked just above, so no divisor is 0.
    f->sx = (int32_t)((int64_t)f->W * 1024 / f->ww);
    f->sy = (int32_t)((int64_t)f->H * 1024 / f->wh);
    // Rounded up so that the last one to three columns and rows still get a cell: 1922 pixels need
    // 481 cells.
    f->qw = (f->W + 3) / 4, f->qh = (f->H + 3) / 4;
    return true;
  }
  FbBox ToImage(const FbBox& b) const { return {R10(b.x, sx), R10(b.y, sy), R10(b.w, sx), R10(b.h, sy)}; }
  // A working box on the spot map (round with qw * 1024 / ww, qh * 1024 / wh).
  FbBox ToSpot(const FbBox& b) const {
    // The factor uses the rounded-up map size rather than a quarter of the image factor, so the
    // working width lands on the map's own width.
    const int64_t fx = (int64_t)qw * 1024 / ww, fy = (int64_t)qh * 1024 / wh;
    return {R10(b.x, fx), R10(b.y, fy), R10(b.w, fx), R10(b.h, fy)};
  }
};

// Clears the eye boxes and the mouth box of every active face with both eyes on the
// spot (or weight) map, grown by `margin` cells on each side; with a ramp, the cells
// up to `ramp` cells farther out are scaled down toward the cleared box, so that the
// correction fades out before the eyes and the mouth instead of stopping at an edge.
void ProtectEyesAndMouth(FbBeautifier* fb, const Frame& fr, GT_IMAGE& map, int32_t margin,
                         int32_t ramp, bool spotFacesOnly) {
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!w.inUse || !HasBothEyes(w) || (spotFacesOnly && !w.spotFlag)) continue;
    FbBox boxes[3] = {w.face.eye2, w.face.eye1, {0, 0, 0, 0}};
    FbMouthBoxFromEyes(fb, &w.face.eye1, &w.face.eye2, w.face.roll, &boxes[2]);
    for (int k = 0; k < 3; ++k) {
      const FbBox& b = boxes[k];
      if (b.w == 0 || b.h == 0) continue;
      // An eye box lying wholly outside its face box is taken as unusable and protects nothing.
      // The mouth box (k = 2) is derived from the eyes and skips this test.
      if (k < 2 && !Overlap(b, w.face.box)) continue;
      FbBox q = fr.ToSpot(b);
      const int32_t extra = margin ? 1 : 0;
      // A margin also adds one cell on the far sides, which covers the rounding of position and
      // size. With margin 2, a box {10, 8, 6, 4} becomes {8, 6, 11, 9}.
      q = {q.x - margin, q.y - margin, q.w + 2 * margin + extra, q.h + 2 * margin + extra};
      ClearBox(map, q);
      if (ramp <= 0) continue;
      const FbBox outer = Clip({q.x - ramp, q.y - ramp, q.w + 2 * ramp, q.h + 2 * ramp}, map.width, map.height);
      for (int32_t y = outer.y; y < outer.y + outer.h; ++y)
        for (int32_t x = outer.x; x < outer.x + outer.w; ++x) {
          const int32_t dx = x < q.x ? q.x - x : x >= q.x + q.w ? x - (q.x + q.w - 1) : 0;
          const int32_t dy = y < q.y ? q.y - y : y >= q.y + q.h ? y - (q.y + q.h - 1) : 0;
          const int32_t d = std::max(dx, dy);
          // d counts cells to the cleared box along the farther axis. With ramp 4 a weight of 200
          // becomes 40 at d = 1 and 160 at d = 4, and stays 200 from d = 5 on. Where the ramps of
          // two boxes cross, both scalings apply.
          if (d > 0 && d <= ramp) At(map, x, y) = (uint8_t)(At(map, x, y) * d / (ramp + 1));
        }
    }
  }
}

// The images the effect makes, released (and the beautifier's records restored)
// whatever way it leaves.
struct Work {
  FbBeautifier* fb;
  GT_IMAGE savedAnalysis;
  uint32_t savedOwned;
  GT_IMAGE copy{}, blur{};
  bool keepSpots = false;
  // Both scratch records start empty, so that on an early exit the destructor finds either an
  // empty record or an image made during this run.
  explicit Work(FbBeautifier* b) : fb(b), savedAnalysis(b->analysis), savedOwned(b->analysisOwned) {
    fb->scratch[0] = GT_IMAGE{};
    fb->scratch[1] = GT_IMAGE{};
  }
  ~Work() {
    FbHeap* heap = fb->heap;
    FbFreeImage(heap, &blur);
    FbFreeImage(heap, &fb->scratch[0]);
    fb->scratch[0] = GT_IMAGE{};
    // The spot map outlives this object once detection has succeeded, because FbDeflashRepair
    // reads it from scratch[1]. On an error it goes with the rest.
    if (!keepSpots) {
      FbFreeImage(heap, &fb->scratch[1]);
      fb->scratch[1] = GT_IMAGE{};
    }
    // During the run fb->analysis is a plain copy of this record and shares its pixels. They are
    // released once, here, and then the saved record and its ownership mark are put back.
    FbFreeImage(heap, &copy);
    fb->analysis = savedAnalysis;
    fb->analysisOwned = savedOwned;
  }
};

// Moves a component from its list to another.
void MoveComponent(FbComponent* c, FbComponentLink* to) {
  c->link.previous->next = c->link.next;
  c->link.next->previous = c->link.previous;
  // The lists are circular with the head as sentinel, so linking before the head appends at the
  // tail.
  c->link.next = to;
  c->link.previous = to->previous;
  to->previous->next = &c->link;
  to->previous = &c->link;
}

// Steps 4.2 to 4.5 of the mask clean-up: small and stray components dropped, holes
// inside the kept ones filled (255).
void CleanComponents(FbBeautifier* fb, const Frame& fr, GT_IMAGE& mask) {
  FbComponentLink found, dropped;
  FbComponentListInit(&found);
  FbComponentListInit(&dropped);
  if (FbFindComponents(fb, &mask, &found, nullptr, kSkin) != SFB_OK || found.next == &found) {
    FbReleaseComponents(fb->heap, &found);
    return;
  }
  // Half a percent of the mask area: a 240 x 135 mask gives a limit of 162 cells.
  const int64_t limit = (int64_t)5 * mask.width * mask.height / 1000;
  uint32_t largest = 0;
  for (FbComponentLink* l = found.next; l != &found; l = l->next)
    largest = std::max(largest, FbComponentOf(l)->count);
  // If no component exceeds the limit, size drops none of them and the mask is not redrawn. The
  // kept list then just decides whose holes are filled.
  const bool rewrite = largest > limit;
  // Each face box on the mask, ends inclusive.
  auto toMask = [](int32_t v, int32_t s) { return (int32_t)((((((int64_t)v * s >> 9) + 1) >> 3) + 1) >> 1); };
  for (FbComponentLink* l = found.next; l != &found;) {
    FbComponent* c = FbComponentOf(l);
    // The next link is read first because MoveComponent rewrites the links of c.
    l = l->next;
    bool keep = !rewrite || c->count > limit;
    if (keep) {
      keep = false;
      for (int32_t i = 0; i < fb->workCount && !keep; ++i) {
        const FbWorkFace& w = fb->work[i];
        if (!w.inUse) continue;
        const int32_t x8 = toMask(w.face.box.x, fr.sx), y8 = toMask(w.face.box.y, fr.sy);
        const int32_t w8 = toMask(w.face.box.w, fr.sx), h8 = toMask(w.face.box.h, fr.sy);
        // Touching any one active face box by a single cell is enough to keep a component.
        keep = c->x1 <= x8 + w8 && x8 <= c->x2 && c->y1 <= y8 + h8 && y8 <= c->y2;
      }
    }
    if (!keep) MoveComponent(c, &dropped);
  }
  if (rewrite) {
    // The redraw works by clearing the whole mask and painting back the kept components from their
    // stored x, y pairs.
    for (int32_t y = 0; y < mask.height; ++y) std::memset(&At(mask, 0, y), 0, (size_t)mask.width);
    for (FbComponentLink* l = found.next; l != &found; l = l->next) {
      const FbComponent* c = FbComponentOf(l);
      for (uint32_t k = 0; k < c->count; ++k) At(mask, c->pixels[2 * k], c->pixels[2 * k + 1]) = kSkin;
    }
  }
  for (FbComponentLink* l = found.next; l != &found; l = l->next) {
    const FbComponent* c = FbComponentOf(l);
    const int32_t box[4] = {c->x1, c->y1, c->x2, c->y2};
    FbComponentLink holes;
    FbComponentListInit(&holes);
    if (FbFindComponents(fb, &mask, &holes, box, 0) == SFB_OK) {
      for (FbComponentLink* h = holes.next; h != &holes; h = h->next) {
        const FbComponent* o = FbComponentOf(h);
        // A zero area that reaches the border of the component's box is open to the outside. A
        // true hole is enclosed by skin cells and so lies strictly inside: in a component spanning
        // columns 10 to 20 it can span 11 to 19 at most.
        if (o->x1 == box[0] || o->y1 == box[1] || o->x2 == box[2] || o->y2 == box[3]) continue;
        for (uint32_t k = 0; k < o->count; ++k) At(mask, o->pixels[2 * k], o->pixels[2 * k + 1]) = 255;
      }
    }
    FbReleaseComponents(fb->heap, &holes);
  }
  FbReleaseComponents(fb->heap, &found);
  FbReleaseComponents(fb->heap, &dropped);
}

// Step 3 for one face: its skin colour model from the analysis copy and its skin
// marked in the mask. 0, 97 (no usable skin sample) or an error.
int32_t MarkFaceSkin(FbBeautifier* fb, const Frame& fr, FbWorkFace& w, GT_IMAGE& mask) {
  fb->chromaLevel = 15;
  fb->skinLine[0] = 15 * 30972;
  fb->skinLine[1] = 15 * 46747 - 2213826;
  const FbBox& a = w.analysisBox;
  // Learns from the middle two thirds of the box, away from hair and background. An analysis box
  // {0, 0, 120, 150} gives {20, 24, 80, 100}, the 25 being made even.
  FbBox s{(a.x + a.w / 6) & ~1, (a.y + a.h / 6) & ~1, (a.w - 2 * a.w / 6) & ~1, (a.h - 2 * a.h / 6) & ~1};
  s = Clip(s, fb->analysis.width, fb->analysis.height);
  // Clipping against an odd-sized plane can make the values odd again, so they are made even a
  // second time.
  s = {s.x & ~1, s.y & ~1, s.w & ~1, s.h & ~1};
  // Fewer than 2 x 2 samples: no colour model can be learnt from this face.
  if (s.w < 2 || s.h < 2) return SFB_PARTIAL;
  const int32_t rect[4] = {s.x, s.y, s.w, s.h};
  int32_t cov[9], mean[3];
  int32_t rc = FbColourCovariance(fb, rect, cov, mean);
  if (rc != SFB_OK) return rc;
  int64_t c16[9], v16[9], d16[3];
  // The covariance is raised from 7 to 16 fractional bits for the eigenvector solver, and the axes
  // are brought back to 7 below, the scale of the mean (sample value times 128).
  for (int k = 0; k < 9; ++k) c16[k] = (int64_t)cov[k] << 9;
  FbEigenSym3(c16, v16, d16, 16);
  int32_t axes[9];
  for (int k = 0; k < 9; ++k) axes[k] = (int32_t)(v16[k] >> 9);
  int32_t t0 = 0, t1 = 0;
  // t0 and t1 are the limits for the distance from the mean along the first two colour axes,
  // measured on this face's own samples.
  if ((rc = FbProjectionPercentile(fb, rect, &t0, axes, mean, 0)) != SFB_OK) return rc;
  if ((rc = FbProjectionPercentile(fb, rect, &t1, axes, mean, 1)) != SFB_OK) return rc;
  int32_t floorY = 60;
  // The darkest luma accepted as skin drops from 60 to 20 for a dim face: mean luma below 55, or
  // below 100 with a face whose shorter side is within 10 of a third of the shorter working side.
  // A mean of 50 gives 20, a mean of 110 keeps 60.
  if (mean[0] < 100 * 128) {
    const int32_t side = std::min(fr.ww, fr.wh) / 3;
    if (std::abs(side - std::min(a.w, a.h)) < 10 || mean[0] < 55 * 128) floorY = 20;
  }
  FbBox b{};
  FbRolledFaceBoxWide(&w.face, &b, fr.ww, fr.wh);
  const int64_t fmx = (int64_t)mask.width * 1024 / fr.ww, fmy = (int64_t)mask.height * 1024 / fr.wh;
  const int32_t xm = std::clamp(R10(b.x, fmx), 0, mask.width - 1);
  const int32_t ym = std::clamp(R10(b.y, fmy), 0, mask.height - 1);
  const int32_t wm = std::clamp(R10(b.w, fmx), 0, mask.width - xm);
  const int32_t hm = std::clamp(R10(b.h, fmy), 0, mask.height - ym);
  int32_t xf = R10(b.x, fr.sx);
  const int32_t yf = R10(b.y, fr.sy);
  const FbFormatInfo* info = FbFormatInfoOf(fb->bound.format);
  // Packed formats store two pixels per chroma pair, so reading starts on an even column. The step
  // of 8 keeps the later columns even too.
  if (info && info->layout == FbLayout::PackedPairs) xf &= ~1;
  int64_t sum[3] = {0, 0, 0}, count = 0;
  for (int32_t j = 0; j < hm; ++j) {
    // One image pixel stands for a whole mask cell. Cells whose pixel falls outside the image are
    // left unmarked.
    const int64_t Y = (int64_t)yf + 8 * j;
    if (Y < 0 || Y >= fr.H) continue;
    for (int32_t i = 0; i < wm; ++i) {
      const int64_t X = (int64_t)xf + 8 * i;
      if (X < 0 || X >= fr.W) continue;
      uint8_t px[3];
      fb->adapters.readPixel(&fb->bound, (int32_t)X, (int32_t)Y, px);
      // Deep shadow and near-white pixels are left out of the colour test and the mean. A strong
      // highlight therefore leaves a gap in the mask, which the closing and hole filling can cover
      // afterwards.
      if (px[0] <= floorY || px[0] >= 240) continue;
      int64_t p[2] = {0, 0};
      // Projects the pixel's difference from the mean onto axis k, held in column k of the matrix.
      // The product of two 7-bit fractions is shifted back by 7 so that it compares with t0 and
      // t1.
      for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 3; ++c)
          p[k] += ((int64_t)axes[c * 3 + k] * ((int64_t)px[c] * 128 - mean[c])) >> 7;
      if (std::llabs(p[0]) > t0 || std::llabs(p[1]) > t1) continue;
      At(mask, xm + i, ym + j) = kSkin;
      for (int c = 0; c < 3; ++c) sum[c] += px[c];
      ++count;
    }
  }
  // With no accepted pixel there is nothing to average. Stopping here also keeps the divisions
  // below from dividing by 0.
  if (count == 0) return SFB_PARTIAL;
  // BlendRegion later uses the two chroma means as the goal colour for this face.
  w.meanSkinY = (int32_t)(sum[0] / count);
  w.meanSkinCb = (int32_t)(sum[1] / count);
  w.meanSkinCr = (int32_t)(sum[2] / count);
  return SFB_OK;
}

// Step 6 for one face: its hot spots marked in the spot map and its results.
void FindHotSpots(FbBeautifier* fb, const Frame& fr, FbWorkFace& w, GT_IMAGE& mask,
                  GT_IMAGE& blur, GT_IMAGE& spot) {
  FbBox s{};
  FbRolledFaceBoxNarrow(&w.face, &s, fr.ww, fr.wh);
  const FbBox f = Clip(fr.ToImage(s), fr.W, fr.H);
  const FbBox m = Clip({CeilDiv(f.x, 8), CeilDiv(f.y, 8), CeilDiv(f.w, 8), CeilDiv(f.h, 8)}, mask.width, mask.height);
  const FbBox q = Clip({CeilDiv(f.x, 4), CeilDiv(f.y, 4), CeilDiv(f.w, 4), CeilDiv(f.h, 4)}, spot.width, spot.height);
  int64_t skin = 0;
  int32_t level = 0;
  for (int32_t y = m.y; y < m.y + m.h; ++y)
    for (int32_t x = m.x; x < m.x + m.w; ++x)
      if (At(mask, x, y)) {
        // Counts the skin cells and takes the brightest blurred value among them, which becomes
        // the reference level for the whole face.
        ++skin;
        level = std::max<int32_t>(level, At(blur, x, y));
      }
  // Cleared before the early returns, so a face without skin or hot pixels does not keep a flag
  // from an earlier run.
  w.spotFlag = 0;
  if (skin == 0) return;
  // The library's box filter may leave a flat area one level below its value, so a
  // pixel counts as hot only above the level plus that one step: flat skin is never
  // brighter than its own blur.
  const int32_t T = std::min(level + 1, 230);
  int64_t hot = 0;
  for (int32_t j = 0; j < q.h; ++j) {
    // A mask cell spans two spot cells each way, and a spot cell spans four image pixels. Hence j
    // / 2 for the mask and 4 * j for the image, both counted from the same face corner.
    const int32_t my = m.y + j / 2, Y = f.y + 4 * j;
    if (my >= mask.height || Y >= fr.H) break;
    for (int32_t i = 0; i < q.w; ++i) {
      const int32_t mx = m.x + i / 2, X = f.x + 4 * i;
      if (mx >= mask.width || X >= fr.W) break;
      if (!At(mask, mx, my)) continue;
      uint8_t px[3];
      fb->adapters.readPixel(&fb->bound, X, Y, px);
      // The threshold is capped at 230, so on very bright skin a pixel above 230 counts as hot
      // even when its surroundings are as bright.
      if (px[0] <= T) continue;
      At(spot, q.x + i, q.y + j) = kHot;
      ++hot;
    }
  }
  if (hot == 0) return;
  const int32_t side = std::max(w.face.box.w, w.face.box.h);
  // Four spot cells cover one skin cell, so the test asks whether more than half a percent of the
  // skin is hot. With 5000 skin cells the switch comes above 100 spot cells; a face side of 160
  // then gives radius 10 instead of 5. The cap at 255 fits the one-byte field.
  w.radius = (uint8_t)std::min(255, 100 * hot > 2 * skin ? side / 16 : side / 32);
  w.highlightLevel = level;
  w.spotFlag = 1;
}

}  // namespace

int32_t FbDeflashDetect(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  if (!fb->work || fb->workCount <= 0) return SFB_PARTIAL;
  Frame fr;
  if (!Frame::Of(fb, &fr) || !fb->adapters.readPixel) return SFB_ERR_BAD_ARGUMENT;
  if (!FbSkinFormatSupported(fb->bound.format)) return SFB_ERR_UNSUPPORTED;
  FbHeap* heap = fb->heap;

  // 1. Eligible faces: both eye boxes.
  int32_t minFace = std::max(fr.W, fr.H);
  // Looks for at least one face with both eyes and for the shortest face side in image pixels.
  // That side sets the size of the luma blur below: 480 gives 480 / 48 = 10.
  bool any = false;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    FbWorkFace& w = fb->work[i];
    if (!w.inUse) continue;
    if (!HasBothEyes(w)) {
      w.spotFlag = 0;
      continue;
    }
    any = true;
    minFace = std::min({minFace, R10(w.face.box.w, fr.sx), R10(w.face.box.h, fr.sy)});
  }
  if (!any) return SFB_PARTIAL;

  Work work(fb);
  // 2. The analysis copy.
  int32_t rc = FbResampleImage(heap, &fb->bound, (uint32_t)fb->analysisWidth,
                               (uint32_t)fb->analysisHeight, &work.copy);
  if (rc != SFB_OK) {
    work.copy = GT_IMAGE{};
    return rc;
  }
  // MarkFaceSkin samples fb->analysis, so the copy stands in for it until the Work object puts the
  // saved record back.
  fb->analysis = work.copy;
  fb->analysisOwned = 0;  // released here, not by the beautifier

  // 3. Skin mask at an eighth of the image.
  GT_IMAGE& mask = fb->scratch[0];
  if (AllocGrey(heap, &mask, CeilDiv(fr.W, 8), CeilDiv(fr.H, 8)) != SFB_OK) return SFB_ERR_NO_MEMORY;
  int32_t widest = 0;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    FbWorkFace& w = fb->work[i];
    // Faces without both eyes still contribute skin to the mask, although no hot spots are looked
    // for on them later.
    if (!w.inUse || w.face.box.w <= 0 || w.face.box.h <= 0) continue;
    rc = MarkFaceSkin(fb, fr, w, mask);
    if (rc != SFB_OK) return rc;  // 97 for a face without usable skin, or an error
    widest = std::max(widest, w.analysisBox.w);
  }

  // 4. Mask clean-up: a closing with holes filled in between.
  const uint32_t r = (uint32_t)std::min<int64_t>(5, (int64_t)widest * fr.W / fr.ww / 80);
  const uint32_t mw = (uint32_t)mask.width, mh = (uint32_t)mask.height;
  // Grows the skin over neighbouring zero cells to bridge small gaps. The reach is the widest face
  // in image pixels divided by 80, at most 5: an analysis box 100 wide at an image-to-working
  // ratio of 3 gives 300 / 80 = 3.
  rc = FbDilateMaskValue(heap, mask.plane[0].data, mw, mh, mask.plane[0].data, r, kSkin, 0);
  if (rc != SFB_OK) return rc;
  CleanComponents(fb, fr, mask);
  // Takes the growth back by spreading 0 over skin cells with the same reach. It has to follow
  // CleanComponents, which needs the gaps still bridged to recognise enclosed holes.
  rc = FbDilateMaskValue(heap, mask.plane[0].data, mw, mh, mask.plane[0].data, r, 0, kSkin);
  if (rc != SFB_OK) return rc;

  // 5. Blurred luma at the mask size.
  if (AllocGrey(heap, &work.blur, mask.width, mask.height) != SFB_OK) return SFB_ERR_NO_MEMORY;
  SfbExtractChannel(&fb->bound, 0, nullptr, &work.blur);
  // Smooths the luma so that the level taken on the skin reflects shading across the face rather
  // than single bright pixels.
  FbBoxFilter(fb, &work.blur, nullptr, (uint32_t)(minFace / 48), 1);

  // 6. Hot spots at a quarter of the image.
  GT_IMAGE& spot = fb->scratch[1];
  if (AllocGrey(heap, &spot, fr.qw, fr.qh) != SFB_OK) return SFB_ERR_NO_MEMORY;
  bool spots = false;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    FbWorkFace& w = fb->work[i];
    if (!w.inUse || !HasBothEyes(w)) continue;
    FindHotSpots(fb, fr, w, mask, work.blur, spot);
    spots = spots || w.spotFlag;
  }
  // 7. Eyes and mouth hold no spot.
  if (spots) ProtectEyesAndMouth(fb, fr, spot, 0, 0, true);
  // Set last, so that each failure above still releases the spot map. From here on the caller has
  // to free scratch[1], even when no face was flagged.
  work.keepSpots = true;
  return SFB_OK;
}

// Returns early when detection did not succeed, as no spot map is left from that run. Without a
// flagged face the repair is skipped, the image stays as it is and the result is still SFB_OK.
int32_t FbDeflash(FbBeautifier* fb) {
  int32_t rc = FbDeflashDetect(fb);
  if (rc != SFB_OK) return rc;
  bool spots = false;
  for (int32_t i = 0; i < fb->workCount; ++i) spots = spots || (fb->work[i].inUse && fb->work[i].spotFlag);
  if (spots) rc = FbDeflashRepair(fb);
  FbFreeImage(fb->heap, &fb->scratch[1]);
  fb->scratch[1] = GT_IMAGE{};
  return rc;
}

namespace {

// The face pointer refers into fb->work and is not owned. A region absorbed by another stays in
// the array with active set to false, so loops over regions must test it.
struct Region {
  FbWorkFace* face;
  FbBox box;
  bool active;
};

int64_t Area(const FbBox& b) { return (int64_t)b.w * b.h; }

// Step 1 of the repair: the 0/255 spot map becomes feathered weights scaled by the
// strength. False when its maps cannot be allocated (the spots then serve as weights).
bool BuildWeights(FbBeautifier* fb, const Frame& fr, GT_IMAGE& spot, const uint8_t tbl[256]) {
  FbHeap* heap = fb->heap;
  // The feathering works at half the spot map's size, an eighth of the image, and the result is
  // enlarged back at the end. Until that last step the spot map is just read, so a false return
  // leaves it unchanged for the caller's fallback.
  const int32_t sw = fr.qw / 2, sh = fr.qh / 2;
  if (sw < 1 || sh < 1) return false;
  const int32_t f8x = fr.sx / 8, f8y = fr.sy / 8;
  int32_t ux0 = INT32_MAX, uy0 = INT32_MAX, ux1 = INT32_MIN, uy1 = INT32_MIN;
  int32_t m = std::max(sw, sh);
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!w.inUse) continue;
    FbBox s{};
    FbRolledFaceBoxNarrow(&w.face, &s, fr.ww, fr.wh);
    const FbBox b{R10(s.x, f8x), R10(s.y, f8y), R10(s.w, f8x), R10(s.h, f8y)};
    ux0 = std::min(ux0, b.x), uy0 = std::min(uy0, b.y);
    ux1 = std::max(ux1, b.x + b.w), uy1 = std::max(uy1, b.y + b.h);
    // m ends as the shortest side among the face boxes and half the map, and it scales the blur
    // sizes below, so the feather grows with the smallest face.
    m = std::min({m, b.w, b.h});
  }
  if (ux0 >= ux1 || uy0 >= uy1) return false;
  m = std::max(m, 0);
  const int32_t g = m / 4;
  // The union of the face boxes is widened by a quarter of m to leave room for the feather, then
  // held inside the map and made even.
  ux0 = std::max(0, ux0 - g), uy0 = std::max(0, uy0 - g);
  ux1 = std::min(sw, ux1 + g), uy1 = std::min(sh, uy1 + g);
  FbBox u{ux0 & ~1, uy0 & ~1, (ux1 - (ux0 & ~1)) & ~1, (uy1 - (uy0 & ~1)) & ~1};
  if (u.w <= 0 || u.h <= 0) return false;
  const int32_t urect[4] = {u.x, u.y, u.w, u.h};

  GT_IMAGE spread{}, weight{};
  if (AllocGrey(heap, &spread, sw, sh) != SFB_OK) return false;
  if (AllocGrey(heap, &weight, sw, sh) != SFB_OK) {
    FbFreeImage(heap, &spread);
    return false;
  }
  for (int32_t y = u.y; y < u.y + u.h; ++y)
    for (int32_t x = u.x; x < u.x + u.w; ++x)
      At(spread, x, y) = (At(spot, 2 * x, 2 * y) | At(spot, 2 * x + 1, 2 * y) |
                          At(spot, 2 * x, 2 * y + 1) | At(spot, 2 * x + 1, 2 * y + 1))
                             ? 255
                             : 0;
  // Blurring and cutting at 16 widens the spots and joins close ones. Below m = 30 the blur size
  // would be 0, so the step is left out.
  if (m >= 30) {
    FbBoxFilter(fb, &spread, urect, (uint32_t)(m / 30), 1);
    for (int32_t y = u.y; y < u.y + u.h; ++y)
      for (int32_t x = u.x; x < u.x + u.w; ++x) At(spread, x, y) = At(spread, x, y) > 16 ? 255 : 0;
  }
  // The hard spots are kept in one map while the other is blurred into a halo. Taking the larger
  // of the two below holds the spot itself at full weight with the falloff around it, before the
  // strength table is applied.
  std::memcpy(weight.plane[0].data, spread.plane[0].data, (size_t)sw * sh);
  FbBoxFilter(fb, &spread, urect, (uint32_t)(m / 8), 1);
  for (int32_t y = u.y; y < u.y + u.h; ++y)
    for (int32_t x = u.x; x < u.x + u.w; ++x)
      At(weight, x, y) = tbl[std::max(At(weight, x, y), FbDeflashTables.falloff[At(spread, x, y)])];
  FbBoxFilter(fb, &weight, urect, (uint32_t)std::max(2, m / 24), 1);
  // Overwrites the 0/255 spots with the finished weights; from here on the map no longer says
  // which pixels were hot.
  FbUpscaleGray(&weight, &spot);
  FbFreeImage(heap, &spread);
  FbFreeImage(heap, &weight);
  return true;
}

// Blends one region's targets into the bound image under the weights.
int32_t BlendRegion(FbBeautifier* fb, const Frame& fr, GT_IMAGE& spot, GT_IMAGE& lumaT,
                    GT_IMAGE& cbT, GT_IMAGE& crT, const FbBox& q, const FbBox& m,
                    const FbWorkFace& face) {
  GT_IMAGE& im = fb->bound;
  const int32_t tr[4] = {q.x, q.y, q.w, q.h}, pr[4] = {m.x, m.y, m.w, m.h};
  const uint8_t goalCb = (uint8_t)std::clamp(face.meanSkinCb, 0, 255);
  const uint8_t goalCr = (uint8_t)std::clamp(face.meanSkinCr, 0, 255);
  // m bounds the nonzero weights in spot cells of four pixels, so this is the image pixel where
  // blending starts. q places the target maps, whose first sample belongs to the region's corner.
  const int32_t x = 4 * m.x, y = 4 * m.y;
  int32_t rc;
  switch (im.format) {
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_YUV420_PLANAR:
      if ((rc = FbDeflashBlend(0, &im, &lumaT, &spot, x, y, tr, pr, 0)) != SFB_OK) return rc;
      if ((rc = FbDeflashBlend(1, &im, &cbT, &spot, x, y, tr, pr, goalCb)) != SFB_OK) return rc;
      return FbDeflashBlend(2, &im, &crT, &spot, x, y, tr, pr, goalCr);
    case GT_FORMAT_NV12: {
      if ((rc = FbDeflashBlend(0, &im, &lumaT, &spot, x, y, tr, pr, 0)) != SFB_OK) return rc;
      const GT_PLANE& c = im.plane[1];
      // Cb and Cr alternate in the second plane, so both views step by 2 and Cr starts one byte
      // later. Start and size are halved both ways to match the 2 x 2 subsampling.
      const FbSampleView cb{c.data, c.stride, 2, fr.W / 2, fr.H / 2};
      const FbSampleView cr{c.data + 1, c.stride, 2, fr.W / 2, fr.H / 2};
      if ((rc = FbDeflashBlendSamples(cb, false, &cbT, &spot, x / 2, y / 2, 2, 2, fr.qw, fr.qh, tr,
                                      pr, goalCb)) != SFB_OK)
        return rc;
      return FbDeflashBlendSamples(cr, false, &crT, &spot, x / 2, y / 2, 2, 2, fr.qw, fr.qh, tr, pr,
                                   goalCr);
    }
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: {
      const FbFormatInfo* f = FbFormatInfoOf(im.format);
      const GT_PLANE& p = im.plane[0];
      const FbSampleView luma{p.data + f->luma.offset, p.stride, 2, fr.W, fr.H};
      // In packed rows each chroma component recurs every 4 bytes and luma every 2. Chroma is
      // halved across but not down, hence x / 2 with y and the factors 2 and 1.
      const FbSampleView cb{p.data + f->cb.offset, p.stride, 4, fr.W / 2, fr.H};
      const FbSampleView cr{p.data + f->cr.offset, p.stride, 4, fr.W / 2, fr.H};
      if ((rc = FbDeflashBlendSamples(luma, true, &lumaT, &spot, x, y, 1, 1, fr.qw, fr.qh, tr, pr,
                                      0)) != SFB_OK)
        return rc;
      if ((rc = FbDeflashBlendSamples(cb, false, &cbT, &spot, x / 2, y, 2, 1, fr.qw, fr.qh, tr, pr,
                                      goalCb)) != SFB_OK)
        return rc;
      return FbDeflashBlendSamples(cr, false, &crT, &spot, x / 2, y, 2, 1, fr.qw, fr.qh, tr, pr,
                                   goalCr);
    }
    default:
      return SFB_ERR_UNSUPPORTED;
  }
}

// The region of every face with the spot flag (its narrow box grown by a quarter of
// its width), overlapping regions merged: the one with the smaller area gives way to
// the other, which takes their union box and keeps its own face's results.
int32_t BuildRegions(FbBeautifier* fb, const Frame& fr, Region* regions) {
  int32_t count = 0;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    FbWorkFace& w = fb->work[i];
    if (!w.inUse || !w.spotFlag) continue;
    FbBox s{};
    FbRolledFaceBoxNarrow(&w.face, &s, fr.ww, fr.wh);
    const int32_t g = w.face.box.w / 4;
    // A narrow box {100, 90, 80, 100} with a face width of 80 grows by 20 to {80, 70, 120, 140}.
    // The far sides are held to the working size and the values made even.
    const int32_t x = std::max(0, s.x - g), y = std::max(0, s.y - g);
    const int32_t bw = std::min(fr.ww - x, s.w + 2 * g), bh = std::min(fr.wh - y, s.h + 2 * g);
    regions[count++] = {&w, {x & ~1, y & ~1, std::max(bw, 0) & ~1, std::max(bh, 0) & ~1}, true};
  }
  // A union box can reach a region that was clear of both parts, so the search starts over after
  // each merge. It ends because each merge deactivates one region.
  for (bool merged = true; merged;) {
    merged = false;
    for (int32_t i = 0; i < count && !merged; ++i) {
      if (!regions[i].active) continue;
      for (int32_t j = i + 1; j < count && !merged; ++j) {
        if (!regions[j].active) continue;
        const FbBox& a = regions[i].box;
        const FbBox& b = regions[j].box;
        // Strict comparisons, so regions that share just an edge are merged too.
        if (std::max(a.x, b.x) > std::min(a.x + a.w, b.x + b.w) ||
            std::max(a.y, b.y) > std::min(a.y + a.h, b.y + b.h))
          continue;
        const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
        const FbBox u{x0, y0, std::max(a.x + a.w, b.x + b.w) - x0, std::max(a.y + a.h, b.y + b.h) - y0};
        // On equal areas the earlier region gives way. Areas and union are taken before a box is
        // overwritten, as a and b refer to the stored boxes.
        const bool jGives = Area(b) < Area(a);
        regions[jGives ? j : i].active = false;
        regions[jGives ? i : j].box = u;
        merged = true;
      }
    }
  }
  return count;
}

// A working box on the spot map as the repair places it: (((v * s) >> 9) + 1) >> 3.
FbBox QuarterBox(const Frame& fr, const FbBox& b) {
  auto q = [](int32_t v, int32_t s) { return (int32_t)(((((int64_t)v * s) >> 9) + 1) >> 3); };
  return {q(b.x, fr.sx), q(b.y, fr.sy), q(b.w, fr.sx), q(b.h, fr.sy)};
}

void MapThrough(GT_IMAGE& g, const uint8_t curve[256]) {
  for (int32_t y = 0; y < g.height; ++y)
    for (int32_t x = 0; x < g.width; ++x) At(g, x, y) = curve[At(g, x, y)];
}

}  // namespace

int32_t FbDeflashRepair(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  if (!FbSkinFormatSupported(fb->bound.format)) return SFB_ERR_UNSUPPORTED;
  Frame fr;
  if (!Frame::Of(fb, &fr)) return SFB_ERR_BAD_ARGUMENT;
  GT_IMAGE& spot = fb->scratch[1];
  // The spot map must still have the size that this frame calls for, so a repair without a
  // matching detection is refused before the image is touched.
  if (spot.format != GT_FORMAT_GRAY8 || spot.width != fr.qw || spot.height != fr.qh ||
      !FbImageRecordFits(&spot, 1))
    return SFB_ERR_BAD_ARGUMENT;
  int32_t n = 0;
  for (int32_t i = 0; i < fb->workCount; ++i)
    if (fb->work[i].inUse && fb->work[i].spotFlag) ++n;
  if (n == 0) return SFB_OK;
  FbHeap* heap = fb->heap;

  // 1. Weights, scaled by the strength.
  const uint32_t strength = fb->config.strength[FB_EFFECT_DEFLASH];
  // Together with the table this scales a weight by strength / 340. At strength 255 f is 3072 and
  // a full weight of 255 becomes 191; at 100 it becomes 75. The correction thus stays partial even
  // at full strength.
  const int64_t f = (int64_t)strength * 4096 / 340;
  uint8_t tbl[256];
  for (int i = 0; i < 256; ++i) tbl[i] = (uint8_t)((((int64_t)i * f >> 11) + 1) >> 1);
  if (!BuildWeights(fb, fr, spot, tbl)) {
    // Without the feathering maps the spots themselves are the weights, still scaled.
    for (int32_t y = 0; y < spot.height; ++y)
      for (int32_t x = 0; x < spot.width; ++x) At(spot, x, y) = tbl[At(spot, x, y)];
  }
  // The feathering spreads weights around the spots; eyes and mouth stay untouched,
  // including the blocks whose corners reach into them, and the weights fade out over
  // four cells (16 pixels) before them.
  ProtectEyesAndMouth(fb, fr, spot, 2, 4, false);

  // 2. Repair regions: overlapping faces merged, the larger keeping its results.
  Region* regions = FbHeapAllocArray<Region>(heap, (uint64_t)n);
  if (!regions) return SFB_ERR_NO_MEMORY;
  const int32_t count = BuildRegions(fb, fr, regions);

  // 3. Each region pulled toward its targets.
  const FbFormatInfo* info = FbFormatInfoOf(fb->bound.format);
  const int32_t hs = 1 << info->xShift, vs = 1 << info->yShift;
  int32_t rc = SFB_OK;
  for (int32_t k = 0; k < count && rc == SFB_OK; ++k) {
    if (!regions[k].active) continue;
    const FbWorkFace& face = *regions[k].face;
    const FbBox& b = regions[k].box;
    // The smoothing radius converted from working pixels to spot cells: 10 with a 480 cell map
    // over a working width of 640 gives 7. The blurs below raise it to at least 3.
    const int32_t rq = (int32_t)((int64_t)face.radius * fr.qw / fr.ww);
    FbBox q = QuarterBox(fr, b);
    if (q.w <= 0 || q.h <= 0) {
      rc = SFB_ERR_BAD_ARGUMENT;
      break;
    }
    q = Clip(q, fr.qw, fr.qh);
    if (q.w <= 0 || q.h <= 0) {
      rc = SFB_ERR_BAD_ARGUMENT;
      break;
    }
    // Finds the box around the nonzero weights so that blending covers no more than it must. A
    // region whose weights have all been cleared, for example by the eye and mouth protection, is
    // skipped without an error.
    int32_t mx0 = INT32_MAX, my0 = INT32_MAX, mx1 = -1, my1 = -1;
    for (int32_t y = q.y; y < q.y + q.h; ++y)
      for (int32_t x = q.x; x < q.x + q.w; ++x)
        if (At(spot, x, y)) {
          mx0 = std::min(mx0, x), my0 = std::min(my0, y);
          mx1 = std::max(mx1, x), my1 = std::max(my1, y);
        }
    if (mx1 < 0) continue;
    const FbBox m{mx0, my0, mx1 - mx0 + 1, my1 - my0 + 1};
    const FbBox full = Clip(fr.ToImage(b), fr.W, fr.H);
    if (full.w <= 0 || full.h <= 0) {
      rc = SFB_ERR_BAD_ARGUMENT;
      break;
    }
    const int32_t frect[4] = {full.x, full.y, full.w, full.h};
    // A region thinner than one chroma sample would give an empty chroma target, so it is refused
    // before anything is allocated.
    if (q.w / hs == 0 || q.h / vs == 0) {
      rc = SFB_ERR_BAD_ARGUMENT;
      break;
    }
    GT_IMAGE lumaT{}, cbT{}, crT{};
    if (AllocGrey(heap, &lumaT, q.w, q.h) != SFB_OK || AllocGrey(heap, &cbT, q.w / hs, q.h / vs) != SFB_OK ||
        AllocGrey(heap, &crT, q.w / hs, q.h / vs) != SFB_OK) {
      rc = SFB_ERR_NO_MEMORY;
    } else {
      SfbExtractChannel(&fb->bound, 0, frect, &lumaT);
      FbBoxFilter(fb, &lumaT, nullptr, (uint32_t)std::max(3, rq), 1);
      // The luma curve depends on the level found at detection: the strong one up to 183, the mild
      // one from 184 to 224. Above 224 the blurred luma is used as it is.
      if (face.highlightLevel <= 183) MapThrough(lumaT, FbDeflashTables.lumaStrong);
      else if (face.highlightLevel <= 224) MapThrough(lumaT, FbDeflashTables.lumaMild);
      SfbExtractChannel(&fb->bound, 1, frect, &cbT);
      SfbExtractChannel(&fb->bound, 2, frect, &crT);
      FbBoxFilter(fb, &cbT, nullptr, (uint32_t)std::max(3, rq / 2), 1);
      FbBoxFilter(fb, &crT, nullptr, (uint32_t)std::max(3, rq / 2), 1);
      // Cr has its own limits: one curve up to 199, the other from 200 to 224, none above. Cb is
      // blurred but goes through no curve.
      if (face.highlightLevel <= 199) MapThrough(crT, FbDeflashTables.redChroma);
      else if (face.highlightLevel <= 224) MapThrough(crT, FbDeflashTables.redChromaStrong);
      rc = BlendRegion(fb, fr, spot, lumaT, cbT, crT, q, m, face);
    }
    // The three records start empty, so releasing them also suits the case where an allocation
    // failed partway.
    FbFreeImage(heap, &lumaT);
    FbFreeImage(heap, &cbT);
    FbFreeImage(heap, &crT);
  }
  FbHeapFree(heap, regions);
  return rc;
}

// Reports the regions the repair would use, in spot-map cells and not clipped to the map. The
// result counts the kept regions even beyond capacity, so a call with a null out asks for the
// number needed; 0 also stands for a failed allocation.
int32_t FbDeflashRegions(FbBeautifier* fb, FbBox* out, int32_t capacity) {
  Frame fr;
  if (!fb || !Frame::Of(fb, &fr)) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < fb->workCount; ++i)
    if (fb->work[i].inUse && fb->work[i].spotFlag) ++n;
  if (n == 0) return 0;
  Region* regions = FbHeapAllocArray<Region>(fb->heap, (uint64_t)n);
  if (!regions) return 0;
  const int32_t count = BuildRegions(fb, fr, regions);
  int32_t kept = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (!regions[k].active) continue;
    if (out && kept < capacity) out[kept] = QuarterBox(fr, regions[k].box);
    ++kept;
  }
  FbHeapFree(fb->heap, regions);
  return kept;
}

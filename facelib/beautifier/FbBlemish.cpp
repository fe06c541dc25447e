/*
 * Softens reddish spots on smooth skin, face by face, directly in the bound image. RemoveOnFace
 * analyses a reduced copy of the face's surroundings, combining flatness, skin and redness into a
 * spot map, which it places in a slightly larger box and limits to the face interior as a weight
 * map. Repair then blends the full-resolution planes with blurred targets under that weight.
 * Temporary images belong to FaceImages or LentScratch and are released on every return path.
 * Analysis comes before the first write, so a failure up to that point leaves the picture
 * unchanged. FbRemoveBlemishes merges the results of the faces into one status.
 */
#include "facelib/beautifier/FbBlemish.h"

#include "facelib/retouch/FbBlemishSupport.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbChannel.h"
#include "facelib/retouch/FbDeflashSupport.h"
#include "facelib/retouch/FbEigen.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"
#include "facelib/retouch/FbPixelRead.h"
#include "facelib/retouch/FbSkinColour.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Passed to the image functions as an int32_t[4] through data(), so the members must stay in the
// order x, y, w, h, with nothing added.
struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  const int32_t* data() const { return &x; }
  bool empty() const { return w <= 0 || h <= 0; }
};
static_assert(sizeof(Rect) == 4 * sizeof(int32_t));

// round(v * s / 1024) for the 10-bit working-to-full factors.
int32_t Scale10(int32_t v, int32_t s) {
  // For example 100 at a factor of 1920 (1.875) is 187.5 and gives 188. The product is 64-bit
  // because both operands can be large.
  const int64_t p = (int64_t)v * s;
  return (int32_t)(((p >> 9) + 1) >> 1);
}

int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so an inexact quotient of operands with different signs is
  // lowered by one: -7 / 2 gives -4, not -3.
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int32_t LargestPowerOfTwoAtMost(int64_t n) {
  // Gives 1 for n below 1 as well, so the result can be used as a divisor. It stops at 2^29,
  // before doubling could overflow.
  int32_t p = 1;
  while ((int64_t)p * 2 <= n && p < (1 << 29)) p *= 2;
  return p;
}

struct Evens {
  bool x, y;  // round x and w (y and h) down to even
};

Rect Even(Rect r, Evens e) {
  // Origin and size are rounded down separately, so the right and lower edges can only move inward
  // and a rectangle inside the image stays inside. For example x = 5, w = 5 becomes 4 and 4.
  if (e.x) r.x &= ~1, r.w &= ~1;
  if (e.y) r.y &= ~1, r.h &= ~1;
  return r;
}

// Origin clamped into the image, size clamped to what remains of it.
Rect ClampToImage(Rect r, int32_t W, int32_t H) {
  // A moved origin does not shorten the rectangle: x = -10, w = 50 in a wide image becomes 0 and
  // 50, not 0 and 40. W and H must be at least 1, or the clamp bounds would cross.
  r.x = std::clamp(r.x, 0, W - 1);
  r.y = std::clamp(r.y, 0, H - 1);
  r.w = std::clamp(r.w, 0, W - r.x);
  r.h = std::clamp(r.h, 0, H - r.y);
  return r;
}

Rect Divide(const Rect& r, int32_t D, Evens e) {
  // Evenness has to be restored after dividing, since an even value can become odd: 6 / 2 = 3 is
  // lowered to 2.
  return Even({r.x / D, r.y / D, r.w / D, r.h / D}, e);
}

// Every image one face makes; all go back to the heap when the face is done.
struct FaceImages {
  explicit FaceImages(FbHeap* h) : heap(h) {}
  ~FaceImages() {
    // A new image member must be added to this list too, or it leaks.
    for (GT_IMAGE* img : {&work, &luma, &blur, &diff, &flatSmall, &flat, &red, &redMean, &spot,
                          &weight, &interior, &work2, &split, &target[0], &target[1], &target[2]})
      FbFreeImage(heap, img);
  }
  FbHeap* heap;
  GT_IMAGE work{}, luma{}, blur{}, diff{}, flatSmall{}, flat{}, red{}, redMean{}, spot{};
  GT_IMAGE weight{}, interior{}, work2{}, split{}, target[3]{};
};

// Fills the w visible bytes of each row; padding up to the stride is not set.
int32_t Grey(FbHeap* heap, GT_IMAGE* img, int32_t w, int32_t h, uint8_t fill) {
  const int32_t rc = FbAllocImage(heap, img, (uint32_t)w, (uint32_t)h, GT_FORMAT_GRAY8);
  if (rc != SFB_OK) return rc;
  for (int32_t y = 0; y < h; ++y)
    std::memset(img->plane[0].data + (size_t)y * img->plane[0].stride, fill, (size_t)w);
  return SFB_OK;
}

uint8_t* Row(const GT_IMAGE& g, int32_t y) { return g.plane[0].data + (size_t)y * g.plane[0].stride; }

int32_t CopyGrey(FbHeap* heap, const GT_IMAGE& src, GT_IMAGE* dst) {
  const int32_t rc = Grey(heap, dst, src.width, src.height, 0);
  if (rc != SFB_OK) return rc;
  for (int32_t y = 0; y < src.height; ++y) std::memcpy(Row(*dst, y), Row(src, y), (size_t)src.width);
  return SFB_OK;
}

// The beautifier's scratch record k lent for one face and given back as it was.
class LentScratch {
 public:
  // The old record is saved and the slot zeroed, so that a new allocation neither overwrites nor
  // frees what the beautifier keeps there. While the object lives, functions that receive fb find
  // the lent image in scratch[k].
  LentScratch(FbBeautifier* fb, int k) : fb_(fb), k_(k), saved_(fb->scratch[k]) {
    std::memset(&fb->scratch[k], 0, sizeof(GT_IMAGE));
  }
  ~LentScratch() {
    FbFreeImage(fb_->heap, &fb_->scratch[k_]);
    fb_->scratch[k_] = saved_;
  }
  GT_IMAGE& image() { return fb_->scratch[k_]; }

 private:
  FbBeautifier* fb_;
  int k_;
  GT_IMAGE saved_;
};

// Step 7: 255 - 17 x (local mean deviation of luma) on a reduction to about 80
// pixels, 0 where the deviation is 16 or more, enlarged to the work size.
int32_t FlatnessMap(FbBeautifier* fb, FaceImages& im, Evens ev) {
  FbHeap* heap = fb->heap;
  const int32_t w = im.work.width, h = im.work.height;
  int32_t rc = Grey(heap, &im.luma, w, h, 0);
  if (rc != SFB_OK) return rc;
  SfbExtractChannel(&im.work, 0, nullptr, &im.luma);

  const int64_t longer = std::max(w, h);
  // q is the reduction with 8 fractional bits, z its rounded value, and D2 the power of two
  // nearest to z, the smaller on a tie. For a longer side of 520, q = 1664 and z = 7, which is
  // nearer 8 than 4, so the reduced side is 65.
  const int64_t q = longer <= 80 ? 256 : longer * 256 / 80;
  const int64_t z = ((q >> 7) + 1) >> 1;
  const int64_t p = LargestPowerOfTwoAtMost(z);
  const int64_t D2 = (z - p > 2 * p - z) ? 2 * p : p;
  int32_t sw = (int32_t)(w / D2), sh = (int32_t)(h / D2);
  if (ev.x) sw &= ~1;
  if (ev.y) sh &= ~1;
  if (sw <= 0 || sh <= 0) return SFB_ERR_BAD_ARGUMENT;

  // The reduced luma lives in the beautifier's second scratch record while it is used.
  LentScratch holder(fb, 1);
  GT_IMAGE& small = holder.image();
  if ((rc = Grey(heap, &small, sw, sh, 0)) != SFB_OK) return rc;
  FbImageView lv{im.luma, 0, 0};
  const Rect all{0, 0, w, h};
  if ((rc = FbScaleRegion(&lv, all.data(), &small)) != SFB_OK) return rc;
  // The box filter works in place, so the mean is made on a copy; the unfiltered values are still
  // needed for the difference.
  if ((rc = CopyGrey(heap, small, &im.blur)) != SFB_OK) return rc;
  if ((rc = FbBoxFilter(fb, &im.blur, nullptr, 5, 1)) != SFB_OK) return rc;
  if ((rc = Grey(heap, &im.diff, sw, sh, 0)) != SFB_OK) return rc;
  for (int32_t y = 0; y < sh; ++y) {
    const uint8_t* a = Row(small, y);
    const uint8_t* b = Row(im.blur, y);
    uint8_t* d = Row(im.diff, y);
    for (int32_t x = 0; x < sw; ++x) d[x] = (uint8_t)std::abs(a[x] - b[x]);
  }
  if ((rc = FbBoxFilter(fb, &im.diff, nullptr, 5, 1)) != SFB_OK) return rc;
  for (int32_t y = 0; y < sh; ++y) {
    uint8_t* d = Row(im.diff, y);
    // The test is needed because 255 - 17 * 16 is negative and would wrap to a bright 239. A
    // deviation of 3 gives 204, and 15 gives 0.
    for (int32_t x = 0; x < sw; ++x) d[x] = d[x] < 16 ? (uint8_t)(255 - 17 * d[x]) : 0;
  }
  if ((rc = Grey(heap, &im.flat, w, h, 0)) != SFB_OK) return rc;
  return FbUpscaleGray(&im.diff, &im.flat);
}

// Step 8: 1 where the skin likelihood of the work image is above 40, else 0, into
// skin (a grey image of the work size).
int32_t SkinMap(FbBeautifier* fb, FaceImages& im, GT_IMAGE* skin) {
  const int32_t w = im.work.width, h = im.work.height;
  // The likelihood function is not handed this image; it reaches it through scratch record 0, so
  // the map must be allocated there before the call.
  LentScratch map(fb, 0);
  int32_t rc = Grey(fb->heap, &map.image(), w, h, 0);
  if (rc != SFB_OK) return rc;
  uint32_t mean[3];
  int32_t cov[9];
  const Rect all{0, 0, w, h};
  if ((rc = FbSkinColourStats(&im.work, all.data(), mean, cov)) != SFB_OK) return rc;
  int64_t m[9], vec[9], val[3];
  // The factor 4096 gives the covariances the 12 fractional bits announced in the last argument of
  // the eigen solver.
  for (int i = 0; i < 9; ++i) m[i] = (int64_t)cov[i] * 4096;
  FbEigenSym3(m, vec, val, 12);
  int32_t axes[9];
  for (int i = 0; i < 9; ++i) axes[i] = (int32_t)(vec[i] >> 5);
  const int32_t meanI[3] = {(int32_t)mean[0], (int32_t)mean[1], (int32_t)mean[2]};
  // The squared distance of the mean chroma from neutral, with 12 fractional bits. Means of 110
  // and 150 give 324 + 484 = 808 before the shift. The casts come first because the means are
  // unsigned and may lie below 128.
  const int64_t cb = (int64_t)mean[1] - 128, cr = (int64_t)mean[2] - 128;
  if ((rc = FbSkinLikelihoodMap(fb, &im.work, meanI, axes, (cb * cb + cr * cr) << 12)) != SFB_OK)
    return rc;
  if ((rc = Grey(fb->heap, skin, w, h, 0)) != SFB_OK) return rc;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* l = Row(map.image(), y);
    uint8_t* s = Row(*skin, y);
    for (int32_t x = 0; x < w; ++x) s[x] = l[x] > 40 ? 1 : 0;
  }
  return SFB_OK;
}

// Step 11.2: a blurred rectangle over the face interior, in a grey image of P's size.
int32_t FaceInterior(FbBeautifier* fb, FaceImages& im, const Rect& faceInP, int32_t roll,
                     int32_t profile, Evens ev) {
  const int32_t Pw = im.weight.width, Ph = im.weight.height;
  int32_t rc = Grey(fb->heap, &im.interior, Pw, Ph, 0);
  if (rc != SFB_OK) return rc;
  // The face box can stick out of the map, so it is clamped before its size is used for the
  // margins below.
  const int32_t xp = std::clamp(faceInP.x, 0, Pw - 1), yp = std::clamp(faceInP.y, 0, Ph - 1);
  const int32_t wp = std::clamp(faceInP.w, 0, Pw - xp), hp = std::clamp(faceInP.h, 0, Ph - yp);
  // Brings the roll into 0 to 359 and rounds it up to a step of five degrees: -7 becomes 353 and
  // then index 71. A roll of 356 or more gives index 72, so the tables need 73 entries.
  const int32_t k = ((roll % 360 + 360) % 360 + 4) / 5;
  const int64_t cosP = FbCos5PercentTable[(size_t)k], sinP = FbSin5PercentTable[(size_t)k];
  // With a cosine of 100 and a sine of 0 the rectangle grows by a quarter of its height above and
  // below and not sideways; as the roll increases, the growth turns toward the sides.
  const int64_t cs = std::llabs((hp / 4) * cosP / 100), sn = std::llabs((wp / 4) * sinP / 100);
  const int64_t dir = (profile == 45 || profile == 90) ? 1 : (profile == -45 || profile == -90) ? -1 : 0;
  // A face in profile has its rectangle shifted by an eighth of its size toward the side given by
  // dir. FloorDiv rounds negative shifts down instead of toward zero.
  const int64_t sa = FloorDiv(FloorDiv(dir * hp, 8) * sinP, 100);
  const int64_t sb = FloorDiv(FloorDiv(dir * wp, 8) * cosP, 100);
  const int64_t grow = wp < 12 ? 3 : 0;
  const int64_t x0 = std::max<int64_t>(0, xp + sb - sn - grow);
  const int64_t y0 = std::max<int64_t>(0, yp + sa - cs - grow);
  const int64_t rw = std::min<int64_t>(Pw - x0, wp + 2 * sn + 2 * grow);
  const int64_t rh = std::min<int64_t>(Ph - y0, hp + 2 * cs + 2 * grow);
  // The shift can push the origin past the map's edge, making the remaining size negative; this
  // turns such a case into an empty rectangle.
  Rect r{(int32_t)std::min<int64_t>(x0, Pw), (int32_t)std::min<int64_t>(y0, Ph),
         (int32_t)std::max<int64_t>(0, rw), (int32_t)std::max<int64_t>(0, rh)};
  r = Even(r, ev);
  for (int32_t y = r.y; y < r.y + r.h; ++y) std::memset(Row(im.interior, y) + r.x, 255, (size_t)r.w);
  return FbBoxFilter(fb, &im.interior, nullptr, (uint32_t)std::max(3, im.work.width / 12), 3);
}

// Step 12.3 for the layouts without a plane per channel (NV12's chroma pairs, packed
// 4:2:2): the region's samples are split into a planar copy, blended there plane by
// plane and written back.
void SplitRegion(const GT_IMAGE& bound, const FbFormatInfo& f, const Rect& r, GT_IMAGE* split,
                 bool back) {
  // The region must start on a chroma block, as the evened B2 does, or the shifts below would pair
  // luma with the wrong chroma.
  const FbSampleAt* at[3] = {&f.luma, &f.cb, &f.cr};
  for (int c = 0; c < 3; ++c) {
    const int xs = c == 0 ? 0 : f.xShift, ys = c == 0 ? 0 : f.yShift;
    const int32_t cw = r.w >> xs, ch = r.h >> ys;
    const GT_PLANE& bp = bound.plane[at[c]->plane];
    GT_PLANE& sp = split->plane[c];
    for (int32_t j = 0; j < ch; ++j) {
      uint8_t* b = bp.data + (size_t)((r.y >> ys) + j) * bp.stride + at[c]->offset;
      uint8_t* s = sp.data + (size_t)j * sp.stride;
      for (int32_t i = 0; i < cw; ++i) {
        // px refers to the sample in the bound image, so one loop serves both directions.
        uint8_t& px = b[(size_t)((r.x >> xs) + i) * at[c]->step];
        if (back) px = s[i];
        else s[i] = px;
      }
    }
  }
}

int32_t Repair(FbBeautifier* fb, FaceImages& im, const Rect& B2, const Rect& B2d, int32_t D) {
  GT_IMAGE& bound = fb->bound;
  const FbFormatInfo* f = FbFormatInfoOf(bound.format);
  const bool planar = f->layout == FbLayout::Planar;
  GT_IMAGE* dst = &bound;
  // pos is where the region starts in dst: B2's corner in the bound image, or 0, 0 in the split
  // copy.
  int32_t pos[2] = {B2.x, B2.y};
  if (!planar) {
    // All scratch before the first write.
    const uint32_t splitFormat = f->yShift ? GT_FORMAT_YUV420_PLANAR : GT_FORMAT_YUV422_PLANAR;
    const int32_t rc = FbAllocImage(fb->heap, &im.split, (uint32_t)B2.w, (uint32_t)B2.h, splitFormat);
    if (rc != SFB_OK) return rc;
    SplitRegion(bound, *f, B2, &im.split, false);
    dst = &im.split;
    pos[0] = pos[1] = 0;
  }
  // The split copy starts at the region's first block.
  const int32_t rect[4] = {planar ? B2d.x : 0, planar ? B2d.y : 0, B2d.w, B2d.h};
  // With a split copy, a failure in this loop leaves the bound image untouched, because the
  // write-back follows the third plane.
  for (uint8_t c = 0; c < 3; ++c) {
    const int32_t rc = FbBlendTableMaskedPlane(c, dst, &im.target[c], &im.weight, pos, rect, rect,
                                               FbBlemishCurves[c], (uint32_t)D);
    if (rc != SFB_OK) return rc;  // nothing of this plane written
  }
  if (!planar) SplitRegion(bound, *f, B2, &im.split, true);
  return SFB_OK;
}

// Steps 3 to 12 for one face; the face's status.
int32_t RemoveOnFace(FbBeautifier* fb, const FbWorkFace& face, int32_t sx, int32_t sy) {
  FbHeap* heap = fb->heap;
  GT_IMAGE& bound = fb->bound;
  const int32_t W = bound.width, H = bound.height;
  // Used without a null test, here and in Repair; FbRemoveBlemishes calls in only after the format
  // has passed its check.
  const FbFormatInfo* f = FbFormatInfoOf(bound.format);
  const Evens ev{f->xShift != 0, f->yShift != 0};
  const FbBox& b = face.face.box;

  // 3. The face box at full resolution and the margin.
  Rect F{Scale10(b.x, sx), Scale10(b.y, sy), Scale10(b.w, sx), Scale10(b.h, sy)};
  const FbBox& e1 = face.face.eye1;
  const FbBox& e2 = face.face.eye2;
  int64_t e;
  if (e1.w != 0 && e1.h != 0 && e2.w != 0 && e2.h != 0) {
    auto cx = [&](const FbBox& q) { return Scale10(q.x, sx) + FloorDiv(Scale10(q.w, sx) - 1, 2); };
    auto cy = [&](const FbBox& q) { return Scale10(q.y, sy) + FloorDiv(Scale10(q.h, sy) - 1, 2); };
    const int64_t dx = cx(e1) - cx(e2), dy = cy(e1) - cy(e2);
    // The square is capped because FbIntSqrt takes 32 bits. The margin is 0.84 of the distance
    // between the eye centres: 100 pixels give 84.
    const int64_t d2 = std::min<int64_t>(dx * dx + dy * dy, 0xFFFFFFFFll);
    e = 21 * (int64_t)FbIntSqrt((uint32_t)d2) / 25;
  } else {
    // Without two usable eye boxes the margin is two fifths of the face width.
    e = 2 * (int64_t)F.w / 5;
  }
  // The cap keeps the narrowing to int32_t and the additions below in range.
  e = std::min<int64_t>(e, (int64_t)W + H);

  // 4. The analysed box E around the face.
  F = Even(F, ev);
  // The full margin is added to the size and half of it taken from the origin, so an odd e puts
  // the extra pixel on the right and bottom.
  const int32_t half = (int32_t)(e / 2);
  Rect E = Even(ClampToImage({F.x - half, F.y - half, F.w + (int32_t)e, F.h + (int32_t)e}, W, H), ev);

  // 5. The reduction D and the larger repair box B2.
  const int64_t t = std::max(E.w, E.h);
  // u is t / 300 with 8 fractional bits, rounded to a whole number and lowered to a power of two.
  // A side of 1000 gives 853, then 3, so D = 2 and the work image is about 500 wide; 1200 gives D
  // = 4 and 300.
  const int64_t u = t > 300 ? t * 256 / 300 : 256;
  const int32_t D = LargestPowerOfTwoAtMost(((u >> 7) + 1) >> 1);
  const Rect Fd = Divide(F, D, ev), Ed = Divide(E, D, ev);
  // Adds a twelfth of E on each side, so the blurred weights can fade out beyond the analysed box.
  const Rect B2 = Even(ClampToImage({E.x - E.w / 12, E.y - E.h / 12, E.w + E.w / 6, E.h + E.h / 6}, W, H), ev);
  const Rect B2d = Divide(B2, D, ev);

  // 6. The work image.
  if (Ed.empty() || B2d.empty()) return SFB_PARTIAL;
  FaceImages im(heap);
  int32_t rc = FbAllocImage(heap, &im.work, (uint32_t)Ed.w, (uint32_t)Ed.h, bound.format);
  if (rc != SFB_OK) return rc;
  const FbImageView bv{bound, 0, 0};
  if ((rc = FbScaleRegion(&bv, E.data(), &im.work)) != SFB_OK) return rc;
  const int32_t w = Ed.w, h = Ed.h;

  // 7, 8. Flatness and skin.
  if ((rc = FlatnessMap(fb, im, ev)) != SFB_OK) return rc;
  if ((rc = SkinMap(fb, im, &im.spot)) != SFB_OK) return rc;  // spot holds the skin map for now

  // 9. The red map: Cr at work resolution, 255 outside skin.
  if ((rc = Grey(heap, &im.red, w, h, 128)) != SFB_OK) return rc;
  FbPixelReader reader;
  if (!reader.Init(&im.work)) return SFB_ERR_UNSUPPORTED;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* c = Row(im.red, y);
    const uint8_t* s = Row(im.spot, y);
    // The 255 outside skin raises the local mean along the skin's border, which makes it harder
    // for pixels there to pass the redness test of step 10.
    for (int32_t x = 0; x < w; ++x) c[x] = s[x] == 0 ? 255 : reader.Cr(x, y);
  }

  // 10. The spot map: red, flat, skin pixels, smoothed.
  const int32_t a = std::max(3, w / 27), bw = std::max(3, w / 107);
  const int32_t c = std::max(3, (std::max(w, h) / 57) | 1);
  if ((rc = CopyGrey(heap, im.red, &im.redMean)) != SFB_OK) return rc;
  if ((rc = FbBoxFilter(fb, &im.redMean, nullptr, (uint32_t)a, 1)) != SFB_OK) return rc;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* cr = Row(im.red, y);
    const uint8_t* m = Row(im.redMean, y);
    const uint8_t* fl = Row(im.flat, y);
    uint8_t* s = Row(im.spot, y);
    for (int32_t x = 0; x < w; ++x) {
      // Redness is distance from neutral 128 compared with the neighbourhood's. Cr 160 in a mean
      // of 150 gives 32 - 22 = 10 and passes; 151 gives 1 and does not.
      const bool red = std::abs(cr[x] - 128) - std::abs(m[x] - 128) > 1;
      // The skin flag is read before being overwritten, so one image turns from skin map into spot
      // map. Flatness becomes the spot's value, so textured areas count less.
      s[x] = red && s[x] ? fl[x] : 0;
    }
  }
  FbStretchGrey(&im.spot, 255);
  if ((rc = FbBoxFilter(fb, &im.spot, nullptr, (uint32_t)bw, 1)) != SFB_OK) return rc;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* s = Row(im.spot, y);
    // Averaging lowers small isolated spots; doubling brings them back up, capped so that a value
    // such as 140 does not wrap.
    for (int32_t x = 0; x < w; ++x) s[x] = (uint8_t)std::min(255, 2 * s[x]);
  }
  if ((rc = FbBoxFilter(fb, &im.spot, nullptr, (uint32_t)c, 1)) != SFB_OK) return rc;

  // 11. The weight map: the spot map placed in B2, limited to the face interior.
  const int32_t Pw = B2d.w, Ph = B2d.h;
  if ((rc = Grey(heap, &im.weight, Pw, Ph, 0)) != SFB_OK) return rc;
  // Both boxes are already reduced, so the offset is in work pixels. With E.x = 120, E.w = 240 and
  // D = 2, B2 starts at 100 and ox is 60 - 50 = 10.
  const int32_t ox = Ed.x - B2d.x, oy = Ed.y - B2d.y;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t py = oy + y;
    if (py < 0 || py >= Ph) continue;
    // Trims the copied columns to those that exist in both maps, since separate rounding of the
    // two boxes may leave them slightly misaligned.
    const int32_t x0 = std::max(0, -ox), x1 = std::min(w, Pw - ox);
    if (x1 > x0) std::memcpy(Row(im.weight, py) + ox + x0, Row(im.spot, y) + x0, (size_t)(x1 - x0));
  }
  const Rect faceInP{Fd.x - B2d.x, Fd.y - B2d.y, Fd.w, Fd.h};
  if ((rc = FaceInterior(fb, im, faceInP, face.face.roll, face.face.profileAngle, ev)) != SFB_OK)
    return rc;
  for (int32_t y = 0; y < Ph; ++y) {
    uint8_t* p = Row(im.weight, y);
    const uint8_t* m = Row(im.interior, y);
    for (int32_t x = 0; x < Pw; ++x) p[x] = (uint8_t)((m[x] * p[x]) >> 8);
  }
  // The configured strength shapes the result here; elsewhere in this effect it is only tested for
  // 0.
  FbStretchGrey(&im.weight, fb->config.strength[FB_EFFECT_BLEMISH]);

  // 12. Targets from a reduced copy of B2, then the blend.
  if ((rc = FbAllocImage(heap, &im.work2, (uint32_t)Pw, (uint32_t)Ph, bound.format)) != SFB_OK)
    return rc;
  if ((rc = FbScaleRegion(&bv, B2.data(), &im.work2)) != SFB_OK) return rc;
  // The blur that makes the targets spans a 35th of the smaller side, at least 5: a side of 350
  // gives 10.
  const int32_t q = std::max(5, std::min(Pw, Ph) / 35);
  for (uint8_t ch = 0; ch < 3; ++ch) {
    // Chroma targets have the size of the chroma planes, so halving a tiny region can leave
    // nothing, which is an error.
    const int32_t tw = ch ? Pw >> f->xShift : Pw, th = ch ? Ph >> f->yShift : Ph;
    if (tw <= 0 || th <= 0) return SFB_ERR_BAD_ARGUMENT;
    if ((rc = Grey(heap, &im.target[ch], tw, th, 0)) != SFB_OK) return rc;
    SfbExtractChannel(&im.work2, ch, nullptr, &im.target[ch]);
    if ((rc = FbBoxFilter(fb, &im.target[ch], nullptr, (uint32_t)q, 1)) != SFB_OK) return rc;
  }
  return Repair(fb, im, B2, B2d, D);
}

}  // namespace

int32_t FbRemoveBlemishes(FbBeautifier* fb) {
  if (!fb || fb->config.strength[FB_EFFECT_BLEMISH] == 0) return SFB_PARTIAL;
  GT_IMAGE& bound = fb->bound;
  if (!FbImageUsable(&bound) || fb->workingWidth <= 0 || fb->workingHeight <= 0 || !fb->work)
    return SFB_PARTIAL;
  // Face boxes are in working-image coordinates; these factors with 10 fractional bits take them
  // to the bound image.
  const int32_t sx = (int32_t)std::min<int64_t>((int64_t)bound.width * 1024 / fb->workingWidth, INT32_MAX);
  const int32_t sy = (int32_t)std::min<int64_t>((int64_t)bound.height * 1024 / fb->workingHeight, INT32_MAX);
  // A layout the effect cannot repair, or a record whose planes do not fit it, is
  // every face's error.
  const int32_t layout = !FbSkinFormatSupported(bound.format)      ? SFB_ERR_UNSUPPORTED
                         : !FbImageRecordFits(&bound) ? SFB_ERR_BAD_ARGUMENT
                                                      : SFB_OK;
  // Stays partial when no face qualifies or none could be repaired.
  int32_t r = SFB_PARTIAL;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& face = fb->work[i];
    if (!face.inUse || face.face.box.w <= 0 || face.face.box.h <= 0) continue;
    const int32_t s = layout != SFB_OK ? layout : RemoveOnFace(fb, face, sx, sy);
    // The first error stands; otherwise one repaired face makes the result 0.
    if (r < 0) continue;
    // Partial followed by success gives success, and a later partial does not undo it. An error
    // replaces either, yet the remaining faces are still processed.
    if (s < 0 || r != SFB_OK) r = s;
  }
  return r;
}

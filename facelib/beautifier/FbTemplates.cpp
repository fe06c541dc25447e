/*
 * Unpacks dictionary-compressed picture templates into 8-bit grey images, and turns, scales and
 * measures image data for its callers. A template goes from a group table through
 * FbDecodeTemplate, which checks the blob's header, has FbDecodeTemplateStream expand the codes,
 * then copies up to two planes out of the temporary result. The rotation and resize routines use
 * nearest sampling with 16.16 fixed-point steps. The two level routines share one luma histogram
 * helper and walk it from opposite ends. Images and buffers handed out come from the caller's heap
 * and belong to the caller.
 */
#include "facelib/beautifier/FbTemplates.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The five group tables cut FbTemplateIndex into consecutive runs: 0-4, 5-16, 17-22, 23-34 and 35.
// An entry inserted in the middle of the index shifts every later run, so these positions must
// change with it.
const FbTemplate* const FbCatchlightTemplates[5] = {
    &FbTemplateIndex[0], &FbTemplateIndex[1], &FbTemplateIndex[2], &FbTemplateIndex[3],
    &FbTemplateIndex[4]};
const FbTemplate* const FbEyeshadowTemplates[12] = {
    &FbTemplateIndex[5],  &FbTemplateIndex[6],  &FbTemplateIndex[7],  &FbTemplateIndex[8],
    &FbTemplateIndex[9],  &FbTemplateIndex[10], &FbTemplateIndex[11], &FbTemplateIndex[12],
    &FbTemplateIndex[13], &FbTemplateIndex[14], &FbTemplateIndex[15], &FbTemplateIndex[16]};
const FbTemplate* const FbEyelinerTemplates[6] = {
    &FbTemplateIndex[17], &FbTemplateIndex[18], &FbTemplateIndex[19],
    &FbTemplateIndex[20], &FbTemplateIndex[21], &FbTemplateIndex[22]};
const FbTemplate* const FbMascaraTemplates[12] = {
    &FbTemplateIndex[23], &FbTemplateIndex[24], &FbTemplateIndex[25], &FbTemplateIndex[26],
    &FbTemplateIndex[27], &FbTemplateIndex[28], &FbTemplateIndex[29], &FbTemplateIndex[30],
    &FbTemplateIndex[31], &FbTemplateIndex[32], &FbTemplateIndex[33], &FbTemplateIndex[34]};
const FbTemplate* const FbDarkCircleTemplate[1] = {&FbTemplateIndex[35]};

namespace {

// Codes 0..255 stand for single bytes, so strings learned from the stream start at 258. 65536
// entries is the limit because a prefix is stored in 16 bits.
constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258, kCodes = 65536;

uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Codes most significant bit first; missing low bits of a last partial code are 0.
class CodeReader {
 public:
  CodeReader(const uint8_t* p, uint32_t n) : p_(p), n_(n) {}
  // False when no bit of the input is left.
  bool Next(uint32_t width, uint32_t* code) {
    if (pos_ >= n_ && bits_ == 0) return false;
    // Widths run from 9 to 16 bits and input arrives bytewise, so at most 7 bits stay over after a
    // code and the 64-bit accumulator has ample room.
    while (bits_ < width) {
      acc_ = (acc_ << 8) | (pos_ < n_ ? p_[pos_] : 0u);
      if (pos_ < n_) ++pos_;
      bits_ += 8;
    }
    *code = (uint32_t)(acc_ >> (bits_ - width)) & ((1u << width) - 1);
    bits_ -= width;
    acc_ &= (bits_ ? ((uint64_t)1 << bits_) - 1 : 0);
    return true;
  }

 private:
  const uint8_t* p_;
  uint32_t n_, pos_ = 0, bits_ = 0;
  uint64_t acc_ = 0;
};

// A growing output buffer on the heap.
struct Output {
  // There is no destructor: whoever uses an Output must free data or pass it on, also after a
  // failed Put, which leaves the old block in place.
  FbHeap* heap;
  uint8_t* data = nullptr;
  uint32_t size = 0, capacity = 0;
  bool Put(const uint8_t* s, uint32_t n) {
    if ((uint64_t)size + n > 0xFFFFFFFFull) return false;
    if (size + n > capacity) {
      // Doubling from 4096 keeps the number of copies small; the second operand covers a string
      // longer than the doubled size, and the cap keeps the capacity within 32 bits.
      uint64_t c = std::max<uint64_t>(capacity ? (uint64_t)capacity * 2 : 4096, (uint64_t)size + n);
      c = std::min<uint64_t>(c, 0xFFFFFFFFull);
      auto* d = static_cast<uint8_t*>(FbHeapAlloc(heap, (uint32_t)c));
      if (!d) return false;
      if (size) std::memcpy(d, data, size);
      FbHeapFree(heap, data);
      data = d;
      capacity = (uint32_t)c;
    }
    std::memcpy(data + size, s, n);
    size += n;
    return true;
  }
};

bool HoldsPicture(const GT_IMAGE* image) { return FbImageUsable(image); }

// Copies one plane into a new grey image: 0, -4 (zero side) or -3 (image cleared).
int32_t MakePlane(FbHeap* heap, const uint8_t* plane, uint32_t w, uint32_t h, GT_IMAGE* out) {
  // A zero side returns before out is touched, while a failed allocation leaves it zeroed.
  if (w == 0 || h == 0) return SFB_ERR_BAD_ARGUMENT;
  std::memset(out, 0, sizeof(*out));
  auto* buf = FbHeapAllocArray<uint8_t>(heap, (uint64_t)w * h);
  if (!buf) return SFB_ERR_NO_MEMORY;
  std::memcpy(buf, plane, (size_t)w * h);
  out->format = GT_FORMAT_GRAY8;
  out->width = (int32_t)w;
  out->height = (int32_t)h;
  out->plane[0].stride = w;
  out->plane[0].data = buf;
  return SFB_OK;
}

// The luma histogram of rect, or null (nothing to measure, or no memory).
uint32_t* RegionHistogram(FbBeautifier* fb, const GT_IMAGE* image, const int32_t rect[4]) {
  if (!fb || !rect || !HoldsPicture(image) || !image->plane[0].data) return nullptr;
  int32_t step, offset;
  if (!FbPlane0Luma(image->format, &step, &offset)) return nullptr;
  // The sums are taken in 64 bits so that a large x + w or y + h cannot wrap and pass the edge
  // test.
  const int64_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > image->width || y + h > image->height)
    return nullptr;
  auto* hist = FbHeapAllocZeroed<uint32_t>(fb->heap, 256);
  if (!hist) return nullptr;
  for (int64_t j = 0; j < h; ++j) {
    const uint8_t* row = image->plane[0].data + (y + j) * (int64_t)image->plane[0].stride + offset;
    for (int64_t i = 0; i < w; ++i) ++hist[row[(x + i) * step]];
  }
  return hist;
}

// Halves go away from zero on both sides: 32768 gives 1 and -32768 gives -1, where a plain shift
// after adding 32768 would give 0 for the latter.
int64_t RoundAway16(int64_t v) { return v < 0 ? -((-v + 32768) >> 16) : (v + 32768) >> 16; }

}  // namespace

int32_t FbDecodeTemplateStream(FbHeap* heap, const uint8_t* code, uint32_t n, uint8_t** out,
                               uint32_t* length) {
  if (!out || !length) return SFB_ERR_BAD_ARGUMENT;
  *out = nullptr;
  *length = 0;
  if (!heap) return SFB_ERR_BAD_ARGUMENT;
  if (!code && n) return SFB_ERR_FAILED;
  // Entry k: prefix code, its last byte and the first byte of its string.
  FbHeapBlock dict(heap, kCodes * 4);
  // One byte per code is enough: a prefix is always a smaller code than its entry, so no string is
  // longer than the table.
  FbHeapBlock stack(heap, kCodes);
  if (!dict || !stack) return SFB_ERR_NO_MEMORY;
  auto* prefix = dict.as<uint16_t>();
  // The block holds 2 bytes of prefix per code, then 1 byte each for last and first, which makes
  // the 4 bytes per code allocated above.
  uint8_t* last = dict.bytes() + kCodes * 2;
  uint8_t* first = last + kCodes;
  for (uint32_t k = 0; k < 256; ++k) last[k] = first[k] = (uint8_t)k;
  uint8_t* st = stack.bytes();

  Output o{heap};
  CodeReader in(code, n);
  uint32_t width = 9, next = kFirstFree;
  bool pending = false;  // entry next - 1 waits for its last byte
  // Failure is the default, so a stream that runs out before its end code is rejected even if all
  // its codes were valid.
  int32_t rc = SFB_ERR_FAILED;
  for (;;) {
    uint32_t c;
    if (!in.Next(width, &c)) break;  // no end code
    if (c == kEnd) {
      rc = SFB_OK;
      break;
    }
    if (c == kClear) {
      width = 9;
      next = kFirstFree;
      pending = false;
      continue;
    }
    // A code may name at most the newest entry, next - 1. A full table accepts only a clear or end
    // code.
    if (c >= next || next >= kCodes) break;
    // This must precede the walk below, since c may be that very entry. Codes 97, 258: the first
    // creates entry 258 with prefix 97 and first byte 97; the second sets its last byte to 97 and
    // yields 97 97.
    if (pending) last[next - 1] = first[c];  // the entry made for the previous code
    uint32_t depth = 0;
    // Following prefixes yields the string from its last byte to its first, hence the reversal
    // afterwards.
    for (uint32_t k = c;; k = prefix[k]) {
      st[depth++] = last[k];
      if (k < 256) break;
    }
    std::reverse(st, st + depth);
    if (!o.Put(st, depth)) {
      rc = SFB_ERR_NO_MEMORY;
      break;
    }
    prefix[next] = (uint16_t)c;
    first[next] = first[c];
    pending = true;
    ++next;
    // After a clear, the 254th code brings next from 258 to 512, and the following code is read
    // with 10 bits. The encoder has to widen at the same point, or all later codes are misread.
    if (next == (1u << width) && width < 16) ++width;
  }
  if (rc != SFB_OK) {
    FbHeapFree(heap, o.data);
    return rc;
  }
  if (!o.data) {
    // An empty stream still hands back a block the caller can free.
    o.data = static_cast<uint8_t*>(FbHeapAlloc(heap, 1));
    if (!o.data) return SFB_ERR_NO_MEMORY;
  }
  *out = o.data;
  *length = o.size;
  return SFB_OK;
}

int32_t FbDecodeTemplate(FbBeautifier* fb, uint32_t groupSize, const FbTemplate* const* group,
                         uint32_t index, GT_IMAGE* first, GT_IMAGE* second) {
  if (!fb || !fb->heap || !group || index >= groupSize) return SFB_ERR_BAD_ARGUMENT;
  const FbTemplate* t = group[index];
  // The blob's own length word is trusted only as far as the stored blob reaches.
  if (!t || !t->data || t->bytes < 8) return SFB_ERR_FAILED;
  if (ReadU32(t->data) != kFbTemplateKind) return SFB_ERR_FAILED;
  const uint32_t n = ReadU32(t->data + 4);
  // The subtraction cannot wrap because blobs under 8 bytes were refused above.
  if (n > t->bytes - 8) return SFB_ERR_FAILED;
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  int32_t rc = FbDecodeTemplateStream(fb->heap, t->data + 8, n, &bytes, &length);
  if (rc != SFB_OK) return rc;
  // Frees the expanded bytes on every return below; the images keep their own copies from
  // MakePlane.
  struct Release {
    FbHeap* heap;
    uint8_t* p;
    ~Release() { FbHeapFree(heap, p); }
  } release{fb->heap, bytes};
  if (length < 16) return SFB_ERR_FAILED;
  // The expanded data begins with four little-endian words: width, height and a presence flag for
  // each plane.
  const uint32_t w = ReadU32(bytes), h = ReadU32(bytes + 4);
  const bool has1 = ReadU32(bytes + 8) != 0, has2 = ReadU32(bytes + 12) != 0;
  const uint64_t plane = (uint64_t)w * h;
  if (16 + plane * ((has1 ? 1 : 0) + (has2 ? 1 : 0)) > length) return SFB_ERR_FAILED;
  const uint8_t* p1 = bytes + 16;
  // Without a first plane the second one starts right after the header. For 4 x 2 with both
  // present, the planes lie at 16 and 24.
  const uint8_t* p2 = bytes + 16 + (has1 ? plane : 0);

  // SFB_PARTIAL stays when first was not filled: it is null, already holds a picture, or the
  // template lacks that plane. Pictures already held are kept, not decoded again.
  int32_t r1 = SFB_PARTIAL;
  if (first) {
    const bool empty = !HoldsPicture(first);
    if (empty) std::memset(first, 0, sizeof(*first));
    if (empty && has1) r1 = MakePlane(fb->heap, p1, w, h, first);
  }
  if (r1 != SFB_OK && r1 != SFB_PARTIAL) return r1;
  if (!second) return r1;
  if (HoldsPicture(second)) return r1;
  std::memset(second, 0, sizeof(*second));
  if (!has2) return r1;
  // This result replaces r1, so success here gives SFB_OK even if first was not filled. On failure
  // a first image made above remains with the caller.
  return MakePlane(fb->heap, p2, w, h, second);
}

int32_t FbRotateMask(FbHeap* heap, const uint8_t* source, int32_t width, int32_t height,
                     int32_t angle, uint8_t** out, uint32_t* outWidth, uint32_t* outHeight) {
  if (out) *out = nullptr;
  if (outWidth) *outWidth = 0;
  if (outHeight) *outHeight = 0;
  if (!heap || !source || !out || !outWidth || !outHeight || width < 1 || height < 1 ||
      angle < -180 || angle > 180)
    return SFB_ERR_BAD_ARGUMENT;
  const int32_t k = FbRotationIndex(angle);
  const int64_t c = FbCos5Table[(size_t)k], s = FbSin5Table[(size_t)k];
  const int64_t ac = std::llabs(c), as = std::llabs(s);
  // The size is the bounding box of the turned mask. With c = 0 and s = 65536, a 40 x 20 mask
  // gives W = 20 and H = 40.
  const int64_t W = (ac * width + as * height + 32768) >> 16;
  const int64_t H = (as * width + ac * height + 32768) >> 16;
  if (W < 1 || H < 1) return SFB_ERR_NO_MEMORY;
  auto* buf = FbHeapAllocZeroed<uint8_t>(heap, (uint64_t)W * (uint64_t)H);
  if (!buf) return SFB_ERR_NO_MEMORY;
  const int64_t hw = width / 2, hh = height / 2;
  // Each output pixel is mapped back to a source position, so the result has no holes. The start
  // is the top-left corner relative to the output centre; a column then adds (c, -s) and a row (s,
  // c), exact in integers.
  int64_t rowX = c * (0 - W / 2) + s * (0 - H / 2);
  int64_t rowY = -s * (0 - W / 2) + c * (0 - H / 2);
  for (int64_t j = 0; j < H; ++j) {
    int64_t X = rowX, Y = rowY;
    uint8_t* o = buf + j * W;
    for (int64_t i = 0; i < W; ++i) {
      const int64_t sc = RoundAway16(X) + hw, sr = RoundAway16(Y) + hh;
      // Positions outside the source keep the 0 from the zeroed allocation.
      if (sc >= 0 && sc < width && sr >= 0 && sr < height) o[i] = source[sr * width + sc];
      X += c;
      Y -= s;
    }
    rowX += s;
    rowY += c;
  }
  *out = buf;
  *outWidth = (uint32_t)W;
  *outHeight = (uint32_t)H;
  return SFB_OK;
}

void FbResizeNearest(const GT_IMAGE* src, GT_IMAGE* dst) {
  if (!src || !dst || !src->plane[0].data || !dst->plane[0].data) return;
  if (src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 0) return;
  // The ratio is rounded down, so the last position stays inside the source. Scaling 4 columns to
  // 3 gives a step of 87381 and reads columns 0, 1 and 2.
  const uint32_t sx = (uint32_t)(((uint64_t)src->width << 16) / (uint32_t)dst->width);
  const uint32_t sy =
      dst->height ? (uint32_t)(((uint64_t)src->height << 16) / (uint32_t)dst->height) : 0;
  uint32_t ry = 0;
  for (int32_t r = 0; r < dst->height; ++r, ry += sy) {
    const uint8_t* in = src->plane[0].data + (uint64_t)(ry >> 16) * src->plane[0].stride;
    uint8_t* o = dst->plane[0].data + (uint64_t)r * dst->plane[0].stride;
    uint32_t rx = 0;
    for (int32_t x = 0; x < dst->width; ++x, rx += sx) o[x] = in[rx >> 16];
  }
}

void FbRegionHighlightLevel(FbBeautifier* fb, const GT_IMAGE* image, const int32_t rect[4],
                            uint32_t* level) {
  if (!level) return;
  uint32_t* hist = RegionHistogram(fb, image, rect);
  if (!hist) return;
  const uint32_t area = (uint32_t)rect[2] * (uint32_t)rect[3];
  uint32_t above = 0, result = 0;
  // Finds the highest L with at least 4 percent of the pixels brighter than it. With 4 of 100
  // pixels at 200 and the rest at 100, the result is 199. If no level qualifies, it is 0; without
  // a histogram *level keeps its old value.
  for (int32_t L = 254; L >= 0; --L) {
    above += hist[L + 1];  // pixels with luma > L
    if (100u * above >= 4u * area) {
      result = (uint32_t)L;
      break;
    }
  }
  *level = result;
  FbHeapFree(fb->heap, hist);
}

void FbRegionShadowLevel(FbBeautifier* fb, const GT_IMAGE* image, const int32_t rect[4],
                         uint32_t percent, uint32_t* level) {
  if (!level) return;
  uint32_t* hist = RegionHistogram(fb, image, rect);
  if (!hist) return;
  const uint32_t area = (uint32_t)rect[2] * (uint32_t)rect[3];
  uint32_t below = 0, result = 255;
  // Finds the lowest L with at least percent of the pixels darker than it: for 10 percent, with 10
  // of 100 pixels at 30 and the rest brighter, that is 31. A percent of 0 gives 0, and a region
  // entirely at 255 gives 255 for any other percent.
  for (uint32_t L = 0; L <= 255; ++L) {
    if (L > 0) below += hist[L - 1];  // pixels with luma < L
    if (100u * below >= percent * area) {
      result = L;
      break;
    }
  }
  *level = result;
  FbHeapFree(fb->heap, hist);
}

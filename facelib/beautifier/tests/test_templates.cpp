// The stored templates and their decoder, the packer's round trip, and the shared
// plane routines (rotation, nearest resize, luma percentile levels).
#include "facelib/beautifier/FbTemplates.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"
#include "tools/fbtablegen/fbtablegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Size {
  uint32_t w, h;
  bool p1, p2;
};

// The frames the effects place their anchor points in.
Size ExpectedSize(uint32_t row) {
  static const Size catchlight[5] = {{81, 50, true, true}, {180, 130, true, true},
                                     {206, 100, true, true}, {66, 97, true, true},
                                     {137, 129, true, true}};
  if (row < 5) return catchlight[row];
  if (row < 17) return {150, 102, false, true};
  if (row < 35) return {415, 310, false, true};
  return {150, 100, false, true};
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

std::vector<uint8_t> Decode(FbHeap* heap, const std::vector<uint8_t>& code, int32_t* rc) {
  uint8_t* out = nullptr;
  uint32_t n = 0;
  *rc = FbDecodeTemplateStream(heap, code.data(), (uint32_t)code.size(), &out, &n);
  std::vector<uint8_t> v;
  if (*rc == SFB_OK) v.assign(out, out + n);
  if (out) FbHeapFree(heap, out);
  return v;
}

TEST(FbTemplates, StoredTemplatesDecodeToTheirFrames) {
  BeautifierFixture b;
  int stored = 0;
  for (uint32_t row = 0; row < kFbTemplateCount; ++row) {
    const FbTemplate& t = FbTemplateIndex[row];
    if (!t.data) {
      // Make-up rows are not stored yet: decoding them fails cleanly.
      EXPECT_EQ(t.bytes, 0u);
      continue;
    }
    ++stored;
    ASSERT_GE(t.bytes, 8u);
    ASSERT_EQ(U32(t.data), 2u);
    ASSERT_EQ(U32(t.data + 4) + 8, t.bytes);
    int32_t rc;
    const std::vector<uint8_t> raw =
        Decode(b.fb->heap, {t.data + 8, t.data + t.bytes}, &rc);
    ASSERT_EQ(rc, SFB_OK) << row;
    const Size s = ExpectedSize(row);
    ASSERT_GE(raw.size(), 16u);
    EXPECT_EQ(U32(&raw[0]), s.w) << row;
    EXPECT_EQ(U32(&raw[4]), s.h) << row;
    EXPECT_EQ(U32(&raw[8]) != 0, s.p1) << row;
    EXPECT_EQ(U32(&raw[12]) != 0, s.p2) << row;
    EXPECT_EQ(raw.size(), 16 + s.w * s.h * ((s.p1 ? 1 : 0) + (s.p2 ? 1 : 0))) << row;
  }
  EXPECT_EQ(stored, 36);  // every row: catch-lights, eyeshadows, eyeliners, mascaras, the dark-circle weight
  // The groups point at their rows.
  EXPECT_EQ(FbCatchlightTemplates[4], &FbTemplateIndex[4]);
  EXPECT_EQ(FbEyeshadowTemplates[0], &FbTemplateIndex[5]);
  EXPECT_EQ(FbEyelinerTemplates[5], &FbTemplateIndex[22]);
  EXPECT_EQ(FbMascaraTemplates[11], &FbTemplateIndex[34]);
  EXPECT_EQ(FbDarkCircleTemplate[0], &FbTemplateIndex[35]);
}

TEST(FbTemplates, DrawnTemplatesAreSoftShapesInsideTheIris) {
  for (const fbtablegen::TemplateImage& t : fbtablegen::DrawTemplates()) {
    const std::vector<uint8_t>& cover = t.plane2;
    int full = 0, partial = 0;
    double sx = 0, sy = 0, sum = 0;
    for (uint32_t y = 0; y < t.height; ++y)
      for (uint32_t x = 0; x < t.width; ++x) {
        const uint8_t v = cover[y * t.width + x];
        full += v == 255;
        partial += v > 0 && v < 255;
        sx += (double)v * x;
        sy += (double)v * y;
        sum += v;
      }
    if (t.row >= 5 && t.row <= 16) {
      // Eyeshadow layers are washes: strong somewhere, soft everywhere, and never in
      // the eye opening between the lids (corners at x 52 and 131, lids near y 50 and 78).
      EXPECT_GT(*std::max_element(cover.begin(), cover.end()), 150) << t.row;
      EXPECT_GT(partial, 500) << t.row;
      for (uint32_t x = 70; x <= 112; ++x)
        for (uint32_t y = 56; y <= 72; ++y) ASSERT_EQ(cover[y * t.width + x], 0) << t.row << " " << x << "," << y;
    } else {
      EXPECT_GT(full, 20) << t.row;
      EXPECT_GT(partial, full / 8) << t.row;  // soft edges, not a flat disc
    }
    // Nothing on the frame's border.
    for (uint32_t x = 0; x < t.width; ++x)
      EXPECT_EQ(cover[x] | cover[(t.height - 1) * t.width + x], 0) << t.row;
    if (t.row < 5) {
      // Catch-lights: a light brighter than 220 under every covered pixel, drawn
      // inside the circle the frame's longer side spans (the iris).
      const double r = std::max(t.width, t.height) / 2.0;
      for (uint32_t y = 0; y < t.height; ++y)
        for (uint32_t x = 0; x < t.width; ++x)
          if (cover[y * t.width + x]) {
            EXPECT_GT(t.plane1[y * t.width + x], 220);
            const double dx = x + 0.5 - t.width / 2.0, dy = y + 0.5 - t.height / 2.0;
            ASSERT_LT(dx * dx + dy * dy, 0.6 * r * r) << t.row;
          }
    } else if (t.row == 35) {
      // The dark-circle weight is strongest in its middle third.
      const double cx = sx / sum;
      EXPECT_NEAR(cx, t.width / 2.0, 2.0);
      EXPECT_TRUE(t.plane1.empty());
    }
  }
}

TEST(FbTemplates, PackerRoundTrip) {
  BeautifierFixture b;
  // A long run (the string-plus-its-own-first-byte codes), text-like repeats, and a
  // pseudo-random stretch long enough to reach 16-bit codes and the clear before the
  // 65536th code.
  std::vector<uint8_t> bytes(2000, 7);
  for (int i = 0; i < 30000; ++i) bytes.push_back((uint8_t)("abcab"[i % 5] + (i / 997)));
  uint32_t s = 12345;
  for (int i = 0; i < 400000; ++i) {
    s = s * 1103515245u + 12345u;
    bytes.push_back((uint8_t)(s >> 16));
  }
  struct Case {
    std::vector<uint8_t> in;
    uint32_t clearAt;
  };
  const Case cases[] = {{{}, 65536}, {{42}, 65536}, {{1, 1, 1, 1}, 65536},
                        {bytes, 65536}, {bytes, 600}, {bytes, 513}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> code = fbtablegen::EncodeTemplateStream(c.in, c.clearAt);
    int32_t rc;
    const std::vector<uint8_t> back = Decode(b.fb->heap, code, &rc);
    ASSERT_EQ(rc, SFB_OK) << c.in.size() << " " << c.clearAt;
    EXPECT_TRUE(back == c.in) << c.in.size() << " " << c.clearAt;
  }
  // The long input does reach 16-bit codes: its code stream is longer than 15-bit
  // codes alone could make it.
  const std::vector<uint8_t> code = fbtablegen::EncodeTemplateStream(bytes);
  EXPECT_GT(code.size() * 8, (size_t)65000 * 15);
}

TEST(FbTemplates, BrokenStreamsFailWithoutOverreading) {
  BeautifierFixture b;
  const std::vector<uint8_t> good = fbtablegen::EncodeTemplateStream({5, 6, 7, 5, 6, 7, 5, 6});
  int32_t rc;
  // No end code (cut short), a code beyond the dictionary, an empty stream.
  Decode(b.fb->heap, {good.begin(), good.end() - 2}, &rc);
  EXPECT_EQ(rc, SFB_ERR_FAILED);
  Decode(b.fb->heap, {0xFF, 0xFF, 0xFF}, &rc);  // 511 as the first code
  EXPECT_EQ(rc, SFB_ERR_FAILED);
  Decode(b.fb->heap, {}, &rc);
  EXPECT_EQ(rc, SFB_ERR_FAILED);
  // A lone end code decodes to nothing.
  const std::vector<uint8_t> empty = Decode(b.fb->heap, fbtablegen::EncodeTemplateStream({}), &rc);
  EXPECT_EQ(rc, SFB_OK);
  EXPECT_TRUE(empty.empty());

  // Blobs: a header that claims more planes than the stream holds, a length word
  // past the stored blob, a wrong kind.
  auto blob = [](const std::vector<uint8_t>& raw, uint32_t kind, int32_t extraN) {
    const std::vector<uint8_t> code = fbtablegen::EncodeTemplateStream(raw);
    const uint32_t n = (uint32_t)((int32_t)code.size() + extraN);
    std::vector<uint8_t> v;
    for (int k = 0; k < 4; ++k) v.push_back((uint8_t)(kind >> 8 * k));
    for (int k = 0; k < 4; ++k) v.push_back((uint8_t)(n >> 8 * k));
    for (uint8_t c : code) v.push_back(c);
    return v;
  };
  std::vector<uint8_t> header = {4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::vector<uint8_t> full = header;
  full.resize(16 + 24, 200);
  std::vector<uint8_t> shortRaw = header;
  shortRaw.resize(16 + 23, 200);  // one byte short of plane 2
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0};
  struct BlobCase {
    std::vector<uint8_t> data;
    int32_t rc;
  };
  const BlobCase blobs[] = {{blob(full, 2, 0), SFB_OK},       {blob(shortRaw, 2, 0), SFB_ERR_FAILED},
                            {blob(huge, 2, 0), SFB_ERR_FAILED}, {blob(full, 2, 1), SFB_ERR_FAILED},
                            {blob(full, 3, 0), SFB_ERR_FAILED}};
  for (const BlobCase& c : blobs) {
    const FbTemplate t{(uint32_t)c.data.size(), c.data.data()};
    const FbTemplate* group[1] = {&t};
    GT_IMAGE first{}, second{};
    EXPECT_EQ(FbDecodeTemplate(b.fb, 1, group, 0, &first, &second), c.rc);
    if (c.rc == SFB_OK) {
      EXPECT_EQ(first.width, 4);
      EXPECT_EQ(second.height, 3);
      EXPECT_EQ(second.plane[0].data[11], 200);
    } else {
      EXPECT_EQ(first.plane[0].data, nullptr);
      EXPECT_EQ(second.plane[0].data, nullptr);
    }
    FbFreeImage(b.fb->heap, &first);
    FbFreeImage(b.fb->heap, &second);
  }
  // A row that is not stored fails the same way.
  const FbTemplate none{0, nullptr};
  const FbTemplate* noneGroup[1] = {&none};
  GT_IMAGE img{};
  EXPECT_EQ(FbDecodeTemplate(b.fb, 1, noneGroup, 0, nullptr, &img), SFB_ERR_FAILED);
}

TEST(FbTemplates, DestinationsAndResults) {
  BeautifierFixture b;
  FbHeap* heap = b.fb->heap;
  // Index equal to the group size: -4 without decoding.
  GT_IMAGE a{}, c{};
  const long before = b.h.allocations;
  EXPECT_EQ(FbDecodeTemplate(b.fb, 5, FbCatchlightTemplates, 5, &a, &c), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(b.h.allocations, before);
  // Both planes of a catch-light.
  ASSERT_EQ(FbDecodeTemplate(b.fb, 5, FbCatchlightTemplates, 0, &a, &c), SFB_OK);
  EXPECT_EQ(a.format, GT_FORMAT_GRAY8);
  EXPECT_EQ(a.width, 81);
  EXPECT_EQ(a.height, 50);
  EXPECT_EQ(a.plane[0].stride, 81u);
  EXPECT_EQ(c.width, 81);
  // Destinations that already hold a picture are never overwritten: 97.
  const GT_IMAGE keepA = a, keepC = c;
  EXPECT_EQ(FbDecodeTemplate(b.fb, 5, FbCatchlightTemplates, 1, &a, &c), SFB_PARTIAL);
  EXPECT_EQ(std::memcmp(&a, &keepA, sizeof a), 0);
  EXPECT_EQ(std::memcmp(&c, &keepC, sizeof c), 0);
  FbFreeImage(heap, &a);
  FbFreeImage(heap, &c);
  // A template with only plane 2, first given and second null: 97, first cleared.
  GT_IMAGE junk{};
  junk.width = 7;  // no plane: holds no picture
  EXPECT_EQ(FbDecodeTemplate(b.fb, 1, FbDarkCircleTemplate, 0, &junk, nullptr), SFB_PARTIAL);
  GT_IMAGE zero{};
  EXPECT_EQ(std::memcmp(&junk, &zero, sizeof junk), 0);
  // Its plane 2 alone: 0.
  EXPECT_EQ(FbDecodeTemplate(b.fb, 1, FbDarkCircleTemplate, 0, nullptr, &c), SFB_OK);
  EXPECT_EQ(c.width, 150);
  EXPECT_EQ(c.height, 100);
  FbFreeImage(heap, &c);
  // Every allocation failing in turn: an error or success, and never a leak (the
  // fixture checks the heap when it goes).
  for (long k = 0; k < 8; ++k) {
    b.h.allocations = 0;
    b.h.failAt = k;
    GT_IMAGE p{}, q{};
    const int32_t rc = FbDecodeTemplate(b.fb, 5, FbCatchlightTemplates, 3, &p, &q);
    EXPECT_TRUE(rc == SFB_OK || rc == SFB_ERR_NO_MEMORY) << k;
    if (rc != SFB_OK) {
      EXPECT_EQ(q.plane[0].data, nullptr);
    }
    FbFreeImage(heap, &p);
    FbFreeImage(heap, &q);
  }
  b.h.failAt = -1;
}

TEST(FbRotateMask, StepsSizesAndCopies) {
  BeautifierFixture b;
  FbHeap* heap = b.fb->heap;
  std::vector<uint8_t> src(7 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i + 1);
  uint8_t* out = nullptr;
  uint32_t w = 0, h = 0;
  for (int angle : {0, 2, -2}) {
    ASSERT_EQ(FbRotateMask(heap, src.data(), 7, 4, angle, &out, &w, &h), SFB_OK);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 4u);
    EXPECT_EQ(std::memcmp(out, src.data(), src.size()), 0) << angle;
    FbHeapFree(heap, out);
  }
  EXPECT_EQ(FbRotationIndex(3), 71);
  ASSERT_EQ(FbRotateMask(heap, src.data(), 7, 4, 90, &out, &w, &h), SFB_OK);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 7u);
  // Every source pixel lands once somewhere in a quarter turn.
  std::vector<int> seen(29, 0);
  for (uint32_t i = 0; i < w * h; ++i) seen[out[i]]++;
  for (int v = 1; v <= 28; ++v) EXPECT_EQ(seen[v], 1) << v;
  FbHeapFree(heap, out);
  // A turned square grows to hold its corners.
  std::vector<uint8_t> sq(40 * 40, 255);
  ASSERT_EQ(FbRotateMask(heap, sq.data(), 40, 40, 45, &out, &w, &h), SFB_OK);
  EXPECT_EQ(w, 57u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[(h / 2) * w + w / 2], 255);
  FbHeapFree(heap, out);
  // Bad arguments leave the outputs empty.
  out = reinterpret_cast<uint8_t*>(&w);
  EXPECT_EQ(FbRotateMask(heap, nullptr, 7, 4, 0, &out, &w, &h), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(FbRotateMask(heap, src.data(), 0, 4, 0, &out, &w, &h), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbRotateMask(heap, src.data(), 7, 4, 181, &out, &w, &h), SFB_ERR_BAD_ARGUMENT);
  b.h.failAt = b.h.allocations;
  EXPECT_EQ(FbRotateMask(heap, src.data(), 7, 4, 0, &out, &w, &h), SFB_ERR_NO_MEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(w, 0u);
}

GT_IMAGE Grey(std::vector<uint8_t>& px, int w, int h, int stride) {
  GT_IMAGE g{};
  g.format = GT_FORMAT_GRAY8;
  g.width = w;
  g.height = h;
  g.plane[0].stride = (uint32_t)stride;
  g.plane[0].data = px.data();
  return g;
}

TEST(FbResizeNearest, StepsAndStrides) {
  std::vector<uint8_t> s = {1, 2, 3, 9, 4, 5, 6, 9};  // 3 x 2, stride 4
  const GT_IMAGE src = Grey(s, 3, 2, 4);
  std::vector<uint8_t> d(6 * 4 + 1, 0xEE);
  GT_IMAGE dst = Grey(d, 6, 4, 6);
  FbResizeNearest(&src, &dst);
  const std::vector<uint8_t> want = {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3,
                                     4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), d.begin()));
  EXPECT_EQ(d[24], 0xEE);
  // Shrinking picks every other sample; a single sample fills everything.
  std::vector<uint8_t> one(4);
  GT_IMAGE small = Grey(one, 2, 2, 2);
  std::vector<uint8_t> big(36);
  for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)i;
  const GT_IMAGE bigImg = Grey(big, 6, 6, 6);
  FbResizeNearest(&bigImg, &small);
  EXPECT_EQ(one, (std::vector<uint8_t>{0, 3, 18, 21}));
  GT_IMAGE zeroHigh = Grey(d, 6, 0, 6);
  d.assign(d.size(), 0x11);
  FbResizeNearest(&src, &zeroHigh);
  EXPECT_EQ(d[0], 0x11);
}

TEST(FbRegionLevels, PercentilesOfTheRectangle) {
  BeautifierFixture b;
  std::vector<uint8_t> px(20 * 10, 200);
  GT_IMAGE g = Grey(px, 20, 10, 20);
  const int32_t rect[4] = {2, 1, 10, 5};
  uint32_t level = 1234;
  FbRegionHighlightLevel(b.fb, &g, rect, &level);
  EXPECT_EQ(level, 199u);
  FbRegionShadowLevel(b.fb, &g, rect, 4, &level);
  EXPECT_EQ(level, 201u);
  FbRegionShadowLevel(b.fb, &g, rect, 0, &level);
  EXPECT_EQ(level, 0u);
  // 2 of 50 pixels at 250 are exactly the brightest 4 %; a third lowers the level
  // no further. Pixels outside the rectangle do not count.
  px[1 * 20 + 2] = px[1 * 20 + 3] = 250;
  px[0] = 255;
  FbRegionHighlightLevel(b.fb, &g, rect, &level);
  EXPECT_EQ(level, 249u);
  // Packed formats read every second byte from their luma offset.
  std::vector<uint8_t> yuyv(8 * 2 * 2);
  for (size_t i = 0; i < yuyv.size(); ++i) yuyv[i] = (i % 2) ? 10 : 100;
  GT_IMAGE p = Grey(yuyv, 8, 2, 16);
  const int32_t all[4] = {0, 0, 8, 2};
  p.format = GT_FORMAT_YUYV;
  FbRegionHighlightLevel(b.fb, &p, all, &level);
  EXPECT_EQ(level, 99u);
  p.format = GT_FORMAT_UYVY;
  FbRegionHighlightLevel(b.fb, &p, all, &level);
  EXPECT_EQ(level, 9u);
  // Nothing written: a rectangle past the edge, an unreadable format, no memory.
  level = 77;
  const int32_t past[4] = {15, 0, 6, 2};
  FbRegionHighlightLevel(b.fb, &g, past, &level);
  g.format = GT_FORMAT_RGB24;
  FbRegionShadowLevel(b.fb, &g, rect, 10, &level);
  g.format = GT_FORMAT_GRAY8;
  b.h.failAt = b.h.allocations;
  FbRegionShadowLevel(b.fb, &g, rect, 10, &level);
  EXPECT_EQ(level, 77u);
}

}  // namespace

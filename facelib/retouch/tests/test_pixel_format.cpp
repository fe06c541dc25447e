// The format table against the library's readers: for every format word, images made
// by the library with known bytes are read through the pixel readers of binding, the
// channel extraction, the region samplers, copy, crop and the resampler, and each
// answer must be the byte the description points at. Then the record checks at the
// entries: a plane stride one byte short of a row is refused with -4 and nothing is
// touched; the exact row length is accepted.
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/landmarks/FfdDetector.h"
#include "facelib/retouch/FbChannel.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"
#include "facelib/retouch/FbResample.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using orcada::testsupport::CountingHeap;

namespace {

std::vector<FbFormatInfo> AllFormats() {
  uint32_t n = 0;
  const FbFormatInfo* t = FbFormatTable(&n);
  return std::vector<FbFormatInfo>(t, t + n);
}

// An image of the library's own allocation whose every byte (over all planes) is
// distinct: the planes are filled with one running count.
struct Made {
  CountingHeap* h;
  GT_IMAGE img{};
  Made(CountingHeap& heap, uint32_t format, uint32_t w, uint32_t hgt) : h(&heap) {
    EXPECT_EQ(FbAllocImage(h->heap(), &img, w, hgt, format), SFB_OK) << std::hex << format;
    const FbFormatInfo* f = FbFormatInfoOf(format);
    uint32_t v = 1;
    for (uint32_t k = 0; k < f->planes; ++k)
      for (uint64_t r = 0; r < FbPlaneRows(f, k, hgt); ++r)
        for (uint32_t c = 0; c < img.plane[k].stride; ++c)
          img.plane[k].data[r * img.plane[k].stride + c] = (uint8_t)v++;
  }
  ~Made() { FbFreeImage(h->heap(), &img); }
};

// The byte the description gives for channel c (0 Y, 1 Cb, 2 Cr) of pixel (x, y).
uint8_t Described(const GT_IMAGE& img, int c, int64_t x, int64_t y) {
  const FbFormatInfo* f = FbFormatInfoOf(img.format);
  const FbSampleAt at = c == 0 ? f->luma : c == 1 ? f->cb : f->cr;
  const int xs = c == 0 ? 0 : f->xShift, ys = c == 0 ? 0 : f->yShift;
  const GT_PLANE& p = img.plane[at.plane];
  return p.data[(y >> ys) * p.stride + (x >> xs) * at.step + at.offset];
}

// The bytes of whole pixel (x, y) of a one-plane interleaved format.
std::vector<uint8_t> PixelBytes(const GT_IMAGE& img, int64_t x, int64_t y) {
  const uint32_t bpp = FbFormatInfoOf(img.format)->plane[0].columnBytes;
  const uint8_t* p = img.plane[0].data + y * img.plane[0].stride + x * bpp;
  return std::vector<uint8_t>(p, p + bpp);
}

bool HasChannels(const FbFormatInfo& f) { return f.luma.plane != kFbNoPlane; }
bool HasChroma(const FbFormatInfo& f) { return f.cb.plane != kFbNoPlane; }

constexpr uint32_t kW = 8, kH = 4;  // 8 x 4: under 256 bytes in every format

TEST(FbPixelFormat, TableAgreesWithTheFormatWords) {
  CountingHeap h;
  for (const FbFormatInfo& f : AllFormats()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(FbFormatInfoOf(f.format)->format, f.format);
    EXPECT_EQ(f.planes, FbPlaneCount(f.format));
    // Sizes are evened for the subsampled families.
    const uint32_t family = GT_FORMAT_FAMILY(f.format);
    EXPECT_EQ(f.evenWidth, family == 2 || family == 3);
    EXPECT_EQ(f.evenHeight, family == 3);
    for (const FbSampleAt* at : {&f.luma, &f.cb, &f.cr}) {
      if (at->plane != kFbNoPlane) {
        EXPECT_LT(at->plane, f.planes);
      }
    }
    // The library's own images have exactly the described rows, odd sizes too.
    for (uint32_t w : {7u, 10u}) {
      GT_IMAGE img;
      const int32_t rc = FbAllocImage(h.heap(), &img, w, 6, f.format);
      if (!(f.ops & FB_FORMAT_ALLOC)) {
        EXPECT_EQ(rc, SFB_ERR_BAD_ARGUMENT);
        continue;
      }
      ASSERT_EQ(rc, SFB_OK);
      for (uint32_t k = 0; k < f.planes; ++k)
        EXPECT_EQ(img.plane[k].stride, FbMinRowBytes(&f, k, w)) << "plane " << k << " w " << w;
      EXPECT_TRUE(FbImageRecordFits(&img));
      FbFreeImage(h.heap(), &img);
    }
  }
  // The landmark detector announces the formats the table gives it.
  std::vector<uint32_t> announced, described;
  for (const uint32_t* w = FfdLibGet()->GetVersion()->formats; *w; ++w) announced.push_back(*w);
  for (const FbFormatInfo& f : AllFormats())
    if (f.ops & FB_FORMAT_LANDMARKS) described.push_back(f.format);
  std::sort(announced.begin(), announced.end());
  EXPECT_EQ(announced, described);
  EXPECT_EQ(FbFormatInfoOf(0), nullptr);
  EXPECT_EQ(FbFormatInfoOf(0x50000002u), nullptr);
  EXPECT_EQ(FbFormatInfoOf(0x30000001u), nullptr);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

// Where Y, Cb and Cr of pixel (5, 3) of an 8 x 4 image are, written out by hand:
// {plane, byte offset in the plane}.
TEST(FbPixelFormat, SamplePositionsOfOnePixel) {
  const struct {
    uint32_t format;
    int where[3][2];
  } cases[] = {
      {GT_FORMAT_YUYV, {{0, 3 * 16 + 10}, {0, 3 * 16 + 9}, {0, 3 * 16 + 11}}},
      {GT_FORMAT_UYVY, {{0, 3 * 16 + 11}, {0, 3 * 16 + 8}, {0, 3 * 16 + 10}}},
      {GT_FORMAT_YUYV_LUMA, {{0, 3 * 16 + 10}, {0, 3 * 16 + 9}, {0, 3 * 16 + 11}}},
      {GT_FORMAT_YUV444_PLANAR, {{0, 29}, {1, 29}, {2, 29}}},
      {GT_FORMAT_YUV422_SEMIPLANAR, {{0, 29}, {1, 3 * 16 + 10}, {1, 3 * 16 + 11}}},
      {GT_FORMAT_YUV422_PLANAR, {{0, 29}, {1, 3 * 4 + 2}, {2, 3 * 4 + 2}}},
      {GT_FORMAT_NV12, {{0, 29}, {1, 1 * 8 + 4}, {1, 1 * 8 + 5}}},
      {GT_FORMAT_NV21, {{0, 29}, {1, 1 * 8 + 5}, {1, 1 * 8 + 4}}},
      {GT_FORMAT_YUV420_PLANAR, {{0, 29}, {1, 1 * 4 + 2}, {2, 1 * 4 + 2}}},
      {GT_FORMAT_GRAY8, {{0, 29}, {-1, 0}, {-1, 0}}},
  };
  uint8_t planes[3][64];
  for (const auto& c : cases) {
    SCOPED_TRACE(FbFormatInfoOf(c.format)->name);
    const FbFormatInfo* f = FbFormatInfoOf(c.format);
    GT_IMAGE img{c.format, 8, 4, {}};
    for (uint32_t k = 0; k < f->planes; ++k) {
      img.plane[k] = {(uint32_t)FbMinRowBytes(f, k, 8), planes[k]};
      for (int i = 0; i < 64; ++i) planes[k][i] = (uint8_t)(k * 64 + i);
    }
    for (int ch = 0; ch < 3; ++ch) {
      if (c.where[ch][0] < 0) {
        EXPECT_FALSE(HasChroma(*f));
        continue;
      }
      EXPECT_EQ(Described(img, ch, 5, 3), planes[c.where[ch][0]][c.where[ch][1]]) << ch;
    }
  }
}

TEST(FbPixelFormat, ReadersAnswerWhatTheTableSays) {
  for (const FbFormatInfo& f : AllFormats()) {
    if (!(f.ops & FB_FORMAT_ALLOC) || !HasChannels(f)) continue;
    SCOPED_TRACE(f.name);
    CountingHeap h;
    {
      Made m(h, f.format, kW, kH);
      const GT_IMAGE& img = m.img;
      const int channels = HasChroma(f) ? 3 : 1;

      // The pixel reader that binding installs.
      if (f.ops & FB_FORMAT_BIND) {
        FbConfig cfg{};
        cfg.size = sizeof(FbConfig);
        FbBeautifier* fb = nullptr;
        ASSERT_EQ(FbBeautifierCreate(h.heap(), &cfg, &fb), SFB_OK);
        GT_IMAGE bound = img;
        std::vector<uint8_t> expect;
        for (uint32_t y = 0; y < kH; ++y)
          for (uint32_t x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) expect.push_back(Described(img, c, x, y));
        ASSERT_EQ(FbBindImages(fb, nullptr, nullptr, &bound, nullptr, nullptr), SFB_OK);
        size_t i = 0;
        for (uint32_t y = 0; y < kH; ++y)
          for (uint32_t x = 0; x < kW; ++x) {
            uint8_t out[3];
            fb->adapters.readPixel(&fb->bound, (int32_t)x, (int32_t)y, out);
            for (int c = 0; c < 3; ++c, ++i) EXPECT_EQ(out[c], expect[i]) << x << "," << y << " " << c;
          }
        FbUnbindNv21(fb, &bound, nullptr);
        FbDestroy(fb);
      }

      // Channel extraction at a step of 2: output (i, j) is pixel (2i, 2j).
      if (f.ops & FB_FORMAT_CHANNEL) {
        for (int c = 0; c < channels; ++c) {
          uint8_t buf[(kW / 2) * (kH / 2)];
          GT_IMAGE dst{GT_FORMAT_GRAY8, kW / 2, kH / 2, {{kW / 2, buf}}};
          SfbExtractChannel(&img, (uint8_t)c, nullptr, &dst);
          for (uint32_t j = 0; j < kH / 2; ++j)
            for (uint32_t i = 0; i < kW / 2; ++i)
              EXPECT_EQ(buf[j * (kW / 2) + i], Described(img, c, 2 * i, 2 * j)) << "channel " << c;
        }
      }

      // The region samplers, unturned at step 1: output (i, j) is pixel (i, j). The
      // packed sampler leaves the last column of a row (no whole pair after it).
      const bool region = (f.ops & (FB_FORMAT_REGION | FB_FORMAT_REGION_PLANAR)) != 0;
      for (int c = 0; region && c < channels; ++c) {
        const FbPoint centre{kW / 2, kH / 2};
        const FbSize size{kW, kH};
        uint8_t* out = nullptr;
        const int32_t rc = (f.ops & FB_FORMAT_REGION)
                               ? FbExtractRotatedRegion((uint8_t)c, h.heap(), &img, &centre, &size, 0, 1, &out)
                               : FbExtractRotatedRegionPlanar((uint8_t)c, h.heap(), &img, &centre, &size, 0, 1, &out);
        ASSERT_EQ(rc, SFB_OK) << "channel " << c;
        const uint32_t columns = f.layout == FbLayout::PackedPairs ? kW - 1 : kW;
        for (uint32_t j = 0; j < kH; ++j)
          for (uint32_t i = 0; i < columns; ++i)
            EXPECT_EQ(out[j * kW + i], Described(img, c, i, j)) << "channel " << c << " " << i << "," << j;
        FbHeapFree(h.heap(), out);
      }

      // Copy, crop (an evened rectangle) and the resampler to half size.
      GT_IMAGE copy;
      ASSERT_EQ(FbCopyImage(h.heap(), &img, &copy), SFB_OK);
      GT_IMAGE half;
      ASSERT_EQ(FbResampleImage(h.heap(), &img, kW / 2, kH / 2, &half), SFB_OK);
      for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
          for (int c = 0; c < channels; ++c) {
            EXPECT_EQ(Described(copy, c, x, y), Described(img, c, x, y));
            // A half-size pixel is source pixel (2x, 2y) where it starts a chroma sample.
            const bool starts = c == 0 || ((x >> f.xShift) << f.xShift == x &&
                                           (y >> f.yShift) << f.yShift == y);
            if (x < kW / 2 && y < kH / 2 && starts) {
              EXPECT_EQ(Described(half, c, x, y), Described(img, c, 2 * x, 2 * y))
                  << "half " << c << " " << x << "," << y;
            }
          }
      if (f.ops & FB_FORMAT_CROP) {
        const int32_t rect[4] = {2, 2, 4, 2};
        GT_IMAGE crop;
        ASSERT_EQ(FbCropImage(h.heap(), rect, &img, &crop), SFB_OK);
        for (uint32_t y = 0; y < 2; ++y)
          for (uint32_t x = 0; x < 4; ++x)
            for (int c = 0; c < channels; ++c)
              EXPECT_EQ(Described(crop, c, x, y), Described(img, c, x + 2, y + 2)) << c;
        FbFreeImage(h.heap(), &crop);
      }
      FbFreeImage(h.heap(), &copy);
      FbFreeImage(h.heap(), &half);
    }
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
}

// Formats whose pixels are whole byte groups: copy, crop and the resampler move
// whole pixels of the described size.
TEST(FbPixelFormat, WholePixelFormatsMoveWholePixels) {
  for (const FbFormatInfo& f : AllFormats()) {
    if (f.layout != FbLayout::Interleaved) continue;
    SCOPED_TRACE(f.name);
    CountingHeap h;
    {
      Made m(h, f.format, kW, kH);
      GT_IMAGE half;
      ASSERT_EQ(FbResampleImage(h.heap(), &m.img, kW / 2, kH / 2, &half), SFB_OK);
      for (uint32_t y = 0; y < kH / 2; ++y)
        for (uint32_t x = 0; x < kW / 2; ++x)
          EXPECT_EQ(PixelBytes(half, x, y), PixelBytes(m.img, 2 * x, 2 * y));
      FbFreeImage(h.heap(), &half);
      if (f.ops & FB_FORMAT_CROP) {
        const int32_t rect[4] = {1, 1, 3, 2};
        GT_IMAGE crop;
        ASSERT_EQ(FbCropImage(h.heap(), rect, &m.img, &crop), SFB_OK);
        for (uint32_t y = 0; y < 2; ++y)
          for (uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(PixelBytes(crop, x, y), PixelBytes(m.img, x + 1, y + 1));
        FbFreeImage(h.heap(), &crop);
      } else {
        const int32_t rect[4] = {0, 0, 2, 2};
        GT_IMAGE crop;
        EXPECT_EQ(FbCropImage(h.heap(), rect, &m.img, &crop), SFB_ERR_UNSUPPORTED);
      }
    }
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
}

// ---- image records at the entries ----

// An engine and a beautifier on one counting heap: the entries a record goes through.
struct Entries {
  CountingHeap h;
  _SFB_ENGINE* engine = nullptr;
  FbBeautifier* fb = nullptr;
  Entries() {
    EXPECT_EQ(SfbEngineCreate2(h.heap(), &engine), SFB_OK);
    FbConfig cfg{};
    cfg.size = sizeof(FbConfig);
    EXPECT_EQ(FbBeautifierCreate(h.heap(), &cfg, &fb), SFB_OK);
  }
  ~Entries() {
    FbDestroy(fb);
    SfbEngineTable(engine)->Destroy(engine);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
  // -4 from every entry that takes the record, with its outputs, the objects' state
  // and the pixels untouched.
  void ExpectRefused(const GT_IMAGE& record, const std::vector<uint8_t>& pixels0) {
    const SfbEngineOps* t = SfbEngineTable(engine);
    GT_IMAGE img = record;
    EXPECT_FALSE(FbImageRecordFits(&img));
    SFB_FACE* faces = reinterpret_cast<SFB_FACE*>(&h);
    int32_t n = 12345;
    EXPECT_EQ(t->DetectFaces(engine, &img, &faces, &n), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(faces, reinterpret_cast<SFB_FACE*>(&h));
    EXPECT_EQ(n, 12345);
    const uint32_t usage = engine->usage, fbUsage = fb->usage;
    _SFB_ENGINE_CFG cfg{};
    cfg.smoothStrength = 50;
    cfg.smoothMode = 1;
    cfg.smoothType = 1;
    EXPECT_EQ(t->Process(engine, &img, nullptr, 0, &cfg), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(FbApply(fb, nullptr, nullptr, &img, nullptr, 0, nullptr, nullptr, nullptr),
              SFB_ERR_BAD_ARGUMENT);
    GT_IMAGE good;
    ASSERT_EQ(FbAllocImage(h.heap(), &good, 64, 64, GT_FORMAT_YUV420_PLANAR), SFB_OK);
    EXPECT_EQ(FbApply(fb, nullptr, &img, &good, nullptr, 0, nullptr, nullptr, nullptr),
              SFB_ERR_BAD_ARGUMENT)
        << "as the working image";
    FbFreeImage(h.heap(), &good);
    EXPECT_EQ(engine->usage, usage);
    EXPECT_EQ(fb->usage, fbUsage);
    GT_IMAGE dst;
    std::memset(&dst, 0x5A, sizeof(dst));
    const GT_IMAGE dst0 = dst;
    EXPECT_EQ(FbResampleImage(h.heap(), &img, 32, 32, &dst), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(std::memcmp(&dst, &dst0, sizeof(dst)), 0);
    const FbFormatInfo* f = FbFormatInfoOf(img.format);
    const int channels = f->luma.plane == kFbNoPlane ? 0 : f->cb.plane == kFbNoPlane ? 1 : 3;
    for (int c = 0; c < channels; ++c) {
      const FbSampleAt at = c == 0 ? f->luma : c == 1 ? f->cb : f->cr;
      const bool broken = !img.plane[at.plane].data ||
                          img.plane[at.plane].stride < FbMinRowBytes(f, at.plane, 64) ||
                          img.width <= 0 || img.height <= 0;
      if (!broken) continue;  // a sampler that reads other planes only may take it
      if (f->ops & FB_FORMAT_CHANNEL) {
        uint8_t buf[16 * 16];
        std::memset(buf, 7, sizeof(buf));
        GT_IMAGE out{GT_FORMAT_GRAY8, 16, 16, {{16, buf}}};
        SfbExtractChannel(&img, (uint8_t)c, nullptr, &out);
        for (uint8_t b : buf) ASSERT_EQ(b, 7) << "channel " << c;
      }
      if (f->ops & (FB_FORMAT_REGION | FB_FORMAT_REGION_PLANAR)) {
        const FbPoint centre{32, 32};
        const FbSize size{8, 8};
        uint8_t* out = reinterpret_cast<uint8_t*>(&h);
        const int32_t rc = (f->ops & FB_FORMAT_REGION)
                               ? FbExtractRotatedRegion((uint8_t)c, h.heap(), &img, &centre, &size, 0, 1, &out)
                               : FbExtractRotatedRegionPlanar((uint8_t)c, h.heap(), &img, &centre, &size, 0, 1, &out);
        EXPECT_EQ(rc, SFB_ERR_BAD_ARGUMENT) << "channel " << c;
        EXPECT_EQ(out, reinterpret_cast<uint8_t*>(&h));
      }
    }
    // Nothing wrote into the pixels.
    std::vector<uint8_t> now;
    for (uint32_t k = 0; k < f->planes; ++k)
      if (record.plane[k].data && record.plane[k].stride)
        now.insert(now.end(), record.plane[k].data, record.plane[k].data + 64);
    EXPECT_EQ(now, pixels0);
  }
};

std::vector<uint8_t> FirstRows(const GT_IMAGE& img) {
  std::vector<uint8_t> v;
  for (uint32_t k = 0; k < FbPlaneCount(img.format); ++k)
    if (img.plane[k].data && img.plane[k].stride)
      v.insert(v.end(), img.plane[k].data, img.plane[k].data + 64);
  return v;
}

TEST(FbImageRecordFits, ShortStridesAreRefusedAtEveryEntry) {
  for (const FbFormatInfo& f : AllFormats()) {
    if (!(f.ops & FB_FORMAT_ALLOC)) continue;
    SCOPED_TRACE(f.name);
    Entries e;
    {
      Made m(e.h, f.format, 64, 64);
      for (uint32_t k = 0; k < f.planes; ++k) {
        SCOPED_TRACE(k);
        GT_IMAGE img = m.img;
        img.plane[k].stride -= 1;  // one byte short of a row
        e.ExpectRefused(img, FirstRows(img));
        img.plane[k].stride = m.img.plane[k].stride;
        img.plane[k].data = nullptr;  // a plane the format needs
        e.ExpectRefused(img, FirstRows(img));
      }
      GT_IMAGE flat = m.img;
      flat.height = 0;
      e.ExpectRefused(flat, FirstRows(flat));
      flat = m.img;
      flat.width = -64;
      e.ExpectRefused(flat, FirstRows(flat));

      // The exact row length is taken by every entry (whatever each then answers).
      const SfbEngineOps* t = SfbEngineTable(e.engine);
      GT_IMAGE img = m.img;
      EXPECT_TRUE(FbImageRecordFits(&img));
      SFB_FACE* faces = nullptr;
      int32_t n = 0;
      const int32_t detected = t->DetectFaces(e.engine, &img, &faces, &n);
      EXPECT_NE(detected, SFB_ERR_BAD_ARGUMENT);
      if (detected == SFB_OK) t->FreeFaceList(e.engine, faces, n);
      _SFB_ENGINE_CFG cfg{};
      EXPECT_NE(t->Process(e.engine, &img, nullptr, 0, &cfg), SFB_ERR_BAD_ARGUMENT);
      EXPECT_NE(FbApply(e.fb, nullptr, nullptr, &img, nullptr, 0, nullptr, nullptr, nullptr),
                SFB_ERR_BAD_ARGUMENT);
      GT_IMAGE dst;
      ASSERT_EQ(FbResampleImage(e.h.heap(), &img, 32, 32, &dst), SFB_OK);
      FbFreeImage(e.h.heap(), &dst);
    }
  }
}

TEST(FbImageRecordFits, LandmarkRunRefusesAShortLumaRow) {
  CountingHeap h;
  FfdConfig c{12, 0, 0};
  FfdDetector* d = nullptr;
  ASSERT_EQ(FfdCreate(h.heap(), &c, &d), 0);
  const FfdFaceInput face{60, 100, 100, 150, 150, 0, 150, 160, 210, 160, 1, 180, 220, 0, 0};
  ASSERT_EQ(FfdAddFace(d, &face), 0);
  std::vector<uint8_t> luma(400 * 400, 128);
  for (uint32_t format : {GT_FORMAT_GRAY8, GT_FORMAT_YUV420_PLANAR}) {
    GT_IMAGE img{format, 400, 400, {{399, luma.data()}}};
    EXPECT_EQ(FfdRun(d, &img), SFB_ERR_BAD_ARGUMENT);
    img.plane[0].data = nullptr;
    img.plane[0].stride = 400;
    EXPECT_EQ(FfdRun(d, &img), SFB_ERR_BAD_ARGUMENT);
    img.plane[0].data = luma.data();
    img.height = 0;
    EXPECT_EQ(FfdRun(d, &img), SFB_ERR_BAD_ARGUMENT);
  }
  EXPECT_EQ(d->ran, 0u);
  EXPECT_EQ(d->queued->first->fit, nullptr);
  // The exact row is taken; the landmark fit reads the luma plane only.
  GT_IMAGE exact{GT_FORMAT_YUV420_PLANAR, 400, 400, {{400, luma.data()}}};
  EXPECT_EQ(FfdRun(d, &exact), 0);
  EXPECT_EQ(d->ran, 1u);
  FfdDestroy(d);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbImageRecordFits, OnlyThePlanesAskedForAndUnknownWords) {
  uint8_t luma[16 * 4] = {};
  GT_IMAGE img{GT_FORMAT_YUV420_PLANAR, 16, 4, {{16, luma}}};
  EXPECT_FALSE(FbImageRecordFits(&img));
  EXPECT_TRUE(FbImageRecordFits(&img, 1));
  img.plane[0].stride = 15;
  EXPECT_FALSE(FbImageRecordFits(&img, 1));
  // A word the table does not describe is left to the operation to refuse.
  GT_IMAGE unknown{0x50000002u, 16, 4, {{1, luma}}};
  EXPECT_TRUE(FbImageRecordFits(&unknown));
  unknown.width = 0;
  EXPECT_FALSE(FbImageRecordFits(&unknown));
  EXPECT_FALSE(FbImageRecordFits(nullptr));
}

}  // namespace

// Landmark detector: the gradient maps and the reduced copies of the image that
// the level fit reads, against the per-patch features and the full-image crops.
#include "facelib/landmarks/FfdDetector.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using orcada::testsupport::CountingHeap;

namespace {

FfdModelLevel Level(int l) {
  FfdModelLevel m;
  EXPECT_EQ(FfdFillLevel(l, &m), 0);
  return m;
}

unsigned Next(unsigned& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 16;
}

// Noise over a slow ramp with flat runs: every gradient code, ties, zero patches.
std::vector<uint8_t> Texture(int N, unsigned seed) {
  std::vector<uint8_t> f(size_t(N) * N);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const unsigned r = Next(seed);
      f[size_t(y) * N + x] = (x / 9 + y / 7) % 5 == 0 ? 90 : uint8_t((x + 2 * y + (r & 63)) & 255);
    }
  return f;
}

struct Maps {
  std::vector<uint16_t> magnitude;
  std::vector<uint8_t> code;
  FfdGradients g;
  Maps(const std::vector<uint8_t>& frame, int N)
      : magnitude(size_t(N) * N, 0xBEEF), code(size_t(N) * N, 0xEE) {
    FfdFrameGradients(frame.data(), N, magnitude.data(), code.data());
    g = {N, magnitude.data(), code.data()};
  }
};

// The features of a patch straight from their definition: per interior pixel the
// magnitude into every bin whose mask meets the code's mask, then (v << 16) / T.
void PlainFeatures(int table, const uint8_t* p, uint16_t* out) {
  uint64_t v[72] = {}, T = 0;
  for (int cell = 0; cell < 9; ++cell)
    for (int r = 1 + 3 * (cell / 3); r < 5 + 3 * (cell / 3); ++r)
      for (int c = 1 + 3 * (cell % 3); c < 5 + 3 * (cell % 3); ++c) {
        const int right = p[r * 12 + c + 1], left = p[r * 12 + c - 1];
        const int up = p[(r - 1) * 12 + c], down = p[(r + 1) * 12 + c];
        const int ax = std::abs(right - left), ay = std::abs(up - down);
        const int mag = ax + ay - std::min(ax, ay) / 2;  // the larger plus half the smaller, rounded up
        const int code = (ax > 4 * ay || 4 * ax < ay) | (ax > 2 * ay || 2 * ax < ay) << 1 |
                         (ay < ax) << 2 | (down < up) << 3 | (left < right) << 4;
        for (int b = 0; b < 8; ++b)
          if (FfdOrientationBins[table][b] & FfdOrientationCodes[code]) v[cell * 8 + b] += uint64_t(mag);
      }
  for (uint64_t x : v) T += x;
  for (int i = 0; i < 72; ++i) out[i] = uint16_t(T ? std::min<uint64_t>((v[i] << 16) / T, 65535) : 0);
}

TEST(FfdGradients, PatchFeaturesFollowTheirDefinition) {
  unsigned seed = 5;
  for (int trial = 0; trial < 3000; ++trial) {
    uint8_t patch[144];
    const int kind = trial % 4;  // noise, full-range noise, a lone step of 1, a flat patch
    for (int i = 0; i < 144; ++i)
      patch[i] = kind == 0   ? uint8_t(100 + Next(seed) % 40)
                 : kind == 1 ? uint8_t(Next(seed) & 1 ? 255 : 0)
                             : 50;
    if (kind == 2) patch[5 * 12 + 6] = 51;  // T of a few units
    for (int table : {0, 1}) {
      uint16_t a[72], b[72];
      FfdPatchFeatures(table, patch, a);
      PlainFeatures(table, patch, b);
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << trial << " " << table;
    }
  }
}

TEST(FfdGradients, FeaturesEqualThoseOfThePatch) {
  for (int N : {96, 128, 192, 320}) {
    const std::vector<uint8_t> frame = Texture(N, unsigned(N));
    const Maps m(frame, N);
    // every point of a grid that runs past all four edges, at odd sub-pixel places
    for (int y = -4 * 1024; y < (N + 4) * 1024; y += 3 * 1024 + 411) {
      for (int x = -4 * 1024; x < (N + 4) * 1024; x += 5 * 1024 + 97) {
        for (int table : {0, 1}) {
          uint16_t a[72], b[72];
          FfdPointFeatures(frame.data(), N, {x, y}, table, a);
          FfdPointFeatures(m.g, {x, y}, table, b);
          ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << N << " " << x << "," << y << " " << table;
        }
      }
    }
  }
  // a flat frame has no gradients: all features 0 both ways
  const std::vector<uint8_t> flat(96 * 96, 128);
  const Maps m(flat, 96);
  uint16_t f[72];
  FfdPointFeatures(m.g, {40 * 1024, 40 * 1024}, 1, f);
  for (uint16_t v : f) EXPECT_EQ(v, 0);
  // the border of the maps holds 0
  EXPECT_EQ(m.magnitude[0], 0);
  EXPECT_EQ(m.magnitude[95 * 96 + 95], 0);
  EXPECT_EQ(m.code[95], 0);
}

TEST(FfdGradients, SearchMovesLikeThePatchSearch) {
  unsigned seed = 7;
  int moved = 0;
  for (int N : {96, 128, 192}) {  // every other column at 96 and 192
    const std::vector<uint8_t> frame = Texture(N, unsigned(3 * N));
    const Maps m(frame, N);
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<int32_t> tmpl(72);
      for (int32_t& w : tmpl) w = int32_t(Next(seed) % 300) - 60;
      const int32_t range[2] = {int32_t(1 + Next(seed) % 6) * 1024, int32_t(1 + Next(seed) % 6) * 1024};
      const FfdPoint start{int32_t(Next(seed) % unsigned(N * 1024)), int32_t(Next(seed) % unsigned(N * 1024))};
      FfdPoint a = start, b = start;
      FfdSearchPoint(frame.data(), &a, tmpl.data(), N, range, trial & 1);
      FfdSearchPoint(m.g, &b, tmpl.data(), range, trial & 1);
      ASSERT_EQ(a.x, b.x) << N << " " << trial;
      ASSERT_EQ(a.y, b.y) << N << " " << trial;
      moved += a.x != start.x || a.y != start.y;
    }
  }
  EXPECT_GT(moved, 60);  // the searches did move points
}

// A large image with soft content (periods of tens of pixels) and a little noise.
struct BigImage {
  std::vector<uint8_t> px;
  GT_IMAGE g{};
  BigImage(int w, int h, bool flat = false) : px(size_t(w) * h) {
    unsigned seed = 11;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double v = 128 + 60 * std::sin(x / 23.0) * std::cos(y / 31.0) + 30 * std::sin((x + y) / 57.0);
        px[size_t(y) * w + x] = flat ? 140 : uint8_t(std::lround(v) + int(Next(seed) % 5) - 2);
      }
    g.format = GT_FORMAT_GRAY8;
    g.width = w;
    g.height = h;
    g.plane[0] = {uint32_t(w), px.data()};
  }
};

// A face record holding the level-1 reference shape scaled by f about (ox, oy).
struct Placed {
  FfdFitState fit{};
  FfdFaceRecord rec{};
  Placed(CountingHeap& heap, double f, double ox, double oy) {
    const FfdModelLevel l1 = Level(1);
    rec.fit = &fit;
    rec.heap = heap.heap();
    for (int i = 0; i < 62; ++i)
      fit.points[i] = {int32_t(std::lround((ox + (l1.reference[2 * i] / 65536.0 - 48) * f) * 1024)),
                       int32_t(std::lround((oy + (l1.reference[2 * i + 1] / 65536.0 - 48) * f) * 1024))};
  }
};

struct Frame {
  std::vector<uint8_t> px;
  FfdPoint pts[62];
  FfdFrame f{};
  FfdSimilarity s{};
  int32_t rc = 0;
};

Frame Make(CountingHeap& heap, const GT_IMAGE& img, FfdPyramid* pyr, Placed& face, int level) {
  const FfdModelLevel l = Level(level);
  Frame out;
  out.px.assign(size_t(l.frame) * l.frame, 0);
  out.rc = FfdMakeFrame(heap.heap(), &img, pyr, &face.rec, &l, out.px.data(), out.pts, &out.f, &out.s);
  return out;
}

TEST(FfdPyramid, CropsOfLargeFacesStayCloseToTheImageCrops) {
  const BigImage img(2600, 2300);
  CountingHeap heap;
  for (double scale : {1.0, 2.5, 5.0, 11.0, 23.0}) {
    for (int level = 1; level <= 4; ++level) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " level " << level);
      Placed face(heap, scale, 1300, 1150);
      FfdPyramid pyr;
      FfdPyramidInit(&pyr, heap.heap());
      const Frame exact = Make(heap, img.g, nullptr, face, level);
      const Frame reduced = Make(heap, img.g, &pyr, face, level);
      EXPECT_EQ(exact.rc, reduced.rc);
      if (exact.rc == SFB_ERR_UNSUPPORTED) continue;  // smaller than the level's frame
      ASSERT_EQ(exact.rc, 0);
      ASSERT_EQ(reduced.rc, 0);
      // the geometry does not depend on the pixels
      EXPECT_EQ(std::memcmp(exact.pts, reduced.pts, sizeof exact.pts), 0);
      EXPECT_EQ(exact.f.scale, reduced.f.scale);
      const bool large = exact.f.side >= 4 * exact.f.N;
      EXPECT_EQ(pyr.block != nullptr, large) << exact.f.side;
      double sum = 0;
      int worst = 0;
      for (size_t i = 0; i < exact.px.size(); ++i) {
        const int d = std::abs(int(exact.px[i]) - int(reduced.px[i]));
        sum += d;
        worst = std::max(worst, d);
      }
      if (!large) {
        EXPECT_EQ(worst, 0);  // below four times the frame the image itself is read
      } else {
        // a reduced copy's block is at most half a frame pixel: the partly
        // covered blocks at a frame pixel's edges blur it a little
        EXPECT_LT(sum / double(exact.px.size()), 0.6);
        EXPECT_LE(worst, 8);
      }
      FfdPyramidFree(&pyr);
      EXPECT_EQ(pyr.block, nullptr);
    }
  }
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(FfdPyramid, FlatImageGivesFlatFramesAndBordersStayBlack) {
  const BigImage img(1500, 1200, true);
  CountingHeap heap;
  // wholly inside: every frame pixel inside the aligned face is the image value
  {
    Placed face(heap, 8.0, 750, 600);
    FfdPyramid pyr;
    FfdPyramidInit(&pyr, heap.heap());
    const Frame fr = Make(heap, img.g, &pyr, face, 1);
    ASSERT_EQ(fr.rc, 0);
    ASSERT_NE(pyr.block, nullptr);
    const int N = fr.f.N;
    for (int y = N / 4; y < 3 * N / 4; ++y)
      for (int x = N / 4; x < 3 * N / 4; ++x) ASSERT_EQ(fr.px[size_t(y) * N + x], 140) << x << "," << y;
    FfdPyramidFree(&pyr);
  }
  // across the top-left corner: the part outside the image is black, as in the
  // image crop
  {
    Placed face(heap, 8.0, 60, 40);
    FfdPyramid pyr;
    FfdPyramidInit(&pyr, heap.heap());
    const Frame exact = Make(heap, img.g, nullptr, face, 1);
    const Frame reduced = Make(heap, img.g, &pyr, face, 1);
    ASSERT_EQ(exact.rc, 0);
    ASSERT_EQ(reduced.rc, 0);
    ASSERT_NE(pyr.block, nullptr);
    EXPECT_EQ(pyr.x0, 0);
    EXPECT_EQ(pyr.y0, 0);
    int black = 0, differ = 0;
    for (size_t i = 0; i < exact.px.size(); ++i) {
      black += exact.px[i] == 0;
      differ += std::abs(int(exact.px[i]) - int(reduced.px[i])) > 40;
    }
    EXPECT_GT(black, int(exact.px.size() / 8));
    EXPECT_LT(differ, int(exact.px.size() / 100));  // only along the image's edge
    FfdPyramidFree(&pyr);
  }
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(FfdPyramid, WindowIsRemadeWhenACropLeavesItAndValuesDoNotDependOnIt) {
  const BigImage img(3000, 1400);
  CountingHeap heap;
  FfdPyramid pyr;
  FfdPyramidInit(&pyr, heap.heap());
  Placed left(heap, 6.0, 700, 700), right(heap, 6.0, 2300, 700);
  ASSERT_EQ(Make(heap, img.g, &pyr, left, 1).rc, 0);
  const int32_t firstX1 = pyr.x1;
  EXPECT_EQ(pyr.x0 % 16, 0);
  EXPECT_EQ(pyr.x1 % 16, 0);
  // a smaller crop inside the window keeps it
  ASSERT_EQ(Make(heap, img.g, &pyr, left, 2).rc, 0);
  EXPECT_EQ(pyr.x1, firstX1);
  // a crop outside it remakes it, and reads what a fresh pyramid reads
  const Frame moved = Make(heap, img.g, &pyr, right, 1);
  ASSERT_EQ(moved.rc, 0);
  EXPECT_GT(pyr.x0, firstX1);
  FfdPyramid fresh;
  FfdPyramidInit(&fresh, heap.heap());
  Placed wide(heap, 6.0, 2300, 700);
  const Frame again = Make(heap, img.g, &fresh, wide, 1);
  EXPECT_EQ(again.px, moved.px);
  FfdPyramidFree(&fresh);
  FfdPyramidFree(&pyr);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(FfdPyramid, EveryAllocationFailureOfALargeFaceIsReportedAndReleased) {
  const BigImage img(1800, 1800);
  FfdFaceInput in{};
  in.size = 60;
  in.x = 500;
  in.y = 500;
  in.w = in.h = 800;
  in.eye1X = 700;
  in.eye1Y = 800;
  in.eye2X = 1100;
  in.eye2Y = 800;
  in.id = 1;
  // allocations of a clean run
  long clean = 0;
  {
    CountingHeap heap;
    FfdConfig c{12, 0, 0};
    FfdDetector* d = nullptr;
    ASSERT_EQ(FfdCreate(heap.heap(), &c, &d), 0);
    ASSERT_EQ(FfdAddFace(d, &in), 0);
    const long before = heap.allocations;
    ASSERT_EQ(FfdRun(d, &img.g), 0);
    clean = heap.allocations - before;
    FfdDestroy(d);
    EXPECT_EQ(heap.liveBlocks(), 0u);
  }
  ASSERT_GT(clean, 10);
  int reported = 0;
  for (long fail = 0; fail < clean; ++fail) {
    CountingHeap heap;
    FfdConfig c{12, 0, 0};
    FfdDetector* d = nullptr;
    ASSERT_EQ(FfdCreate(heap.heap(), &c, &d), 0);
    ASSERT_EQ(FfdAddFace(d, &in), 0);
    heap.failAt = heap.allocations + fail;
    const int32_t rc = FfdRun(d, &img.g);
    EXPECT_TRUE(rc == 0 || rc == SFB_ERR_NO_MEMORY) << fail << " " << rc;
    reported += rc == SFB_ERR_NO_MEMORY;
    heap.failAt = -1;
    FfdDestroy(d);
    EXPECT_EQ(heap.liveBlocks(), 0u) << fail;
  }
  EXPECT_GT(reported, 0);
}

}  // namespace

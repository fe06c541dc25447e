// Image binding and the pixel adapters, the apply entry with its status rules, the
// pipeline frame's work records, and the engine's Process operation.
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/FbBlemish.h"
#include "facelib/beautifier/FbBlush.h"
#include "facelib/beautifier/FbSmoothSkin.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbImage.h"
#include "tools/testsupport/MallocHeap.h"
#include "tools/testsupport/PlaneImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using orcada::testsupport::CountingHeap;

// Fixture plus a shortcut for writing a valid configuration. The flags given to the constructor go
// to the base fixture, while Enable writes its own flags into the record, so a test that wants
// other flags passes them to both, as the no-face case with 0 does.
struct Beautifier : BeautifierFixture {
  explicit Beautifier(uint32_t flags = 3) : BeautifierFixture(flags) {}
  // Enables the listed effects (strength 100, valid modes and types).
  void Enable(std::initializer_list<FbEffect> effects, uint32_t flags = 3) {
    // Starting from a zeroed record makes each call a full replacement: an effect left out of the
    // list has strength 0, whatever an earlier call on the same fixture enabled.
    FbConfig c{};
    c.size = sizeof(FbConfig);
    c.flags = flags;
    for (FbEffect e : effects) {
      switch (e) {
        // The first value in each section record is that section's own byte size and the second
        // its strength; for smoothing that is 4 + 1 + 3 padding + 4 + 4 = 16. A field added to a
        // section changes the number needed here.
        case FB_EFFECT_SKIN_SMOOTHING: c.smoothing = {16, 100, {}, 1, 1}; break;
        case FB_EFFECT_SKIN_TONING: c.toning = {20, 100, {}, 1, 1, {0, 0, 0}, 0}; break;
        case FB_EFFECT_EYE_ENHANCE: c.eyeEnhance = {8, 100, {}}; break;
        case FB_EFFECT_LIPSTICK: c.lipstick = {12, 100, 0, {1, 2, 3}, {}}; break;
        case FB_EFFECT_DEFLASH: c.deflash = {8, 100, {}}; break;
        case FB_EFFECT_BLUSH: c.blush = {8, 100, {1, 2, 3}}; break;
        case FB_EFFECT_CATCHLIGHT: c.catchlight = {12, 100, {}, 1}; break;
        // FAIL and the assertion below return from the function on failure, which gtest allows
        // only in a function returning void. The calling test carries on afterwards, with the
        // previous configuration still in place.
        default: FAIL() << "not in this helper";
      }
    }
    ASSERT_EQ(FbSetConfig(fb, &c), SFB_OK);
  }
};

// An image with its own planes, a different ramp in each.
struct Image : orcada::testsupport::PlaneImage {
  // Byte i of plane k is i * (3 + 2k) + 17k, cut to eight bits: plane 0 runs 0, 3, 6 and plane 1
  // runs 17, 22, 27. The steps are odd, so 256 consecutive bytes of a plane all differ and a
  // reader that is off by a byte is noticed.
  Image(uint32_t format, int w, int h)
      : PlaneImage(format, w, h, [](int k, size_t i) { return (uint8_t)(i * (3 + 2 * k) + k * 17); }) {}
};

// ---- binding ----

TEST(FbBindImages, WorkingAndAnalysisSizes) {
  struct Case {
    int w, h, ww, wh, aw, ah;
  };
  // Columns are image, working and analysis size. The longer side is limited to 1024 and 320, the
  // other follows in proportion and is cut to an even number: 2000 * 1024 / 3000 = 682, and 2000 *
  // 320 / 3000 = 213 becomes 212. An image that already fits, such as 640 x 480, keeps its size as
  // working size.
  const Case cases[] = {{3000, 2000, 1024, 682, 320, 212},
                        {1000, 3000, 340, 1024, 106, 320},
                        {640, 480, 640, 480, 320, 240},
                        {1025, 1025, 1024, 1024, 320, 320}};
  // All planes point at these four bytes although the sizes claim far more, so the test relies on
  // binding working from sizes and pointers without touching pixels.
  uint8_t dummy[4] = {};
  for (const Case& c : cases) {
    Beautifier b;
    GT_IMAGE img{GT_FORMAT_YUV420_PLANAR, c.w, c.h, {{4, dummy}, {4, dummy}, {4, dummy}, {}}};
    ASSERT_EQ(FbBindImages(b.fb, nullptr, nullptr, &img, nullptr, nullptr), SFB_OK) << c.w;
    FbBeautifier& f = *b.fb;
    EXPECT_EQ(std::vector<int>({f.workingWidth, f.workingHeight, f.analysisWidth, f.analysisHeight}),
              std::vector<int>({c.ww, c.wh, c.aw, c.ah}))
        << c.w << "x" << c.h;
    // Factors are fixed point with 1024 for 1.0, and the division truncates. For 3000 x 2000 the
    // three checked here are 3000 * 1024 / 1024 = 3000, 2000 * 1024 / 212 = 9660 and 682 * 1024 /
    // 2000 = 349.
    EXPECT_EQ(f.scale[FB_SCALE_WORKING_TO_IMAGE_X], c.w * 1024 / c.ww);
    EXPECT_EQ(f.scale[FB_SCALE_ANALYSIS_TO_IMAGE_Y], c.h * 1024 / c.ah);
    EXPECT_EQ(f.scale[FB_SCALE_IMAGE_TO_WORKING_Y], c.wh * 1024 / c.h);
    // No working image was passed, so the beautifier counts the working image as its own; with a
    // caller's image, further down, the flag is 0.
    EXPECT_EQ(f.workingOwned, 1u);
    // A null progress callback is replaced by the default function instead of being stored as
    // null.
    EXPECT_EQ(f.progress, &FbDefaultProgress);
  }
  Beautifier b;
  GT_IMAGE img{GT_FORMAT_YUV420_PLANAR, 640, 480, {{4, dummy}, {4, dummy}, {4, dummy}, {}}};
  ASSERT_EQ(FbBindImages(b.fb, nullptr, nullptr, &img, nullptr, nullptr), SFB_OK);
  // The image already fits the working limit, so that factor is exactly 1.0; the 320 x 240
  // analysis image is half as large, which gives 2048, or 2.0.
  EXPECT_EQ(b.fb->scale[FB_SCALE_WORKING_TO_IMAGE_X], 1024);
  EXPECT_EQ(b.fb->scale[FB_SCALE_ANALYSIS_TO_IMAGE_X], 2048);
  EXPECT_EQ(b.fb->scale[FB_SCALE_ANALYSIS_TO_IMAGE_Y], 2048);
  // A working image of the caller's sets the working size (evened).
  GT_IMAGE work{GT_FORMAT_YUV420_PLANAR, 321, 241, {{4, dummy}, {4, dummy}, {4, dummy}, {}}};
  ASSERT_EQ(FbBindImages(b.fb, nullptr, &work, &img, nullptr, nullptr), SFB_OK);
  EXPECT_EQ(b.fb->workingWidth, 320);
  EXPECT_EQ(b.fb->workingHeight, 240);
  EXPECT_EQ(b.fb->workingOwned, 0u);
}

TEST(FbBindImages, RefusalsChangeNothing) {
  Beautifier b;
  uint8_t dummy[4] = {};
  GT_IMAGE good{GT_FORMAT_YUV420_PLANAR, 640, 480, {{4, dummy}, {4, dummy}, {4, dummy}, {}}};
  ASSERT_EQ(FbBindImages(b.fb, nullptr, nullptr, &good, nullptr, nullptr), SFB_OK);
  // The snapshot is taken after a successful bind, so the record holds real sizes, factors and
  // pointers. A refusal that had already overwritten some of them would show up in the byte
  // comparison.
  const FbBeautifier before = *b.fb;
  struct Case {
    const char* what;
    GT_IMAGE image;
    bool withWorking;
    GT_IMAGE working;
    int32_t rc;
  };
  // Only the width exceeds the 640 x 480 image, so the width alone has to cause the refusal.
  GT_IMAGE big{GT_FORMAT_YUV420_PLANAR, 700, 480, {{4, dummy}, {4, dummy}, {4, dummy}, {}}};
  // Two kinds of refusal are kept apart: a format that binding does not handle is "unsupported",
  // while a handled format with a missing plane or an impossible size is a bad argument.
  const Case cases[] = {
      {"grey", {GT_FORMAT_GRAY8, 640, 480, {{4, dummy}}}, false, {}, SFB_ERR_UNSUPPORTED},
      {"RGB", {GT_FORMAT_RGB24, 640, 480, {{4, dummy}}}, false, {}, SFB_ERR_UNSUPPORTED},
      {"missing chroma plane", {GT_FORMAT_YUV420_PLANAR, 640, 480, {{4, dummy}, {4, dummy}}}, false, {}, SFB_ERR_BAD_ARGUMENT},
      {"one pixel high", {GT_FORMAT_YUV420_PLANAR, 640, 1, {{4, dummy}, {4, dummy}, {4, dummy}}}, false, {}, SFB_ERR_BAD_ARGUMENT},
      {"negative width", {GT_FORMAT_YUV420_PLANAR, -640, 480, {{4, dummy}, {4, dummy}, {4, dummy}}}, false, {}, SFB_ERR_BAD_ARGUMENT},
      {"working wider than the image", good, true, big, SFB_ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    // The table is const and the bind call receives plain pointers, so each case works on its own
    // copies.
    GT_IMAGE image = c.image, working = c.working;
    EXPECT_EQ(FbBindImages(b.fb, nullptr, c.withWorking ? &working : nullptr, &image, nullptr, nullptr), c.rc)
        << c.what;
    EXPECT_EQ(std::memcmp(&before, b.fb, sizeof(before)), 0) << c.what;
  }
  EXPECT_EQ(FbBindImages(b.fb, nullptr, nullptr, nullptr, nullptr, nullptr), SFB_ERR_BAD_ARGUMENT);
}

// ---- pixel adapters ----

TEST(FbPixelAdapters, ChosenByFormatAndReadingEachLayout) {
  // One row per layout: the reader expected for it, whether luma and chroma share one plane, and
  // where the three components of the probe pixel lie.
  struct Case {
    uint32_t format;
    void (*read)(const GT_IMAGE*, int32_t, int32_t, uint8_t*);
    bool packed;
    // Where Y, Cb and Cr of pixel (5, 3) are: plane, byte offset.
    int where[3][2];
  };
  // Pixel (5, 3) is odd in both directions, so shared chroma has to be rounded down. In YUYV the
  // pair of pixels 4 and 5 starts at byte 8, which puts Y at 10, Cb at 9 and Cr at 11 of a 32-byte
  // row. In 4:2:0 the chroma sample is row 3 / 2 = 1, column 5 / 2 = 2, and in NV12 the pair on
  // that row starts at byte 4.
  const int W = 16, H = 8;
  const Case cases[] = {
      {GT_FORMAT_YUYV, FbReadPixelYuyv, true, {{0, 3 * 32 + 10}, {0, 3 * 32 + 9}, {0, 3 * 32 + 11}}},
      {GT_FORMAT_UYVY, FbReadPixelUyvy, true, {{0, 3 * 32 + 11}, {0, 3 * 32 + 8}, {0, 3 * 32 + 10}}},
      {GT_FORMAT_YUV444_PLANAR, FbReadPixelPlanar444, false, {{0, 3 * W + 5}, {1, 3 * W + 5}, {2, 3 * W + 5}}},
      {GT_FORMAT_YUV422_PLANAR, FbReadPixelPlanar422, false, {{0, 3 * W + 5}, {1, 3 * 8 + 2}, {2, 3 * 8 + 2}}},
      {GT_FORMAT_YUV420_PLANAR, FbReadPixelPlanar420, false, {{0, 3 * W + 5}, {1, 1 * 8 + 2}, {2, 1 * 8 + 2}}},
      {GT_FORMAT_NV12, FbReadPixelNv12, false, {{0, 3 * W + 5}, {1, 1 * W + 4}, {1, 1 * W + 5}}},
  };
  for (const Case& c : cases) {
    Image im(c.format, W, H);
    uint8_t out[3];
    c.read(&im.image, 5, 3, out);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], im.planes[c.where[k][0]][c.where[k][1]]) << c.format << " " << k;
    // Binding picks the same reader and the set of the layout.
    Beautifier b;
    Image big(c.format, 64, 64);
    ASSERT_EQ(FbBindImages(b.fb, nullptr, nullptr, &big.image, nullptr, nullptr), SFB_OK);
    EXPECT_EQ(b.fb->adapters.readPixel, c.read);
    // These three adapters depend only on whether luma is interleaved with chroma, so NV12 gets
    // the planar ones although its two chroma components share a plane.
    EXPECT_EQ(b.fb->adapters.mirrorSimilarity, c.packed ? &FbMirrorSimilarityPacked : &FbMirrorSimilarityPlanar);
    EXPECT_EQ(b.fb->adapters.compareBrightness, c.packed ? &FbCompareBrightnessPacked : &FbCompareBrightnessPlanar);
    EXPECT_EQ(b.fb->adapters.blendCatchlight, c.packed ? &FbBlendCatchlightPacked : &FbBlendCatchlightPlanar);
  }
}

TEST(FbPixelAdapters, CatchlightBlend) {
  for (uint32_t format : {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_UYVY}) {
    Image im(format, 32, 32);
    const bool packed = format == GT_FORMAT_UYVY;
    // In UYVY each pixel takes two bytes with the luma second, hence 2 * x + 1; a planar row has
    // one luma byte per pixel.
    auto luma = [&](int x, int y) -> uint8_t& { return im.planes[0][y * im.image.plane[0].stride + (packed ? 2 * x + 1 : x)]; };
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) luma(x, y) = 200;
    // Copied after the luma was set to 200, so any later difference comes from the blend. In the
    // packed layout the even bytes of this plane are the chroma.
    const std::vector<uint8_t> chroma = im.planes[0];
    // A 3 x 2 template: 255 everywhere except one 0; the mask 255.
    std::vector<uint8_t> t = {255, 0, 255, 255, 255, 255}, m(6, 255);
    GT_IMAGE templ{GT_FORMAT_GRAY8, 3, 2, {{3, t.data()}}};
    GT_IMAGE mask{GT_FORMAT_GRAY8, 3, 2, {{3, m.data()}}};
    // The 3 x 2 template is centred in the 6 x 5 rectangle, with halves going up: (6 - 3) / 2 and
    // (5 - 2) / 2 are both 1.5 and become 2. It therefore covers x 12 to 14 and y 12 to 13.
    const int32_t rect[4] = {10, 10, 6, 5};  // first pixel at (10 + 4/2, 10 + 4/2)
    EXPECT_EQ(FbBlendCatchlightPlanar(nullptr, &im.image, &templ, &mask, rect, 255), SFB_OK);
    // Template, mask and strength are all at 255 and the result still stops short of full white,
    // so the exact rounding of the blend is pinned here.
    EXPECT_EQ(luma(12, 12), 253);
    EXPECT_EQ(luma(13, 12), 200);  // t = 0 leaves the luma
    EXPECT_EQ(luma(14, 13), 253);
    // This pixel is directly left of the template and the next one directly below its second row;
    // both lie inside the rectangle, which shows that the template's size and not the rectangle's
    // decides what is written.
    EXPECT_EQ(luma(11, 12), 200);
    EXPECT_EQ(luma(12, 14), 200);
    if (packed) {
      EXPECT_EQ(im.planes[0][12 * 64 + 24], chroma[12 * 64 + 24]);  // chroma untouched
    }
    // Near the corner: the template pixels outside the image are skipped.
    const int32_t corner[4] = {-3, -3, 2, 2};
    EXPECT_EQ(FbBlendCatchlightPlanar(nullptr, &im.image, &templ, &mask, corner, 255), SFB_OK);
  }
}

TEST(FbPixelAdapters, MirrorSimilarityAndBrightness) {
  Image im(GT_FORMAT_YUV420_PLANAR, 32, 16);
  auto luma = [&](int x, int y) -> uint8_t& { return im.planes[0][y * 32 + x]; };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // The values rise by 10 per column and 40 per row, up to 30 + 120 + 5 = 155, so they fit a
      // byte and no two pixels of the patch are equal. The copy at x 20 has its columns reversed,
      // while the two patches of 77 look the same either way round.
      luma(2 + x, 3 + y) = (uint8_t)(10 * x + 40 * y + 5);
      luma(20 + 3 - x, 3 + y) = (uint8_t)(10 * x + 40 * y + 5);  // mirrored
      luma(8 + x, 10 + y) = 77;
      luma(14 + x, 10 + y) = 77;
    }
  // Rectangles are x, y, width, height.
  const int32_t a[4] = {2, 3, 4, 4}, mirror[4] = {20, 3, 4, 4};
  // 1024 is a perfect match. The second rectangle is read from right to left, so a mirrored copy
  // scores full marks and so do two flat patches.
  EXPECT_EQ(FbMirrorSimilarityPlanar(nullptr, &im.image, a, mirror), 1024);
  const int32_t f1[4] = {8, 10, 4, 4}, f2[4] = {14, 10, 4, 4};
  EXPECT_EQ(FbMirrorSimilarityPlanar(nullptr, &im.image, f1, f2), 1024);
  // Against itself the patch is compared with its own reflection: the first row 5, 15, 25, 35
  // meets 35, 25, 15, 5.
  EXPECT_LT(FbMirrorSimilarityPlanar(nullptr, &im.image, a, a), 1024);  // a is not symmetric
  const int32_t empty[4] = {2, 3, 0, 4}, outside[4] = {30, 3, 4, 4};
  // An empty rectangle, or one that leaves the image (30 + 4 is past the width of 32), scores 0
  // like a complete mismatch. The caller gets no error code to tell the two apart.
  EXPECT_EQ(FbMirrorSimilarityPlanar(nullptr, &im.image, a, empty), 0);
  EXPECT_EQ(FbMirrorSimilarityPlanar(nullptr, &im.image, a, outside), 0);
  // The answer is 2 only when the first rectangle is the brighter one; a tie gives 1, and so does
  // a brighter second rectangle.
  EXPECT_EQ(FbCompareBrightnessPlanar(nullptr, &im.image, f1, f2), 1);
  // One pixel out of 16 rises by one, making the sums 1233 and 1232. Whole-number means would both
  // be 77, so the comparison has to be finer than that to return 2.
  luma(8, 10) = 78;
  EXPECT_EQ(FbCompareBrightnessPlanar(nullptr, &im.image, f1, f2), 2);
  EXPECT_EQ(FbCompareBrightnessPlanar(nullptr, &im.image, f2, f1), 1);
  // Packed: the luma bytes of the pairs.
  Image pk(GT_FORMAT_YUYV, 8, 4);
  // YUYV keeps luma in the even bytes, so both rectangles have a flat luma of 9: a perfect mirror
  // and a brightness tie.
  for (size_t i = 0; i < pk.planes[0].size(); ++i) pk.planes[0][i] = (i % 2) ? 255 : 9;
  const int32_t l[4] = {0, 0, 2, 2}, r[4] = {4, 0, 2, 2};
  EXPECT_EQ(FbMirrorSimilarityPacked(nullptr, &pk.image, l, r), 1024);
  EXPECT_EQ(FbCompareBrightnessPacked(nullptr, &pk.image, l, r), 1);
}

// ---- status object and the apply entry ----

TEST(FbStatus, GetAndMask) {
  FbStatus s{};
  // Every effect needs a status of its own before the mask checks, since a zeroed object would say
  // that all of them succeeded.
  for (int n = 0; n < (int)FB_EFFECT_COUNT; ++n) s.status[n] = SFB_STATUS_NOT_REQUESTED;
  s.status[5] = 0;
  s.status[4] = 97;
  s.status[16] = -3;
  s.status[1] = -6;
  EXPECT_EQ(FbStatusGet(&s, 0x30), 0);  // the highest bit: effect 5
  EXPECT_EQ(FbStatusGet(&s, 0x10), 97);
  EXPECT_EQ(FbStatusGet(&s, 1u << 16), -3);
  // Bit 17 lies one past the last effect, 16, and a mask of 0 names no effect; both are refused.
  EXPECT_EQ(FbStatusGet(&s, 0x20000), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbStatusGet(&s, 0), SFB_ERR_BAD_ARGUMENT);
  // Mask collects the effects that have a given status. Most values are matched exactly, but -100
  // gathers all errors, here -3 and -6, and 100 gathers everything above zero: the 17 bits without
  // the finished effect 5 and the failed effects 16 and 1.
  EXPECT_EQ(FbStatusMask(&s, 0), 1u << 5);
  EXPECT_EQ(FbStatusMask(&s, -100), (1u << 16) | (1u << 1));
  EXPECT_EQ(FbStatusMask(&s, 100), 0x1FFFFu & ~((1u << 5) | (1u << 16) | (1u << 1)));
}

// Sections whose statuses a test chooses.
std::vector<int32_t> gReturn(FB_EFFECT_COUNT, 0);
// Fakes append their effect number here in the order they run. Nothing clears the list
// automatically, so a test that checks it has to empty it first.
std::vector<int> gRan;
// A section is a plain function pointer and cannot carry data, so the effect number is built in as
// a template argument and the status to return comes from a global.
template <int E>
int32_t Fake(FbBeautifier*) {
  gRan.push_back(E);
  return gReturn[E];
}
// Lets a test look at the beautifier while a section is running. The lambdas put here capture
// locals of their test by reference, so they must be reset to null before those locals go away.
std::function<void(FbBeautifier*)> gInspect;
int32_t Inspect(FbBeautifier* fb) {
  if (gInspect) gInspect(fb);
  return SFB_OK;
}

template <int... E>
std::vector<FbSection> FakeSections(std::integer_sequence<int, E...>) {
  // Starting from the library's own table keeps its order and per-face marks, so the frame under
  // test behaves as it does with real sections; only the functions are exchanged.
  std::vector<FbSection> s(FbPipelineSections, FbPipelineSections + FB_EFFECT_COUNT);
  const FbSectionFn fns[] = {Fake<E>...};
  // The functions are stored by effect number while the table is in pipeline order, so the lookup
  // has to use the effect and not the position.
  for (FbSection& sec : s) sec.run = fns[sec.effect];
  return s;
}
// 17 must equal FB_EFFECT_COUNT: with fewer functions, the lookup by effect would read past the
// array.
std::vector<FbSection> Fakes() { return FakeSections(std::make_integer_sequence<int, 17>{}); }

// With both hooks null the frame skips the region and mouth analysis, so plain ramps can serve as
// images.
const FbPipelineHooks kNoHooks = {nullptr, nullptr};

// Everything not set stays zero, which means no eye boxes, no landmarks and no slots.
FbFace FaceAt(int32_t id, FbBox box) {
  FbFace f{};
  f.size = sizeof(FbFace);
  f.id = id;
  f.box = box;
  return f;
}

TEST(FbApply, StatusPrecedence) {
  struct Case {
    std::vector<std::pair<FbEffect, int32_t>> statuses;
    int32_t result;
  };
  // The first match decides: -3 outranks all, then 98, then a mixture of 0 and 97 becomes 99.
  // Smoothing is enabled in each row, and where it is not listed it returns 0.
  const Case cases[] = {
      {{{FB_EFFECT_DEFLASH, -3}, {FB_EFFECT_SKIN_SMOOTHING, 98}, {FB_EFFECT_LIPSTICK, 97}}, -3},
      {{{FB_EFFECT_DEFLASH, 98}, {FB_EFFECT_LIPSTICK, 97}}, 98},
      {{{FB_EFFECT_DEFLASH, 0}, {FB_EFFECT_LIPSTICK, 97}}, 99},
      {{{FB_EFFECT_DEFLASH, -6}, {FB_EFFECT_LIPSTICK, 0}}, 0},  // other errors do not count
      {{{FB_EFFECT_DEFLASH, 0}}, 0},
  };
  const std::vector<FbSection> sections = Fakes();
  Image im(GT_FORMAT_YUV420_PLANAR, 128, 96);
  for (const Case& c : cases) {
    Beautifier b;
    b.Enable({FB_EFFECT_DEFLASH, FB_EFFECT_SKIN_SMOOTHING, FB_EFFECT_LIPSTICK});
    // The return values are global and survive from the previous row, so they are reset before the
    // listed ones are set.
    std::fill(gReturn.begin(), gReturn.end(), 0);
    for (auto [e, v] : c.statuses) gReturn[e] = v;
    // Lipstick is a per-face section: without a usable face it would report 97 by itself and its
    // fake would not run.
    FbFace face = FaceAt(1, {20, 20, 60, 60});
    FbStatus* status = nullptr;
    EXPECT_EQ(FbApplyWith(b.fb, nullptr, nullptr, &im.image, &face, 1, &status, nullptr, nullptr,
                          sections.data(), kNoHooks),
              c.result);
    ASSERT_NE(status, nullptr);
    // Each effect keeps the status of its own section whatever the overall result is. In the first
    // row smoothing comes after de-flash in the table and still reports its 98, so a -3 does not
    // stop the later sections.
    for (auto [e, v] : c.statuses) EXPECT_EQ(status->table->Get(status, 1u << e), v);
    EXPECT_EQ(status->table->Get(status, 1u << FB_EFFECT_BLUSH), SFB_STATUS_NOT_REQUESTED);
    // A status object handed out by the apply belongs to the caller and is released through its
    // own table.
    status->table->Destroy(status);
  }
}

TEST(FbApply, CancelAndEarlyResults) {
  const std::vector<FbSection> sections = Fakes();
  Image im(GT_FORMAT_YUV420_PLANAR, 128, 96);
  std::fill(gReturn.begin(), gReturn.end(), 0);
  FbFace face = FaceAt(1, {20, 20, 60, 60});
  // Records the progress calls and asks to stop at one phase; the default of -1 matches no phase
  // used here.
  struct Calls {
    std::vector<std::pair<int, int>> seen;
    int stopAt = -1;
  };
  // The lambda captures nothing, so it converts to the plain callback pointer, and its state
  // travels through the user pointer. A nonzero return asks for a stop.
  auto progress = [](void* u, int32_t phase, int32_t amount) -> int32_t {
    auto* c = static_cast<Calls*>(u);
    c->seen.push_back({phase, amount});
    return phase == c->stopAt ? 1 : 0;
  };
  {
    // Stopping at the end turns a success into 98.
    Beautifier b;
    b.Enable({FB_EFFECT_DEFLASH});
    Calls calls;
    calls.stopAt = 2;
    gRan.clear();
    EXPECT_EQ(FbApplyWith(b.fb, nullptr, nullptr, &im.image, &face, 1, nullptr, progress, &calls,
                          sections.data(), kNoHooks),
              SFB_CANCELLED);
    // The section had already run when the stop came, so cancelling at the end changes the result
    // but does not prevent the work.
    EXPECT_EQ(gRan, std::vector<int>{FB_EFFECT_DEFLASH});
    // The fake reports no progress, so these are the frame's own calls: phase 0 announces the
    // amount, with 96 being the image height, and phase 2 ends the apply.
    EXPECT_EQ(calls.seen, (std::vector<std::pair<int, int>>{{0, 96 + 100}, {2, 0}}));
  }
  {
    // Stopping at the announcement: no section runs.
    Beautifier b;
    b.Enable({FB_EFFECT_DEFLASH});
    Calls calls;
    calls.stopAt = 0;
    gRan.clear();
    EXPECT_EQ(FbApplyWith(b.fb, nullptr, nullptr, &im.image, &face, 1, nullptr, progress, &calls,
                          sections.data(), kNoHooks),
              SFB_CANCELLED);
    EXPECT_TRUE(gRan.empty());
  }
  {
    // Two faces with one id: -4 before binding, every status 96.
    Beautifier b;
    b.Enable({FB_EFFECT_DEFLASH});
    FbFace two[2] = {FaceAt(3, {20, 20, 60, 60}), FaceAt(3, {60, 20, 60, 60})};
    FbStatus* status = nullptr;
    Calls calls;
    EXPECT_EQ(FbApplyWith(b.fb, nullptr, nullptr, &im.image, two, 2, &status, progress, &calls,
                          sections.data(), kNoHooks),
              SFB_ERR_BAD_ARGUMENT);
    // The status object is handed out even though the apply was refused, so the caller still has
    // to destroy it.
    EXPECT_EQ(FbStatusMask(status, SFB_STATUS_NOT_REQUESTED), 0x1FFFFu);
    EXPECT_TRUE(calls.seen.empty());
    FbStatusDestroy(status);
    EXPECT_EQ(FbApplyWith(b.fb, nullptr, nullptr, &im.image, nullptr, 1, nullptr, nullptr, nullptr,
                          sections.data(), kNoHooks),
              SFB_ERR_BAD_ARGUMENT);
  }
  {
    // No faces and flags bit 0 clear: 99; smoothing and toning say "not applied".
    Beautifier b(0);
    b.Enable({FB_EFFECT_EYE_ENHANCE}, 0);
    FbStatus* status = nullptr;
    EXPECT_EQ(FbApplyWith(b.fb, nullptr, nullptr, &im.image, nullptr, 0, &status, nullptr, nullptr,
                          sections.data(), kNoHooks),
              SFB_NOT_APPLIED);
    EXPECT_EQ(FbStatusMask(status, SFB_STATUS_NOT_REQUESTED), 0x1FFFFu);
    FbStatusDestroy(status);
    // Same fixture, new settings: only the two skin effects report 97. Lipstick was enabled too,
    // but its status stays at "not requested" because the apply ends before the sections.
    b.Enable({FB_EFFECT_SKIN_SMOOTHING, FB_EFFECT_SKIN_TONING, FB_EFFECT_LIPSTICK}, 0);
    EXPECT_EQ(FbApplyWith(b.fb, nullptr, nullptr, &im.image, nullptr, 0, &status, nullptr, nullptr,
                          sections.data(), kNoHooks),
              SFB_NOT_APPLIED);
    EXPECT_EQ(FbStatusMask(status, SFB_PARTIAL), (1u << FB_EFFECT_SKIN_SMOOTHING) | (1u << FB_EFFECT_SKIN_TONING));
    FbStatusDestroy(status);
  }
  {
    // Out of memory for the status object, then for the scratch row.
    Beautifier b;
    b.Enable({FB_EFFECT_DEFLASH});
    // A pointer value that is neither null nor usable shows that the apply itself writes null when
    // it fails. It is only compared, never followed.
    FbStatus* status = reinterpret_cast<FbStatus*>(1);
    // failAt is the running number of the allocation to fail, so the current count hits the very
    // next one and the count plus one, below, lets one succeed first.
    b.h.failAt = b.h.allocations;
    EXPECT_EQ(FbApplyWith(b.fb, nullptr, nullptr, &im.image, &face, 1, &status, nullptr, nullptr,
                          sections.data(), kNoHooks),
              SFB_ERR_NO_MEMORY);
    EXPECT_EQ(status, nullptr);
    b.h.failAt = b.h.allocations + 1;
    EXPECT_EQ(FbApplyWith(b.fb, nullptr, nullptr, &im.image, &face, 1, nullptr, nullptr, nullptr,
                          sections.data(), kNoHooks),
              SFB_ERR_NO_MEMORY);
    // Switches the forced failure off again.
    b.h.failAt = -1;
  }
}

TEST(FbApply, Nv21IsSeenAsNv12AndRestored) {
  Image im(GT_FORMAT_NV21, 64, 64);
  const std::vector<uint8_t> chroma = im.planes[1];
  Beautifier b;
  b.Enable({FB_EFFECT_DEFLASH});
  std::vector<FbSection> sections = Fakes();
  for (FbSection& s : sections)
    if (s.effect == FB_EFFECT_DEFLASH) s.run = Inspect;
  uint8_t seen[3] = {};
  // De-flash works on the whole image, so this runs although no faces are passed.
  gInspect = [&](FbBeautifier* fb) {
    EXPECT_EQ(fb->bound.format, (uint32_t)GT_FORMAT_NV12);
    fb->adapters.readPixel(&fb->bound, 6, 4, seen);
  };
  EXPECT_EQ(FbApplyWith(b.fb, nullptr, nullptr, &im.image, nullptr, 0, nullptr, nullptr, nullptr,
                        sections.data(), kNoHooks),
            SFB_OK);
  // The lambda refers to the local array above, so it must not outlive this test.
  gInspect = nullptr;
  // During the apply the pair read as Cb, Cr; NV21 stores Cr first.
  EXPECT_EQ(seen[1], chroma[2 * 64 + 7]);
  // Pixel (6, 4) uses chroma row 2 and the pair at bytes 6 and 7. NV21 holds Cr at 6 and Cb at 7,
  // while the NV12 reader returns Cb before Cr.
  EXPECT_EQ(seen[2], chroma[2 * 64 + 6]);
  EXPECT_EQ(im.planes[1], chroma);
  // Both halves of the disguise are undone, the order of the chroma bytes and the format field, so
  // the caller sees its image as it was passed.
  EXPECT_EQ(im.image.format, (uint32_t)GT_FORMAT_NV21);
  // An NV12 apply afterwards leaves its chroma alone.
  Image nv12(GT_FORMAT_NV12, 64, 64);
  // The same beautifier is used again, to show that the swap does not carry over to an image that
  // is NV12 already.
  const std::vector<uint8_t> c12 = nv12.planes[1];
  EXPECT_EQ(FbApply(b.fb, nullptr, nullptr, &nv12.image, nullptr, 0, nullptr, nullptr, nullptr),
            SFB_NOT_APPLIED);  // de-flash is not part of the library yet
  EXPECT_EQ(nv12.planes[1], c12);
}

// ---- the pipeline frame ----

struct Recorded {
  // The records are copied while the section runs. Such a copy holds only a pointer to the
  // landmark block, so the points themselves are copied separately.
  std::vector<FbWorkFace> work;
  std::vector<std::vector<SFB_POINT>> landmarks;
};

// Runs one apply and returns the work records seen by the de-flash section; de-flash must be
// enabled beforehand or nothing is recorded. An empty result can mean that no face was kept or
// that no section ran, so callers read rc as well.
Recorded RunFrame(Beautifier& b, GT_IMAGE* image, std::vector<FbFace> faces, int32_t* rc) {
  std::vector<FbSection> sections = Fakes();
  for (FbSection& s : sections)
    if (s.effect == FB_EFFECT_DEFLASH) s.run = Inspect;  // a whole-image section: always runs
  Recorded r;
  gInspect = [&](FbBeautifier* fb) {
    for (int i = 0; i < fb->workCount; ++i) {
      r.work.push_back(fb->work[i]);
      const SFB_POINT* l = fb->work[i].face.landmarks;
      // 250 is the size of the work block, whatever slot count the face claimed; a null block
      // gives an empty list.
      r.landmarks.push_back(l ? std::vector<SFB_POINT>(l, l + 250) : std::vector<SFB_POINT>{});
    }
  };
  *rc = FbApplyWith(b.fb, nullptr, nullptr, image, faces.data(), (int32_t)faces.size(), nullptr,
                    nullptr, nullptr, sections.data(), kNoHooks);
  // The lambda writes to the local result, so it is removed before that result is returned.
  gInspect = nullptr;
  return r;
}

TEST(FbRunPipeline, WorkRecordsForFaceSizes) {
  // 1024 x 768 is its own working size, so face coordinates reach the work records unscaled.
  Image im(GT_FORMAT_YUV420_PLANAR, 1024, 768);
  int32_t rc;
  {
    // 60 x 70 is too small (60 < 1024 / 16); 200 x 200 is distant (1000 < 1024)
    // unless small faces are kept; all skipped gives 97 and every status 96.
    Beautifier b(1);
    b.Enable({FB_EFFECT_DEFLASH}, 1);
    const Recorded r = RunFrame(b, &im.image, {FaceAt(1, {10, 10, 60, 70}), FaceAt(2, {300, 300, 200, 200})}, &rc);
    EXPECT_EQ(rc, SFB_PARTIAL);
    EXPECT_TRUE(r.work.empty());
    // Bit 1 of the flags keeps distant faces. It does not lift the lower limit: 60 is still below
    // 1024 / 16 = 64, so only the second face returns.
    b.Enable({FB_EFFECT_DEFLASH}, 3);
    const Recorded kept = RunFrame(b, &im.image, {FaceAt(1, {10, 10, 60, 70}), FaceAt(2, {300, 300, 200, 200})}, &rc);
    EXPECT_EQ(rc, SFB_OK);
    ASSERT_EQ(kept.work.size(), 1u);
    EXPECT_EQ(kept.work[0].face.id, 2);
    EXPECT_EQ(kept.work[0].inUse, 1u);
    // Analysis box at 320 / 1024 of the working box, halves away from zero.
    const FbBox a = kept.work[0].analysisBox;
    // 300 * 320 / 1024 = 93.75 gives 94, and 200 * 320 / 1024 = 62.5 gives 63.
    EXPECT_EQ(std::vector<int>({a.x, a.y, a.w, a.h}), std::vector<int>({94, 94, 63, 63}));
    EXPECT_EQ(kept.work[0].face.slotCount, 250);
  }
  {
    // An eye box of 12 x 20 clears both eye boxes; the face stays.
    Beautifier b;
    b.Enable({FB_EFFECT_DEFLASH});
    FbFace f = FaceAt(4, {300, 300, 200, 200});
    f.eye1 = {340, 350, 12, 20};
    f.eye2 = {420, 350, 30, 30};
    const Recorded r = RunFrame(b, &im.image, {f}, &rc);
    ASSERT_EQ(r.work.size(), 1u);
    // Eye boxes are kept or dropped as a pair: the second eye is large enough by itself but loses
    // its box with the first. A width of 0 means no eye box.
    EXPECT_EQ(r.work[0].face.eye1.w, 0);
    EXPECT_EQ(r.work[0].face.eye2.w, 0);
  }
  {
    // Three faces with id 0 are numbered 0, 1, 2.
    Beautifier b;
    b.Enable({FB_EFFECT_DEFLASH});
    const Recorded r = RunFrame(
        b, &im.image, {FaceAt(0, {0, 0, 200, 200}), FaceAt(0, {300, 0, 200, 200}), FaceAt(0, {600, 0, 200, 200})}, &rc);
    ASSERT_EQ(r.work.size(), 3u);
    // Id 0 means "not numbered", so several faces may share it, whereas a repeated nonzero id is
    // refused by the apply.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.work[i].face.id, i);
  }
  {
    // One face outside the working image ends the apply with -4: nothing runs.
    Beautifier b;
    b.Enable({FB_EFFECT_DEFLASH});
    gRan.clear();
    // The second face ends at 900 + 200 = 1100, past the width of 1024. Unlike a face that is too
    // small, which is merely left out, it makes the whole apply fail.
    const Recorded r = RunFrame(b, &im.image, {FaceAt(1, {0, 0, 200, 200}), FaceAt(2, {900, 0, 200, 200})}, &rc);
    EXPECT_EQ(rc, SFB_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(r.work.empty());
  }
  {
    // A large image: faces are scaled to the working image by the image-to-working
    // factors (1024 x 1024 / 3000 = 349 and 682 x 1024 / 2000 = 349).
    Image large(GT_FORMAT_YUV420_PLANAR, 3000, 2000);
    Beautifier b;
    b.Enable({FB_EFFECT_DEFLASH});
    const Recorded r = RunFrame(b, &large.image, {FaceAt(1, {300, 600, 900, 600})}, &rc);
    ASSERT_EQ(r.work.size(), 1u);
    const FbBox w = r.work[0].face.box;
    // With the factor 349 / 1024 and rounding to nearest: 300 gives 102.2, 600 gives 204.5 just
    // below the half, and 900 gives 306.7, which becomes 307.
    EXPECT_EQ(std::vector<int>({w.x, w.y, w.w, w.h}), std::vector<int>({102, 204, 307, 204}));
  }
}

TEST(FbRunPipeline, LandmarkCopyAndCheck) {
  Image im(GT_FORMAT_YUV420_PLANAR, 640, 480);
  // A face that claims far more slots than its block holds: the copy stops at the
  // work block's 250 slots (the sanitizer build would see any read past it).
  std::vector<SFB_POINT> pts(250);
  // Each slot has its own value, so slot 249 with y = 498 proves that the copy reached the last
  // slot of the block.
  for (int i = 0; i < 250; ++i) pts[i] = {i, 2 * i};
  FbFace f = FaceAt(5, {200, 100, 200, 240});
  f.landmarks = pts.data();
  f.slotCount = 100000;
  Beautifier b;
  b.Enable({FB_EFFECT_DEFLASH});
  int32_t rc;
  const Recorded r = RunFrame(b, &im.image, {f}, &rc);
  ASSERT_EQ(r.landmarks.size(), 1u);
  EXPECT_EQ(r.landmarks[0][249].y, 498);
  EXPECT_EQ(r.work[0].landmarksUsable, 0u);  // these points are no face
  // A face without landmarks keeps a zeroed block and is not usable.
  FbFace g = FaceAt(6, {200, 100, 200, 240});
  const Recorded none = RunFrame(b, &im.image, {g}, &rc);
  ASSERT_EQ(none.landmarks.size(), 1u);
  EXPECT_EQ(none.landmarks[0][0].x, 0);
  EXPECT_EQ(none.work[0].landmarksUsable, 0u);
}

TEST(FbRunPipeline, SectionsOrderAndWhatIsNotBuilt) {
  // The order in which the pipeline runs its sections, which differs from the numbering of the
  // effects. Sections work on the same image one after another, so a change of order can change
  // the result.
  const std::vector<FbEffect> order = {
      FB_EFFECT_CATCHLIGHT,  FB_EFFECT_EYESHADOW,       FB_EFFECT_LIPSTICK,      FB_EFFECT_LIP_LINER,
      FB_EFFECT_LIP_SHARPEN, FB_EFFECT_EYELINER,        FB_EFFECT_MASCARA,       FB_EFFECT_DARK_CIRCLES,
      FB_EFFECT_EYE_ENLARGE, FB_EFFECT_TEETH_WHITENING, FB_EFFECT_DEFLASH,       FB_EFFECT_EYE_ENHANCE,
      FB_EFFECT_BLEMISH,     FB_EFFECT_SKIN_SMOOTHING,  FB_EFFECT_SKIN_TONING,   FB_EFFECT_BLUSH,
      FB_EFFECT_FACE_SLIM};
  std::vector<FbEffect> missing;
  for (int k = 0; k < (int)FB_EFFECT_COUNT; ++k) {
    EXPECT_EQ(FbPipelineSections[k].effect, order[k]) << k;
    // Skin toning also runs without work records (the default skin model).
    const bool single = order[k] == FB_EFFECT_DEFLASH || order[k] == FB_EFFECT_BLEMISH ||
                        order[k] == FB_EFFECT_SKIN_SMOOTHING || order[k] == FB_EFFECT_SKIN_TONING;
    EXPECT_EQ(FbPipelineSections[k].perFace, !single) << k;
    if (!FbPipelineSections[k].run) missing.push_back(order[k]);
  }
  // The effect sections built so far; the region and mouth analysis of the
  // preparation are part of the library.
  const std::vector<FbEffect> built = {FB_EFFECT_DEFLASH, FB_EFFECT_BLEMISH,
                                       FB_EFFECT_SKIN_SMOOTHING, FB_EFFECT_EYE_ENHANCE,
                                       FB_EFFECT_EYE_ENLARGE, FB_EFFECT_CATCHLIGHT,
                                       FB_EFFECT_DARK_CIRCLES, FB_EFFECT_BLUSH, FB_EFFECT_LIPSTICK,
                                       FB_EFFECT_LIP_LINER, FB_EFFECT_LIP_SHARPEN,
                                       FB_EFFECT_EYESHADOW, FB_EFFECT_EYELINER, FB_EFFECT_MASCARA,
                                       FB_EFFECT_FACE_SLIM, FB_EFFECT_SKIN_TONING,
                                       FB_EFFECT_TEETH_WHITENING};
  // Built by walking the pipeline order, so it can be compared directly with the missing list
  // whatever the order of the built list. All 17 effects are listed as built, so both must be
  // empty.
  std::vector<FbEffect> notBuilt;
  for (FbEffect e : order)
    if (std::find(built.begin(), built.end(), e) == built.end()) notBuilt.push_back(e);
  EXPECT_EQ(missing, notBuilt);
  // Positions in the table, not effect numbers: 12, 13 and 15 are blemish, smoothing and blush in
  // the order above.
  EXPECT_EQ(FbPipelineSections[12].run, &FbRemoveBlemishes);
  EXPECT_EQ(FbPipelineSections[13].run, &FbSmoothSkin);
  EXPECT_EQ(FbPipelineSections[15].run, &FbBlush);
  EXPECT_NE(FbPipelineRegionHooks.analyzeFaceRegions, nullptr);
  EXPECT_NE(FbPipelineRegionHooks.analyzeMouth, nullptr);

  // The fakes run in the table's order, only when enabled; with no work records
  // the per-face ones say 97 and the whole-image ones still run.
  const std::vector<FbSection> sections = Fakes();
  Image im(GT_FORMAT_YUV420_PLANAR, 128, 96);
  Beautifier b;
  b.Enable({FB_EFFECT_SKIN_SMOOTHING, FB_EFFECT_LIPSTICK, FB_EFFECT_DEFLASH, FB_EFFECT_CATCHLIGHT});
  std::fill(gReturn.begin(), gReturn.end(), 0);
  gRan.clear();
  FbStatus* status = nullptr;
  EXPECT_EQ(FbApplyWith(b.fb, nullptr, nullptr, &im.image, nullptr, 0, &status, nullptr, nullptr,
                        sections.data(), kNoHooks),
            SFB_NOT_APPLIED);
  // De-flash comes first although smoothing was enabled first: the table decides. Catch-light and
  // lipstick stand earlier in it but need a face, so their fakes are not called.
  EXPECT_EQ(gRan, (std::vector<int>{FB_EFFECT_DEFLASH, FB_EFFECT_SKIN_SMOOTHING}));
  EXPECT_EQ(FbStatusMask(status, SFB_PARTIAL), (1u << FB_EFFECT_LIPSTICK) | (1u << FB_EFFECT_CATCHLIGHT));
  EXPECT_EQ(FbStatusMask(status, 0), (1u << FB_EFFECT_DEFLASH) | (1u << FB_EFFECT_SKIN_SMOOTHING));
  FbStatusDestroy(status);
  // Through the library's own table a requested effect reports "not applied".
  EXPECT_EQ(FbApply(b.fb, nullptr, nullptr, &im.image, nullptr, 0, &status, nullptr, nullptr), SFB_NOT_APPLIED);
  EXPECT_EQ(FbStatusMask(status, SFB_PARTIAL),
            (1u << FB_EFFECT_SKIN_SMOOTHING) | (1u << FB_EFFECT_LIPSTICK) | (1u << FB_EFFECT_DEFLASH) |
                (1u << FB_EFFECT_CATCHLIGHT));
  FbStatusDestroy(status);
}

// ---- the engine's Process operation ----

TEST(SfbProcess, ConfigurationRecordFromSettings) {
  _SFB_ENGINE_CFG e{};
  auto* w = reinterpret_cast<uint32_t*>(&e);
  // The low bytes run from 1 to 100 without a repeat, so a value copied to the wrong place is
  // noticed. The second byte of each word is 1, which reveals a copy that takes more than one
  // byte.
  for (int i = 0; i < 34; ++i) w[i] = 0x100 + 3 * i + 1;  // low bytes 1, 4, 7, ...
  const FbConfig c = SfbConfigFromEngine(&e);
  const auto* b = reinterpret_cast<const uint8_t*>(&c);
  const auto* eb = reinterpret_cast<const uint8_t*>(&e);
  EXPECT_EQ(c.size, 200u);
  // Flags and level do not come from the engine's settings; the conversion sets them itself.
  EXPECT_EQ(c.flags, 3u);
  EXPECT_EQ(c.level, 3u);
  // (engine byte, configuration byte) for the byte-wide values of the mapping.
  const int bytes[][2] = {{0, 16},    {12, 60},   {16, 52},   {20, 32},   {32, 44},   {34, 46},
                          {36, 68},   {40, 76},   {44, 84},   {48, 92},   {56, 104},  {60, 105},
                          {62, 107},  {64, 112},  {68, 113},  {72, 114},  {76, 120},  {80, 121},
                          {84, 122},  {92, 130},  {96, 136},  {100, 138}, {102, 140}, {104, 148},
                          {108, 149}, {112, 156}, {116, 158}, {118, 160}, {120, 168}, {124, 169},
                          {128, 176}, {132, 184}};
  // Pairs with the same shift, such as 32 to 44 and 34 to 46, are the two ends of a run of bytes
  // that moves as a block.
  for (const auto& m : bytes) EXPECT_EQ(b[m[1]], eb[m[0]]) << m[0];
  // Whole words: smoothing mode and type, toning mode and type, catch-light mode.
  const int words[][2] = {{4, 24}, {8, 20}, {24, 40}, {28, 36}, {52, 96}};
  for (const auto& m : words) EXPECT_EQ(std::memcmp(b + m[1], eb + m[0], 4), 0) << m[0];
  // The byte after a one-byte value has to stay 0. The engine words at 96 and 112 have 1 in their
  // second byte, so copying a wider value would put that 1 here and at 157.
  EXPECT_EQ(b[137], 0);
  EXPECT_EQ(b[157], 0);
  const int sizes[][2] = {{12, 16}, {28, 20}, {48, 8}, {88, 12}, {116, 16}, {132, 12}, {180, 8}};
  // Each section record begins with its own size, the same numbers the Enable helper writes.
  for (const auto& s : sizes) EXPECT_EQ(*reinterpret_cast<const uint32_t*>(b + s[0]), (uint32_t)s[1]);
}

TEST(SfbProcess, ArgumentsAndRefusedSettings) {
  // A heap of its own lets the test count allocations and check at the end that the engine gave
  // everything back.
  CountingHeap h;
  _SFB_ENGINE* e = nullptr;
  ASSERT_EQ(SfbEngineCreate2(h.heap(), &e), SFB_OK);
  const SfbEngineOps* t = SfbEngineTable(e);
  Image im(GT_FORMAT_YUV420_PLANAR, 128, 96);
  const std::vector<uint8_t> luma = im.planes[0];
  _SFB_ENGINE_CFG cfg{};
  // The array really holds 101 faces, so the refusal below is about the count and not about the
  // memory.
  std::vector<SFB_FACE> faces(101);
  EXPECT_EQ(t->Process(e, &im.image, faces.data(), 101, &cfg), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->Process(e, &im.image, faces.data(), -1, &cfg), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->Process(e, &im.image, nullptr, 1, &cfg), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->Process(e, &im.image, nullptr, 0, nullptr), SFB_ERR_BAD_ARGUMENT);
  // Bit 5 of the usage word records a Process call. Refused arguments leave it clear, and a
  // successful call sets it even when no effect was requested.
  EXPECT_EQ(e->usage & (1u << 5), 0u);
  Image small(GT_FORMAT_YUV420_PLANAR, 63, 96);
  EXPECT_EQ(t->Process(e, &small.image, nullptr, 0, &cfg), SFB_ERR_BAD_ARGUMENT);
  // The whole image with nothing requested: done.
  EXPECT_EQ(t->Process(e, &im.image, nullptr, 0, &cfg), SFB_OK);
  EXPECT_NE(e->usage & (1u << 5), 0u);
  // A requested effect that is not part of the library: not applied.
  cfg.smoothStrength = 50;
  cfg.smoothMode = 1;
  cfg.smoothType = 1;
  EXPECT_EQ(t->Process(e, &im.image, nullptr, 0, &cfg), SFB_NOT_APPLIED);
  // Settings the beautifier refuses are not applied at all: the previous
  // configuration stays.
  const FbEffectSettings before = e->beautifier->config;
  // The smoothing settings from before are still valid; the unknown catch-light mode alone makes
  // the whole record unacceptable.
  cfg.catchlightStrength = 10;
  cfg.catchlightMode = 9;
  const uint32_t applies = h.allocations;
  EXPECT_EQ(t->Process(e, &im.image, nullptr, 0, &cfg), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(std::memcmp(&before, &e->beautifier->config, sizeof(before)), 0);
  EXPECT_EQ(h.allocations, (long)applies);  // no status object: Apply never ran
  // None of the calls above, refused or not, changed the luma.
  EXPECT_EQ(im.planes[0], luma);
  t->Destroy(e);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(SfbProcess, FacesAndKeyPoints) {
  CountingHeap h;
  _SFB_ENGINE* e = nullptr;
  ASSERT_EQ(SfbEngineCreate2(h.heap(), &e), SFB_OK);
  Image im(GT_FORMAT_YUV420_PLANAR, 640, 480);
  // The landmark block has one slot more than the key points: the slot after the 250 landmarks
  // carries the age class in x and the gender class in y.
  std::vector<SFB_POINT> keys(250), marks(251);
  // Key points start at 1000 and landmarks at 0, so the value in a slot tells which block it came
  // from.
  for (int i = 0; i < 250; ++i) keys[i] = {1000 + i, 2000 + i}, marks[i] = {i, i};
  marks[250] = {2, 16};  // age and gender classes
  SFB_FACE face{};
  face.id = 1;
  face.x = 200, face.y = 100, face.w = 200, face.h = 240;
  face.eye1X = 260, face.eye1Y = 180, face.eye2X = 340, face.eye2Y = 180;
  face.keyPoints = keys.data();
  face.landmarks = marks.data();
  face.slotCount = 250;
  _SFB_ENGINE_CFG cfg{};
  EXPECT_EQ(SfbEngineTable(e)->Process(e, &im.image, &face, 1, &cfg), SFB_OK);
  // The key points of the eyes and lips went back into the landmark block.
  for (int s : {12, 23, 32, 43, 62, 67}) EXPECT_EQ(marks[s].x, 1000 + s) << s;
  // These slots lie directly outside the three runs 12 to 23, 32 to 43 and 62 to 67, and keep
  // their own landmarks.
  for (int s : {11, 24, 31, 44, 61, 68}) EXPECT_EQ(marks[s].x, s) << s;
  // The conversion to the beautifier's record.
  FbFace f{};
  // The image is passed along because the eye boxes are limited by its edges.
  SfbFaceToFbFace(&face, &f, &im.image);
  EXPECT_EQ(f.size, 104u);
  EXPECT_EQ(f.ageClass, 2u);
  EXPECT_EQ(f.genderClass, 16u);
  // The converted face points at the caller's landmark block and does not copy it, so that block
  // must live as long as the record is used.
  EXPECT_EQ(f.landmarks, marks.data());
  // The side of an eye box is half the distance between the eyes: (340 - 260) / 2 = 40. It is
  // centred on the eye, so the corner lies 20 left of and above (260, 180).
  EXPECT_EQ(std::vector<int>({f.eye1.x, f.eye1.y, f.eye1.w, f.eye1.h}), std::vector<int>({240, 160, 40, 40}));
  EXPECT_EQ(f.eye2.x, 320);
  // An eye 10 pixels from the top edge limits the side to 20.
  face.eye1Y = face.eye2Y = 10;
  SfbFaceToFbFace(&face, &f, &im.image);
  EXPECT_EQ(f.eye1.w, 20);
  // Half of 20 is exactly the 10 pixels above the eye, so the box ends at the edge and stays
  // centred.
  EXPECT_EQ(f.eye1.y, 0);
  // Eyes on one point: no eye boxes.
  face.eye2X = face.eye1X;
  SfbFaceToFbFace(&face, &f, &im.image);
  // The distance is 0, so the boxes have no width, which the rest of the pipeline reads as a face
  // without eye boxes.
  EXPECT_EQ(f.eye1.w, 0);
  EXPECT_EQ(f.eye2.w, 0);
  SfbEngineTable(e)->Destroy(e);
  // Must follow Destroy, since the engine holds blocks of this heap until then.
  EXPECT_EQ(h.liveBlocks(), 0u);
}

}  // namespace

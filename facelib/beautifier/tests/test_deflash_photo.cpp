// De-flash on the flash photograph of the test set (face-api sample6.jpg): the faces
// the detector finds, their detected shine spots darkened, everything outside the
// repair regions bit-identical, and the section of the pipeline equal to its two
// stages run one after the other. With ORCADA_DEFLASH_CROPS set to a folder, writes
// before/after crops of the repaired faces there (deflash-<n>.png).
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbDeflash.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/detector/tests/PhotoTesting.h"
#include "facelib/retouch/FbImage.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>

namespace {

using photos::CacheReady;
using photos::LoadPhoto;

// What the two stages leave for the test to see.
struct Seen {
  int32_t detect = -100, repair = -100;
  int qw = 0, qh = 0;
  std::vector<uint8_t> spots;  // the spot map after detection
  std::vector<FbBox> regions;  // repair regions, spot-map boxes
  std::vector<FbBox> faces;    // faces with the spot flag, working pixels
  int32_t sx = 0, sy = 0;
};
Seen gSeen;

// The de-flash section as its two stages, with the spot map kept for the test.
int32_t StagedDeflash(FbBeautifier* fb) {
  Seen& s = gSeen;
  s.detect = FbDeflashDetect(fb);
  if (s.detect != SFB_OK) return s.detect;
  const GT_IMAGE& spot = fb->scratch[1];
  s.qw = spot.width, s.qh = spot.height;
  s.spots.assign(spot.plane[0].data, spot.plane[0].data + (size_t)spot.width * spot.height);
  s.sx = fb->scale[FB_SCALE_WORKING_TO_IMAGE_X], s.sy = fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y];
  for (int32_t i = 0; i < fb->workCount; ++i)
    if (fb->work[i].inUse && fb->work[i].spotFlag) s.faces.push_back(fb->work[i].face.box);
  s.regions.resize(16);
  s.regions.resize((size_t)std::min(16, FbDeflashRegions(fb, s.regions.data(), 16)));
  s.repair = s.faces.empty() ? SFB_OK : FbDeflashRepair(fb);
  FbFreeImage(fb->heap, &fb->scratch[1]);
  fb->scratch[1] = GT_IMAGE{};
  return s.repair;
}

std::vector<FbSection> SectionsWith(FbSectionFn deflash) {
  std::vector<FbSection> s(FbPipelineSections, FbPipelineSections + FB_EFFECT_COUNT);
  for (FbSection& x : s)
    if (x.effect == FB_EFFECT_DEFLASH) x.run = deflash;
  return s;
}

int32_t ApplyDeflash(GT_IMAGE& image, std::vector<FbFace> faces, const std::vector<FbSection>& sections) {
  BeautifierFixture b;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 3;
  c.deflash = {8, 255, {}};
  EXPECT_EQ(FbSetConfig(b.fb, &c), SFB_OK);
  FbStatus* status = nullptr;
  FbApplyWith(b.fb, nullptr, nullptr, &image, faces.data(), (int32_t)faces.size(), &status, nullptr,
              nullptr, sections.data(), FbPipelineRegionHooks);
  const int32_t rc = status ? FbStatusGet(status, 1u << FB_EFFECT_DEFLASH) : -100;
  if (status) FbStatusDestroy(status);
  return rc;
}

TEST(FbDeflashPhoto, FlashPhotographShineFallsAndTheRestIsKept) {
  if (!CacheReady()) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  Yuv420Photo before, staged, section;
  ASSERT_TRUE(LoadPhoto("original/face-api/sample6.jpg", &before));
  ASSERT_TRUE(LoadPhoto("original/face-api/sample6.jpg", &staged));
  ASSERT_TRUE(LoadPhoto("original/face-api/sample6.jpg", &section));

  _SFB_ENGINE* engine = nullptr;
  ASSERT_EQ(SfbEngineCreate(&engine), SFB_OK);
  const photos::Detection d = photos::Detect(engine, before.image);
  SfbEngineTable(engine)->Destroy(engine);
  ASSERT_EQ(d.rc, SFB_OK);
  ASSERT_GE(d.faces.size(), 2u);
  std::vector<FbFace> faces(d.faces.size());
  for (size_t i = 0; i < faces.size(); ++i) SfbFaceToFbFace(&d.faces[i], &faces[i], &before.image);

  gSeen = Seen{};
  EXPECT_EQ(ApplyDeflash(staged.image, faces, SectionsWith(StagedDeflash)), SFB_OK);
  EXPECT_EQ(ApplyDeflash(section.image, faces, SectionsWith(FbDeflash)), SFB_OK);
  // The section is its two stages.
  EXPECT_TRUE(section.y == staged.y && section.u == staged.u && section.v == staged.v);

  const Seen& s = gSeen;
  ASSERT_EQ(s.detect, SFB_OK);
  ASSERT_FALSE(s.faces.empty()) << "no face of the flash photograph has hot spots";
  ASSERT_FALSE(s.regions.empty());

  // Mean luma of the detected spots (every pixel of each hot spot-map cell).
  double lumaBefore = 0, lumaAfter = 0;
  long cells = 0;
  for (int qy = 0; qy < s.qh; ++qy)
    for (int qx = 0; qx < s.qw; ++qx) {
      if (s.spots[(size_t)qy * s.qw + qx] != 255) continue;
      for (int y = 4 * qy; y < std::min(before.height, 4 * qy + 4); ++y)
        for (int x = 4 * qx; x < std::min(before.width, 4 * qx + 4); ++x) {
          lumaBefore += before.y[(size_t)y * before.width + x];
          lumaAfter += staged.y[(size_t)y * before.width + x];
          ++cells;
        }
    }
  ASSERT_GT(cells, 0);
  lumaBefore /= cells, lumaAfter /= cells;
  std::printf("%zu faces, %zu with spots, %zu regions; spot pixels %ld: mean luma %.1f -> %.1f\n",
              faces.size(), s.faces.size(), s.regions.size(), cells, lumaBefore, lumaAfter);
  EXPECT_LT(lumaAfter, lumaBefore - 5);

  // Outside the repair regions every sample is as it was; luma never rises.
  auto inRegion = [&](int x, int y) {
    for (const FbBox& q : s.regions)
      if (x >= 4 * q.x && x < 4 * (q.x + q.w) && y >= 4 * q.y && y < 4 * (q.y + q.h)) return true;
    return false;
  };
  long outsideChanged = 0, raised = 0, lowered = 0;
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) {
      const size_t k = (size_t)y * before.width + x;
      if (staged.y[k] > before.y[k]) ++raised;
      if (staged.y[k] < before.y[k]) ++lowered;
      if (staged.y[k] != before.y[k] && !inRegion(x, y)) ++outsideChanged;
    }
  const int cw = (before.width + 1) / 2;
  for (size_t k = 0; k < before.u.size(); ++k) {
    const int x = 2 * (int)(k % (size_t)cw), y = 2 * (int)(k / (size_t)cw);
    if ((staged.u[k] != before.u[k] || staged.v[k] != before.v[k]) && !inRegion(x, y)) ++outsideChanged;
  }
  EXPECT_EQ(outsideChanged, 0);
  EXPECT_EQ(raised, 0);
  EXPECT_GT(lowered, 0);

  if (const char* dir = std::getenv("ORCADA_DEFLASH_CROPS")) {
    const cv::Mat a = ToBgr(before), b = ToBgr(staged);
    int n = 0;
    for (const FbBox& f : s.faces) {
      // The face at full resolution, with a margin of a quarter of its size.
      const int fx = f.x * s.sx / 1024, fy = f.y * s.sy / 1024, fw = f.w * s.sx / 1024, fh = f.h * s.sy / 1024;
      const cv::Rect r = cv::Rect(fx - fw / 4, fy - fh / 4, fw * 3 / 2, fh * 3 / 2) & cv::Rect(0, 0, a.cols, a.rows);
      cv::Mat pair, zoomed;
      cv::hconcat(a(r), b(r), pair);
      cv::resize(pair, zoomed, cv::Size(), 2, 2, cv::INTER_NEAREST);
      const std::string stem = std::string(dir) + "/deflash-" + std::to_string(++n);
      EXPECT_TRUE(cv::imwrite(stem + ".png", zoomed)) << stem;
      // How much each pixel darkened (x 4) beside the spot map (white = hot), and the
      // chroma change (x 8 around grey).
      cv::Mat drop(r.height, r.width, CV_8UC1), hot(r.height, r.width, CV_8UC1),
          chroma(r.height, r.width, CV_8UC1);
      for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
          const int X = r.x + x, Y = r.y + y;
          const size_t k = (size_t)Y * before.width + X, kc = (size_t)(Y / 2) * cw + X / 2;
          drop.at<uint8_t>(y, x) = ClampByte(4.0 * (before.y[k] - staged.y[k]));
          hot.at<uint8_t>(y, x) = s.spots[(size_t)(Y / 4) * s.qw + X / 4] == 255 ? 255 : 0;
          chroma.at<uint8_t>(y, x) = ClampByte(128 + 8.0 * ((staged.u[kc] - before.u[kc]) +
                                                            (staged.v[kc] - before.v[kc])));
        }
      cv::Mat maps;
      cv::hconcat(std::vector<cv::Mat>{hot, drop, chroma}, maps);
      EXPECT_TRUE(cv::imwrite(stem + "-maps.png", maps)) << stem;
    }
  }
}

}  // namespace

// Every effect in one Process: the section table has no empty row, and on a
// 12-megapixel photograph with four faces every requested effect of every face reports
// that it was applied or, with its reason, that it was not. With ORCADA_ALL_EFFECTS_CROPS
// set to a folder, before/after crops of every face are written there.
#include "facelib/beautifier/tests/AllEffects.h"
#include "tools/testdata/TestData.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace td = orcada::testdata;

namespace {

}  // namespace

TEST(AllEffects, EverySectionIsBuilt) {
  for (int k = 0; k < (int)FB_EFFECT_COUNT; ++k)
    EXPECT_NE(FbPipelineSections[k].run, nullptr) << alleffects::kEffectNames[FbPipelineSections[k].effect];
  EXPECT_NE(FbPipelineRegionHooks.analyzeFaceRegions, nullptr);
  EXPECT_NE(FbPipelineRegionHooks.analyzeMouth, nullptr);
}

TEST(AllEffects, TwelveMegapixelPhotographWithFourFaces) {
  const std::filesystem::path file = td::photoCache() / "original/face-api/sample6.jpg";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  const cv::Mat bgr = cv::imread(file.string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(bgr.empty());
  alleffects::Scene s(bgr, 4000);
  ASSERT_EQ(s.rc, SFB_OK);
  ASSERT_GE(s.count, 3);
  EXPECT_GE((int64_t)s.photo.width * s.photo.height, 12000000);
  const Yuv420Photo before = s.photo;

  std::vector<int32_t> results;
  const auto statuses = s.ProcessEveryEffect(200, &results);
  std::array<int, FB_EFFECT_COUNT> applied{};
  for (int32_t i = 0; i < s.count; ++i) {
    const auto& st = statuses[(size_t)i];
    std::printf("face %d (box %d,%d %dx%d): Process %d;", i, s.faces[i].x, s.faces[i].y, s.faces[i].w,
                s.faces[i].h, results[(size_t)i]);
    for (int e = 0; e < (int)FB_EFFECT_COUNT; ++e) {
      if (st[(size_t)e] != SFB_OK) std::printf(" %s %d;", alleffects::kEffectNames[e], st[(size_t)e]);
      EXPECT_TRUE(st[(size_t)e] == SFB_OK || st[(size_t)e] == SFB_PARTIAL)
          << "face " << i << " " << alleffects::kEffectNames[e] << ": " << st[(size_t)e];
      applied[(size_t)e] += st[(size_t)e] == SFB_OK;
    }
    std::printf("\n");
  }
  // Each effect took on some face of the four.
  for (int e = 0; e < (int)FB_EFFECT_COUNT; ++e)
    EXPECT_GE(applied[(size_t)e], 1) << alleffects::kEffectNames[e];
  EXPECT_FALSE(s.photo.y == before.y);

  if (const char* dir = std::getenv("ORCADA_ALL_EFFECTS_CROPS")) {
    const cv::Mat a = ToBgr(before), b = ToBgr(s.photo);
    for (int32_t i = 0; i < s.count; ++i) {
      const SFB_FACE& f = s.faces[i];
      const cv::Rect r = cv::Rect(f.x - f.w / 4, f.y - f.h / 4, f.w * 3 / 2, f.h * 3 / 2) &
                         cv::Rect(0, 0, a.cols, a.rows);
      cv::Mat pair;
      cv::hconcat(a(r), b(r), pair);
      const double k = 1000.0 / pair.cols;
      cv::resize(pair, pair, {1000, (int)std::lround(pair.rows * k)}, 0, 0, cv::INTER_AREA);
      cv::imwrite(std::string(dir) + "/alleffects-face" + std::to_string(i) + ".png", pair);
    }
  }
}

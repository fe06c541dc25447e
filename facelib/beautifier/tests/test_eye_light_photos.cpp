// Catch-light and dark-circle removal on the labelled photographs: a bright spot
// inside the iris of every eye the catch-light analysis accepted, and a brighter
// under-eye with the eye above it unchanged. With ORCADA_EYE_LIGHT_CROPS set to a
// folder, before/after crops of the eyes are written there as PNG.
#include "facelib/beautifier/FbCatchlight.h"
#include "facelib/beautifier/tests/SmoothPhotos.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace smoothphotos;

bool CacheReady() { return std::filesystem::exists(td::photoCache() / "original/face-api/sample1.jpg"); }

// The eye rectangles the catch-light section placed, seen from inside the apply.
std::vector<std::array<int32_t, 4>> gRects;
int32_t RecordingCatchlight(FbBeautifier* fb) {
  for (int32_t i = 0; i < fb->workCount; ++i) {
    int32_t a[4], b[4];
    if (FbCatchlightRects(fb, fb->work[i], a, b)) {
      gRects.push_back({a[0], a[1], a[2], a[3]});
      gRects.push_back({b[0], b[1], b[2], b[3]});
    }
  }
  return FbCatchlight(fb);
}

int32_t Apply(Yuv420Photo* photo, const std::vector<FbFace>& faces, FbEffect effect) {
  orcada::testsupport::CountingHeap heap;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 2;
  c.level = 3;
  if (effect == FB_EFFECT_CATCHLIGHT) c.catchlight = {sizeof(FbConfigCatchlight), 255, {}, 1};
  else c.darkCircles = {sizeof(FbConfigStrength), 255, {}};
  FbBeautifier* fb = nullptr;
  if (FbBeautifierCreate(heap.heap(), &c, &fb) != SFB_OK) return -100;
  std::vector<FbSection> sections(FbPipelineSections, FbPipelineSections + FB_EFFECT_COUNT);
  for (FbSection& s : sections)
    if (s.effect == FB_EFFECT_CATCHLIGHT) s.run = RecordingCatchlight;
  std::vector<FbFace> copy = faces;
  FbStatus* status = nullptr;
  FbApplyWith(fb, nullptr, nullptr, &photo->image, copy.data(), (int32_t)copy.size(), &status, nullptr,
              nullptr, sections.data(), FbPipelineRegionHooks);
  const int32_t rc = status ? status->status[effect] : -100;
  if (status) FbStatusDestroy(status);
  FbDestroy(fb);
  return rc;
}

double Mean(const cv::Mat& y, cv::Rect r) {
  r &= cv::Rect(0, 0, y.cols, y.rows);
  return r.area() ? cv::mean(y(r))[0] : 0;
}

void SaveCrop(const char* dir, const std::string& name, const Yuv420Photo& a, const Yuv420Photo& b,
              cv::Rect r) {
  r &= cv::Rect(0, 0, a.width, a.height);
  if (!dir || r.area() == 0) return;
  cv::Mat pair;
  cv::hconcat(ToBgr(a)(r), ToBgr(b)(r), pair);
  cv::resize(pair, pair, {}, 4, 4, cv::INTER_NEAREST);
  cv::imwrite(std::string(dir) + "/" + name + ".png", pair);
}

TEST(EyeLightPhotos, CatchlightInsideEachIris) {
  if (!CacheReady()) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  const td::LabelSet labels = td::loadLabels();
  const char* dir = std::getenv("ORCADA_EYE_LIGHT_CROPS");
  int photos = 0, eyes = 0;
  for (const td::PhotoLabels& p : labels.photos) {
    if (p.faces.empty()) continue;
    Yuv420Photo before, after;
    ToYuv420(td::loadPhoto(p.file), &before);
    ToYuv420(td::loadPhoto(p.file), &after);
    std::vector<FbFace> faces;
    for (size_t i = 0; i < p.faces.size(); ++i)
      faces.push_back(FaceOf(p.faces[i], (int)i + 1, before.width, before.height));
    gRects.clear();
    const int32_t rc = Apply(&after, faces, FB_EFFECT_CATCHLIGHT);
    if (gRects.empty()) continue;
    ASSERT_EQ(rc, SFB_OK) << p.file;
    ++photos;
    const cv::Mat y0 = LumaOf(before), y1 = LumaOf(after);
    cv::Mat diff;
    cv::subtract(y1, y0, diff);  // saturates: darkening would show as 0
    for (size_t k = 0; k < gRects.size(); ++k) {
      const auto& r = gRects[k];
      const cv::Rect box(r[0], r[1], r[2], r[3]);
      // The brightest lift near the eye lies inside the iris circle.
      const cv::Rect near(box.x - box.width, box.y - box.height, 3 * box.width, 3 * box.height);
      const cv::Rect n = near & cv::Rect(0, 0, diff.cols, diff.rows);
      double mx;
      cv::Point at;
      cv::minMaxLoc(diff(n), nullptr, &mx, nullptr, &at);
      at += n.tl();
      const double cx = box.x + box.width / 2.0, cy = box.y + box.height / 2.0, rad = box.width / 2.0;
      const double d = std::hypot(at.x + 0.5 - cx, at.y + 0.5 - cy);
      std::printf("%s eye %zu: iris r %.1f, lift %.0f at %.1f from the centre\n", p.file.c_str(), k, rad,
                  mx, d);
      EXPECT_GE(mx, 5) << p.file << " eye " << k;
      EXPECT_LE(d, rad) << p.file << " eye " << k;
      ++eyes;
      SaveCrop(dir, "eyetpl-catchlight-" + std::to_string(photos) + "-" + std::to_string(k), before, after,
               cv::Rect(box.x - box.width, box.y - box.height / 2, 3 * box.width, 2 * box.height));
    }
    EXPECT_TRUE(after.u == before.u && after.v == before.v) << p.file;
  }
  std::printf("catch-light: %d photographs, %d eyes\n", photos, eyes);
  EXPECT_GE(photos, 3);
}

TEST(EyeLightPhotos, UnderEyesBrightenEyesStay) {
  if (!CacheReady()) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  const td::LabelSet labels = td::loadLabels();
  const char* dir = std::getenv("ORCADA_EYE_LIGHT_CROPS");
  int photos = 0;
  for (const td::PhotoLabels& p : labels.photos) {
    if (p.faces.empty() || photos >= 6) continue;
    Yuv420Photo before, after;
    ToYuv420(td::loadPhoto(p.file), &before);
    ToYuv420(td::loadPhoto(p.file), &after);
    std::vector<FbFace> faces;
    for (size_t i = 0; i < p.faces.size(); ++i)
      faces.push_back(FaceOf(p.faces[i], (int)i + 1, before.width, before.height));
    const int32_t rc = Apply(&after, faces, FB_EFFECT_DARK_CIRCLES);
    if (rc == -100 || rc == SFB_PARTIAL) continue;
    ASSERT_EQ(rc, SFB_OK) << p.file;
    ++photos;
    const cv::Mat y0 = LumaOf(before), y1 = LumaOf(after);
    for (size_t f = 0; f < faces.size(); ++f) {
      if (std::abs(faces[f].roll) > 10) continue;  // the regions of a turned face lean
      for (const FbBox& e : {faces[f].eye1, faces[f].eye2}) {
        // Under the eye: the band below the eye box's lower edge. Above the lower lid:
        // the eye box down to where the turned region can begin (its top edge starts
        // a quarter of the box above the box's bottom and leans with the roll; the
        // boxes come back from the working image within a few pixels).
        const int lean = (int)std::ceil(std::abs(std::sin(faces[f].roll * M_PI / 180)) * 0.75 * e.w) + 5;
        const cv::Rect under(e.x, e.y + e.h, e.w, e.h / 3);
        const cv::Rect eye(e.x, e.y, e.w, e.h - e.h / 4 - lean);
        const double du = Mean(y1, under) - Mean(y0, under);
        const double changed = cv::norm(y1(eye), y0(eye), cv::NORM_INF);
        std::printf("%s face %zu eye at %d,%d: under-eye mean %+.2f, eye above the lid changed by %.0f\n",
                    p.file.c_str(), f, e.x, e.y, du, changed);
        EXPECT_GT(du, 0.3) << p.file;
        EXPECT_EQ(changed, 0) << p.file;
        SaveCrop(dir, "eyetpl-darkcircles-" + std::to_string(photos) + "-" + std::to_string(f) + "-" +
                          std::to_string(e.x),
                 before, after, cv::Rect(e.x - e.w / 2, e.y - e.h / 4, 2 * e.w, 2 * e.h));
      }
    }
    EXPECT_TRUE(after.u == before.u && after.v == before.v) << p.file;
  }
  std::printf("dark circles: %d photographs\n", photos);
  EXPECT_GE(photos, 3);
}

}  // namespace

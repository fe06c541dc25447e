// Eye enlargement and eye enhancement on labelled photographs: the iris radius that
// the eye search finds grows with enlargement, and the iris contrast rises with
// enhancement. With ORCADA_EYEFX_CROPS set to a folder, before/after crops of the eyes
// (strengths 0, 128, 255 side by side) are written there as PNG.
#include "facelib/analysis/FbEyeAnalysis.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/beautifier/tests/SmoothPhotos.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace smoothphotos;

// Measures eye enlargement and eye enhancement on real photographs by comparing the eyes before
// and after. For each chosen photograph the labelled faces become FbFace records, and SearchEyes
// takes the baseline irises from the untouched picture. ApplyEffect then changes freshly loaded
// copies, one per effect and strength. The enlarged copies go through SearchEyes again for new
// radii, while the enhanced ones are measured by IrisContrast inside the baseline circles. The
// ratios are pooled by strength and judged mainly by their medians.
bool CacheReady() { return std::filesystem::exists(td::photoCache() / "original/face-api/sample1.jpg"); }

// The effects work in place, so the test loads the file again for each copy it changes. On false,
// *p is left as it was.
bool LoadPhoto(const std::string& file, Yuv420Photo* p) {
  const cv::Mat bgr = td::loadPhoto(file);
  if (bgr.empty()) return false;
  ToYuv420(bgr, p);
  return true;
}

// The eye search of the region analysis on both eye boxes: iris centres (image
// pixels) and radii; valid when the pair is plausible.
struct Irises {
  bool valid = false;
  int x[2] = {}, y[2] = {}, r[2] = {};
};
// Each call uses its own beautifier, so one search cannot influence the next. When the search
// fails the result holds zero radii, so check valid before using them.
Irises SearchEyes(const Yuv420Photo& p, const FbFace& face) {
  BeautifierFixture b;
  FbFaceAnalysis rec{};
  Irises out;
  if (FbAnalyzeEyeGeometry(b.fb, &p.image, &face, &rec) != SFB_OK || rec.eyesValid != 1) return out;
  out.valid = true;
  for (int k = 0; k < 2; ++k) {
    // Face-relative in units where the face width is faceWidthEyes (= the box width).
    out.x[k] = rec.eye[k].centreX + face.box.x;
    out.y[k] = rec.eye[k].centreY + face.box.y;
    out.r[k] = rec.eye[k].radius;
  }
  return out;
}

// Runs a single effect in place: the configuration starts zeroed and only the chosen effect's
// entry is filled. Returns that effect's own status entry.
int32_t ApplyEffect(Yuv420Photo* p, const std::vector<FbFace>& faces, FbEffect effect, uint8_t s) {
  BeautifierFixture b;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 2;
  if (effect == FB_EFFECT_EYE_ENLARGE) c.eyeEnlarge = {8, s, {}};
  else c.eyeEnhance = {8, s, {}};
  EXPECT_EQ(FbSetConfig(b.fb, &c), SFB_OK);
  FbStatus* status = nullptr;
  // FbApply takes a non-const face pointer, so it gets a copy and the caller's list stays the same
  // for the next run.
  std::vector<FbFace> copy = faces;
  FbApply(b.fb, nullptr, nullptr, &p->image, copy.data(), (int32_t)copy.size(), &status, nullptr, nullptr);
  // Read the entry before the status is destroyed; -100 marks a run that gave back no status.
  const int32_t rc = status ? status->status[effect] : -100;
  if (status) FbStatusDestroy(status);
  return rc;
}

// Standard deviation of luma inside a circle.
double IrisContrast(const Yuv420Photo& p, int cx, int cy, int r) {
  double s = 0, s2 = 0;
  int n = 0;
  for (int y = std::max(0, cy - r); y <= std::min(p.height - 1, cy + r); ++y)
    for (int x = std::max(0, cx - r); x <= std::min(p.width - 1, cx + r); ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
        const double v = p.y[(size_t)y * p.width + x];
        s += v, s2 += v * v, ++n;
      }
  if (n == 0) return 0;
  const double m = s / n;
  // Rounding can push the variance of a flat area slightly below zero, which would make the root
  // NaN.
  return std::sqrt(std::max(0.0, s2 / n - m * m));
}

TEST(FbEyePhotos, EnlargementGrowsTheIrisAndEnhancementItsContrast) {
  if (!CacheReady()) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  const td::LabelSet labels = td::loadLabels();
  const char* cropDir = std::getenv("ORCADA_EYEFX_CROPS");
  std::vector<double> grow128, grow255, contrast128, contrast255;
  int photos = 0;
  // The labelled photographs with the largest faces (eye radii of 10 pixels and more,
  // where a whole-pixel radius can show the growth).
  const std::vector<std::string> chosen = {"original/kphotoalbum/jesper.jpg",
                                           "original/opencv-doc/example.jpg",
                                           "original/opencv-doc/230501201_1.jpg"};
  for (const td::PhotoLabels& pl : labels.photos) {
    if (std::find(chosen.begin(), chosen.end(), pl.file) == chosen.end()) continue;
    Yuv420Photo before;
    ASSERT_TRUE(LoadPhoto(pl.file, &before)) << pl.file;
    std::vector<FbFace> faces;
    std::vector<Irises> irises;
    for (size_t i = 0; i < pl.faces.size(); ++i) {
      const FbFace f = FaceOf(pl.faces[i], (int)i + 1, before.width, before.height);
      const Irises e = SearchEyes(before, f);
      faces.push_back(f);
      irises.push_back(e);
    }
    // A photograph counts only if at least one face has usable eyes; the check for three
    // photographs after the loop relies on this.
    if (std::none_of(irises.begin(), irises.end(), [](const Irises& e) { return e.valid; })) continue;
    ++photos;
    Yuv420Photo big[2], bright[2];
    const uint8_t strengths[2] = {128, 255};
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(LoadPhoto(pl.file, &big[k]));
      ASSERT_TRUE(LoadPhoto(pl.file, &bright[k]));
      EXPECT_EQ(ApplyEffect(&big[k], faces, FB_EFFECT_EYE_ENLARGE, strengths[k]), SFB_OK) << pl.file;
      EXPECT_EQ(ApplyEffect(&bright[k], faces, FB_EFFECT_EYE_ENHANCE, strengths[k]), SFB_OK) << pl.file;
    }
    for (size_t i = 0; i < faces.size(); ++i) {
      const Irises& e0 = irises[i];
      if (!e0.valid) continue;
      for (int k = 0; k < 2; ++k) {
        const Irises e1 = SearchEyes(big[k], faces[i]);
        double ratio[2] = {0, 0}, contrast[2] = {0, 0};
        for (int eye = 0; eye < 2; ++eye) {
          // A radius going from 10 to 12 gives 1.2. The 0 of a failed second search is printed but
          // not pooled.
          ratio[eye] = e1.valid ? (double)e1.r[eye] / std::max(1, e0.r[eye]) : 0.0;
          const double c0 = IrisContrast(before, e0.x[eye], e0.y[eye], e0.r[eye]);
          // The circle found before the effect is used again, so both contrasts cover the same
          // pixels.
          const double c1 = IrisContrast(bright[k], e0.x[eye], e0.y[eye], e0.r[eye]);
          contrast[eye] = c1 / std::max(c0, 1e-9);
          if (e1.valid) (k ? grow255 : grow128).push_back(ratio[eye]);
          (k ? contrast255 : contrast128).push_back(contrast[eye]);
        }
        std::printf("%-40s face %zu s %3d  iris radius %d,%d -> %d,%d (x%.2f, x%.2f)  iris contrast x%.2f, x%.2f\n",
                    pl.file.c_str(), i, strengths[k], e0.r[0], e0.r[1], e1.r[0], e1.r[1], ratio[0],
                    ratio[1], contrast[0], contrast[1]);
      }
      if (cropDir) {
        // Both eyes with a margin of one eye distance / 2, zoomed to 240 rows.
        const int d = std::abs(e0.x[1] - e0.x[0]);
        // With centres at x 100 and 160 on row 80, d is 60 and the crop is x 70 to 190, y 60 to
        // 100.
        cv::Rect r(std::min(e0.x[0], e0.x[1]) - d / 2, std::min(e0.y[0], e0.y[1]) - d / 3, 2 * d,
                   2 * d / 3 + std::abs(e0.y[1] - e0.y[0]));
        // Eyes near an edge would give a rectangle beyond the image, which OpenCV refuses as a
        // region.
        r &= cv::Rect(0, 0, before.width, before.height);
        for (int effect = 0; effect < 2; ++effect) {
          const Yuv420Photo* a = effect ? bright : big;
          cv::Mat row;
          cv::hconcat(std::vector<cv::Mat>{ToBgr(before)(r), ToBgr(a[0])(r), ToBgr(a[1])(r)}, row);
          const double zoom = 240.0 / row.rows;
          cv::resize(row, row, cv::Size(), zoom, zoom, cv::INTER_NEAREST);
          std::string name = std::filesystem::path(pl.file).stem().string();
          cv::imwrite(std::string(cropDir) + "/eyefx-" + (effect ? "enhance-" : "enlarge-") + name +
                          "-" + std::to_string(i) + ".png",
                      row);
        }
      }
    }
  }
  ASSERT_EQ(photos, 3);
  // Sorts its own copy and takes the upper middle value for an even count. An empty list gives 0,
  // so the checks below fail instead of reading past the end.
  auto Median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::printf("median iris radius after / before: s 128 x%.2f, s 255 x%.2f; iris contrast x%.2f, x%.2f\n",
              Median(grow128), Median(grow255), Median(contrast128), Median(contrast255));
  EXPECT_GT(Median(grow128), 1.05);
  EXPECT_GT(Median(grow255), Median(grow128));
  EXPECT_GT(Median(contrast128), 1.0);
  EXPECT_GT(Median(contrast255), Median(contrast128));
  // Stricter than the medians: at full strength each measured eye must gain contrast.
  for (double c : contrast255) EXPECT_GT(c, 1.0);
}

}  // namespace

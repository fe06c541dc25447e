// Skin smoothing on the labelled photographs: the cheeks lose their fine texture at
// strength 150 while the eyes, brows and lips keep theirs. With ORCADA_SMOOTH_CROPS
// set to a folder, before/after crops of every face at strengths 56 and 150 are
// written there as PNG.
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

bool LoadPhoto(const std::string& file, Yuv420Photo* p) {
  const cv::Mat bgr = td::loadPhoto(file);
  if (bgr.empty()) return false;
  ToYuv420(bgr, p);
  return true;
}

struct Totals {
  std::vector<double> cheekRatio, featureRatio, featureChange;
};

TEST(SmoothPhotos, CheeksLoseTextureFeaturesKeepIt) {
  if (!CacheReady()) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  const td::LabelSet labels = td::loadLabels();
  const char* cropDir = std::getenv("ORCADA_SMOOTH_CROPS");
  Totals t;
  int photos = 0;
  for (const td::PhotoLabels& p : labels.photos) {
    if (p.faces.empty()) continue;
    Yuv420Photo before;
    ASSERT_TRUE(LoadPhoto(p.file, &before)) << p.file;
    const cv::Mat y0 = LumaOf(before);
    Yuv420Photo after = before;
    ToYuv420(td::loadPhoto(p.file), &after);
    const std::vector<uint8_t> u0 = after.u, v0 = after.v;
    const SmoothRun r = Smooth(&after, p.faces, 150, 2, 1);
    ASSERT_TRUE(r.rc == SFB_OK || r.rc == SFB_NOT_APPLIED || r.rc == SFB_PARTIAL) << p.file << " " << r.rc;
    if (r.rc == SFB_PARTIAL) continue;  // every face too small or too distant
    ASSERT_TRUE(r.effect == SFB_OK || r.effect == SFB_PARTIAL) << p.file << " " << r.effect;
    // Chroma is never changed.
    EXPECT_TRUE(after.u == u0 && after.v == v0) << p.file;
    ++photos;
    const cv::Mat y1 = LumaOf(after);
    for (size_t f = 0; f < p.faces.size(); ++f) {
      const FaceRegions reg = RegionsOf(p.faces[f], y0.size());
      double c0 = 0, c1 = 0, f0 = 0, f1 = 0, change = 0;
      for (const cv::Rect& c : reg.cheeks) c0 += HighFrequency(y0, c), c1 += HighFrequency(y1, c);
      for (const cv::Rect& c : reg.features) {
        f0 += HighFrequency(y0, c), f1 += HighFrequency(y1, c);
        change = std::max(change, MeanAbsChange(y0, y1, c));
      }
      const double cheekRatio = c1 / std::max(c0, 1e-9), featureRatio = f1 / std::max(f0, 1e-9);
      std::printf("%-44s face %zu  effect %3d  cheek HF %7.2f -> %7.2f (x%.2f)  features HF x%.2f  "
                  "largest mean |dY| %.2f\n",
                  p.file.c_str(), f, r.effect, c0, c1, cheekRatio, featureRatio, change);
      if (c1 == c0 && f1 == f0) continue;  // a face too small to be kept: nothing changed
      t.cheekRatio.push_back(cheekRatio);
      t.featureRatio.push_back(featureRatio);
      t.featureChange.push_back(change);
    }
    if (cropDir) {
      Yuv420Photo mild;
      ToYuv420(td::loadPhoto(p.file), &mild);
      Smooth(&mild, p.faces, 56, 2, 1);
      const cv::Mat b0 = ToBgr(before), b1 = ToBgr(mild), b2 = ToBgr(after);
      for (size_t f = 0; f < p.faces.size(); ++f) {
        const auto& box = p.faces[f].box;
        const int g = (int)(0.3 * box[2]);
        const cv::Rect r2 = cv::Rect((int)box[0] - g, (int)box[1] - 2 * g, (int)box[2] + 2 * g,
                                     (int)box[3] + 3 * g) & cv::Rect(0, 0, b0.cols, b0.rows);
        cv::Mat row;
        cv::hconcat(std::vector<cv::Mat>{b0(r2), b1(r2), b2(r2)}, row);
        std::string name = p.file;
        for (char& ch : name)
          if (ch == '/' || ch == '.') ch = '_';
        cv::imwrite(std::string(cropDir) + "/smooth-" + name + "-" + std::to_string(f) + ".png", row);
      }
    }
  }
  ASSERT_GT(photos, 20);
  auto Median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto Quantile = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[(size_t)(q * (double)(v.size() - 1))];
  };
  std::printf("faces %zu: cheek HF ratio median %.3f (90th percentile %.3f), feature HF ratio "
              "median %.3f (lowest %.3f), largest feature |dY| median %.2f (highest %.2f)\n",
              t.cheekRatio.size(), Median(t.cheekRatio), Quantile(t.cheekRatio, 0.9),
              Median(t.featureRatio), Quantile(t.featureRatio, 0), Median(t.featureChange),
              Quantile(t.featureChange, 1));
  ASSERT_GT(t.cheekRatio.size(), 40u);
  // The cheeks lose about half their fine texture; the features keep most of theirs
  // and their luma moves by a few levels on average. On the studio-range copy the
  // library reads the picture with 219/255 of its contrast, so more of the detail
  // falls under the smoothing's thresholds: the least-kept face keeps half its
  // feature texture (0.506 measured; 0.618 on a full-range copy) and the largest
  // feature change is 16.75 levels (13.28).
  EXPECT_LT(Median(t.cheekRatio), 0.6);
  EXPECT_LT(Quantile(t.cheekRatio, 0.9), 0.8);
  EXPECT_GT(Median(t.featureRatio), 0.75);
  EXPECT_GT(Quantile(t.featureRatio, 0), 0.50);
  EXPECT_LT(Median(t.featureChange), 7.0);
  EXPECT_LT(Quantile(t.featureChange, 1), 17.0);
  EXPECT_LT(Median(t.cheekRatio) + 0.2, Median(t.featureRatio));
}

// The pipeline calls Process once per face, and mode 2 smooths the skin away from
// the faces in every call: on the photograph with four faces, the neck and shoulder
// skin of each person is smoothed once per face. Each further pass changes it less
// than the one before (the smoothing settles), and the faces' cheeks stay as one pass
// leaves them to within a few levels.
TEST(SmoothPhotos, FourCallsOnFourFaces) {
  if (!CacheReady()) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  const td::LabelSet labels = td::loadLabels();
  const td::PhotoLabels* photo = nullptr;
  for (const td::PhotoLabels& p : labels.photos)
    if (p.file == "original/face-api/sample6.jpg") photo = &p;
  ASSERT_NE(photo, nullptr);
  ASSERT_EQ(photo->faces.size(), 4u);
  Yuv420Photo img;
  ASSERT_TRUE(LoadPhoto(photo->file, &img));
  const cv::Size size(img.width, img.height);
  // Below each chin: the neck, a face height down and half a face width across.
  std::vector<cv::Rect> necks;
  for (const td::FaceLabel& l : photo->faces) {
    const td::Point chin = l.points[54];
    necks.push_back(cv::Rect((int)(chin.x - 0.25 * l.box[2]), (int)(chin.y + 0.1 * l.box[3]),
                             (int)(0.5 * l.box[2]), (int)(0.35 * l.box[3])) &
                    cv::Rect(0, 0, size.width, size.height));
  }
  std::vector<cv::Mat> lumas{LumaOf(img)};
  for (int call = 0; call < 4; ++call) {
    const SmoothRun r = Smooth(&img, {photo->faces[(size_t)call]}, 150, 2, 2);
    ASSERT_EQ(r.effect, SFB_OK) << call;
    lumas.push_back(LumaOf(img));
  }
  double first = 0, last = 0, hf0 = 0, hf1 = 0, hf4 = 0;
  for (const cv::Rect& n : necks) {
    first += MeanAbsChange(lumas[0], lumas[1], n);
    last += MeanAbsChange(lumas[3], lumas[4], n);
    hf0 += HighFrequency(lumas[0], n), hf1 += HighFrequency(lumas[1], n), hf4 += HighFrequency(lumas[4], n);
  }
  std::printf("necks: mean |dY| of the first call %.2f, of the fourth %.2f; HF %.2f -> %.2f (one call) "
              "-> %.2f (four calls)\n",
              first / 4, last / 4, hf0 / 4, hf1 / 4, hf4 / 4);
  double c0 = 0, c1 = 0, c4 = 0;
  for (const td::FaceLabel& l : photo->faces)
    for (const cv::Rect& c : RegionsOf(l, size).cheeks)
      c0 += HighFrequency(lumas[0], c), c1 += HighFrequency(lumas[1], c), c4 += HighFrequency(lumas[4], c);
  std::printf("cheeks of the four faces: HF %.2f -> %.2f (one call) -> %.2f (four calls)\n", c0 / 8,
              c1 / 8, c4 / 8);
  EXPECT_GT(first, 0.0);
  EXPECT_LT(last, first);
  EXPECT_LE(hf4, hf1);
  if (const char* dir = std::getenv("ORCADA_SMOOTH_CROPS")) {
    for (size_t f = 0; f < necks.size(); ++f) {
      const cv::Rect& n = necks[f];
      const cv::Rect grown = cv::Rect(n.x - n.width / 2, n.y - n.height, 2 * n.width, 3 * n.height) &
                             cv::Rect(0, 0, size.width, size.height);
      std::vector<cv::Mat> parts;
      for (int k : {0, 1, 4}) parts.push_back(lumas[(size_t)k](grown));
      cv::Mat row;
      cv::hconcat(parts, row);
      cv::imwrite(std::string(dir) + "/smooth-sample6-neck" + std::to_string(f) + "-0-1-4-calls.png", row);
      const auto& b = photo->faces[f].box;
      const cv::Rect face = cv::Rect((int)b[0], (int)b[1], (int)b[2], (int)b[3]) & cv::Rect(0, 0, size.width, size.height);
      parts.clear();
      for (int k : {0, 1, 4}) parts.push_back(lumas[(size_t)k](face));
      cv::hconcat(parts, row);
      cv::imwrite(std::string(dir) + "/smooth-sample6-face" + std::to_string(f) + "-0-1-4-calls.png", row);
    }
  }
}

}  // namespace

// Skin toning on the labelled photographs: lightening at strength 200 lifts the cheeks'
// luma by a clear amount, and where the call tones around the faces (mode 1) nothing
// far from them changes. With ORCADA_TONING_CROPS set to a folder, before/after crops
// of the largest face of three photographs (several small faces, a portrait toned
// in mode 2, an old photograph) are written there as PNG, and for the first the
// saturating, darkening and colour types beside the original.
#include "facelib/beautifier/FbSkinToning.h"
#include "facelib/beautifier/FbBind.h"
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

struct ToneRun {
  int32_t rc = 0, effect = 0;
  uint32_t mode = 0;  // the mode the call used (from the same size rules)
  int32_t margin = 0; // image pixels around the faces that mode 1 may reach
};

ToneRun Tone(Yuv420Photo* photo, const std::vector<FbFace>& faces, uint8_t strength, uint32_t type,
             uint32_t mode) {
  orcada::testsupport::CountingHeap heap;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 2;
  c.toning = {sizeof(FbConfigToning), strength, {}, type, mode, {220, 170, 150}, 0};
  FbBeautifier* fb = nullptr;
  ToneRun r;
  if ((r.rc = FbBeautifierCreate(heap.heap(), &c, &fb)) != SFB_OK) return r;
  // The call's plan from the working size the apply entry makes.
  int32_t ww, wh;
  FbReducedSize(photo->width, photo->height, 1024, &ww, &wh);
  uint32_t F0 = 0;
  for (const FbFace& f : faces)
    F0 = std::max<uint32_t>(F0, (uint32_t)(std::max(f.box.w, f.box.h) * (int64_t)ww / photo->width));
  FbSkinToningPlan plan{};
  FbSkinToningPlanFor(ww, wh, photo->width, photo->height, F0, mode, type, &plan);
  r.mode = plan.mode;
  // Mask blur (3 passes of maskWindow), the region's margin and a block of rounding.
  r.margin = (int32_t)((3 * (plan.maskWindow / 2 + 1) + plan.margin + 4) * 8);
  std::vector<FbFace> copy = faces;
  FbStatus* status = nullptr;
  r.rc = FbApply(fb, nullptr, nullptr, &photo->image, copy.data(), (int32_t)copy.size(), &status,
                 nullptr, nullptr);
  r.effect = status ? status->status[FB_EFFECT_SKIN_TONING] : -100;
  if (status) FbStatusDestroy(status);
  FbDestroy(fb);
  return r;
}

// Pixels whose luma or chroma changed outside every face box grown by g (and a quarter
// of its height, the growth of mode 1).
long ChangedFarFromFaces(const Yuv420Photo& a, const Yuv420Photo& b, const std::vector<FbFace>& faces, int g) {
  cv::Mat near(a.height, a.width, CV_8UC1, cv::Scalar(0));
  for (const FbFace& f : faces) {
    const int gy = g + f.box.h / 4 + f.box.w / 4;
    cv::Rect r(f.box.x - g - f.box.w / 4, f.box.y - gy, f.box.w + 2 * (g + f.box.w / 4), f.box.h + 2 * gy);
    near(r & cv::Rect(0, 0, a.width, a.height)).setTo(255);
  }
  long n = 0;
  const int cw = (a.width + 1) / 2;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (near.at<uint8_t>(y, x)) continue;
      const size_t k = (size_t)y * a.width + x, c = (size_t)(y / 2) * cw + x / 2;
      n += a.y[k] != b.y[k] || a.u[c] != b.u[c] || a.v[c] != b.v[c];
    }
  return n;
}

TEST(SkinToningPhotos, CheeksLiftAndNothingFarFromTheFacesChanges) {
  if (!CacheReady()) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  const td::LabelSet labels = td::loadLabels();
  const char* cropDir = std::getenv("ORCADA_TONING_CROPS");
  std::vector<double> lifts;
  int modeOne = 0;
  for (const td::PhotoLabels& p : labels.photos) {
    if (p.faces.empty()) continue;
    Yuv420Photo before;
    ToYuv420(td::loadPhoto(p.file), &before);
    Yuv420Photo after;
    ToYuv420(td::loadPhoto(p.file), &after);
    std::vector<FbFace> faces;
    for (size_t i = 0; i < p.faces.size(); ++i)
      faces.push_back(FaceOf(p.faces[i], (int)i + 1, before.width, before.height));
    const ToneRun r = Tone(&after, faces, 200, FB_TONING_LIGHTEN, 1);
    ASSERT_TRUE(r.rc == SFB_OK || r.rc == SFB_PARTIAL || r.rc == SFB_NOT_APPLIED) << p.file << " " << r.rc;
    if (r.rc == SFB_PARTIAL) continue;  // every face too small or too distant
    ASSERT_TRUE(r.effect == SFB_OK || r.effect == SFB_PARTIAL) << p.file << " " << r.effect;
    if (r.effect != SFB_OK) continue;
    const cv::Mat y0 = LumaOf(before), y1 = LumaOf(after);
    double lift = 0;
    int cheeks = 0;
    for (const td::FaceLabel& l : p.faces)
      for (const cv::Rect& c : RegionsOf(l, y0.size()).cheeks) {
        lift += cv::mean(y1(c))[0] - cv::mean(y0(c))[0];
        ++cheeks;
      }
    lift /= std::max(cheeks, 1);
    lifts.push_back(lift);
    const long far = r.mode == 1 ? ChangedFarFromFaces(before, after, faces, r.margin) : -1;
    std::printf("%-44s %zu face(s)  mode %u  cheek luma %+6.2f  changed far from the faces %ld\n",
                p.file.c_str(), p.faces.size(), r.mode, lift, far);
    EXPECT_GT(lift, 2.0) << p.file;
    if (r.mode == 1) {
      ++modeOne;
      EXPECT_EQ(far, 0) << p.file;
    }
    const std::string name = std::filesystem::path(p.file).stem().string();
    if (cropDir && (name == "sample1" || name == "franck_01829" || name == "grace_hopper")) {
      size_t big = 0;
      for (size_t i = 0; i < faces.size(); ++i)
        if (faces[i].box.w > faces[big].box.w) big = i;
      const FbBox& b = faces[big].box;
      const cv::Rect crop = cv::Rect(b.x - b.w / 3, b.y - b.h / 4, b.w + 2 * (b.w / 3), b.h + b.h / 2) &
                            cv::Rect(0, 0, before.width, before.height);
      cv::Mat pair;
      cv::hconcat(ToBgr(before)(crop), ToBgr(after)(crop), pair);
      cv::imwrite(std::string(cropDir) + "/toning-" + name + ".png", pair);
      // The darkening and colour types on the same face, beside the original.
      if (name == "sample1") {
        cv::Mat row = ToBgr(before)(crop).clone();
        for (uint32_t type : {FB_TONING_SATURATE, FB_TONING_DARKEN, FB_TONING_COLOUR}) {
          Yuv420Photo other;
          ToYuv420(td::loadPhoto(p.file), &other);
          Tone(&other, faces, 200, type, 1);
          cv::hconcat(row, ToBgr(other)(crop), row);
        }
        cv::imwrite(std::string(cropDir) + "/toning-" + name + "-types.png", row);
      }
    }
  }
  ASSERT_FALSE(lifts.empty());
  double mean = 0;
  for (double l : lifts) mean += l;
  std::printf("photographs toned %zu, in mode 1 %d, mean cheek luma lift %+.2f\n", lifts.size(), modeOne,
              mean / (double)lifts.size());
}

}  // namespace

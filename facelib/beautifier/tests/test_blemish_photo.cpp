// Blemish removal on a real face: red spots planted on the cheeks of a test
// photograph (face-api sample3.jpg, the labelled face at the left) are taken away,
// at the photograph's own size (the face analysed at full resolution) and at twice
// that size (analysed at half resolution and blended in 2 x 2 blocks); nothing
// outside the repair box changes. With ORCADA_BLEMISH_CROPS set to a folder the test
// also writes before and after crops of the face there as PNG.
#include "facelib/beautifier/FbBlemish.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/tests/PhotoSupport.h"
#include "tools/testdata/TestData.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace td = orcada::testdata;

const char* const kPhoto = "original/face-api/sample3.jpg";

struct Spot {
  double x, y, r;  // full-resolution pixels
};

// A soft reddish spot: luma down by 10, Cr up by 13 and Cb down by 3 at the centre,
// fading with the square of the distance.
void Plant(Yuv420Photo* p, const Spot& s) {
  const int cw = (p->width + 1) / 2;
  for (int y = (int)(s.y - s.r) - 1; y <= (int)(s.y + s.r) + 1; ++y)
    for (int x = (int)(s.x - s.r) - 1; x <= (int)(s.x + s.r) + 1; ++x) {
      const double d2 = ((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y)) / (s.r * s.r);
      if (d2 >= 1) continue;
      const double k = 1 - d2;
      uint8_t& Y = p->y[(size_t)y * p->width + x];
      Y = ClampByte(Y - 10 * k);
      if ((x & 1) == 0 && (y & 1) == 0) {
        const size_t c = (size_t)(y / 2) * cw + x / 2;
        p->v[c] = ClampByte(p->v[c] + 13 * k);
        p->u[c] = ClampByte(p->u[c] - 3 * k);
      }
    }
}

// Mean Cr over the spot minus the mean over a ring from 1.5 r to 2.5 r around it.
double CrContrast(const Yuv420Photo& p, const Spot& s) {
  const int cw = (p.width + 1) / 2;
  double in = 0, out = 0;
  int nin = 0, nout = 0;
  for (int y = (int)(s.y - 3 * s.r); y <= (int)(s.y + 3 * s.r); y += 2)
    for (int x = (int)(s.x - 3 * s.r); x <= (int)(s.x + 3 * s.r); x += 2) {
      const int ex = x & ~1, ey = y & ~1;
      const double d = std::hypot(ex - s.x, ey - s.y) / s.r;
      const double v = p.v[(size_t)(ey / 2) * cw + ex / 2];
      if (d < 0.7) in += v, ++nin;
      else if (d >= 1.5 && d <= 2.5) out += v, ++nout;
    }
  return in / std::max(1, nin) - out / std::max(1, nout);
}

double LumaContrast(const Yuv420Photo& p, const Spot& s) {
  double in = 0, out = 0;
  int nin = 0, nout = 0;
  for (int y = (int)(s.y - 3 * s.r); y <= (int)(s.y + 3 * s.r); ++y)
    for (int x = (int)(s.x - 3 * s.r); x <= (int)(s.x + 3 * s.r); ++x) {
      const double d = std::hypot(x - s.x, y - s.y) / s.r;
      const double v = p.y[(size_t)y * p.width + x];
      if (d < 0.7) in += v, ++nin;
      else if (d >= 1.5 && d <= 2.5) out += v, ++nout;
    }
  return in / nin - out / nout;
}

struct Scene {
  Yuv420Photo photo;
  FbBox face{}, eye1{}, eye2{};
  std::vector<Spot> spots;
};

// The photograph scaled by `scale` (cubic), with the labelled face, square eye boxes
// around the labelled pupils and four spots on the cheeks, placed from the pupils.
bool MakeScene(double scale, Scene* s) {
  const cv::Mat bgr = td::loadPhoto(kPhoto);
  if (bgr.empty()) return false;
  const td::LabelSet labels = td::loadLabels();
  const td::FaceLabel* label = nullptr;
  for (const td::PhotoLabels& p : labels.photos)
    if (p.file == kPhoto)
      for (const td::FaceLabel& f : p.faces)
        if (!label || f.box[0] < label->box[0]) label = &f;
  if (!label) return false;
  cv::Mat scaled;
  cv::resize(bgr, scaled, cv::Size(), scale, scale, cv::INTER_CUBIC);
  ToYuv420(scaled, &s->photo);
  const td::Point a = label->pupils[0], b = label->pupils[1];
  const double d = std::hypot(b.x - a.x, b.y - a.y) * scale;
  auto box = [&](double x, double y, double w, double h) {
    return FbBox{(int32_t)std::lround(x), (int32_t)std::lround(y), (int32_t)std::lround(w), (int32_t)std::lround(h)};
  };
  s->face = box(label->box[0] * scale, label->box[1] * scale, label->box[2] * scale, label->box[3] * scale);
  s->eye1 = box(a.x * scale - d / 4, a.y * scale - d / 4, d / 2, d / 2);
  s->eye2 = box(b.x * scale - d / 4, b.y * scale - d / 4, d / 2, d / 2);
  const double r = 0.03 * d;
  struct Place {
    bool second;    // below the second pupil, else the first
    double dx, dy;  // in pupil distances
  };
  for (const Place& q : {Place{false, -0.05, 0.55}, Place{false, 0.15, 0.72}, Place{true, 0.05, 0.55},
                         Place{true, -0.15, 0.70}}) {
    const td::Point& e = q.second ? b : a;
    s->spots.push_back({e.x * scale + q.dx * d, e.y * scale + q.dy * d, r});
  }
  return true;
}

int32_t Remove(Yuv420Photo* p, const Scene& s, uint8_t strength) {
  BeautifierFixture b;
  FbWorkFace w{};
  w.face.size = sizeof(FbFace);
  w.face.id = 1;
  w.face.box = s.face;
  w.face.eye1 = s.eye1;
  w.face.eye2 = s.eye2;
  w.box = s.face;
  w.inUse = 1;
  FbBeautifier* fb = b.fb;
  fb->bound = p->image;
  fb->boundWidth = p->width;
  fb->boundHeight = p->height;
  fb->workingWidth = p->width;
  fb->workingHeight = p->height;
  fb->config.strength[FB_EFFECT_BLEMISH] = strength;
  fb->work = &w;
  fb->workCount = 1;
  const int32_t rc = FbRemoveBlemishes(fb);
  fb->work = nullptr;
  fb->workCount = 0;
  fb->bound = GT_IMAGE{};
  return rc;
}

class BlemishPhoto : public ::testing::TestWithParam<double> {};

TEST_P(BlemishPhoto, PlantedSpotsOnACheekAreRemoved) {
  if (!std::filesystem::exists(td::photoCache() / kPhoto))
    GTEST_SKIP() << "no test photographs in " << td::photoCache() << " (run scripts/setup)";
  const double scale = GetParam();
  Scene s;
  ASSERT_TRUE(MakeScene(scale, &s));
  const Yuv420Photo clean = s.photo;
  for (const Spot& sp : s.spots) Plant(&s.photo, sp);
  const Yuv420Photo planted = s.photo;
  ASSERT_EQ(Remove(&s.photo, s, 255), SFB_OK);

  for (const Spot& sp : s.spots) {
    const double c0 = CrContrast(clean, sp), c1 = CrContrast(planted, sp), c2 = CrContrast(s.photo, sp);
    const double y0 = LumaContrast(clean, sp), y1 = LumaContrast(planted, sp), y2 = LumaContrast(s.photo, sp);
    std::printf("spot at %.0f,%.0f r %.1f: Cr contrast %.1f clean, %.1f planted, %.1f after; "
                "Y %.1f, %.1f, %.1f\n", sp.x, sp.y, sp.r, c0, c1, c2, y0, y1, y2);
    // At least 40 % of what was planted goes, in redness and in darkness (the spot
    // is painted with blurred surroundings that still hold some of it, lifted by the
    // gain curves).
    EXPECT_LT(c2 - c0, 0.6 * (c1 - c0)) << sp.x << "," << sp.y;
    EXPECT_GT(y2 - y0, 0.6 * (y1 - y0)) << sp.x << "," << sp.y;
  }

  // Outside the repair box (the face box grown by its margins) nothing changes.
  const FbBox& f = s.face;
  const int mx = f.w, my = f.h;
  int outside = 0;
  for (int y = 0; y < s.photo.height; ++y)
    for (int x = 0; x < s.photo.width; ++x) {
      if (x >= f.x - mx && x < f.x + f.w + mx && y >= f.y - my && y < f.y + f.h + my) continue;
      ASSERT_EQ(s.photo.y[(size_t)y * s.photo.width + x], planted.y[(size_t)y * s.photo.width + x]) << x << "," << y;
      ++outside;
    }
  EXPECT_GT(outside, 0);
  EXPECT_EQ(s.photo.u.size(), planted.u.size());

  if (const char* dir = std::getenv("ORCADA_BLEMISH_CROPS")) {
    const cv::Rect crop(std::max(0, f.x - f.w / 4), std::max(0, f.y - f.h / 4),
                        std::min(s.photo.width - std::max(0, f.x - f.w / 4), f.w * 3 / 2),
                        std::min(s.photo.height - std::max(0, f.y - f.h / 4), f.h * 3 / 2));
    cv::Mat row;
    cv::hconcat(std::vector<cv::Mat>{ToBgr(clean)(crop), ToBgr(planted)(crop), ToBgr(s.photo)(crop)}, row);
    const std::string name = std::string(dir) + "/blemish-photo-x" + std::to_string((int)scale) + ".png";
    EXPECT_TRUE(cv::imwrite(name, row)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, BlemishPhoto, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "FullResolution" : "HalfResolution"; });

}  // namespace

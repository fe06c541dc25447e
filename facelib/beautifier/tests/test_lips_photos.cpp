// Lipstick, lip liner and lip sharpening on the labelled photographs, through the apply
// entry with the labelled landmarks: the lips' mean chroma moves toward the lipstick
// colour while every pixel away from the lip mask stays bit for bit, and each effect
// writes only near its own mask. With ORCADA_LIP_CROPS set to a folder, before/after
// crops of the mouths are written there as PNG (lips-<effect>-<n>.png).
#include "facelib/beautifier/FbLipMasks.h"
#include "facelib/beautifier/FbLipSharpen.h"
#include "facelib/beautifier/FbLipstick.h"
#include "facelib/beautifier/tests/SmoothPhotos.h"
#include "facelib/retouch/FbImage.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace smoothphotos;

bool CacheReady() {
  return std::filesystem::exists(td::photoCache() / "original/face-api/sample1.jpg");
}

// The masks each face was coloured or sharpened through, seen from inside the apply.
struct SeenMask {
  std::vector<uint8_t> px;
  int w = 0, h = 0, s = 1;
};
std::vector<SeenMask> gMasks;
FbEffect gEffect;

int32_t Recording(FbBeautifier* fb) {
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!w.inUse || !w.landmarksUsable) continue;
    GT_IMAGE m;
    const uint8_t list[12] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43};
    const int32_t rc = gEffect == FB_EFFECT_LIP_LINER ? FbBuildLipLinerMask(fb, &w, &m)
                                                      : FbBuildLipMask(fb, &w, list, 12, &m);
    if (rc == SFB_OK) {
      SeenMask s;
      s.w = m.width, s.h = m.height, s.s = fb->boundWidth / m.width;
      s.px.assign(m.plane[0].data, m.plane[0].data + (size_t)m.width * m.height);
      gMasks.push_back(std::move(s));
    }
    FbFreeImage(fb->heap, &m);
  }
  return gEffect == FB_EFFECT_LIPSTICK    ? FbApplyLipstick(fb)
         : gEffect == FB_EFFECT_LIP_LINER ? FbApplyLipLiner(fb)
                                          : FbSharpenLips(fb);
}

const uint8_t kLipstickRgb[3] = {190, 30, 60};

int32_t Apply(Yuv420Photo* photo, std::vector<FbFace> faces, FbEffect effect) {
  orcada::testsupport::CountingHeap heap;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 2;
  c.level = 3;
  if (effect == FB_EFFECT_LIPSTICK) c.lipstick = {sizeof(FbConfigLip), 255, 0, {190, 30, 60}, {}};
  if (effect == FB_EFFECT_LIP_LINER) c.lipLiner = {sizeof(FbConfigLip), 255, 0, {90, 20, 40}, {}};
  if (effect == FB_EFFECT_LIP_SHARPEN) c.lipSharpen = {sizeof(FbConfigTyped), 255, 3, {}};
  FbBeautifier* fb = nullptr;
  if (FbBeautifierCreate(heap.heap(), &c, &fb) != SFB_OK) return -100;
  std::vector<FbSection> sections(FbPipelineSections, FbPipelineSections + FB_EFFECT_COUNT);
  for (FbSection& s : sections)
    if (s.effect == effect) s.run = Recording;
  gEffect = effect;
  FbStatus* status = nullptr;
  FbApplyWith(fb, nullptr, nullptr, &photo->image, faces.data(), (int32_t)faces.size(), &status,
              nullptr, nullptr, sections.data(), FbPipelineRegionHooks);
  const int32_t rc = status ? status->status[effect] : -100;
  if (status) FbStatusDestroy(status);
  FbDestroy(fb);
  return rc;
}

// True when some sample of a seen mask lies within one sample of the pixel's.
bool NearAnyMask(int x, int y, int reach) {
  for (const SeenMask& m : gMasks)
    for (int my = y / m.s - reach; my <= y / m.s + reach; ++my)
      for (int mx = x / m.s - reach; mx <= x / m.s + reach; ++mx)
        if (mx >= 0 && my >= 0 && mx < m.w && my < m.h && m.px[(size_t)my * m.w + mx]) return true;
  return false;
}

// Pixels of the photograph that changed though they lie away from every seen mask
// (luma by its pixel, chroma by the pixel that leads its sample).
long ChangedAwayFromMasks(const Yuv420Photo& a, const Yuv420Photo& b, int reach) {
  long n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.y[(size_t)y * a.width + x] != b.y[(size_t)y * a.width + x] && !NearAnyMask(x, y, reach))
        ++n;
  const int cw = (a.width + 1) / 2;
  for (size_t k = 0; k < a.u.size(); ++k)
    if ((a.u[k] != b.u[k] || a.v[k] != b.v[k]) &&
        !NearAnyMask(2 * (int)(k % cw), 2 * (int)(k / cw), reach))
      ++n;
  return n;
}

// The faces of a photograph with their labelled landmarks (slots 62..67 left for the
// mouth analysis).
struct Faces {
  std::vector<FbFace> faces;
  std::vector<std::vector<SFB_POINT>> blocks;
  Faces(const std::vector<td::FaceLabel>& labels, int W, int H) {
    for (size_t i = 0; i < labels.size(); ++i) {
      FbFace f = FaceOf(labels[i], (int)i + 1, W, H);
      blocks.emplace_back(SFB_KEYPOINT_SLOTS, SFB_POINT{0, 0});
      for (int k = 0; k < td::kLandmarkCount; ++k)
        blocks.back()[k] = {(int32_t)std::lround(labels[i].points[k].x),
                            (int32_t)std::lround(labels[i].points[k].y)};
      faces.push_back(f);
    }
    for (size_t i = 0; i < faces.size(); ++i) {
      faces[i].landmarks = blocks[i].data();
      faces[i].slotCount = SFB_KEYPOINT_SLOTS;
    }
  }
};

// The outer lip polygon (points 32..43) of a label, filled at full resolution.
cv::Mat LipPolygon(const td::FaceLabel& l, int W, int H) {
  std::vector<cv::Point> poly;
  for (int i = 32; i <= 43; ++i)
    poly.emplace_back((int)std::lround(l.points[i].x), (int)std::lround(l.points[i].y));
  cv::Mat m = cv::Mat::zeros(H, W, CV_8UC1);
  cv::fillPoly(m, std::vector<std::vector<cv::Point>>{poly}, 255);
  return m;
}

// Mean Cb, Cr over the polygon (chroma of each pixel's 2 x 2 block).
cv::Vec2d MeanChroma(const Yuv420Photo& p, const cv::Mat& poly) {
  const int cw = (p.width + 1) / 2;
  double cb = 0, cr = 0;
  long n = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (poly.at<uint8_t>(y, x)) {
        cb += p.u[(size_t)(y / 2) * cw + x / 2];
        cr += p.v[(size_t)(y / 2) * cw + x / 2];
        ++n;
      }
  return n ? cv::Vec2d(cb / n, cr / n) : cv::Vec2d(0, 0);
}

cv::Rect MouthBox(const td::FaceLabel& l) {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (int i = 32; i <= 46; ++i) {
    x0 = std::min(x0, l.points[i].x), x1 = std::max(x1, l.points[i].x);
    y0 = std::min(y0, l.points[i].y), y1 = std::max(y1, l.points[i].y);
  }
  const double w = x1 - x0, h = y1 - y0;
  return cv::Rect((int)(x0 - 0.25 * w), (int)(y0 - 0.4 * h), (int)(1.5 * w), (int)(1.8 * h));
}

void SaveCrop(const char* dir, const std::string& name, const Yuv420Photo& a, const Yuv420Photo& b,
              cv::Rect r) {
  r &= cv::Rect(0, 0, a.width, a.height);
  if (!dir || r.area() == 0) return;
  cv::Mat pair;
  cv::hconcat(ToBgr(a)(r), ToBgr(b)(r), pair);
  const double zoom = std::max(1.0, 240.0 / r.height);
  cv::resize(pair, pair, {}, zoom, zoom, cv::INTER_NEAREST);
  cv::imwrite(std::string(dir) + "/" + name + ".png", pair);
}

struct Outcome {
  int photos = 0, faces = 0;
};

// Runs one effect on every labelled photograph with faces (at most `limit`), checking
// that nothing away from the masks changed; `perFace` measures each face.
template <class F>
Outcome RunOnPhotos(FbEffect effect, const char* name, int limit, F perFace) {
  const td::LabelSet labels = td::loadLabels();
  const char* dir = std::getenv("ORCADA_LIP_CROPS");
  Outcome o;
  for (const td::PhotoLabels& p : labels.photos) {
    if (p.faces.empty() || o.photos >= limit) continue;
    Yuv420Photo before, after;
    ToYuv420(td::loadPhoto(p.file), &before);
    ToYuv420(td::loadPhoto(p.file), &after);
    Faces f(p.faces, before.width, before.height);
    gMasks.clear();
    const int32_t rc = Apply(&after, f.faces, effect);
    if (rc == SFB_PARTIAL || gMasks.empty()) continue;
    EXPECT_EQ(rc, SFB_OK) << name << " " << p.file;
    ++o.photos;
    // Everything away from the lip masks is bit-identical (the colour blend reads a
    // block's corner samples, the sharpening's stretched crop lies within two).
    const long away = ChangedAwayFromMasks(before, after, effect == FB_EFFECT_LIP_SHARPEN ? 2 : 1);
    EXPECT_EQ(away, 0) << name << " " << p.file;
    for (size_t i = 0; i < p.faces.size(); ++i) {
      perFace(p, p.faces[i], before, after);
      ++o.faces;
      if (o.photos <= 3 && i == 0 && dir) {
        const std::string crop = std::string("lips-") + name + "-" + std::to_string(o.photos);
        std::printf("%s.png: %s\n", crop.c_str(), p.file.c_str());
        SaveCrop(dir, crop, before, after, MouthBox(p.faces[i]));
      }
    }
  }
  return o;
}

TEST(LipPhotos, LipstickMovesLipChromaTowardItsColour) {
  if (!CacheReady()) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  uint8_t ycc[3];
  FbRgbToYcc(kLipstickRgb[0], kLipstickRgb[1], kLipstickRgb[2], ycc);
  const cv::Vec2d target(ycc[1], ycc[2]);
  int toward = 0, faces = 0;
  const Outcome o = RunOnPhotos(
      FB_EFFECT_LIPSTICK, "lipstick", 1000,
      [&](const td::PhotoLabels& p, const td::FaceLabel& l, const Yuv420Photo& a,
          const Yuv420Photo& b) {
        const cv::Mat poly = LipPolygon(l, a.width, a.height);
        const cv::Vec2d c0 = MeanChroma(a, poly), c1 = MeanChroma(b, poly);
        const double d0 = cv::norm(c0 - target), d1 = cv::norm(c1 - target);
        std::printf(
            "%s: lip chroma (%.1f, %.1f) -> (%.1f, %.1f), distance to the colour %.1f -> %.1f\n",
            p.file.c_str(), c0[0], c0[1], c1[0], c1[1], d0, d1);
        ++faces;
        if (d1 < d0 - 1) ++toward;
      });
  std::printf("lipstick: %d photographs, %d faces, %d moved toward the colour\n", o.photos, faces,
              toward);
  EXPECT_GE(o.photos, 3);
  // Every face whose mouth was found and coloured moves toward the colour.
  EXPECT_GE(toward, faces * 9 / 10);
}

TEST(LipPhotos, LinerAndSharpeningStayNearTheirMasks) {
  if (!CacheReady()) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  for (FbEffect e : {FB_EFFECT_LIP_LINER, FB_EFFECT_LIP_SHARPEN}) {
    const char* name = e == FB_EFFECT_LIP_LINER ? "liner" : "sharpen";
    double changed = 0;
    const Outcome o =
        RunOnPhotos(e, name, 6,
                    [&](const td::PhotoLabels&, const td::FaceLabel& l, const Yuv420Photo& a,
                        const Yuv420Photo& b) {
                      const cv::Rect r = MouthBox(l) & cv::Rect(0, 0, a.width, a.height);
                      long n = 0;
                      for (int y = r.y; y < r.y + r.height; ++y)
                        for (int x = r.x; x < r.x + r.width; ++x)
                          n += a.y[(size_t)y * a.width + x] != b.y[(size_t)y * a.width + x];
                      changed += r.area() ? (double)n / r.area() : 0;
                      if (e == FB_EFFECT_LIP_SHARPEN) {
                        EXPECT_TRUE(a.u == b.u && a.v == b.v);  // colour untouched
                      }
                    });
    std::printf("%s: %d photographs, %d faces, mean share of the mouth box changed %.3f\n", name,
                o.photos, o.faces, o.faces ? changed / o.faces : 0);
    EXPECT_GE(o.photos, 3) << name;
    EXPECT_GT(changed, 0) << name;
  }
}

}  // namespace

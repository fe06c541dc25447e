// Blush on the labelled photographs: the chroma changes only around the cheek boxes
// the region analysis found (the boxes grown by the feathering reach), most strongly
// inside them, and nowhere else. With ORCADA_BLUSH_CROPS set to a folder, before/after
// crops of the faces are written there as PNG.
#include "facelib/beautifier/FbBlush.h"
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

// The cheek boxes of the faces as the blush section sees them (image pixels).
struct Cheeks {
  int32_t id;
  cv::Rect box[2];
};
std::vector<Cheeks> gCheeks;
int32_t gApply = 0;  // the apply's own result
int32_t RecordingBlush(FbBeautifier* fb) {
  for (int32_t i = 0; i < fb->analysisCount; ++i) {
    const FbFaceAnalysis& a = fb->analyses[i];
    if (!a.cheeksPresent) continue;
    Cheeks c{(int32_t)a.id, {}};
    for (int k = 0; k < 2; ++k) c.box[k] = {a.cheek[k][0], a.cheek[k][1], a.cheek[k][2], a.cheek[k][3]};
    gCheeks.push_back(c);
  }
  return FbBlush(fb);
}

int32_t Apply(Yuv420Photo* photo, const std::vector<FbFace>& faces) {
  orcada::testsupport::CountingHeap heap;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 2;
  c.level = 3;
  c.blush = {sizeof(FbConfigBlush), 255, {225, 70, 100}};
  FbBeautifier* fb = nullptr;
  if (FbBeautifierCreate(heap.heap(), &c, &fb) != SFB_OK) return -100;
  std::vector<FbSection> sections(FbPipelineSections, FbPipelineSections + FB_EFFECT_COUNT);
  for (FbSection& s : sections)
    if (s.effect == FB_EFFECT_BLUSH) s.run = RecordingBlush;
  std::vector<FbFace> copy = faces;
  FbStatus* status = nullptr;
  gApply = FbApplyWith(fb, nullptr, nullptr, &photo->image, copy.data(), (int32_t)copy.size(), &status, nullptr,
              nullptr, sections.data(), FbPipelineRegionHooks);
  const int32_t rc = status ? status->status[FB_EFFECT_BLUSH] : -100;
  if (status) FbStatusDestroy(status);
  FbDestroy(fb);
  return rc;
}

void SaveCrop(const char* dir, const std::string& name, const Yuv420Photo& a, const Yuv420Photo& b,
              cv::Rect r) {
  r &= cv::Rect(0, 0, a.width, a.height);
  if (!dir || r.area() == 0) return;
  cv::Mat pair;
  cv::hconcat(ToBgr(a)(r), ToBgr(b)(r), pair);
  const double scale = std::min(2.0, 900.0 / pair.cols);
  cv::resize(pair, pair, {}, scale, scale, cv::INTER_AREA);
  cv::imwrite(std::string(dir) + "/" + name + ".png", pair);
}

TEST(BlushPhotos, ChromaChangesOnlyAroundTheCheeks) {
  if (!CacheReady()) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  const td::LabelSet labels = td::loadLabels();
  const char* dir = std::getenv("ORCADA_BLUSH_CROPS");
  int photos = 0, faces = 0, saved = 0;
  for (const td::PhotoLabels& p : labels.photos) {
    if (p.faces.empty()) continue;
    Yuv420Photo before, after;
    ToYuv420(td::loadPhoto(p.file), &before);
    ToYuv420(td::loadPhoto(p.file), &after);
    std::vector<FbFace> list;
    for (size_t i = 0; i < p.faces.size(); ++i)
      list.push_back(FaceOf(p.faces[i], (int)i + 1, before.width, before.height));
    gCheeks.clear();
    const int32_t rc = Apply(&after, list);
    std::printf("%s: %zu faces, %zu with cheeks, apply %d, blush %d\n", p.file.c_str(), list.size(),
                gCheeks.size(), gApply, rc);
    if (gCheeks.empty()) {
      EXPECT_TRUE(after.u == before.u && after.v == before.v) << p.file;
      continue;
    }
    ASSERT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL) << p.file << " " << rc;
    if (rc != SFB_OK) continue;
    ++photos;
    // Chroma planes: one sample per 2 x 2 pixels.
    const int cw = (before.width + 1) / 2, ch = (before.height + 1) / 2;
    const int p2 = FbBlushReduction(before.width, before.height);
    std::vector<cv::Rect> reach;  // each face's cheeks grown by the feathering reach
    for (const Cheeks& c : gCheeks) {
      const cv::Rect u = c.box[0] | c.box[1];
      const int side = std::max({c.box[0].width, c.box[0].height, c.box[1].width, c.box[1].height});
      // The rectangle grows by half the largest cheek side before and the whole side
      // after (in mask pixels, here taken generously in image pixels), plus the blend's
      // 8-pixel grid and the rounding of a mask pixel (p image pixels).
      const int m = side + 8 + 2 * p2;
      reach.push_back({u.x - m, u.y - m, u.width + 2 * m, u.height + 2 * m});
    }
    int64_t changed = 0, outside = 0, inCheeks = 0;
    double sumIn = 0, maxIn = 0;
    int64_t cheekSamples = 0;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        const size_t i = (size_t)y * cw + x;
        const int d = std::max(std::abs((int)after.u[i] - before.u[i]), std::abs((int)after.v[i] - before.v[i]));
        const cv::Point px(2 * x, 2 * y);
        bool inReach = false, inCheek = false;
        for (const cv::Rect& r : reach) inReach |= r.contains(px);
        for (const Cheeks& c : gCheeks) inCheek |= c.box[0].contains(px) || c.box[1].contains(px);
        if (inCheek) {
          ++cheekSamples;
          sumIn += d;
          maxIn = std::max(maxIn, (double)d);
        }
        if (d == 0) continue;
        ++changed;
        if (inCheek) ++inCheeks;
        if (!inReach) ++outside;
      }
    std::printf("  chroma samples changed %lld: %.1f%% inside the cheek boxes, %lld outside the reach; "
                "mean change inside the cheeks %.2f, largest %.0f\n",
                (long long)changed, changed ? 100.0 * inCheeks / changed : 0.0, (long long)outside,
                cheekSamples ? sumIn / cheekSamples : 0.0, maxIn);
    EXPECT_EQ(outside, 0) << p.file;
    EXPECT_GT(changed, 0) << p.file;
    faces += (int)gCheeks.size();
    // One face of each of the first three photographs.
    if (saved < 3 && dir) {
      const FbFace& f = list[(size_t)std::max(0, gCheeks[0].id - 1)];
      SaveCrop(dir, "skinmask-" + std::to_string(++saved), before, after, {f.box.x, f.box.y, f.box.w, f.box.h});
      std::printf("  crop skinmask-%d: face %d\n", saved, gCheeks[0].id);
    }
  }
  std::printf("blush: %d photographs, %d faces with cheeks\n", photos, faces);
  EXPECT_GE(photos, 3);
}

}  // namespace

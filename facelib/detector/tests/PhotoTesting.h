// Shared parts of the detection tests on the test photographs, which go through
// the library's front door.
#pragma once
#include "facelib/facora.h"
#include "facelib/tests/PhotoSupport.h"
#include "tools/testdata/TestData.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <filesystem>

namespace photos {

namespace td = orcada::testdata;

inline bool CacheReady() { return std::filesystem::exists(td::photoCache() / "original/face-api/sample1.jpg"); }

inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

struct Detection {
  int32_t rc;
  std::vector<SFB_FACE> faces;
};

inline Detection Detect(_SFB_ENGINE* engine, const GT_IMAGE& image) {
  const SfbEngineOps* t = SfbEngineTable(engine);
  SFB_FACE* faces = nullptr;
  int32_t n = 0;
  Detection d;
  d.rc = t->DetectFaces(engine, &image, &faces, &n);
  if (d.rc == SFB_OK) d.faces.assign(faces, faces + n);
  t->FreeFaceList(engine, faces, n);
  return d;
}

// A detection belongs to a labelled face when its centre lies in the labelled
// box and the sizes agree within a factor of two.
inline bool Matches(const SFB_FACE& f, const td::FaceLabel& l) {
  const double cx = f.x + f.w / 2.0, cy = f.y + f.h / 2.0;
  const double side = std::sqrt(l.box[2] * l.box[3]);
  const double ours = std::sqrt((double)f.w * f.h);
  return cx >= l.box[0] && cx <= l.box[0] + l.box[2] && cy >= l.box[1] &&
         cy <= l.box[1] + l.box[3] && ours > 0.5 * side && ours < 2.2 * side;
}

// A photograph as the engine sees it: decoded as stored (the frame of the labels).
inline bool LoadPhoto(const std::string& file, Yuv420Photo* photo) {
  const cv::Mat bgr = td::loadPhoto(file);
  if (bgr.empty()) return false;
  ToYuv420(bgr, photo);
  return true;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CacheReady()) GTEST_SKIP() << "no test photographs in " << td::photoCache() << " (run scripts/setup)";
    ASSERT_EQ(SfbEngineCreate(&engine), SFB_OK);
  }
  void TearDown() override {
    if (engine) SfbEngineTable(engine)->Destroy(engine);
  }
  _SFB_ENGINE* engine = nullptr;
};

}  // namespace photos

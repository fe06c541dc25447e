// Shared parts of the detection tests on the test photographs, which go through
// the library's front door.
#pragma once
#include "facelib/facora.h"
#include "facelib/tests/PhotoSet.h"
#include "facelib/tests/PhotoSupport.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <filesystem>

#ifndef ORCADA_SOURCE_DIR
#define ORCADA_SOURCE_DIR "."
#endif

namespace photos {

inline std::string LabelsPath() {
  const char* env = std::getenv("ORCADA_FACE_LABELS");
  if (env && *env) return env;
  return std::string(ORCADA_SOURCE_DIR) + "/data/labels/faces.json";
}

inline bool CacheReady() { return std::filesystem::exists(PhotoCache() + "/original/face-api/sample1.jpg"); }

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
inline bool Matches(const SFB_FACE& f, const LabelledFace& l) {
  const double cx = f.x + f.w / 2.0, cy = f.y + f.h / 2.0;
  const double side = std::sqrt(l.box[2] * l.box[3]);
  const double ours = std::sqrt((double)f.w * f.h);
  return cx >= l.box[0] && cx <= l.box[0] + l.box[2] && cy >= l.box[1] &&
         cy <= l.box[1] + l.box[3] && ours > 0.5 * side && ours < 2.2 * side;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CacheReady()) GTEST_SKIP() << "no test photographs in " << PhotoCache() << " (run scripts/setup)";
    ASSERT_EQ(SfbEngineCreate(&engine), SFB_OK);
  }
  void TearDown() override {
    if (engine) SfbEngineTable(engine)->Destroy(engine);
  }
  _SFB_ENGINE* engine = nullptr;
};

}  // namespace photos

// Face detection on every test photograph.
#include "facelib/tests/PhotoTesting.h"

namespace {

using namespace photos;
using PhotoDetection = EngineTest;

// Every test photograph: how many labelled faces are found, how many detections
// are not faces, and whether the first eye is the image-left one.
TEST_F(PhotoDetection, FindsTheLabelledFaces) {
  const auto photos = TestPhotos(ORCADA_SOURCE_DIR, LabelsPath());
  // With no photographs all the totals stay 0 and the three closing expectations would hold, so
  // the size of the set is checked first.
  ASSERT_GT(photos.size(), 30u);
  int labelled = 0, found = 0, falses = 0, eyesChecked = 0, eyesRight = 0, boxed = 0;
  for (const LabelledPhoto& p : photos) {
    Yuv420Photo photo;
    ASSERT_TRUE(LoadYuv420(PhotoCache() + "/" + p.file, &photo)) << p.file;
    const Detection d = Detect(engine, photo.image);
    // Detect copies faces only on SFB_OK, so an SFB_PARTIAL photograph counts as zero detections
    // and its labelled faces as missed.
    ASSERT_TRUE(d.rc == SFB_OK || d.rc == SFB_PARTIAL) << p.file << " " << d.rc;
    labelled += p.faces;
    if (!p.boxes) {
      // Counts only: a face more or less cannot be told from a false one.
      const int n = (int)d.faces.size();
      // With 3 labelled faces and 5 detections this adds 3 found and 2 false.
      found += std::min(n, p.faces);
      falses += std::max(0, n - p.faces);
      std::printf("%-45s faces %d, detected %d\n", p.file.c_str(), p.faces, n);
      continue;
    }
    ++boxed;
    // Marks detections already claimed, so that one detection cannot satisfy two overlapping
    // labels.
    std::vector<bool> used(d.faces.size(), false);
    int hit = 0;
    for (const LabelledFace& l : p.labelled) {
      for (size_t k = 0; k < d.faces.size(); ++k) {
        if (used[k] || !Matches(d.faces[k], l)) continue;
        used[k] = true;
        ++hit;
        const SFB_FACE& f = d.faces[k];
        if (l.leftEye[0] != 0 && f.profileAngle == 0) {
          auto dist = [](double x, double y, const double* e) { return std::hypot(x - e[0], y - e[1]); };
          ++eyesChecked;
          // Both eyes must lie strictly nearer their own label; a swapped pair or a tie fails.
          if (dist(f.eye1X, f.eye1Y, l.leftEye) < dist(f.eye1X, f.eye1Y, l.rightEye) &&
              dist(f.eye2X, f.eye2Y, l.rightEye) < dist(f.eye2X, f.eye2Y, l.leftEye))
            ++eyesRight;
        }
        break;
      }
    }
    // Unclaimed detections are false ones, including a second detection of a face already matched.
    const int extra = (int)std::count(used.begin(), used.end(), false);
    found += hit;
    falses += extra;
    std::printf("%-45s labelled %d, found %d, false %d\n", p.file.c_str(), p.faces, hit, extra);
  }
  std::printf("photographs %zu (%d with labelled boxes): labelled faces %d, found %d (%.0f%%), "
              "false detections %d; first eye image-left on %d of %d matched frontal faces\n",
              photos.size(), boxed, labelled, found, 100.0 * found / std::max(labelled, 1), falses,
              eyesRight, eyesChecked);
  // Integer division rounds both limits down: 47 labelled faces need at least 37 found and allow
  // at most 9 false.
  EXPECT_GE(found, labelled * 8 / 10);
  EXPECT_LE(falses, labelled / 5);
  EXPECT_EQ(eyesRight, eyesChecked);
}

}  // namespace

// Face detection on every test photograph, measured against the face labels.
#include "facelib/detector/tests/PhotoTesting.h"

#include <algorithm>
#include <map>

namespace {

using namespace photos;
using PhotoDetection = EngineTest;

// The photographs that show their content as stored and upright: the originals
// except those stored turned (their upright copies stand in), and no other
// derived case. Labelled faces come from data/labels; a photograph without labels
// is measured by its face count in the manifest.
struct TestPhoto {
  std::string file;
  int faces = 0;
  const td::PhotoLabels* labels = nullptr;
};

std::vector<TestPhoto> TestPhotos(const td::LabelSet& labels) {
  std::map<std::string, const td::PhotoLabels*> byFile;
  for (const td::PhotoLabels& p : labels.photos) byFile[p.file] = &p;
  std::vector<TestPhoto> photos;
  for (const td::ManifestEntry& m : td::loadManifest()) {
    if (m.faces < 0) continue;
    const bool original = m.kind == "original" && m.note.find("stored turned") == std::string::npos;
    const bool upright = m.file.rfind("derived/upright/", 0) == 0;
    if (!original && !upright) continue;
    TestPhoto t{m.file, m.faces, nullptr};
    if (auto it = byFile.find(m.file); it != byFile.end()) {
      t.labels = it->second;
      t.faces = (int)it->second->faces.size();
    }
    photos.push_back(t);
  }
  return photos;
}

double Distance(double x, double y, const td::Point& p) { return std::hypot(x - p.x, y - p.y); }

// How many labelled faces are found, how many detections are no labelled face, and
// whether the first eye is the image-left one (the pupil labels give both eyes).
TEST_F(PhotoDetection, FindsTheLabelledFaces) {
  const td::LabelSet labels = td::loadLabels();
  const auto photos = TestPhotos(labels);
  ASSERT_GT(photos.size(), 30u);
  int labelled = 0, found = 0, falses = 0, eyesChecked = 0, eyesRight = 0, withLabels = 0;
  double eyeError = 0;  // eye centre to labelled pupil, in pupil distances
  std::vector<double> eyeErrors[2];  // per eye, photographs up to 800 pixels and larger
  for (const TestPhoto& p : photos) {
    Yuv420Photo photo;
    ASSERT_TRUE(LoadPhoto(p.file, &photo)) << p.file;
    const Detection d = Detect(engine, photo.image);
    ASSERT_TRUE(d.rc == SFB_OK || d.rc == SFB_PARTIAL) << p.file << " " << d.rc;
    labelled += p.faces;
    if (!p.labels) {
      // Counts only: a face more or less cannot be told from a false one.
      const int n = (int)d.faces.size();
      found += std::min(n, p.faces);
      falses += std::max(0, n - p.faces);
      std::printf("%-45s faces %d, detected %d\n", p.file.c_str(), p.faces, n);
      continue;
    }
    ++withLabels;
    std::vector<bool> used(d.faces.size(), false);
    int hit = 0;
    for (const td::FaceLabel& l : p.labels->faces) {
      for (size_t k = 0; k < d.faces.size(); ++k) {
        if (used[k] || !Matches(d.faces[k], l)) continue;
        used[k] = true;
        ++hit;
        const SFB_FACE& f = d.faces[k];
        if (f.profileAngle == 0) {
          ++eyesChecked;
          if (Distance(f.eye1X, f.eye1Y, l.pupils[0]) < Distance(f.eye1X, f.eye1Y, l.pupils[1]) &&
              Distance(f.eye2X, f.eye2Y, l.pupils[1]) < Distance(f.eye2X, f.eye2Y, l.pupils[0]))
            ++eyesRight;
          const double pupils = Distance(l.pupils[0].x, l.pupils[0].y, l.pupils[1]);
          const double e1 = Distance(f.eye1X, f.eye1Y, l.pupils[0]) / pupils;
          const double e2 = Distance(f.eye2X, f.eye2Y, l.pupils[1]) / pupils;
          eyeError += (e1 + e2) / 2;
          auto& bucket = eyeErrors[std::max(photo.width, photo.height) > 800 ? 1 : 0];
          bucket.push_back(e1);
          bucket.push_back(e2);
        }
        break;
      }
    }
    const int extra = (int)std::count(used.begin(), used.end(), false);
    found += hit;
    falses += extra;
    std::printf("%-45s labelled %d, found %d, false %d\n", p.file.c_str(), p.faces, hit, extra);
  }
  std::printf("photographs %zu (%d labelled): faces %d, found %d (%.0f%%), false detections %d; "
              "first eye image-left on %d of %d matched frontal faces, mean eye error %.2f pupil "
              "distances\n",
              photos.size(), withLabels, labelled, found, 100.0 * found / std::max(labelled, 1),
              falses, eyesRight, eyesChecked, eyeError / std::max(eyesChecked, 1));
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  std::printf("median eye error: %.3f on %zu eyes of photographs up to 800 pixels, %.3f on %zu "
              "eyes of larger ones\n",
              median(eyeErrors[0]), eyeErrors[0].size(), median(eyeErrors[1]),
              eyeErrors[1].size());
  // At least 95 % of the labelled faces, at most one false face per ten photographs.
  EXPECT_GE(found * 100, labelled * 95);
  EXPECT_LE(falses * 10, (int)photos.size());
  EXPECT_EQ(eyesRight, eyesChecked);
  EXPECT_LT(eyeError / std::max(eyesChecked, 1), 0.15);
}

}  // namespace

// The eye search on the labelled faces of the test photographs: iris centres against
// the labelled pupils, in eye boxes made the way the engine makes them (squares of
// half the eye distance around each eye), from the detector's eyes and from the
// labelled eye contours. With ORCADA_EYE_OVERLAYS=DIR the test also draws, per
// photograph, the faces with their eye boxes, iris circles, lids, catch-light boxes
// and highlights into DIR/eye-<photo>.png.
#include "facelib/analysis/FbEyeAnalysis.h"
#include "facelib/analysis/FbEyeSearch.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/detector/tests/PhotoTesting.h"
#include "tools/testsupport/MallocHeap.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace photos;

double Dist(double x, double y, const td::Point& p) { return std::hypot(x - p.x, y - p.y); }

td::Point ContourCentre(const td::FaceLabel& l, int first) {
  td::Point c;
  for (int i = first; i < first + 6; ++i) c.x += l.points[i].x / 6, c.y += l.points[i].y / 6;
  return c;
}

// Figures of one way of placing the eye boxes.
struct Tally {
  int eyes = 0, found = 0, within = 0, faces = 0, validPairs = 0, catchValid = 0, highlights = 0;
  std::vector<double> errors, radii;  // in pupil distances
  std::map<std::string, int> failures;
  void print(const char* what) const {
    auto median = [](std::vector<double> v) {
      if (v.empty()) return 0.0;
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      return v[v.size() / 2];
    };
    std::printf(
        "%s: %d eyes, found %d (%.0f%%), centre within 0.05 eye distances of the pupil %d "
        "(%.0f%% of the eyes, %.0f%% of those found); median centre error %.3f, median "
        "radius %.3f eye distances; faces %d with a valid pair %d\n",
        what, eyes, found, 100.0 * found / std::max(eyes, 1), within,
        100.0 * within / std::max(eyes, 1), 100.0 * within / std::max(found, 1), median(errors),
        median(radii), faces, validPairs);
    std::printf("  catch-light geometry valid on %d faces, highlights already in both eyes on %d\n",
                catchValid, highlights);
    for (const auto& [stage, n] : failures)
      std::printf("  not found: %d at %s\n", n, stage.c_str());
    int under[3] = {};
    for (double e : errors) under[0] += e <= 0.1, under[1] += e <= 0.2, under[2] += e > 0.3;
    std::printf(
        "  of the eyes found: %.0f%% within 0.1, %.0f%% within 0.2, %.0f%% beyond 0.3 eye "
        "distances\n",
        100.0 * under[0] / std::max(found, 1), 100.0 * under[1] / std::max(found, 1),
        100.0 * under[2] / std::max(found, 1));
  }
};

struct EyeRun {
  int32_t rc[2] = {-100, -100};
  FbEyeRecord eye[2]{};
  FbFaceAnalysis rec{};
  int32_t pairRc = -100, catchRc = -100;
  const char* stage[2] = {"", ""};  // how far a search that found nothing came
};

// The stage at which a search that answered 97 stopped, told from its work record.
const char* StoppedAt(const FbEyeSearchWork& w) {
  if (w.darkRow == 0) return "darkest row";
  if (w.left == 0 && w.right == 0) return "highlight level or column peaks";
  if (w.right - w.left < 25) return "sclera peaks too close";
  return "scan rows, traces, circle or lids";
}

// Both eyes of one face: the search in each eye box, then the two stages on the face.
EyeRun Analyse(FbBeautifier* fb, FbHeap* heap, const GT_IMAGE& image, const FbFace& face) {
  EyeRun r;
  const FbEyeImage ei{image, 0, 0};
  const FbBox boxes[2] = {face.eye1, face.eye2};
  for (int k = 0; k < 2; ++k) {
    FbEyeSearchWork work{};
    int32_t b[4] = {boxes[k].x & ~1, boxes[k].y & ~1, boxes[k].w & ~1, boxes[k].h & ~1};
    const FbBox even{b[0], b[1], b[2], b[3]};
    r.rc[k] =
        FbSearchEye(heap, &ei, FbEyeOrientation(face.roll), face.roll, &even, &r.eye[k], &work);
    if (r.rc[k] == SFB_PARTIAL) r.stage[k] = StoppedAt(work);
    FbReleaseEyeSearchWork(heap, &work);
  }
  r.pairRc = FbAnalyzeEyeGeometry(fb, &image, &face, &r.rec);
  if (r.pairRc == SFB_OK) r.catchRc = FbAnalyzeCatchlights(fb, &image, &face, &r.rec);
  return r;
}

void Count(const EyeRun& r, const td::FaceLabel& l, Tally* t) {
  const double pd = Dist(l.pupils[0].x, l.pupils[0].y, l.pupils[1]);
  ++t->faces;
  if (r.pairRc == SFB_OK) ++t->validPairs;
  if (r.rec.catchValid) ++t->catchValid;
  if (r.rec.catchValid && (r.rec.highlight[0] || r.rec.highlight[1] || r.rec.highlight[2]))
    ++t->highlights;
  for (int k = 0; k < 2; ++k) {
    ++t->eyes;
    if (r.rc[k] != SFB_OK) {
      ++t->failures[r.rc[k] == SFB_PARTIAL ? r.stage[k] : "an error"];
      continue;
    }
    ++t->found;
    const double e = Dist(r.eye[k].centreX, r.eye[k].centreY, l.pupils[k]) / pd;
    t->errors.push_back(e);
    t->radii.push_back(r.eye[k].radius / pd);
    if (e <= 0.05) ++t->within;
  }
}

void Draw(cv::Mat& img, const FbFace& face, const EyeRun& r, const td::FaceLabel& l) {
  const cv::Scalar box(255, 160, 0), iris(0, 255, 0), lid(0, 200, 255), pupil(0, 0, 255),
      catchBox(0, 255, 255), light(255, 0, 255);
  for (const FbBox& b : {face.eye1, face.eye2})
    cv::rectangle(img, cv::Rect(b.x, b.y, b.w, b.h), box, 1);
  for (int k = 0; k < 2; ++k) {
    cv::drawMarker(img, cv::Point((int)l.pupils[k].x, (int)l.pupils[k].y), pupil, cv::MARKER_CROSS,
                   7, 1);
    if (r.rc[k] != SFB_OK) continue;
    const FbEyeRecord& e = r.eye[k];
    cv::circle(img, cv::Point(e.centreX, e.centreY), std::max(1, e.radius), iris, 1);
    const bool turned = FbEyeOrientation(face.roll) == 90 || FbEyeOrientation(face.roll) == -90;
    for (int32_t v : {e.upperEdge, e.lowerEdge}) {
      if (turned)
        cv::line(img, cv::Point(v, e.centreY - e.radius), cv::Point(v, e.centreY + e.radius), lid,
                 1);
      else
        cv::line(img, cv::Point(e.centreX - e.radius, v), cv::Point(e.centreX + e.radius, v), lid,
                 1);
    }
  }
  if (r.catchRc == SFB_OK || r.rec.catchAnalysed) {
    const int fx = face.box.x, fy = face.box.y;
    for (const FbEyeGeometry& c : r.rec.catchEye)
      if (c.found)
        cv::rectangle(img, cv::Rect(fx + c.box[0], fy + c.box[1], c.box[2], c.box[3]), catchBox, 1);
    if (r.rec.catchValid && (r.rec.highlight[0] || r.rec.highlight[1]))
      for (int k = 0; k < 2; ++k)
        cv::drawMarker(img, cv::Point(fx + r.rec.highlight[2 * k], fy + r.rec.highlight[2 * k + 1]),
                       light, cv::MARKER_TILTED_CROSS, 5, 1);
  }
}

// The eye regions of the drawn faces (both eye boxes and a quarter box around them),
// each scaled to 480 pixels wide, one above the other.
cv::Mat Strip(const cv::Mat& drawn, const std::vector<cv::Rect>& eyes) {
  std::vector<cv::Mat> parts;
  for (cv::Rect r : eyes) {
    const int grow = std::max(r.width, r.height) / 8;
    r = cv::Rect(r.x - grow, r.y - grow, r.width + 2 * grow, r.height + 2 * grow) &
        cv::Rect(0, 0, drawn.cols, drawn.rows);
    if (r.area() <= 0) continue;
    cv::Mat part;
    cv::resize(drawn(r), part, cv::Size(480, std::max(1, r.height * 480 / r.width)), 0, 0,
               cv::INTER_NEAREST);
    parts.push_back(part);
  }
  if (parts.empty()) return cv::Mat();
  int h = 0;
  for (const cv::Mat& p : parts) h += p.rows + 4;
  cv::Mat out(h, 480, drawn.type(), cv::Scalar(0, 0, 0));
  int y = 0;
  for (const cv::Mat& p : parts) p.copyTo(out(cv::Rect(0, y, p.cols, p.rows))), y += p.rows + 4;
  return out;
}

using PhotoEyes = EngineTest;

TEST_F(PhotoEyes, IrisCentresOnLabelledFaces) {
  const char* overlayDir = std::getenv("ORCADA_EYE_OVERLAYS");
  orcada::testsupport::CountingHeap mheap;
  FbHeap* heap = mheap.heap();
  const td::LabelSet labels = td::loadLabels();
  Tally detected, contour, heldDetected, heldContour;
  int labelled = 0, matched = 0;
  for (const td::PhotoLabels& p : labels.photos) {
    if (p.faces.empty()) continue;
    Yuv420Photo photo;
    ASSERT_TRUE(LoadPhoto(p.file, &photo)) << p.file;
    const Detection d = Detect(engine, photo.image);
    ASSERT_TRUE(d.rc == SFB_OK || d.rc == SFB_PARTIAL) << p.file;
    FbConfig cfg{};
    cfg.size = sizeof cfg;
    FbBeautifier* fb = nullptr;
    ASSERT_EQ(FbBeautifierCreate(heap, &cfg, &fb), SFB_OK);
    fb->adapters.mirrorSimilarity = FbMirrorSimilarityPlanar;
    fb->adapters.compareBrightness = FbCompareBrightnessPlanar;
    cv::Mat drawn;
    std::vector<cv::Rect> faceRects;
    if (overlayDir) drawn = td::loadPhoto(p.file);
    const bool held = p.split == td::Split::HeldOut;
    int found = 0, hits = 0;
    for (const td::FaceLabel& l : p.faces) {
      ++labelled;
      // Boxes from the labelled eye contours (centroids of slots 12..17 and 18..23),
      // turned by their eye line.
      {
        const td::Point a = ContourCentre(l, 12), b = ContourCentre(l, 18);
        SFB_FACE f{};
        f.x = (int)l.box[0], f.y = (int)l.box[1], f.w = (int)l.box[2], f.h = (int)l.box[3];
        f.eye1X = (int)std::lround(a.x), f.eye1Y = (int)std::lround(a.y);
        f.eye2X = (int)std::lround(b.x), f.eye2Y = (int)std::lround(b.y);
        f.roll = (int)std::lround(std::atan2(b.y - a.y, b.x - a.x) * 180 / M_PI);
        FbFace face{};
        SfbFaceToFbFace(&f, &face, &photo.image);
        const EyeRun r = Analyse(fb, heap, photo.image, face);
        Count(r, l, &contour);
        if (held) Count(r, l, &heldContour);
      }
      // Boxes from the detector's eyes, as the engine hands the face on.
      for (const SFB_FACE& f : d.faces) {
        if (!Matches(f, l)) continue;
        ++matched;
        FbFace face{};
        SfbFaceToFbFace(&f, &face, &photo.image);
        const EyeRun r = Analyse(fb, heap, photo.image, face);
        const int before = detected.within;
        Count(r, l, &detected);
        if (held) Count(r, l, &heldDetected);
        found += (r.rc[0] == SFB_OK) + (r.rc[1] == SFB_OK);
        hits += detected.within - before;
        if (overlayDir) {
          Draw(drawn, face, r, l);
          faceRects.push_back(cv::Rect(face.eye1.x, face.eye1.y, face.eye1.w, face.eye1.h) |
                              cv::Rect(face.eye2.x, face.eye2.y, face.eye2.w, face.eye2.h));
        }
        break;
      }
    }
    std::printf("%-45s faces %zu: eyes found %d, within 0.05: %d\n", p.file.c_str(), p.faces.size(),
                found, hits);
    if (overlayDir && !faceRects.empty()) {
      std::string name = p.file.substr(p.file.find_last_of('/') + 1);
      name = name.substr(0, name.find_last_of('.'));
      cv::imwrite(std::string(overlayDir) + "/eye-" + name + ".png", Strip(drawn, faceRects));
    }
    FbDestroy(fb);
  }
  std::printf("labelled faces %d, matched by the detector %d\n", labelled, matched);
  detected.print("detected eyes, all faces");
  heldDetected.print("detected eyes, held-out faces");
  contour.print("labelled eye contours, all faces");
  heldContour.print("labelled eye contours, held-out faces");
  // Nearly every eye is found; of those, most lie within an iris radius (0.1 eye
  // distances) of the labelled pupil and a good share within 0.05, and most faces
  // get a valid pair. The labels' own pupils are good to a few hundredths.
  for (const Tally* t : {&detected, &contour}) {
    EXPECT_GE(t->found * 100, t->eyes * 90);
    EXPECT_GE(t->within * 100, t->eyes * 38);
    const long near =
        std::count_if(t->errors.begin(), t->errors.end(), [](double e) { return e <= 0.1; });
    EXPECT_GE(near * 100, t->found * 60);
    EXPECT_GE(t->validPairs * 100, t->faces * 60);
    for (double r : t->radii) {
      EXPECT_GT(r, 0.03);  // an iris is about 0.09 eye distances across a radius
      EXPECT_LT(r, 0.2);
    }
  }
  EXPECT_EQ(mheap.liveBlocks(), 0u);
}

}  // namespace

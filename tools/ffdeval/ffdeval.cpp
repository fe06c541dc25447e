// ffdeval: measures the landmark detector on the held-out test photographs.
// Faces and eye centres come from the library's own face detector (as the face
// engine hands them to the landmark detector); each detection is matched to a
// labelled face. Error = mean point distance / labelled eye-centre distance, per
// point group and overall, next to the error of the mean shape placed from the
// eyes alone. The contour is also measured as the distance of each fitted contour
// point to the labelled contour line ("to curve").
//
//   ffdeval [--label-eyes] [--mouth | --engine] [-v] [-o DIR]
//
// --label-eyes: eyes from the labelled pupils; --mouth: a mouth position given (the
// labelled lip centre), which takes the appearance branch of the first level;
// --engine: the face analysis stage's way: its grey copy (the luma of the image
// scaled to at most 1280 pixels), every coordinate scaled by its 10-bit factor,
// roll 0, and the mouth centre the engine's face carries (the detector's mouth, or
// the one estimated from the eyes); -v: one line per face; -o: overlays of the
// fitted points (green) and the labels (red).
#include "facelib/facora.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/landmarks/FfdDetector.h"
#include "facelib/retouch/FbChannel.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/tests/PhotoSupport.h"
#include "tools/testdata/TestData.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace td = orcada::testdata;

namespace {

const auto& kGroups = td::kLandmarkGroups;
constexpr int kGroupCount = td::kLandmarkGroupCount;

double SegmentDistance(cv::Point2d p, cv::Point2d a, cv::Point2d b) {
  const cv::Point2d ab = b - a;
  const double L = ab.dot(ab);
  const double t = L > 0 ? std::clamp((p - a).dot(ab) / L, 0.0, 1.0) : 0.0;
  return cv::norm(p - (a + t * ab));
}

// Mean distance of the contour points 47..61 of `pts` to the labelled contour line.
double ContourToCurve(const std::vector<cv::Point2d>& pts, const td::FaceLabel& l) {
  double sum = 0;
  for (int i = 47; i <= 61; ++i) {
    double best = 1e30;
    for (int j = 47; j < 61; ++j)
      best = std::min(best, SegmentDistance(pts[i], {l.points[j].x, l.points[j].y},
                                            {l.points[j + 1].x, l.points[j + 1].y}));
    sum += best;
  }
  return sum / 15;
}

cv::Point2d EyeCentre(const td::FaceLabel& f, int first) {
  cv::Point2d c(0, 0);
  for (int i = first; i < first + 6; ++i) c += cv::Point2d(f.points[i].x, f.points[i].y) / 6.0;
  return c;
}

// The engine's face list for a photograph: detector on the studio-range YUV 4:2:0
// copy the pipeline hands over.
std::vector<SFB_FACE> Detect(_SFB_ENGINE* engine, Yuv420Photo& photo) {
  SFB_FACE* faces = nullptr;
  int32_t n = 0;
  std::vector<SFB_FACE> out;
  if (engine->table->DetectFaces(engine, &photo.image, &faces, &n) == 0)
    for (int i = 0; i < n; ++i) out.push_back(faces[i]);
  if (faces) engine->table->FreeFaceList(engine, faces, n);
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  std::string outDir;
  bool labelEyes = false;  // eyes from the labelled pupils instead of the detector's
  bool mouth = false;      // a mouth position given (the labelled lip centre)
  bool asEngine = false;   // the face analysis stage's copy, scaling and mouth
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) outDir = argv[++i];
    else if (a == "--label-eyes") labelEyes = true;
    else if (a == "--mouth") mouth = true;
    else if (a == "--engine") asEngine = true;
    else if (a == "-v") verbose = true;
    else {
      std::fprintf(stderr, "usage: ffdeval [--label-eyes] [--mouth | --engine] [-v] [-o DIR]\n");
      return 2;
    }
  }
  if (mouth && asEngine) {
    std::fprintf(stderr, "ffdeval: --mouth and --engine choose different mouths\n");
    return 2;
  }
  orcada::testsupport::MallocHeap mallocHeap;
  FbHeap* const heap = mallocHeap.heap();
  _SFB_ENGINE* engine = nullptr;
  if (SfbEngineCreate2(heap, &engine) != 0) return 1;
  const td::LabelSet set = td::loadLabels();
  double errFit[kGroupCount] = {}, errMean[kGroupCount] = {}, curveFit = 0, curveMean = 0;
  int faces = 0, labelled = 0, states[4] = {};
  for (const td::PhotoLabels& ph : set.photos) {
    if (ph.split != td::Split::HeldOut) continue;
    cv::Mat bgr = td::loadPhoto(ph.file);
    labelled += int(ph.faces.size());
    Yuv420Photo photo;
    ToYuv420(bgr, &photo);
    std::vector<SFB_FACE> det = Detect(engine, photo);
    // The landmark detector works on a grey copy of at most 1280 pixels: here an
    // area-averaged copy of the grey photograph, or the engine's own copy.
    cv::Mat grey, small;
    GT_IMAGE img{};
    GT_IMAGE copy{};
    std::vector<uint8_t> plane;
    double f = std::min(1.0, 1280.0 / std::max(bgr.cols, bgr.rows));
    int32_t f10 = 1024, back10 = 1024;  // the engine's 10-bit factors, image <-> copy
    if (asEngine) {
      if (SfbScaleImageCopy(heap, &photo.image, 1280, &copy) != 0) return 1;
      const int32_t W = photo.width, H = photo.height;
      const int32_t cm = std::max(copy.width, copy.height), im = std::max(W, H);
      f10 = cm * 1024 / im;
      back10 = im * 1024 / cm;
      img = orcada::testsupport::GreyView(plane, copy.width, copy.height);
      SfbExtractChannel(&copy, 0, nullptr, &img);
      FbFreeImage(heap, &copy);
      f = f10 / 1024.0;
    } else {
      grey = cv::Mat(photo.height, photo.width, CV_8UC1, photo.y.data());
      cv::resize(grey, small, cv::Size(), f, f, cv::INTER_AREA);
      img = orcada::testsupport::GreyView(small);
    }
    cv::Mat overlay = bgr.clone();
    for (const SFB_FACE& d : det) {
      const td::FaceLabel* match = nullptr;
      for (const td::FaceLabel& l : ph.faces) {
        const double cx = d.x + d.w / 2.0, cy = d.y + d.h / 2.0;
        if (cx >= l.box[0] && cx <= l.box[0] + l.box[2] && cy >= l.box[1] && cy <= l.box[1] + l.box[3])
          match = &l;
      }
      if (!match) continue;
      FfdConfig cfg{12, 0, 0};
      FfdDetector* ffd = nullptr;
      if (FfdLibGet()->Create(heap, &cfg, &ffd) != 0) return 1;
      FfdFaceInput in{};
      in.size = 60;
      if (asEngine) {
        auto S = [f10](int32_t v) { return SfbScaleCoordinate(v, f10); };
        in.x = S(d.x); in.y = S(d.y); in.w = S(d.w); in.h = S(d.h);
        in.roll = 0;
        in.eye1X = S(d.eye1X); in.eye1Y = S(d.eye1Y);
        in.eye2X = S(d.eye2X); in.eye2Y = S(d.eye2Y);
        in.mouthX = S(d.mouthX); in.mouthY = S(d.mouthY);
      } else {
        in.x = int(d.x * f); in.y = int(d.y * f); in.w = int(d.w * f); in.h = int(d.h * f);
        in.roll = d.roll;
        in.eye1X = int(d.eye1X * f); in.eye1Y = int(d.eye1Y * f);
        in.eye2X = int(d.eye2X * f); in.eye2Y = int(d.eye2Y * f);
      }
      in.id = d.id;
      if (labelEyes) {
        in.eye1X = int(match->pupils[0].x * f); in.eye1Y = int(match->pupils[0].y * f);
        in.eye2X = int(match->pupils[1].x * f); in.eye2Y = int(match->pupils[1].y * f);
      }
      if (mouth) {
        double mx = 0, my = 0;
        for (int i = 32; i <= 43; ++i) {
          mx += match->points[i].x / 12;
          my += match->points[i].y / 12;
        }
        in.mouthX = int(mx * f);
        in.mouthY = int(my * f);
      }
      in.profile = d.profileAngle;
      ffd->ops->AddFace(ffd, &in);
      ffd->ops->Run(ffd, &img);
      int32_t* raw = nullptr;
      const int32_t rc = ffd->ops->GetPoints(ffd, 0, &raw, nullptr);
      FfdFaceRecord* rec = ffd->queued->first;
      states[rec->state & 3]++;
      // the points in photograph pixels
      std::vector<cv::Point2d> pts(62), mean(62);
      for (int i = 0; i < 62; ++i) {
        if (asEngine)
          pts[i] = {double(SfbScaleCoordinate(raw[2 * i], back10)),
                    double(SfbScaleCoordinate(raw[2 * i + 1], back10))};
        else
          pts[i] = {raw[2 * i] / f, raw[2 * i + 1] / f};
      }
      // the mean shape placed from the same eyes
      FfdFaceRecord base{};
      base.heap = heap;
      base.input = in;
      base.profile = in.profile < -20 ? -20 : in.profile > 20 ? 20 : in.profile;
      FfdInitShape(&base, ffd->levels[0], 220, 0);
      FfdPlaceShape(base.fit);
      for (int i = 0; i < 62; ++i)
        mean[i] = {base.fit->points[i].x / 1024.0 / f, base.fit->points[i].y / 1024.0 / f};
      std::free(base.fit);
      const double ed = cv::norm(EyeCentre(*match, 12) - EyeCentre(*match, 18));
      double faceErr[kGroupCount];
      for (int g = 0; g < kGroupCount; ++g) {
        double sf = 0, sm = 0;
        for (int i = kGroups[g].first; i <= kGroups[g].last; ++i) {
          const cv::Point2d t(match->points[i].x, match->points[i].y);
          sf += cv::norm(pts[i] - t);
          sm += cv::norm(mean[i] - t);
        }
        const int n = kGroups[g].last - kGroups[g].first + 1;
        faceErr[g] = sf / n / ed;
        errFit[g] += faceErr[g];
        errMean[g] += sm / n / ed;
      }
      const double curve = ContourToCurve(pts, *match) / ed;
      curveFit += curve;
      curveMean += ContourToCurve(mean, *match) / ed;
      if (verbose) {
        // how far the labelled nose tip lies from the middle between the eyes, in eye
        // distances along the eye line: a turn of the head
        const cv::Point2d e1 = EyeCentre(*match, 12), e2 = EyeCentre(*match, 18);
        const cv::Point2d axis = (e2 - e1) / ed;
        const cv::Point2d tip(match->points[26].x, match->points[26].y);
        const double turn = (tip - (e1 + e2) / 2).dot(axis) / ed;
        std::printf("%-28s face %2d  profile %4d  turn %+.2f  state %d  rc %3d  eyes %.3f  lips %.3f  "
                    "contour %.3f (to curve %.3f)  all %.3f\n",
                    ph.file.c_str(), faces, in.profile, turn, rec->state, rc, faceErr[1], faceErr[3],
                    faceErr[4], curve, faceErr[5]);
      }
      for (int i = 0; i < 62; ++i) {
        cv::circle(overlay, cv::Point(int(pts[i].x), int(pts[i].y)), 3, {0, 255, 0}, -1);
        cv::circle(overlay, cv::Point(int(match->points[i].x), int(match->points[i].y)), 2, {0, 0, 255}, -1);
      }
      if (!outDir.empty()) {  // a crop of the face, 400 pixels wide
        const int side = int(std::max(match->box[2], match->box[3]) * 1.6);
        cv::Rect roi(int(match->box[0] + match->box[2] / 2 - side / 2), int(match->box[1] + match->box[3] / 2 - side / 2), side, side);
        roi &= cv::Rect(0, 0, overlay.cols, overlay.rows);
        cv::Mat crop;
        cv::resize(overlay(roi), crop, cv::Size(400, 400 * roi.height / roi.width));
        std::string name = ph.file.substr(ph.file.find_last_of('/') + 1);
        cv::imwrite(outDir + "/" + name + "_" + std::to_string(faces) + ".png", crop);
      }
      ffd->ops->Destroy(ffd);
      faces++;
    }
  }
  std::printf("held-out faces: %d labelled, %d matched detections; states 0/1/3: %d/%d/%d\n",
              labelled, faces, states[0], states[1], states[3]);
  if (faces == 0) {
    engine->table->Destroy(engine);
    return 1;
  }
  std::printf("%-10s %8s %8s\n", "group", "fitted", "mean");
  for (int g = 0; g < kGroupCount; ++g) {
    if (g == kGroupCount - 1)
      std::printf("%-10s %8.4f %8.4f\n", "to curve", curveFit / faces, curveMean / faces);
    std::printf("%-10s %8.4f %8.4f\n", kGroups[g].name, errFit[g] / faces, errMean[g] / faces);
  }
  engine->table->Destroy(engine);
  return 0;
}

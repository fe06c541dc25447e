// fadev: face analysis development. Runs the engine as the front ends do (face
// detection, then AnalyzeFaces) on the held-out labelled photographs and reports,
// for the detections that match a labelled face:
// - the landmark error of the points AnalyzeFaces left in the faces: mean point
//   distance / labelled eye-centre distance, per point group (as ffdeval measures
//   the detector alone);
// - how many faces got valid eyes, lips, cheeks and a face contour, and the share of
//   iris centres within 0.05 eye distances of the labelled pupils.
// fadev [-o DIR] [--overlay FILE]...: overlays (PNG) of the analysis records of the
// named photographs (all held-out ones with -o alone): eye boxes (blue), iris circles
// (green), catch-light boxes (cyan) and highlights (white), lip contours (red: upper,
// yellow: gap, magenta: lower), cheek boxes (orange) and the face contour (white).
// fadev --config [-o DIR]: for every photograph, the automatic settings GetFaceConfig gives
// each detected face after AnalyzeFaces, beside the face's classes, its face-shape
// features of the lower contour (eye distances) and the trees' vote sum.
#include "facelib/analysis/FbLipContour.h"
#include "facelib/beautifier/FbAutoConfig.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/facora.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/tests/PhotoSupport.h"
#include "tools/testdata/TestData.h"
#include "tools/testsupport/MallocHeap.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace td = orcada::testdata;

namespace {

// Each group is a run of landmark indices, first to last with both ends included; main averages
// the error over each run.
const auto& kGroups = td::kLandmarkGroups;
constexpr int kGroupCount = td::kLandmarkGroupCount;

// Mean of six consecutive landmarks, each added as a sixth. main passes 12 and 18, so the two eyes
// are points 12..17 and 18..23.
cv::Point2d EyeCentre(const td::FaceLabel& f, int first) {
  cv::Point2d c(0, 0);
  for (int i = first; i < first + 6; ++i) c += cv::Point2d(f.points[i].x, f.points[i].y) / 6.0;
  return c;
}

// A detection matches when its centre lies in the labelled box and the sizes are comparable. Size
// is the side of a square of equal area, so boxes of different proportions compare fairly: a label
// of 100 x 144 has side 120 and accepts detections with a side between 60 and 264, both ends
// excluded.
bool Matches(const SFB_FACE& f, const td::FaceLabel& l) {
  const double cx = f.x + f.w / 2.0, cy = f.y + f.h / 2.0;
  const double side = std::sqrt(l.box[2] * l.box[3]);
  const double ours = std::sqrt((double)f.w * f.h);
  return cx >= l.box[0] && cx <= l.box[0] + l.box[2] && cy >= l.box[1] &&
         cy <= l.box[1] + l.box[3] && ours > 0.5 * side && ours < 2.2 * side;
}

// Looks the record up by face id, not by position, and gives null when there is no analysis array
// or no record with that id. The result points into the beautifier's own array, so use it before
// the engine is destroyed.
const FbFaceAnalysis* RecordOf(const FbBeautifier* fb, int32_t id) {
  for (int32_t i = 0; fb->analyses && i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == (uint32_t)id) return &fb->analyses[i];
  return nullptr;
}

// A point of the mouth crop (column, row in crop samples) in image pixels.
cv::Point CropPoint(const FbMouthCrop& c, int col, int row) {
  // The angle picks one entry in both tables, which hold cosine and sine scaled by 65536.
  const int32_t k = FbRotationIndex(c.degrees);
  const double C = FbCos5Table[k] / 65536.0, S = FbSin5Table[k] / 65536.0;
  // Offsets are taken from the middle of the crop, because the rotation turns about that point.
  const double i = col - c.cropSize.w / 2, r = row - c.cropSize.h / 2;
  const double U = i * C + r * S, V = r * C - i * S;
  // The crop centre is in crop samples too, so it is added before the scaling by step. Without
  // rotation, column 40 of a crop 64 wide is offset 8; with centre x 100 and step 2 it lands at
  // pixel (8 + 100) * 2 = 216.
  return cv::Point((int)std::lround((U + c.cropCentre.x) * c.step),
                   (int)std::lround((V + c.cropCentre.y) * c.step));
}

// Draws whatever parts of the record are valid, each under its own flag. Two coordinate systems
// meet here: iris, catch-light and highlight positions are relative to the face box and need fx
// and fy added, while eye boxes, cheeks and contour corners are already in image pixels.
void DrawRecord(cv::Mat& img, const FbFace& face, const FbFaceAnalysis& r) {
  const int fx = face.box.x, fy = face.box.y;
  // Line width grows with the face, so that marks stay visible on large photographs: a face 600
  // pixels wide gets 4, one under 300 gets 1.
  const int t = std::max(1, face.box.w / 150);
  cv::rectangle(img, cv::Rect(face.box.x, face.box.y, face.box.w, face.box.h), {128, 128, 128}, t);
  for (const FbBox& e : {face.eye1, face.eye2})
    cv::rectangle(img, cv::Rect(e.x, e.y, e.w, e.h), {255, 0, 0}, t);
  if (r.eyesValid)
    for (const FbEyeGeometry& g : r.eye) {
      cv::circle(img, {g.centreX + fx, g.centreY + fy}, std::max(1, g.radius), {0, 255, 0}, t);
      cv::line(img, {g.centreX + fx - g.radius, g.upperEdge + fy},
               {g.centreX + fx + g.radius, g.upperEdge + fy}, {0, 200, 0}, t);
      cv::line(img, {g.centreX + fx - g.radius, g.lowerEdge + fy},
               {g.centreX + fx + g.radius, g.lowerEdge + fy}, {0, 200, 0}, t);
    }
  if (r.catchAnalysed)
    for (const FbEyeGeometry& g : r.catchEye)
      if (g.found) cv::rectangle(img, cv::Rect(g.box[0] + fx, g.box[1] + fy, g.box[2], g.box[3]), {255, 255, 0}, t);
  // The highlights are stored as x, y pairs: entries 0 and 1 for the first eye, 2 and 3 for the
  // second.
  if (r.catchValid)
    for (int i = 0; i < 2; ++i)
      cv::drawMarker(img, {r.highlight[2 * i] + fx, r.highlight[2 * i + 1] + fy}, {255, 255, 255},
                     cv::MARKER_CROSS, 4 * t, t);
  // The lip lines hold one crop row per crop column. Placing them in the image takes the crop's
  // centre, angle and step, which are worked out again from the face; if that fails, the lips are
  // left out.
  if (r.lipsPresent && r.pathLength > 0) {
    FbMouthCrop crop{};
    if (FbMouthCropOf(&face, img.cols, img.rows, &crop) == SFB_OK) {
      // The order of the rows must stay that of the colours below, which OpenCV takes as blue,
      // green, red.
      const int32_t* rows[3] = {r.upperLip, r.lipGap, r.lowerLip};
      const cv::Scalar colours[3] = {{0, 0, 255}, {0, 255, 255}, {255, 0, 255}};
      for (int k = 0; k < 3; ++k) {
        std::vector<cv::Point> line;
        // openRight is included, but pathLength bounds the stored columns: with openLeft 10,
        // openRight 40 and pathLength 35, columns 10 to 34 are drawn.
        for (int c = r.openLeft; c <= r.openRight && c < r.pathLength; ++c)
          line.push_back(CropPoint(crop, c, rows[k][c]));
        cv::polylines(img, line, false, colours[k], t);
      }
    }
  }
  if (r.cheeksPresent)
    for (const auto& c : r.cheek) cv::rectangle(img, cv::Rect(c[0], c[1], c[2], c[3]), {0, 140, 255}, t);
  if (r.contour.valid) {
    std::vector<cv::Point> quad;
    for (const auto& p : r.contour.corner) quad.push_back({p[0], p[1]});
    cv::polylines(img, quad, true, {255, 255, 255}, t);
    // The side offsets are horizontal distances from the midpoint between the two eye box centres,
    // so both markers sit at that height.
    const int mx = (face.eye1.x + face.eye1.w / 2 + face.eye2.x + face.eye2.w / 2) / 2;
    const int my = (face.eye1.y + face.eye1.h / 2 + face.eye2.y + face.eye2.h / 2) / 2;
    for (int off : {r.contour.leftOffset, r.contour.rightOffset})
      cv::drawMarker(img, {mx + off, my}, {255, 255, 255}, cv::MARKER_TRIANGLE_UP, 6 * t, t);
  }
}

// Prints the settings record of every face of every photograph.
// With outDir, an overlay per photograph: face boxes, the contour points 47..61
// (image-right temple over the chin) and each face's vote sum and slimming
// (green: slimmed by the trees, grey: not).
int PrintConfigs(FbHeap* heap, const td::LabelSet& set, const std::string& outDir) {
  // The five x columns are features f[1] to f[5] in that order; keep this heading in step with the
  // row printed for each face.
  std::printf("photo face age gender | x49 x50 x47 x51 x52 votes | smooth/type enh teeth tone "
              "enlarge slim dark blemish\n");
  for (const td::PhotoLabels& ph : set.photos) {
    const cv::Mat bgr = td::loadPhoto(ph.file);
    if (bgr.empty()) {
      std::fprintf(stderr, "%s: cannot read (run scripts/setup)\n", ph.file.c_str());
      return 1;
    }
    Yuv420Photo photo;
    ToYuv420(bgr, &photo);
    // Every photograph gets a new engine, so no faces or analysis records carry over from the one
    // before.
    _SFB_ENGINE* engine = nullptr;
    if (SfbEngineCreate2(heap, &engine) != SFB_OK) return 1;
    const SfbEngineOps* t = SfbEngineTable(engine);
    SFB_FACE* faces = nullptr;
    int32_t n = 0;
    int32_t rc = t->DetectFaces(engine, &photo.image, &faces, &n);
    if (rc == SFB_OK && n > 0) rc = t->AnalyzeFaces(engine, &photo.image, faces, n);
    std::vector<_SFB_ENGINE_CFG> cfg((size_t)std::max(n, 1));
    const int32_t crc = n > 0 ? t->GetFaceConfig(engine, &photo.image, faces, n, cfg.data()) : 0;
    if (crc != SFB_OK) std::printf("%s: GetFaceConfig %d\n", ph.file.c_str(), crc);
    cv::Mat overlay = bgr.clone();
    for (int32_t k = 0; k < n; ++k) {
      FbFace face;
      SfbFaceToFbFace(&faces[k], &face, &photo.image);
      int32_t f[24] = {};
      const bool shaped = FbFaceShapeFeatures(heap, &face, f) == SFB_OK;
      // A vote sum of -1 stands for a face whose shape features could not be computed, in which
      // case the trees are not run.
      const long long votes =
          shaped ? (long long)FbTreeVoteSum(FbAutoConfigTrees.data(), kFbAutoConfigTreeCount, f) : -1;
      const _SFB_ENGINE_CFG& c = cfg[(size_t)k];
      // The features are fixed point with 20 fraction bits: 1572864 prints as 1.500.
      std::printf("%s %d %u %u | %.3f %.3f %.3f %.3f %.3f %lld | %u/%u %u %u %u %u %u %u %u\n",
                  ph.file.c_str(), faces[k].id, face.ageClass, face.genderClass, f[1] / 1048576.0,
                  f[2] / 1048576.0, f[3] / 1048576.0, f[4] / 1048576.0, f[5] / 1048576.0, votes,
                  c.smoothStrength, c.smoothType, c.eyeEnhanceStrength, c.teethStrength,
                  c.toningStrength, c.eyeEnlargeStrength, c.slimStrength, c.darkCircleStrength,
                  c.blemishStrength);
      const int th = std::max(1, bgr.cols / 400);
      // Only a strength of exactly 68 is drawn green; any other value, zero or not, is grey.
      const cv::Scalar colour = c.slimStrength == 68 ? cv::Scalar(0, 255, 0) : cv::Scalar(160, 160, 160);
      cv::rectangle(overlay, cv::Rect(face.box.x, face.box.y, face.box.w, face.box.h), colour, th);
      if (faces[k].landmarks && faces[k].slotCount != 0) {
        std::vector<cv::Point> contour;
        for (int i = 47; i <= 61; ++i) contour.push_back({faces[k].landmarks[i].x, faces[k].landmarks[i].y});
        cv::polylines(overlay, contour, false, colour, th);
      }
      const std::string label = std::to_string(votes) + " slim " + std::to_string(c.slimStrength);
      // The label sits just above the box, but its baseline is kept at row 12 or lower for faces
      // at the top edge.
      cv::putText(overlay, label, {face.box.x, std::max(12, face.box.y - 4)}, cv::FONT_HERSHEY_SIMPLEX,
                  0.4 * th, colour, th);
    }
    if (!outDir.empty() && n > 0) {
      std::string name = ph.file;
      // Slashes become underscores so that photographs from subfolders land side by side in
      // outDir: a/b.jpg is written as a_b.jpg.png. The folder must already exist, as imwrite
      // creates none.
      for (char& ch : name)
        if (ch == '/') ch = '_';
      cv::imwrite(outDir + "/" + name + ".png", overlay);
    }
    // The list goes back through the engine that made it, so this has to come before Destroy.
    if (faces) t->FreeFaceList(engine, faces, n);
    t->Destroy(engine);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string outDir;
  std::set<std::string> overlays;
  bool configs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that lacks its value, such as a final -o, matches none of these branches and ends
    // in the usage message.
    if (a == "--config") configs = true;
    else if (a == "-o" && i + 1 < argc) outDir = argv[++i];
    else if (a == "--overlay" && i + 1 < argc) overlays.insert(argv[++i]);
    else {
      std::fprintf(stderr, "usage: fadev [-o DIR] [--overlay FILE]... | fadev --config [-o DIR]\n");
      return 2;
    }
  }
  orcada::testsupport::MallocHeap mallocHeap;
  const td::LabelSet set = td::loadLabels();
  // This mode takes all photographs, whatever their split, and ignores the names given with
  // --overlay.
  if (configs) return PrintConfigs(mallocHeap.heap(), set, outDir);
  double err[kGroupCount] = {};
  int labelled = 0, matched = 0, analysed = 0, eyes = 0, lips = 0, cheeks = 0, contour = 0;
  int pupilsNear = 0, pupilsMeasured = 0, inner = 0;
  std::vector<std::string> failures;
  for (const td::PhotoLabels& ph : set.photos) {
    const bool wanted = overlays.count(ph.file) > 0;
    // A photograph outside the held-out split is analysed only when named for an overlay, and it
    // stays out of all the counts.
    if (ph.split != td::Split::HeldOut && !wanted) continue;
    const cv::Mat bgr = td::loadPhoto(ph.file);
    if (bgr.empty()) {
      std::fprintf(stderr, "%s: cannot read (run scripts/setup)\n", ph.file.c_str());
      return 1;
    }
    Yuv420Photo photo;
    ToYuv420(bgr, &photo);
    _SFB_ENGINE* engine = nullptr;
    if (SfbEngineCreate2(mallocHeap.heap(), &engine) != SFB_OK) return 1;
    const SfbEngineOps* t = SfbEngineTable(engine);
    SFB_FACE* faces = nullptr;
    int32_t n = 0;
    int32_t rc = t->DetectFaces(engine, &photo.image, &faces, &n);
    if (rc == SFB_OK && n > 0) rc = t->AnalyzeFaces(engine, &photo.image, faces, n);
    const bool heldOut = ph.split == td::Split::HeldOut;
    // Labelled faces are counted whether or not detection succeeded, so missed faces show as the
    // gap between labelled and matched.
    if (heldOut) labelled += (int)ph.faces.size();
    if (rc != SFB_OK && n > 0) failures.push_back(ph.file + ": AnalyzeFaces " + std::to_string(rc));
    cv::Mat overlay = bgr.clone();
    for (int32_t k = 0; k < n && rc == SFB_OK; ++k) {
      const SFB_FACE& d = faces[k];
      FbFace face;
      SfbFaceToFbFace(&d, &face, &photo.image);
      const FbFaceAnalysis* r = RecordOf(engine->beautifier, d.id);
      // Drawing comes before the matching below, so overlays also show detections without a label
      // and photographs that are not measured.
      if (r) DrawRecord(overlay, face, *r);
      if (d.landmarks)
        for (int i = 0; i < 68; ++i)
          cv::circle(overlay, {d.landmarks[i].x, d.landmarks[i].y}, 2,
                     i >= 62 ? cv::Scalar(0, 255, 255) : cv::Scalar(0, 255, 0), -1);
      if (!heldOut) continue;
      const td::FaceLabel* match = nullptr;
      // If several labels match, the last one is taken. Labels are not used up, so two detections
      // on one face both count as matched.
      for (const td::FaceLabel& l : ph.faces)
        if (Matches(d, l)) match = &l;
      if (!match) continue;
      ++matched;
      if (!d.landmarks || !r) {
        failures.push_back(ph.file + ": face " + std::to_string(d.id) + " without landmarks");
        continue;
      }
      ++analysed;
      // Dividing by the labelled eye distance makes errors comparable between large and small
      // faces: a mean of 3 pixels at an eye distance of 60 counts as 0.05.
      const double ed = cv::norm(EyeCentre(*match, 12) - EyeCentre(*match, 18));
      for (int g = 0; g < kGroupCount; ++g) {
        double s = 0;
        for (int i = kGroups[g].first; i <= kGroups[g].last; ++i)
          s += std::hypot(d.landmarks[i].x - match->points[i].x, d.landmarks[i].y - match->points[i].y);
        err[g] += s / (kGroups[g].last - kGroups[g].first + 1) / ed;
      }
      eyes += r->eyesValid == 1;
      lips += r->lipsPresent == 1;
      cheeks += r->cheeksPresent == 1;
      contour += r->contour.valid == 1;
      int innerSet = 0;
      // An inner-lip point at (0, 0) counts as not set; one non-zero coordinate is enough to count
      // it as set. The face is counted only with all six.
      for (int s = 62; s <= 67; ++s) innerSet += d.landmarks[s].x != 0 || d.landmarks[s].y != 0;
      inner += innerSet == 6;
      if (r->eyesValid == 1) {
        for (int e = 0; e < 2; ++e) {
          // The iris centre is relative to the face box, the labelled pupil to the image. Eyes and
          // pupils are paired by index, so both must list the eyes in the same order.
          const double cx = r->eye[e].centreX + face.box.x, cy = r->eye[e].centreY + face.box.y;
          const double dist = std::hypot(cx - match->pupils[e].x, cy - match->pupils[e].y) / ed;
          ++pupilsMeasured;
          pupilsNear += dist <= 0.05;
        }
      }
      // A face listed here for a missing part still counts in the landmark error above.
      if (!r->eyesValid || !r->lipsPresent || !r->cheeksPresent || !r->contour.valid)
        failures.push_back(ph.file + ": face " + std::to_string(d.id) + " eyes " +
                           std::to_string(r->eyesValid) + " lips " + std::to_string(r->lipsPresent) +
                           " cheeks " + std::to_string(r->cheeksPresent) + " contour " +
                           std::to_string(r->contour.valid));
    }
    // With -o alone every held-out photograph is written; once any are named, only those are.
    // Without -o nothing is written, even for named ones.
    if (!outDir.empty() && (overlays.empty() ? heldOut : wanted)) {
      std::string name = ph.file;
      for (char& c : name)
        if (c == '/') c = '_';
      cv::imwrite(outDir + "/" + name + ".png", overlay);
    }
    if (faces) t->FreeFaceList(engine, faces, n);
    t->Destroy(engine);
  }
  std::printf("held-out faces: %d labelled, %d matched detections, %d with landmarks\n", labelled,
              matched, analysed);
  std::printf("landmark error through AnalyzeFaces (eye distances):\n");
  // Each figure is the mean over faces of the per-face group mean, so every analysed face weighs
  // the same. With no analysed face it prints 0 instead of dividing by zero.
  for (int g = 0; g < kGroupCount; ++g)
    std::printf("  %-10s %.4f\n", kGroups[g].name, analysed ? err[g] / analysed : 0.0);
  std::printf("valid eyes %d, lips %d, cheeks %d, contour %d, six inner-lip points %d (of %d)\n",
              eyes, lips, cheeks, contour, inner, analysed);
  std::printf("iris centres within 0.05 eye distances of the pupils: %d of %d\n", pupilsNear,
              pupilsMeasured);
  for (const std::string& f : failures) std::printf("  %s\n", f.c_str());
  // Listed failures do not change the exit code: 1 means an unreadable photograph or an engine
  // that could not be created, 2 a bad command line.
  return 0;
}

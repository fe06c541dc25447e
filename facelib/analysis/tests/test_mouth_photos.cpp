// Lip contours and mouth openings on the labelled test photographs: the contours
// against the labelled outer lips (points 32..43) and the line between the lips
// (44..46), in eye distances. With ORCADA_MOUTH_OVERLAY_DIR set, the mouths of
// three photographs are drawn into PNG files there (mouth-<name>.png).
#include "facelib/analysis/FbLipContour.h"
#include "facelib/analysis/FbMouth.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/tests/PhotoSupport.h"
#include "tools/testdata/TestData.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace td = orcada::testdata;

namespace {

using orcada::testsupport::MallocHeap;

// Positions in fractional image pixels. Labels and mapped crop samples both use this frame, so
// distances between them need no conversion until they are divided by the eye distance.
struct Pt {
  double x, y;
};

// A face record as the detector would give it, from the labels: eye boxes of 0.4 eye
// distances around the pupils, the labels' box as the face box.
FbFace FaceOf(const td::FaceLabel& l, int width, int height, int id, double* eyeDistance) {
  const td::Point a = l.pupils[0], b = l.pupils[1];
  const double d = std::hypot(b.x - a.x, b.y - a.y);
  *eyeDistance = d;
  // The floor of 2 keeps side / 2 at 1 or more for tiny faces. With pupils 100 pixels apart the
  // side is 40, and a pupil at x = 200 gives a box from 180 that is 40 wide.
  const int side = std::max(2, (int)std::lround(0.4 * d));
  auto eyeBox = [&](const td::Point& p) {
    return FbBox{(int)std::lround(p.x) - side / 2, (int)std::lround(p.y) - side / 2, side, side};
  };
  FbFace f{};
  f.size = sizeof(FbFace);
  f.id = id;
  // Floor on the near edges and ceil on the far ones keep the whole label box inside the integer
  // box; the clamps then cut it at the image.
  const int x0 = std::max(0, (int)std::floor(l.box[0])),
            y0 = std::max(0, (int)std::floor(l.box[1]));
  const int x1 = std::min(width, (int)std::ceil(l.box[0] + l.box[2]));
  const int y1 = std::min(height, (int)std::ceil(l.box[1] + l.box[3]));
  f.box = {x0, y0, x1 - x0, y1 - y0};
  // Image y grows downwards, so the roll is positive when the second pupil lies lower than the
  // first.
  f.roll = (int)std::lround(std::atan2(b.y - a.y, b.x - a.x) * 180 / M_PI);
  f.eye1 = eyeBox(a);
  f.eye2 = eyeBox(b);
  return f;
}

// Image position of a crop sample, as the rotated sampler places it.
Pt CropToImage(const FbMouthCrop& c, double col, double row) {
  // The tables hold 16.16 factors, hence the division by 65536. cropCentre counts in steps, so the
  // rotated offset is added to it first and the sum is scaled by step last. With C = 1, S = 0,
  // step 2, centre x 100 and width 64, column 40 is 8 from the middle and lands at (100 + 8) * 2 =
  // 216.
  const int k = FbRotationIndex(c.degrees);
  const double C = FbCos5Table[k] / 65536.0, S = FbSin5Table[k] / 65536.0;
  const double di = col - c.cropSize.w / 2, dr = row - c.cropSize.h / 2;
  return {(c.cropCentre.x + di * C + dr * S) * c.step, (c.cropCentre.y + dr * C - di * S) * c.step};
}

// Distance to the nearest point of the polyline, segment by segment. A curve of fewer than two
// points has no segment and returns 1e30.
double DistanceToCurve(const Pt& p, const std::vector<Pt>& curve) {
  double best = 1e30;
  for (size_t i = 0; i + 1 < curve.size(); ++i) {
    const Pt a = curve[i], b = curve[i + 1];
    // len is the squared length, so t is a fraction of the segment; repeated points have len 0 and
    // count as a single point.
    const double vx = b.x - a.x, vy = b.y - a.y, len = vx * vx + vy * vy;
    double t = len > 0 ? ((p.x - a.x) * vx + (p.y - a.y) * vy) / len : 0;
    // Without the clamp the distance would be to the endless line. For the segment (0,0)-(10,0)
    // and the point (13,4), t drops from 1.3 to 1 and the distance is 5, not 4.
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(p.x - a.x - t * vx, p.y - a.y - t * vy));
  }
  return best;
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values: 1, 2, 3,
// 4 gives 3. An empty list gives NAN, which fails any EXPECT_LT made on it.
double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// The limit itself does not count as under, and an empty list gives 0 rather than a division by
// zero.
double Share(const std::vector<double>& v, double limit) {
  return v.empty() ? 0 : (double)std::count_if(v.begin(), v.end(), [&](double x) {
                           return x < limit;
                         }) / v.size();
}

// Measurements of one face. Analyse fills everything but heldOut, which the test sets from the
// photograph's split. upper, lower and gap stay NAN unless the lip status is SFB_OK; the curves
// and mask points are already in image pixels.
struct MouthResult {
  double d = 0;
  int lipStatus = 0, maskStatus = 0, maskPixels = 0;
  bool heldOut = false;
  double upper = NAN, lower = NAN, gap = NAN;  // mean distances, eye distances
  double opening = 0;                          // median opening height, eye distances
  double innerGap = 0;                         // slot 66 - slot 63, eye distances
  double offset =
      0;  // labelled mouth centre from the crop centre along the face's axis, eye distances
  FbMouthCrop crop{};
  std::vector<Pt> curves[3];  // upper, gap, lower
  std::vector<Pt> maskPoints;
  SFB_POINT slots[6]{};
};

// Runs the lip contours, the opening mask and the mouth placement in turn on one labelled face.
// The beautifier and its single record live on the stack; the record's three lip arrays come from
// the heap and are released at the end.
MouthResult Analyse(MallocHeap& heap, const Yuv420Photo& photo, const td::FaceLabel& l, int id) {
  MouthResult m;
  FbFace face = FaceOf(l, photo.width, photo.height, id, &m.d);
  // Slots from 62 up start at zero, and 62..67 are read back after FbAnalyzeMouth. The face only
  // points at this vector, so it has to outlive every call that is given the face.
  std::vector<SFB_POINT> lm(SFB_KEYPOINT_SLOTS, SFB_POINT{0, 0});
  for (int i = 0; i < 62; ++i)
    lm[i] = {(int32_t)std::lround(l.points[i].x), (int32_t)std::lround(l.points[i].y)};
  face.landmarks = lm.data();
  face.slotCount = SFB_KEYPOINT_SLOTS;

  FbBeautifier fb{};
  fb.heap = heap.heap();
  fb.bound = photo.image;
  fb.boundWidth = photo.width;
  fb.boundHeight = photo.height;
  FbFaceAnalysis rec{};
  // The record carries the same id as the face, as records are looked up by id.
  rec.id = (uint32_t)id;
  fb.analyses = &rec;
  fb.analysisCount = 1;
  m.lipStatus = FbAnalyzeLipContours(&fb, &photo.image, &face, &rec);
  FbMouthCropOf(&face, photo.width, photo.height, &m.crop);
  {
    double mx = 0, my = 0;
    for (int i = 32; i <= 43; ++i) {
      mx += l.points[i].x / 12;
      my += l.points[i].y / 12;
    }
    // Projects the vector from crop centre to labelled mouth centre onto the face's downward axis.
    // At 0 degrees only the y difference remains: 5 pixels below with an eye distance of 100 gives
    // +0.05.
    const double a = m.crop.degrees * M_PI / 180;
    m.offset = (-(mx - m.crop.centre.x) * std::sin(a) + (my - m.crop.centre.y) * std::cos(a)) / m.d;
  }

  // Tests the array, not the status, so any contours that exist reach the overlay. Each array
  // holds one crop row per crop column.
  if (rec.upperLip) {
    const int32_t* rows[3] = {rec.upperLip, rec.lipGap, rec.lowerLip};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < rec.pathLength; ++c)
        m.curves[k].push_back(CropToImage(m.crop, c, rows[k][c]));
  }
  if (m.lipStatus == SFB_OK) {
    auto mean = [&](std::initializer_list<int> idx, const std::vector<Pt>& curve) {
      double s = 0;
      for (int i : idx) s += DistanceToCurve({l.points[i].x, l.points[i].y}, curve);
      return s / idx.size() / m.d;
    };
    // The mouth corners 32 and 38 are left out, because both lips meet there and they belong to
    // neither contour alone.
    m.upper = mean({33, 34, 35, 36, 37}, m.curves[0]);
    m.gap = mean({44, 45, 46}, m.curves[1]);
    m.lower = mean({39, 40, 41, 42, 43}, m.curves[2]);

    // The opening mask on the same crop, as the inner-lip placement reads it.
    uint8_t *luma = nullptr, *cr = nullptr;
    const FbMouthCrop& c = m.crop;
    if (FbExtractRotatedRegion(0, fb.heap, &photo.image, &c.cropCentre, &c.cropSize, c.degrees,
                               c.step, &luma) == 0 &&
        FbExtractRotatedRegionPlanar(2, fb.heap, &photo.image, &c.cropCentre, &c.cropSize,
                                     c.degrees, c.step, &cr) == 0) {
      std::vector<uint8_t> mask((size_t)c.cropSize.w * c.cropSize.h);
      std::vector<int32_t> up(c.cropSize.w), lo(c.cropSize.w);
      // Only the width is filled in, and it is the face width at the crop's step, matching the
      // reduced scale of the planes.
      const FbBox box{0, 0, rec.faceWidthAtStep, 0};
      m.maskStatus = FbMouthOpeningMask(&fb, &box, &c.cropSize, luma, cr, &rec, mask.data(),
                                        up.data(), lo.data());
      std::vector<double> heights;
      for (int r = 0; r < c.cropSize.h; ++r)
        for (int x = 0; x < c.cropSize.w; ++x)
          if (mask[(size_t)r * c.cropSize.w + x]) {
            // Counts crop samples, not image pixels: at step 2 each one stands for about four
            // pixels of the photograph.
            ++m.maskPixels;
            m.maskPoints.push_back(CropToImage(c, x, r));
          }
      // Both end columns are included. Heights are in crop rows, so the median is multiplied by
      // step before the division: 6 rows at step 2 with an eye distance of 120 give 0.1.
      for (int x = rec.openLeft; x <= rec.openRight; ++x) heights.push_back(lo[x] - up[x]);
      m.opening = Median(heights) * c.step / m.d;
    }
    FbHeapFree(fb.heap, luma);
    FbHeapFree(fb.heap, cr);
  }

  FbWorkFace w{};
  // The copy shares the landmark pointer, so slots written through it show up in lm.
  w.face = face;
  w.box = face.box;
  w.inUse = 1;
  w.landmarksUsable = 1;
  FbAnalyzeMouth(&fb, &w, 1, 1024, 1024);
  for (int k = 0; k < 6; ++k) m.slots[k] = lm[62 + k];
  m.innerGap = (lm[66].y - lm[63].y) / m.d;
  // Released only after FbAnalyzeMouth, since the record stays reachable through fb.analyses
  // during that call.
  FbHeapFree(fb.heap, rec.upperLip);
  FbHeapFree(fb.heap, rec.lowerLip);
  FbHeapFree(fb.heap, rec.lipGap);
  return m;
}

// Draws one tile per face and joins them side by side. results[i] must belong to ph.faces[i], as
// the two are paired by index.
void DrawOverlay(const std::string& dir, const std::string& name, const cv::Mat& bgr,
                 const td::PhotoLabels& ph, const std::vector<MouthResult>& results) {
  std::vector<cv::Mat> tiles;
  for (size_t i = 0; i < results.size(); ++i) {
    const MouthResult& m = results[i];
    const td::FaceLabel& l = ph.faces[i];
    // The cut-out is 1.8 eye distances wide and 1.26 high, centred between the middle points of
    // the upper and lower lip.
    const double half = 0.9 * m.d;
    const cv::Point2d centre(l.points[35].x / 2 + l.points[41].x / 2,
                             l.points[35].y / 2 + l.points[41].y / 2);
    cv::Rect r((int)(centre.x - half), (int)(centre.y - half * 0.7), (int)(2 * half),
               (int)(1.4 * half));
    r &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    // A mouth outside the image leaves an empty rectangle; skipping it also keeps the scale below
    // from dividing by zero.
    if (r.width < 4 || r.height < 4) continue;
    const double f = 480.0 / r.width;
    cv::Mat tile;
    cv::resize(bgr(r), tile, cv::Size(), f, f, cv::INTER_CUBIC);
    // Maps image pixels to tile pixels from the clipped corner: with r.width 120 the scale is 4,
    // and a point 30 right of r.x is drawn at 120.
    auto P = [&](double x, double y) {
      return cv::Point((int)std::lround((x - r.x) * f), (int)std::lround((y - r.y) * f));
    };
    cv::Mat tint = tile.clone();
    for (const Pt& p : m.maskPoints)
      cv::circle(tint, P(p.x, p.y), std::max(1, (int)(f * m.crop.step / 2)),
                 cv::Scalar(255, 255, 0), -1);
    // Blended before the lines and labels are drawn, so the mask lets the lips show through while
    // the marks stay opaque.
    cv::addWeighted(tint, 0.5, tile, 0.5, 0, tile);
    const cv::Scalar colours[3] = {{0, 255, 0}, {0, 255, 255}, {255, 80, 0}};  // upper, gap, lower
    for (int k = 0; k < 3; ++k)
      for (size_t j = 0; j + 1 < m.curves[k].size(); ++j)
        cv::line(tile, P(m.curves[k][j].x, m.curves[k][j].y),
                 P(m.curves[k][j + 1].x, m.curves[k][j + 1].y), colours[k], 2);
    for (int p = 32; p <= 46; ++p)
      cv::circle(tile, P(l.points[p].x, l.points[p].y), 4,
                 p >= 44 ? cv::Scalar(255, 0, 255) : cv::Scalar(0, 0, 255), -1);
    for (const SFB_POINT& s : m.slots)
      cv::drawMarker(tile, P(s.x, s.y), cv::Scalar(255, 255, 255), cv::MARKER_CROSS, 14, 2);
    char text[160];
    std::snprintf(text, sizeof text, "lips %d mask %d (%d px) up %.3f gap %.3f low %.3f",
                  m.lipStatus, m.maskStatus, m.maskPixels, m.upper, m.gap, m.lower);
    cv::putText(tile, text, cv::Point(6, 20), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(255, 255, 255), 1);
    tiles.push_back(tile);
  }
  if (tiles.empty()) return;
  int height = 0;
  for (const cv::Mat& t : tiles) height = std::max(height, t.rows);
  // hconcat needs equal row counts, so shorter tiles are padded at the bottom.
  for (cv::Mat& t : tiles)
    if (t.rows < height) cv::copyMakeBorder(t, t, 0, height - t.rows, 0, 0, cv::BORDER_CONSTANT);
  cv::Mat sheet;
  cv::hconcat(tiles, sheet);
  cv::imwrite(dir + "/mouth-" + name + ".png", sheet);
}

// Measures each labelled face, prints a line for it, then judges the pooled figures. Single faces
// may miss; the limits apply to medians and shares over the whole set.
TEST(MouthPhotos, LipContoursFollowTheLabelledLips) {
  const td::LabelSet labels = td::loadLabels();
  const char* overlayDir = std::getenv("ORCADA_MOUTH_OVERLAY_DIR");
  const std::vector<std::string> drawn = {"sample1", "franck_02159", "astronaut"};
  MallocHeap heap;
  std::vector<MouthResult> all;
  for (const td::PhotoLabels& ph : labels.photos) {
    if (ph.faces.empty()) continue;
    const cv::Mat bgr = td::loadPhoto(ph.file);
    ASSERT_FALSE(bgr.empty()) << ph.file;
    Yuv420Photo photo;
    ToYuv420(bgr, &photo);
    std::vector<MouthResult> results;
    for (size_t i = 0; i < ph.faces.size(); ++i) {
      results.push_back(Analyse(heap, photo, ph.faces[i], (int)i + 1));
      results.back().heldOut = ph.split == td::Split::HeldOut;
      // Refers into results, so it holds only until the next push_back.
      const MouthResult& m = results.back();
      std::printf(
          "%-44s face %zu d %5.0f lips %3d mask %3d px %5d up %.3f gap %.3f low %.3f open %.3f "
          "inner %.3f offset %+.3f\n",
          ph.file.c_str(), i, m.d, m.lipStatus, m.maskStatus, m.maskPixels, m.upper, m.gap, m.lower,
          m.opening, m.innerGap, m.offset);
    }
    const std::string stem = std::filesystem::path(ph.file).stem().string();
    if (overlayDir && std::find(drawn.begin(), drawn.end(), stem) != drawn.end())
      DrawOverlay(overlayDir, stem, bgr, ph, results);
    all.insert(all.end(), results.begin(), results.end());
  }

  // The first pass takes all faces, held-out ones included, and carries the checks; the second
  // only prints the held-out figures.
  for (int part = 0; part < 2; ++part) {
    std::vector<double> up, low, gap, opening;
    int faces = 0, lips = 0, openings = 0;
    for (const MouthResult& m : all) {
      if (part == 1 && !m.heldOut) continue;
      ++faces;
      // Faces without lips lower the lip count but add nothing to the distances, so the medians
      // describe found lips only.
      if (m.lipStatus != SFB_OK) continue;
      ++lips;
      up.push_back(m.upper);
      low.push_back(m.lower);
      gap.push_back(m.gap);
      if (m.maskStatus == SFB_OK) {
        ++openings;
        opening.push_back(m.opening);
      }
    }
    std::printf(
        "%s: %d faces, lips present %d, opening found %d; median distance (eye distances) "
        "upper %.3f lower %.3f gap %.3f; share under 0.1: upper %.2f lower %.2f gap %.2f; "
        "median opening %.3f\n",
        part ? "held-out" : "all", faces, lips, openings, Median(up), Median(low), Median(gap),
        Share(up, 0.1), Share(low, 0.1), Share(gap, 0.1), Median(opening));
    if (part == 0) {
      RecordProperty("lipsPresent", lips);
      // Stops here when the set is too small for its medians and shares to mean much.
      ASSERT_GT(faces, 50);
      // Most faces get lips, and most of those lie on the labelled lips. Where they do
      // not, the crop that the eyes place missed the mouth or a shadow below the lower
      // lip won over the gap.
      EXPECT_GE(lips * 4, faces * 3) << "lips found on too few faces";
      EXPECT_LT(Median(gap), 0.06);
      EXPECT_LT(Median(up), 0.1);
      EXPECT_LT(Median(low), 0.1);
      EXPECT_GE(Share(gap, 0.1), 0.55);
      // Three quarters in whole numbers: 40 faces with lips need at least 30 openings.
      EXPECT_GE(openings * 4, lips * 3);
    }
  }
}

}  // namespace

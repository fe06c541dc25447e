/*
 * Turns a face network's raw score and regressor tensors into faces with a square box and six key
 * points, then reduces overlapping finds to one face per group. DecodeAnchors works in network
 * input pixels, so faces from differently turned copies must pass through MapFace before
 * MergeFaces, which compares boxes in one common frame. Roll, profile and the degenerate test are
 * then derived from the eyes, nose and box. The functions share no state and work only on their
 * arguments.
 */
#include "facelib/detector/FdBlazeFace.h"

#include <algorithm>
#include <cmath>

namespace fd {

namespace {

constexpr float kNested = 0.6f;

float Sigmoid(float logit) {
  // The clamp keeps std::exp finite for extreme logits.
  const float x = std::clamp(logit, -80.0f, 80.0f);
  return 1.0f / (1.0f + std::exp(-x));
}

void DecodeGroup(const float* scores, const float* boxes, int count, int cells, int perCell,
                 float cellSide, float minScore, std::vector<KeyFace>& out) {
  if (!scores || !boxes) return;
  for (int a = 0; a < count; ++a) {
    const float p = Sigmoid(scores[a]);
    // Written as a negation so that a NaN score is dropped too.
    if (!(p >= minScore)) continue;
    const int cell = a / perCell;
    // With 16 cells of side 16 and 2 anchors each, anchor 35 is in cell 17, column 1 and row 1, so
    // its centre is (24, 24).
    const float ax = (cell % cells + 0.5f) * cellSide, ay = (cell / cells + 0.5f) * cellSide;
    const float* r = boxes + (size_t)a * kRegressors;
    KeyFace f;
    f.score = p;
    f.centre = {ax + r[0], ay + r[1]};
    // The square side is the geometric mean of width and height; a negative one counts as zero,
    // giving a side that Degenerate rejects.
    f.side = std::sqrt(std::max(0.0f, r[2]) * std::max(0.0f, r[3]));
    for (int k = 0; k < kKeyPoints; ++k) f.pt[k] = {ax + r[4 + 2 * k], ay + r[5 + 2 * k]};
    out.push_back(f);
  }
}

// Intersection over union, or over the smaller box when that one lies mostly
// inside the other (a face box inside a face box is the same face).
float Overlap(const KeyFace& a, const KeyFace& b) {
  const float ha = a.side / 2, hb = b.side / 2;
  const float x0 = std::max(a.centre.x - ha, b.centre.x - hb);
  const float x1 = std::min(a.centre.x + ha, b.centre.x + hb);
  const float y0 = std::max(a.centre.y - ha, b.centre.y - hb);
  const float y1 = std::min(a.centre.y + ha, b.centre.y + hb);
  if (x1 <= x0 || y1 <= y0) return 0;
  const float inter = (x1 - x0) * (y1 - y0);
  const float smaller = std::min(a.side, b.side);
  // A side 10 box wholly inside a side 20 box has a union ratio of only 0.25, yet counts as a full
  // overlap here.
  if (inter >= kNested * smaller * smaller) return 1;
  return inter / (a.side * a.side + b.side * b.side - inter);
}

float EyeAngle(const KeyFace& f) {
  const cv::Point2f d = f.pt[kEye2] - f.pt[kEye1];
  return std::atan2(d.y, d.x);
}

}  // namespace

std::vector<KeyFace> DecodeAnchors(const AnchorOutputs& out, int inputSide, float minScore) {
  std::vector<KeyFace> faces;
  DecodeGroup(out.scoresFine, out.boxesFine, kAnchorsFine, 16, 2, inputSide / 16.0f, minScore,
              faces);
  DecodeGroup(out.scoresCoarse, out.boxesCoarse, kAnchorsCoarse, 8, 6, inputSide / 8.0f,
              minScore, faces);
  return faces;
}

KeyFace MapFace(const KeyFace& f, const cv::Matx23d& m) {
  auto map = [&m](cv::Point2f p) {
    return cv::Point2f((float)(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2)),
                       (float)(m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)));
  };
  KeyFace g = f;
  g.centre = map(f.centre);
  // For a similarity, the root of the determinant's magnitude is its scale.
  g.side = (float)(f.side * std::sqrt(std::abs(m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0))));
  for (int k = 0; k < kKeyPoints; ++k) g.pt[k] = map(f.pt[k]);
  return g;
}

std::vector<KeyFace> MergeFaces(std::vector<KeyFace> faces, float minOverlap) {
  std::stable_sort(faces.begin(), faces.end(),
                   [](const KeyFace& a, const KeyFace& b) { return a.score > b.score; });
  std::vector<KeyFace> merged;
  std::vector<bool> taken(faces.size(), false);
  for (size_t i = 0; i < faces.size(); ++i) {
    if (taken[i]) continue;
    const KeyFace& top = faces[i];
    const float topAngle = EyeAngle(top);
    double wBox = 0, wPts = 0, cx = 0, cy = 0, side = 0;
    cv::Point2d pts[kKeyPoints];
    for (size_t j = i; j < faces.size(); ++j) {
      // Candidates are measured against the strongest face only, so groups do not chain. The
      // strongest joins unconditionally, since a zero-sided box does not even overlap itself.
      if (taken[j] || (j != i && Overlap(top, faces[j]) <= minOverlap)) continue;
      taken[j] = true;
      const KeyFace& f = faces[j];
      const double w = f.score;
      wBox += w;
      cx += w * f.centre.x;
      cy += w * f.centre.y;
      side += w * f.side;
      float turn = std::abs(EyeAngle(f) - topAngle);
      // Angles wrap: 170 and -170 degrees differ by 340, which becomes 20.
      if (turn > (float)CV_PI) turn = 2 * (float)CV_PI - turn;
      if (turn <= (float)CV_PI / 4) {
        wPts += w;
        for (int k = 0; k < kKeyPoints; ++k) pts[k] += w * cv::Point2d(f.pt[k]);
      }
    }
    KeyFace m = top;
    m.centre = {(float)(cx / wBox), (float)(cy / wBox)};
    m.side = (float)(side / wBox);
    // The strongest face agrees with its own angle, so wPts includes at least its score.
    for (int k = 0; k < kKeyPoints; ++k) m.pt[k] = cv::Point2f(pts[k] / wPts);
    merged.push_back(m);
  }
  return merged;
}

int RollOf(const KeyFace& f) {
  int r = (int)std::lround(EyeAngle(f) * 180.0 / CV_PI);
  if (r <= -180) r += 360;
  if (r > 180) r -= 360;
  return r;
}

int ProfileOf(const KeyFace& f, float* nose) {
  const cv::Point2f e = f.pt[kEye2] - f.pt[kEye1];
  const float d = std::hypot(e.x, e.y);
  const cv::Point2f mid = (f.pt[kEye1] + f.pt[kEye2]) * 0.5f;
  // Eyes at x 40 and 80 on a level line with the nose at x 35 give -25 * 40 / 1600 = -0.625, hence
  // 90. Coinciding eyes give 0, a frontal face.
  const float along = d > 0 ? ((f.pt[kNose] - mid).dot(e)) / (d * d) : 0;
  if (nose) *nose = along;
  // The nose tip beyond an eye: the far side of the face is hidden.
  if (along < -kProfileNose) return 90;
  if (along > kProfileNose) return -90;
  return 0;
}

bool Degenerate(const KeyFace& f) {
  // Finiteness is tested first because NaN would slip through the size comparisons below.
  if (!std::isfinite(f.side) || !std::isfinite(f.centre.x) || !std::isfinite(f.centre.y))
    return true;
  for (const cv::Point2f& p : f.pt)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return true;
  if (f.side < 1) return true;
  const cv::Point2f e = f.pt[kEye2] - f.pt[kEye1];
  return std::hypot(e.x, e.y) < std::max(0.5f, 0.05f * f.side);
}

}  // namespace fd

#include "redeye/ReDetect.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace redeye {

namespace {

// Faces and eyes are searched on a copy whose longer side is at most this.
constexpr int kSearchSide = 1600;
// Faces smaller than this (pixels of the search copy) have pupils too small to cut out.
constexpr int kMinFace = 24;
// The pupil search runs on a copy of the eye box at most this wide.
constexpr int kPupilSearchWidth = 160;

std::string cascadeDir() {
  const char* dir = std::getenv("ORCADA_CASCADE_DIR");
  return (dir != nullptr && *dir != '\0') ? std::string(dir) : std::string("/usr/share/opencv4/haarcascades");
}

// The cascades are loaded once; a classifier is not meant to be run by two threads
// at once, so every search holds this lock.
struct Cascades {
  std::mutex lock;
  cv::CascadeClassifier face;
  cv::CascadeClassifier eye;
  bool loaded = false;
  std::string error;
};

Cascades& cascades() {
  static Cascades c;
  return c;
}

void loadCascades(Cascades& c) {
  if (c.loaded) return;
  const std::string dir = cascadeDir();
  const std::string faceFile = dir + "/haarcascade_frontalface_alt2.xml";
  const std::string eyeFile = dir + "/haarcascade_eye.xml";
  if (!c.face.load(faceFile)) throw std::runtime_error("cannot load " + faceFile);
  if (!c.eye.load(eyeFile)) throw std::runtime_error("cannot load " + eyeFile);
  c.loaded = true;
}

// Places where the eyes of a frontal face box of the cascade lie, in box sides.
constexpr double kEyeX[2] = {0.31, 0.69};
constexpr double kEyeY = 0.39;
constexpr double kEyeW = 0.30;
constexpr double kEyeH = 0.22;

cv::Rect2d geometricEye(const cv::Rect& f, int side) {
  const double cx = f.x + kEyeX[side] * f.width;
  const double cy = f.y + kEyeY * f.height;
  const double w = kEyeW * f.width, h = kEyeH * f.height;
  return {cx - w / 2, cy - h / 2, w, h};
}

double overlap(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double i = (a & b).area();
  const double u = a.area() + b.area() - i;
  return u > 0 ? i / u : 0.0;
}

}  // namespace

std::vector<EyeBox> findEyeBoxes(const cv::Mat& rgb8, uint32_t flags) {
  cv::Mat grey;
  cv::cvtColor(rgb8, grey, cv::COLOR_RGB2GRAY);
  cv::equalizeHist(grey, grey);

  Cascades& c = cascades();
  std::lock_guard<std::mutex> guard(c.lock);
  loadCascades(c);

  std::vector<EyeBox> out;
  if ((flags & RE_DETECT_FACES) == 0) {
    // Eyes alone, over the whole image: each hit is a box of its own.
    std::vector<cv::Rect> eyes;
    c.eye.detectMultiScale(grey, eyes, 1.1, 5, 0, cv::Size(12, 12));
    int n = 0;
    for (const cv::Rect& e : eyes) out.push_back({cv::Rect2d(e), n++, 0});
    return out;
  }

  std::vector<cv::Rect> faces;
  c.face.detectMultiScale(grey, faces, 1.08, 3, 0, cv::Size(kMinFace, kMinFace));
  std::sort(faces.begin(), faces.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  int faceIndex = 0;
  for (const cv::Rect& f : faces) {
    cv::Rect2d chosen[2] = {geometricEye(f, 0), geometricEye(f, 1)};
    if ((flags & RE_DETECT_EYES) != 0) {
      // The eye cascade in the upper part of the face; per side the hit nearest to
      // where an eye belongs, if it is near enough.
      const cv::Rect upper = cv::Rect(f.x, f.y + f.height / 6, f.width, f.height / 2) &
                             cv::Rect(0, 0, grey.cols, grey.rows);
      std::vector<cv::Rect> eyes;
      const int minEye = std::max(8, f.width / 9);
      c.eye.detectMultiScale(grey(upper), eyes, 1.1, 3, 0, cv::Size(minEye, minEye),
                             cv::Size(f.width / 2, f.width / 2));
      for (int side = 0; side < 2; ++side) {
        const cv::Rect2d expected = geometricEye(f, side);
        double best = 0.0;
        for (cv::Rect e : eyes) {
          e.x += upper.x;
          e.y += upper.y;
          const cv::Rect2d box(e);
          const double o = overlap(box, expected);
          if (o > best && o > 0.15) {
            best = o;
            chosen[side] = box;
          }
        }
      }
    }
    for (int side = 0; side < 2; ++side) out.push_back({chosen[side], faceIndex, side});
    ++faceIndex;
  }
  return out;
}

namespace {

// Redness of one pixel: how far red stands above green and blue, as a share of red.
// An orange cast (green above blue, as in skin and brown irises) counts against it;
// red pupils under flash are red to slightly magenta.
inline float redness(float r, float g, float b) {
  if (r < 0.08f) return 0.0f;
  const float excess = r - std::max(g, b) - 0.5f * std::max(0.0f, g - b);
  return std::max(0.0f, excess / r);
}

cv::Mat rednessMap(const cv::Mat& crop) {
  cv::Mat map(crop.size(), CV_32F);
  for (int y = 0; y < crop.rows; ++y) {
    const cv::Vec3f* p = crop.ptr<cv::Vec3f>(y);
    float* q = map.ptr<float>(y);
    for (int x = 0; x < crop.cols; ++x) q[x] = redness(p[x][0], p[x][1], p[x][2]);
  }
  return map;
}

float percentile(std::vector<float> v, double q) {
  if (v.empty()) return 0.0f;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(k), v.end());
  return v[k];
}

}  // namespace

bool findPupil(const cv::Mat& crop, const cv::Rect2d& eye, cv::Mat* maskOut, cv::Point2f* centerOut,
               float* radiusOut, float* scoreOut) {
  const cv::Rect eyeRect = cv::Rect(eye) & cv::Rect(0, 0, crop.cols, crop.rows);
  if (eyeRect.width < 6 || eyeRect.height < 4) return false;
  const cv::Mat red = rednessMap(crop);

  // The surroundings: the outer band of the eye box is skin, lids and white of the eye.
  std::vector<float> band;
  const int bx = std::max(1, eyeRect.width / 5), by = std::max(1, eyeRect.height / 5);
  for (int y = eyeRect.y; y < eyeRect.y + eyeRect.height; ++y)
    for (int x = eyeRect.x; x < eyeRect.x + eyeRect.width; ++x)
      if (x < eyeRect.x + bx || x >= eyeRect.x + eyeRect.width - bx || y < eyeRect.y + by ||
          y >= eyeRect.y + eyeRect.height - by)
        band.push_back(red.at<float>(y, x));
  const float surround = percentile(band, 0.75);
  const float threshold = std::clamp(surround + 0.22f, 0.35f, 0.70f);

  cv::Mat candidate = red > threshold;
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(candidate(eyeRect), labels, stats, centroids, 8, CV_32S);

  const double boxW = eyeRect.width, boxH = eyeRect.height;
  const double ecx = eyeRect.width / 2.0, ecy = eyeRect.height / 2.0;
  int bestLabel = -1;
  float bestScore = 0.0f;
  cv::Mat bestHull;
  for (int i = 1; i < n; ++i) {
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    const int l = stats.at<int>(i, cv::CC_STAT_LEFT), t = stats.at<int>(i, cv::CC_STAT_TOP);
    const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    if (area < 4) continue;
    // A red patch that runs out of the eye box is skin, a lid or a reflection, not a pupil.
    if (l == 0 || t == 0 || l + w == eyeRect.width || t + h == eyeRect.height) continue;
    const double diameter = 2.0 * std::sqrt(area / CV_PI);
    if (diameter < 0.05 * boxW || diameter > 0.5 * boxW) continue;
    if (std::max(w, h) > 2.2 * std::min(w, h)) continue;
    const double cx = centroids.at<double>(i, 0), cy = centroids.at<double>(i, 1);
    const double offX = std::abs(cx - ecx) / boxW, offY = std::abs(cy - ecy) / boxH;
    if (offX > 0.35 || offY > 0.35) continue;

    // Shape: the convex hull closes the notch or hole of the catch-light.
    cv::Mat comp = labels == i;
    std::vector<cv::Point> points;
    cv::findNonZero(comp, points);
    std::vector<cv::Point> hull;
    cv::convexHull(points, hull);
    cv::Mat filled = cv::Mat::zeros(comp.size(), CV_8U);
    cv::fillConvexPoly(filled, hull, cv::Scalar(255));
    const double hullArea = cv::countNonZero(filled);
    const double fill = area / std::max(1.0, hullArea);
    const double roundness = hullArea / (CV_PI / 4.0 * w * h);
    if (fill < 0.55 || roundness < 0.6) continue;

    // Redness against the ring around it.
    cv::Mat ring;
    const int grow = std::max(2, static_cast<int>(std::lround(diameter * 0.35)));
    cv::dilate(filled, ring, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * grow + 1, 2 * grow + 1)));
    ring &= ~filled;
    const cv::Mat redEye = red(eyeRect);
    const double inside = cv::mean(redEye, comp)[0];
    const double around = cv::mean(redEye, ring)[0];
    const double contrast = inside - around;
    if (contrast < 0.2) continue;

    const double centrality = 1.0 - std::hypot(offX, offY);
    const float score = static_cast<float>(std::clamp(contrast * 1.5, 0.0, 1.0) * fill * centrality);
    if (score > bestScore) {
      bestScore = score;
      bestLabel = i;
      bestHull = filled;
    }
  }
  if (bestLabel < 0) return false;

  cv::Mat mask = cv::Mat::zeros(crop.size(), CV_8U);
  bestHull.copyTo(mask(eyeRect));
  const cv::Moments mo = cv::moments(mask, true);
  *maskOut = mask;
  *centerOut = cv::Point2f(static_cast<float>(mo.m10 / mo.m00), static_cast<float>(mo.m01 / mo.m00));
  *radiusOut = static_cast<float>(std::sqrt(mo.m00 / CV_PI));
  *scoreOut = bestScore;
  return true;
}

std::vector<Pupil> detectPupils(const ImageView& analysis, const ImageView& full, uint32_t flags) {
  const cv::Mat search = toRgb8(analysis, kSearchSide);
  const std::vector<EyeBox> eyes = findEyeBoxes(search, flags);
  const bool refine = (flags & RE_DETECT_REFINE) != 0;
  const ImageView& source = refine ? full : analysis;
  // Search copy -> source and source -> full frame.
  const double toSourceX = static_cast<double>(source.width) / search.cols;
  const double toSourceY = static_cast<double>(source.height) / search.rows;
  const double toFullX = static_cast<double>(full.width) / source.width;
  const double toFullY = static_cast<double>(full.height) / source.height;

  std::vector<Pupil> pupils;
  for (const EyeBox& e : eyes) {
    const cv::Rect2d box(e.box.x * toSourceX, e.box.y * toSourceY, e.box.width * toSourceX,
                         e.box.height * toSourceY);
    // The crop keeps a margin around the eye box for the ring measure.
    const double mx = box.width * 0.15, my = box.height * 0.15;
    const cv::Rect crop = cv::Rect(cv::Point(static_cast<int>(std::floor(box.x - mx)),
                                             static_cast<int>(std::floor(box.y - my))),
                                   cv::Point(static_cast<int>(std::ceil(box.br().x + mx)),
                                             static_cast<int>(std::ceil(box.br().y + my)))) &
                          cv::Rect(0, 0, source.width, source.height);
    if (crop.width < 8 || crop.height < 6) continue;
    cv::Mat pixels = cropRgbFloat(source, crop);
    double f = 1.0;
    if (crop.width > kPupilSearchWidth) {
      f = static_cast<double>(kPupilSearchWidth) / crop.width;
      cv::Mat small;
      cv::resize(pixels, small, cv::Size(kPupilSearchWidth, std::max(1, cvRound(crop.height * f))), 0, 0,
                 cv::INTER_AREA);
      pixels = small;
    }
    const cv::Rect2d eyeInCrop((box.x - crop.x) * f, (box.y - crop.y) * f, box.width * f, box.height * f);
    cv::Mat mask;
    cv::Point2f center;
    float radius = 0, score = 0;
    if (!findPupil(pixels, eyeInCrop, &mask, &center, &radius, &score)) continue;

    // Back to the source's resolution, then into the full frame.
    const double sx = toFullX / f, sy = toFullY / f;
    const cv::Size frameSize(std::max(1, cvRound(mask.cols * sx)), std::max(1, cvRound(mask.rows * sy)));
    cv::Mat big;
    cv::resize(mask, big, frameSize, 0, 0, cv::INTER_LINEAR);
    big = big > 127;
    const double frameRadius = radius * std::sqrt(sx * sy);
    // A soft edge of about a tenth of the radius (at least a pixel) on each side of
    // the pupil's border: grow by it, then blur over it.
    const int soft = std::max(1, static_cast<int>(std::lround(frameRadius * 0.12)));
    cv::Mat padded;
    cv::copyMakeBorder(big, padded, 3 * soft, 3 * soft, 3 * soft, 3 * soft, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::dilate(padded, padded, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * soft + 1, 2 * soft + 1)));
    cv::GaussianBlur(padded, padded, cv::Size(), soft * 0.8, soft * 0.8);
    const cv::Rect used = cv::boundingRect(padded);
    if (used.empty()) continue;
    const int originX = cvRound(crop.x * toFullX) - 3 * soft;
    const int originY = cvRound(crop.y * toFullY) - 3 * soft;
    cv::Rect rect(originX + used.x, originY + used.y, used.width, used.height);
    const cv::Rect clipped = rect & cv::Rect(0, 0, full.width, full.height);
    if (clipped.empty()) continue;
    Pupil p;
    p.rect = clipped;
    p.mask = padded(cv::Rect(used.x + clipped.x - rect.x, used.y + clipped.y - rect.y, clipped.width,
                             clipped.height)).clone();
    p.center = cv::Point2f(static_cast<float>((crop.x + center.x / f) * toFullX),
                           static_cast<float>((crop.y + center.y / f) * toFullY));
    p.radius = static_cast<float>(frameRadius);
    p.score = score;
    p.face = e.face;
    p.eye = e.eye;
    pupils.push_back(std::move(p));
  }
  return pupils;
}

}  // namespace redeye

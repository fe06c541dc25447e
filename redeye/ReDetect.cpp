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
// Eyes searched without a face are those of close-ups: at least this share of the
// shorter side (and this many pixels). Smaller hits are mostly texture and clothing.
constexpr int kMinLoneEye = 16;
constexpr double kLoneEyeShare = 0.15;
// The pupil search runs on a copy of the eye box at most this wide.
constexpr int kPupilSearchWidth = 160;
// Red (0..1) below which a pixel cannot belong to a red pupil.
constexpr float kMinRed = 0.15f;
// How far red must stand above green and blue (0..1): dark lashes and liner take a
// reddish chromaticity from noise and compression without standing out in value.
constexpr float kMinExcess = 0.08f;
// The redness a pupil pixel needs: this much above the redness that one in ten pixels
// of the surroundings reaches, but never less than the floor nor more than the
// ceiling; and the mean redness of a pupil must stand this far above its ring.
constexpr float kRedMargin = 0.06f;
constexpr float kRedFloor = 0.09f;
constexpr float kRedCeiling = 0.25f;
constexpr float kMinContrast = 0.08f;
// The ring around a pupil may be at most this red on the mean, and the pupil must be
// at least this many times as red as its ring.
constexpr double kMaxRingRed = 0.035;
constexpr double kMinRingRatio = 3.5;
// At most this share of a pupil's hull may lie outside its red part and be darker
// than this share of the red part's brightness.
constexpr double kMaxDarkHoles = 0.1;
constexpr double kDarkHole = 0.5;
// The rim around a pupil: pixels at least this share of the threshold red, at most
// this share of the pupil's radius beyond it.
constexpr float kRimShare = 0.5f;
constexpr double kRimReach = 0.35;
// Width of the soft edge of a pupil's mask on each side of its border, as a share of
// the pupil's radius (at least a pixel).
constexpr double kSoftEdge = 0.12;
// Mean red (0..1) and largest hue (degrees, red = 0, orange = 30) of a pupil.
constexpr double kMinMeanRed = 0.28;
constexpr double kMaxHue = 20.0;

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

// The patch of a face box whose median colour is the face's skin: cheeks and nose
// between the eyes and the mouth.
constexpr double kSkinX0 = 0.22, kSkinX1 = 0.78;
constexpr double kSkinY0 = 0.55, kSkinY1 = 0.72;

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
  // The face cascade sees an equalised copy; the eye cascade over the whole image does
  // better on the plain one (equalising a close-up of eyes flattens them).
  cv::Mat plain, grey;
  cv::cvtColor(rgb8, plain, cv::COLOR_RGB2GRAY);
  cv::equalizeHist(plain, grey);

  Cascades& c = cascades();
  std::lock_guard<std::mutex> guard(c.lock);
  loadCascades(c);

  std::vector<EyeBox> out;
  std::vector<cv::Rect> faces;
  if ((flags & RE_DETECT_FACES) != 0)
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
    const cv::Rect2d skin(f.x + kSkinX0 * f.width, f.y + kSkinY0 * f.height, (kSkinX1 - kSkinX0) * f.width,
                          (kSkinY1 - kSkinY0) * f.height);
    for (int side = 0; side < 2; ++side) out.push_back({chosen[side], skin, faceIndex, side});
    ++faceIndex;
  }
  if ((flags & RE_DETECT_EYES) != 0) {
    // Eyes of a close-up that shows too little of the face for the face search: the
    // eye cascade over the whole image for large eyes, each hit outside every face
    // found an eye of its own.
    std::vector<cv::Rect> eyes;
    const int minEye = std::max(kMinLoneEye, static_cast<int>(kLoneEyeShare * std::min(plain.cols, plain.rows)));
    c.eye.detectMultiScale(plain, eyes, 1.05, 3, 0, cv::Size(minEye, minEye));
    std::sort(eyes.begin(), eyes.end(),
              [](const cv::Rect& a, const cv::Rect& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    for (const cv::Rect& e : eyes) {
      const cv::Point centre(e.x + e.width / 2, e.y + e.height / 2);
      bool inFace = false;
      for (const cv::Rect& f : faces) inFace = inFace || f.contains(centre);
      if (!inFace) out.push_back({cv::Rect2d(e), cv::Rect2d(), faceIndex++, 0});
    }
  }
  return out;
}

namespace {

// Redness is measured against the eye's surroundings, so that a colour cast of the
// photograph (a green or yellow skin under fluorescent light, a warm one under
// tungsten) does not move it: in chromaticity (each sample over the sum of the
// three) it is how far a pixel's red share stands above the surroundings' plus how
// far its green share stands below. Skin, lids, brown irises and the pink of an
// eye's corner stay near the surroundings; red pupils stand well above them.
cv::Mat chromaOf(const cv::Mat& crop, cv::Mat* bright) {
  cv::Mat chroma(crop.size(), CV_32FC2);
  *bright = cv::Mat(crop.size(), CV_8U);
  for (int y = 0; y < crop.rows; ++y) {
    const cv::Vec3f* p = crop.ptr<cv::Vec3f>(y);
    cv::Vec2f* q = chroma.ptr<cv::Vec2f>(y);
    uint8_t* b = bright->ptr<uint8_t>(y);
    for (int x = 0; x < crop.cols; ++x) {
      const float sum = p[x][0] + p[x][1] + p[x][2];
      q[x] = sum > 1e-4f ? cv::Vec2f(p[x][0] / sum, p[x][1] / sum) : cv::Vec2f(1.0f / 3, 1.0f / 3);
      // Below this red the chromaticity is mostly noise (dark lashes, the iris rim);
      // and whatever the surroundings, a red pupil's hue is red to magenta, never the
      // orange of skin, freckles or a brown iris (green well above blue).
      const float r = p[x][0], g = p[x][1], bl = p[x][2];
      b[x] = (r >= kMinRed && r - std::max(g, bl) >= kMinExcess && g - bl <= 0.5f * (r - g)) ? 255 : 0;
    }
  }
  return chroma;
}

float percentile(std::vector<float> v, double q) {
  if (v.empty()) return 0.0f;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(k), v.end());
  return v[k];
}

}  // namespace

bool medianChroma(const cv::Mat& pixels, Chroma* out) {
  std::vector<float> rs, gs;
  for (int y = 0; y < pixels.rows; ++y) {
    const cv::Vec3f* p = pixels.ptr<cv::Vec3f>(y);
    for (int x = 0; x < pixels.cols; ++x) {
      const float sum = p[x][0] + p[x][1] + p[x][2];
      if (sum < 3 * kMinRed) continue;
      rs.push_back(p[x][0] / sum);
      gs.push_back(p[x][1] / sum);
    }
  }
  // Too few for a median that means anything: the patch is in shadow or tiny.
  if (rs.size() < 16) return false;
  *out = Chroma{percentile(std::move(rs), 0.5), percentile(std::move(gs), 0.5)};
  return true;
}

bool findPupil(const cv::Mat& crop, const cv::Rect2d& eye, const Chroma* skinRef, cv::Mat* maskOut, cv::Point2f* centerOut,
               float* radiusOut, float* scoreOut) {
  const cv::Rect eyeRect = cv::Rect(eye) & cv::Rect(0, 0, crop.cols, crop.rows);
  if (eyeRect.width < 6 || eyeRect.height < 4) return false;
  cv::Mat bright;
  const cv::Mat chroma = chromaOf(crop, &bright);

  // The surroundings: the outer band of the eye box is skin, lids and white of the eye.
  const int bx = std::max(1, eyeRect.width / 5), by = std::max(1, eyeRect.height / 5);
  const cv::Rect inner(eyeRect.x + bx, eyeRect.y + by, eyeRect.width - 2 * bx, eyeRect.height - 2 * by);
  auto forBand = [&](auto&& visit) {
    for (int y = eyeRect.y; y < eyeRect.y + eyeRect.height; ++y)
      for (int x = eyeRect.x; x < eyeRect.x + eyeRect.width; ++x)
        if (!inner.contains(cv::Point(x, y))) visit(x, y);
  };
  Chroma skin;
  if (skinRef != nullptr) {
    skin = *skinRef;
  } else {
    std::vector<float> bandR, bandG;
    forBand([&](int x, int y) {
      const cv::Vec2f c = chroma.at<cv::Vec2f>(y, x);
      bandR.push_back(c[0]);
      bandG.push_back(c[1]);
    });
    skin = Chroma{percentile(bandR, 0.5), percentile(bandG, 0.5)};
  }
  cv::Mat red(crop.size(), CV_32F);
  for (int y = 0; y < crop.rows; ++y) {
    const cv::Vec2f* c = chroma.ptr<cv::Vec2f>(y);
    const uint8_t* b = bright.ptr<uint8_t>(y);
    float* q = red.ptr<float>(y);
    for (int x = 0; x < crop.cols; ++x)
      q[x] = b[x] != 0 ? std::max(0.0f, (c[x][0] - skin.r) - (c[x][1] - skin.g)) : 0.0f;
  }
  std::vector<float> bandRed;
  forBand([&](int x, int y) { bandRed.push_back(red.at<float>(y, x)); });
  const float surround = percentile(bandRed, 0.9);
  const float threshold = std::clamp(surround + kRedMargin, kRedFloor, kRedCeiling);

  cv::Mat candidate = red > threshold;
  // A catch-light or a lash across the pupil splits it; closing joins the pieces.
  const int join = std::max(1, eyeRect.width / 40);
  cv::morphologyEx(candidate, candidate, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * join + 1, 2 * join + 1)));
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
    // What the hull adds to the patch must be the catch-light or the pupil's rim, not
    // a dark pupil inside a reddish iris: few of its pixels may be much darker than
    // the red part.
    if (hullArea - area > kMaxDarkHoles * hullArea) {
      const cv::Scalar compMean = cv::mean(crop(eyeRect), comp);
      const double limit = kDarkHole * (compMean[0] + compMean[1] + compMean[2]);
      int dark = 0;
      const cv::Mat eyePixels = crop(eyeRect);
      for (int y = 0; y < filled.rows; ++y)
        for (int x = 0; x < filled.cols; ++x)
          if (filled.at<uint8_t>(y, x) != 0 && comp.at<uint8_t>(y, x) == 0) {
            const cv::Vec3f p = eyePixels.at<cv::Vec3f>(y, x);
            dark += (p[0] + p[1] + p[2] < limit) ? 1 : 0;
          }
      if (dark > kMaxDarkHoles * hullArea) continue;
    }

    // Redness against the ring around it.
    cv::Mat ring;
    const int grow = std::max(2, static_cast<int>(std::lround(diameter * 0.35)));
    cv::dilate(filled, ring, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * grow + 1, 2 * grow + 1)));
    ring &= ~filled;
    const cv::Mat redEye = red(eyeRect);
    const double inside = cv::mean(redEye, comp)[0];
    const double around = cv::mean(redEye, ring)[0];
    const double contrast = inside - around;
    if (contrast < kMinContrast) continue;
    // The ring (iris, sclera, lid) must be nearly free of red: a reddish lid or a
    // flushed skin around a red patch makes it part of the skin, not a pupil.
    if (around > kMaxRingRed || inside < kMinRingRatio * around) continue;
    // Its mean colour: bright enough to be the flash's reflection and not a shadow, and
    // red rather than orange.
    const cv::Scalar mean = cv::mean(crop(eyeRect), comp);
    if (mean[0] < kMinMeanRed) continue;
    const double lo = std::min(mean[1], mean[2]);
    const double hue = 60.0 * (mean[1] - mean[2]) / std::max(1e-6, mean[0] - lo);
    if (hue > kMaxHue) continue;

    const double centrality = 1.0 - std::hypot(offX, offY);
    const float score = static_cast<float>(std::clamp(contrast / (2.0 * kMinContrast) , 0.0, 1.0) * fill * centrality);
    if (score > bestScore) {
      bestScore = score;
      bestLabel = i;
      bestHull = filled;
    }
  }
  if (bestLabel < 0) return false;

  // The pupil's rim is a blend of red and iris: grow into the pixels around it that are
  // at least half as red as the threshold asks, a little beyond the hull only.
  const double bestRadius = std::sqrt(cv::countNonZero(bestHull) / CV_PI);
  const int reach = std::max(1, static_cast<int>(std::lround(bestRadius * kRimReach)));
  cv::Mat near;
  cv::dilate(bestHull, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1)));
  cv::Mat rim = (red(eyeRect) > kRimShare * threshold) & near;
  rim |= bestHull;
  cv::Mat rimLabels;
  cv::connectedComponents(rim, rimLabels, 8, CV_32S);
  std::vector<cv::Point> grownPoints;
  {
    // The piece of the rim that holds the hull's centre pixel.
    const cv::Moments hm = cv::moments(bestHull, true);
    const cv::Point c(static_cast<int>(hm.m10 / hm.m00), static_cast<int>(hm.m01 / hm.m00));
    int label = rimLabels.at<int>(c);
    if (label == 0) {
      std::vector<cv::Point> hp;
      cv::findNonZero(bestHull, hp);
      label = rimLabels.at<int>(hp.front());
    }
    cv::findNonZero(rimLabels == label, grownPoints);
  }
  std::vector<cv::Point> grownHull;
  cv::convexHull(grownPoints, grownHull);
  cv::Mat grown = cv::Mat::zeros(bestHull.size(), CV_8U);
  cv::fillConvexPoly(grown, grownHull, cv::Scalar(255));

  cv::Mat mask = cv::Mat::zeros(crop.size(), CV_8U);
  grown.copyTo(mask(eyeRect));
  // Centre and radius are the pupil's own (without the rim).
  cv::Mat core = cv::Mat::zeros(crop.size(), CV_8U);
  bestHull.copyTo(core(eyeRect));
  const cv::Moments mo = cv::moments(core, true);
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
    Chroma skin;
    bool haveSkin = false;
    if (!e.skin.empty()) {
      const cv::Rect patch = cv::Rect(cvRound(e.skin.x * toSourceX), cvRound(e.skin.y * toSourceY),
                                      std::max(1, cvRound(e.skin.width * toSourceX)),
                                      std::max(1, cvRound(e.skin.height * toSourceY))) &
                             cv::Rect(0, 0, source.width, source.height);
      if (!patch.empty()) {
        cv::Mat skinPixels = cropRgbFloat(source, patch);
        if (skinPixels.cols > kPupilSearchWidth) {
          const double g = static_cast<double>(kPupilSearchWidth) / skinPixels.cols;
          cv::resize(skinPixels, skinPixels, cv::Size(), g, g, cv::INTER_AREA);
        }
        haveSkin = medianChroma(skinPixels, &skin);
      }
    }
    cv::Mat mask;
    cv::Point2f center;
    float radius = 0, score = 0;
    if (!findPupil(pixels, eyeInCrop, haveSkin ? &skin : nullptr, &mask, &center, &radius, &score)) continue;

    // Back to the source's resolution, then into the full frame.
    const double sx = toFullX / f, sy = toFullY / f;
    const cv::Size frameSize(std::max(1, cvRound(mask.cols * sx)), std::max(1, cvRound(mask.rows * sy)));
    cv::Mat big;
    cv::resize(mask, big, frameSize, 0, 0, cv::INTER_LINEAR);
    big = big > 127;
    const double frameRadius = radius * std::sqrt(sx * sy);
    // The soft edge on each side of the pupil's border: grow by it, then blur over it.
    const int soft = std::max(1, static_cast<int>(std::lround(frameRadius * kSoftEdge)));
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

#include "facelib/detector/FdDetector.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kMaxAngles = 64;

struct Cascades {
  cv::CascadeClassifier frontal;  // Haar: the upright search
  cv::CascadeClassifier turned;   // LBP: the quicker search of the turned copies
  cv::CascadeClassifier profile;
  cv::CascadeClassifier eye;
  bool loaded = false;
};

// Each cascade is read once per process.
Cascades& LoadCascades() {
  static Cascades cascades;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string root = FdCascadeFolder();
    auto load = [&](cv::CascadeClassifier& c, const char* file) {
      const std::string path = root + "/" + file;
      bool ok = false;
      try {
        ok = c.load(path);
      } catch (const cv::Exception&) {
        ok = false;
      }
      if (!ok) std::fprintf(stderr, "facora: cannot load the cascade %s\n", path.c_str());
      return ok;
    };
    const bool f = load(cascades.frontal, "haarcascades/haarcascade_frontalface_alt2.xml");
    const bool t = load(cascades.turned, "lbpcascades/lbpcascade_frontalface.xml");
    const bool p = load(cascades.profile, "lbpcascades/lbpcascade_profileface.xml");
    const bool e = load(cascades.eye, "haarcascades/haarcascade_eye.xml");
    cascades.loaded = f && t && p && e;
  });
  return cascades;
}

// OpenCV's own worker threads and OpenCL are off while the detector runs; the
// caller's settings come back afterwards.
class SerialOpenCv {
 public:
  SerialOpenCv() : threads_(cv::getNumThreads()), opencl_(cv::ocl::useOpenCL()) {
    cv::setNumThreads(1);
    cv::ocl::setUseOpenCL(false);
  }
  ~SerialOpenCv() {
    cv::ocl::setUseOpenCL(opencl_);
    cv::setNumThreads(threads_);
  }
  SerialOpenCv(const SerialOpenCv&) = delete;
  SerialOpenCv& operator=(const SerialOpenCv&) = delete;

 private:
  int threads_;
  bool opencl_;
};

}  // namespace

struct FdDetector {
  const FdDetectorOps* ops;
  FbHeap* heap;
  uint32_t options;
  uint32_t minFace, maxFace;
  uint32_t sensitivityA, sensitivityB;
  int16_t angles[kMaxAngles];
  int32_t angleCount;
  FdFace* faces;
  int32_t count;
};

namespace {

// ---- geometry of a search -------------------------------------------------

struct Candidate {
  cv::Point2d centre; // image pixels
  double size;        // face box side, image pixels
  double w, h;
  int roll;           // degrees, clockwise on screen
  int angle;          // search angle
  int confidence;
  int profile;        // 0, or +-90
  cv::Point2d eye[2]; // image-left eye of the upright face first
  double eyeSize[2];
  int eyesFound;
};

int NormaliseAngle(int a) {
  a %= 360;
  if (a <= -180) a += 360;
  if (a > 180) a -= 360;
  return a;
}

// The image turned counter-clockwise on screen by angle (so a face whose eye line
// runs at +angle comes out upright), on a canvas that holds all of it, and the
// map back from the canvas to the image.
struct Turned {
  cv::Mat image;
  cv::Matx23d back;
};

Turned Turn(const cv::Mat& grey, int angle) {
  Turned t;
  if (angle == 0) {
    t.image = grey;
    t.back = cv::Matx23d(1, 0, 0, 0, 1, 0);
    return t;
  }
  const double rad = angle * CV_PI / 180.0;
  double c = std::cos(rad), s = std::sin(rad);
  if (std::abs(c) < 1e-12) c = 0;
  if (std::abs(s) < 1e-12) s = 0;
  const double W = grey.cols, H = grey.rows;
  const int nw = (int)std::lround(std::abs(W * c) + std::abs(H * s));
  const int nh = (int)std::lround(std::abs(W * s) + std::abs(H * c));
  // Forward map (image -> canvas) about the pixel centres: counter-clockwise on
  // screen in y-down axes is [c s; -s c].
  const double cx = (W - 1) / 2, cy = (H - 1) / 2, ncx = (nw - 1) / 2.0, ncy = (nh - 1) / 2.0;
  cv::Matx23d fwd(c, s, ncx - c * cx - s * cy, -s, c, ncy + s * cx - c * cy);
  cv::warpAffine(grey, t.image, fwd, cv::Size(nw, nh), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar(128));
  cv::Mat inv;
  cv::invertAffineTransform(cv::Mat(fwd), inv);
  t.back = cv::Matx23d(inv);
  return t;
}

cv::Point2d Apply(const cv::Matx23d& m, cv::Point2d p) {
  return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
}

int NeighboursFor(uint32_t sensitivity, int base) {
  if (sensitivity == 0) sensitivity = 100;
  const int n = (int)std::lround(base * 100.0 / sensitivity);
  return std::clamp(n, 1, 12);
}

// Eyes of an upright face: the eye cascade within the upper part of the face box;
// missing eyes are placed where the face's proportions put them.
void FindEyes(Cascades& cc, const cv::Mat& upright, const cv::Rect& face, bool search,
              cv::Point2d eye[2], double eyeSize[2], int* found) {
  const double fx = face.x, fy = face.y, fw = face.width, fh = face.height;
  // Proportions of a frontal face box of the cascade.
  cv::Point2d est[2] = {{fx + 0.30 * fw, fy + 0.38 * fh}, {fx + 0.70 * fw, fy + 0.38 * fh}};
  const double estSize = 0.22 * fw;
  eye[0] = est[0];
  eye[1] = est[1];
  eyeSize[0] = eyeSize[1] = estSize;
  *found = 0;
  if (!search) return;
  cv::Rect upper(face.x, face.y + face.height / 8, face.width, face.height * 9 / 20);
  upper &= cv::Rect(0, 0, upright.cols, upright.rows);
  if (upper.width < 8 || upper.height < 8) return;
  // The eye cascade's window is 20 pixels: the band of the eyes is searched at a
  // size where a face is 160 pixels wide.
  const double zoom = 160.0 / face.width;
  cv::Mat band;
  cv::resize(upright(upper), band, cv::Size(), zoom, zoom, zoom > 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
  std::vector<cv::Rect> eyes;
  std::vector<int> votes;
  cc.eye.detectMultiScale(band, eyes, votes, 1.1, 2, 0, cv::Size(20, 20), cv::Size(80, 80));
  for (cv::Rect& r : eyes)
    r = cv::Rect((int)std::lround(r.x / zoom), (int)std::lround(r.y / zoom),
                 (int)std::lround(r.width / zoom), (int)std::lround(r.height / zoom));
  int best[2] = {-1, -1};
  double bestScore[2] = {0, 0};
  for (size_t i = 0; i < eyes.size(); ++i) {
    const cv::Point2d c(upper.x + eyes[i].x + eyes[i].width / 2.0,
                        upper.y + eyes[i].y + eyes[i].height / 2.0);
    const int side = c.x < fx + fw / 2 ? 0 : 1;
    // Prefer eyes near where the face's proportions expect them.
    const double d = cv::norm(c - est[side]) / fw;
    if (d > 0.25) continue;
    const double score = (votes.empty() ? 1 : votes[i]) / (1.0 + 8 * d);
    if (best[side] < 0 || score > bestScore[side]) {
      best[side] = (int)i;
      bestScore[side] = score;
    }
  }
  for (int side = 0; side < 2; ++side) {
    if (best[side] < 0) continue;
    const cv::Rect& r = eyes[best[side]];
    eye[side] = {upper.x + r.x + r.width / 2.0, upper.y + r.y + r.height / 2.0};
    eyeSize[side] = std::max(r.width, r.height);
    ++*found;
  }
  // Two eyes must make a pair: level within a quarter face and a plausible
  // distance apart; otherwise the weaker one is dropped.
  if (*found == 2) {
    const cv::Point2d d = eye[1] - eye[0];
    if (std::abs(d.y) > 0.25 * fw || d.x < 0.25 * fw || d.x > 0.7 * fw) {
      const int weaker = bestScore[0] < bestScore[1] ? 0 : 1;
      best[weaker] = -1;
      eye[weaker] = est[weaker];
      eyeSize[weaker] = estSize;
      *found = 1;
    }
  }
  // One eye found: the other mirrors it across the face's vertical midline.
  if (*found == 1) {
    const int have = best[0] >= 0 ? 0 : 1;
    eye[1 - have] = {2 * (fx + fw / 2) - eye[have].x, eye[have].y};
    eyeSize[1 - have] = eyeSize[have];
  }
}

bool SameFace(const Candidate& a, const Candidate& b) {
  const double d = cv::norm(a.centre - b.centre);
  const double s = std::min(a.size, b.size), l = std::max(a.size, b.size);
  return d < 0.5 * l && l < 2.2 * s;
}

// Keeps the better of two candidates for one face: frontal before profile, then
// eyes confirmed by the cascade, then the stronger vote; the earlier on ties.
bool Better(const Candidate& a, const Candidate& b) {
  if ((a.profile == 0) != (b.profile == 0)) return a.profile == 0;
  const int ea = std::min(a.eyesFound, 2), eb = std::min(b.eyesFound, 2);
  if (ea != eb) return ea > eb;
  return a.confidence > b.confidence;
}

void AddCandidate(std::vector<Candidate>& all, const Candidate& c, bool merge) {
  if (merge) {
    for (Candidate& other : all) {
      if (SameFace(other, c)) {
        if (Better(c, other)) other = c;
        return;
      }
    }
  }
  all.push_back(c);
}

struct SearchSettings {
  int minSize, maxSize; // in image pixels
  int neighboursUpright, neighboursTurned;
  int strongVotes; // votes that make a face without both eyes seen
  bool eyes, merge;
};

// Searches one turned copy with a cascade and adds what it finds.
// primary: the upright frontal search, whose faces need no eye to be kept.
void SearchTurned(Cascades& cc, cv::CascadeClassifier& cascade, const cv::Mat& search,
                  double scale, int angle, int profile, bool mirrored, bool primary, double scaleFactor,
                  const SearchSettings& st, std::vector<Candidate>& all) {
  Turned t = Turn(search, angle);
  cv::Mat img = t.image;
  if (mirrored) cv::flip(t.image, img, 1);
  std::vector<cv::Rect> rects;
  std::vector<int> votes;
  const int neighbours = primary ? st.neighboursUpright : st.neighboursTurned;
  const int minSize = std::max(20, (int)std::lround(st.minSize * scale));
  const int maxSize = st.maxSize > 0 ? (int)std::lround(st.maxSize * scale) : 0;
  cascade.detectMultiScale(img, rects, votes, scaleFactor, neighbours, 0,
                           cv::Size(minSize, minSize),
                           maxSize > 0 ? cv::Size(maxSize, maxSize) : cv::Size());
  for (size_t i = 0; i < rects.size(); ++i) {
    cv::Rect r = rects[i];
    Candidate c{};
    c.confidence = votes.empty() ? 1 : votes[i];
    c.angle = angle;
    c.profile = profile;
    // Eyes are looked for in the upright (unmirrored) copy.
    cv::Rect upright = r;
    if (mirrored) upright.x = img.cols - r.x - r.width;
    cv::Point2d eyes[2];
    double eyeSize[2];
    FindEyes(cc, t.image, upright, st.eyes, eyes, eyeSize, &c.eyesFound);
    const cv::Point2d centreUp(upright.x + upright.width / 2.0, upright.y + upright.height / 2.0);
    c.centre = Apply(t.back, centreUp) / scale;
    c.w = upright.width / scale;
    c.h = upright.height / scale;
    c.size = std::max(c.w, c.h);
    for (int k = 0; k < 2; ++k) {
      c.eye[k] = Apply(t.back, eyes[k]) / scale;
      c.eyeSize[k] = eyeSize[k] / scale;
    }
    c.roll = angle;
    if (c.eyesFound == 2) {
      // Both eyes seen: the eye line gives the roll to the degree.
      const cv::Point2d d = c.eye[1] - c.eye[0];
      const int eyeRoll = (int)std::lround(std::atan2(d.y, d.x) * 180.0 / CV_PI);
      const int delta = NormaliseAngle(eyeRoll - angle);
      if (std::abs(delta) <= 25) c.roll = NormaliseAngle(eyeRoll);
    }
    // A face with few votes is kept only when the eye cascade finds both its
    // eyes; a turned copy multiplies the chances of a false face, so its faces
    // need at least one eye.
    if (st.eyes) {
      if (c.confidence < st.strongVotes && c.eyesFound < 2) continue;
      if (!primary && profile == 0 && c.eyesFound == 0) continue;
    }
    AddCandidate(all, c, st.merge);
  }
}

bool LumaOf(const FdDetectRequest* rq, cv::Mat* grey) {
  const uint32_t w = rq->width, h = rq->height;
  uint8_t* data = nullptr;
  const bool multi = rq->format == FD_FORMAT_YUV422_PLANAR ||
                     rq->format == FD_FORMAT_YUV420_PLANAR || rq->format == FD_FORMAT_NV12 ||
                     rq->format == FD_FORMAT_NV21;
  if (rq->planes) data = multi ? static_cast<uint8_t**>(rq->planes)[0]
                               : static_cast<uint8_t*>(rq->planes);
  if (!data) data = rq->plane[0].data;
  const size_t stride = rq->stride ? rq->stride : rq->plane[0].stride;
  if (!data || stride == 0) return false;
  switch (rq->format) {
    case FD_FORMAT_GRAY8:
    case FD_FORMAT_YUV422_PLANAR:
    case FD_FORMAT_YUV420_PLANAR:
    case FD_FORMAT_NV12:
    case FD_FORMAT_NV21:
      if (stride < w) return false;
      *grey = cv::Mat((int)h, (int)w, CV_8UC1, data, stride).clone();
      return true;
    case FD_FORMAT_YUYV:
    case FD_FORMAT_UYVY: {
      if (stride < 2ull * w) return false;
      grey->create((int)h, (int)w, CV_8UC1);
      const size_t off = rq->format == FD_FORMAT_UYVY ? 1 : 0;
      for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = data + y * stride + off;
        uint8_t* d = grey->ptr<uint8_t>((int)y);
        for (uint32_t x = 0; x < w; ++x) d[x] = s[2 * x];
      }
      return true;
    }
    case FD_FORMAT_RGB24:
      if (stride < 3ull * w) return false;
      cv::cvtColor(cv::Mat((int)h, (int)w, CV_8UC3, data, stride), *grey, cv::COLOR_RGB2GRAY);
      return true;
    case FD_FORMAT_RGB32:
      if (stride < 4ull * w) return false;
      cv::cvtColor(cv::Mat((int)h, (int)w, CV_8UC4, data, stride), *grey, cv::COLOR_RGBA2GRAY);
      return true;
    default:
      return false;
  }
}

bool KnownFormat(uint32_t code) {
  switch (code) {
    case FD_FORMAT_GRAY8:
    case FD_FORMAT_YUYV:
    case FD_FORMAT_UYVY:
    case FD_FORMAT_RGB32:
    case FD_FORMAT_RGB24:
    case FD_FORMAT_YUV422_PLANAR:
    case FD_FORMAT_YUV420_PLANAR:
    case FD_FORMAT_NV12:
    case FD_FORMAT_NV21: return true;
    default: return false;
  }
}

int32_t Round(double v) { return (int32_t)std::lround(v); }

void BoxAround(cv::Point2d centre, double w, double h, int32_t out[4]) {
  out[0] = Round(centre.x - w / 2);
  out[1] = Round(centre.y - h / 2);
  out[2] = Round(w);
  out[3] = Round(h);
}

void DetectorDestroy(FdDetector* d) {
  if (!d) return;
  FbHeap* heap = d->heap;
  if (d->faces) heap->ops->free(heap, d->faces);
  heap->ops->free(heap, d);
}

int32_t DetectorDetect(FdDetector* d, const FdDetectRequest* rq, FdProgress, void*) {
  if (!d || !rq || rq->size < sizeof(FdDetectRequest) || rq->width == 0 || rq->height == 0 ||
      rq->width > 0x7FFFFFFF || rq->height > 0x7FFFFFFF)
    return FD_ERR_BAD_ARGUMENT;
  if (!KnownFormat(rq->format)) return FD_ERR_UNSUPPORTED;
  Cascades& cc = LoadCascades();
  if (!cc.loaded) return FD_ERR_FAILED;
  // Faces of an earlier run are gone.
  if (d->faces) d->heap->ops->free(d->heap, d->faces);
  d->faces = nullptr;
  d->count = 0;

  std::vector<Candidate> all;
  try {
    SerialOpenCv serial;
    cv::Mat grey;
    if (!LumaOf(rq, &grey)) return FD_ERR_BAD_ARGUMENT;
    cv::equalizeHist(grey, grey);
    // The upright search runs at twice the size of a small image, so that the faces
    // of group photographs reach the cascade's window; the turned copies and the
    // profile search run at the image's own size.
    const double upScale = std::max(grey.cols, grey.rows) <= 400 ? 2.0 : 1.0;
    cv::Mat large = grey;
    if (upScale != 1.0) cv::resize(grey, large, cv::Size(), upScale, upScale, cv::INTER_LINEAR);
    SearchSettings st;
    st.minSize = (int)d->minFace;
    st.maxSize = (int)d->maxFace;
    st.neighboursUpright = NeighboursFor(d->sensitivityA, 3);
    st.neighboursTurned = NeighboursFor(d->sensitivityB, 4);
    st.strongVotes = 10;
    st.eyes = (d->options & FD_OPTION_EYES) != 0;
    st.merge = (d->options & FD_OPTION_MERGE_ANGLES) != 0;
    for (int32_t i = 0; i < d->angleCount; ++i) {
      const int angle = NormaliseAngle(d->angles[i] + rq->orientation);
      const bool primary = d->angles[i] == 0;
      if (primary)
        SearchTurned(cc, cc.frontal, large, upScale, angle, 0, false, true, 1.1, st, all);
      else
        SearchTurned(cc, cc.turned, grey, 1.0, angle, 0, false, false, 1.1, st, all);
    }
    if (d->options & FD_OPTION_PROFILE) {
      // The profile cascade knows faces turned one way; the mirror finds the others.
      const int upright = NormaliseAngle(rq->orientation);
      SearchTurned(cc, cc.profile, grey, 1.0, upright, 90, false, false, 1.1, st, all);
      SearchTurned(cc, cc.profile, grey, 1.0, upright, -90, true, false, 1.1, st, all);
    }
  } catch (const cv::Exception& e) {
    std::fprintf(stderr, "facora: face detection failed: %s\n", e.what());
    return FD_ERR_FAILED;
  } catch (const std::bad_alloc&) {
    return FD_ERR_NO_MEMORY;
  }
  if (all.empty()) return FD_NO_FACE;

  const uint64_t bytes = (uint64_t)all.size() * sizeof(FdFace);
  if (bytes > 0xFFFFFFFFu) return FD_ERR_NO_MEMORY;
  auto* faces = static_cast<FdFace*>(d->heap->ops->alloc(d->heap, (uint32_t)bytes));
  if (!faces) return FD_ERR_NO_MEMORY;
  std::memset(faces, 0, bytes);
  for (size_t i = 0; i < all.size(); ++i) {
    const Candidate& c = all[i];
    FdFace& f = faces[i];
    BoxAround(c.centre, c.w, c.h, f.box);
    f.roll = c.roll;
    f.confidence = c.confidence;
    f.angleSearched = c.angle;
    f.eyesFound = c.eyesFound;
    BoxAround(c.eye[0], c.eyeSize[0], c.eyeSize[0], f.eye1);
    BoxAround(c.eye[1], c.eyeSize[1], c.eyeSize[1], f.eye2);
    f.profileAngle = c.profile;
  }
  d->faces = faces;
  d->count = (int32_t)all.size();
  return FD_OK;
}

const FdFace* DetectorNextFace(FdDetector* d, const FdFace* previous) {
  if (!d || !d->faces || d->count == 0) return nullptr;
  if (!previous) return d->faces;
  const ptrdiff_t i = previous - d->faces;
  if (i < 0 || i + 1 >= d->count) return nullptr;
  return d->faces + i + 1;
}

const FdDetectorOps kDetectorOps = {DetectorDestroy, DetectorDetect, DetectorNextFace};

}  // namespace

const char* FdCascadeFolder() {
  const char* dir = std::getenv("ORCADA_CASCADE_DIR");
  return (dir && *dir) ? dir : "/usr/share/opencv4";
}

int32_t FdDetectorCreate(FbHeap* heap, const FdDetectorConfig* config, FdDetector** out) {
  if (!out) return FD_ERR_BAD_ARGUMENT;
  *out = nullptr;
  if (!heap || !config || config->size < 8) return FD_ERR_BAD_ARGUMENT;
  // Read the configuration only as far as its size covers.
  FdDetectorConfig c;
  std::memset(&c, 0, sizeof(c));
  std::memcpy(&c, config, std::min<size_t>(config->size, sizeof(c)));
  if (c.maxFaceSize != 0 && c.maxFaceSize < c.minFaceSize) return FD_ERR_BAD_ARGUMENT;
  int16_t angles[kMaxAngles];
  int32_t count = 0;
  if (c.angles) {
    for (const int16_t* a = c.angles; *a != FD_ANGLE_END; ++a) {
      if (count == kMaxAngles || *a < -360 || *a > 360) return FD_ERR_BAD_ARGUMENT;
      angles[count++] = *a;
    }
  }
  if (count == 0) angles[count++] = 0;
  if (!LoadCascades().loaded) return FD_ERR_FAILED;
  auto* d = static_cast<FdDetector*>(heap->ops->alloc(heap, sizeof(FdDetector)));
  if (!d) return FD_ERR_NO_MEMORY;
  std::memset(d, 0, sizeof(*d));
  d->ops = &kDetectorOps;
  d->heap = heap;
  d->options = c.options;
  d->minFace = c.minFaceSize;
  d->maxFace = c.maxFaceSize;
  d->sensitivityA = c.sensitivityA;
  d->sensitivityB = c.sensitivityB;
  std::memcpy(d->angles, angles, sizeof(int16_t) * count);
  d->angleCount = count;
  *out = d;
  return FD_OK;
}

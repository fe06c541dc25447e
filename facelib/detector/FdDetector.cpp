#include "facelib/detector/FdDetector.h"

#include "facelib/detector/FdBlazeFace.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <openssl/evp.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#ifndef FD_BACK_MODEL_SHA256
#error "FD_BACK_MODEL_SHA256 is set by the build from data/models/manifest.tsv"
#endif
#ifndef FD_FRONT_MODEL_SHA256
#error "FD_FRONT_MODEL_SHA256 is set by the build from data/models/manifest.tsv"
#endif

namespace {

constexpr int kMaxAngles = 64;

constexpr const char* kBackModel = "face_detection_back_256x256_barracuda.onnx";
constexpr const char* kFrontModel = "face_detection_front_128x128_barracuda.onnx";
constexpr int kBackSide = 256;
constexpr int kFrontSide = 128;

// Scores a detection needs, chosen on the labelled photographs: 0.5 in the upright
// search, 0.7 in a turned copy (whose black corners and sideways scenery bring
// false faces), and the overlap above which two detections are one face.
constexpr float kMinScore = 0.5f;
constexpr float kMinScoreTurned = 0.7f;
constexpr float kMergeOverlap = 0.3f;
// The network finds faces rolled by less than about this much by itself: an angle
// of the list that lies closer than this to one already searched adds nothing
// measurable. Of the engine's list this searches 0, 90, -90, 45, -45, 135, -135 and
// 180. On the labelled photographs the quarter turns alone missed one face, all
// twelve angles found none more than these eight; on copies of three photographs
// turned by 20..135 degrees the 30 and 60 degree searches found one face more of 39
// for half again the time.
constexpr int kRollTolerance = 45;
// The second pass: the crop around a face, in box sides, and the score the front
// model must give the face there for it to be kept. The front model sees the face
// at kFrontSide / kRefineCrop = 80 pixels; its eyes replace the first pass's when
// the back model saw the face smaller than that.
constexpr float kRefineCrop = 1.6f;
constexpr float kRefineScore = 0.5f;
constexpr float kRefineBelow = kFrontSide / kRefineCrop;

// OpenCV's thread setting is process-wide: it is changed and put back under this
// lock, and the networks run while it is held.
std::mutex gNetworkLock;

class NetworkThreads {
 public:
  explicit NetworkThreads(int threads) : lock_(gNetworkLock), saved_(cv::getNumThreads()) {
    cv::setNumThreads(threads);
  }
  ~NetworkThreads() { cv::setNumThreads(saved_); }
  NetworkThreads(const NetworkThreads&) = delete;
  NetworkThreads& operator=(const NetworkThreads&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  int saved_;
};

std::string Hex(const unsigned char* d, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// The model's bytes, or false (with the reason on standard error) when the file is
// missing, unreadable or not the recorded one.
bool ReadModel(const std::string& folder, const char* name, const char* sha256,
               std::vector<char>* bytes) {
  const std::string path = folder + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr,
                 "facora: face detector model %s is missing (run scripts/setup, or set "
                 "ORCADA_MODEL_DIR)\n",
                 path.c_str());
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "facora: cannot read the face detector model %s\n", path.c_str());
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_Digest(bytes->data(), bytes->size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    std::fprintf(stderr, "facora: cannot hash the face detector model %s\n", path.c_str());
    return false;
  }
  const std::string got = Hex(digest, len);
  if (got != sha256) {
    std::fprintf(stderr,
                 "facora: face detector model %s has sha256 %s, expected %s: not loaded\n",
                 path.c_str(), got.c_str(), sha256);
    return false;
  }
  return true;
}

bool LoadNet(const std::string& folder, const char* name, const char* sha256, cv::dnn::Net* net) {
  std::vector<char> bytes;
  if (!ReadModel(folder, name, sha256, &bytes)) return false;
  try {
    *net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  } catch (const cv::Exception& e) {
    std::fprintf(stderr, "facora: cannot load the face detector model %s/%s: %s\n",
                 folder.c_str(), name, e.what());
    return false;
  }
  if (net->empty()) {
    std::fprintf(stderr, "facora: the face detector model %s/%s is empty\n", folder.c_str(), name);
    return false;
  }
  net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  return true;
}

// What a detector owns besides its plain fields (made with placement new in the
// detector's heap block).
struct Networks {
  cv::dnn::Net back, front;
  std::vector<cv::String> backOutputs, frontOutputs;
  std::vector<fd::KeyFace> kept;  // the reported faces, unclipped, searched-image pixels
};

}  // namespace

struct FdDetector {
  const FdDetectorOps* ops;
  FbHeap* heap;
  uint32_t options;
  uint32_t minFace, maxFace;
  int16_t angles[kMaxAngles];
  int32_t angleCount;
  int32_t threads;
  int32_t searchedSide;  // longer side of the image of the last detection
  Networks* nets;
  FdFace* faces;
  int32_t count;
};

namespace {

int NormaliseAngle(int a) {
  a %= 360;
  if (a <= -180) a += 360;
  if (a > 180) a -= 360;
  return a;
}

// ---- reading the request's pixels ------------------------------------------

struct Planes {
  const uint8_t* p[3] = {nullptr, nullptr, nullptr};
  size_t stride[3] = {0, 0, 0};
  int w = 0, h = 0;
  int cw = 0, ch = 0;  // chroma samples per row and rows
  const FbFormatInfo* f = nullptr;  // where the samples lie
};

// The library's format word of each detector format code: the layout facts come
// from the library's one description of its formats.
struct FormatPair {
  uint32_t library, code;
};
constexpr FormatPair kFormatPairs[] = {
    {GT_FORMAT_GRAY8, FD_FORMAT_GRAY8},
    {GT_FORMAT_YUYV, FD_FORMAT_YUYV},
    {GT_FORMAT_UYVY, FD_FORMAT_UYVY},
    {GT_FORMAT_RGB32, FD_FORMAT_RGB32},
    {GT_FORMAT_RGB24, FD_FORMAT_RGB24},
    {GT_FORMAT_YUV422_PLANAR, FD_FORMAT_YUV422_PLANAR},
    {GT_FORMAT_YUV420_PLANAR, FD_FORMAT_YUV420_PLANAR},
    {GT_FORMAT_NV12, FD_FORMAT_NV12},
    {GT_FORMAT_NV21, FD_FORMAT_NV21},
};

const FbFormatInfo* FormatOfCode(uint32_t code) {
  for (const FormatPair& f : kFormatPairs)
    if (f.code == code) return FbFormatInfoOf(f.library);
  return nullptr;
}

bool KnownFormat(uint32_t code) { return FormatOfCode(code) != nullptr; }

}  // namespace

uint32_t FdFormatCodeOf(uint32_t libraryFormat) {
  for (const FormatPair& f : kFormatPairs)
    if (f.library == libraryFormat) return f.code;
  return 0;
}

namespace {

// The planes of a request, with every row length checked against its stride. An
// odd last column or row of 4:2:2 and 4:2:0 chroma shares its neighbour's sample.
bool PlanesOf(const FdDetectRequest* rq, Planes* pl) {
  const FbFormatInfo* f = FormatOfCode(rq->format);
  if (!f) return false;
  const uint32_t w = rq->width, h = rq->height;
  pl->w = (int)w;
  pl->h = (int)h;
  pl->cw = std::max<int>(1, (int)(w >> f->xShift));
  pl->ch = std::max<int>(1, (int)(h >> f->yShift));
  pl->f = f;
  const int planes = f->planes;
  const bool list = planes > 1 && rq->planes;
  for (int k = 0; k < planes; ++k) {
    const uint8_t* data = list ? static_cast<uint8_t* const*>(rq->planes)[k]
                               : (k == 0 ? static_cast<const uint8_t*>(rq->planes) : nullptr);
    if (!data) data = rq->plane[k].data;
    const size_t stride = k == 0 && rq->stride ? rq->stride : rq->plane[k].stride;
    // A chroma row holds at least one sample group, whatever the width.
    const uint64_t least = std::max<uint64_t>(FbMinRowBytes(f, (uint32_t)k, w),
                                              k == 0 ? 0 : (uint64_t)f->cb.step);
    if (!data || stride < least) return false;
    pl->p[k] = data;
    pl->stride[k] = stride;
  }
  return true;
}

uint8_t Clamp8(float v) { return (uint8_t)std::clamp((int)std::lround(v), 0, 255); }

void YccToRgb(int y, int cb, int cr, uint8_t* out) {
  const float u = (float)(cb - 128), v = (float)(cr - 128);
  out[0] = Clamp8(y + 1.402f * v);
  out[1] = Clamp8(y - 0.344136f * u - 0.714136f * v);
  out[2] = Clamp8(y + 1.772f * u);
}

// RGB of the region roi (inside the image) taking every step-th pixel.
cv::Mat ReadRgb(const Planes& pl, cv::Rect roi, int step) {
  const int ow = (roi.width + step - 1) / step, oh = (roi.height + step - 1) / step;
  cv::Mat rgb(oh, ow, CV_8UC3);
  for (int oy = 0; oy < oh; ++oy) {
    const int y = roi.y + oy * step;
    const uint8_t* r0 = pl.p[0] + (size_t)y * pl.stride[0];
    const FbFormatInfo& f = *pl.f;
    const int cy = std::min(y >> f.yShift, pl.ch - 1);
    uint8_t* d = rgb.ptr<uint8_t>(oy);
    for (int ox = 0; ox < ow; ++ox, d += 3) {
      const int x = roi.x + ox * step;
      if (f.layout == FbLayout::Interleaved) {
        std::memcpy(d, r0 + (size_t)f.plane[0].columnBytes * x, 3);
        continue;
      }
      const int luma = pl.p[f.luma.plane][(size_t)y * pl.stride[f.luma.plane] +
                                          (size_t)x * f.luma.step + f.luma.offset];
      if (f.cb.plane == kFbNoPlane) {
        d[0] = d[1] = d[2] = (uint8_t)luma;
        continue;
      }
      // The last pixel of an odd row shares the chroma of its neighbour; a packed
      // pair that is not whole (a row of one pixel) has none.
      int cx = std::min(x >> f.xShift, pl.cw - 1);
      if (f.layout == FbLayout::PackedPairs && ((cx + 1) << f.xShift) > pl.w) --cx;
      if (cx < 0) {
        YccToRgb(luma, 128, 128, d);
        continue;
      }
      auto chroma = [&](const FbSampleAt& at) {
        return pl.p[at.plane][(size_t)cy * pl.stride[at.plane] + (size_t)cx * at.step + at.offset];
      };
      YccToRgb(luma, chroma(f.cb), chroma(f.cr), d);
    }
  }
  return rgb;
}

// ---- running a network -----------------------------------------------------

// The network's input: rgb (8-bit) scaled to -1..1, already side x side.
std::vector<fd::KeyFace> RunNetwork(cv::dnn::Net& net, const std::vector<cv::String>& names,
                                    const cv::Mat& rgb, int side, float minScore) {
  cv::Mat input;
  rgb.convertTo(input, CV_32FC3, 2.0 / 255.0, -1.0);
  const int shape[4] = {1, side, side, 3};
  net.setInput(cv::Mat(4, shape, CV_32F, input.data));
  std::vector<cv::Mat> outs;
  net.forward(outs, names);
  fd::AnchorOutputs a;
  for (const cv::Mat& m : outs) {
    if (m.depth() != CV_32F) continue;
    switch (m.total()) {
      case fd::kAnchorsFine: a.scoresFine = m.ptr<float>(); break;
      case fd::kAnchorsCoarse: a.scoresCoarse = m.ptr<float>(); break;
      case fd::kAnchorsFine * fd::kRegressors: a.boxesFine = m.ptr<float>(); break;
      case fd::kAnchorsCoarse * fd::kRegressors: a.boxesCoarse = m.ptr<float>(); break;
      default: break;
    }
  }
  if (!a.scoresFine || !a.scoresCoarse || !a.boxesFine || !a.boxesCoarse)
    CV_Error(cv::Error::StsUnmatchedSizes, "the model's outputs are not the expected anchors");
  return fd::DecodeAnchors(a, side, minScore);
}

// The image turned counter-clockwise on screen by angle (so that a face whose eye
// line runs at +angle comes out upright) on a canvas that holds all of it,
// letterboxed onto the network's square input, and the map from the input back to
// the image.
cv::Mat TurnedInput(const cv::Mat& rgb, int angle, int side, cv::Matx23d* back) {
  const double rad = angle * CV_PI / 180.0;
  double c = std::cos(rad), s = std::sin(rad);
  if (std::abs(c) < 1e-12) c = 0;
  if (std::abs(s) < 1e-12) s = 0;
  const double W = rgb.cols, H = rgb.rows;
  const double scale =
      side / std::max(std::abs(W * c) + std::abs(H * s), std::abs(W * s) + std::abs(H * c));
  // Shrinking averages (a turn alone would skip pixels); the turn follows.
  cv::Mat small = rgb;
  double sx = 1, sy = 1;
  if (scale < 1) {
    const int rw = std::max(1, (int)std::lround(W * scale));
    const int rh = std::max(1, (int)std::lround(H * scale));
    cv::resize(rgb, small, cv::Size(rw, rh), 0, 0, cv::INTER_AREA);
    sx = rw / W;
    sy = rh / H;
  }
  const double k = scale < 1 ? 1 : scale;
  // Turn about the centres, counter-clockwise on screen in y-down axes: k [c s; -s c].
  const double icx = small.cols / 2.0, icy = small.rows / 2.0, o = side / 2.0;
  const cv::Matx23d turn(k * c, k * s, o - k * (c * icx + s * icy), -k * s, k * c,
                         o - k * (-s * icx + c * icy));
  cv::Mat input;
  cv::warpAffine(small, input, cv::Mat(turn), cv::Size(side, side), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
  // image -> input = turn o shrink
  const cv::Matx23d fwd(turn(0, 0) * sx, turn(0, 1) * sy, turn(0, 2), turn(1, 0) * sx,
                        turn(1, 1) * sy, turn(1, 2));
  cv::Mat inv;
  cv::invertAffineTransform(cv::Mat(fwd), inv);
  *back = cv::Matx23d(inv);
  return input;
}

// The angles searched: those of the list that lie further than the network's
// tolerance from every angle already searched.
int SearchAngles(const FdDetector* d, int orientation, int* out) {
  int n = 0;
  for (int32_t i = 0; i < d->angleCount; ++i) {
    const int a = NormaliseAngle(d->angles[i] + orientation);
    bool covered = false;
    for (int k = 0; k < n && !covered; ++k)
      covered = std::abs(NormaliseAngle(a - out[k])) < kRollTolerance;
    if (!covered) out[n++] = a;
  }
  return n;
}

int32_t Round(float v) { return (int32_t)std::lround(v); }

// A box of even side (so that its centre comes back exactly) around a point kept
// inside the image.
void BoxAt(cv::Point2f p, float size, int W, int H, int32_t out[4]) {
  const int32_t half = std::max(1, Round(size / 2));
  const int32_t x = std::clamp(Round(p.x), 0, W - 1), y = std::clamp(Round(p.y), 0, H - 1);
  out[0] = x - half;
  out[1] = y - half;
  out[2] = out[3] = 2 * half;
}

void DetectorDestroy(FdDetector* d) {
  if (!d) return;
  FbHeap* heap = d->heap;
  if (d->faces) heap->ops->free(heap, d->faces);
  if (d->nets) {
    d->nets->~Networks();
    heap->ops->free(heap, d->nets);
  }
  heap->ops->free(heap, d);
}

int32_t DetectorDetect(FdDetector* d, const FdDetectRequest* rq, FdProgress, void*) {
  if (!d || !rq || rq->size < sizeof(FdDetectRequest) || rq->width == 0 || rq->height == 0 ||
      rq->width > 0x7FFFFFFF || rq->height > 0x7FFFFFFF)
    return FD_ERR_BAD_ARGUMENT;
  if (!KnownFormat(rq->format)) return FD_ERR_UNSUPPORTED;
  // Faces of an earlier run are gone.
  if (d->faces) d->heap->ops->free(d->heap, d->faces);
  d->faces = nullptr;
  d->count = 0;
  d->nets->kept.clear();
  Planes pl;
  if (!PlanesOf(rq, &pl)) return FD_ERR_BAD_ARGUMENT;
  d->searchedSide = std::max(pl.w, pl.h);

  std::vector<fd::KeyFace> faces;
  try {
    const cv::Mat rgb = ReadRgb(pl, cv::Rect(0, 0, pl.w, pl.h), 1);
    int angles[kMaxAngles];
    const int n = SearchAngles(d, rq->orientation, angles);
    std::vector<fd::KeyFace> all;
    NetworkThreads threads(d->threads);
    for (int i = 0; i < n; ++i) {
      cv::Matx23d back;
      const cv::Mat input = TurnedInput(rgb, angles[i], kBackSide, &back);
      for (fd::KeyFace f : RunNetwork(d->nets->back, d->nets->backOutputs, input, kBackSide,
                                      kMinScore)) {
        if (i > 0 && f.score < kMinScoreTurned) continue;
        f = fd::MapFace(f, back);
        f.angle = angles[i];
        all.push_back(f);
      }
    }
    faces = (d->options & FD_OPTION_MERGE_ANGLES) ? fd::MergeFaces(all, kMergeOverlap) : all;
    if (!(d->options & FD_OPTION_MERGE_ANGLES)) {
      // Without merging across angles, duplicates of one search still go.
      std::vector<fd::KeyFace> merged;
      for (int i = 0; i < n; ++i) {
        std::vector<fd::KeyFace> one;
        for (const fd::KeyFace& f : all)
          if (f.angle == angles[i]) one.push_back(f);
        for (const fd::KeyFace& f : fd::MergeFaces(one, kMergeOverlap)) merged.push_back(f);
      }
      faces = merged;
    }
  } catch (const cv::Exception& e) {
    std::fprintf(stderr, "facora: face detection failed: %s\n", e.what());
    return FD_ERR_FAILED;
  } catch (const std::bad_alloc&) {
    return FD_ERR_NO_MEMORY;
  }

  // Clip the boxes to the image; drop what is degenerate or out of the size limits.
  struct Kept {
    fd::KeyFace f;
    int32_t box[4];
  };
  std::vector<Kept> kept;
  for (const fd::KeyFace& f : faces) {
    if (fd::Degenerate(f)) continue;
    if (d->minFace && f.side < d->minFace) continue;
    if (d->maxFace && f.side > d->maxFace) continue;
    const float x0 = std::max(0.0f, f.centre.x - f.side / 2), y0 = std::max(0.0f, f.centre.y - f.side / 2);
    const float x1 = std::min((float)pl.w, f.centre.x + f.side / 2);
    const float y1 = std::min((float)pl.h, f.centre.y + f.side / 2);
    Kept k{f, {Round(x0), Round(y0), Round(x1) - Round(x0), Round(y1) - Round(y0)}};
    if (k.box[2] < 1 || k.box[3] < 1) continue;
    kept.push_back(k);
  }
  if (kept.empty()) return FD_NO_FACE;

  const uint64_t bytes = (uint64_t)kept.size() * sizeof(FdFace);
  if (bytes > 0xFFFFFFFFu) return FD_ERR_NO_MEMORY;
  auto* out = static_cast<FdFace*>(d->heap->ops->alloc(d->heap, (uint32_t)bytes));
  if (!out) return FD_ERR_NO_MEMORY;
  std::memset(out, 0, bytes);
  for (size_t i = 0; i < kept.size(); ++i) {
    const fd::KeyFace& f = kept[i].f;
    FdFace& o = out[i];
    std::memcpy(o.box, kept[i].box, sizeof(o.box));
    o.roll = fd::RollOf(f);
    o.confidence = Round(f.score * 1000);
    o.angleSearched = f.angle;
    BoxAt(f.pt[fd::kEye1], 0.2f * f.side, pl.w, pl.h, o.eye1);
    BoxAt(f.pt[fd::kEye2], 0.2f * f.side, pl.w, pl.h, o.eye2);
    BoxAt(f.pt[fd::kMouth], 0.3f * f.side, pl.w, pl.h, o.mouth);
    o.profileAngle = fd::ProfileOf(f);
  }
  try {
    for (const Kept& k : kept) d->nets->kept.push_back(k.f);
  } catch (const std::bad_alloc&) {
    d->heap->ops->free(d->heap, out);
    return FD_ERR_NO_MEMORY;
  }
  d->faces = out;
  d->count = (int32_t)kept.size();
  return FD_OK;
}

// The front model on a square crop, 1.6 face boxes wide and turned upright, of the
// larger image around each face; its eyes replace the key points when it finds the
// face where the first pass put it.
int32_t DetectorRefineEyes(FdDetector* d, const FdDetectRequest* rq, int32_t scale) {
  if (!d || !rq || rq->size < sizeof(FdDetectRequest) || rq->width == 0 || rq->height == 0 ||
      rq->width > 0x7FFFFFFF || rq->height > 0x7FFFFFFF || scale <= 0)
    return FD_ERR_BAD_ARGUMENT;
  if (!KnownFormat(rq->format)) return FD_ERR_UNSUPPORTED;
  Planes pl;
  if (!PlanesOf(rq, &pl)) return FD_ERR_BAD_ARGUMENT;
  if (d->count == 0) return FD_OK;
  const float f = scale / 1024.0f;
  std::vector<bool> confirmed((size_t)d->count, false);
  try {
    NetworkThreads threads(d->threads);
    for (int32_t i = 0; i < d->count; ++i) {
      const fd::KeyFace face = d->nets->kept[(size_t)i];
      FdFace& out = d->faces[i];
      const cv::Point2f centre = face.centre * f, eye1 = face.pt[fd::kEye1] * f,
                        eye2 = face.pt[fd::kEye2] * f;
      const float eyes = (float)cv::norm(eye2 - eye1);
      const float crop = kRefineCrop * face.side * f;
      const double roll = fd::RollOf(face) * CV_PI / 180.0;
      // The region the crop covers (the bounding box of the turned square), in the
      // image, read at about twice the network's resolution.
      const float reach = crop * 0.5f * (float)(std::abs(std::cos(roll)) + std::abs(std::sin(roll)));
      const int x0 = std::max(0, (int)std::floor(centre.x - reach));
      const int y0 = std::max(0, (int)std::floor(centre.y - reach));
      const int x1 = std::min(pl.w, (int)std::ceil(centre.x + reach));
      const int y1 = std::min(pl.h, (int)std::ceil(centre.y + reach));
      if (x1 - x0 < 2 || y1 - y0 < 2) continue;
      const int step = std::max(1, (int)(crop / (2 * kFrontSide)));
      const cv::Mat region = ReadRgb(pl, cv::Rect(x0, y0, x1 - x0, y1 - y0), step);
      // Crop input q -> image: centre + R(roll) (q - side/2) crop / side.
      const double k = crop / kFrontSide, c = std::cos(roll) * k, s = std::sin(roll) * k;
      const cv::Matx23d toImage(c, -s, centre.x - (c - s) * kFrontSide / 2.0, s, c,
                                centre.y - (s + c) * kFrontSide / 2.0);
      const cv::Matx23d toRegion(toImage(0, 0) / step, toImage(0, 1) / step,
                                 (toImage(0, 2) - x0) / step, toImage(1, 0) / step,
                                 toImage(1, 1) / step, (toImage(1, 2) - y0) / step);
      cv::Mat input;
      cv::warpAffine(region, input, cv::Mat(toRegion), cv::Size(kFrontSide, kFrontSide),
                     cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                     cv::Scalar(0, 0, 0));
      const std::vector<fd::KeyFace> found = fd::MergeFaces(
          RunNetwork(d->nets->front, d->nets->frontOutputs, input, kFrontSide, kRefineScore),
          kMergeOverlap);
      // The strongest face near the crop's centre, upright, of about the expected size.
      const cv::Point2f mid(kFrontSide / 2.0f, kFrontSide / 2.0f);
      for (const fd::KeyFace& g : found) {
        if (fd::Degenerate(g) || cv::norm(g.centre - mid) > 0.2 * kFrontSide ||
            std::abs(fd::RollOf(g)) > 30 || g.side < 0.4f * kFrontSide / kRefineCrop ||
            g.side > 1.6f * kFrontSide / kRefineCrop)
          continue;
        const fd::KeyFace m = fd::MapFace(g, toImage);
        const cv::Point2f r1 = m.pt[fd::kEye1], r2 = m.pt[fd::kEye2];
        // Each eye stays within half an eye distance of the first pass's.
        if (cv::norm(r1 - eye1) > 0.5 * eyes || cv::norm(r2 - eye2) > 0.5 * eyes) break;
        confirmed[(size_t)i] = true;
        if (face.side * kBackSide / d->searchedSide >= kRefineBelow) break;
        out.eyesRefined = 1;
        out.refinedEyes[0] = std::clamp(Round(r1.x), 0, pl.w - 1);
        out.refinedEyes[1] = std::clamp(Round(r1.y), 0, pl.h - 1);
        out.refinedEyes[2] = std::clamp(Round(r2.x), 0, pl.w - 1);
        out.refinedEyes[3] = std::clamp(Round(r2.y), 0, pl.h - 1);
        break;
      }
    }
    int32_t n = 0;
    for (int32_t i = 0; i < d->count; ++i) {
      if (!confirmed[(size_t)i]) continue;
      d->faces[n] = d->faces[i];
      d->nets->kept[(size_t)n] = d->nets->kept[(size_t)i];
      ++n;
    }
    d->count = n;
    d->nets->kept.resize((size_t)n);
  } catch (const cv::Exception& e) {
    std::fprintf(stderr, "facora: eye refinement failed: %s\n", e.what());
    return FD_ERR_FAILED;
  } catch (const std::bad_alloc&) {
    return FD_ERR_NO_MEMORY;
  }
  return FD_OK;
}

const FdFace* DetectorNextFace(FdDetector* d, const FdFace* previous) {
  if (!d || !d->faces || d->count == 0) return nullptr;
  if (!previous) return d->faces;
  const ptrdiff_t i = previous - d->faces;
  if (i < 0 || i + 1 >= d->count) return nullptr;
  return d->faces + i + 1;
}

const FdDetectorOps kDetectorOps = {DetectorDestroy, DetectorDetect, DetectorNextFace,
                                    DetectorRefineEyes};

}  // namespace

std::string FdModelFolder() {
  const char* dir = std::getenv("ORCADA_MODEL_DIR");
  if (dir && *dir) return dir;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&FdDetectorCreate), &info) && info.dli_fname) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) self = std::filesystem::absolute(info.dli_fname, ec);
    return (self.parent_path().parent_path() / "share/orcada/models").string();
  }
  return "share/orcada/models";
}

int FdDetectorThreads() {
  const char* v = std::getenv("ORCADA_DETECTOR_THREADS");
  if (!v || !*v) return 1;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < 1) return 1;
  return (int)std::min(n, 64L);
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
  auto* d = static_cast<FdDetector*>(heap->ops->alloc(heap, sizeof(FdDetector)));
  if (!d) return FD_ERR_NO_MEMORY;
  std::memset(d, 0, sizeof(*d));
  d->ops = &kDetectorOps;
  d->heap = heap;
  void* block = heap->ops->alloc(heap, sizeof(Networks));
  if (!block) {
    heap->ops->free(heap, d);
    return FD_ERR_NO_MEMORY;
  }
  try {
    d->nets = new (block) Networks();
  } catch (...) {
    heap->ops->free(heap, block);
    heap->ops->free(heap, d);
    return FD_ERR_NO_MEMORY;
  }
  const std::string folder = FdModelFolder();
  bool ok = false;
  try {
    ok = LoadNet(folder, kBackModel, FD_BACK_MODEL_SHA256, &d->nets->back) &&
         LoadNet(folder, kFrontModel, FD_FRONT_MODEL_SHA256, &d->nets->front);
    if (ok) {
      d->nets->backOutputs = d->nets->back.getUnconnectedOutLayersNames();
      d->nets->frontOutputs = d->nets->front.getUnconnectedOutLayersNames();
    }
  } catch (const std::bad_alloc&) {
    DetectorDestroy(d);
    return FD_ERR_NO_MEMORY;
  }
  if (!ok) {
    DetectorDestroy(d);
    return FD_ERR_FAILED;
  }
  d->options = c.options;
  d->minFace = c.minFaceSize;
  d->maxFace = c.maxFaceSize;
  std::memcpy(d->angles, angles, sizeof(int16_t) * count);
  d->angleCount = count;
  d->threads = FdDetectorThreads();
  *out = d;
  return FD_OK;
}

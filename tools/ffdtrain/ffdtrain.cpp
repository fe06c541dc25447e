// ffdtrain: trains the landmark detector's model tables from the labelled training
// faces (never the held-out ones) with the detector's own frame, alignment and
// patch-feature code, and writes them as a generated source.
//
//   ffdtrain OUTPUT.inc
//
// Deterministic: fixed seeds, fixed order; a rerun writes the same file.
#include "facelib/landmarks/FfdDetector.h"
#include "tools/testdata/TestData.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace td = orcada::testdata;

namespace {

constexpr const char* kTrainerVersion = "ffdtrain 3";
constexpr int kSides[4] = {96, 128, 192, 320};

// Point order of the mirrored face.
int MirrorOf(int i) {
  static const int pairs[][2] = {{0, 6},   {1, 11},  {2, 10},  {3, 9},   {4, 8},   {5, 7},
                                 {12, 18}, {13, 23}, {14, 22}, {15, 21}, {16, 20}, {17, 19},
                                 {27, 31}, {28, 30}, {32, 38}, {33, 37}, {34, 36}, {39, 43},
                                 {40, 42}, {44, 46}};
  for (auto& p : pairs) {
    if (p[0] == i) return p[1];
    if (p[1] == i) return p[0];
  }
  if (i >= 47) return 108 - i;
  return i;  // 24, 25, 26, 29, 35, 41, 45
}

// The point order of a sample, mirrored or not, keeps the image sides of the
// layout: eye 1, the image-left mouth corner and the image-left temple on the
// left, and the contour running from the image-right temple over the chin.
void CheckSides(const std::vector<cv::Point2d>& t, const std::string& file) {
  const bool ok = t[3].x < t[9].x && t[15].x < t[21].x && t[31].x < t[27].x &&
                  t[32].x < t[38].x && t[61].x < t[47].x && t[55].x < t[53].x &&
                  t[54].y > t[47].y && t[54].y > t[61].y;
  if (!ok) throw std::runtime_error("point order does not keep the image sides in " + file);
}

orcada::testsupport::MallocHeap gMallocHeap;
FbHeap* const gHeap = gMallocHeap.heap();

struct Sample {
  cv::Mat grey;                        // a crop around the face
  std::vector<cv::Point2d> truth;      // 62 points in the crop
};

// Augmented training samples: the face region, optionally mirrored, turned,
// scaled, with exposure change and noise; labels moved by the same transform.
std::vector<Sample> MakeSamples(const td::LabelSet& set, int copies, std::mt19937& rng) {
  std::vector<Sample> out;
  std::uniform_real_distribution<double> U(-1, 1);
  for (const td::PhotoLabels& ph : set.photos) {
    if (ph.split != td::Split::Train) continue;
    cv::Mat bgr = td::loadPhoto(ph.file);
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    for (const td::FaceLabel& f : ph.faces) {
      double cx = 0, cy = 0;
      for (auto& p : f.points) {
        cx += p.x / 62;
        cy += p.y / 62;
      }
      const double size = std::max(f.box[2], f.box[3]);
      for (int c = 0; c < copies; ++c) {
        const bool mirror = c % 2 == 1;
        const double roll = c < 2 ? 0 : U(rng) * 20;
        const double scale = (c < 2 ? 1.0 : 1 + 0.15 * U(rng)) * 330.0 / size;
        const int S = int(std::ceil(size * scale * 2.6));
        // image -> crop: centre goes to the middle
        cv::Mat A = cv::getRotationMatrix2D(cv::Point2f(float(cx), float(cy)), roll, scale);
        A.at<double>(0, 2) += S / 2.0 - cx;
        A.at<double>(1, 2) += S / 2.0 - cy;
        if (mirror) {
          for (int k = 0; k < 3; ++k) A.at<double>(0, k) = -A.at<double>(0, k);
          A.at<double>(0, 2) += S - 1;
        }
        Sample s;
        cv::warpAffine(grey, s.grey, A, cv::Size(S, S), cv::INTER_AREA, cv::BORDER_REPLICATE);
        if (c >= 2) {
          const double gain = 1 + 0.25 * U(rng), bias = 15 * U(rng);
          s.grey.convertTo(s.grey, CV_32F, gain, bias);
          cv::Mat noise(s.grey.size(), CV_32F);
          cv::randn(noise, 0, 3 + 3 * std::abs(U(rng)));
          s.grey += noise;
          s.grey.convertTo(s.grey, CV_8U);
        }
        s.truth.resize(62);
        for (int i = 0; i < 62; ++i) {
          const auto& p = f.points[i];
          const cv::Point2d q(A.at<double>(0, 0) * p.x + A.at<double>(0, 1) * p.y + A.at<double>(0, 2),
                              A.at<double>(1, 0) * p.x + A.at<double>(1, 1) * p.y + A.at<double>(1, 2));
          s.truth[mirror ? MirrorOf(i) : i] = q;
        }
        CheckSides(s.truth, ph.file);
        out.push_back(std::move(s));
      }
    }
  }
  return out;
}

// A face record whose work state holds the given points (1/1024 pixel).
struct Face {
  FfdFaceRecord rec{};
  FfdFitState fit{};
  Face(const std::vector<cv::Point2d>& pts, int roll) {
    rec.fit = &fit;
    rec.heap = gHeap;
    rec.input.roll = roll;
    for (int i = 0; i < 62; ++i)
      fit.points[i] = {int32_t(std::lround(pts[i].x * 1024)), int32_t(std::lround(pts[i].y * 1024))};
  }
};

// Maps image points (1/1024) into a level's aligned frame as the fit does.
FfdPoint ToFrame(const FfdFrame& f, const FfdSimilarity& s, cv::Point2d p) {
  FfdPoint q = FfdFramePoint(f, {int32_t(std::lround(p.x * 1024)), int32_t(std::lround(p.y * 1024))});
  FfdTurnPoint(f.turn, f.N, &q);
  FfdAlignPoint(s, f.N, &q);
  return q;
}

// Random placement error: similarity about the shape centre plus point jitter.
std::vector<cv::Point2d> Perturb(const std::vector<cv::Point2d>& t, double amount,
                                 std::mt19937& rng) {
  std::uniform_real_distribution<double> U(-1, 1);
  cv::Point2d c(0, 0);
  for (auto& p : t) c += p * (1.0 / 62);
  const double ed = cv::norm(t[15] - t[21]);
  const double a = U(rng) * 0.08 * amount, sc = 1 + U(rng) * 0.08 * amount;
  const cv::Point2d sh(U(rng) * 0.08 * amount * ed, U(rng) * 0.08 * amount * ed);
  std::vector<cv::Point2d> o(62);
  for (int i = 0; i < 62; ++i) {
    const cv::Point2d d = t[i] - c;
    o[i] = c + sh + sc * cv::Point2d(d.x * std::cos(a) - d.y * std::sin(a), d.x * std::sin(a) + d.y * std::cos(a));
    o[i] += cv::Point2d(U(rng), U(rng)) * (0.03 * amount * ed);
  }
  return o;
}

// The level-1 placement shape (mean, turn and nod modes, model units) once
// written: the fit starts from it.
std::vector<int32_t> gPlacement;

// The shape the fit starts from on a sample: the placement shape put on the
// sample's eyes (the labelled eye-contour centroids moved by up to 4% of the eye
// distance, as a face detector gives them) by the detector's own `FfdInitShape`
// and `FfdPlaceShape`, without a mouth. It carries the frontal mean's contour and
// nose also on turned faces, which the regressions must learn to correct.
std::vector<cv::Point2d> PlacedMean(const Sample& s, std::mt19937& rng) {
  std::uniform_real_distribution<double> U(-1, 1);
  cv::Point2d e1(0, 0), e2(0, 0);
  for (int i = 12; i < 18; ++i) e1 += s.truth[i] * (1.0 / 6);
  for (int i = 18; i < 24; ++i) e2 += s.truth[i] * (1.0 / 6);
  const double ed = cv::norm(e2 - e1);
  e1 += cv::Point2d(U(rng), U(rng)) * (0.04 * ed);
  e2 += cv::Point2d(U(rng), U(rng)) * (0.04 * ed);
  FfdModelLevel l1{};
  l1.level = 1;
  l1.frame = kSides[0];
  l1.eyeDistance = 4728;
  l1.eyeMouth = 5197;
  l1.placement = gPlacement.data();
  FfdFaceRecord rec{};
  FfdFitState fit{};
  rec.fit = &fit;
  rec.heap = gHeap;
  rec.input.size = 60;
  rec.input.eye1X = int32_t(std::lround(e1.x));
  rec.input.eye1Y = int32_t(std::lround(e1.y));
  rec.input.eye2X = int32_t(std::lround(e2.x));
  rec.input.eye2Y = int32_t(std::lround(e2.y));
  FfdInitShape(&rec, &l1, 220, 0);
  FfdPlaceShape(&fit);
  std::vector<cv::Point2d> o(62);
  for (int i = 0; i < 62; ++i) o[i] = {fit.points[i].x / 1024.0, fit.points[i].y / 1024.0};
  return o;
}

// A training start: the truth moved the share `toMean` of the way to the placed
// mean shape (the shape error a level still sees), then perturbed by `amount`.
std::vector<cv::Point2d> Start(const Sample& s, double toMean, double amount, std::mt19937& rng) {
  std::vector<cv::Point2d> b = s.truth;
  if (toMean > 0) {
    const std::vector<cv::Point2d> m = PlacedMean(s, rng);
    for (int i = 0; i < 62; ++i) b[i] += (m[i] - s.truth[i]) * toMean;
  }
  return Perturb(b, amount, rng);
}

FfdModelLevel LevelShell(int level, const std::vector<int32_t>& ref) {
  FfdModelLevel l{};
  l.level = level;
  l.frame = kSides[level - 1];
  l.reference = ref.data();
  int64_t sx = 0, sy = 0;
  for (int i = 0; i < 62; ++i) {
    sx += ref[2 * i];
    sy += ref[2 * i + 1];
  }
  l.referenceCentroid[0] = int32_t(sx / 62);
  l.referenceCentroid[1] = int32_t(sy / 62);
  return l;
}

// The level frame of a sample placed at `start` (image points): frame pixels, the
// placed points and the labelled points, both aligned in the frame.
struct FrameSample {
  std::vector<uint8_t> frame;
  FfdPoint cur[62];
  FfdPoint tru[62];
};
bool MakeFrameSample(const Sample& s, const std::vector<cv::Point2d>& start,
                     const FfdModelLevel& shell, FrameSample* out) {
  Face f(start, 0);
  GT_IMAGE img = orcada::testsupport::GreyView(s.grey);
  out->frame.assign(size_t(shell.frame) * shell.frame, 0);
  FfdFrame fr;
  FfdSimilarity sim;
  if (FfdMakeFrame(gHeap, &img, &f.rec, &shell, out->frame.data(), out->cur, &fr, &sim) != 0)
    return false;
  for (int i = 0; i < 62; ++i) out->tru[i] = ToFrame(fr, sim, s.truth[i]);
  return true;
}

// PCA of rows (n x d): mean and the first K unit eigenvectors, sign fixed so that
// the largest-magnitude component is positive; also the standard deviations.
struct Pca {
  cv::Mat mean, vecs;
  std::vector<double> sd;
};
Pca RunPca(const cv::Mat& data, int K) {
  cv::PCA p(data, cv::noArray(), cv::PCA::DATA_AS_ROW, K);
  Pca o;
  o.mean = p.mean.clone();
  o.vecs = p.eigenvectors.clone();
  for (int k = 0; k < o.vecs.rows; ++k) {
    double mx = 0;
    int at = 0;
    for (int j = 0; j < o.vecs.cols; ++j)
      if (std::abs(o.vecs.at<double>(k, j)) > mx) {
        mx = std::abs(o.vecs.at<double>(k, j));
        at = j;
      }
    if (o.vecs.at<double>(k, at) < 0) o.vecs.row(k) *= -1;
    o.sd.push_back(std::sqrt(std::max(0.0, p.eigenvalues.at<double>(k))));
  }
  while (o.vecs.rows < K) {  // fewer samples than modes: pad with zero modes
    cv::Mat z = cv::Mat::zeros(1, o.vecs.cols, CV_64F);
    o.vecs.push_back(z);
    o.sd.push_back(0);
  }
  return o;
}

// Ridge regression X (n x d) -> Y (n x m); returns d x m.
cv::Mat Ridge(const cv::Mat& X, const cv::Mat& Y, double lambdaRel) {
  cv::Mat XtX = X.t() * X, XtY = X.t() * Y;
  const double tr = cv::trace(XtX)[0] / X.cols;
  XtX += cv::Mat::eye(X.cols, X.cols, CV_64F) * (tr * lambdaRel + 1e-9);
  cv::Mat W;
  cv::solve(XtX, XtY, W, cv::DECOMP_CHOLESKY);
  return W;
}

struct Out {
  std::ofstream f;
  template <class T>
  void Array(const char* type, const std::string& name, const std::vector<T>& v) {
    f << "static const " << type << " " << name << "[" << v.size() << "] = {";
    for (size_t i = 0; i < v.size(); ++i) f << (i % 16 ? " " : "\n    ") << int64_t(v[i]) << ",";
    f << "\n};\n";
  }
};

// Shape rows (x values then y values) of a point list from frame points.
cv::Mat ShapeRow(const FfdPoint* p, const std::vector<int>& idx) {
  cv::Mat r(1, int(2 * idx.size()), CV_64F);
  for (size_t i = 0; i < idx.size(); ++i) {
    r.at<double>(0, int(i)) = p[idx[i]].x;
    r.at<double>(0, int(idx.size() + i)) = p[idx[i]].y;
  }
  return r;
}

// Mean (1/65536) and modes (unit vectors x 65536) of a point-distribution model.
void WritePdm(Out& o, const std::string& name, const cv::Mat& rows, int K, std::vector<int32_t>* limits,
              double limitSd, const int32_t* forceCentroid = nullptr,
              std::vector<int32_t>* written = nullptr) {
  Pca p = RunPca(rows, K);
  const int d = rows.cols, n = d / 2;
  std::vector<int32_t> mean(d), vec;
  double sx = 0, sy = 0;
  for (int j = 0; j < n; ++j) {
    sx += p.mean.at<double>(0, j) / n;
    sy += p.mean.at<double>(0, n + j) / n;
  }
  double shx = 0, shy = 0;
  if (forceCentroid) {
    shx = forceCentroid[0] - sx;
    shy = forceCentroid[1] - sy;
  }
  for (int j = 0; j < d; ++j)
    mean[j] = int32_t(std::lround((p.mean.at<double>(0, j) + (j < n ? shx : shy)) * 64));
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < d; ++j) vec.push_back(int32_t(std::lround(p.vecs.at<double>(k, j) * 65536)));
  o.Array("int32_t", name + "Mean", mean);
  o.Array("int32_t", name + "Modes", vec);
  if (written) {
    *written = mean;
    written->insert(written->end(), vec.begin(), vec.end());
  }
  if (limits) {
    // coefficients are 64 x the projection in 1/1024 pixel
    for (int k = 0; k < K; ++k) limits->push_back(int32_t(std::lround(p.sd[k] * 64 * limitSd)) + 64);
  }
}

std::vector<int> Range(int a, int b) {
  std::vector<int> v;
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}

// Rectangle classifier of one key point: discrete boosting of 35 stumps over a fixed
// pool of rectangle contrasts around the point. A sample is a scan position of the
// refinement (the point sits 5 pixels right of and below it): positive at the
// labelled point, negative 2 or 3 pixels away. For every pool rectangle a sample
// keeps the number of grid thresholds t' (t' = -32767 + 512 k) that its contrast
// passes under the classifier's own test F * 32768 >= S * t'.
constexpr int kPool = 300, kGrid = 128, kStumps = 35;
constexpr int kEyeKeys[16] = {12, 15, 18, 21, 0, 3, 6, 9, 13, 14, 16, 17, 19, 20, 22, 23};

std::vector<FfdStump> KeyPool(std::mt19937& rng) {
  std::vector<FfdStump> pool;
  while (int(pool.size()) < kPool) {
    FfdStump s{};
    s.type = uint8_t(1 + rng() % 4);
    s.width = uint16_t((s.type == 4 ? 3 : 2) + rng() % (s.type == 4 ? 8 : 9));
    s.height = uint16_t(2 + rng() % 9);
    if (s.width * s.height > 100) continue;
    s.x = uint16_t(rng() % (13 - s.width));
    s.y = uint16_t(rng() % (13 - s.height));
    pool.push_back(s);
  }
  return pool;
}

uint8_t GridCount(const uint32_t* I, int x, int y, const FfdStump& s, int N) {
  int64_t F, S;
  if (!FfdRectContrast(I, x, y, s, N, &F, &S)) return 0;
  const int64_t num = F * 32768 + 32767 * S, den = 512 * S;
  const int64_t k = num >= 0 ? num / den : -((-num + den - 1) / den);
  return uint8_t(k + 1 < 0 ? 0 : k + 1 > kGrid ? kGrid : k + 1);
}

struct KeyData {
  std::vector<FfdStump> pool;
  std::vector<uint8_t> counts;  // samples x kPool
  std::vector<int8_t> label;    // +1 / -1
};

FfdKeyClassifier BoostKey(const KeyData& d, const int32_t window[4]) {
  const size_t n = d.label.size();
  size_t np = 0;
  for (int8_t l : d.label) np += l > 0;
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = d.label[i] > 0 ? 0.5 / np : 0.5 / (n - np);
  FfdKeyClassifier c{};
  std::memcpy(c.window, window, sizeof c.window);
  double bias = 0;
  for (int r = 0; r < kStumps; ++r) {
    double bestErr = 2;
    int bf = 0, bk = 0, bpol = 1;
    for (int f = 0; f < kPool; ++f) {
      double hp[kGrid + 1] = {}, hn[kGrid + 1] = {};
      for (size_t i = 0; i < n; ++i) (d.label[i] > 0 ? hp : hn)[d.counts[i * kPool + f]] += w[i];
      double P = 0, Q = 0;
      for (int c0 = 0; c0 <= kGrid; ++c0) {
        P += hp[c0];
        Q += hn[c0];
      }
      // threshold k: the test passes when count > k
      double pt = P, nt = Q;  // weight passing at k = -1
      for (int k = 0; k < kGrid; ++k) {
        pt -= hp[k];
        nt -= hn[k];
        const double ePlus = (P - pt) + nt, eMinus = pt + (Q - nt);
        if (ePlus < bestErr) { bestErr = ePlus; bf = f; bk = k; bpol = 1; }
        if (eMinus < bestErr) { bestErr = eMinus; bf = f; bk = k; bpol = -1; }
      }
    }
    const double e = std::min(std::max(bestErr, 1e-6), 1 - 1e-6);
    const double alpha = 0.5 * std::log((1 - e) / e);
    const int32_t A = int32_t(std::lround(alpha * 256));
    FfdStump s = d.pool[bf];
    const int32_t t = -32767 + 512 * bk;
    s.threshold = t >= 1 ? t - 1 : t + 2;
    s.vote = bpol * 2 * A;
    bias -= bpol * A;
    c.stumps[r] = s;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      const int h = (d.counts[i * kPool + bf] > bk ? 1 : -1) * bpol;
      w[i] *= std::exp(-alpha * h * d.label[i]);
      sum += w[i];
    }
    for (double& v : w) v /= sum;
  }
  c.bias = int32_t(bias);
  return c;
}

void WriteKeys(Out& o, const std::string& name, const std::vector<FfdKeyClassifier>& keys) {
  o.f << "static const FfdKeyClassifier " << name << "[" << keys.size() << "] = {\n";
  for (const FfdKeyClassifier& c : keys) {
    o.f << "    {{";
    for (const FfdStump& s : c.stumps)
      o.f << "\n      {" << s.x << ", " << s.y << ", " << s.width << ", " << s.height << ", "
          << int(s.type) << ", {0, 0, 0}, " << s.threshold << ", " << s.vote << "},";
    o.f << "},\n     " << c.bias << ", {" << c.window[0] << ", " << c.window[1] << ", "
        << c.window[2] << ", " << c.window[3] << "}},\n";
  }
  o.f << "};\n";
}

// ---- the training steps, in the order they write the tables -----------------------

// The placement shape (model units): the Procrustes mean of the training shapes on
// the model frame, with its turn and nod modes.
void WritePlacement(Out& o, const std::vector<Sample>& samples) {
  // Procrustes: similarity of every face onto the first, iterated on the mean.
  std::vector<std::vector<cv::Point2d>> sh;
  for (const Sample& s : samples) sh.push_back(s.truth);
  auto centred = [](std::vector<cv::Point2d> v) {
    cv::Point2d c(0, 0);
    for (auto& p : v) c += p * (1.0 / 62);
    for (auto& p : v) p -= c;
    return v;
  };
  std::vector<cv::Point2d> mean = centred(sh[0]);
  for (int it = 0; it < 5; ++it) {
    std::vector<cv::Point2d> acc(62, {0, 0});
    for (auto& v0 : sh) {
      auto v = centred(v0);
      double a = 0, b = 0, ss = 0;
      for (int i = 0; i < 62; ++i) {
        a += v[i].x * mean[i].x + v[i].y * mean[i].y;
        b += v[i].x * mean[i].y - v[i].y * mean[i].x;
        ss += v[i].dot(v[i]);
      }
      a /= ss;
      b /= ss;
      for (int i = 0; i < 62; ++i) {
        v[i] = {a * v[i].x - b * v[i].y, b * v[i].x + a * v[i].y};
        acc[i] += v[i] * (1.0 / sh.size());
      }
      v0 = v;
    }
    mean = acc;
  }
  // Onto the model frame: the similarity that best fits the quoted points.
  static const int qi[17] = {0, 3, 12, 15, 18, 21, 24, 26, 29, 32, 35, 38, 41, 45, 47, 54, 61};
  static const double qv[17][2] = {{-1141, -3581}, {-4245, -3523}, {-1400, -2322}, {-3322, -2467},
                                   {1399, -2328},  {3319, -2461},  {-2, -2350},    {2, 160},
                                   {5, 961},       {-1879, 2607},  {-1, 2133},     {1881, 2610},
                                   {4, 3544},      {0, 2842},      {5269, -2459},  {2, 6222},
                                   {-5271, -2465}};
  // the labels' x grows to the image right like the model's; fit x' = a x - b y + tx
  cv::Mat A(34, 4, CV_64F), B(34, 1, CV_64F);
  for (int k = 0; k < 17; ++k) {
    const cv::Point2d p = mean[qi[k]];
    A.at<double>(2 * k, 0) = p.x; A.at<double>(2 * k, 1) = -p.y; A.at<double>(2 * k, 2) = 1; A.at<double>(2 * k, 3) = 0;
    A.at<double>(2 * k + 1, 0) = p.y; A.at<double>(2 * k + 1, 1) = p.x; A.at<double>(2 * k + 1, 2) = 0; A.at<double>(2 * k + 1, 3) = 1;
    B.at<double>(2 * k) = qv[k][0];
    B.at<double>(2 * k + 1) = qv[k][1];
  }
  cv::Mat sol;
  cv::solve(A, B, sol, cv::DECOMP_SVD);
  const double a = sol.at<double>(0), b = sol.at<double>(1), tx = sol.at<double>(2), ty = sol.at<double>(3);
  auto toModel = [&](cv::Point2d p) { return cv::Point2d(a * p.x - b * p.y + tx, b * p.x + a * p.y + ty); };
  cv::Mat rows(int(sh.size()), 124, CV_64F);
  for (size_t s = 0; s < sh.size(); ++s)
    for (int i = 0; i < 62; ++i) {
      const cv::Point2d q = toModel(sh[s][i]);
      rows.at<double>(int(s), 2 * i) = q.x;
      rows.at<double>(int(s), 2 * i + 1) = q.y;
    }
  Pca p = RunPca(rows, 2);
  std::vector<int32_t> placement(372);
  for (int j = 0; j < 124; ++j) placement[j] = int32_t(std::lround(p.mean.at<double>(0, j)));
  for (int k = 0; k < 17; ++k) {
    placement[2 * qi[k]] = int32_t(qv[k][0]);
    placement[2 * qi[k] + 1] = int32_t(qv[k][1]);
  }
  // Turn mode: a tenth of a standard deviation of the mode whose nose tip moves
  // most sideways, signed so that a positive turn moves the nose tip to the
  // image left; nod mode: the other one, signed so that the tip moves down.
  int turn = std::abs(p.vecs.at<double>(0, 52)) >= std::abs(p.vecs.at<double>(1, 52)) ? 0 : 1;
  const double st = p.vecs.at<double>(turn, 52) > 0 ? -1 : 1;
  const double sn = p.vecs.at<double>(1 - turn, 53) < 0 ? -1 : 1;
  for (int j = 0; j < 124; ++j) {
    placement[124 + j] = int32_t(std::lround(st * p.vecs.at<double>(turn, j) * p.sd[turn] / 10));
    placement[248 + j] = int32_t(std::lround(sn * p.vecs.at<double>(1 - turn, j) * p.sd[1 - turn] / 10));
  }
  placement[2 * 25] = (placement[2 * 24] + placement[2 * 26]) >> 1;
  placement[2 * 25 + 1] = (placement[2 * 24 + 1] + placement[2 * 26 + 1]) >> 1;
  o.Array("int32_t", "kL1Placement", placement);
  gPlacement = placement;
}

// The reference shape of a level (frame units x 64) about its fixed centroid.
std::vector<int32_t> ReferenceShape(const std::vector<Sample>& samples, int level) {
  static const int32_t kRefCentroid[4][2] = {
      {3078547, 2846291}, {4185634, 3881975}, {6307919, 5698206}, {10553101, 9331327}};
  const int N = kSides[level - 1];
  // reference: mean of the frame points, then of the aligned frame points
  std::vector<int32_t> ref(124, 0);
  for (int it = 0; it < 3; ++it) {
    std::vector<double> acc(124, 0);
    for (const Sample& s : samples) {
      Face f(s.truth, 0);
      FfdFrame fr;
      if (!FfdFrameOf(f.fit.points, 0, level, N, &fr)) continue;
      FfdSimilarity sim{1024, 0, 0, 0};
      if (it > 0) {
        FfdPoint q[62];
        for (int i = 0; i < 62; ++i) q[i] = FfdFramePoint(fr, f.fit.points[i]);
        FfdModelLevel shell = LevelShell(level, ref);
        FfdAlignShape(gHeap, q, 62, ref.data(), shell.referenceCentroid, &sim);
      } else {
        sim = {1024, 0, 0, 0};
      }
      for (int i = 0; i < 62; ++i) {
        const FfdPoint q = ToFrame(fr, sim, s.truth[i]);
        acc[2 * i] += q.x * 64.0 / samples.size();
        acc[2 * i + 1] += q.y * 64.0 / samples.size();
      }
    }
    double cx = 0, cy = 0;
    for (int i = 0; i < 62; ++i) {
      cx += acc[2 * i] / 62;
      cy += acc[2 * i + 1] / 62;
    }
    for (int i = 0; i < 62; ++i) {
      ref[2 * i] = int32_t(std::lround(acc[2 * i] - cx + kRefCentroid[level - 1][0]));
      ref[2 * i + 1] = int32_t(std::lround(acc[2 * i + 1] - cy + kRefCentroid[level - 1][1]));
    }
    // the stored centroid is exactly the mean: put the rounding residue on point 0
    int64_t sx = 0, sy = 0;
    for (int i = 0; i < 62; ++i) {
      sx += ref[2 * i];
      sy += ref[2 * i + 1];
    }
    ref[0] += int32_t(int64_t(kRefCentroid[level - 1][0]) * 62 - sx);
    ref[1] += int32_t(int64_t(kRefCentroid[level - 1][1]) * 62 - sy);
  }
  return ref;
}

// The truth shapes of the training samples aligned in a level's frame, as the shape
// models read them; on level 1 also the reduced points and their appearance.
struct LevelShapes {
  cv::Mat whole, eyes, lips, nose, reduced, mouthG, contourG, appearance;
};
LevelShapes AlignedShapes(const std::vector<Sample>& samples, int level, const FfdModelLevel& shell) {
  const int N = shell.frame;
  LevelShapes a;
  for (const Sample& s : samples) {
    FrameSample fs;
    if (!MakeFrameSample(s, s.truth, shell, &fs)) continue;
    const FfdPoint* pts = fs.cur;
    const std::vector<uint8_t>& frame = fs.frame;
    std::vector<int> all = Range(0, 61);
    a.whole.push_back(ShapeRow(pts, all));
    a.eyes.push_back(ShapeRow(pts, Range(12, 23)));
    a.lips.push_back(ShapeRow(pts, Range(32, 43)));
    a.nose.push_back(ShapeRow(pts, Range(24, 31)));
    if (level == 1) {
      FfdPoint red[37];
      FfdReducePoints(pts, red);
      a.reduced.push_back(ShapeRow(red, Range(0, 36)));
      a.mouthG.push_back(ShapeRow(red, Range(18, 27)));
      a.contourG.push_back(ShapeRow(red, Range(28, 36)));
      cv::Mat row(1, 37 * 72, CV_64F);
      uint16_t fv[72];
      for (int i = 0; i < 37; ++i) {
        FfdPointFeatures(frame.data(), N, red[i], 0, fv);
        for (int j = 0; j < 72; ++j) row.at<double>(0, i * 72 + j) = fv[j];
      }
      a.appearance.push_back(row);
    }
  }
  return a;
}

// Appearance-to-parameter weights: from d = reconstruction - features at
// training starts (the placed mean shape, and halfway between it and the truth,
// each perturbed) to the update of the six shape parameters that
// brings the rebuilt points onto the labels, both in the frame of the
// reduced points aligned onto the centred mean; limits at 3 standard
// deviations of the update.
void WriteAppearanceWeights(Out& o, const std::string& L, const std::vector<Sample>& samples,
                            const FfdModelLevel& shell, const std::vector<int32_t>& redModel,
                            const std::vector<int32_t>& am, const std::vector<int32_t>& av) {
  const int N = shell.frame;
  const FfdPdm red6{37, 6, redModel.data(), redModel.data() + 74};
  const std::vector<int32_t>& redMean = redModel;
  int32_t ref[74];
  for (int i = 0; i < 37; ++i) {
    ref[2 * i] = redMean[i] - 48189 * 64;
    ref[2 * i + 1] = redMean[37 + i] - 44776 * 64;
  }
  const int32_t zero[2] = {0, 0};
  std::mt19937 arng(5001);
  cv::Mat AX, AY;
  for (const Sample& s : samples) {
    for (int rep = 0; rep < 4; ++rep) {
      FrameSample fs;
      if (!MakeFrameSample(s, Start(s, rep < 2 ? 1.0 : 0.5, rep < 2 ? 1.0 : 0.5, arng), shell, &fs)) continue;
      FfdPoint c37[37], t37[37];
      FfdReducePoints(fs.cur, c37);
      FfdReducePoints(fs.tru, t37);
      cv::Mat x(1, 37 * 72, CV_64F), y(1, 6, CV_64F);
      std::vector<uint16_t> f(37 * 72);
      uint16_t fv[72];
      for (int i = 0; i < 37; ++i) {
        // orientation table per point as in the flags below: 1 for eyebrows and contour
        FfdPointFeatures(fs.frame.data(), N, c37[i], (i <= 5 || i >= 28) ? 1 : 0, fv);
        for (int j = 0; j < 72; ++j) f[i * 72 + j] = fv[j];
      }
      // reconstruction from the stored appearance model as the fit forms it
      int64_t c6[6];
      for (int k = 0; k < 6; ++k) {
        int64_t sum = 0;
        for (int j = 0; j < 37 * 72; ++j) sum += (int64_t(f[j]) - (am[j] >> 16)) * av[size_t(k) * 2664 + j];
        c6[k] = FfdRound(sum, 16);
      }
      for (int j = 0; j < 37 * 72; ++j) {
        int64_t sum = 0;
        for (int k = 0; k < 6; ++k) sum += c6[k] * av[size_t(k) * 2664 + j];
        int64_t v = FfdRound(sum, 16) + (am[j] >> 16);
        v = v < 0 ? 0 : v > 65535 ? 65535 : v;
        x.at<double>(0, j) = double(int16_t(int32_t(v) - int32_t(f[j])));
      }
      FfdSimilarity sim;
      if (!FfdAlignShape(gHeap, c37, 37, ref, zero, &sim)) continue;
      // labels through the same alignment: x' = (a X - b Y) / 1024, X = x + tx
      FfdPoint ta[37];
      for (int i = 0; i < 37; ++i) {
        const double X = t37[i].x + double(sim.tx), Y = t37[i].y + double(sim.ty);
        ta[i] = {int32_t(std::lround((sim.a * X - sim.b * Y) / 1024 + 48189)),
                 int32_t(std::lround((sim.b * X + sim.a * Y) / 1024 + 44776))};
      }
      // The fit's parameters before the update: 0 on its first pass from the placed
      // shape (the first two repetitions stand for it), the projection of the
      // current points on later passes.
      int32_t target[6], start[6] = {0, 0, 0, 0, 0, 0};
      FfdProjectPdm(red6, ta, 6, target);
      if (rep >= 2) FfdProjectPdm(red6, c37, 6, start);
      for (int k = 0; k < 6; ++k) y.at<double>(0, k) = double(target[k]) - start[k];
      AX.push_back(x);
      AY.push_back(y);
    }
  }
  // 2664 features against some 2000 starts: a strong ridge (20 times the mean
  // diagonal) keeps the update from fitting the training faces' noise.
  cv::Mat W = Ridge(AX, AY, 20);
  std::vector<int32_t> aw, alim;
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 37 * 72; ++j) aw.push_back(int32_t(std::lround(W.at<double>(j, k))));
  cv::Mat mean, sd;
  for (int k = 0; k < 6; ++k) {
    cv::meanStdDev(AY.col(k), mean, sd);
    alim.push_back(int32_t(std::lround(3 * sd.at<double>(0))));
  }
  o.Array("int32_t", L + "AppearanceWeights", aw);
  o.Array("int32_t", L + "ParamLimits", alim);
}

// Level 1: the reduced shape model and its groups, the appearance model and the
// appearance-to-parameter weights.
void WriteReducedModels(Out& o, const std::string& L, const LevelShapes& a,
                        const std::vector<Sample>& samples, const FfdModelLevel& shell) {
  std::vector<int32_t> lim, redModel;
  static const int32_t kRedCentroid[2] = {48189, 44776};
  WritePdm(o, L + "Reduced", a.reduced, 12, &lim, 3.0, kRedCentroid, &redModel);
  o.Array("int32_t", L + "ReducedLimits", lim);
  WritePdm(o, L + "MouthGroup", a.mouthG, 4, nullptr, 0);
  WritePdm(o, L + "ContourGroup", a.contourG, 6, nullptr, 0);
  Pca ap = RunPca(a.appearance, 6);
  std::vector<int32_t> am(37 * 72), av;
  for (int j = 0; j < 37 * 72; ++j) am[j] = int32_t(std::lround(ap.mean.at<double>(0, j) * 65536));
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 37 * 72; ++j) av.push_back(int32_t(std::lround(ap.vecs.at<double>(k, j) * 65536)));
  o.Array("int32_t", L + "AppearanceMean", am);
  o.Array("int32_t", L + "AppearanceModes", av);
  WriteAppearanceWeights(o, L, samples, shell, redModel, am, av);
}

// Levels 2 to 4: the whole-shape model (2 and 3) and the eye, lip and nose models.
void WriteShapeModels(Out& o, const std::string& L, int level, const LevelShapes& a) {
  const int K = level == 2 ? 24 : 36;
  if (level <= 3) {
    std::vector<int32_t> lim;
    WritePdm(o, L + "Shape", a.whole, K, &lim, 3.0);
    o.Array("int32_t", L + "ShapeLimits", lim);
  }
  const int ke = level == 2 ? 10 : 16, kl = level == 2 ? 6 : level == 3 ? 12 : 16;
  WritePdm(o, L + "Eyes", a.eyes, ke, nullptr, 0);
  WritePdm(o, L + "Lips", a.lips, kl, nullptr, 0);
  if (level == 3) WritePdm(o, L + "Nose", a.nose, 6, nullptr, 0);
}

struct PointFlags {
  int n;
  std::vector<uint8_t> regress, use, orient;
};
PointFlags WritePointFlags(Out& o, const std::string& L, int level) {
  // per-point flags: searched points are the contour (level 1: reduced 28..36,
  // levels 2 and 3: points 48..59); level 4 regresses the eyes and the lips.
  const int n = level == 1 ? 37 : 62;
  std::vector<uint8_t> regress(n, 1), use(n, 1), orient(n, 0);
  if (level == 1)
    for (int i = 28; i <= 36; ++i) regress[i] = 0;
  else if (level <= 3)
    for (int i = 48; i <= 59; ++i) regress[i] = 0;
  else
    for (int i = 0; i < 62; ++i) regress[i] = (i >= 12 && i <= 23) || (i >= 32 && i <= 43);
  // eyebrows and contour read orientation modulo 180 degrees
  for (int i = 0; i < n; ++i) {
    const bool edge = level == 1 ? (i <= 5 || i >= 28) : (i <= 11 || i >= 47);
    orient[i] = edge ? 1 : 0;
  }
  o.Array("uint8_t", L + "Regress", regress);
  o.Array("uint8_t", L + "Use", use);
  o.Array("uint8_t", L + "Orientation", orient);
  return {n, regress, use, orient};
}

// How far the training placements are moved from the truth on a level.
double PerturbAmount(int level) { return level == 1 ? 1.0 : level == 2 ? 0.6 : level == 3 ? 0.4 : 0.25; }

// The per-point regressions and the templates of the searched points, trained over
// perturbed placements.
void WriteRegressions(Out& o, const std::string& L, int level, const std::vector<Sample>& samples,
                      const FfdModelLevel& shell, const PointFlags& flags) {
  const int N = shell.frame, n = flags.n;
  const std::vector<uint8_t>& regress = flags.regress;
  const std::vector<uint8_t>& orient = flags.orient;
  // regression and template training over perturbed placements
  std::vector<cv::Mat> X(n), Y(n), TX(n), TY(n);
  const double amount = PerturbAmount(level);
  std::mt19937 prng(1000 + level);
  for (const Sample& s : samples) {
    for (int rep = 0; rep < 4; ++rep) {
      FrameSample fs;
      if (!MakeFrameSample(s, Perturb(s.truth, amount, prng), shell, &fs)) continue;
      const FfdPoint* cur = fs.cur;
      const FfdPoint* tru = fs.tru;
      const std::vector<uint8_t>& frame = fs.frame;
      FfdPoint c37[37], t37[37];
      const FfdPoint* cp = cur;
      const FfdPoint* tp = tru;
      if (level == 1) {
        FfdReducePoints(cur, c37);
        FfdReducePoints(tru, t37);
        cp = c37;
        tp = t37;
      }
      uint16_t fv[72];
      for (int i = 0; i < n; ++i) {
        if (regress[i]) {
          FfdPointFeatures(frame.data(), N, cp[i], orient[i], fv);
          cv::Mat x(1, 72, CV_64F), y(1, 2, CV_64F);
          for (int j = 0; j < 72; ++j) x.at<double>(0, j) = fv[j] / 1024.0;
          y.at<double>(0, 0) = cp[i].x - tp[i].x;
          y.at<double>(0, 1) = cp[i].y - tp[i].y;
          X[i].push_back(x);
          Y[i].push_back(y);
        } else if (rep == 0) {
          // template: score grows with the distance from the true point
          for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
              FfdPointFeatures(frame.data(), N, {tp[i].x + dx * 1024, tp[i].y + dy * 1024}, orient[i], fv);
              cv::Mat x(1, 72, CV_64F), y(1, 1, CV_64F);
              for (int j = 0; j < 72; ++j) x.at<double>(0, j) = fv[j] / 1024.0;
              y.at<double>(0, 0) = 20000 + 6000.0 * std::sqrt(double(dx * dx + dy * dy));
              TX[i].push_back(x);
              TY[i].push_back(y);
            }
        }
      }
    }
  }
  std::vector<int32_t> regW, tmpl, ranges;
  for (int i = 0; i < n; ++i) {
    if (regress[i]) {
      cv::Mat W = Ridge(X[i], Y[i], 0.05);
      for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 72; ++j) regW.push_back(int32_t(std::lround(W.at<double>(j, c))));
    } else {
      cv::Mat W = Ridge(TX[i], TY[i], 0.05);
      for (int j = 0; j < 72; ++j) tmpl.push_back(int32_t(std::lround(W.at<double>(j, 0))));
      ranges.push_back(3072);
      ranges.push_back(3072);
    }
  }
  o.Array("int32_t", L + "Regression", regW);
  if (!tmpl.empty()) {
    o.Array("int32_t", L + "Templates", tmpl);
    o.Array("int32_t", L + "Ranges", ranges);
  }
}

// Sparse regression stages: each moves its output points by a linear map of
// their own features, fitted (ridge) to the remaining displacement at training
// starts; pass 0 from the placed mean shape, passes 1 and 2 from halfway between
// it and the truth, each perturbed as much.
void WriteSparseStages(Out& o, const std::string& L, const std::vector<Sample>& samples,
                       const FfdModelLevel& shell, const std::vector<uint8_t>& orient) {
  const int N = shell.frame;
  struct StageDef {
    int first, count, shift;
    double amount;
  } defs[4] = {{0, 20, 4, 1.0}, {20, 13, 8, 1.0}, {6, 17, 4, 0.5}, {18, 8, 4, 0.5}};
  for (int st = 0; st < 4; ++st) {
    const StageDef& sd = defs[st];
    const int F = sd.count * 72;
    cv::Mat SX, SY;
    std::mt19937 srng(2000 + st);
    for (const Sample& s : samples) {
      for (int rep = 0; rep < 4; ++rep) {
        FrameSample fs;
        if (!MakeFrameSample(s, Start(s, sd.amount, sd.amount, srng), shell, &fs)) continue;
        const std::vector<uint8_t>& frame = fs.frame;
        FfdPoint c37[37], t37[37];
        FfdReducePoints(fs.cur, c37);
        FfdReducePoints(fs.tru, t37);
        cv::Mat x(1, F, CV_64F), y(1, 2 * sd.count, CV_64F);
        uint16_t fv[72];
        for (int k = 0; k < sd.count; ++k) {
          const int pi = sd.first + k;
          FfdPointFeatures(frame.data(), N, c37[pi], orient[pi], fv);
          for (int j = 0; j < 72; ++j) x.at<double>(0, k * 72 + j) = fv[j];
          y.at<double>(0, 2 * k) = t37[pi].x - c37[pi].x;
          y.at<double>(0, 2 * k + 1) = t37[pi].y - c37[pi].y;
        }
        SX.push_back(x);
        SY.push_back(y);
      }
    }
    cv::Mat W = Ridge(SX, SY, 0.05);  // F x 2K, 1/1024 pixel per feature unit
    const double scale = double(1 << (sd.shift + 2));
    std::vector<int32_t> outs, feats;
    std::vector<int16_t> w(size_t(F / 2) * 4 * sd.count);
    for (int k = 0; k < sd.count; ++k) outs.push_back(sd.first + k);
    for (int j = 0; j < F; ++j) feats.push_back((j / 72 + sd.first) * 72 + j % 72);
    auto q = [&](double v) {
      const long r = std::lround(v * scale);
      return int16_t(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
    };
    for (int m = 0; m < F / 2; ++m) {
      for (int k = 0; k < sd.count; ++k) {
        w[size_t(m) * 4 * sd.count + k] = q(W.at<double>(2 * m, 2 * k));                        // x, even
        w[size_t(m) * 4 * sd.count + sd.count + k] = q(W.at<double>(2 * m, 2 * k + 1));         // y, even
        w[size_t(m) * 4 * sd.count + 2 * sd.count + k] = q(W.at<double>(2 * m + 1, 2 * k));     // x, odd
        w[size_t(m) * 4 * sd.count + 3 * sd.count + k] = q(W.at<double>(2 * m + 1, 2 * k + 1)); // y, odd
      }
    }
    const std::string S = L + "Stage" + std::to_string(st);
    o.Array("int32_t", S + "Outputs", outs);
    o.Array("int32_t", S + "Features", feats);
    o.Array("int16_t", S + "Weights", w);
  }
}

// Levels 2 to 4: the rectangle classifiers of the 16 eye and 12 mouth key points, on
// frames placed as for the regressions.
void WriteKeyClassifiers(Out& o, const std::string& L, int level, const std::vector<Sample>& samples,
                         const FfdModelLevel& shell) {
  const int N = shell.frame;
  const double amount = PerturbAmount(level);
  std::vector<int> keys(kEyeKeys, kEyeKeys + 16);
  for (int i = 32; i <= 43; ++i) keys.push_back(i);
  std::vector<KeyData> kd(keys.size());
  std::mt19937 krng(3000 + level);
  for (size_t k = 0; k < keys.size(); ++k) kd[k].pool = KeyPool(krng);
  static const int kRing[][2] = {{-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-2, -1}, {2, -1},
                                 {-2, 0},  {2, 0},   {-2, 1}, {2, 1},  {-2, 2}, {-1, 2}, {0, 2},
                                 {1, 2},   {2, 2},   {-3, 0}, {3, 0},  {0, -3}, {0, 3},  {-3, -3},
                                 {3, -3},  {-3, 3},  {3, 3}};
  std::vector<uint32_t> ii(size_t(N) * N);
  for (const Sample& s : samples) {
    FrameSample fs;
    if (!MakeFrameSample(s, Perturb(s.truth, amount, krng), shell, &fs)) continue;
    FfdIntegralImage(fs.frame.data(), N, ii.data());
    for (size_t k = 0; k < keys.size(); ++k) {
      const FfdPoint t = fs.tru[keys[k]];
      const int px = ((t.x + 512) >> 10) - 5, py = ((t.y + 512) >> 10) - 5;
      int offs[7][2] = {{0, 0}};
      for (int j = 1; j < 7; ++j) {
        const int r = int(krng() % 24);
        offs[j][0] = kRing[r][0];
        offs[j][1] = kRing[r][1];
      }
      for (int j = 0; j < 7; ++j) {
        kd[k].label.push_back(j == 0 ? 1 : -1);
        for (int f = 0; f < kPool; ++f)
          kd[k].counts.push_back(GridCount(ii.data(), px + offs[j][0], py + offs[j][1], kd[k].pool[f], N));
      }
    }
  }
  const int32_t window[4] = {level == 2 ? 3 : 4, level == 2 ? 3 : 4, level == 2 ? 5 : 7,
                             level == 2 ? 5 : 7};
  std::vector<FfdKeyClassifier> eyeKeys, mouthKeys;
  for (size_t k = 0; k < keys.size(); ++k)
    (k < 16 ? eyeKeys : mouthKeys).push_back(BoostKey(kd[k], window));
  WriteKeys(o, L + "EyeKeys", eyeKeys);
  WriteKeys(o, L + "MouthKeys", mouthKeys);
}

// Everything of one level, in table order.
void TrainLevel(Out& o, const std::vector<Sample>& samples, int level) {
  const std::string L = "kL" + std::to_string(level);
  const std::vector<int32_t> ref = ReferenceShape(samples, level);
  o.Array("int32_t", L + "Reference", ref);
  const FfdModelLevel shell = LevelShell(level, ref);
  const LevelShapes shapes = AlignedShapes(samples, level, shell);
  if (level == 1)
    WriteReducedModels(o, L, shapes, samples, shell);
  else
    WriteShapeModels(o, L, level, shapes);
  const PointFlags flags = WritePointFlags(o, L, level);
  WriteRegressions(o, L, level, samples, shell, flags);
  if (level == 1) WriteSparseStages(o, L, samples, shell, flags.orient);
  if (level >= 2) WriteKeyClassifiers(o, L, level, samples, shell);
  std::fprintf(stderr, "level %d done\n", level);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ffdtrain OUTPUT.inc\n");
    return 2;
  }
  try {
    const td::LabelSet set = td::loadLabels();
    std::mt19937 rng(20261219);
    const std::vector<Sample> samples = MakeSamples(set, 12, rng);
    std::fprintf(stderr, "%zu training samples\n", samples.size());
    Out o;
    o.f.open(argv[1]);
    o.f << "// Generated by " << kTrainerVersion << " (tools/ffdtrain) from the training faces of\n"
        << "// data/labels/faces.json; see data/landmarks.md. Do not edit.\n";
    WritePlacement(o, samples);
    for (int level = 1; level <= 4; ++level) TrainLevel(o, samples, level);
    o.f.close();
    if (!o.f) {
      std::fprintf(stderr, "ffdtrain: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ffdtrain: %s\n", e.what());
    return 1;
  }
  return 0;
}

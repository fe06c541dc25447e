// fctrain: trains the ten boosted stump models of the age and gender classifier
// from the labelled training faces of the test photographs, chooses the training
// settings by cross-validation, and measures the classifier on the held-out faces.
//
//   fctrain train OUT.cpp   writes the models as a C++ source (data/FcModels.cpp)
//   fctrain cv [--photographs] [THREADS]
//                           cross-validation over all labelled faces, per setting
//                           and number of rounds: each fold leaves out one
//                           photograph with the others of the same sitting (or,
//                           with --photographs, the photograph alone)
//   fctrain eval            classifies the held-out (and training) faces through the
//                           library's own entry and prints per-class counts
//
// Features, patches and stump outputs come from the classifier's own code
// (facelib/landmarks), so the models are trained on exactly what it computes.
#include "facelib/landmarks/FcClassifier.h"
#include "facelib/tests/PhotoSupport.h"
#include "tools/testdata/TestData.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace td = orcada::testdata;

namespace {

constexpr uint32_t kSeed = 20261219;
constexpr int kRectsPerRound = 160;
constexpr int kEntriesPerScore = 200;         // entries of the two models of one score
constexpr double kYearUnit = 65536.0 / 20.0;  // score units per year of age margin
constexpr double kGenderUnit = 65536.0;       // score of a sure gender
constexpr int kLongSide = 640;                // the face engine's grey copy

// The quoted leading entries of M1 and M6, kept as they are.
const FcStump kFixedM1[2] = {{33, 16, 8, 6, 0, 5210, -5533, -23},
                             {33, 16, 8, 7, 0, 6487, -5713, -40}};
const FcStump kFixedM6[1] = {{20, 5, 10, 6, 0, 15635, 20164, 4}};

using orcada::testsupport::GreyView;
orcada::testsupport::MallocHeap gMallocHeap;  // plain: the worker threads share it
FbHeap& gHeap = *gMallocHeap.heap();

struct Photo {
  cv::Mat grey;    // longer side at most 640
  cv::Mat mirror;  // the same, mirrored left to right
  double scale = 1;
  const td::PhotoLabels* labels = nullptr;
};

Photo LoadGrey(const td::PhotoLabels& p) {
  Photo out;
  out.labels = &p;
  // The luma of the studio-range copy the pipeline hands the face engine.
  Yuv420Photo yuv;
  ToYuv420(td::loadPhoto(p.file), &yuv);
  const cv::Mat grey(yuv.height, yuv.width, CV_8UC1, yuv.y.data());
  const int longer = std::max(grey.cols, grey.rows);
  if (longer > kLongSide) {
    out.scale = (double)kLongSide / longer;
    cv::resize(grey, out.grey, cv::Size(), out.scale, out.scale, cv::INTER_AREA);
  } else {
    out.grey = grey.clone();
  }
  cv::flip(out.grey, out.mirror, 1);
  return out;
}

FcFaceInput FaceInput(const td::FaceLabel& f, double scale, uint32_t id) {
  FcFaceInput in{};
  in.size = sizeof in;
  in.x = (int32_t)std::lround(f.box[0] * scale);
  in.y = (int32_t)std::lround(f.box[1] * scale);
  in.w = (int32_t)std::lround(f.box[2] * scale);
  in.h = (int32_t)std::lround(f.box[3] * scale);
  in.eye1X = (int32_t)std::lround(f.pupils[0].x * scale);
  in.eye1Y = (int32_t)std::lround(f.pupils[0].y * scale);
  in.eye2X = (int32_t)std::lround(f.pupils[1].x * scale);
  in.eye2Y = (int32_t)std::lround(f.pupils[1].y * scale);
  in.id = id;
  return in;
}

// One training sample: both maps and the five score targets.
struct Sample {
  uint16_t mag32[1024];
  uint8_t bin32[1024];
  uint16_t mag16[256];
  uint8_t bin16[256];
  double target[FC_SCORES];
};

uint32_t Draw(std::mt19937& rng, uint32_t n) { return (uint32_t)(rng() % n); }
double Uniform(std::mt19937& rng, double lo, double hi) {
  return lo + (hi - lo) * (double)(rng() % 1000001) / 1000000.0;
}
// A standard normal draw (Box-Muller on the generator's own integers, so the
// sequence does not depend on the standard library's distributions).
double Normal(std::mt19937& rng) {
  const double u1 = (double)(rng() % 1000000 + 1) / 1000000.0;
  const double u2 = (double)(rng() % 1000000) / 1000000.0;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

// Targets: age margins in years from the labelled age (adult against the cut-offs at
// 13 and 60), gender +-1 (female positive) within the age class.
void Targets(const td::FaceLabel& f, double t[FC_SCORES]) {
  const double age = f.age;
  t[0] = kYearUnit * std::min(age - 13.0, 60.0 - age);
  t[1] = kYearUnit * (age - 60.0);
  t[2] = kYearUnit * (13.0 - age);
  const double g = f.genderClass == td::kGenderFemale ? kGenderUnit : -kGenderUnit;
  t[3] = g;
  t[4] = g;
}

// The error put on the eye inputs of a variant: each coordinate moved uniformly by up
// to `shift` eye distances, or, with `noise` > 0, both eyes moved by isotropic normal
// noise whose mean displacement is `noise` eye distances (an eye finder's error).
struct EyeError {
  double shift = 0;
  double noise = 0;
};

// sigma of a two-dimensional isotropic normal with the given mean displacement.
double SigmaForMeanError(double mean) { return mean / std::sqrt(M_PI / 2.0); }

void MoveEyes(FcFaceInput& in, const EyeError& e, std::mt19937& rng) {
  const double d = std::hypot(in.eye2X - in.eye1X, in.eye2Y - in.eye1Y);
  if (e.noise > 0) {
    const double sigma = SigmaForMeanError(e.noise) * d;
    in.eye1X += (int32_t)std::lround(sigma * Normal(rng));
    in.eye1Y += (int32_t)std::lround(sigma * Normal(rng));
    in.eye2X += (int32_t)std::lround(sigma * Normal(rng));
    in.eye2Y += (int32_t)std::lround(sigma * Normal(rng));
  } else if (e.shift > 0) {
    const double r = e.shift * d;
    in.eye1X += (int32_t)std::lround(Uniform(rng, -r, r));
    in.eye1Y += (int32_t)std::lround(Uniform(rng, -r, r));
    in.eye2X += (int32_t)std::lround(Uniform(rng, -r, r));
    in.eye2Y += (int32_t)std::lround(Uniform(rng, -r, r));
  }
}

// Makes one variant of a face: mirror, roll and scale about the eye midpoint,
// exposure gain and gamma, and an error of the eye positions.
bool MakeSample(const Photo& ph, const td::FaceLabel& f, bool mirror, double rollDeg,
                double scale, double gain, double gamma, const EyeError& eyes, std::mt19937& rng,
                Sample* s) {
  FcFaceInput in = FaceInput(f, ph.scale, 1);
  const cv::Mat& base = mirror ? ph.mirror : ph.grey;
  if (mirror) {
    const int W = base.cols;
    FcFaceInput m = in;
    m.x = W - 1 - (in.x + in.w - 1);
    m.eye1X = W - 1 - in.eye2X;
    m.eye1Y = in.eye2Y;
    m.eye2X = W - 1 - in.eye1X;
    m.eye2Y = in.eye1Y;
    in = m;
  }
  const cv::Point2f mid((in.eye1X + in.eye2X) / 2.0f, (in.eye1Y + in.eye2Y) / 2.0f);
  cv::Mat M = cv::getRotationMatrix2D(mid, rollDeg, scale);
  cv::Mat img;
  if (rollDeg == 0 && scale == 1) {
    img = base.clone();
  } else {
    cv::warpAffine(base, img, M, base.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  }
  if (gain != 1 || gamma != 1) {
    cv::Mat lut(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) {
      const double v = 255.0 * std::pow(i / 255.0, gamma) * gain;
      lut.at<uint8_t>(i) = (uint8_t)std::clamp((int)std::lround(v), 0, 255);
    }
    cv::LUT(img, lut, img);
  }
  auto map = [&](int32_t& x, int32_t& y) {
    const double nx = M.at<double>(0, 0) * x + M.at<double>(0, 1) * y + M.at<double>(0, 2);
    const double ny = M.at<double>(1, 0) * x + M.at<double>(1, 1) * y + M.at<double>(1, 2);
    x = (int32_t)std::lround(nx);
    y = (int32_t)std::lround(ny);
  };
  map(in.eye1X, in.eye1Y);
  map(in.eye2X, in.eye2Y);
  in.w = (int32_t)std::lround(in.w * scale);
  MoveEyes(in, eyes, rng);
  GT_IMAGE g = GreyView(img);
  FcPrepared prep;
  if (FcPrepareFace(&gHeap, &g, &in, &prep) != 0 || !prep.eyesLocated || !prep.normalised) {
    return false;
  }
  FcMaps maps;
  FcGradientBins(prep.patch, FC_PATCH, maps.horizontal, maps.vertical, s->mag32, s->bin32);
  uint8_t work[1024];
  FcHalfPatch(prep.patch, work);
  FcGradientBins(work, FC_HALF, maps.horizontal, maps.vertical, s->mag16, s->bin16);
  Targets(f, s->target);
  return true;
}

// Training settings: the boosting step (shrinkage), the rounds trained per score (each
// score's two models hold 200 entries; the entries after the trained ones are neutral),
// the ridge and the augmentation.
struct Settings {
  std::string name;
  double shrink = 0.15;
  double ridge = 1e-3;
  int rounds = kEntriesPerScore;
  int augment = 30;  // random variants per face, besides the plain and the mirrored one
  EyeError eyes{0.06, 0};  // eye error of the random variants (times U(0, 1) for shift)
};

// The settings the committed models are trained with, chosen by `fctrain cv`
// (data/classifier.md).
// No setting beats always answering "male" on faces of sittings it has not seen; of
// those within one standard error of the best on every measure these are the
// simplest: the fewest rounds that absorb the score offsets, and the fewest variants.
Settings Chosen() {
  Settings s;
  s.name = "chosen";
  s.shrink = 0.15;
  s.ridge = 1e-3;
  s.rounds = 20;
  s.augment = 8;
  s.eyes = {0.06, 0};
  return s;
}

// The variants of one face: plain, mirrored and `augment` random ones, drawn from a
// generator seeded per face, so a face gives the same samples whichever faces are
// trained with it.
std::vector<Sample> FaceSamples(const Photo& ph, const td::FaceLabel& f, const Settings& st,
                                uint32_t faceSeed, int* dropped) {
  std::mt19937 rng(faceSeed);
  std::vector<Sample> out;
  for (int v = 0; v < 2 + st.augment; ++v) {
    const bool plain = v < 2;
    const bool mirror = plain ? v == 1 : Draw(rng, 2) == 1;
    const double roll = plain ? 0 : Uniform(rng, -10, 10);
    const double scale = plain ? 1 : Uniform(rng, 0.85, 1.15);
    const double gain = plain ? 1 : Uniform(rng, 0.7, 1.3);
    const double gamma = plain ? 1 : Uniform(rng, 0.75, 1.33);
    EyeError e;
    if (!plain) {
      e = st.eyes;
      if (e.noise <= 0) e.shift = Uniform(rng, 0, st.eyes.shift);
    }
    Sample s;
    if (MakeSample(ph, f, mirror, roll, scale, gain, gamma, e, rng, &s)) {
      out.push_back(s);
    } else {
      ++*dropped;
    }
  }
  return out;
}

// Per-face generator seed: the face's position among all labelled faces.
uint32_t FaceSeed(int faceIndex) { return kSeed + 7919u * (uint32_t)faceIndex; }

// Runs fn(i) for i = 0..n-1 on up to `threads` threads (each i exactly once).
template <class Fn>
void ParallelFor(size_t n, unsigned threads, Fn fn) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < n; i = next++) fn(i);
    });
  }
  for (std::thread& th : pool) th.join();
}

unsigned DefaultThreads() { return std::max(1u, std::min(8u, std::thread::hardware_concurrency())); }

// Integral images of one map for all samples: the total magnitude and the magnitude
// per bin, stored corner-major ([corner][sample][10 planes]), so that one rectangle
// reads four short runs per sample.
struct Integrals {
  int side = 0;
  size_t count = 0;
  std::vector<int32_t> data;
  const int32_t* at(int corner, size_t sample) const {
    return data.data() + ((size_t)corner * count + sample) * 10;
  }
};

Integrals BuildIntegrals(const std::vector<Sample>& samples, int side) {
  Integrals in;
  in.side = side;
  in.count = samples.size();
  const int S = side + 1;
  in.data.assign((size_t)S * S * in.count * 10, 0);
  std::vector<int32_t> I((size_t)S * S * 10);
  for (size_t s = 0; s < samples.size(); ++s) {
    const uint16_t* mag = side == 32 ? samples[s].mag32 : samples[s].mag16;
    const uint8_t* bin = side == 32 ? samples[s].bin32 : samples[s].bin16;
    std::fill(I.begin(), I.end(), 0);
    for (int plane = 0; plane < 10; ++plane) {
      int32_t* P = I.data() + (size_t)plane * S * S;
      for (int y = 0; y < side; ++y) {
        int32_t row = 0;
        for (int x = 0; x < side; ++x) {
          const int i = y * side + x;
          if (plane == 9 || bin[i] == plane) row += mag[i];
          P[(y + 1) * S + x + 1] = P[y * S + x + 1] + row;
        }
      }
    }
    for (int c = 0; c < S * S; ++c) {
      int32_t* dst = in.data.data() + ((size_t)c * in.count + s) * 10;
      for (int plane = 0; plane < 10; ++plane) dst[plane] = I[(size_t)plane * S * S + c];
    }
  }
  return in;
}

struct Candidate {
  FcStump stump{};
  double gain = 0;
};

struct Rect {
  int row, col, h, w;
};

// Best stump (least squares on the residuals) for one rectangle over all bins, on the
// samples `use` (residual[k] belongs to sample use[k]).
Candidate FitRect(const Integrals& in, const std::vector<uint32_t>& use,
                  const std::vector<double>& residual, const Rect& r, const Settings& st) {
  const size_t n = use.size();
  const int S = in.side + 1;
  const int c00 = r.row * S + r.col, c01 = c00 + r.w, c10 = c00 + r.h * S, c11 = c10 + r.w;
  // Per bin and threshold bucket: count, sum of L and of residuals of the samples in it.
  constexpr int kBuckets = 33;
  double cnt[9][kBuckets] = {}, sL[9][kBuckets] = {}, sR[9][kBuckets] = {};
  double SLL[9] = {}, SLr[9] = {};
  for (size_t k = 0; k < n; ++k) {
    const size_t s = use[k];
    const int32_t *a = in.at(c00, s), *b = in.at(c01, s), *c = in.at(c10, s), *d = in.at(c11, s);
    const int32_t A = d[9] - b[9] - c[9] + a[9];
    if (A == 0) continue;
    const double res = residual[k];
    const double dA = (double)A;
    // floor(B 65536 / A) as the classifier computes it: the double quotient is
    // correctly rounded and lies at least 1/A (far more than one ulp) from the next
    // integer below it, so it truncates to the integer quotient.
    int64_t qq[9];
    for (int bin = 0; bin < 9; ++bin) {
      qq[bin] = (int64_t)((double)(d[bin] - b[bin] - c[bin] + a[bin]) * 65536.0 / dA);
    }
    for (int bin = 0; bin < 9; ++bin) {
      const double L = (double)qq[bin] / 32.0;
      const int bk = (int)std::min<int64_t>(qq[bin] >> 11, 32);
      cnt[bin][bk] += 1;
      sL[bin][bk] += L;
      sR[bin][bk] += res;
      SLL[bin] += L * L;
      SLr[bin] += L * res;
    }
  }
  Candidate best;
  for (int bin = 0; bin < 9; ++bin) {
    double cc = 0, cl = 0, cr = 0;
    for (int b = kBuckets - 1; b >= 1; --b) {
      cc += cnt[bin][b];
      cl += sL[bin][b];
      cr += sR[bin][b];
      // Fit residual ~ w [q >= 2048 b] + slope q / 32 (ridge-regularised).
      const double a11 = cc + st.ridge * n, a12 = cl, a22 = SLL[bin] + st.ridge * n * 1e4;
      const double det = a11 * a22 - a12 * a12;
      if (det <= 0) continue;
      const double wv = (cr * a22 - a12 * SLr[bin]) / det;
      const double sl = (a11 * SLr[bin] - a12 * cr) / det;
      const double gain = wv * cr + sl * SLr[bin];
      if (gain > best.gain) {
        best.gain = gain;
        best.stump.offset = (uint16_t)(r.row * in.side + r.col);
        best.stump.width = (int8_t)r.w;
        best.stump.height = (int8_t)r.h;
        best.stump.bin = (uint8_t)bin;
        best.stump.zero = 0;
        best.stump.threshold = (uint16_t)(b * 2048 - 1);
        best.stump.weight = (int16_t)std::clamp(std::lround(wv * st.shrink), -32768L, 32767L);
        best.stump.slope = (int16_t)std::clamp(std::lround(sl * st.shrink), -32768L, 32767L);
      }
    }
  }
  return best;
}

// Best stump among random rectangles (drawn here, so the result does not depend on
// the number of threads; ties go to the earlier rectangle).
Candidate BestStump(const Integrals& in, const std::vector<uint32_t>& use,
                    const std::vector<double>& residual, std::mt19937& rng, const Settings& st,
                    unsigned threads) {
  const int side = in.side;
  const int maxArea = side == 32 ? 200 : 98;
  const int maxSide = side == 32 ? 20 : 16;
  std::vector<Rect> rects;
  for (int k = 0; k < kRectsPerRound; ++k) {
    Rect r;
    do {
      r.w = 1 + (int)Draw(rng, (uint32_t)maxSide);
      r.h = 1 + (int)Draw(rng, (uint32_t)maxSide);
    } while (r.w * r.h > maxArea);
    r.col = (int)Draw(rng, (uint32_t)(side - r.w + 1));
    r.row = (int)Draw(rng, (uint32_t)(side - r.h + 1));
    rects.push_back(r);
  }
  std::vector<Candidate> found(rects.size());
  if (threads <= 1) {
    for (size_t k = 0; k < rects.size(); ++k) found[k] = FitRect(in, use, residual, rects[k], st);
  } else {
    ParallelFor(rects.size(), threads,
                [&](size_t k) { found[k] = FitRect(in, use, residual, rects[k], st); });
  }
  Candidate best;
  for (const Candidate& c : found) {
    if (c.gain > best.gain) best = c;
  }
  return best;
}

// An entry that adds nothing (height 0), for the entries after the trained rounds.
constexpr FcStump kNeutral = {0, 1, 0, 0, 0, 0, 0, 0};

// The ten models, and for each score how many entries of its two models the first r
// rounds made (fixed entries included), so that a prefix of the rounds can be scored.
struct Trained {
  std::vector<FcStump> models[FC_MODELS];
  std::vector<std::pair<uint32_t, uint32_t>> upto[FC_SCORES];  // [r] = (32 x 32, 16 x 16)
  double fitR2[FC_SCORES] = {};
};

// Least-squares gradient boosting of the five model pairs on the samples `use`. Each
// score has its own generator (seeded from `seed` and the score), so the first r rounds
// are the same whatever the number of rounds.
Trained Boost(const std::vector<Sample>& samples, const Integrals& in32, const Integrals& in16,
              const std::vector<uint32_t>& use, const Settings& st, uint32_t seed,
              unsigned threads) {
  Trained t;
  t.models[0].assign(kFixedM1, kFixedM1 + 2);
  t.models[5].assign(kFixedM6, kFixedM6 + 1);
  const size_t n = use.size();
  for (int score = 0; score < FC_SCORES; ++score) {
    std::mt19937 rng(seed + 1000003u * (uint32_t)score);
    const int big = score, small = score + 5;
    const int nBig = (int)FcModelCounts[big] - (int)t.models[big].size();
    const int nSmall = (int)FcModelCounts[small] - (int)t.models[small].size();
    std::vector<double> pred(n, 0.0), residual(n);
    for (size_t k = 0; k < n; ++k) {
      const Sample& s = samples[use[k]];
      pred[k] = (double)(FcModelOutput(t.models[big].data(), (uint32_t)t.models[big].size(),
                                       s.mag32, s.bin32, 32) +
                         FcModelOutput(t.models[small].data(), (uint32_t)t.models[small].size(),
                                       s.mag16, s.bin16, 16));
    }
    const int total = nBig + nSmall;
    const int rounds = std::min(total, st.rounds);
    t.upto[score].push_back({(uint32_t)t.models[big].size(), (uint32_t)t.models[small].size()});
    for (int round = 0; round < rounds; ++round) {
      // The 16 x 16 entries spread evenly over the full schedule of `total` rounds.
      const bool useSmall = (int64_t)(round + 1) * nSmall / total > (int64_t)round * nSmall / total;
      for (size_t k = 0; k < n; ++k) {
        // The score is (M32 + M16 + offset) >> 1: the models sum to 2 t - offset.
        residual[k] = 2.0 * samples[use[k]].target[score] - (double)FcScoreOffset[score] - pred[k];
      }
      const Candidate c = BestStump(useSmall ? in16 : in32, use, residual, rng, st, threads);
      // A round that finds nothing to fit adds no entry; the neutral ones all go last.
      if (c.gain > 0) {
        t.models[useSmall ? small : big].push_back(c.stump);
        for (size_t k = 0; k < n; ++k) {
          const Sample& s = samples[use[k]];
          pred[k] += (double)(useSmall ? FcStumpOutput(&c.stump, s.mag16, s.bin16, 16)
                                       : FcStumpOutput(&c.stump, s.mag32, s.bin32, 32));
        }
      }
      t.upto[score].push_back({(uint32_t)t.models[big].size(), (uint32_t)t.models[small].size()});
    }
    t.models[big].resize(FcModelCounts[big], kNeutral);
    t.models[small].resize(FcModelCounts[small], kNeutral);
    double sse = 0, sst = 0, mean = 0;
    for (size_t k = 0; k < n; ++k) mean += samples[use[k]].target[score];
    mean /= (double)std::max<size_t>(n, 1);
    for (size_t k = 0; k < n; ++k) {
      const double tv = samples[use[k]].target[score];
      const double v = std::floor((pred[k] + (double)FcScoreOffset[score]) / 2.0);
      sse += (v - tv) * (v - tv);
      sst += (tv - mean) * (tv - mean);
    }
    t.fitR2[score] = sst > 0 ? 1.0 - sse / sst : 0.0;
  }
  return t;
}

// The classes the classifier gives a sample with the first `rounds` rounds of each
// score (still mode): {age class, gender class}.
std::pair<int, int> Classify(const Trained& t, const Sample& s, int rounds) {
  int64_t m[FC_MODELS];
  for (int score = 0; score < FC_SCORES; ++score) {
    const auto& up = t.upto[score];
    const auto [nb, ns] = up[std::min<size_t>((size_t)rounds, up.size() - 1)];
    m[score] = FcModelOutput(t.models[score].data(), nb, s.mag32, s.bin32, 32);
    m[score + 5] = FcModelOutput(t.models[score + 5].data(), ns, s.mag16, s.bin16, 16);
  }
  int64_t v[FC_SCORES];
  FcScoresFromModels(m, v);
  FcFaceState slot{};
  FcDecide(v, 0, &slot);
  return {(int)slot.ageClass, (int)slot.genderClass};
}

void WriteStumps(std::ostream& os, const char* name, const std::vector<FcStump>& v) {
  os << "const FcStump " << name << "[" << v.size() << "] = {\n";
  for (const FcStump& s : v) {
    os << "    {" << s.offset << ", " << (int)s.width << ", " << (int)s.height << ", "
       << (int)s.bin << ", 0, " << s.threshold << ", " << s.weight << ", " << s.slope
       << "},\n";
  }
  os << "};\n\n";
}

// A labelled face with its photograph and its position among all labelled faces.
struct FaceRef {
  size_t photo;  // index into the loaded photographs
  const td::FaceLabel* label;
  int index;
};

struct Corpus {
  std::vector<Photo> photos;
  std::vector<uint32_t> group;  // per photograph: its sitting (see SittingOf)
  uint32_t groups = 0;
  std::vector<FaceRef> faces;
};

// Photographs of one sitting show the same people: frames of one film (franck_01829,
// franck_02045, ...), two sizes of one picture (grace_hopper, grace_hopper_512x512) or
// two shots of one scene (bar55, bar55_2). Their names differ only in a trailing
// "_" with digits (and "x"), which this strips.
std::string SittingOf(const std::string& file) {
  std::string stem = std::filesystem::path(file).stem().string();
  const size_t cut = stem.find_last_of('_');
  if (cut != std::string::npos && cut > 0 && cut + 1 < stem.size() &&
      stem.find_first_not_of("0123456789x", cut + 1) == std::string::npos) {
    stem.resize(cut);
  }
  return stem;
}

// The photographs with faces of the given splits (both when `all`), in label order;
// face indices count over all labelled faces, so seeds do not depend on the selection.
Corpus LoadCorpus(const td::LabelSet& set, bool all, unsigned threads, bool bySitting = true) {
  Corpus c;
  std::vector<const td::PhotoLabels*> chosen;
  std::vector<int> firstIndex;
  int index = 0;
  for (const td::PhotoLabels& p : set.photos) {
    if (!p.faces.empty() && (all || p.split == td::Split::Train)) {
      chosen.push_back(&p);
      firstIndex.push_back(index);
    }
    index += (int)p.faces.size();
  }
  c.photos.resize(chosen.size());
  ParallelFor(chosen.size(), threads, [&](size_t i) { c.photos[i] = LoadGrey(*chosen[i]); });
  std::map<std::string, uint32_t> sittings;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const std::string key = bySitting ? SittingOf(chosen[i]->file) : chosen[i]->file;
    const auto [it, added] = sittings.emplace(key, (uint32_t)sittings.size());
    c.group.push_back(it->second);
    for (size_t k = 0; k < chosen[i]->faces.size(); ++k) {
      c.faces.push_back({i, &chosen[i]->faces[k], firstIndex[i] + (int)k});
    }
  }
  c.groups = (uint32_t)sittings.size();
  return c;
}

// The training samples of all faces of a corpus, with the sitting of each.
struct SampleSet {
  std::vector<Sample> samples;
  std::vector<uint32_t> group;
  int dropped = 0;
};

SampleSet MakeSamples(const Corpus& c, const Settings& st, unsigned threads) {
  std::vector<std::vector<Sample>> per(c.faces.size());
  std::vector<int> dropped(c.faces.size(), 0);
  ParallelFor(c.faces.size(), threads, [&](size_t i) {
    const FaceRef& f = c.faces[i];
    per[i] = FaceSamples(c.photos[f.photo], *f.label, st, FaceSeed(f.index), &dropped[i]);
  });
  SampleSet out;
  for (size_t i = 0; i < per.size(); ++i) {
    for (const Sample& s : per[i]) {
      out.samples.push_back(s);
      out.group.push_back(c.group[c.faces[i].photo]);
    }
    out.dropped += dropped[i];
  }
  return out;
}

int Train(const std::string& outPath) {
  const td::LabelSet set = td::loadLabels();
  const unsigned threads = DefaultThreads();
  const Settings st = Chosen();
  const Corpus corpus = LoadCorpus(set, false, threads);
  const SampleSet ss = MakeSamples(corpus, st, threads);
  const int faces = (int)corpus.faces.size();
  std::fprintf(stderr, "fctrain: %d training faces, %zu samples (%d variants not normalised)\n",
               faces, ss.samples.size(), ss.dropped);
  if (ss.samples.empty()) {
    std::fprintf(stderr, "fctrain: no training sample\n");
    return 1;
  }
  const Integrals in32 = BuildIntegrals(ss.samples, 32), in16 = BuildIntegrals(ss.samples, 16);
  std::vector<uint32_t> use(ss.samples.size());
  for (size_t k = 0; k < use.size(); ++k) use[k] = (uint32_t)k;
  const Trained t = Boost(ss.samples, in32, in16, use, st, kSeed, threads);
  std::ofstream os(outPath);
  if (!os) {
    std::fprintf(stderr, "fctrain: cannot write %s\n", outPath.c_str());
    return 1;
  }
  char eyes[160];
  if (st.eyes.noise > 0) {
    std::snprintf(eyes, sizeof eyes, "eye inputs moved by normal noise of mean %.2f eye distances",
                  st.eyes.noise);
  } else {
    std::snprintf(eyes, sizeof eyes, "eye inputs moved by up to %.2f eye distances",
                  st.eyes.shift);
  }
  os << "// Generated by tools/fctrain (fctrain train data/FcModels.cpp); do not edit.\n"
        "// The ten boosted stump models of the age and gender classifier, trained with\n"
        "// seed " << kSeed << " on the " << faces << " training faces of data/labels/faces.json\n"
        "// (" << ss.samples.size() << " samples: each face plain, mirrored and in "
     << st.augment << " variants of\n"
        "// mirror, roll, scale, exposure, " << eyes << ").\n"
        "// Step " << st.shrink << ", ridge " << st.ridge << ", " << st.rounds
     << " trained entries per score; the\n"
        "// entries after them add nothing (height 0). Settings chosen by cross-\n"
        "// validation over all labelled faces (fctrain cv). Provenance, targets and\n"
        "// accuracy: data/classifier.md.\n"
        "#include \"facelib/landmarks/FcClassifier.h\"\n\nnamespace {\n\n";
  const char* names[FC_MODELS] = {"kM1", "kM2", "kM3", "kM4", "kM5",
                                  "kM6", "kM7", "kM8", "kM9", "kM10"};
  for (int m = 0; m < FC_MODELS; ++m) WriteStumps(os, names[m], t.models[m]);
  os << "}  // namespace\n\nextern \"C\" {\n\nconst FcModel FcModels[FC_MODELS] = {\n";
  for (int m = 0; m < FC_MODELS; ++m) {
    os << "    {" << names[m] << ", " << t.models[m].size() << ", " << (m < 5 ? 32 : 16) << "},\n";
  }
  os << "};\n\n}  // extern \"C\"\n";
  for (int score = 0; score < FC_SCORES; ++score) {
    std::fprintf(stderr, " * score s%d: training fit R^2 %g\n", score, t.fitR2[score]);
  }
  return 0;
}

// ---- leave-one-sitting-out cross-validation ----------------------------------

// The eye errors the faces are scored with: the labelled pupils, and moved as an eye
// finder would (normal noise of mean 0.10 and 0.20 eye distances, kDraws draws each).
constexpr double kEvalNoise[] = {0.0, 0.10, 0.20};
constexpr int kEvalLevels = 3;
constexpr int kDraws = 4;
constexpr int kCheckpoints[] = {0, 5, 10, 20, 40, 70, 100, 150, 200};

// One face scored at one eye-error level: the plain variant with the level's eye error
// (kDraws draws; an entry is empty when the face cannot be normalised).
struct TestFace {
  uint32_t group;
  int ageClass, genderClass;
  std::vector<std::vector<Sample>> level;  // [level][draw], only normalised draws
  std::vector<int> drawn;                  // [level] draws made
};

std::vector<TestFace> MakeTestFaces(const Corpus& c, unsigned threads) {
  std::vector<TestFace> out(c.faces.size());
  ParallelFor(c.faces.size(), threads, [&](size_t i) {
    const FaceRef& f = c.faces[i];
    TestFace& t = out[i];
    t.group = c.group[f.photo];
    t.ageClass = f.label->ageClass;
    t.genderClass = f.label->genderClass;
    t.level.resize(kEvalLevels);
    t.drawn.resize(kEvalLevels);
    std::mt19937 rng(FaceSeed(f.index) ^ 0x5bd1e995u);
    for (int l = 0; l < kEvalLevels; ++l) {
      const int draws = kEvalNoise[l] > 0 ? kDraws : 1;
      t.drawn[l] = draws;
      for (int d = 0; d < draws; ++d) {
        Sample s;
        if (MakeSample(c.photos[f.photo], *f.label, false, 0, 1, 1, 1, EyeError{0, kEvalNoise[l]},
                       rng, &s)) {
          t.level[l].push_back(s);
        }
      }
    }
  });
  return out;
}

// Right answers (summed over draws, divided by the draws) per checkpoint and level.
struct CvScore {
  double age[std::size(kCheckpoints)][kEvalLevels] = {};
  double gender[std::size(kCheckpoints)][kEvalLevels] = {};
  int faces = 0, adults = 0;
};

CvScore CrossValidate(const Corpus& c, const std::vector<TestFace>& tests, const SampleSet& ss,
                      const Settings& st, unsigned threads) {
  const Integrals in32 = BuildIntegrals(ss.samples, 32), in16 = BuildIntegrals(ss.samples, 16);
  const size_t folds = c.groups;
  std::vector<CvScore> per(folds);
  ParallelFor(folds, threads, [&](size_t fold) {
    std::vector<uint32_t> use;
    for (size_t k = 0; k < ss.samples.size(); ++k) {
      if (ss.group[k] != fold) use.push_back((uint32_t)k);
    }
    Settings full = st;
    full.rounds = kCheckpoints[std::size(kCheckpoints) - 1];
    const Trained t = Boost(ss.samples, in32, in16, use, full, kSeed, 1);
    CvScore& r = per[fold];
    for (const TestFace& f : tests) {
      if (f.group != fold) continue;
      ++r.faces;
      const bool adult = f.ageClass == td::kAgeAdult;
      if (adult) ++r.adults;
      for (size_t cp = 0; cp < std::size(kCheckpoints); ++cp) {
        for (int l = 0; l < kEvalLevels; ++l) {
          for (const Sample& s : f.level[l]) {
            const auto [a, g] = Classify(t, s, kCheckpoints[cp]);
            r.age[cp][l] += (a == f.ageClass) / (double)f.drawn[l];
            if (adult) r.gender[cp][l] += (g == f.genderClass) / (double)f.drawn[l];
          }
        }
      }
    }
  });
  CvScore total;
  for (const CvScore& r : per) {
    total.faces += r.faces;
    total.adults += r.adults;
    for (size_t cp = 0; cp < std::size(kCheckpoints); ++cp) {
      for (int l = 0; l < kEvalLevels; ++l) {
        total.age[cp][l] += r.age[cp][l];
        total.gender[cp][l] += r.gender[cp][l];
      }
    }
  }
  return total;
}

// The settings compared: the former ones and one change at a time from them.
std::vector<Settings> CvSettings() {
  std::vector<Settings> v;
  auto add = [&](const char* name, double shrink, double ridge, int augment, EyeError eyes) {
    Settings s;
    s.name = name;
    s.shrink = shrink;
    s.ridge = ridge;
    s.augment = augment;
    s.eyes = eyes;
    v.push_back(s);
  };
  add("step 0.15, ridge 0.001, 30 variants, eyes <=0.06", 0.15, 1e-3, 30, {0.06, 0});
  add("step 0.05", 0.05, 1e-3, 30, {0.06, 0});
  add("step 0.3", 0.3, 1e-3, 30, {0.06, 0});
  add("ridge 0.03", 0.15, 3e-2, 30, {0.06, 0});
  add("8 variants", 0.15, 1e-3, 8, {0.06, 0});
  add("eyes noise 0.10", 0.15, 1e-3, 30, {0, 0.10});
  add("eyes noise 0.20", 0.15, 1e-3, 30, {0, 0.20});
  return v;
}

// bySitting false: every photograph is a fold of its own (faces of the same people in
// other photographs stay in training, which flatters the figures).
int Cv(unsigned threads, bool bySitting) {
  const td::LabelSet set = td::loadLabels();
  const Corpus corpus = LoadCorpus(set, true, threads, bySitting);
  const std::vector<TestFace> tests = MakeTestFaces(corpus, threads);
  std::printf("leave-one-%s-out cross-validation: %zu faces in %zu photographs, %u folds%s\n",
              bySitting ? "sitting" : "photograph", corpus.faces.size(), corpus.photos.size(),
              corpus.groups,
              bySitting ? " (each leaves out one photograph with the others of its sitting)" : "");
  for (uint32_t g = 0; g < corpus.groups; ++g) {
    int photos = 0, faces = 0;
    std::string name;
    for (size_t i = 0; i < corpus.photos.size(); ++i) {
      if (corpus.group[i] != g) continue;
      ++photos;
      faces += (int)corpus.photos[i].labels->faces.size();
      name = SittingOf(corpus.photos[i].labels->file);
    }
    if (bySitting) std::printf("  sitting %s: %d photographs, %d faces\n", name.c_str(), photos, faces);
  }
  std::printf("eyes: labelled pupils, and moved by normal noise of mean %.2f and %.2f eye "
              "distances (%d draws per face)\n", kEvalNoise[1], kEvalNoise[2], kDraws);
  {
    int adults = 0, men = 0, adultsScorable = 0;
    for (const TestFace& f : tests) {
      if (f.ageClass != td::kAgeAdult) continue;
      ++adults;
      if (f.genderClass == td::kGenderMale) ++men;
      if (!f.level[0].empty()) ++adultsScorable;
    }
    std::printf("always the majority class: age adult %d of %zu (%d of them scorable), gender "
                "of adults male %d of %d (%.1f %%)\n", adults, tests.size(), adultsScorable, men,
                adults, 100.0 * men / adults);
  }
  std::printf("columns: rounds | age (all faces) labelled / 0.10 / 0.20 | "
              "gender of adults labelled / 0.10 / 0.20 (+- one standard error)\n");
  std::fflush(stdout);
  for (const Settings& st : CvSettings()) {
    const SampleSet ss = MakeSamples(corpus, st, threads);
    const CvScore r = CrossValidate(corpus, tests, ss, st, threads);
    std::printf("== %s (%zu samples)\n", st.name.c_str(), ss.samples.size());
    for (size_t cp = 0; cp < std::size(kCheckpoints); ++cp) {
      std::printf("  %3d |", kCheckpoints[cp]);
      for (int l = 0; l < kEvalLevels; ++l) std::printf(" %5.1f", 100.0 * r.age[cp][l] / r.faces);
      std::printf(" |");
      for (int l = 0; l < kEvalLevels; ++l) {
        const double p = r.gender[cp][l] / r.adults;
        std::printf(" %5.1f+-%4.1f", 100.0 * p, 100.0 * std::sqrt(p * (1 - p) / r.adults));
      }
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  return 0;
}

// ---- held-out measurement through the library entry ----------------------------

struct Tally {
  std::map<std::pair<int, int>, int> confusion;  // (label, answer) -> count
};

void ShowTally(const char* what, const Tally& t) {
  std::map<int, int> total, right;
  for (const auto& [k, n] : t.confusion) {
    total[k.first] += n;
    if (k.first == k.second) right[k.first] += n;
    std::printf("  %s label %d -> answer %d: %d\n", what, k.first, k.second, n);
  }
  int all = 0, ok = 0, majority = 0;
  for (const auto& [cls, n] : total) {
    std::printf("  %s class %d: %d of %d right\n", what, cls, right[cls], n);
    all += n;
    ok += right[cls];
    majority = std::max(majority, n);
  }
  std::printf("  %s: %d of %d right (%.1f %%); always the majority class: %d of %d (%.1f %%)\n",
              what, ok, all, all ? 100.0 * ok / all : 0.0, majority, all,
              all ? 100.0 * majority / all : 0.0);
}

// The held-out faces once more, with the face box and eyes of our face detector
// (through the engine's DetectFaces) in place of the labelled ones. A labelled face
// that the detector misses counts as not classified.
int EvalDetected(FcClassifier* c, const td::LabelSet& set) {
  _SFB_ENGINE* engine = nullptr;
  if (SfbEngineCreate2(&gHeap, &engine) != 0) return 1;
  const SfbEngineOps* t = SfbEngineTable(engine);
  Tally age, genderAdult;
  int faces = 0, found = 0;
  for (const td::PhotoLabels& p : set.photos) {
    if (p.split != td::Split::HeldOut || p.faces.empty()) continue;
    Yuv420Photo yuv;
    ToYuv420(td::loadPhoto(p.file), &yuv);
    SFB_FACE* list = nullptr;
    int32_t n = 0;
    const int32_t rc = t->DetectFaces(engine, &yuv.image, &list, &n);
    if (rc != 0) n = 0;
    Photo ph = LoadGrey(p);
    for (const td::FaceLabel& f : p.faces) {
      ++faces;
      const SFB_FACE* hit = nullptr;
      for (int32_t k = 0; k < n && !hit; ++k) {
        const double cx = list[k].x + list[k].w / 2.0, cy = list[k].y + list[k].h / 2.0;
        const double side = std::sqrt(f.box[2] * f.box[3]);
        const double ours = std::sqrt((double)list[k].w * list[k].h);
        if (cx >= f.box[0] && cx <= f.box[0] + f.box[2] && cy >= f.box[1] &&
            cy <= f.box[1] + f.box[3] && ours > 0.5 * side && ours < 2.2 * side) {
          hit = &list[k];
        }
      }
      uint32_t a = 0, ac = 0, g = 0, gc = 0;
      if (hit) {
        ++found;
        auto r = [&](double v) { return (int32_t)std::lround(v * ph.scale); };
        FcFaceInput in{};
        in.size = sizeof in;
        in.x = r(hit->x);
        in.y = r(hit->y);
        in.w = r(hit->w);
        in.h = r(hit->h);
        in.eye1X = r(hit->eye1X);
        in.eye1Y = r(hit->eye1Y);
        in.eye2X = r(hit->eye2X);
        in.eye2Y = r(hit->eye2Y);
        in.id = 1;
        GT_IMAGE gi = GreyView(ph.grey);
        if (c->ops->Classify(c, 3, &in, 1, &gi) != 0) return 1;
        c->ops->GetAge(c, 0, &a, &ac);
        c->ops->GetGender(c, 0, &g, &gc);
      }
      age.confusion[{f.ageClass, (int)a}]++;
      if (f.ageClass == td::kAgeAdult) genderAdult.confusion[{f.genderClass, (int)g}]++;
    }
    if (list) t->FreeFaceList(engine, list, n);
  }
  std::printf("== held out, detector eyes: %d faces, %d found by the detector\n", faces, found);
  ShowTally("age", age);
  ShowTally("gender of adults", genderAdult);
  t->Destroy(engine);
  return 0;
}

// The held-out faces with the labelled pupils moved as an eye finder would: normal
// noise of mean 0.10 and 0.20 eye distances, kEvalDraws draws per face (fixed seeds).
// Shares are right answers over all draws.
constexpr int kEvalDraws = 8;

int EvalMovedEyes(FcClassifier* c, const td::LabelSet& set) {
  for (const double noise : {0.10, 0.20}) {
    int faces = 0, adults = 0;
    double age = 0, genderAdult = 0;
    int index = 0;
    for (const td::PhotoLabels& p : set.photos) {
      const int first = index;
      index += (int)p.faces.size();
      if (p.split != td::Split::HeldOut || p.faces.empty()) continue;
      Photo ph = LoadGrey(p);
      GT_IMAGE g = GreyView(ph.grey);
      for (size_t i = 0; i < p.faces.size(); ++i) {
        const td::FaceLabel& f = p.faces[i];
        std::mt19937 rng(FaceSeed(first + (int)i) ^ 0x2545f491u);
        ++faces;
        if (f.ageClass == td::kAgeAdult) ++adults;
        for (int d = 0; d < kEvalDraws; ++d) {
          FcFaceInput in = FaceInput(f, ph.scale, 1);
          MoveEyes(in, EyeError{0, noise}, rng);
          if (c->ops->Classify(c, 3, &in, 1, &g) != 0) return 1;
          uint32_t a = 0, ac = 0, gc = 0, gcc = 0;
          c->ops->GetAge(c, 0, &a, &ac);
          c->ops->GetGender(c, 0, &gc, &gcc);
          age += ((int)a == f.ageClass) / (double)kEvalDraws;
          if (f.ageClass == td::kAgeAdult) {
            genderAdult += ((int)gc == f.genderClass) / (double)kEvalDraws;
          }
        }
      }
    }
    std::printf("== held out, labelled eyes moved by normal noise of mean %.2f eye distances "
                "(%d draws per face)\n", noise, kEvalDraws);
    std::printf("  age: %.2f of %d right (%.1f %%)\n", age, faces, 100.0 * age / faces);
    std::printf("  gender of adults: %.2f of %d right (%.1f %%)\n", genderAdult, adults,
                100.0 * genderAdult / adults);
  }
  return 0;
}

int Eval() {
  const td::LabelSet set = td::loadLabels();
  const FcLibrary* lib = FcLibGet();
  FcClassifier* c = nullptr;
  if (lib->ops->Create(lib, &gHeap, &c) != 0) return 1;
  const FcConfig cfg = {12, 100, 1};
  c->ops->Configure(c, &cfg);
  for (const td::Split split : {td::Split::HeldOut, td::Split::Train}) {
    Tally age, gender, genderAdult;
    int faces = 0, unscored = 0;
    for (const td::PhotoLabels& p : set.photos) {
      if (p.split != split || p.faces.empty()) continue;
      Photo ph = LoadGrey(p);
      std::vector<FcFaceInput> in;
      for (size_t i = 0; i < p.faces.size(); ++i) {
        in.push_back(FaceInput(p.faces[i], ph.scale, (uint32_t)i + 1));
      }
      GT_IMAGE g = GreyView(ph.grey);
      if (c->ops->Classify(c, 3, in.data(), (uint32_t)in.size(), &g) != 0) return 1;
      for (size_t i = 0; i < p.faces.size(); ++i) {
        uint32_t a = 0, ac = 0, gc = 0, gcc = 0;
        c->ops->GetAge(c, (uint32_t)i, &a, &ac);
        c->ops->GetGender(c, (uint32_t)i, &gc, &gcc);
        ++faces;
        if (a == 0) ++unscored;
        const td::FaceLabel& f = p.faces[i];
        age.confusion[{f.ageClass, (int)a}]++;
        gender.confusion[{f.genderClass, (int)gc}]++;
        if (f.ageClass == td::kAgeAdult) genderAdult.confusion[{f.genderClass, (int)gc}]++;
        std::printf("%s face %zu: label age %d (%.0f y) gender %d -> age %u (%u) gender %u (%u)\n",
                    p.file.c_str(), i + 1, f.ageClass, f.age, f.genderClass, a, ac, gc, gcc);
      }
    }
    std::printf("== %s: %d faces, %d not scored\n",
                split == td::Split::HeldOut ? "held out" : "training", faces, unscored);
    ShowTally("age", age);
    ShowTally("gender", gender);
    ShowTally("gender of adults", genderAdult);
  }
  int rc = EvalMovedEyes(c, set);
  if (rc == 0) rc = EvalDetected(c, set);
  c->ops->Destroy(c);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "train" && argc == 3) return Train(argv[2]);
    if (cmd == "eval" && argc == 2) return Eval();
    if (cmd == "cv") {
      bool bySitting = true;
      int threads = (int)DefaultThreads();
      for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--photographs") {
          bySitting = false;
          continue;
        }
        char* end = nullptr;
        const long n = std::strtol(argv[i], &end, 10);
        if (*end != 0 || n < 1 || n > 256) {
          std::fprintf(stderr, "fctrain: bad thread count '%s'\n", argv[i]);
          return 2;
        }
        threads = (int)n;
      }
      return Cv((unsigned)threads, bySitting);
    }
    std::fprintf(stderr,
                 "usage: fctrain train OUT.cpp | fctrain cv [--photographs] [THREADS] | "
                 "fctrain eval\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fctrain: %s\n", e.what());
    return 1;
  }
}

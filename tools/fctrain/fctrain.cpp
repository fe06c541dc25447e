// fctrain: trains the ten boosted stump models of the age and gender classifier
// from the labelled training faces of the test photographs, and measures the
// classifier on the held-out faces.
//
//   fctrain train OUT.cpp   writes the models as a C++ source (data/FcModels.cpp)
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
constexpr int kAugmentPerFace = 30;  // random variants per face, besides the two plain ones
constexpr int kRectsPerRound = 160;
constexpr double kShrink = 0.15;
constexpr double kRidge = 1e-3;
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
  cv::Mat bgr = td::loadPhoto(p.file);
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  const int longer = std::max(grey.cols, grey.rows);
  if (longer > kLongSide) {
    out.scale = (double)kLongSide / longer;
    cv::resize(grey, out.grey, cv::Size(), out.scale, out.scale, cv::INTER_AREA);
  } else {
    out.grey = grey;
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

// Makes one variant of a face: mirror, roll and scale about the eye midpoint,
// exposure gain and gamma, and a small error of the eye positions.
bool MakeSample(const Photo& ph, const td::FaceLabel& f, bool mirror, double rollDeg,
                double scale, double gain, double gamma, double jitter, std::mt19937& rng,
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
  if (jitter > 0) {
    const double d = std::hypot(in.eye2X - in.eye1X, in.eye2Y - in.eye1Y);
    const double r = jitter * d;
    in.eye1X += (int32_t)std::lround(Uniform(rng, -r, r));
    in.eye1Y += (int32_t)std::lround(Uniform(rng, -r, r));
    in.eye2X += (int32_t)std::lround(Uniform(rng, -r, r));
    in.eye2Y += (int32_t)std::lround(Uniform(rng, -r, r));
  }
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

// Integral images of one map: the total magnitude and the magnitude per bin.
struct Integrals {
  int side = 0;
  std::vector<int32_t> data;  // samples x 10 x (side+1)^2
  int32_t* of(size_t sample, int plane) {
    const size_t n = (size_t)(side + 1) * (side + 1);
    return data.data() + (sample * 10 + plane) * n;
  }
};

Integrals BuildIntegrals(const std::vector<Sample>& samples, int side) {
  Integrals in;
  in.side = side;
  const size_t n = (size_t)(side + 1) * (side + 1);
  in.data.assign(samples.size() * 10 * n, 0);
  for (size_t s = 0; s < samples.size(); ++s) {
    const uint16_t* mag = side == 32 ? samples[s].mag32 : samples[s].mag16;
    const uint8_t* bin = side == 32 ? samples[s].bin32 : samples[s].bin16;
    for (int plane = 0; plane < 10; ++plane) {
      int32_t* I = in.of(s, plane);
      for (int y = 0; y < side; ++y) {
        int32_t row = 0;
        for (int x = 0; x < side; ++x) {
          const int i = y * side + x;
          if (plane == 9 || bin[i] == plane) row += mag[i];
          I[(y + 1) * (side + 1) + x + 1] = I[y * (side + 1) + x + 1] + row;
        }
      }
    }
  }
  return in;
}

int32_t RectSum(const int32_t* I, int side, int row, int col, int h, int w) {
  const int S = side + 1;
  return I[(row + h) * S + col + w] - I[row * S + col + w] - I[(row + h) * S + col] +
         I[row * S + col];
}

struct Candidate {
  FcStump stump{};
  double gain = 0;
};

struct Rect {
  int row, col, h, w;
};

// Best stump (least squares on the residuals) for one rectangle over all bins.
Candidate FitRect(Integrals& in, const std::vector<double>& residual, const Rect& r) {
  const size_t n = residual.size();
  Candidate best;
  for (int bin = 0; bin < 9; ++bin) {
    // Per threshold bucket: count, sum of L and of residuals of the samples in it.
    constexpr int kBuckets = 33;
    double cnt[kBuckets] = {}, sL[kBuckets] = {}, sR[kBuckets] = {};
    double SLL = 0, SLr = 0;
    for (size_t s = 0; s < n; ++s) {
      const int32_t A = RectSum(in.of(s, 9), in.side, r.row, r.col, r.h, r.w);
      if (A == 0) continue;
      const int32_t B = RectSum(in.of(s, bin), in.side, r.row, r.col, r.h, r.w);
      const int64_t qq = (int64_t)B * 65536 / A;
      const double L = qq / 32.0;
      const int b = (int)std::min<int64_t>(qq >> 11, 32);
      cnt[b] += 1;
      sL[b] += L;
      sR[b] += residual[s];
      SLL += L * L;
      SLr += L * residual[s];
    }
    double cc = 0, cl = 0, cr = 0;
    for (int b = kBuckets - 1; b >= 1; --b) {
      cc += cnt[b];
      cl += sL[b];
      cr += sR[b];
      // Fit residual ~ w [q >= 2048 b] + slope q / 32 (ridge-regularised).
      const double a11 = cc + kRidge * n, a12 = cl, a22 = SLL + kRidge * n * 1e4;
      const double det = a11 * a22 - a12 * a12;
      if (det <= 0) continue;
      const double wv = (cr * a22 - a12 * SLr) / det;
      const double sl = (a11 * SLr - a12 * cr) / det;
      const double gain = wv * cr + sl * SLr;
      if (gain > best.gain) {
        best.gain = gain;
        best.stump.offset = (uint16_t)(r.row * in.side + r.col);
        best.stump.width = (int8_t)r.w;
        best.stump.height = (int8_t)r.h;
        best.stump.bin = (uint8_t)bin;
        best.stump.zero = 0;
        best.stump.threshold = (uint16_t)(b * 2048 - 1);
        best.stump.weight = (int16_t)std::clamp(std::lround(wv * kShrink), -32768L, 32767L);
        best.stump.slope = (int16_t)std::clamp(std::lround(sl * kShrink), -32768L, 32767L);
      }
    }
  }
  return best;
}

// Best stump among random rectangles (drawn here, so the result does not depend on
// the number of threads; ties go to the earlier rectangle).
Candidate BestStump(Integrals& in, const std::vector<double>& residual, std::mt19937& rng) {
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
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (size_t k = t; k < rects.size(); k += threads) found[k] = FitRect(in, residual, rects[k]);
    });
  }
  for (std::thread& th : pool) th.join();
  Candidate best;
  for (const Candidate& c : found) {
    if (c.gain > best.gain) best = c;
  }
  return best;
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

int Train(const std::string& outPath) {
  const td::LabelSet set = td::loadLabels();
  std::mt19937 rng(kSeed);
  std::vector<Sample> samples;
  int faces = 0, dropped = 0;
  for (const td::PhotoLabels& p : set.photos) {
    if (p.split != td::Split::Train || p.faces.empty()) continue;
    const Photo ph = LoadGrey(p);
    for (const td::FaceLabel& f : p.faces) {
      ++faces;
      for (int v = 0; v < 2 + kAugmentPerFace; ++v) {
        const bool plain = v < 2;
        const bool mirror = plain ? v == 1 : Draw(rng, 2) == 1;
        const double roll = plain ? 0 : Uniform(rng, -10, 10);
        const double scale = plain ? 1 : Uniform(rng, 0.85, 1.15);
        const double gain = plain ? 1 : Uniform(rng, 0.7, 1.3);
        const double gamma = plain ? 1 : Uniform(rng, 0.75, 1.33);
        const double jitter = plain ? 0 : Uniform(rng, 0, 0.06);
        Sample s;
        if (MakeSample(ph, f, mirror, roll, scale, gain, gamma, jitter, rng, &s)) {
          samples.push_back(s);
        } else {
          ++dropped;
        }
      }
    }
  }
  std::fprintf(stderr, "fctrain: %d training faces, %zu samples (%d variants not normalised)\n",
               faces, samples.size(), dropped);
  if (samples.empty()) {
    std::fprintf(stderr, "fctrain: no training sample\n");
    return 1;
  }
  Integrals in32 = BuildIntegrals(samples, 32), in16 = BuildIntegrals(samples, 16);
  std::vector<FcStump> models[FC_MODELS];
  models[0].assign(kFixedM1, kFixedM1 + 2);
  models[5].assign(kFixedM6, kFixedM6 + 1);
  std::ostringstream report;
  for (int score = 0; score < FC_SCORES; ++score) {
    const int big = score, small = score + 5;
    const int nBig = (int)FcModelCounts[big] - (int)models[big].size();
    const int nSmall = (int)FcModelCounts[small] - (int)models[small].size();
    std::vector<double> pred(samples.size(), 0.0), residual(samples.size());
    for (size_t s = 0; s < samples.size(); ++s) {
      pred[s] = (double)(FcModelOutput(models[big].data(), (uint32_t)models[big].size(),
                                       samples[s].mag32, samples[s].bin32, 32) +
                         FcModelOutput(models[small].data(), (uint32_t)models[small].size(),
                                       samples[s].mag16, samples[s].bin16, 16));
    }
    const int total = nBig + nSmall;
    for (int round = 0; round < total; ++round) {
      const bool useSmall = (int64_t)(round + 1) * nSmall / total > (int64_t)round * nSmall / total;
      for (size_t s = 0; s < samples.size(); ++s) {
        // The score is (M32 + M16 + offset) >> 1: the models sum to 2 t - offset.
        residual[s] = 2.0 * samples[s].target[score] - (double)FcScoreOffset[score] - pred[s];
      }
      Candidate c = BestStump(useSmall ? in16 : in32, residual, rng);
      if (c.gain <= 0) c.stump = FcStump{0, 1, 1, 0, 0, 65535, 0, 0};  // nothing left to fit
      models[useSmall ? small : big].push_back(c.stump);
      for (size_t s = 0; s < samples.size(); ++s) {
        pred[s] += (double)(useSmall ? FcStumpOutput(&c.stump, samples[s].mag16, samples[s].bin16, 16)
                                     : FcStumpOutput(&c.stump, samples[s].mag32, samples[s].bin32, 32));
      }
    }
    double sse = 0, sst = 0, mean = 0;
    for (size_t s = 0; s < samples.size(); ++s) mean += samples[s].target[score];
    mean /= (double)samples.size();
    for (size_t s = 0; s < samples.size(); ++s) {
      const double v = std::floor((pred[s] + (double)FcScoreOffset[score]) / 2.0);
      sse += (v - samples[s].target[score]) * (v - samples[s].target[score]);
      sst += (samples[s].target[score] - mean) * (samples[s].target[score] - mean);
    }
    report << " * score s" << score << ": training fit R^2 "
           << (sst > 0 ? 1.0 - sse / sst : 0.0) << "\n";
    std::fprintf(stderr, "fctrain: score s%d done\n", score);
  }
  std::ofstream os(outPath);
  if (!os) {
    std::fprintf(stderr, "fctrain: cannot write %s\n", outPath.c_str());
    return 1;
  }
  os << "// Generated by tools/fctrain (fctrain train data/FcModels.cpp); do not edit.\n"
        "// The ten boosted stump models of the age and gender classifier, trained with\n"
        "// seed " << kSeed << " on the " << faces << " training faces of data/labels/faces.json\n"
        "// (" << samples.size() << " samples: each face plain, mirrored and in "
     << kAugmentPerFace << " variants of\n"
        "// mirror, roll, scale, exposure and eye position). Provenance, targets and\n"
        "// held-out accuracy: data/classifier.md.\n"
        "#include \"facelib/landmarks/FcClassifier.h\"\n\nnamespace {\n\n";
  const char* names[FC_MODELS] = {"kM1", "kM2", "kM3", "kM4", "kM5",
                                  "kM6", "kM7", "kM8", "kM9", "kM10"};
  for (int m = 0; m < FC_MODELS; ++m) WriteStumps(os, names[m], models[m]);
  os << "}  // namespace\n\nextern \"C\" {\n\nconst FcModel FcModels[FC_MODELS] = {\n";
  for (int m = 0; m < FC_MODELS; ++m) {
    os << "    {" << names[m] << ", " << models[m].size() << ", " << (m < 5 ? 32 : 16) << "},\n";
  }
  os << "};\n\n}  // extern \"C\"\n";
  std::fprintf(stderr, "%s", report.str().c_str());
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
  const int rc = EvalDetected(c, set);
  c->ops->Destroy(c);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "train" && argc == 3) return Train(argv[2]);
    if (cmd == "eval" && argc == 2) return Eval();
    std::fprintf(stderr, "usage: fctrain train OUT.cpp | fctrain eval\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fctrain: %s\n", e.what());
    return 1;
  }
}

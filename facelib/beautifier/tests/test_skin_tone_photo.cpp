// The skin colour correction and the face tone measurement on the labelled test
// photographs: a colour cast made by shifting the chroma of a photograph is taken back
// toward the photograph's own skin colour on the face, with less change in the
// background; every labelled photograph gets tone and colour grades. With
// ORCADA_SKINTONE_CROPS set to a folder the test writes the original, cast and
// corrected crops there as one PNG.
#include "facelib/beautifier/FbSkinTone.h"
#include "facelib/beautifier/tests/SmoothPhotos.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace smoothphotos;

// One known photograph stands for the whole cache; without it both tests skip instead of failing.
bool CacheReady() { return std::filesystem::exists(td::photoCache() / "original/face-api/sample1.jpg"); }

// Compares box areas, width times height. On a tie the first face stays, and a photograph without
// faces gives null. The pointer goes into `p`, so `p` must outlive it.
const td::FaceLabel* Largest(const td::PhotoLabels& p) {
  const td::FaceLabel* best = nullptr;
  for (const td::FaceLabel& f : p.faces)
    if (!best || f.box[2] * f.box[3] > best->box[2] * best->box[3]) best = &f;
  return best;
}

struct Means {
  double cb = 0, cr = 0;
};

// Mean Cb and Cr over a rectangle (chroma samples of 4:2:0).
Means MeanChroma(const Yuv420Photo& p, const cv::Rect& r) {
  // Chroma rows round up, so an odd width keeps its last column: 5 pixels have 3 samples.
  const int cw = (p.width + 1) / 2;
  Means m;
  int n = 0;
  for (int y = r.y / 2; y < (r.y + r.height) / 2; ++y)
    for (int x = r.x / 2; x < (r.x + r.width) / 2; ++x, ++n) {
      m.cb += p.u[(size_t)y * cw + x];
      m.cr += p.v[(size_t)y * cw + x];
    }
  // The rectangle must lie inside the photograph and cover at least one chroma sample, since
  // nothing here clips it or guards the division.
  m.cb /= n, m.cr /= n;
  return m;
}

// Mean of |dCb| + |dCr| over the chroma samples outside rectangle `keep`.
double BackgroundChange(const Yuv420Photo& a, const Yuv420Photo& b, const cv::Rect& keep) {
  const int cw = (a.width + 1) / 2, ch = (a.height + 1) / 2;
  double sum = 0;
  long n = 0;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // Each chroma sample is judged by the top left pixel of its 2 x 2 block. `keep` may reach
      // past the photograph, as it is only tested and never used to index.
      if (keep.contains(cv::Point(2 * x, 2 * y))) continue;
      const size_t i = (size_t)y * cw + x;
      sum += std::abs(a.u[i] - b.u[i]) + std::abs(a.v[i] - b.v[i]);
      ++n;
    }
  return sum / n;
}

cv::Mat Bgr(const Yuv420Photo& p, const cv::Rect& r) {
  cv::Mat out(r.height, r.width, CV_8UC3);
  const int cw = (p.width + 1) / 2;
  for (int j = 0; j < r.height; ++j)
    for (int i = 0; i < r.width; ++i) {
      const int x = r.x + i, y = r.y + j;
      int32_t rgb[3];
      // Four pixels share one chroma sample: columns 6 and 7 both read column 3.
      FbYccToRgb(p.y[(size_t)y * p.width + x], p.u[(size_t)(y / 2) * cw + x / 2],
                 p.v[(size_t)(y / 2) * cw + x / 2], rgb);
      // OpenCV stores blue first, so the channels are written in reverse.
      out.at<cv::Vec3b>(j, i) = {(uint8_t)rgb[2], (uint8_t)rgb[1], (uint8_t)rgb[0]};
    }
  return out;
}

TEST(SkinTonePhoto, ColourCastMovesBackOnTheFace) {
  if (!CacheReady()) GTEST_SKIP() << "photo cache missing (scripts/setup)";
  const char* const file = "original/face-api/sample3.jpg";
  const td::LabelSet labels = td::loadLabels();
  const td::PhotoLabels* photo = nullptr;
  for (const td::PhotoLabels& p : labels.photos)
    if (p.file == file) photo = &p;
  ASSERT_NE(photo, nullptr);
  const td::FaceLabel* label = Largest(*photo);
  ASSERT_NE(label, nullptr);

  Yuv420Photo original, cast;
  ToYuv420(td::loadPhoto(file), &original);
  ToYuv420(td::loadPhoto(file), &cast);
  // A cold, greenish cast: Cb up by 14, Cr down by 12.
  for (uint8_t& v : cast.u) v = ClampByte(v + 14.0);
  for (uint8_t& v : cast.v) v = ClampByte(v - 12.0);
  Yuv420Photo corrected;
  ToYuv420(td::loadPhoto(file), &corrected);
  // Luma stays as loaded, since the cast touches chroma only. Just the planes are copied: the call
  // works through `corrected.image` while the checks read `corrected.u` and `corrected.v`, so both
  // must mean the same buffers.
  corrected.u = cast.u, corrected.v = cast.v;

  orcada::testsupport::CountingHeap heap;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  FbBeautifier* fb = nullptr;
  ASSERT_EQ(FbBeautifierCreate(heap.heap(), &c, &fb), SFB_OK);
  const FbFace face = FaceOf(*label, 1, original.width, original.height);
  const uint32_t params[3] = {12, 64, 255};
  ASSERT_EQ(FbProcessSimple(fb, &corrected.image, &face, 1, params), SFB_OK);
  FbDestroy(fb);
  // Counted after the destroy, so a block still live here was leaked.
  EXPECT_EQ(heap.liveBlocks(), 0u);

  // The skin: the centre of the labelled face.
  const cv::Rect skin((int)(label->box[0] + label->box[2] * 0.3), (int)(label->box[1] + label->box[3] * 0.45),
                      (int)(label->box[2] * 0.4), (int)(label->box[3] * 0.3));
  // The rectangle spans 30 to 70 % of the box across and 45 to 75 % down: a 100 x 200 box at the
  // origin gives x 30..69, y 90..149.
  const Means o = MeanChroma(original, skin), k = MeanChroma(cast, skin), a = MeanChroma(corrected, skin);
  std::printf("skin Cb/Cr: original %.1f/%.1f, cast %.1f/%.1f, corrected %.1f/%.1f\n", o.cb, o.cr, k.cb,
              k.cr, a.cb, a.cr);
  // Only the distance to the original has to shrink, so a small overshoot passes: with the
  // original at 110 and the cast at 124, a result between 96 and 124 is accepted.
  EXPECT_LT(std::abs(a.cb - o.cb), std::abs(k.cb - o.cb));
  EXPECT_LT(std::abs(a.cr - o.cr), std::abs(k.cr - o.cr));
  const cv::Rect grown(face.box.x - face.box.w / 4, face.box.y - face.box.h / 4, face.box.w * 3 / 2,
                       face.box.h * 3 / 2);
  // Both figures are measured from the cast, the input of the call, so they show what the
  // correction itself moved.
  const double skinChange = std::abs(a.cb - k.cb) + std::abs(a.cr - k.cr);
  const double background = BackgroundChange(cast, corrected, grown);
  std::printf("mean |dCb| + |dCr|: skin %.2f, background %.2f\n", skinChange, background);
  EXPECT_LT(background, skinChange);

  if (const char* dir = std::getenv("ORCADA_SKINTONE_CROPS")) {
    // The grown box can pass the borders, and `Bgr` indexes the planes unchecked, so it is clipped
    // first.
    const cv::Rect crop = grown & cv::Rect(0, 0, original.width, original.height);
    cv::Mat row;
    cv::hconcat(std::vector<cv::Mat>{Bgr(original, crop), Bgr(cast, crop), Bgr(corrected, crop)}, row);
    cv::imwrite(std::string(dir) + "/skintone-cast.png", row);
  }
}

TEST(SkinTonePhoto, GradesOfTheLabelledPhotographs) {
  if (!CacheReady()) GTEST_SKIP() << "photo cache missing (scripts/setup)";
  const td::LabelSet labels = td::loadLabels();
  orcada::testsupport::CountingHeap heap;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  FbBeautifier* fb = nullptr;
  // One beautifier measures all the photographs in turn, so reuse across sizes and face counts is
  // covered too.
  ASSERT_EQ(FbBeautifierCreate(heap.heap(), &c, &fb), SFB_OK);
  int graded = 0;
  for (const td::PhotoLabels& p : labels.photos) {
    if (p.faces.empty()) continue;
    Yuv420Photo photo;
    ToYuv420(td::loadPhoto(p.file), &photo);
    // Copies taken before the call, to show below that measuring leaves the pixels alone.
    const std::vector<uint8_t> y = photo.y, u = photo.u, v = photo.v;
    std::vector<FbFace> faces;
    for (size_t i = 0; i < p.faces.size(); ++i)
      faces.push_back(FaceOf(p.faces[i], (int)i + 1, photo.width, photo.height));
    // Zero lies outside the accepted 1..5, so a call that succeeds without writing a grade fails
    // the checks.
    uint8_t tone = 0, colour = 0;
    const int32_t rc = FbMeasureFaces(fb, &photo.image, faces.data(), (int32_t)faces.size(), &tone, &colour);
    ASSERT_EQ(rc, SFB_OK) << p.file;
    EXPECT_GE(tone, 1);
    EXPECT_LE(tone, 5);
    EXPECT_GE(colour, 1);
    EXPECT_LE(colour, 5);
    EXPECT_TRUE(photo.y == y && photo.u == u && photo.v == v) << p.file;
    std::printf("%s: %zu faces, tone %d, colour %d\n", p.file.c_str(), faces.size(), tone, colour);
    ++graded;
  }
  // Without this, a label set with few or no faces would pass with hardly anything checked.
  EXPECT_GT(graded, 10);
  FbDestroy(fb);
}

}  // namespace

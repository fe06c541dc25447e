// Teeth whitening on the labelled photographs, faces handed over from the labels.
//
// Which faces show teeth is decided from the photograph before whitening, not by the
// effect: inside the labelled outer lip (points 32..43), tooth pixels are those
// brighter than the lips (luma above the lip polygon's median by 20) and less red (Cr
// below its median by 8); a face shows teeth when such pixels make up at least 4 % of
// the polygon and number at least 30. On those pixels the mean luma must rise and the
// mean Cb move toward 128; everywhere, pixels may change only inside the mouth crops
// that the eyes place. With ORCADA_TEETH_CROPS set to a folder, before/after crops
// of every mouth with teeth are written there as PNG.
#include "facelib/analysis/FbLipContour.h"
#include "facelib/beautifier/tests/SmoothPhotos.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace smoothphotos;

bool CacheReady() {
  return std::filesystem::exists(td::photoCache() / "original/face-api/sample1.jpg");
}

int32_t Whiten(Yuv420Photo* photo, const std::vector<FbFace>& faces, uint8_t strength) {
  orcada::testsupport::CountingHeap heap;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 2;
  c.level = 3;
  c.teeth = {sizeof(FbConfigStrength), strength, {}};
  FbBeautifier* fb = nullptr;
  if (FbBeautifierCreate(heap.heap(), &c, &fb) != SFB_OK) return -100;
  std::vector<FbFace> copy = faces;
  FbStatus* status = nullptr;
  FbApply(fb, nullptr, nullptr, &photo->image, copy.data(), (int32_t)copy.size(), &status, nullptr,
          nullptr);
  const int32_t rc = status ? status->status[FB_EFFECT_TEETH_WHITENING] : -100;
  if (status) FbStatusDestroy(status);
  FbDestroy(fb);
  EXPECT_EQ(heap.liveBlocks(), 0u);
  return rc;
}

struct Mouth {
  cv::Mat inside;  // CV_8U mask of the outer lip polygon
  cv::Mat teeth;   // tooth pixels of the photograph before whitening
  cv::Rect box;    // the polygon's bounding box
  int area = 0, toothPixels = 0;
  bool showsTeeth = false;
};

Mouth MouthOf(const Yuv420Photo& p, const td::FaceLabel& l) {
  Mouth m;
  std::vector<cv::Point> poly;
  for (int k = 32; k <= 43; ++k)
    poly.push_back({(int)std::lround(l.points[k].x), (int)std::lround(l.points[k].y)});
  m.inside = cv::Mat::zeros(p.height, p.width, CV_8U);
  cv::fillPoly(m.inside, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255));
  m.box = cv::boundingRect(poly) & cv::Rect(0, 0, p.width, p.height);
  m.teeth = cv::Mat::zeros(p.height, p.width, CV_8U);
  const int cw = (p.width + 1) / 2;
  std::vector<int> ys, crs;
  for (int y = m.box.y; y < m.box.y + m.box.height; ++y)
    for (int x = m.box.x; x < m.box.x + m.box.width; ++x)
      if (m.inside.at<uint8_t>(y, x)) {
        ys.push_back(p.y[(size_t)y * p.width + x]);
        crs.push_back(p.v[(size_t)(y / 2) * cw + x / 2]);
      }
  m.area = (int)ys.size();
  if (m.area == 0) return m;
  std::vector<int> sy = ys, sc = crs;
  std::nth_element(sy.begin(), sy.begin() + sy.size() / 2, sy.end());
  std::nth_element(sc.begin(), sc.begin() + sc.size() / 2, sc.end());
  const int medY = sy[sy.size() / 2], medCr = sc[sc.size() / 2];
  for (int y = m.box.y; y < m.box.y + m.box.height; ++y)
    for (int x = m.box.x; x < m.box.x + m.box.width; ++x)
      if (m.inside.at<uint8_t>(y, x) && p.y[(size_t)y * p.width + x] > medY + 20 &&
          p.v[(size_t)(y / 2) * cw + x / 2] < medCr - 8) {
        m.teeth.at<uint8_t>(y, x) = 255;
        ++m.toothPixels;
      }
  m.showsTeeth = m.toothPixels >= 30 && m.toothPixels * 100 >= 4 * m.area;
  return m;
}

struct ToothMeans {
  double y = 0, cb = 0;
};
ToothMeans MeansOver(const Yuv420Photo& p, const cv::Mat& mask) {
  ToothMeans t;
  int n = 0;
  const int cw = (p.width + 1) / 2;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (mask.at<uint8_t>(y, x)) {
        t.y += p.y[(size_t)y * p.width + x];
        t.cb += p.u[(size_t)(y / 2) * cw + x / 2];
        ++n;
      }
  if (n) t.y /= n, t.cb /= n;
  return t;
}

void SaveCrop(const char* dir, const std::string& name, const Yuv420Photo& a, const Yuv420Photo& b,
              cv::Rect r) {
  r &= cv::Rect(0, 0, a.width, a.height);
  if (!dir || r.area() == 0) return;
  cv::Mat pair;
  cv::hconcat(ToBgr(a)(r), ToBgr(b)(r), pair);
  const double f = std::max(1.0, 480.0 / pair.cols);
  cv::resize(pair, pair, {}, f, f, cv::INTER_NEAREST);
  cv::imwrite(std::string(dir) + "/" + name + ".png", pair);
}

TEST(TeethPhotos, TeethBrightenAndLoseTheirYellowNearTheMouthOnly) {
  if (!CacheReady()) GTEST_SKIP() << "no test photographs (run scripts/setup)";
  const td::LabelSet labels = td::loadLabels();
  const char* dir = std::getenv("ORCADA_TEETH_CROPS");
  int faces = 0, withTeeth = 0, whitened = 0, brighter = 0, neutral = 0, photos = 0, spilled = 0,
      mostlyOutside = 0;
  double sumDy = 0, sumDcb = 0;
  for (const td::PhotoLabels& ph : labels.photos) {
    if (ph.faces.empty()) continue;
    Yuv420Photo before, after;
    ToYuv420(td::loadPhoto(ph.file), &before);
    ToYuv420(td::loadPhoto(ph.file), &after);
    std::vector<FbFace> fbFaces;
    for (size_t i = 0; i < ph.faces.size(); ++i)
      fbFaces.push_back(FaceOf(ph.faces[i], (int)i + 1, before.width, before.height));
    const int32_t rc = Whiten(&after, fbFaces, 255);
    // 96: every face of the photograph was too small for the apply.
    ASSERT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL || rc == SFB_STATUS_NOT_REQUESTED)
        << ph.file << " " << rc;
    ++photos;
    // Anything changed lies inside the mouth crop that the eyes place (turned, grown by
    // the reach of the softening, 2 (side / 18 + 2) steps, and a few pixels for the
    // boxes' trip through the working image).
    cv::Mat inCrop = cv::Mat::zeros(before.height, before.width, CV_8U);
    for (const FbFace& f : fbFaces) {
      FbMouthCrop c;
      if (FbMouthCropOf(&f, before.width, before.height, &c) != SFB_OK) continue;
      const double a = c.degrees * M_PI / 180, w = c.size.w, h = c.size.h;
      const double ew = std::abs(std::cos(a)) * w + std::abs(std::sin(a)) * h;
      const double eh = std::abs(std::sin(a)) * w + std::abs(std::cos(a)) * h;
      const double g = 2.0 * (std::max(c.cropSize.w, c.cropSize.h) / 18 + 2) * c.step + 6;
      cv::rectangle(inCrop,
                    cv::Rect((int)(c.centre.x - ew / 2 - g), (int)(c.centre.y - eh / 2 - g),
                             (int)(ew + 2 * g), (int)(eh + 2 * g)),
                    cv::Scalar(255), cv::FILLED);
    }
    const cv::Mat y0 = LumaOf(before), y1 = LumaOf(after);
    {
      cv::Mat diff;
      cv::absdiff(y0, y1, diff);
      diff.setTo(0, inCrop);
      EXPECT_EQ(cv::countNonZero(diff), 0) << ph.file << ": luma changed outside the mouth crops";
    }
    std::vector<Mouth> mouths;
    for (const td::FaceLabel& l : ph.faces) mouths.push_back(MouthOf(before, l));
    for (size_t i = 0; i < ph.faces.size(); ++i) {
      ++faces;
      const Mouth& m = mouths[i];
      cv::Mat d;
      cv::absdiff(y0(m.box), y1(m.box), d);
      const bool changed = cv::countNonZero(d) > 0;
      // Changes farther from the labelled lips than a third of their width: the
      // opening segmentation took skin beside the mouth (a lip line misplaced by the
      // lip analysis). Counted, shown, not asserted.
      {
        const int g = m.box.width / 3;
        cv::Mat all, lipsNear = cv::Mat::zeros(before.height, before.width, CV_8U);
        cv::rectangle(lipsNear,
                      cv::Rect(m.box.x - g, m.box.y - g, m.box.width + 2 * g, m.box.height + 2 * g),
                      cv::Scalar(255), cv::FILLED);
        FbMouthCrop c;
        cv::Mat own = cv::Mat::zeros(before.height, before.width, CV_8U);
        if (FbMouthCropOf(&fbFaces[i], before.width, before.height, &c) == SFB_OK)
          cv::rectangle(
              own,
              cv::Rect(c.centre.x - c.size.w, c.centre.y - c.size.h, 2 * c.size.w, 2 * c.size.h),
              cv::Scalar(255), cv::FILLED);
        cv::absdiff(y0, y1, all);
        all.setTo(0, ~own);
        // Visible changes (3 levels or more) of this face, and those outside the lips
        // grown by a tenth of their width.
        cv::Mat visible = all >= 3, grown;
        const int k = std::max(1, m.box.width / 10);
        cv::dilate(m.inside, grown,
                   cv::getStructuringElement(cv::MORPH_RECT, {2 * k + 1, 2 * k + 1}));
        const int seen = cv::countNonZero(visible);
        visible.setTo(0, grown);
        const int outsideLips = cv::countNonZero(visible);
        if (seen > 0 && outsideLips * 2 > seen) {
          ++mostlyOutside;
          std::printf("%-44s face %zu: %d of %d visibly changed pixels lie outside the lips\n",
                      ph.file.c_str(), i, outsideLips, seen);
        }
        all.setTo(0, lipsNear);
        const int away = cv::countNonZero(all);
        if (away > 0) {
          ++spilled;
          std::printf("%-44s face %zu: %d pixels changed beside the lips\n", ph.file.c_str(), i,
                      away);
        }
      }
      const std::string stem = std::filesystem::path(ph.file).stem().string();
      const int g = m.box.width / 3;
      const cv::Rect around(m.box.x - g, m.box.y - g, m.box.width + 2 * g, m.box.height + 2 * g);
      if (!m.showsTeeth) {
        std::printf("%-44s face %zu: no visible teeth (%d tooth pixels of %d)%s\n", ph.file.c_str(),
                    i, m.toothPixels, m.area, changed ? ", mouth changed" : "");
        if (changed)
          SaveCrop(dir, "noteeth-" + stem + "-" + std::to_string(i), before, after, around);
        continue;
      }
      ++withTeeth;
      const ToothMeans t0 = MeansOver(before, m.teeth), t1 = MeansOver(after, m.teeth);
      const double dy = t1.y - t0.y, dcb = std::abs(t0.cb - 128) - std::abs(t1.cb - 128);
      std::printf("%-44s face %zu: teeth %d of %d px, luma %.1f -> %.1f, Cb %.1f -> %.1f%s\n",
                  ph.file.c_str(), i, m.toothPixels, m.area, t0.y, t1.y, t0.cb, t1.cb,
                  changed ? "" : " (not whitened)");
      if (!changed) continue;
      ++whitened;
      sumDy += dy;
      sumDcb += dcb;
      brighter += dy > 0;
      neutral += dcb >= 0;
      SaveCrop(dir, "teeth-" + stem + "-" + std::to_string(i), before, after, around);
    }
  }
  std::printf(
      "teeth whitening: %d photographs, %d faces, %d with visible teeth, %d of them whitened; "
      "luma rose on %d, Cb moved toward neutral on %d; mean luma %+.2f, mean Cb toward 128 %+.2f; "
      "%d faces changed beside their lips, %d faces changed visibly mostly outside the lips\n",
      photos, faces, withTeeth, whitened, brighter, neutral, whitened ? sumDy / whitened : 0.0,
      whitened ? sumDcb / whitened : 0.0, spilled, mostlyOutside);
  RecordProperty("facesWithTeeth", withTeeth);
  RecordProperty("whitened", whitened);
  RecordProperty("mostlyOutsideLips", mostlyOutside);
  ASSERT_GE(withTeeth, 5);
  // Most mouths with teeth are found and whitened (the rest: the lip analysis found no
  // opening), and on nearly every whitened one the teeth get brighter and less yellow
  // (not where the opening the analysis found misses the teeth).
  EXPECT_GE(whitened * 3, withTeeth * 2);
  EXPECT_GE(brighter * 10, whitened * 9);
  EXPECT_GE(neutral * 10, whitened * 9);
}

}  // namespace

// The cached photographs against the manifest, and the derived cases against the
// originals they were made from: each case must show what its name promises.
#include "tools/testdata/TestData.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <set>

namespace td = orcada::testdata;

namespace {

// The metadata fields the manifest's exif column speaks of, as found in the file.
std::set<std::string> metadataOf(const std::string& path) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  std::set<std::string> out;
  const Exiv2::ExifData& exif = image->exifData();
  const std::pair<const char*, const char*> keys[] = {
      {"Exif.Image.Make", "Make"},
      {"Exif.Image.Model", "Model"},
      {"Exif.Image.Orientation", "Orientation"},
      {"Exif.Photo.ISOSpeedRatings", "ISO"},
      {"Exif.Photo.Flash", "Flash"},
      {"Exif.Photo.DateTimeOriginal", "DateTimeOriginal"},
  };
  for (const auto& [key, name] : keys)
    if (exif.findKey(Exiv2::ExifKey(key)) != exif.end()) out.insert(name);
  for (const auto& d : exif)
    if (d.groupName() == "GPSInfo") out.insert("GPS");
  if (image->iccProfileDefined() ||
      exif.findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile")) != exif.end())
    out.insert("ICC");
  return out;
}

int orientationOf(const std::string& path) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  return it == image->exifData().end() ? 0 : static_cast<int>(it->toLong());
}

double meanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  cv::Scalar m = cv::mean(d);
  return (m[0] + m[1] + m[2]) / 3;
}

td::ManifestEntry entry(const std::string& file) {
  for (auto& e : td::loadManifest())
    if (e.file == file) return e;
  throw td::TestDataError(file + " is not in the manifest");
}

}  // namespace

TEST(PhotoCases, EveryManifestFileIsCachedWithItsHashSizeAndMetadata) {
  const auto manifest = td::loadManifest();
  ASSERT_FALSE(manifest.empty());
  for (const auto& e : manifest) {
    SCOPED_TRACE(e.file);
    auto path = td::photoPath(e.file);
    EXPECT_EQ(td::sha256OfFile(path), e.sha256);
    if (e.width < 0) continue;  // a colour profile, not a picture
    cv::Mat img = cv::imread(path.string(), cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.cols, e.width);
    EXPECT_EQ(img.rows, e.height);
    std::set<std::string> listed(e.exif.begin(), e.exif.end());
    EXPECT_EQ(metadataOf(path.string()), listed);
    if (e.kind == "derived") {
      EXPECT_FALSE(listed.count("GPS")) << "a derived file keeps GPS data";
    }
  }
}

TEST(PhotoCases, EachOrientationShowsTheSameUprightPicture) {
  const cv::Mat upright = td::loadPhoto("original/face-api/sample1.jpg");
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    const std::string file = "derived/orientation/sample1-o" + std::to_string(k) + ".jpg";
    EXPECT_EQ(orientationOf(td::photoPath(file).string()), k);
    cv::Mat stored = td::loadPhoto(file);
    EXPECT_EQ(stored.cols == upright.cols, k <= 4) << "orientations 5..8 store the picture turned";
    cv::Mat shown = td::loadPhoto(file, cv::IMREAD_COLOR);  // orientation applied
    ASSERT_EQ(shown.size(), upright.size());
    // Lossless turns: only the chroma upsampling differs.
    EXPECT_LT(meanAbsDiff(shown, upright), 1.5);
  }
}

TEST(PhotoCases, TurnedAlbumPicturesStandUpright) {
  // jpegtran -trim drops the partial blocks at the right and bottom edges of the
  // stored picture; after the turn they would have been at the edges marked here.
  const struct {
    const char* name;
    int rotate;  // cv::RotateFlags turning the stored original upright
    bool trimmedLeft, trimmedTop;
  } cases[] = {{"new_wave_1", cv::ROTATE_90_CLOCKWISE, true, false},
               {"wayne", cv::ROTATE_90_CLOCKWISE, true, false},
               {"grand_canyon_1", cv::ROTATE_180, true, true},
               {"pool_2", cv::ROTATE_90_COUNTERCLOCKWISE, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat original = td::loadPhoto(std::string("original/kphotoalbum/") + c.name + ".jpg");
    cv::Mat up = td::loadPhoto(std::string("derived/upright/") + c.name + ".jpg");
    cv::Mat turned;
    cv::rotate(original, turned, c.rotate);
    ASSERT_LE(up.cols, turned.cols);
    ASSERT_LE(up.rows, turned.rows);
    const int dx = turned.cols - up.cols, dy = turned.rows - up.rows;
    EXPECT_LT(dx, 16);
    EXPECT_LT(dy, 16);
    cv::Rect kept(c.trimmedLeft ? dx : 0, c.trimmedTop ? dy : 0, up.cols, up.rows);
    EXPECT_LT(meanAbsDiff(turned(kept), up), 1.5);
  }
}

TEST(PhotoCases, WideGamutCopiesAreSixteenBitProPhotoWithTheProfileInside) {
  const struct {
    const char* file;
    const char* from;
  } cases[] = {
      {"derived/wide-gamut/astronaut-prophoto16.png", "original/skimage/astronaut.png"},
      {"derived/wide-gamut/astronaut-prophoto16.tif", "original/skimage/astronaut.png"},
      {"derived/wide-gamut/sample3-prophoto16.png", "original/face-api/sample3.jpg"},
      {"derived/wide-gamut/sample3-prophoto16.tif", "original/face-api/sample3.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    cv::Mat wide = td::loadPhoto(c.file, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(wide.type(), CV_16UC3);
    EXPECT_TRUE(metadataOf(td::photoPath(c.file).string()).count("ICC"));
    // The colours were converted, not only widened: ProPhoto values of the same
    // picture are further from the sRGB ones than rounding could explain, and the
    // 16-bit copy uses values between the 257-multiples of widened bytes.
    cv::Mat srgb8 = td::loadPhoto(c.from), srgb16;
    srgb8.convertTo(srgb16, CV_16UC3, 257.0);
    EXPECT_GT(meanAbsDiff(wide, srgb16), 500.0);
    cv::Mat rem;
    cv::Mat wide32;
    wide.convertTo(wide32, CV_32SC3);
    int between = 0;
    for (int y = 0; y < wide32.rows; y += 7)
      for (int x = 0; x < wide32.cols; x += 7)
        if (wide32.at<cv::Vec3i>(y, x)[1] % 257 != 0) ++between;
    EXPECT_GT(between, 100);
  }
}

TEST(PhotoCases, ExifVariantsLackExactlyWhatTheirNamesSay) {
  const std::set<std::string> full = {"Make", "Model", "ISO", "Flash", "DateTimeOriginal"};
  const struct {
    const char* variant;
    std::set<std::string> expected;
  } cases[] = {
      {"full", full},
      {"no-iso", {"Make", "Model", "Flash", "DateTimeOriginal"}},
      {"no-flash", {"Make", "Model", "ISO", "DateTimeOriginal"}},
      {"no-model", {"Make", "ISO", "Flash", "DateTimeOriginal"}},
      {"bare", {}},
  };
  const cv::Mat original = td::loadPhoto("original/face-api/sample6.jpg");
  EXPECT_TRUE(metadataOf(td::photoPath("original/face-api/sample6.jpg").string()).count("GPS"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    const std::string file = std::string("derived/exif/sample6-") + c.variant + ".jpg";
    EXPECT_EQ(metadataOf(td::photoPath(file).string()), c.expected);
    EXPECT_EQ(entry(file).faces, entry("original/face-api/sample6.jpg").faces);
    // Only metadata changed: the pixels are those of the original.
    cv::Mat img = td::loadPhoto(file);
    EXPECT_EQ(cv::norm(img, original, cv::NORM_INF), 0.0);
  }
}

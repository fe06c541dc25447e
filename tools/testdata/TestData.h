// Access to the test photographs and their face labels, for tests and trainers.
//
// The photographs live in the photograph cache (ORCADA_PHOTO_CACHE, by default
// ~/.cache/orcada/photos), filled and checked by scripts/setup against
// data/photos/manifest.tsv. The labels are data/labels/faces.json: per photograph the
// faces with their box, the 62 landmark points, the pupil centres, the age and gender
// classes and the side of the training / held-out split. Coordinates are pixels of the
// stored picture (EXIF orientation not applied), origin at its top-left corner.
//
// Every loader throws TestDataError with a message that names the file and the field
// at fault; nothing is silently skipped.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orcada::testdata {

class TestDataError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kLandmarkCount = 62;

// Face library class numbers.
inline constexpr int kAgeChild = 1;   // no gender class
inline constexpr int kAgeSenior = 2;
inline constexpr int kAgeAdult = 4;
inline constexpr int kGenderNone = 0;
inline constexpr int kGenderMale = 8;
inline constexpr int kGenderFemale = 16;

struct Point {
  double x = 0;
  double y = 0;
};

// The groups of the 62 points that the landmark figures are reported by (first and
// last point of each, inclusive); the last is the whole face.
struct LandmarkGroup {
  const char* name;
  int first, last;
};
inline constexpr LandmarkGroup kLandmarkGroups[] = {{"eyebrows", 0, 11}, {"eyes", 12, 23},
                                                    {"nose", 24, 31},    {"lips", 32, 46},
                                                    {"contour", 47, 61}, {"all", 0, 61}};
inline constexpr int kLandmarkGroupCount = 6;

enum class Split { Train, HeldOut };

struct FaceLabel {
  std::array<double, 4> box{};  // x, y, w, h: the bounding box of the 62 points
  std::array<Point, kLandmarkCount> points{};
  std::array<Point, 2> pupils{};  // image-left eye first
  std::string source;             // per point: b both teachers, m face mesh, l 68-point teacher
  double age = 0;                 // years, mean of the teachers
  int ageClass = 0;
  int genderClass = 0;
  std::string review;  // agreed, keep, use-mesh
};

struct PhotoLabels {
  std::string file;  // path inside the photograph cache
  std::string sha256;
  int width = 0;
  int height = 0;
  Split split = Split::Train;
  std::vector<FaceLabel> faces;
};

struct LabelSet {
  std::map<int, std::string> ageClasses;
  std::map<int, std::string> genderClasses;
  std::uint32_t splitSeed = 0;
  std::vector<PhotoLabels> photos;
};

struct ManifestEntry {
  std::string file;
  std::string kind;  // original or derived
  std::string sha256;
  std::string package;
  std::string version;
  std::string licence;
  int faces = -1;  // -1 where the file is no picture
  int width = -1;
  int height = -1;
  std::vector<std::string> exif;
  std::string source;
  std::string note;
};

// The repository root (set at build time).
std::filesystem::path sourceRoot();
// The photograph cache.
std::filesystem::path photoCache();

LabelSet parseLabels(std::string_view json, std::string_view origin = "labels");
LabelSet loadLabels(const std::filesystem::path& file = sourceRoot() / "data/labels/faces.json");

std::vector<ManifestEntry> parseManifest(std::string_view tsv, std::string_view origin = "manifest");
std::vector<ManifestEntry> loadManifest(
    const std::filesystem::path& file = sourceRoot() / "data/photos/manifest.tsv");

// The cache path of a file named in the manifest or the labels; throws when absent.
std::filesystem::path photoPath(const std::string& file);
// Decodes a cached photograph. flags are cv::imread flags; the default gives 8-bit
// BGR as stored, without applying EXIF orientation (the frame of the labels).
cv::Mat loadPhoto(const std::string& file,
                  int flags = cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
// Lower-case hex sha256 of a file's bytes.
std::string sha256OfFile(const std::filesystem::path& file);

}  // namespace orcada::testdata

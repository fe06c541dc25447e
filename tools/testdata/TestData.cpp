/*
 * Reads face labels from JSON and a photo manifest from tab-separated text into plain structs, and
 * finds, decodes and hashes the photographs themselves. The load functions read a whole file and
 * pass its text to the matching parse function, along with the path as the origin that error
 * messages start with. Parsing stops at the first problem by throwing TestDataError, so a caller
 * gets a complete result or none. Photographs are looked up by name under the cache folder, which
 * is worked out afresh on each call.
 */
#include "tools/testdata/TestData.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace orcada::testdata {
namespace {

using nlohmann::json;

// Being noreturn lets toInt end in a call to this without a return value, and lets callers use a
// value right after its check.
[[noreturn]] void fail(std::string_view origin, const std::string& what) {
  throw TestDataError(std::string(origin) + ": " + what);
}

std::string readFile(const std::filesystem::path& file) {
  // Binary mode keeps the bytes as stored, with no line-end conversion before parsing.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw TestDataError(file.string() + ": cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A member that must exist and have the given type.
const json& need(const json& obj, const char* key, json::value_t type, std::string_view origin,
                 const std::string& where) {
  // On a value that is not an object, find gives end(), so a face written as a number is reported
  // as lacking its first member.
  auto it = obj.find(key);
  if (it == obj.end()) fail(origin, where + ": '" + key + "' is missing");
  // The JSON parser gives 640 an unsigned type and 30.5 a float type, so an exact comparison is
  // too strict for numbers. Asking for number_float therefore also takes a whole 30, and asking
  // for number_integer takes signed and unsigned values but not 30.5.
  bool ok = it->type() == type ||
            (type == json::value_t::number_float && it->is_number()) ||
            (type == json::value_t::number_integer && it->is_number_integer());
  if (!ok) fail(origin, where + ": '" + key + "' has the wrong type (" + it->type_name() + ")");
  // The reference points into the parsed document, so it is valid only while that document lives.
  return *it;
}

// The size is tested before the elements are touched, because indexing a const JSON array does no
// bounds check.
Point toPoint(const json& v, std::string_view origin, const std::string& where) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
    fail(origin, where + ": a point must be [x, y]");
  return {v[0].get<double>(), v[1].get<double>()};
}

// Turns a cell into a count of zero or more, with "-" giving -1 for no value. "12" gives 12; "12a"
// fails because only two of its three characters are used; "-3" fails the sign test; empty or too
// large text makes stoi throw, which ends in the same error.
int toInt(const std::string& cell, std::string_view origin, const std::string& where) {
  if (cell == "-") return -1;
  try {
    size_t used = 0;
    int v = std::stoi(cell, &used);
    if (used == cell.size() && v >= 0) return v;
  } catch (const std::exception&) {
  }
  fail(origin, where + ": '" + cell + "' is not a count");
}

// Shapes and lengths are checked before elements are read; the age and gender classes are checked
// last because they depend on each other.
FaceLabel parseFace(const json& f, std::string_view origin, const std::string& where) {
  FaceLabel face;
  const json& box = need(f, "box", json::value_t::array, origin, where);
  if (box.size() != 4) fail(origin, where + ": box must be [x, y, w, h]");
  for (size_t i = 0; i < 4; ++i) {
    if (!box[i].is_number()) fail(origin, where + ": box must be [x, y, w, h]");
    face.box[i] = box[i].get<double>();
  }
  const json& pts = need(f, "points", json::value_t::array, origin, where);
  if (pts.size() != kLandmarkCount)
    fail(origin, where + ": " + std::to_string(pts.size()) + " points, expected 62");
  for (int i = 0; i < kLandmarkCount; ++i)
    face.points[i] = toPoint(pts[i], origin, where + " point " + std::to_string(i));
  const json& pupils = need(f, "pupils", json::value_t::array, origin, where);
  if (pupils.size() != 2) fail(origin, where + ": two pupils expected");
  for (int i = 0; i < 2; ++i) face.pupils[i] = toPoint(pupils[i], origin, where + " pupil");
  face.source = need(f, "source", json::value_t::string, origin, where).get<std::string>();
  // One letter per landmark, so character i belongs to points[i].
  if (face.source.size() != kLandmarkCount ||
      face.source.find_first_not_of("bml") != std::string::npos)
    fail(origin, where + ": source must give b, m or l for each of the 62 points");
  face.age = need(f, "age", json::value_t::number_float, origin, where).get<double>();
  face.ageClass = need(f, "ageClass", json::value_t::number_integer, origin, where).get<int>();
  face.genderClass = need(f, "genderClass", json::value_t::number_integer, origin, where).get<int>();
  if (face.ageClass != kAgeChild && face.ageClass != kAgeSenior && face.ageClass != kAgeAdult)
    fail(origin, where + ": age class " + std::to_string(face.ageClass) + " (1, 2 or 4 expected)");
  bool child = face.ageClass == kAgeChild;
  // The allowed gender depends on the age class: a child must have none, so a child with 8 fails,
  // and so does an adult with 0.
  bool genderOk = child ? face.genderClass == kGenderNone
                        : (face.genderClass == kGenderMale || face.genderClass == kGenderFemale);
  if (!genderOk)
    fail(origin, where + ": gender class " + std::to_string(face.genderClass) +
                     (child ? " for a child (0 expected)" : " (8 or 16 expected)"));
  face.review = need(f, "review", json::value_t::string, origin, where).get<std::string>();
  return face;
}

}  // namespace

std::filesystem::path sourceRoot() { return ORCADA_SOURCE_DIR; }

std::filesystem::path photoCache() {
  // An empty variable counts as unset and falls through to HOME.
  if (const char* env = std::getenv("ORCADA_PHOTO_CACHE"); env && *env) return env;
  const char* home = std::getenv("HOME");
  // An empty HOME is refused because the joined path would become relative to the working
  // directory.
  if (!home || !*home) throw TestDataError("neither ORCADA_PHOTO_CACHE nor HOME is set");
  return std::filesystem::path(home) / ".cache/orcada/photos";
}

LabelSet parseLabels(std::string_view text, std::string_view origin) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    fail(origin, std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) fail(origin, "the labels must be a JSON object");
  LabelSet set;
  const json& classes = need(doc, "classes", json::value_t::object, origin, "top level");
  // Both class tables have the same form, number to name, so one loop fills each map. JSON keys
  // are text, hence toInt.
  for (const auto& [kind, target] :
       {std::pair{"age", &set.ageClasses}, std::pair{"gender", &set.genderClasses}}) {
    const json& m = need(classes, kind, json::value_t::object, origin, "classes");
    for (const auto& [k, v] : m.items()) {
      if (!v.is_string()) fail(origin, std::string("classes.") + kind + ": names must be text");
      (*target)[toInt(k, origin, std::string("classes.") + kind)] = v.get<std::string>();
    }
  }
  const json& split = need(doc, "split", json::value_t::object, origin, "top level");
  set.splitSeed = need(split, "seed", json::value_t::number_integer, origin, "split").get<std::uint32_t>();
  const json& photos = need(doc, "photos", json::value_t::array, origin, "top level");
  for (const json& p : photos) {
    PhotoLabels photo;
    if (!p.is_object()) fail(origin, "every photograph must be an object");
    photo.file = need(p, "file", json::value_t::string, origin, "photograph").get<std::string>();
    // Read first so that later errors for this photograph can name it.
    const std::string where = photo.file;
    photo.sha256 = need(p, "sha256", json::value_t::string, origin, where).get<std::string>();
    photo.width = need(p, "width", json::value_t::number_integer, origin, where).get<int>();
    photo.height = need(p, "height", json::value_t::number_integer, origin, where).get<int>();
    // need checks only the type, so zero and negative sizes are caught here.
    if (photo.width <= 0 || photo.height <= 0) fail(origin, where + ": size must be positive");
    const std::string side = need(p, "split", json::value_t::string, origin, where).get<std::string>();
    if (side == "train") photo.split = Split::Train;
    else if (side == "heldout") photo.split = Split::HeldOut;
    else fail(origin, where + ": split '" + side + "' (train or heldout expected)");
    const json& faces = need(p, "faces", json::value_t::array, origin, where);
    for (size_t i = 0; i < faces.size(); ++i)
      photo.faces.push_back(parseFace(faces[i], origin, where + " face " + std::to_string(i)));
    set.photos.push_back(std::move(photo));
  }
  return set;
}

LabelSet loadLabels(const std::filesystem::path& file) {
  return parseLabels(readFile(file), file.string());
}

std::vector<ManifestEntry> parseManifest(std::string_view tsv, std::string_view origin) {
  static const std::vector<std::string> kColumns = {"file", "kind", "sha256", "package",
                                                    "version", "licence", "faces", "width",
                                                    "height", "exif", "source", "note"};
  std::vector<ManifestEntry> out;
  std::istringstream in{std::string(tsv)};
  std::string line;
  int row = 0;
  auto cellsOf = [](const std::string& l) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream s(l);
    while (std::getline(s, cell, '\t')) cells.push_back(cell);
    // getline yields no cell after a final tab, so "a<tab>" would give one cell instead of two.
    // This adds the empty last one, and a row with an empty note still has 12 columns.
    if (!l.empty() && l.back() == '\t') cells.emplace_back();
    return cells;
  };
  // Cells are read by index below, so names and order must match exactly. A carriage return at the
  // line's end also fails here.
  if (!std::getline(in, line) || cellsOf(line) != kColumns)
    fail(origin, "the first line must name the columns file, kind, sha256, package, version, "
                 "licence, faces, width, height, exif, source, note");
  while (std::getline(in, line)) {
    // Counted before skipping, so blank and comment lines have numbers too; row 1 is the file's
    // second line.
    ++row;
    if (line.empty() || line[0] == '#') continue;
    auto c = cellsOf(line);
    const std::string where = "row " + std::to_string(row);
    if (c.size() != kColumns.size())
      fail(origin, where + ": " + std::to_string(c.size()) + " columns, expected 12");
    ManifestEntry e;
    e.file = c[0];
    e.kind = c[1];
    e.sha256 = c[2];
    if (e.kind != "original" && e.kind != "derived")
      fail(origin, where + ": kind '" + e.kind + "' (original or derived expected)");
    // Lower case only, the form sha256OfFile produces, so the two can be compared as text.
    if (e.sha256.size() != 64 || e.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
      fail(origin, where + " (" + e.file + "): sha256 must be 64 lower-case hex digits");
    e.package = c[3];
    e.version = c[4];
    e.licence = c[5];
    e.faces = toInt(c[6], origin, where + " faces");
    e.width = toInt(c[7], origin, where + " width");
    e.height = toInt(c[8], origin, where + " height");
    // "-" leaves the list empty; "a,b" gives two entries.
    if (c[9] != "-") {
      std::istringstream tags(c[9]);
      std::string t;
      while (std::getline(tags, t, ',')) e.exif.push_back(t);
    }
    e.source = c[10];
    e.note = c[11];
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<ManifestEntry> loadManifest(const std::filesystem::path& file) {
  return parseManifest(readFile(file), file.string());
}

std::filesystem::path photoPath(const std::string& file) {
  auto path = photoCache() / file;
  if (!std::filesystem::is_regular_file(path))
    throw TestDataError(path.string() + " is not in the photograph cache: run scripts/setup");
  return path;
}

cv::Mat loadPhoto(const std::string& file, int flags) {
  auto path = photoPath(file);
  cv::Mat img = cv::imread(path.string(), flags);
  // imread reports failure by an empty image, not an exception.
  if (img.empty()) throw TestDataError(path.string() + ": cannot be decoded");
  return img;
}

std::string sha256OfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw TestDataError(file.string() + ": cannot be read");
  // The smart pointer frees the context on the throwing path as well.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw TestDataError("sha256 is not available");
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually falls short and ends the loop, but its bytes still count: 100000 bytes
    // arrive as 65536 and then 34464. An empty file adds nothing and gets the hash of empty input.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so byte 0xaf becomes "af" and the 32-byte digest gives 64 characters.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace orcada::testdata

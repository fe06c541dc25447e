// The test photographs that detection is measured on, with their labelled face
// boxes: from data/labels/faces.json when present (or $ORCADA_FACE_LABELS), else
// only the face counts of data/photos/manifest.tsv.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct LabelledFace {
  double box[4];
  double leftEye[2], rightEye[2];  // centres of landmark slots 12..17 and 18..23
};

struct LabelledPhoto {
  std::string file;  // path inside the photo cache
  int faces = 0;     // labelled count
  bool boxes = false;
  std::vector<LabelledFace> labelled;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Numbers of the first JSON array after key at or after pos.
inline std::vector<double> ArrayAfter(const std::string& text, const std::string& key, size_t pos,
                                      size_t* end) {
  std::vector<double> v;
  size_t k = text.find(key, pos);
  if (k == std::string::npos) return v;
  size_t open = text.find('[', k);
  int depth = 0;
  size_t i = open;
  std::string num;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') ++depth;
    if (c == ']' && --depth == 0) break;
    if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+') {
      num += c;
    } else if (!num.empty()) {
      v.push_back(std::stod(num));
      num.clear();
    }
  }
  if (!num.empty()) v.push_back(std::stod(num));
  *end = i;
  return v;
}

// Photographs that show their content upright (the stored-turned originals are
// replaced by their upright copies), as the manifest lists them.
inline std::vector<LabelledPhoto> TestPhotos(const std::string& sourceDir,
                                             const std::string& labelsPath) {
  std::vector<LabelledPhoto> photos;
  std::ifstream manifest(sourceDir + "/data/photos/manifest.tsv");
  std::string line;
  std::getline(manifest, line);
  while (std::getline(manifest, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    if (f.size() < 12 || f[6] == "-") continue;
    const bool original = f[1] == "original" && f[11].find("stored turned") == std::string::npos;
    const bool upright = f[0].rfind("derived/upright/", 0) == 0;
    if (!original && !upright) continue;
    LabelledPhoto p;
    p.file = f[0];
    p.faces = std::stoi(f[6]);
    photos.push_back(p);
  }
  const std::string text = ReadAll(labelsPath);
  if (text.empty()) return photos;
  for (LabelledPhoto& p : photos) {
    const std::string key = "\"file\": \"" + p.file + "\"";
    size_t at = text.find(key);
    if (at == std::string::npos) continue;
    size_t next = text.find("\"file\":", at + key.size());
    if (next == std::string::npos) next = text.size();
    p.boxes = true;
    p.labelled.clear();
    size_t pos = at;
    for (;;) {
      size_t boxAt = text.find("\"box\":", pos);
      if (boxAt == std::string::npos || boxAt > next) break;
      size_t end = 0;
      const auto box = ArrayAfter(text, "\"box\":", boxAt, &end);
      const auto pts = ArrayAfter(text, "\"points\":", end, &end);
      LabelledFace face{};
      for (int i = 0; i < 4 && i < (int)box.size(); ++i) face.box[i] = box[i];
      if (pts.size() >= 48) {
        for (int k = 12; k < 18; ++k) {
          face.leftEye[0] += pts[2 * k] / 6;
          face.leftEye[1] += pts[2 * k + 1] / 6;
          face.rightEye[0] += pts[2 * (k + 6)] / 6;
          face.rightEye[1] += pts[2 * (k + 6) + 1] / 6;
        }
      }
      p.labelled.push_back(face);
      // The teachers' own boxes follow inside the face; the face ends at "review".
      const size_t review = text.find("\"review\"", end);
      pos = review == std::string::npos ? next : review;
    }
    p.faces = (int)p.labelled.size();
  }
  return photos;
}

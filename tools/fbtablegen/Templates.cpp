// The stored template images: catch-light pictures and the dark-circle weight,
// drawn here from soft-edged shapes, and the LZW packer whose output the library's
// decoder (facelib/beautifier/FbTemplates.cpp) reads back.
#include "tools/fbtablegen/fbtablegen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unordered_map>

namespace fbtablegen {

namespace {

// A shape as a signed distance in template pixels (negative inside).
using Distance = std::function<double(double x, double y)>;

double Smooth(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Coverage of a shape with a soft edge feather pixels wide, centred on the outline.
double Cover(double d, double feather) { return Smooth(0.5 - d / feather); }

uint8_t Byte(double v) { return (uint8_t)std::clamp(std::lround(v), 0L, 255L); }

double RoundedBox(double x, double y, double cx, double cy, double hw, double hh, double r) {
  const double qx = std::fabs(x - cx) - hw + r, qy = std::fabs(y - cy) - hh + r;
  const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0) - r;
}

double Ellipse(double x, double y, double cx, double cy, double a, double b) {
  const double u = (x - cx) / a, v = (y - cy) / b;
  return (std::sqrt(u * u + v * v) - 1) * std::min(a, b);
}

// A catch-light: coverage from the shape, brightness near white, brightest where the
// shape is deepest (depth pixels inside reach full white).
TemplateImage CatchLight(int row, uint32_t w, uint32_t h, const Distance& shape, double feather,
                         double depth) {
  TemplateImage t{row, w, h, std::vector<uint8_t>(w * h), std::vector<uint8_t>(w * h)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const double d = shape(x + 0.5, y + 0.5);
      t.plane2[y * w + x] = Byte(255 * Cover(d, feather));
      t.plane1[y * w + x] = Byte(228 + 27 * Smooth(-d / depth));
    }
  return t;
}

// The frame of a catch-light is the iris square (its wider side spans the iris), so
// each light sits in the upper left of the frame's centre, well inside the iris circle.
std::vector<TemplateImage> CatchLights() {
  std::vector<TemplateImage> out;
  // 1: a four-pane window.
  out.push_back(CatchLight(0, 81, 50, [](double x, double y) {
    const double box = RoundedBox(x, y, 30, 19, 10, 7.5, 2.5);
    const double bars = std::min(std::fabs(x - 30), std::fabs(y - 19)) - 0.9;
    return std::max(box, -bars);
  }, 2.5, 4));
  // 2: a ring light around the pupil.
  out.push_back(CatchLight(1, 180, 130, [](double x, double y) {
    return std::fabs(std::hypot(x - 90, y - 65) - 40) - 4.5;
  }, 4, 3));
  // 3: two soft boxes side by side.
  out.push_back(CatchLight(2, 206, 100, [](double x, double y) {
    return std::min(RoundedBox(x, y, 76, 38, 12, 9, 4), RoundedBox(x, y, 126, 38, 12, 9, 4));
  }, 4, 6));
  // 4: an umbrella: a dome over a straight rim.
  out.push_back(CatchLight(3, 66, 97, [](double x, double y) {
    const double dome = Ellipse(x, y, 25, 40, 11, 10);
    return std::max(dome, y - 42.0);
  }, 2.5, 5));
  // 5: a four-pointed sparkle over a small round core.
  out.push_back(CatchLight(4, 137, 129, [](double x, double y) {
    const double dx = std::fabs(x - 56) / 24, dy = std::fabs(y - 52) / 24;
    const double star = (std::pow(dx, 2.0 / 3) + std::pow(dy, 2.0 / 3) - 1) * 12;
    return std::min(star, std::hypot(x - 56, y - 52) - 6);
  }, 3, 5));
  return out;
}

// The dark-circle weight: a crescent under the lower lid, its middle line lowest in
// the middle and rising toward the eye's corners, full weight in its middle and
// fading to 0 at the tips and along both edges.
TemplateImage DarkCircle() {
  const uint32_t w = 150, h = 100;
  TemplateImage t{35, w, h, {}, std::vector<uint8_t>(w * h)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const double u = (x + 0.5 - w / 2.0) / (w / 2.0);
      const double mid = h * (0.28 + 0.22 * (1 - u * u));
      const double half = h * 0.30 * (1 - 0.55 * u * u);
      const double across = Smooth((1 - std::fabs(y + 0.5 - mid) / half) * 1.6);
      const double along = Smooth((1 - std::fabs(u)) * 2.2);
      t.plane2[y * w + x] = Byte(255 * across * along);
    }
  return t;
}

class BitWriter {
 public:
  void Put(uint32_t code, uint32_t width) {
    acc_ = (acc_ << width) | code;
    bits_ += width;
    while (bits_ >= 8) {
      bytes_.push_back((uint8_t)(acc_ >> (bits_ - 8)));
      bits_ -= 8;
      acc_ &= (1ull << bits_) - 1;
    }
  }
  std::vector<uint8_t> Finish() {
    if (bits_) bytes_.push_back((uint8_t)(acc_ << (8 - bits_)));
    bits_ = 0;
    acc_ = 0;
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  uint32_t bits_ = 0;
};

void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int k = 0; k < 4; ++k) v.push_back((uint8_t)(x >> (8 * k)));
}

}  // namespace

std::vector<uint8_t> EncodeTemplateStream(const std::vector<uint8_t>& bytes, uint32_t clearAt) {
  constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258;
  clearAt = std::clamp<uint32_t>(clearAt, kFirstFree + 1, 65536);
  BitWriter out;
  std::unordered_map<uint32_t, uint32_t> dict;  // prefix code << 8 | byte -> code
  uint32_t width = 9, next = kFirstFree;
  // After every data code the decoder assigns one code and widens at 2^width.
  auto emit = [&](uint32_t code) {
    out.Put(code, width);
    ++next;
    if (next == (1u << width) && width < 16) ++width;
  };
  if (!bytes.empty()) {
    uint32_t w = bytes[0];
    for (size_t i = 1; i < bytes.size(); ++i) {
      const uint32_t key = w << 8 | bytes[i];
      const auto found = dict.find(key);
      if (found != dict.end()) {
        w = found->second;
        continue;
      }
      dict.emplace(key, next);
      emit(w);
      if (next >= clearAt) {
        out.Put(kClear, width);
        dict.clear();
        width = 9;
        next = kFirstFree;
      }
      w = bytes[i];
    }
    emit(w);
  }
  out.Put(kEnd, width);
  return out.Finish();
}

std::vector<uint8_t> PackTemplate(const TemplateImage& t) {
  std::vector<uint8_t> raw;
  PutU32(raw, t.width);
  PutU32(raw, t.height);
  PutU32(raw, t.plane1.empty() ? 0 : 1);
  PutU32(raw, t.plane2.empty() ? 0 : 1);
  raw.insert(raw.end(), t.plane1.begin(), t.plane1.end());
  raw.insert(raw.end(), t.plane2.begin(), t.plane2.end());
  const std::vector<uint8_t> code = EncodeTemplateStream(raw);
  std::vector<uint8_t> blob;
  PutU32(blob, 2);
  PutU32(blob, (uint32_t)code.size());
  blob.insert(blob.end(), code.begin(), code.end());
  return blob;
}

std::vector<TemplateImage> DrawTemplates() {
  std::vector<TemplateImage> all = CatchLights();
  for (TemplateImage& t : EyeshadowTemplates()) all.push_back(std::move(t));
  for (TemplateImage& t : LashTemplates()) all.push_back(std::move(t));
  all.push_back(DarkCircle());
  return all;
}

std::string TemplatesSource() {
  const std::vector<TemplateImage> images = DrawTemplates();
  std::string s =
      "// Generated by tools/fbtablegen (fbtablegen templates data/FbTemplates.cpp); do not\n"
      "// edit by hand. The packed template images: rows 0..4 the catch-lights, rows 5..16\n"
      "// the eyeshadow layers, rows 17..22 the eyeliners, rows 23..34 the mascaras, row 35\n"
      "// the dark-circle weight.\n"
      "#include \"facelib/beautifier/FbTemplates.h\"\n\nnamespace {\n";
  char buf[96];
  std::vector<std::string> rows(36, "    {0, nullptr},\n");
  for (const TemplateImage& t : images) {
    const std::vector<uint8_t> blob = PackTemplate(t);
    std::snprintf(buf, sizeof buf, "\n// Row %d: %u x %u, planes%s%s.\nconst uint8_t kTemplate%d[] = {\n",
                  t.row, t.width, t.height, t.plane1.empty() ? "" : " 1", t.plane2.empty() ? "" : " 2",
                  t.row);
    s += buf;
    for (size_t i = 0; i < blob.size(); i += 16) {
      s += "   ";
      for (size_t k = i; k < std::min(blob.size(), i + 16); ++k) {
        std::snprintf(buf, sizeof buf, " 0x%02x,", blob[k]);
        s += buf;
      }
      s += '\n';
    }
    s += "};\n";
    std::snprintf(buf, sizeof buf, "    {sizeof kTemplate%d, kTemplate%d},\n", t.row, t.row);
    rows[(size_t)t.row] = buf;
  }
  s += "\n}  // namespace\n\nconst FbTemplate FbTemplateIndex[kFbTemplateCount] = {\n";
  for (const std::string& r : rows) s += r;
  s += "};\n";
  return s;
}

}  // namespace fbtablegen

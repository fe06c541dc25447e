// The skin toning curves (data/FbSkinToningTables.cpp): the two weight tables as given,
// and twelve 256-entry curves, each the shape-preserving cubic through its designed
// points (the values at 0, 16, 32, ..., 240 and 255, every given run of entries, and
// the point of its largest change), rounded to nearest and held within its stated
// largest change from the identity. The generator refuses to write
// a curve that misses a designed point, falls where it must rise, or changes a level
// by more than its stated largest change.
#include "tools/fbtablegen/fbtablegen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fbtablegen {

namespace {

// Weight tables by (mean skin luma) / 10, entries 0..25.
constexpr int kW1[26] = {6, 6, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10, 10, 10, 10, 10, 9, 8, 8, 8, 8, 7, 7, 7, 6, 6};
constexpr int kW2[26] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};

// A run of given entries starting at a level.
struct Run {
  int start;
  std::vector<int> values;
};

// A largest change: delta at level (0 when the curve has no change on that side).
struct Extreme {
  int level, delta;
};

struct CurveDesign {
  const char* name;
  const char* role;
  int top;                   // value at 255
  std::vector<int> samples;  // values at 16, 32, ..., 240
  std::vector<Run> runs;
  Extreme up, down;          // largest rise and largest fall from the identity
  bool monotone;
};

const std::vector<CurveDesign>& Designs() {
  static const std::vector<CurveDesign> d = {
      {"c1", "luma, strong lift", 255,
       {25, 58, 85, 111, 133, 152, 168, 181, 194, 206, 216, 226, 235, 243, 249},
       {{0, {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 14, 16, 17, 18, 22, 24}},
        {248, {252, 253, 253, 254, 254, 254, 255, 255}}},
       {93, 56}, {0, 0}, true},
      {"c2", "Cb, toward 128", 255,
       {20, 40, 59, 77, 94, 108, 120, 128, 136, 148, 162, 179, 197, 216, 236},
       {{120, {125, 125, 126, 126, 127, 127, 128, 128, 128, 128, 128, 129, 129, 130, 130, 131}}},
       {69, 14}, {174, -14}, true},
      {"c3", "Cr, toward 128", 255,
       {19, 39, 58, 75, 92, 107, 119, 128, 137, 149, 164, 181, 198, 217, 237}, {},
       {65, 12}, {169, -12}, true},
      {"c4", "luma, slight lowering", 255,
       {15, 30, 46, 61, 77, 92, 108, 123, 139, 155, 171, 187, 204, 221, 238}, {},
       {0, 0}, {128, -5}, true},
      {"c5", "Cb, away from 128", 255,
       {15, 30, 43, 56, 70, 85, 103, 128, 153, 171, 186, 200, 213, 226, 241}, {},
       {152, 11}, {85, -11}, true},
      {"c6", "Cr, away from 128", 255,
       {15, 30, 42, 54, 68, 83, 100, 128, 156, 173, 188, 202, 214, 226, 241}, {},
       {148, 13}, {83, -13}, true},
      {"c7", "luma, mild lift", 255,
       {21, 39, 57, 73, 90, 106, 122, 137, 152, 168, 183, 198, 212, 227, 241}, {},
       {65, 10}, {0, 0}, true},
      {"c8", "luma, strong lowering", 255,
       {8, 16, 25, 34, 43, 53, 64, 76, 88, 102, 118, 137, 160, 188, 221}, {},
       {0, 0}, {157, -58}, true},
      {"c9", "chroma, slight spread", 255,
       {14, 29, 45, 60, 76, 92, 109, 128, 147, 164, 180, 196, 211, 227, 242}, {},
       {160, 4}, {56, -4}, true},
      {"c10", "identity", 255,
       {16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240}, {},
       {0, 0}, {0, 0}, true},
      {"c11", "upper band of the colour type", 255,
       {26, 50, 74, 97, 119, 138, 152, 156, 184, 202, 215, 225, 234, 242, 250}, {},
       {94, 42}, {0, 0}, true},
      {"c12", "lower band of the colour type", 254,
       {6, 14, 22, 31, 41, 54, 72, 111, 104, 118, 137, 159, 182, 206, 230},
       {{120, {86, 88, 90, 93, 96, 99, 104, 110, 111, 112, 108, 105, 104, 103, 102, 102}},
        {248, {243, 244, 246, 248, 249, 251, 252, 254}}},
       {0, 0}, {94, -42}, false},
  };
  return d;
}

// Every designed point of a curve, levels ascending, each level once.
std::vector<Anchor> Points(const CurveDesign& c) {
  std::vector<int> v(256, -1);
  v[0] = 0;
  v[255] = c.top;
  for (int k = 0; k < 15; ++k) v[(size_t)(16 * (k + 1))] = c.samples[(size_t)k];
  for (const Run& r : c.runs)
    for (size_t k = 0; k < r.values.size(); ++k) v[(size_t)r.start + k] = r.values[k];
  for (const Extreme& e : {c.up, c.down})
    if (e.delta != 0) v[(size_t)e.level] = e.level + e.delta;
  std::vector<Anchor> a;
  for (int i = 0; i < 256; ++i)
    if (v[(size_t)i] >= 0) a.push_back({i, (double)v[(size_t)i]});
  return a;
}

bool Check(const CurveDesign& c, const std::array<uint8_t, 256>& t,
           const std::vector<Anchor>& points) {
  for (const Anchor& p : points)
    if (t[(size_t)p.level] != p.value) {
      std::fprintf(stderr, "fbtablegen: %s[%d] is %d, not %g\n", c.name, p.level,
                   t[(size_t)p.level], p.value);
      return false;
    }
  if (c.monotone)
    for (int i = 1; i < 256; ++i)
      if (t[(size_t)i] < t[(size_t)i - 1]) {
        std::fprintf(stderr, "fbtablegen: %s falls at %d\n", c.name, i);
        return false;
      }
  // The stated largest changes hold: nothing changes more, and the stated level
  // reaches it.
  int up = 0, down = 0;
  for (int i = 0; i < 256; ++i) {
    up = std::max(up, t[(size_t)i] - i);
    down = std::min(down, t[(size_t)i] - i);
  }
  const auto at = [&](const Extreme& e) { return t[(size_t)e.level] - e.level; };
  if (up != c.up.delta || down != c.down.delta || (up != 0 && at(c.up) != up) ||
      (down != 0 && at(c.down) != down)) {
    std::fprintf(stderr, "fbtablegen: %s changes by up to +%d and %d\n", c.name, up, down);
    return false;
  }
  return true;
}

// The cubic may bulge past the stated largest change between two designed points; it is
// held to the band identity + down .. identity + up, which keeps a rising curve rising
// (both bounds rise) and meets every designed point (all lie inside the band).
std::array<uint8_t, 256> Limited(const CurveDesign& c, std::array<uint8_t, 256> t) {
  for (int i = 0; i < 256; ++i)
    t[(size_t)i] = (uint8_t)std::clamp<int>(t[(size_t)i], std::max(0, i + c.down.delta),
                                            std::min(255, i + c.up.delta));
  return t;
}

std::string WeightRow(const int (&w)[26]) {
  std::string s = "    {";
  char buf[8];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(buf, sizeof buf, "%d", i < 26 ? w[i] : 0);
    s += buf;
    if (i < 31) s += ", ";
  }
  return s + "},\n";
}

}  // namespace

std::string SkinToningTablesSource() {
  std::string s =
      "// Generated by tools/fbtablegen (fbtablegen skintoning); do not edit by hand.\n"
      "// The skin toning curves: designed (data/designed-tables.md).\n"
      "#include \"facelib/beautifier/FbSkinToning.h\"\n"
      "\n"
      "const FbSkinToningTables FbSkinToningCurves = {\n"
      "    // w1: luma weight of the lightening type by mean skin luma / 10\n";
  s += WeightRow(kW1);
  for (const CurveDesign& c : Designs()) {
    if (std::string(c.name) == "c8") {
      s += "    // w2: luma weight of the darkening type by mean skin luma / 10\n";
      s += WeightRow(kW2);
    }
    const std::vector<Anchor> points = Points(c);
    const std::array<uint8_t, 256> t = Limited(c, MonotoneCurve(points));
    if (!Check(c, t, points)) return {};
    s += "    // ";
    s += c.name;
    s += ": ";
    s += c.role;
    s += "\n    {\n";
    s += ByteRows(t, "        ");
    s += "    },\n";
  }
  s += "};\n";
  return s;
}

}  // namespace fbtablegen

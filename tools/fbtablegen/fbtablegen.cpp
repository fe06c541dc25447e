// fbtablegen <family> <output file>: writes the data file of one family of the face
// library's designed tables. Families: deflash (data/FbDeflashTables.cpp), blemish
// (data/FbBlemishTables.cpp), smoothing (data/FbSmoothingTables.cpp), autoconfig
// (data/FbAutoConfigTables.cpp), tonecurves (data/FbToneCurveTables.cpp), eyeenlarge
// (data/FbEyeTables.cpp), templates (data/FbTemplates.cpp), skintoning
// (data/FbSkinToningTables.cpp), teeth (data/FbTeethCurves.cpp).
#include "tools/fbtablegen/fbtablegen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace fbtablegen {

// Works in two passes: a slope for each anchor first, then one cubic per level between the two
// anchors around it. The list must not be empty and levels must differ, since secants divide by
// their gap.
std::vector<double> MonotoneSpline(const std::vector<Anchor>& a, int size) {
  const size_t n = a.size();
  std::vector<double> secant(n > 1 ? n - 1 : 0), slope(n, 0.0);
  for (size_t k = 0; k + 1 < n; ++k)
    secant[k] = (a[k + 1].value - a[k].value) / (a[k + 1].level - a[k].level);
  for (size_t k = 0; k < n; ++k) {
    // At an inner anchor where the secants change sign or one is flat, the slope is 0, so the
    // curve cannot overshoot there and the harmonic mean below never divides by a zero secant.
    if (k == 0) slope[k] = n > 1 ? secant[0] : 0.0;
    else if (k == n - 1) slope[k] = secant[k - 1];
    else if (secant[k - 1] * secant[k] <= 0) slope[k] = 0.0;
    else {
      // Weighted harmonic mean of the neighbouring secants (Fritsch-Butland form).
      const double h0 = a[k].level - a[k - 1].level, h1 = a[k + 1].level - a[k].level;
      // The secant of the shorter gap weighs more: gaps 10 and 30 give weights 70 and 50, so
      // secants 1 and 3 give slope 120 / (70 + 16.67) = 1.38. The result stays within three times
      // the smaller secant, which keeps each piece monotone.
      const double w0 = 2 * h1 + h0, w1 = h1 + 2 * h0;
      slope[k] = (w0 + w1) / (w0 / secant[k - 1] + w1 / secant[k]);
    }
  }
  std::vector<double> out((size_t)size);
  for (int i = 0; i < size; ++i) {
    double v;
    // Taking the flat tail first guarantees that the search below finds an anchor above i.
    if (i >= a.back().level) {
      v = a.back().value;
    } else {
      size_t k = 0;
      while (a[k + 1].level <= i) ++k;
      const double h = a[k + 1].level - a[k].level, t = (i - a[k].level) / h;
      const double t2 = t * t, t3 = t2 * t;
      // Slopes are per level while t runs 0 to 1, hence the factor h. At an anchor t is 0 and only
      // its own value remains.
      v = (2 * t3 - 3 * t2 + 1) * a[k].value + (t3 - 2 * t2 + t) * h * slope[k] +
          (-2 * t3 + 3 * t2) * a[k + 1].value + (t3 - t2) * h * slope[k + 1];
    }
    out[(size_t)i] = v;
  }
  return out;
}

std::array<uint8_t, 256> MonotoneCurve(const std::vector<Anchor>& a) {
  const std::vector<double> v = MonotoneSpline(a, 256);
  std::array<uint8_t, 256> out{};
  // Clamping comes before the cast, which would otherwise wrap 256 to 0.
  for (int i = 0; i < 256; ++i)
    out[(size_t)i] = (uint8_t)std::clamp(std::lround(v[(size_t)i]), 0L, 255L);
  return out;
}

// Gives only the rows, without name or braces; every value, the last included, ends in a comma.
std::string ByteRows(const std::array<uint8_t, 256>& values, const char* indent) {
  std::string s;
  char buf[8];
  for (int row = 0; row < 16; ++row) {
    s += indent;
    for (int k = 0; k < 16; ++k) {
      std::snprintf(buf, sizeof buf, "%d,", values[(size_t)(row * 16 + k)]);
      s += buf;
      if (k < 15) s += ' ';
    }
    s += '\n';
  }
  return s;
}

}  // namespace fbtablegen

namespace {

struct Family {
  const char* name;
  std::string (*source)();
};

// Both the lookup in main and the usage text read this table.
constexpr Family kFamilies[] = {
    {"deflash", fbtablegen::DeflashTablesSource},
    {"blemish", fbtablegen::BlemishTablesSource},
    {"smoothing", fbtablegen::SmoothingTablesSource},
    {"autoconfig", fbtablegen::AutoConfigTablesSource},
    {"tonecurves", fbtablegen::ToneCurvesSource},
    {"eyeenlarge", fbtablegen::EyeEnlargeTablesSource},
    {"templates", fbtablegen::TemplatesSource},
    {"skintoning", fbtablegen::SkinToningTablesSource},
    {"teeth", fbtablegen::TeethCurvesSource},
};

int Usage() {
  std::fprintf(stderr, "usage: fbtablegen <family> <output file>\nfamilies:");
  for (const Family& f : kFamilies) std::fprintf(stderr, " %s", f.name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  for (const Family& f : kFamilies) {
    if (std::strcmp(argv[1], f.name) != 0) continue;
    // The text is built before the file is opened, so a failed family leaves an existing output
    // untouched.
    const std::string text = f.source();
    if (text.empty()) return 1;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
      std::fprintf(stderr, "fbtablegen: cannot write %s\n", argv[2]);
      return 1;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Buffered data may fail only at closing, so fclose is tested too, and first, so that it runs
    // even after a short write.
    if (std::fclose(out) != 0 || !ok) {
      std::fprintf(stderr, "fbtablegen: writing %s failed\n", argv[2]);
      return 1;
    }
    return 0;
  }
  return Usage();
}

// zvtablegen: writes the engine's designed tables as C++ sources.
//
//   zvtablegen <output-folder>
//
// writes <output-folder>/CurveShapes.cpp (the contrast offset of the single-curve
// builder and the four skin-depth shape tables) and
// <output-folder>/ColorLUTTables.cpp (the standard, vivid and light-diffusion
// colour look-up tables). Everything is computed from the anchor values below;
// the program is deterministic, so its output is reproducible byte for byte, and
// it refuses to write anything when an anchor would not be reproduced.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ColorLUT.h"

namespace {

// ---------------------------------------------------------------------------
// Shape-preserving piecewise cubic Hermite interpolation (Fritsch-Carlson): C1,
// monotone between knots whose values are monotone, extrema only at knots.

struct Knot {
    double x, y;
};

class Pchip {
public:
    explicit Pchip(std::vector<Knot> k, std::optional<double> endSlope = std::nullopt) : k_(std::move(k)) {
        const size_t n = k_.size();
        std::vector<double> h(n - 1), d(n - 1);
        for (size_t i = 0; i + 1 < n; ++i) {
            h[i] = k_[i + 1].x - k_[i].x;
            d[i] = (k_[i + 1].y - k_[i].y) / h[i];
        }
        m_.assign(n, 0.0);
        for (size_t i = 1; i + 1 < n; ++i) {
            if (d[i - 1] * d[i] <= 0.0) continue;
            const double w1 = 2 * h[i] + h[i - 1], w2 = h[i] + 2 * h[i - 1];
            m_[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i]);
        }
        m_[0] = EndSlope(h[0], h.size() > 1 ? h[1] : h[0], d[0], d.size() > 1 ? d[1] : d[0]);
        m_[n - 1] = endSlope ? *endSlope
                             : EndSlope(h[n - 2], n > 2 ? h[n - 3] : h[n - 2], d[n - 2], n > 2 ? d[n - 3] : d[n - 2]);
    }

    double operator()(double x) const {
        size_t i = 0;
        while (i + 2 < k_.size() && x > k_[i + 1].x) ++i;
        const double h = k_[i + 1].x - k_[i].x;
        const double t = (x - k_[i].x) / h;
        if (t == 0.0) return k_[i].y;
        if (t == 1.0) return k_[i + 1].y;
        const double t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * k_[i].y + (t3 - 2 * t2 + t) * h * m_[i] + (-2 * t3 + 3 * t2) * k_[i + 1].y +
               (t3 - t2) * h * m_[i + 1];
    }

    // Slope at a knot (used to join two curves smoothly).
    double SlopeAt(double x) const {
        for (size_t i = 0; i < k_.size(); ++i)
            if (k_[i].x == x) return m_[i];
        return 0.0;
    }

private:
    static double EndSlope(double h0, double h1, double d0, double d1) {
        double m = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
        if (m * d0 <= 0.0) return 0.0;
        if (d0 * d1 <= 0.0 && std::fabs(m) > std::fabs(3 * d0)) return 3 * d0;
        return m;
    }

    std::vector<Knot> k_;
    std::vector<double> m_;
};

using Table256 = std::array<float, 256>;

Table256 Sample(const std::function<double(int)>& f) {
    Table256 t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(f(i));
    return t;
}

struct Anchor {
    int level;
    double value;
};

bool Check(const char* name, const Table256& t, const std::vector<Anchor>& anchors) {
    bool ok = true;
    for (const Anchor& a : anchors) {
        if (t[a.level] != static_cast<float>(a.value)) {
            std::fprintf(stderr, "zvtablegen: %s[%d] = %.9g, expected %.9g\n", name, a.level, t[a.level], a.value);
            ok = false;
        }
    }
    return ok;
}

std::vector<Knot> Knots(const std::vector<Anchor>& a) {
    std::vector<Knot> k;
    for (const Anchor& x : a) k.push_back({static_cast<double>(x.level), x.value});
    return k;
}

// Anchors: the levels and values every curve must pass through (extrema sit on
// knots, so the minimum and maximum levels are exactly where they are listed).
const std::vector<Anchor> kOffsetAnchors = {{0, 0.0},       {32, -0.0602}, {51, -0.0771}, {102, 0.0},
                                            {128, 0.0505},  {168, 0.0951}, {224, 0.0405}, {255, 0.0}};
const std::vector<Anchor> kShape1Anchors = {{0, 0.2},      {115, 0.2},    {128, 0.1973}, {160, 0.1745},
                                            {192, 0.1494}, {224, 0.1243}, {255, 0.1}};
const std::vector<Anchor> kShape2Anchors = {{0, 0.0},      {23, -0.0451}, {32, -0.0416}, {64, -0.0277},
                                            {96, -0.0137}, {128, 0.0},    {160, 0.0142}, {192, 0.0281},
                                            {224, 0.0420}, {232, 0.0451}, {255, 0.0}};
const std::vector<Anchor> kShape3Anchors = {{0, 0.0},      {14, -0.0094}, {51, 0.0},     {64, 0.0034}, {128, 0.0201},
                                            {192, 0.0369}, {224, 0.0452}, {231, 0.0469}, {255, 0.0}};
// Below 64 the fourth shape has its own, deeper dip; from 64 on it is the third.
const std::vector<Anchor> kShape4LowAnchors = {{0, 0.0}, {19, -0.0376}, {56, 0.0}, {64, 0.0034}};

std::string FloatList(const Table256& t) {
    std::ostringstream o;
    for (int i = 0; i < 256; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.9g", t[i]);
        std::string lit = buf;
        if (lit.find_first_of(".e") == std::string::npos) lit += ".0";
        o << lit << "f" << (i == 255 ? "" : ",") << ((i % 8 == 7) ? "\n" : " ");
    }
    return o.str();
}

bool WriteCurveShapes(const std::string& path) {
    const Pchip offset(Knots(kOffsetAnchors));
    const Pchip shape1(Knots(kShape1Anchors));
    const Pchip shape2(Knots(kShape2Anchors));
    const Pchip shape3(Knots(kShape3Anchors));
    const Pchip shape4low(Knots(kShape4LowAnchors), shape3.SlopeAt(64));

    const Table256 tOffset = Sample([&](int i) { return offset(i); });
    const Table256 t1 = Sample([&](int i) { return shape1(i); });
    const Table256 t2 = Sample([&](int i) { return shape2(i); });
    const Table256 t3 = Sample([&](int i) { return shape3(i); });
    const Table256 t4 = Sample([&](int i) { return i < 64 ? shape4low(i) : shape3(i); });

    bool ok = Check("offset", tOffset, kOffsetAnchors) && Check("shape1", t1, kShape1Anchors) &&
              Check("shape2", t2, kShape2Anchors) && Check("shape3", t3, kShape3Anchors) &&
              Check("shape4", t4, kShape4LowAnchors);
    if (!ok) return false;

    std::ofstream f(path, std::ios::binary);
    f << "// Generated by tools/zvtablegen; do not edit.\n"
         "//\n"
         "// Designed tables. Each is a shape-preserving piecewise cubic (Fritsch-Carlson\n"
         "// Hermite) curve through the anchor levels listed in the generator, sampled at the\n"
         "// 256 levels; extrema lie on anchors and the curve is monotone between them.\n"
         "#include \"engine/BiasCurves.h\"\n"
         "#include \"engine/ToneCurves.h\"\n\n";
    const struct {
        const char* comment;
        const char* name;
        const Table256& table;
    } tables[] = {
        {"// S-shaped contrast offset: minimum -0.0771 at 51, zero at 102, maximum 0.0951 at 168.\n", "kContrastOffset",
         tOffset},
        {"// Skin-depth curve 1 shape: 0.2 up to 115, falling monotonically to 0.1 at 255.\n", "kBiasShape1", t1},
        {"// Curve 2 shape: S-shaped, minimum -0.0451 at 23, zero at 128, maximum 0.0451 at 232.\n", "kBiasShape2", t2},
        {"// Curve 3 shape: brightening, minimum -0.0094 at 14, zero at 51, maximum 0.0469 at 231.\n", "kBiasShape3",
         t3},
        {"// Curve 4 shape: curve 3 from 64 on; below, minimum -0.0376 at 19 and zero at 56,\n"
         "// joined to curve 3 with the same slope at 64.\n",
         "kBiasShape4", t4},
    };
    for (size_t i = 0; i < std::size(tables); ++i) {
        f << (i == 0 ? "" : "\n") << tables[i].comment << "const float " << tables[i].name << "[256] = {\n"
          << FloatList(tables[i].table) << "};\n";
    }
    return static_cast<bool>(f);
}

// ---------------------------------------------------------------------------
// Colour look-up tables.
//
// Each table is a colour transform sampled at the 9 x 9 x 9 nodes (0, 32, ..., 224,
// 255 on every axis) and rounded to whole 8-bit levels; every cell's eight
// coefficients are then derived from its eight corner values exactly (rounded to
// the nearest 22-bit fraction), so the look-up interpolates the node values
// trilinearly and hits them exactly at every cell's lower corner.
//
// The transforms work on lightness Y = (r + g + b) / 3 and the opponent chroma
// plane u = r - (g + b) / 2, v = (sqrt 3 / 2)(g - b) (hue 0 red, 120 green, 240
// blue). Neutral pixels (u = v = 0) stay neutral in all three.
//   standard fidelity: lightness kept; hue-dependent memory-colour corrections
//     (greens turned toward yellow-green, blues toward violet, magentas toward
//     purple, saturated reds slightly calmed), weighted by the square root of the
//     HSV saturation so that pale colours move little;
//   vivid: the same corrections, chroma raised by 20 % and a gentle S-shaped
//     lightness curve (steepest through the upper mid-tones);
//   light diffusion: no hue work; a soft lightness curve that lifts the shadows
//     and rolls the upper mid-tones before a bright end, with chroma raised by 9 %
//     to keep colours from going flat under the lift.
// Colours pushed outside the cube are brought back by reducing their chroma at
// constant lightness and hue.

const uint8_t kNodes[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};

struct Rgb {
    double r, g, b;
};

struct Design {
    std::function<double(double)> tone;  // lightness curve on 0 .. 255
    double chroma;                       // overall chroma gain
    bool hueWork;
};

// Hue corrections at the six primary and secondary hues (0, 60, ..., 300 degrees):
// rotation in degrees and chroma factor at full saturation.
const double kHueShift[6] = {0.0, -6.6, -31.0, 0.0, 14.6, -11.8};
const double kHueChroma[6] = {0.86, 1.0, 1.0, 1.0, 1.0, 1.0};

// Periodic Catmull-Rom interpolation over the six hue knots.
double HueCurve(const double* knots, double hueDeg) {
    double p = std::fmod(hueDeg, 360.0);
    if (p < 0) p += 360.0;
    const double s = p / 60.0;
    const int i = static_cast<int>(std::floor(s)) % 6;
    const double t = s - std::floor(s);
    const double p0 = knots[(i + 5) % 6], p1 = knots[i], p2 = knots[(i + 1) % 6], p3 = knots[(i + 2) % 6];
    return 0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
}

Rgb Apply(const Design& d, const Rgb& in) {
    const double Y = (in.r + in.g + in.b) / 3.0;
    const double u = in.r - (in.g + in.b) / 2.0;
    const double v = std::sqrt(3.0) / 2.0 * (in.g - in.b);
    double C = std::hypot(u, v);
    double hue = std::atan2(v, u) * 180.0 / M_PI;
    if (d.hueWork && C > 0.0) {
        const double mx = std::max({in.r, in.g, in.b}), mn = std::min({in.r, in.g, in.b});
        const double w = mx > 0.0 ? std::sqrt((mx - mn) / mx) : 0.0;
        hue += w * HueCurve(kHueShift, hue);
        C *= 1.0 + w * (HueCurve(kHueChroma, hue) - 1.0);
    }
    C *= d.chroma;
    const double Y2 = std::clamp(d.tone(Y), 0.0, 255.0);
    const double u2 = C * std::cos(hue * M_PI / 180.0);
    const double v2 = C * std::sin(hue * M_PI / 180.0);
    // Channel offsets from lightness per unit of chroma scale.
    const double dr = 2.0 * u2 / 3.0, dg = -u2 / 3.0 + v2 / std::sqrt(3.0), db = -u2 / 3.0 - v2 / std::sqrt(3.0);
    double alpha = 1.0;
    for (double o : {dr, dg, db}) {
        if (Y2 + o > 255.0) alpha = std::min(alpha, (255.0 - Y2) / o);
        if (Y2 + o < 0.0) alpha = std::min(alpha, -Y2 / o);
    }
    alpha = std::max(alpha, 0.0);
    return {Y2 + alpha * dr, Y2 + alpha * dg, Y2 + alpha * db};
}

// A given row of a table: red block, cell (i, j, k), c0 .. c7.
struct FixedRow {
    int i, j, k;
    std::array<int32_t, 8> c;
};

using NodeGrid = std::array<std::array<std::array<std::array<int, 9>, 9>, 9>, 3>;  // [channel][r][g][b]

int Span(int c) { return kNodes[c + 1] - kNodes[c]; }

int32_t Fraction(double value) { return static_cast<int32_t>(std::llround(value * 4194304.0)); }

std::array<int32_t, 8> CellCoefficients(const NodeGrid& n, int ch, int i, int j, int k) {
    const auto f = [&](int a, int b, int c) { return static_cast<double>(n[ch][i + a][j + b][k + c]); };
    const double hr = Span(i), hg = Span(j), hb = Span(k);
    const double f000 = f(0, 0, 0), f100 = f(1, 0, 0), f010 = f(0, 1, 0), f001 = f(0, 0, 1);
    const double f110 = f(1, 1, 0), f101 = f(1, 0, 1), f011 = f(0, 1, 1), f111 = f(1, 1, 1);
    return {Fraction((f111 - f110 - f101 - f011 + f100 + f010 + f001 - f000) / (hr * hg * hb)),
            Fraction((f110 - f100 - f010 + f000) / (hr * hg)),
            Fraction((f101 - f100 - f001 + f000) / (hr * hb)),
            Fraction((f100 - f000) / hr),
            Fraction((f011 - f010 - f001 + f000) / (hg * hb)),
            Fraction((f010 - f000) / hg),
            Fraction((f001 - f000) / hb),
            Fraction(f000)};
}

// The corner values a given row stands for (inverse of CellCoefficients).
void PinRow(NodeGrid& n, const FixedRow& row) {
    const double hr = Span(row.i), hg = Span(row.j), hb = Span(row.k);
    const auto q = [](double coefficientTimesSpan) { return static_cast<int>(std::lround(coefficientTimesSpan / 4194304.0)); };
    const auto& c = row.c;
    const int f000 = c[7] >> 22;
    const int f100 = f000 + q(c[3] * hr), f010 = f000 + q(c[5] * hg), f001 = f000 + q(c[6] * hb);
    const int f110 = f100 + f010 - f000 + q(c[1] * hr * hg);
    const int f101 = f100 + f001 - f000 + q(c[2] * hr * hb);
    const int f011 = f010 + f001 - f000 + q(c[4] * hg * hb);
    const int f111 = q(c[0] * hr * hg * hb) + f110 + f101 + f011 - f100 - f010 - f001 + f000;
    auto& red = n[0];
    red[row.i][row.j][row.k] = f000;
    red[row.i + 1][row.j][row.k] = f100;
    red[row.i][row.j + 1][row.k] = f010;
    red[row.i][row.j][row.k + 1] = f001;
    red[row.i + 1][row.j + 1][row.k] = f110;
    red[row.i + 1][row.j][row.k + 1] = f101;
    red[row.i][row.j + 1][row.k + 1] = f011;
    red[row.i + 1][row.j + 1][row.k + 1] = f111;
}

// Trilinear interpolation reads a grey pixel of a diagonal cell from the cell's
// off-grey corners too; it stays grey when, per channel, the three corners one step
// off the lower grey corner and the three one step off the upper one add up to the
// same sums in every channel. The diagonal cells share no off-grey corner, so each
// is balanced on its own: toward the red channel's sums where red is given, else
// toward the rounded mean of the three channels.
void BalanceNeutralAxis(NodeGrid& n, const std::vector<FixedRow>& given) {
    for (int c = 0; c < 8; ++c) {
        const int first[3][3] = {{c + 1, c, c}, {c, c + 1, c}, {c, c, c + 1}};
        const int second[3][3] = {{c + 1, c + 1, c}, {c + 1, c, c + 1}, {c, c + 1, c + 1}};
        const bool redGiven = std::any_of(given.begin(), given.end(),
                                          [c](const FixedRow& r) { return r.i == c && r.j == c && r.k == c; });
        for (const auto* corners : {first, second}) {
            int sums[3] = {0, 0, 0};
            for (int ch = 0; ch < 3; ++ch)
                for (int m = 0; m < 3; ++m) sums[ch] += n[ch][corners[m][0]][corners[m][1]][corners[m][2]];
            const int target = redGiven ? sums[0]
                                        : static_cast<int>(std::lround((sums[0] + sums[1] + sums[2]) / 3.0));
            for (int ch = redGiven ? 1 : 0; ch < 3; ++ch) {
                int diff = target - sums[ch];
                for (int m = 0, stuck = 0; diff != 0 && stuck < 3; m = (m + 1) % 3) {
                    int& v = n[ch][corners[m][0]][corners[m][1]][corners[m][2]];
                    const int step = diff > 0 ? 1 : -1;
                    if (v + step < 0 || v + step > 255) {
                        ++stuck;
                        continue;
                    }
                    stuck = 0;
                    v += step;
                    diff -= step;
                }
            }
        }
    }
}

bool BuildTable(const char* name, const Design& d, const std::vector<FixedRow>& given, s_TribecaCoeffs& t) {
    NodeGrid n{};
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            for (int k = 0; k < 9; ++k) {
                const Rgb o = Apply(d, {double(kNodes[i]), double(kNodes[j]), double(kNodes[k])});
                n[0][i][j][k] = std::clamp(static_cast<int>(std::lround(o.r)), 0, 255);
                n[1][i][j][k] = std::clamp(static_cast<int>(std::lround(o.g)), 0, 255);
                n[2][i][j][k] = std::clamp(static_cast<int>(std::lround(o.b)), 0, 255);
            }
    int worst = 0;
    for (const FixedRow& row : given) {
        NodeGrid before = n;
        PinRow(n, row);
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                for (int c = 0; c < 2; ++c)
                    worst = std::max(worst, std::abs(before[0][row.i + a][row.j + b][row.k + c] -
                                                     n[0][row.i + a][row.j + b][row.k + c]));
    }
    std::fprintf(stderr, "zvtablegen: %s: given rows move the designed node values by at most %d level(s)\n", name,
                 worst);
    const NodeGrid pinned = n;
    BalanceNeutralAxis(n, given);
    int moved = 0;
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j < 9; ++j)
                for (int k = 0; k < 9; ++k) moved = std::max(moved, std::abs(n[ch][i][j][k] - pinned[ch][i][j][k]));
    std::fprintf(stderr, "zvtablegen: %s: balancing the neutral axis moves node values by at most %d level(s)\n", name,
                 moved);

    t = {};
    t.kind = 1;
    t.nR = t.nG = t.nB = 8;
    for (int i = 0; i < 9; ++i) t.nodeR[i] = t.nodeG[i] = t.nodeB[i] = kNodes[i];
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < 8; ++k) {
                    const auto c = CellCoefficients(n, ch, i, j, k);
                    std::copy(c.begin(), c.end(), t.coeffs[ch][(i * 8 + j) * 8 + k]);
                }
    bool ok = true;
    for (const FixedRow& row : given) {
        const int32_t* c = t.coeffs[0][(row.i * 8 + row.j) * 8 + row.k];
        if (!std::equal(row.c.begin(), row.c.end(), c)) {
            std::fprintf(stderr, "zvtablegen: %s: row (%d, %d, %d) not reproduced\n", name, row.i, row.j, row.k);
            ok = false;
        }
    }
    return ok;
}

void WriteTable(std::ofstream& f, const char* name, const char* comment, const s_TribecaCoeffs& t) {
    f << "// " << comment << "\n";
    f << "const s_TribecaCoeffs " << name << " = {\n    " << int(t.kind) << ", " << int(t.nR) << ", " << int(t.nG)
      << ", " << int(t.nB) << ",\n";
    for (const uint8_t* nodes : {t.nodeR, t.nodeG, t.nodeB}) {
        f << "    {";
        for (int i = 0; i < 9; ++i) f << int(nodes[i]) << (i == 8 ? "" : ", ");
        f << "},\n";
    }
    f << "    0,\n    {\n";
    for (int ch = 0; ch < 3; ++ch) {
        f << "        {  // " << (ch == 0 ? "red" : ch == 1 ? "green" : "blue") << "\n";
        for (int cell = 0; cell < kLutMaxCells; ++cell) {
            f << "            {";
            for (int c = 0; c < 8; ++c) f << t.coeffs[ch][cell][c] << (c == 7 ? "" : ", ");
            f << "},\n";
        }
        f << "        },\n";
    }
    f << "    }};\n\n";
}

bool WriteColorTables(const std::string& path) {
    const Design standard{[](double x) { return x; }, 1.0, true};
    // Gentle S: slope 0.9 in the shadows, 1.2 through the upper mid-tones, rolled
    // off toward white; monotone.
    const Pchip vividCurve(
        {{0, 0}, {32, 28}, {64, 58}, {96, 91}, {128, 127}, {160, 166}, {192, 203}, {224, 234}, {255, 255}});
    const Design vivid{[&](double x) { return vividCurve(x); }, 1.2, true};
    const Pchip diffusionCurve({{0, 0}, {32, 36}, {64, 69}, {128, 127}, {224, 220}, {255, 255}});
    const Design diffusion{[&](double x) { return diffusionCurve(x); }, 1.09, false};

    const std::vector<FixedRow> fullRows = {
        {0, 0, 0, {1920, -24576, -24576, 3801088, -65536, 1441792, 655360, 0}},
        {4, 4, 4, {1024, -12288, -16384, 4063232, -28672, 655360, 262144, 536870912}}};
    const std::vector<FixedRow> vividRows = {
        {4, 4, 4, {1152, -12288, -16384, 4849664, -32768, 786432, 262144, 532676608}}};
    const std::vector<FixedRow> diffusionRows = {
        {1, 1, 1, {-256, 4096, 4096, 4456448, 4096, -131072, -131072, 150994944}},
        {7, 7, 7, {-141, 4365, 4365, 4735505, 4365, -135300, -135300, 922746880}}};

    static s_TribecaCoeffs full, viv, dif;
    if (!BuildTable("coeffs_full", standard, fullRows, full) || !BuildTable("coeffs_vivid", vivid, vividRows, viv) ||
        !BuildTable("coeffs_diffusion", diffusion, diffusionRows, dif))
        return false;

    std::ofstream f(path, std::ios::binary);
    f << "// Generated by tools/zvtablegen; do not edit.\n"
         "//\n"
         "// Designed colour look-up tables: colour transforms sampled at the 9 x 9 x 9 nodes\n"
         "// and turned into per-cell trilinear coefficients (22 fraction bits). The\n"
         "// generator describes the three transforms.\n"
         "#include \"engine/ColorLUT.h\"\n\n";
    WriteTable(f, "coeffs_full", "Standard colour fidelity.", full);
    WriteTable(f, "coeffs_vivid", "Vivid colour fidelity.", viv);
    WriteTable(f, "coeffs_diffusion", "Light diffusion.", dif);
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zvtablegen <output-folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (!WriteCurveShapes(dir + "/CurveShapes.cpp")) {
        std::fprintf(stderr, "zvtablegen: could not write %s/CurveShapes.cpp\n", dir.c_str());
        return 1;
    }
    if (!WriteColorTables(dir + "/ColorLUTTables.cpp")) {
        std::fprintf(stderr, "zvtablegen: could not write %s/ColorLUTTables.cpp\n", dir.c_str());
        return 1;
    }
    return 0;
}

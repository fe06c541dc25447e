/*
 * Builds a chart of flat colour patches in linear light, adds signal-dependent noise and a small
 * blur, and encodes it to 8 bits beside a noise-free twin. Patch tones are chosen as 8-bit codes
 * and taken back to linear through DecodeGamma with the model's own contrast, so that EncodeGamma
 * at the end lands on the intended codes. Noise and blur have to come before the encoding, because
 * the sensor model is defined on linear values. The random generator is local and seeded by the
 * caller, so no state survives between charts.
 */
#include "tools/noisesupport/NoiseChart.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace {
constexpr double kTwoPi = 6.283185307179586;
// Leaves 0, 0.5 and 1 in place, darkens tones below the middle and lightens those above it. The
// slope is 1 - contrast * cos(2 pi x), positive as long as contrast is below 1.
double toneCurve(double x, double contrast) { return x - contrast * std::sin(kTwoPi * x) / kTwoPi; }
}  // namespace

double EncodeGamma(double linear, double contrast) {
    // Noise can push a linear value below 0 or above 1; the clamp makes it clip as a sensor would
    // and keeps pow away from negative bases.
    return 255.0 * toneCurve(std::pow(std::clamp(linear, 0.0, 1.0), 1.0 / 2.2), contrast);
}

double DecodeGamma(double code, double contrast) {
    // The tone curve rises monotonically for contrast below 1: invert by bisection.
    const double target = std::clamp(code / 255.0, 0.0, 1.0);
    // The curve maps 0 .. 1 onto itself, so this bracket contains the target; 60 halvings shrink
    // it to about double precision.
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (toneCurve(mid, contrast) < target ? lo : hi) = mid;
    }
    // The gamma is undone last, the reverse of the order in EncodeGamma.
    return std::pow(0.5 * (lo + hi), 2.2);
}

NoiseChart MakeNoiseChart(const SensorNoiseModel& model, int columns, int rows, uint32_t seed) {
    NoiseChart chart;
    chart.width = columns * chart.patch;
    chart.height = rows * chart.patch;
    const int W = chart.width, H = chart.height;
    const int patches = columns * rows;

    // Neighbouring patches far apart in tone (strong edges between them): the
    // patch order is a stride through the levels, coprime with the patch count.
    int stride = 7;
    while (std::gcd(stride, patches) != 1) ++stride;

    // Linear scene: one colour per patch.
    std::vector<double> scene(static_cast<std::size_t>(W) * H * 3);
    for (int py = 0; py < rows; ++py) {
        for (int pxi = 0; pxi < columns; ++pxi) {
            const int k = py * columns + pxi;
            // Patch codes spread evenly over 6 .. 250.
            const int order = static_cast<int>((static_cast<long long>(k) * stride) % patches);
            // With 54 patches and stride 7, patch 1 gets order 7 and code 6 + 244 * 7 / 53, about
            // 38. The max avoids dividing by zero for a single patch.
            const double code = 6.0 + 244.0 * order / std::max(1, patches - 1);
            const double grey = DecodeGamma(code, model.contrast);
            double lin[3] = {grey, grey, grey};
            // Tints scale linear red and blue and leave green alone; channels raised above 1 are
            // clipped when the scene is filled.
            if (k % 3 == 1) {
                lin[0] *= 1.15;
                lin[2] *= 0.8;
            } else if (k % 3 == 2) {
                lin[0] *= 0.85;
                lin[2] *= 1.1;
            }
            for (int y = py * chart.patch; y < (py + 1) * chart.patch; ++y)
                for (int x = pxi * chart.patch; x < (pxi + 1) * chart.patch; ++x)
                    for (int c = 0; c < 3; ++c) scene[(static_cast<std::size_t>(y) * W + x) * 3 + c] = std::min(lin[c], 1.0);
        }
    }

    // Sensor: noise whose variance is shot * signal + read^2, partly shared by the
    // three channels (luma noise) and partly independent (chroma noise).
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    // The squares of own and shared sum to 1, so the split leaves the total variance unchanged:
    // chroma 0.55 gives factors of about 0.742 and 0.671.
    const double own = std::sqrt(std::clamp(model.chroma, 0.0, 1.0));
    const double shared = std::sqrt(1.0 - std::clamp(model.chroma, 0.0, 1.0));
    std::vector<double> noisy(scene.size());
    for (std::size_t i = 0; i < scene.size(); i += 3) {
        // One shared draw, then one per channel. Changing this order changes the chart that a
        // given seed produces.
        const double z0 = normal(rng);
        for (int c = 0; c < 3; ++c) {
            const double s = scene[i + c];
            const double sd = std::sqrt(model.shot * s + model.read * model.read);
            noisy[i + c] = s + sd * (shared * z0 + own * normal(rng));
        }
    }

    // Demosaicing blur: a separable [b, 1 - 2b, b] kernel.
    auto blur = [&](std::vector<double>& img, bool horizontal) {
        std::vector<double> out(img.size());
        // The weights sum to 1, so flat areas keep their mean: b = 0.08 leaves 0.84 for the
        // centre. Border pixels stand in for their absent neighbours.
        const double b = std::clamp(model.blur, 0.0, 0.25);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int x0 = horizontal ? std::max(x - 1, 0) : x, x1 = horizontal ? std::min(x + 1, W - 1) : x;
                const int y0 = horizontal ? y : std::max(y - 1, 0), y1 = horizontal ? y : std::min(y + 1, H - 1);
                for (int c = 0; c < 3; ++c) {
                    auto at = [&](int xx, int yy) { return img[(static_cast<std::size_t>(yy) * W + xx) * 3 + c]; };
                    out[(static_cast<std::size_t>(y) * W + x) * 3 + c] = b * at(x0, y0) + (1 - 2 * b) * at(x, y) + b * at(x1, y1);
                }
            }
        // Results go to a separate buffer so that each pixel reads unblurred neighbours; the swap
        // hands them to the next pass.
        img.swap(out);
    };
    // Only the noisy image is blurred, so the clean chart keeps hard patch edges.
    if (model.blur > 0.0) {
        blur(noisy, true);
        blur(noisy, false);
    }

    chart.rgb.resize(scene.size());
    chart.clean.resize(scene.size());
    for (std::size_t i = 0; i < scene.size(); ++i) {
        chart.rgb[i] = static_cast<uint8_t>(std::lround(EncodeGamma(noisy[i], model.contrast)));
        chart.clean[i] = static_cast<uint8_t>(std::lround(EncodeGamma(scene[i], model.contrast)));
    }
    return chart;
}

// Writes the built-in noise profiles of the two phone cameras into
// data/noise_profiles.inc and their provenance into data/noise_profiles.md.
//
// Each profile is measured, with the engine's own noise detection, on synthetic
// charts rendered through a sensor noise model (SensorNoiseModel) of the device
// at a representative ISO. The models are calibrated so that the measurement
// reproduces the entries that are fixed for these devices (the luma row of the
// finest level of "iPhone", the band-3 peak of "iPhone 3GS" at ISO 800 and
// above); those fixed entries and the scale vectors are then written exactly.
//
// usage: make_noise_profiles <data folder>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/noise/Noise.h"
#include "tools/noisesupport/NoiseChart.h"

namespace {

constexpr int kColumns = 9, kRows = 6;  // 54 patches, about six per intensity band
constexpr int kSensitivity = 5;         // the most sensitive detection: every band gets blocks
constexpr uint32_t kSeeds[] = {11, 23, 37, 41, 53, 67};
constexpr int kFitSeeds = 3;  // charts per trial while fitting; the final profiles use all

// The fixed entries.
constexpr double kPhoneLumaFine[kNoiseBands] = {2.624, 2.795, 2.667, 2.5, 2.524, 2.327, 2.177, 1.901, 1.555};
constexpr double kPhone3GSHighIsoPeak = 9.743;  // profile 6, luma, finest level, band 3
constexpr double kDetailCode[7] = {3.467, 3.263, 3.233, 3.3, 3.38, 3.611, 3.78};
constexpr double kProfile1ScaleU = 0.965, kProfile1DetailCodeU = 2.94;

// Representative ISO of each built-in profile (-1: the first iPhone reports none).
constexpr int kIso[7] = {-1, 70, 150, 250, 400, 640, 1000};

// Design choices of the sensor models, the same for both phones (small sensors
// of one family): the share of independent (chroma) noise and the demosaicing blur.
constexpr double kChroma = 0.55, kBlur = 0.08;

struct Measured {
    ZVFNProfile mean{};
    int runs = 0;
};

// The profile the detection measures, averaged over the first `seeds` charts.
Measured measure(const SensorNoiseModel& model, int iso, int seeds = static_cast<int>(std::size(kSeeds))) {
    Measured m;
    for (int s = 0; s < seeds; ++s) {
        const uint32_t seed = kSeeds[s];
        const NoiseChart chart = MakeNoiseChart(model, kColumns, kRows, seed);
        ZVFNProfile p{};
        if (CalcNoiseProfile(chart.rgb.data(), kNoiseRGB, chart.width, chart.height, chart.width * 3, kSensitivity, iso,
                             nullptr, &p) != 1)
            continue;
        double* dst = &m.mean.sigmaY[0][0];
        const double* src = &p.sigmaY[0][0];
        for (std::size_t i = 0; i < sizeof(ZVFNProfile) / sizeof(double); ++i) dst[i] += src[i];
        ++m.runs;
    }
    if (m.runs > 0) {
        double* dst = &m.mean.sigmaY[0][0];
        for (std::size_t i = 0; i < sizeof(ZVFNProfile) / sizeof(double); ++i) dst[i] /= m.runs;
    }
    return m;
}

SensorNoiseModel phoneModel(double shot, double read, double contrast) { return {shot, read, kChroma, kBlur, contrast}; }

// Squared error of the measured finest luma row against the fixed row.
double phoneError(double shot, double read, double contrast) {
    const Measured m = measure(phoneModel(shot, read, contrast), kIso[0], kFitSeeds);
    if (m.runs == 0) return 1e9;
    double e = 0.0;
    for (int b = 0; b < kNoiseBands; ++b) e += (m.mean.sigmaY[3][b] - kPhoneLumaFine[b]) * (m.mean.sigmaY[3][b] - kPhoneLumaFine[b]);
    return e;
}

// 3GS model at an ISO: shot and read noise grow with the analogue gain (ISO / 100).
SensorNoiseModel phone3GSModel(double gainScale, double readPerShot, double contrast, int iso) {
    const double g = iso / 100.0;
    const double shot = gainScale * g;
    return {shot, std::sqrt(shot) * readPerShot, kChroma, kBlur, contrast};
}

int peakBand(const double* row) { return static_cast<int>(std::max_element(row, row + kNoiseBands) - row); }

void writeRow(FILE* f, const double* row) {
    std::fprintf(f, "{");
    for (int b = 0; b < kNoiseBands; ++b) std::fprintf(f, "%s%.3f", b ? ", " : "", row[b]);
    std::fprintf(f, "}");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <data folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    // 1. iPhone: fit shot noise, read noise and the tone curve to the fixed luma
    //    row (for each curve a log grid, then finer grids around the best point).
    double bestShot = 0, bestRead = 0, bestContrast = 0, bestErr = 1e18;
    for (double contrast : {0.0, 0.2, 0.4}) {
        double shot0 = 0, read0 = 0, err0 = 1e18;
        auto grid = [&](double shotLo, double shotHi, double readLo, double readHi, int steps) {
            for (int i = 0; i < steps; ++i)
                for (int j = 0; j < steps; ++j) {
                    const double shot = shotLo * std::pow(shotHi / shotLo, i / double(steps - 1));
                    const double read = readLo * std::pow(readHi / readLo, j / double(steps - 1));
                    const double e = phoneError(shot, read, contrast);
                    if (e < err0) {
                        err0 = e;
                        shot0 = shot;
                        read0 = read;
                    }
                }
        };
        grid(1e-4, 3e-3, 1e-4, 3e-3, 7);
        grid(shot0 / 1.5, shot0 * 1.5, read0 / 1.5, read0 * 1.5, 5);
        grid(shot0 / 1.15, shot0 * 1.15, read0 / 1.15, read0 * 1.15, 5);
        std::fprintf(stderr, "iPhone, tone curve %.1f: shot %.3g read %.3g, rms error %.3f\n", contrast, shot0, read0,
                     std::sqrt(err0 / 9));
        if (err0 < bestErr) {
            bestErr = err0;
            bestShot = shot0;
            bestRead = read0;
            bestContrast = contrast;
        }
    }
    const double readPerShot = bestRead / std::sqrt(bestShot);

    // 2. iPhone 3GS: the gentlest tone curve whose finest luma row peaks in band 3
    //    at ISO 1000, with the gain scale that puts that peak at the fixed value
    //    (bisection on a log scale).
    double gainScale = 0, contrast3GS = 0;
    for (double contrast : {0.3, 0.45, 0.6, 0.75, 0.9}) {
        double lo = 1e-5, hi = 1e-2;
        for (int it = 0; it < 16; ++it) {
            const double mid = std::sqrt(lo * hi);
            const Measured m = measure(phone3GSModel(mid, readPerShot, contrast, kIso[6]), kIso[6], kFitSeeds);
            const double v = m.runs > 0 ? m.mean.sigmaY[3][3] : 0.0;
            (v < kPhone3GSHighIsoPeak ? lo : hi) = mid;
        }
        gainScale = std::sqrt(lo * hi);
        contrast3GS = contrast;
        const Measured m = measure(phone3GSModel(gainScale, readPerShot, contrast, kIso[6]), kIso[6]);
        std::fprintf(stderr, "iPhone 3GS, tone curve %.2f: gain scale %.4g, peak in band %d\n", contrast, gainScale,
                     peakBand(m.mean.sigmaY[3]));
        if (m.runs > 0 && peakBand(m.mean.sigmaY[3]) == 3) break;
    }

    // 3. Measure all seven.
    ZVFNProfile profiles[7];
    SensorNoiseModel models[7];
    int runs[7];
    for (int i = 0; i < 7; ++i) {
        models[i] = i == 0 ? phoneModel(bestShot, bestRead, bestContrast) : phone3GSModel(gainScale, readPerShot, contrast3GS, kIso[i]);
        const Measured m = measure(models[i], kIso[i]);
        if (m.runs == 0) {
            std::fprintf(stderr, "profile %d: nothing measured\n", i);
            return 1;
        }
        profiles[i] = m.mean;
        runs[i] = m.runs;
    }
    double phoneFitted[kNoiseBands], peakFitted = profiles[6].sigmaY[3][3];
    std::memcpy(phoneFitted, profiles[0].sigmaY[3], sizeof phoneFitted);

    // 4. The fixed entries, exactly.
    std::memcpy(profiles[0].sigmaY[3], kPhoneLumaFine, sizeof kPhoneLumaFine);
    profiles[6].sigmaY[3][3] = kPhone3GSHighIsoPeak;

    const std::string inc = dir + "/noise_profiles.inc";
    FILE* f = std::fopen(inc.c_str(), "w");
    if (f == nullptr) {
        std::perror(inc.c_str());
        return 1;
    }
    std::fprintf(f, "// Built-in noise profiles 0 .. 6, written by tools/make_noise_profiles/make_noise_profiles\n");
    std::fprintf(f, "// (provenance in data/noise_profiles.md). Do not edit by hand.\n");
    for (int i = 0; i < 7; ++i) {
        std::fprintf(f, "// %d: %s, ISO %d\n{{", i, i == 0 ? "iPhone" : "iPhone 3GS", kIso[i]);
        const double(*tables[3])[kNoiseBands] = {profiles[i].sigmaY, profiles[i].sigmaU, profiles[i].sigmaV};
        for (int c = 0; c < 3; ++c) {
            std::fprintf(f, "%s{", c ? ",\n  " : "");
            for (int p = 0; p < kNoiseLevels; ++p) {
                if (p) std::fprintf(f, ",\n   ");
                writeRow(f, tables[c][p]);
            }
            std::fprintf(f, "}");
        }
        std::fprintf(f, "},\n {1.0, 1.0, 1.0, %.3f},\n ", kDetailCode[i]);
        if (i == 1)
            std::fprintf(f, "{%.3f, %.3f, %.3f, %.3f}},\n", kProfile1ScaleU, kProfile1ScaleU, kProfile1ScaleU, kProfile1DetailCodeU);
        else
            std::fprintf(f, "{1.0, 1.0, 1.0, %.3f}},\n", kDetailCode[i]);
    }
    std::fclose(f);

    const std::string md = dir + "/noise_profiles.md";
    f = std::fopen(md.c_str(), "w");
    if (f == nullptr) {
        std::perror(md.c_str());
        return 1;
    }
    std::fprintf(f, "# Built-in noise profiles\n\n");
    std::fprintf(f, "`noise_profiles.inc` holds the seven built-in noise profiles that noise detection uses\n"
                    "instead of a measurement for \"iPhone\" (profile 0) and \"iPhone 3GS\" (profiles 1 .. 6 by ISO).\n"
                    "It is written by `tools/make_noise_profiles/make_noise_profiles data` (deterministic; run it again\n"
                    "after a change to the detection or the chart model).\n\n");
    std::fprintf(f, "## How they were made\n\n");
    std::fprintf(f, "- Charts: %d x %d flat patches of 96 x 96 pixels (`tools/noisesupport/NoiseChart.cpp`), levels\n"
                    "  spread over codes 6 .. 250, every third patch tinted, rendered through a sensor model: linear\n"
                    "  signal s plus Gaussian noise of variance shot * s + read^2, a share of %.2f of it independent per\n"
                    "  channel (chroma noise) and the rest shared, a separable demosaicing blur [%.2f, %.2f, %.2f],\n"
                    "  gamma 1/2.2, the camera's S-shaped tone curve x - c sin(2 pi x) / (2 pi) and 8-bit rounding.\n",
                 kColumns, kRows, kChroma, kBlur, 1 - 2 * kBlur, kBlur);
    std::fprintf(f, "- Measurement: the engine's own `CalcNoiseProfile` at sensitivity %d with the profile's ISO,\n"
                    "  averaged over %zu charts (seeds", kSensitivity, std::size(kSeeds));
    for (uint32_t s : kSeeds) std::fprintf(f, " %u", s);
    std::fprintf(f, ").\n");
    std::fprintf(f, "- iPhone (profile 0): shot noise, read noise and tone curve fitted on grids so that the measured\n"
                    "  finest luma row matches the fixed row: shot %.4g, read %.4g, c = %.1f; rms deviation of the fit\n"
                    "  %.3f. Measured row:\n  ",
                 bestShot, bestRead, bestContrast, std::sqrt(bestErr / 9));
    for (int b = 0; b < kNoiseBands; ++b) std::fprintf(f, "%s%.3f", b ? ", " : "", phoneFitted[b]);
    std::fprintf(f, "\n  against the fixed ");
    for (int b = 0; b < kNoiseBands; ++b) std::fprintf(f, "%s%.3f", b ? ", " : "", kPhoneLumaFine[b]);
    std::fprintf(f, ".\n");
    std::fprintf(f, "- iPhone 3GS (profiles 1 .. 6 at ISO 70, 150, 250, 400, 640, 1000): shot = %.4g * ISO / 100,\n"
                    "  read = sqrt(shot) * %.4g (the read-to-shot ratio of the iPhone fit), tone curve c = %.2f (the\n"
                    "  gentlest of 0.3, 0.45, ... whose ISO-1000 row peaks in band 3, as the fixed entry says); the gain\n"
                    "  scale was found by bisection so that the measured band-3 value at ISO 1000 is %.3f (fixed %.3f).\n",
                 gainScale, readPerShot, contrast3GS, peakFitted, kPhone3GSHighIsoPeak);
    std::fprintf(f, "- Written exactly as fixed: the finest luma row of profile 0, band 3 of the finest luma row of\n"
                    "  profile 6, and every scale vector (entries 0 .. 2 at 1.0, 0.965 in profile 1's U vector; entry 3\n"
                    "  the detail code 3 + (20 - detail) / 10). Everything else is the averaged measurement.\n");
    std::fprintf(f, "- Charts measured per profile:");
    for (int i = 0; i < 7; ++i) std::fprintf(f, " %d", runs[i]);
    std::fprintf(f, " (of %zu).\n", std::size(kSeeds));
    std::fclose(f);
    std::fprintf(stderr, "wrote %s and %s\n", inc.c_str(), md.c_str());
    return 0;
}

/*
 * Supplies what the noise filter needs before it touches pixels: byte offsets for a pixel format,
 * default settings for a camera and ISO value, built-in noise profiles, and profiles adapted to a
 * reduced image. Camera type and ISO select a noise class, which gives the defaults that a preset
 * may then partly override. GetProfileIndex yields the index that GetProfileParams expects. The
 * working memory functions share one atomic host record, which every allocation reads at the time
 * of the call.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "engine/EngineBuffers.h"
#include "engine/noise/Noise.h"
#include "engine/noise/NoiseProfiles.h"

// --- pixel layout --------------------------------------------------------------------

NoisePixelLayout NoiseLayoutFromFormat(unsigned long format) {
    NoisePixelLayout l{};
    const bool rgb = (format & kNoiseRGB) != 0;
    const bool four = (format & kNoiseFourSamples) != 0;
    l.r = rgb ? 0 : 2;
    l.g = 1;
    l.b = rgb ? 2 : 0;
    // The shift counts in samples, so it has to come before the doubling for 16 bits. RGB with a
    // leading extra sample, 16 bits and the second byte chosen gives offsets 3, 5, 7 and step 8.
    // The extra-first flag is ignored for three samples, and the second-byte flag for 8 bits.
    if (four && (format & kNoiseExtraFirst) != 0) {
        ++l.r;
        ++l.g;
        ++l.b;
    }
    l.step = 3 + (four ? 1 : 0);
    if ((format & kNoise16Bit) != 0) {
        l.r *= 2;
        l.g *= 2;
        l.b *= 2;
        l.step *= 2;
        if ((format & kNoiseSecondByte) != 0) {
            ++l.r;
            ++l.g;
            ++l.b;
        }
    }
    return l;
}

// --- camera types and noise classes ----------------------------------------------------

namespace {

const char* const kType1[] = {
    "Canon EOS-1D", "Canon EOS-1D Mark II", "Canon EOS-1D Mark III", "Canon EOS-1D Mark II N",
    "Canon EOS-1DS", "Canon EOS-1Ds Mark II", "Canon EOS-1Ds Mark III", "Canon EOS 5D",
    "Canon EOS 5D Mark II", "Contax N Digital", "DCS Pro SLR/c", "DCS Pro SLR/n",
};

const char* const kType2[] = {
    "Canon EOS 10D", "Canon EOS 20D", "Canon EOS 20Da", "Canon EOS 30D", "Canon EOS 40D", "Canon EOS 50D",
    "Canon EOS 300D Digital", "Canon EOS 350D Digital", "Canon EOS 400D DIGITAL", "Canon EOS 450D",
    "Canon EOS 500D", "DCS 14n", "Nikon D1", "Nikon D1H", "Nikon D2H", "Nikon D2Hs", "Nikon D2X",
    "Nikon D2Xs", "Nikon D1X", "Nikon D3", "Nikon D3X", "Nikon D700",
};

const char* const kType3[] = {
    "Canon EOS D60",
    "Canon EOS DIGITAL REBEL",
    "FinePix S3Pro",
    "FinePix S5Pro",
    "FinePixS2Pro",
    "FinePix S5700",
    "FinePix S6500fd",
    "FinePix S9000",
    "FinePix S9100",
    "FinePix S9500",
    "FinePix S9600",
    "FinePix IS-1",
    "Dynax 5D",
    "Dynax 7D",
    "Maxxum 5D",
    "Maxxum 7D",
    "Nikon D40",
    "Nikon D40X",
    "Nikon D50",
    "Nikon D60",
    "Nikon D70",
    "Nikon D70s",
    "Nikon D80",
    "Nikon D90",
    "Nikon D100",
    "Nikon D200",
    "Nikon D300",
    "Nikon D3000",
    "Nikon D5000",
    "E-1",
    "E-3",
    "E-10",
    "E-20",
    "E-30",
    "E-300",
    "E-330",
    "E-500",
    "E-510",
    "E-520",
    "E-400",
    "E-410",
    "E-420",
    "E-450",
    "E-620",
    "DMC-L1",
    "DMC-L10",
    "DMC-FZ50",
    "Pentax *ist DS",
    "Pentax *ist DS2",
    "Pentax *ist DL2",
    "PENTAX K100D",
    "PENTAX K200D",
    "PENTAX K10D",
    "PENTAX K110D",
    "Samsung GX-1S",
    "Samsung GX-1L",
    "Samsung GX-10",
    "Samsung GX-20",
    "DSC-R1",
    "DSLR-A100",
    "DSLR-A200",
    "DSLR-A230",
    "DSLR-A300",
    "DSLR-A330",
    "DSLR-A350",
    "DSLR-A380",
    "DSLR-A700",
    "DSLR-A900",
    "SIGMA SD9",
    "SIGMA SD10",
    "SIGMA SD14",
    "SIGMA SD15",
};

template <std::size_t N>
bool listHolds(const char* const (&list)[N], const char* model) {
    // Compares whole names without regard to case, so "Canon EOS 5D" does not match "Canon EOS 5D
    // Mark II". `model` must not be null; CameraTypeFromModelString checks that first.
    return std::any_of(std::begin(list), std::end(list), [&](const char* m) { return strcasecmp(m, model) == 0; });
}

// Catches a missing comma, which would silently join two names into one string. Adding a model
// means raising the count here.
static_assert(std::size(kType1) == 12 && std::size(kType2) == 22 && std::size(kType3) == 72);

// The result, 0 to 2, indexes the defaults in PrefillParams and grows with the noise to expect.
// ISO 400 gives class 0 for types 1 to 3 but class 2 for an unlisted camera. An ISO of 0 or less
// counts as unknown and gives the middle class, except for types 1 and 2, where it gives 0.
int noiseClass(int type, int iso) {
    switch (type) {
    case 1:
        return 0;
    case 2:
        return iso > 800 ? 1 : 0;
    case 3:
        if (iso <= 0) return 1;
        if (iso <= 400) return 0;
        return iso <= 1250 ? 1 : 2;
    default:
        if (iso <= 0) return 1;
        if (iso <= 100) return 0;
        return iso <= 250 ? 1 : 2;
    }
}

}  // namespace

int CameraTypeFromModelString(const char* model) {
    if (model == nullptr) return 0;
    if (listHolds(kType1, model)) return 1;
    if (listHolds(kType2, model)) return 2;
    if (listHolds(kType3, model)) return 3;
    return 0;
}

// Reads cameraModel and iso from `params`, so both must be set beforehand; only the three settings
// are written. An unlisted camera at ISO 400 gets 1, 65, 5.
void PrefillParams(ZVFNParams* params, int preset) {
    if (params == nullptr) return;
    struct Defaults {
        int sensitivity, strength, detail;
    };
    static constexpr Defaults kClass[3] = {{0, 55, 15}, {0, 60, 10}, {1, 65, 5}};
    const Defaults& d = kClass[noiseClass(CameraTypeFromModelString(params->cameraModel), params->iso)];
    params->sensitivity = d.sensitivity;
    params->strength = d.strength;
    params->detail = d.detail;
    // Presets replace only the fields they name: 1 and 2 keep the sensitivity of the class, 4
    // keeps its strength and detail. Any other value leaves the class defaults alone.
    switch (preset) {
    case 1:
        params->strength = 75;
        params->detail = 4;
        break;
    case 2:
        params->strength = 60;
        params->detail = 10;
        break;
    case 3:
        params->sensitivity = 5;
        params->strength = 50;
        params->detail = 7;
        break;
    case 4:
        params->sensitivity = 5;
        break;
    default:
        break;
    }
}

// --- built-in profiles -------------------------------------------------------------------

int GetProfileIndex(int iso, int phone3GS) {
    // A negative result means no profile of its own, yet GetProfileParams turns it into profile 0.
    // Each ISO limit belongs to the step above it: 299 gives 3, 300 gives 4.
    if (phone3GS < 0) return -1;
    if (phone3GS == 0) return 0;
    if (iso < 100) return 1;
    if (iso < 200) return 2;
    if (iso < 300) return 3;
    if (iso < 500) return 4;
    if (iso < 800) return 5;
    return 6;
}

// An index out of range falls back to profile 0. `profile` may be null when only the return value
// is wanted, which is the same for every index. Y and V share one set of scales; U has its own.
double GetProfileParams(int index, ZVFNProfile* profile) {
    if (index < 0 || index >= kBuiltInNoiseProfileCount) index = 0;
    const BuiltInNoiseProfile& p = kBuiltInNoiseProfiles[index];
    if (profile != nullptr) {
        std::memcpy(profile->sigmaY, p.sigma[0], sizeof profile->sigmaY);
        std::memcpy(profile->sigmaU, p.sigma[1], sizeof profile->sigmaU);
        std::memcpy(profile->sigmaV, p.sigma[2], sizeof profile->sigmaV);
        std::memcpy(profile->scaleY, p.scale, sizeof profile->scaleY);
        std::memcpy(profile->scaleU, p.scaleU, sizeof profile->scaleU);
        std::memcpy(profile->scaleV, p.scale, sizeof profile->scaleV);
    }
    return 60.0;
}

// --- rescaling -----------------------------------------------------------------------

namespace {

// One level of a profile: the nine deviations of each channel and its three scales.
struct LevelEntry {
    double sigma[3][kNoiseBands];
    double scale[3];
};

// Zero deviations with scales of 1: the entry for a level that has no source.
LevelEntry defaultEntry() {
    LevelEntry e{};
    e.scale[0] = e.scale[1] = e.scale[2] = 1.0;
    return e;
}

LevelEntry entryOf(const ZVFNProfile& p, int level) {
    // Levels below 0 let the blends in ScaledownNoiseProfile reach past the finest level without
    // special cases.
    if (level < 0) return defaultEntry();
    LevelEntry e{};
    std::memcpy(e.sigma[0], p.sigmaY[level], sizeof e.sigma[0]);
    std::memcpy(e.sigma[1], p.sigmaU[level], sizeof e.sigma[1]);
    std::memcpy(e.sigma[2], p.sigmaV[level], sizeof e.sigma[2]);
    e.scale[0] = p.scaleY[level];
    e.scale[1] = p.scaleU[level];
    e.scale[2] = p.scaleV[level];
    return e;
}

void setEntry(ZVFNProfile& p, int level, const LevelEntry& e) {
    std::memcpy(p.sigmaY[level], e.sigma[0], sizeof e.sigma[0]);
    std::memcpy(p.sigmaU[level], e.sigma[1], sizeof e.sigma[1]);
    std::memcpy(p.sigmaV[level], e.sigma[2], sizeof e.sigma[2]);
    p.scaleY[level] = e.scale[0];
    p.scaleU[level] = e.scale[1];
    p.scaleV[level] = e.scale[2];
}

// a + w (b - a), entry by entry.
LevelEntry lerp(const LevelEntry& a, const LevelEntry& b, double w) {
    LevelEntry r{};
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < kNoiseBands; ++k) r.sigma[c][k] = a.sigma[c][k] + w * (b.sigma[c][k] - a.sigma[c][k]);
        r.scale[c] = a.scale[c] + w * (b.scale[c] - a.scale[c]);
    }
    return r;
}

}  // namespace

// Halving an image moves its noise one pyramid level, so the entries shift by one level at scale
// 0.5, two at 0.25 and three at 0.125, with blends in between. Returns 4 for a null pointer, with
// nothing written, and 3 for a scale outside 0 .. 1, though `out` is still filled using the
// clamped scale.
int ScaledownNoiseProfile(ZVFNProfile* out, const ZVFNProfile* in, double scale) {
    if (in == nullptr || out == nullptr) return 4;
    const ZVFNProfile src = *in;  // `out` may be `in`
    const LevelEntry def = defaultEntry();
    // Levels that the chosen branch does not set keep this default.
    for (int p = 0; p < kNoiseLevels; ++p) setEntry(*out, p, def);
    const int result = (scale > 1.0 || scale < 0.0) ? 3 : 0;
    // A scale of 0.05 is handled as 0.125 and still returns 0; 1.5 is handled as 1.0 and returns
    // 3.
    const double s = std::clamp(scale, 0.125, 1.0);

    // Band limits: double sums of single-precision offsets.
    const double b1 = 1.0 - static_cast<double>(0.2f);
    const double b2 = 0.5 + static_cast<double>(0.1f);
    const double b3 = 0.5 - static_cast<double>(0.1f);
    const double b4 = 0.25 + static_cast<double>(0.05f);
    const double b5 = 0.25 - static_cast<double>(0.05f);
    const double b6 = 0.125 + static_cast<double>(0.025f);

    auto in_ = [&](int level) { return entryOf(src, level); };
    if (s > b1) {
        for (int p = 0; p < 4; ++p) setEntry(*out, p, in_(p));
    } else if (s > b2) {
        // The weight runs from 0 at scale 0.5 to 1 at scale 1. At 0.75 it is 0.5: level 1 is the
        // mean of source levels 0 and 1, and level 0 lies halfway between the default entry and
        // source level 0.
        const double w = 2.0 * (s - 0.5);
        for (int p = 0; p < 4; ++p) setEntry(*out, p, lerp(in_(p - 1), in_(p), w));
    } else if (s > b3) {
        for (int p = 1; p < 4; ++p) setEntry(*out, p, in_(p - 1));
    } else if (s > b4) {
        const double w = 4.0 * (s - 0.25);
        for (int p = 1; p < 4; ++p) setEntry(*out, p, lerp(in_(p - 2), in_(p - 1), w));
    } else if (s > b5) {
        for (int p = 2; p < 4; ++p) setEntry(*out, p, in_(p - 2));
    } else if (s > b6) {
        // At 0.1875 the weight is 0.5, so level 2 mixes the default entry with source level 0, and
        // level 3 mixes source levels 0 and 1.
        const double w = 8.0 * (s - 0.125);
        for (int p = 2; p < 4; ++p) setEntry(*out, p, lerp(in_(p - 3), in_(p - 2), w));
    } else {
        setEntry(*out, 3, in_(0));
    }
    return result;
}

// --- working memory ---------------------------------------------------------------------

namespace {
// The host record of the noise functions; separate from the engine's own.
std::atomic<void*> g_pPSFilterRecord{nullptr};
}  // namespace

// The release store pairs with the acquire loads, so a thread that sees the new pointer also sees
// what was written to the record before this call.
void SetNoiseFilterRecord(void* filterRecord) { g_pPSFilterRecord.store(filterRecord, std::memory_order_release); }

void* GetNoiseFilterRecord() { return g_pPSFilterRecord.load(std::memory_order_acquire); }

unsigned char* MyNew(std::size_t size) {
    // A request for 0 bytes is raised to 1, so the allocator is never asked for an empty block.
    return AllocBufferVia(g_pPSFilterRecord.load(std::memory_order_acquire), size == 0 ? 1 : size, true);
}

// Does not consult the host record. Empty and moved-from NoiseBuffer objects pass null here, and
// it is handed on as it is.
void MyDelete(void* block) { DeallocBuffer(static_cast<unsigned char*>(block)); }

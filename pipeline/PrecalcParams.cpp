// The analysis cache (see PrecalcParams.h) and the red-eye records.
#include "pipeline/PrecalcParams.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/EngineEntry.h"
#include "pipeline/RedEyeLibrary.h"
#include "pipeline/SfbAdapter.h"

// Zeroes the whole record first, so the fields not set here reach the library as 0. The pixel
// pointer is borrowed: the image has to outlive the descriptor.
RedEyeImageDesc MakeRedEyeDescriptor(const ZentrovaImageTransfer& image) {
    RedEyeImageDesc d;
    std::memset(&d, 0, sizeof d);
    d.size = sizeof d;
    d.width = image.width;
    d.height = image.height;
    const bool four = HasFourSamples(image);
    if (image.depth == 0) d.format = four ? RE_FORMAT_RGBA8 : RE_FORMAT_RGB8;
    else if (image.depth == 1) d.format = four ? RE_FORMAT_RGBA16 : RE_FORMAT_RGB16;
    else d.format = RE_FORMAT_RGB16;
    d.rowBytes = image.rowBytes;
    d.data = image.data[0];
    return d;
}

RedEyeImageRef MakeRedEyeReference(RedEyeImageDesc* descriptor) {
    RedEyeImageRef r;
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    r.image = descriptor;
    return r;
}

PrecalcParams::PrecalcParams()
    : sfbEngine(nullptr),
      sfbFaces(nullptr),
      sfbFaceCount(0),
      sfbConfigs(nullptr),
      sfbImageMaxDim(0),
      sfbFullYUV(nullptr),
      sfbFullYUVData(nullptr),
      precalcISO(-1),
      bSkipRedEye(0),
      filterRecord(nullptr),
      precalcZV(nullptr),
      precalcZVWidth(0),
      precalcNoiseWidth(0),
      bNoiseDetected{0, 0},
      bRedeyeDetected(false) {
    std::memset(noiseProfiles, 0, sizeof noiseProfiles);
    // The list is circular and reList is its head, so an empty list points at itself. The head's
    // address is part of the list, which is one reason the cache cannot be copied.
    reList.next = reList.prev = &reList;
}

PrecalcParams::~PrecalcParams() {
    releaseToneAnalysis();
    SFB_Free(this);
    freeRedEyeRegions();
}

void PrecalcParams::releaseToneAnalysis() {
    if (precalcZV == nullptr) return;
    // The cache's host record is made current before the engine frees the analysis; without one,
    // the engine keeps whatever record it has.
    if (filterRecord != nullptr) _SetFilterRecord(filterRecord);
    _FreeImageParam(precalcZV);
    precalcZV = nullptr;
}

void PrecalcParams::re_free(void* p) {
    std::fputs("Re Free ", stderr);
    std::free(p);
}

void PrecalcParams::freeRedEyeRegions() {
    // Stops at the head, which is a member and must not be freed, or at a null link. The next
    // pointer is read before its entry is released.
    tagRE_LIST* e = reList.next;
    while (e != nullptr && e != &reList) {
        tagRE_LIST* next = e->next;
        re_free(e);
        e = next;
    }
    reList.next = reList.prev = &reList;
}

bool PrecalcParams::noiseDetected(int sensitivity) const { return bNoiseDetected[sensitivity == 5 ? 1 : 0] != 0; }

const ZVFNProfile* PrecalcParams::getNoiseProfile(int sensitivity) const {
    return &noiseProfiles[sensitivity == 0 ? 0 : 1];
}

// Runs PrefillParams with ISO -1 and no model, then looks up the flag for the sensitivity that
// comes out.
bool PrecalcParams::noiseDetectedForPreset(int preset) const {
    ZVFNParams p{-1, 0, 0, 0, nullptr};
    PrefillParams(&p, preset);
    return noiseDetected(p.sensitivity);
}

bool PrecalcParams::tintDetected(TINTCORRECTION level) const {
    return precalcZV != nullptr && _NeedTintCorrection(precalcZV, level) != 0;
}

bool PrecalcParams::precalculateParams(const ZentrovaImageTransfer* full, const ZentrovaImageTransfer* analysis,
                                       int iso, const char* cameraModel, bool skipRedEye, void* hostRecord,
                                       bool doZV, bool doNoise, bool doRedEye, bool doFB) {
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    analysisTimes = {};
    auto start = Clock::now();

    // 1. Forget everything an earlier analysis made.
    precalcISO = iso;
    precalcCameraModel = cameraModel ? cameraModel : "";
    bSkipRedEye = skipRedEye ? 1 : 0;
    filterRecord = hostRecord;
    releaseToneAnalysis();
    precalcZVWidth = analysis ? analysis->width : 0;
    precalcNoiseWidth = full->width;
    // The flags are cleared before any step can return, so a failed tone analysis leaves noise and
    // red eye reading as not detected.
    bNoiseDetected[0] = bNoiseDetected[1] = 0;
    bRedeyeDetected = false;
    SFB_Free(this);

    // 2. Tone and colour, on the reduced copy.
    if (doZV) {
        if (filterRecord != nullptr) _SetFilterRecord(filterRecord);
        if (analysis != nullptr && analysis->width > 0) {
            if (void* blob = _AllocImageBlob(analysis)) {
                // The blob is a temporary input and is freed at once; precalcZV is what the cache
                // keeps, until releaseToneAnalysis.
                precalcZV = _CalcImageBlobParam(blob, 0, nullptr, nullptr);
                _FreeImageBlob(blob);
            }
        }
        // Timed before the failure return, so a failed tone analysis still reports its seconds.
        analysisTimes.tone = since(start);
        if (precalcZV == nullptr) return false;
    }

    // 3. Noise, on the full image, at sensitivities 0 and 5.
    if (doNoise) {
        start = Clock::now();
        // A local, terminated copy gives the parameter record a writable string; it lives until
        // both detection calls are over.
        std::vector<char> model(precalcCameraModel.begin(), precalcCameraModel.end());
        model.push_back('\0');
        ZVFNParams np{precalcISO, 0, 0, 0, precalcCameraModel.empty() ? nullptr : model.data()};
        PrefillParams(&np, 0);
        const unsigned long format = NoiseFormatOf(*full);
        const auto* pixels = static_cast<const uint8_t*>(full->data[0]);
        const int slotSensitivity[2] = {0, 5};
        for (int slot = 0; slot < 2; ++slot) {
            // Replaces the sensitivity that PrefillParams chose, while the other prefilled values
            // stay the same for both slots. A DoNoise run with either sensitivity therefore finds
            // a flag and a profile ready.
            np.sensitivity = slotSensitivity[slot];
            // Anything but kNoiseDetectDone leaves the flag 0, and DoNoise then refuses that slot.
            bNoiseDetected[slot] = NoiseDetect(&np, pixels, format, full->width, full->height, full->rowBytes,
                                               nullptr, filterRecord, &noiseProfiles[slot]) == kNoiseDetectDone;
        }
        analysisTimes.noise = since(start);
    }

    // 4. Red eye: regions found on the copy and the full image, kept in the list.
    if (doRedEye && !skipRedEye) {
        start = Clock::now();
        // Without a reduced copy, detection searches the full image itself.
        RedEyeImageDesc a = MakeRedEyeDescriptor(analysis ? *analysis : *full);
        RedEyeImageDesc b = MakeRedEyeDescriptor(*full);
        // The reference points at b, so both must stay alive through the detection call.
        RedEyeImageRef r = MakeRedEyeReference(&b);
        // Entries of an earlier detection go first, so the new regions do not mix with them.
        freeRedEyeRegions();
        const int result = RedEyeDetect(&a, &r, &reList);
        std::fprintf(stderr, "red eye detection result=%d", result);
        // The flag says that the detection call succeeded; it does not count regions. DoRedEye
        // tests it before it touches the list.
        bRedeyeDetected = result == 0;
        analysisTimes.redEye = since(start);
    }

    // 5. Faces, on the full image; their outcome does not change the result.
    if (doFB) {
        start = Clock::now();
        // Asks for automatic settings per face, without swapping red and blue.
        SFB_InitAnalyze(full, true, false, this);
        analysisTimes.faces = since(start);
    }
    return true;
}

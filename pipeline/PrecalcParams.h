// The analysis cache of one image: the tone and colour analysis of a reduced copy,
// two noise profiles measured on the full image, the red-eye regions and the faces
// found by the face library with one automatic settings record per face. Front ends
// make one cache per image, fill it once with precalculateParams and hand it to
// every stage driver (pipeline/Stages.h) of every correction run.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/Zentrova.h"
#include "engine/noise/Noise.h"
#include "engine/ImageParam.h"  // TINTCORRECTION
#include "pipeline/RedEyeRecords.h"

// Records of the face library (facelib/facora.h), held by pointer only here; the
// face-library adapter is the only source that looks inside them.
struct _SFB_ENGINE;
struct SFB_FACE;
struct _SFB_ENGINE_CFG;
struct GT_IMAGE;

class PrecalcParams {
public:
    PrecalcParams();
    PrecalcParams(const PrecalcParams&) = delete;
    PrecalcParams& operator=(const PrecalcParams&) = delete;
    // Releases the tone analysis (through the cache's host record when one is set),
    // the face state and engine, and the red-eye region entries.
    ~PrecalcParams();

    // Fills the cache from `full` (noise, red eye, faces) and `analysis` (the tone
    // and colour analysis, a copy of at most 1200 pixels). Everything an earlier
    // call made is released first. Steps run only when their flag is set; red eye
    // also needs skipRedEye clear. Returns false only when the tone analysis was
    // asked for and could not be made; then noise, red eye and faces are not
    // analysed. Runs before the cache is shared; takes no lock. `cameraModel` may be
    // null; it is copied. `filterRecord` is the host record or null (borrowed).
    bool precalculateParams(const ZentrovaImageTransfer* full, const ZentrovaImageTransfer* analysis, int iso,
                            const char* cameraModel, bool skipRedEye, void* filterRecord, bool doZV, bool doNoise,
                            bool doRedEye, bool doFB);

    // Slot 1 (sensitivity 5) for sensitivity 5, slot 0 for every other value.
    bool noiseDetected(int sensitivity) const;
    // Slot 0 for sensitivity 0, slot 1 for every other value. So sensitivity 1
    // tests slot 0's flag and filters with slot 1's profile: the two rules are
    // kept as they are because stored corrections rely on them.
    const ZVFNProfile* getNoiseProfile(int sensitivity) const;
    // noiseDetected for the sensitivity that noise preset `preset` gives an image
    // of unknown ISO and camera.
    bool noiseDetectedForPreset(int preset) const;
    // False without a tone analysis, else the analysis's tint-needed flag.
    bool tintDetected(TINTCORRECTION level) const;

    void* getPrecalcZV() const { return precalcZV; }
    int getPrecalcZVWidth() const { return precalcZVWidth; }
    int getPrecalcNoiseWidth() const { return precalcNoiseWidth; }
    bool redeyeDetected() const { return bRedeyeDetected; }
    tagRE_LIST* getReList() { return &reList; }
    void* getFilterRecord() const { return filterRecord; }

    // Releases one red-eye region entry (malloc'd by the library); logs "Re Free ".
    static void re_free(void* p);
    // Unlinks and releases every red-eye region entry; the list is empty after.
    void freeRedEyeRegions();

    // Face state (the adapter, pipeline/SfbAdapter.h, owns its handling).
    _SFB_ENGINE* sfbEngine;
    SFB_FACE* sfbFaces;
    int32_t sfbFaceCount;
    _SFB_ENGINE_CFG* sfbConfigs;
    int32_t sfbImageMaxDim;
    std::mutex sfbMutex;
    GT_IMAGE* sfbFullYUV;
    uint8_t* sfbFullYUVData;

    int32_t precalcISO;
    std::string precalcCameraModel;
    int32_t bSkipRedEye;
    void* filterRecord;
    void* precalcZV;  // ZVIMAGEPARAM*, owned
    int32_t precalcZVWidth;
    int32_t precalcNoiseWidth;
    int32_t bNoiseDetected[2];
    ZVFNProfile noiseProfiles[2];
    tagRE_LIST reList;
    bool bRedeyeDetected;

    // Wall-clock seconds each step of the last precalculateParams took (0 when the
    // step did not run): for reports and benchmarks.
    struct StepTimes {
        double tone = 0, noise = 0, redEye = 0, faces = 0;
    } analysisTimes;

private:
    void releaseToneAnalysis();
};

// The whole correction of one image as the stand-alone full-size path runs it: one
// analysis into the cache, then the stages in order (noise, tone and colour, opacity
// blend, red eye, faces), each timed.
#pragma once

#include <string>

#include "engine/Zentrova.h"
#include "pipeline/PrecalcParams.h"

// The longer side of the analysis copy.
constexpr int kAnalysisMaxSide = 1200;

// The record's effective form: a copy with its master strength (iUber - 100) applied.
ParametersZV EffectiveRecord(const ParametersZV& p);

// Wall-clock seconds per step.
struct ChainTimes {
    double analysisTone = 0, analysisNoise = 0, analysisRedEye = 0, analysisFaces = 0;
    double noise = 0, tone = 0, blend = 0, redEye = 0, faces = 0;
    double Analysis() const { return analysisTone + analysisNoise + analysisRedEye + analysisFaces; }
    double Correction() const { return noise + tone + blend + redEye + faces; }
};

// What each stage did: ran (it was asked for) and its driver's answer.
struct StageOutcome {
    bool ran = false;
    bool done = false;
};
struct ChainReport {
    StageOutcome noise, tone, blend, redEye, faces;
    int exposure = 0;  // the exposure strength the tone stage used
    ChainTimes times;
};

// The shot facts of an image: ISO (-1 unknown), camera model (may be null) and
// whether the flash fired (red-eye detection runs only then).
struct ShotFacts {
    int iso = -1;
    const char* cameraModel = nullptr;
    bool flashFired = false;
};

// The camera model as the stages take it: ASCII, at most 255 characters; any other
// byte becomes '?'. Empty for a null or empty model. The full-size path and the
// preview both pass their model through it, so they correct alike.
std::string StageCameraModel(const char* model);

// Analyses `full` (and its copy `analysis` for the tone and colour analysis) into
// `cache` for the effective record `p`: each part only when p asks for its stage
// (tone, noise and red eye only at an opacity above 0). False when the tone analysis
// was needed and could not be made. Times go to *times when given.
bool AnalyseForChain(PrecalcParams* cache, const ZentrovaImageTransfer& full, const ZentrovaImageTransfer& analysis,
                     const ParametersZV& p, const ShotFacts& facts, ChainTimes* times);

// Corrects `image` in place with the effective record `p` and the analysed cache:
// noise, tone and red eye are skipped at opacity 0; the blend runs for opacities 1
// to 99 against a copy of the image taken before the noise stage; faces always run
// when asked for. The ISO and camera model come from the cache. Throws
// std::bad_alloc when the blend copy cannot be had (the image is then unchanged).
ChainReport RunCorrectionChain(const ParametersZV& p, ZentrovaImageTransfer* image, PrecalcParams* cache);

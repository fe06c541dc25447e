/*
 * Runs the correction of one image from settings record to finished pixels. A caller derives the
 * effective record with EffectiveRecord, lets AnalyseForChain fill the cache for it, then hands
 * both to RunCorrectionChain, which edits the image in place. Analysis and correction test the
 * same Asked predicates, so with the same record in both calls a stage that runs has had its
 * analysis requested too. The cache also carries the ISO and camera model from the first step to
 * the second.
 */
#include "pipeline/Chain.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "pipeline/Stages.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool ToneAsked(const ParametersZV& p) { return p.doZV() && p.iOpacity > 0; }
bool NoiseAsked(const ParametersZV& p) { return p.bNoiseRemoval && p.iOpacity > 0; }
bool RedEyeAsked(const ParametersZV& p) { return p.eRedEye != 0 && p.iOpacity > 0; }

}  // namespace

std::string StageCameraModel(const char* model) {
    std::string out;
    for (const char* p = model; p && *p && out.size() < 255; ++p)
        out.push_back(static_cast<unsigned char>(*p) < 0x80 ? *p : '?');
    return out;
}

ParametersZV EffectiveRecord(const ParametersZV& p) {
    ParametersZV effective;
    // iUber is centred on 100: a value of 100 passes a strength of 0, and 130 passes 30.
    effective.CopyWithUberStrength(&p, p.iUber - 100);
    return effective;
}

bool AnalyseForChain(PrecalcParams* cache, const ZentrovaImageTransfer& full, const ZentrovaImageTransfer& analysis,
                     const ParametersZV& p, const ShotFacts& facts, ChainTimes* times) {
    // The fifth argument is a skip flag, hence the negation: without a flash, red eye is not
    // analysed even when the record asks for it.
    const bool ok = cache->precalculateParams(&full, &analysis, facts.iso, facts.cameraModel, !facts.flashFired,
                                              nullptr, ToneAsked(p), NoiseAsked(p), RedEyeAsked(p), p.doFB());
    if (times) {
        times->analysisTone = cache->analysisTimes.tone;
        times->analysisNoise = cache->analysisTimes.noise;
        times->analysisRedEye = cache->analysisTimes.redEye;
        times->analysisFaces = cache->analysisTimes.faces;
    }
    return ok;
}

ChainReport RunCorrectionChain(const ParametersZV& effective, ZentrovaImageTransfer* image, PrecalcParams* cache) {
    ChainReport report;
    ParametersZV p(&effective);
    p.iISO = cache->precalcISO;
    // The model is copied into a local terminated buffer because the record holds a bare pointer;
    // the buffer has to outlive the last stage that reads p.
    std::vector<char> model(cache->precalcCameraModel.begin(), cache->precalcCameraModel.end());
    model.push_back('\0');
    p.sCameraModel = cache->precalcCameraModel.empty() ? nullptr : model.data();

    const int opacity = p.iOpacity;
    const bool blend = opacity > 0 && opacity < 100 && (ToneAsked(p) || NoiseAsked(p) || RedEyeAsked(p));
    std::vector<uint8_t> before;
    ZentrovaImageTransfer unprocessed = *image;
    if (blend) {
        const size_t bytes = static_cast<size_t>(image->rowBytes) * static_cast<size_t>(image->height);
        before.assign(static_cast<const uint8_t*>(image->data[0]), static_cast<const uint8_t*>(image->data[0]) + bytes);
        // Each channel pointer keeps its distance from data[0]: one that starts 2 bytes after it
        // in the image does so in the copy.
        for (int i = 0; i < 3; ++i)
            unprocessed.data[i] = before.data() + (static_cast<uint8_t*>(image->data[i]) - static_cast<uint8_t*>(image->data[0]));
    }

    auto start = Clock::now();
    if (NoiseAsked(p)) {
        report.noise = {true, DoNoise(p, cache, image, true, p.iISO, p.sCameraModel, nullptr)};
        report.times.noise = Since(start);
    }
    if (ToneAsked(p)) {
        start = Clock::now();
        const bool autoExposure = p.bExposure && p.bASS;
        // Manual exposure hands iStrength to the tone stage; automatic exposure, or none, starts
        // from 0.
        report.exposure = p.bExposure && !autoExposure ? p.iStrength : 0;
        report.tone = {true, DoZentrova(p, image, cache, nullptr, autoExposure, &report.exposure)};
        report.times.tone = Since(start);
    }
    // The blend comes before red eye and faces, so opacity does not weaken those two.
    if (blend) {
        start = Clock::now();
        DoBlend(&unprocessed, image, opacity);
        report.blend = {true, true};
        report.times.blend = Since(start);
    }
    if (RedEyeAsked(p)) {
        start = Clock::now();
        report.redEye = {true, DoRedEye(cache, image)};
        report.times.redEye = Since(start);
    }
    if (p.doFB()) {
        start = Clock::now();
        report.faces = {true, DoSFB(p, image, false, true, true, cache)};
        report.times.faces = Since(start);
    }
    return report;
}

// The face-library adapter (see SfbAdapter.h). This is the only source of the
// pipeline that includes the face library's header.
#include "pipeline/SfbAdapter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/EngineBuffers.h"
#include "facelib/facora.h"

namespace {

// ---- the process-wide lock around the face library -------------------------------

std::mutex g_libraryMutex;
std::atomic<SfbCallProbe> g_probe{nullptr};
std::atomic<void*> g_probeUser{nullptr};

// Runs one call into the face library under the process-wide mutex.
template <class F>
auto LibraryCall(const char* operation, F&& call, int faces = -1) {
    // The lock is held through the probe as well as the call, and it is not recursive: a probe
    // that calls back into this adapter's library functions would deadlock. A face count of -1
    // means the operation gave none.
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (SfbCallProbe probe = g_probe.load()) probe(operation, faces, g_probeUser.load());
    return call();
}

const SfbEngineOps* Ops(_SFB_ENGINE* engine) { return SfbEngineTable(engine); }

// ---- the work image ----------------------------------------------------------------

// The GT_IMAGE of a planar work buffer (pipeline/Yuv420.h).
GT_IMAGE DescribeYUV(uint8_t* buffer, int width, int height) {
    // Chroma width rounds up, so an image 5 pixels wide has 3 chroma samples per row. The U plane
    // follows the width * height bytes of Y, and V follows U.
    const uint32_t cw = static_cast<uint32_t>((width + 1) / 2);
    uint8_t* u = buffer + static_cast<size_t>(width) * static_cast<size_t>(height);
    GT_IMAGE g;
    std::memset(&g, 0, sizeof g);
    g.format = GT_FORMAT_YUV420_PLANAR;
    g.width = width;
    g.height = height;
    g.plane[0] = {static_cast<uint32_t>(width), buffer};
    g.plane[1] = {cw, u};
    g.plane[2] = {cw, u + SFB_GetChromaSize420(width, height)};
    return g;
}

// A work buffer from the host's buffer procedures when the cache has a host record,
// else from the C heap; released with DeallocBuffer.
uint8_t* WorkBuffer(const PrecalcParams* cache, size_t size) {
    return AllocBufferVia(cache->filterRecord, size, false);
}

// ---- settings records ------------------------------------------------------------

// A strength v (0..100) of a feature that is on, in the library's 0..255 scale.
uint32_t S(bool on, int32_t v) {
    if (!on) return 0;
    // The fraction is cut off: strength 50 gives 127.5 and so 127, while 100 gives exactly 255.
    return static_cast<uint32_t>(static_cast<double>(std::clamp(v, 0, 100)) * 255.0 / 100.0);
}
// A 1-based type or mode from the record's 0-based value, at most top.
uint32_t M(int32_t x, int32_t top) { return x < 0 ? 1u : static_cast<uint32_t>(std::min(x + 1, top)); }
void Colour(uint32_t argb, uint8_t* out) {
    // Drops the top byte and stores the rest from high to low: 0xFF102030 becomes 0x10, 0x20,
    // 0x30.
    out[0] = static_cast<uint8_t>(argb >> 16);
    out[1] = static_cast<uint8_t>(argb >> 8);
    out[2] = static_cast<uint8_t>(argb);
}

}  // namespace

// ---- lock and probe ----------------------------------------------------------------

void SFB_SetCallProbe(SfbCallProbe probe, void* user) {
    // LibraryCall reads the pair under the same mutex, so it cannot combine a new probe with an
    // old user pointer.
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    g_probeUser.store(user);
    g_probe.store(probe);
}

std::mutex& SFB_LibraryMutex() { return g_libraryMutex; }

// ---- face state ----------------------------------------------------------------------

void SFB_FreeFullYUV(PrecalcParams* cache) {
    // The two parts need different releases: the samples come from the C heap, the descriptor from
    // new.
    std::free(cache->sfbFullYUVData);
    cache->sfbFullYUVData = nullptr;
    delete cache->sfbFullYUV;
    cache->sfbFullYUV = nullptr;
}

// Returns the face state to empty and can be called repeatedly. The face list has to be freed
// through the engine that made it, so Destroy comes after it. LibraryCall takes the library mutex,
// so a caller must not hold it here.
void SFB_Free(PrecalcParams* cache) {
    std::free(cache->sfbConfigs);
    cache->sfbConfigs = nullptr;
    if (cache->sfbEngine) {
        _SFB_ENGINE* engine = cache->sfbEngine;
        if (cache->sfbFaces)
            LibraryCall("FreeFaceList",
                        [&] { Ops(engine)->FreeFaceList(engine, cache->sfbFaces, cache->sfbFaceCount); });
        LibraryCall("Destroy", [&] { Ops(engine)->Destroy(engine); });
    }
    cache->sfbEngine = nullptr;
    cache->sfbFaces = nullptr;
    cache->sfbFaceCount = 0;
    cache->sfbImageMaxDim = 0;
    SFB_FreeFullYUV(cache);
}

bool SFB_GetFaceList(PrecalcParams* cache, SFB_FACE** faces, int32_t* count) {
    // Without an engine the outputs stay unwritten. With one, the list can still be null with a
    // count of 0, and it remains the cache's property.
    if (cache->sfbEngine == nullptr) return false;
    *faces = cache->sfbFaces;
    *count = cache->sfbFaceCount;
    return true;
}

bool SFB_InitAnalyze_YUV(const GT_IMAGE* image, bool wantConfigs, PrecalcParams* cache) {
    // An engine already in the cache is reused. A new one is stored at once, so it stays available
    // for whole-image effects even if the image is rejected below or has no faces.
    if (cache->sfbEngine == nullptr) {
        _SFB_ENGINE* engine = nullptr;
        if (LibraryCall("Create", [&] { return SfbEngineCreate(&engine); }) == SFB_OK) cache->sfbEngine = engine;
    }
    const int64_t W = image->width, H = image->height;
    // Whole-number division decides the limit: 2099 by 100 gives 20 and passes, 2100 by 100 gives
    // 21 and is refused.
    if (W <= 0 || H <= 0 || W / H > 20 || H / W > 20) return false;
    _SFB_ENGINE* engine = cache->sfbEngine;
    if (engine == nullptr) return false;

    cache->sfbFaces = nullptr;
    cache->sfbFaceCount = 0;
    SFB_FACE* faces = nullptr;
    int32_t n = 0;
    const int32_t found = LibraryCall("DetectFaces", [&] { return Ops(engine)->DetectFaces(engine, image, &faces, &n); });
    if (found != SFB_OK && found != SFB_PARTIAL) return false;
    // No usable faces is still a successful analysis; SFB_Process then works on the whole image.
    if (found == SFB_PARTIAL || faces == nullptr || n <= 0) return true;

    const int32_t analysed =
        LibraryCall("AnalyzeFaces", [&] { return Ops(engine)->AnalyzeFaces(engine, image, faces, n); });
    // Faces without their analysis are not kept. The list is freed here because the cache does not
    // own it yet, and the result stays true.
    if (analysed != SFB_OK) {
        LibraryCall("FreeFaceList", [&] { Ops(engine)->FreeFaceList(engine, faces, n); });
        return true;
    }
    // From here the cache owns the list, and SFB_Free releases it.
    cache->sfbFaces = faces;
    cache->sfbFaceCount = n;
    if (!wantConfigs) return true;
    // Zeroed, so that a record the library leaves unwritten switches every effect off.
    auto* configs = static_cast<_SFB_ENGINE_CFG*>(std::calloc(static_cast<size_t>(n), sizeof(_SFB_ENGINE_CFG)));
    // Missing automatic records are not an error: SFB_Process falls back to the whole-image
    // settings as each face's base.
    if (configs == nullptr) return true;
    LibraryCall("GetFaceConfig", [&] { return Ops(engine)->GetFaceConfig(engine, image, faces, n, configs); });
    cache->sfbConfigs = configs;
    return true;
}

bool SFB_InitAnalyze(const ZentrovaImageTransfer* image, bool wantConfigs, bool swapRB, PrecalcParams* cache) {
    // Drops the old engine along with the faces, so each analysis from a transfer record starts
    // with a new one.
    SFB_Free(cache);
    if (image->width <= 0 || image->height <= 0) return false;
    uint8_t* buffer = WorkBuffer(cache, SFB_GetYUVSize420(image->width, image->height));
    if (buffer == nullptr) return false;
    SFB_RGB888toUYVY_420_P3(image, buffer, swapRB);
    const GT_IMAGE g = DescribeYUV(buffer, image->width, image->height);
    const bool ok = SFB_InitAnalyze_YUV(&g, wantConfigs, cache);
    // Face coordinates refer to this size; SFB_Process needs it to scale them to the image it
    // corrects. It is set after the analysis because SFB_Free above resets it to 0.
    cache->sfbImageMaxDim = std::max(image->width, image->height);
    DeallocBuffer(buffer);
    return ok;
}

// ---- scaled face sets ----------------------------------------------------------------

bool utilScaleSfbFaceSet(const SFB_FACE* faces, int32_t count, SFB_FACE** scaled, int32_t oldMax, int32_t newMax) {
    *scaled = nullptr;
    // Also keeps the scaling below from dividing by zero.
    if (faces == nullptr || count < 1 || oldMax <= 0) return false;
    // Zeroed memory lets utilDestroySfbFaceSet clean up a half-built set: key points not yet
    // allocated are null.
    auto* set = static_cast<SFB_FACE*>(std::calloc(static_cast<size_t>(count), sizeof(SFB_FACE)));
    if (set == nullptr) return false;
    for (int32_t i = 0; i < count; ++i) {
        const SFB_FACE& f = faces[i];
        if (f.keyPoints && f.slotCount > 0) {
            set[i].keyPoints = static_cast<SFB_POINT*>(std::calloc(static_cast<size_t>(f.slotCount), sizeof(SFB_POINT)));
            if (set[i].keyPoints == nullptr) {
                utilDestroySfbFaceSet(count, set);
                return false;
            }
        }
        // Borrowed from the source face, not copied, so the scaled set must not outlive the list
        // it came from.
        set[i].landmarks = f.landmarks;
    }
    const auto sc = [&](int32_t v) {
        // Multiplies in 64 bits, since a coordinate times an image side can exceed 32. From 1200
        // to 6000, 500 becomes 2500; fractions are cut toward zero.
        return static_cast<int32_t>(static_cast<int64_t>(v) * newMax / oldMax);
    };
    for (int32_t i = 0; i < count; ++i) {
        const SFB_FACE& f = faces[i];
        SFB_FACE& o = set[i];
        o.id = f.id;
        // Roll, profile angle and analysis value are copied unscaled, unlike the positions and
        // sizes below.
        o.roll = f.roll;
        o.profileAngle = f.profileAngle;
        o.analysisValue = f.analysisValue;
        o.slotCount = f.slotCount;
        o.x = sc(f.x), o.y = sc(f.y), o.w = sc(f.w), o.h = sc(f.h);
        o.eye1X = sc(f.eye1X), o.eye1Y = sc(f.eye1Y);
        o.eye2X = sc(f.eye2X), o.eye2Y = sc(f.eye2Y);
        o.mouthX = sc(f.mouthX), o.mouthY = sc(f.mouthY);
        if (o.keyPoints)
            for (int32_t k = 0; k < f.slotCount; ++k) o.keyPoints[k] = {sc(f.keyPoints[k].x), sc(f.keyPoints[k].y)};
    }
    *scaled = set;
    return true;
}

void utilDestroySfbFaceSet(int32_t count, SFB_FACE* set) {
    if (set == nullptr) return;
    for (int32_t i = 0; i < count; ++i) std::free(set[i].keyPoints);  // the landmark blocks are shared
    std::free(set);
}

// ---- settings ------------------------------------------------------------------------

uint32_t SFB_getRelativeValue(uint32_t b, uint32_t v) {
    b = std::min(b & 0xFFu, 255u);
    v = std::min(v, 255u);
    double r;
    if (v <= 128) r = static_cast<double>(b) * v / 128.0;
    else r = b + (255.0 - b) * (v - 128) / 127.0;  // 255 reaches 255 whatever b is
    return static_cast<uint32_t>(r);
}

void SFB_WholeImageConfig(const ParametersZV& p, _SFB_ENGINE_CFG* c) {
    // Makeup, toning and smoothing mode fields are not set here and stay 0. The record serves
    // images without faces, and as the base for a face that has no stored record.
    std::memset(c, 0, sizeof *c);
    c->smoothStrength = S(p.fSilkora, p.iSilkora);
    c->eyeEnhanceStrength = S(p.fEyeenh, p.iEyeenh);
    c->teethStrength = S(p.fTeeth, p.iTeeth);
    c->eyeEnlargeStrength = S(p.fEyeenl, p.iEyeenl);
    c->deflashStrength = S(p.fDeflash, p.iDeflash);
    c->slimStrength = S(p.fFaceslim, p.iFaceslim);
    c->catchlightStrength = S(p.fCatchlight, p.iCatchlight);
    c->catchlightMode = static_cast<uint32_t>(p.fbCatchlightMode);
    c->darkCircleStrength = S(p.fEyecirc, p.iEyecirc);
    c->blemishStrength = S(p.fBlemish, p.iBlemish);
}

// Overlays the user's settings on a face's base record. Slots passed through rel keep a share of
// the base when relative is set; catchlight, makeup and lip sharpening replace it outright. A
// feature that is off yields 0 in both cases, so an automatic setting cannot switch it back on.
void SFB_ApplyFaceSlots(const ParametersZV& p, bool relative, _SFB_ENGINE_CFG* c) {
    const auto rel = [&](uint32_t& slot, uint32_t v) { slot = relative ? SFB_getRelativeValue(slot, v) : v; };
    rel(c->smoothStrength, S(p.fSilkora, p.iSilkora));
    c->smoothMode = M(p.iSilkoraMode, 2);
    c->smoothType = M(p.iSilkoraType, 3);
    rel(c->eyeEnhanceStrength, S(p.fEyeenh, p.iEyeenh));
    rel(c->teethStrength, S(p.fTeeth, p.iTeeth));
    rel(c->toningStrength, S(p.fSkinToning, p.iSkinToning));
    c->toningMode = M(p.iSkinToningMode, 2);
    c->toningType = M(p.iSkinToningType, 5);
    Colour(p.colorSkinToning, c->toningColor);
    rel(c->eyeEnlargeStrength, S(p.fEyeenl, p.iEyeenl));
    rel(c->deflashStrength, S(p.fDeflash, p.iDeflash));
    rel(c->slimStrength, S(p.fFaceslim, p.iFaceslim));
    c->catchlightStrength = S(p.fCatchlight, p.iCatchlight);
    c->catchlightMode = static_cast<uint32_t>(p.fbCatchlightMode);
    c->blushStrength = S(p.fBlush, p.iBlush);
    Colour(p.colorBlush, c->blushColor);
    c->mascaraStrength = S(p.fMascara, p.iMascara);
    c->mascaraTopType = static_cast<uint32_t>(p.iMascaraTopType);
    c->mascaraBottomType = static_cast<uint32_t>(p.iMascaraBottomType);
    c->eyeshadowStrength = S(p.fEyeshadow, p.iEyeshadow);
    c->eyeshadowType = static_cast<uint32_t>(p.iEyeshadowType);
    // The three colours below fill nine bytes; clearing first leaves no stored values in the rest
    // of the field.
    std::memset(c->eyeshadowColors, 0, sizeof c->eyeshadowColors);
    Colour(p.colorEyeshadowLo, c->eyeshadowColors);
    Colour(p.colorEyeshadowMed, c->eyeshadowColors + 3);
    Colour(p.colorEyeshadowHi, c->eyeshadowColors + 6);
    c->lipstickStrength = S(p.fLipstick, p.iLipstick);
    Colour(p.colorLipstick, c->lipstickColor);
    c->eyelinerStrength = S(p.fEyeliner, p.iEyeliner);
    c->eyelinerType = static_cast<uint32_t>(p.iEyelinerType);
    c->lipLinerStrength = S(p.fLipliner, p.iLipliner);
    Colour(p.colorLipLiner, c->lipLinerColor);
    c->lipSharpenStrength = S(p.fLipSharpen, p.iLipSharpen);
    c->lipSharpenType = M(p.iLipSharpenType, 3);
    rel(c->darkCircleStrength, S(p.fEyecirc, p.iEyecirc));
    rel(c->blemishStrength, S(p.fBlemish, p.iBlemish));
}

// ---- beautification --------------------------------------------------------------------

bool SFB_Process(const ParametersZV& params, const ZentrovaImageTransfer* image, bool swapRB, bool useStoredConfigs,
                 bool relative, PrecalcParams* cache) {
    // Taken before the library mutex, which LibraryCall acquires inside it; keep that order
    // elsewhere to avoid a deadlock. It also keeps two runs on one cache apart.
    std::lock_guard<std::mutex> cacheLock(cache->sfbMutex);
    _SFB_ENGINE* engine = cache->sfbEngine;
    // Nothing to apply counts as success, so an image whose analysis made no engine passes through
    // unchanged.
    if (engine == nullptr) return true;
    const ParametersZV p(&params);
    if (!p.doFB()) return true;
    if (image->depth != 0 && image->depth != 1) return false;
    const int W = image->width, H = image->height;
    if (W <= 0 || H <= 0) return false;

    // The work buffer and the copy that tells which pixels the library changed.
    const size_t size = SFB_GetYUVSize420(W, H);
    uint8_t* buffer = WorkBuffer(cache, size);
    uint8_t* before = buffer ? WorkBuffer(cache, size) : nullptr;
    // Reached when either buffer could not be had; no pixel has been changed yet.
    if (before == nullptr) {
        DeallocBuffer(buffer);
        return false;
    }
    SFB_RGB888toUYVY_420_P3(image, buffer, swapRB);
    std::memcpy(before, buffer, size);
    GT_IMAGE g = DescribeYUV(buffer, W, H);

    _SFB_ENGINE_CFG whole;
    SFB_WholeImageConfig(p, &whole);
    // Each call edits the same work image, so later runs build on earlier ones. The library's
    // result is not passed on.
    const auto process = [&](SFB_FACE* faces, int32_t n, const _SFB_ENGINE_CFG* cfg) {
        LibraryCall("Process", [&] { return Ops(engine)->Process(engine, &g, faces, n, cfg); }, n);
    };
    const int32_t n = cache->sfbFaceCount;
    if (cache->sfbFaces == nullptr || n <= 0) {
        process(nullptr, 0, &whole);
    } else {
        SFB_FACE* set = nullptr;
        // Faces found on an image 6000 pixels long are shrunk to a quarter for a 1500-pixel
        // preview. If the set cannot be built, no effect runs and the function still returns true.
        if (utilScaleSfbFaceSet(cache->sfbFaces, n, &set, cache->sfbImageMaxDim, std::max(W, H))) {
            std::vector<_SFB_ENGINE_CFG> records(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                // With relative set and no stored record, the base is the user's own strength: 127
                // bent by 127 gives 126.
                records[i] = useStoredConfigs && cache->sfbConfigs ? cache->sfbConfigs[i] : whole;
                SFB_ApplyFaceSlots(p, relative, &records[i]);
            }
            // Smoothing mode 2 smooths all skin of the image, not only the face it
            // is given: run once per face it would smooth that skin once per face.
            // So the per-face runs leave smoothing out and one run with every face
            // (the skin model of all of them) smooths at the first (largest) face's
            // strength.
            const bool smoothOnce = n > 1 && records[0].smoothMode == 2 && (records[0].smoothStrength & 0xFF) != 0;
            for (int32_t i = 0; i < n; ++i) {
                _SFB_ENGINE_CFG r = records[i];
                if (smoothOnce) r.smoothStrength = 0;
                process(&set[i], 1, &r);
            }
            if (smoothOnce) {
                _SFB_ENGINE_CFG r;
                // With the other strengths at 0, the joint run smooths without repeating the
                // per-face effects.
                std::memset(&r, 0, sizeof r);
                r.smoothStrength = records[0].smoothStrength;
                r.smoothMode = records[0].smoothMode;
                r.smoothType = records[0].smoothType;
                process(set, n, &r);
            }
            utilDestroySfbFaceSet(n, set);
        }
    }
    // The const covers the transfer record, not its pixels, which are written here. The swapRB
    // value has to match the one used for the conversion above, or red and blue would trade
    // places.
    SFB_UYVY_420_P3toRGB888(image, buffer, before, swapRB);
    DeallocBuffer(before);
    DeallocBuffer(buffer);
    return true;
}

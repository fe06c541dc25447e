// The four-tile multi-threaded correction and the dispatchers by sample depth.
#include <pthread.h>

#include <cstdlib>

#include "engine/CorrectionCore.h"
#include "engine/ToneCurves.h"

namespace {

constexpr int kTiles = 4;
constexpr int kTilesPerSide = 2;
constexpr int kPending = 999;

int CurveSelectorOf(int contrastMode) { return contrastMode == 0 ? 2 : kCurveSelectorCor20; }

struct TileTask {
    pthread_t thread;
    int number;  // 1 .. 4
    ZentrovaImageTransfer tile;  // depth, size and steps of the tile; channels of pixel (0, 0) of the image
    ZVIMAGEPARAM* param;
    int x0, y0;
    int tilesPerSide;
    float scale;
    int tintOn;
    int tintLevel;
    float tintStrength;
    int vibrancyOn, percentile, autoExposure, aggressiveness, cap, exposureStrength;
    int contrastOn;
    float contrastAmount;
    int contrastMode, blackEnhance, biasCurve;
    float biasScale;
    int sharpenOn;
    float sharpenScale;
    int skinToneOn;
    SKINTONEVERSION skinToneVersion;
    float skinToneStrength;
    int dcfOn;
    DCFMODE dcfMode;
    int lightDiffusionOn, stretch;
    int result;
};

void* thread_start(void* record) {
    auto* t = static_cast<TileTask*>(record);
    ZentrovaImageTransfer tile = t->tile;
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(t->tile.columnBytes) * t->x0 +
                                  static_cast<std::ptrdiff_t>(t->tile.rowBytes) * t->y0;
    for (auto& channel : tile.data) channel = static_cast<unsigned char*>(channel) + offset;
    int strength = t->exposureStrength;  // the driver's write-back is not read
    const BIASCURVE bias = static_cast<BIASCURVE>(t->biasCurve);
    int ok = 1;
    if (tile.depth == 0) {
        ok = ApplyImageUnifiedParam8(&tile, nullptr, t->param, t->x0, t->y0, t->scale, t->tilesPerSide, t->tintOn,
                                     t->tintLevel, t->tintStrength, t->vibrancyOn, t->percentile, t->blackEnhance,
                                     t->autoExposure, t->aggressiveness, t->cap, &strength, t->contrastOn,
                                     t->contrastAmount, t->sharpenOn, t->sharpenScale, t->skinToneOn,
                                     t->skinToneVersion, t->skinToneStrength, t->dcfOn, t->dcfMode,
                                     t->lightDiffusionOn, CurveSelectorOf(t->contrastMode), bias, t->biasScale,
                                     t->stretch, nullptr, nullptr);
    } else if (tile.depth == 1) {
        ok = ApplyImageParamOrig16(&tile, t->param, t->x0, t->y0, t->scale, t->tilesPerSide, t->tintOn, t->tintLevel,
                                   t->tintStrength, t->vibrancyOn, t->percentile, t->blackEnhance * 256,
                                   t->autoExposure, t->aggressiveness, t->cap, &strength, t->contrastOn,
                                   t->contrastAmount, t->sharpenOn, t->sharpenScale, t->skinToneOn,
                                   t->skinToneVersion, t->skinToneStrength, t->dcfOn, t->dcfMode, t->lightDiffusionOn,
                                   CurveSelectorOf(t->contrastMode), bias, t->biasScale, nullptr, nullptr);
    }
    t->result = ok != 0 ? 0 : -1;
    return nullptr;
}

}  // namespace

CorrectionTile CorrectionTileOf(int n, int width, int height) {
    const int w1 = width / 2, h1 = height / 2;
    const int c = (n - 1) % 2, r = (n - 1) / 2;
    return {c * w1, r * h1, c == 0 ? w1 : width - w1, r == 0 ? h1 : height - h1};
}

int ApplyImageParamMT(ZentrovaImageTransfer* image, void* imageParam, float scale, int tintOn,
                      TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile, int autoExposure,
                      AGGRESSIVENESS aggressiveness, int cap, int exposureStrength, int contrastOn,
                      float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE biasCurve,
                      float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                      SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                      int lightDiffusionOn, int stretch) {
    if (image == nullptr) return -1;
    if (image->depth != 0 && image->depth != 1) return 0;  // left uncorrected
    auto* param = static_cast<ZVIMAGEPARAM*>(imageParam);
    if (param == nullptr || image->width < 0 || image->height < 0) return -1;
    // The tiles only read the record: with contrast on its map must be there, and
    // of the kind this depth reads.
    if (contrastOn && (param->contrastValid == 0 ||
                       !zvcorrect::MapUsable(*param, image->depth == 0 ? kContrastMapInt16 : kContrastMapFloat)))
        return -1;

    auto* tasks = static_cast<TileTask*>(std::calloc(kTiles, sizeof(TileTask)));
    if (tasks == nullptr) return -1;
    // Skin depth acts only for bias curves 1 .. 3; anything else means none.
    const int bias = biasCurve >= 1 && biasCurve <= 3 ? biasCurve : 0;
    int started = 0;
    bool creationFailed = false;
    for (int n = 1; n <= kTiles; ++n) {
        TileTask& t = tasks[n - 1];
        const CorrectionTile area = CorrectionTileOf(n, image->width, image->height);
        t.number = n;
        t.tile = *image;
        t.tile.width = area.width;
        t.tile.height = area.height;
        t.param = param;
        t.x0 = area.x;
        t.y0 = area.y;
        t.tilesPerSide = kTilesPerSide;
        t.scale = scale;
        t.tintOn = tintOn;
        t.tintLevel = tintLevel;
        t.tintStrength = tintStrength;
        t.vibrancyOn = vibrancyOn;
        t.percentile = percentile;
        t.autoExposure = autoExposure;
        t.aggressiveness = aggressiveness;
        t.cap = cap;
        t.exposureStrength = exposureStrength;
        t.contrastOn = contrastOn;
        t.contrastAmount = contrastAmount;
        t.contrastMode = contrastMode;
        t.blackEnhance = blackEnhance;
        t.biasCurve = bias;
        t.biasScale = biasScale;
        t.sharpenOn = sharpenOn;
        t.sharpenScale = sharpenScale;
        t.skinToneOn = skinToneOn;
        t.skinToneVersion = skinToneVersion;
        t.skinToneStrength = skinToneStrength;
        t.dcfOn = dcfOn;
        t.dcfMode = dcfMode;
        t.lightDiffusionOn = lightDiffusionOn;
        t.stretch = stretch;
        t.result = kPending;
        if (pthread_create(&t.thread, nullptr, thread_start, &t) != 0) {
            creationFailed = true;
            break;
        }
        ++started;
    }
    int result = 0;
    for (int i = 0; i < started; ++i) {
        pthread_join(tasks[i].thread, nullptr);
        if (result == 0 && tasks[i].result != 0) result = tasks[i].result;
    }
    std::free(tasks);
    return creationFailed ? -2 : result;
}

// ---- Dispatchers ----------------------------------------------------------------

int ApplyImageParam(ZentrovaImageTransfer* image, void* imageParam, int x0, int y0, float scale, float,
                    int tintOn, TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                    int autoExposure, AGGRESSIVENESS aggressiveness, int cap, int* exposureStrength, int contrastOn,
                    float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE biasCurve,
                    float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                    SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                    int lightDiffusionOn, int stretch, ZVProgressProc progress, void* context) {
    return ApplyImageBlobParam(image, nullptr, imageParam, x0, y0, scale, tintOn, tintLevel, tintStrength, vibrancyOn,
                               percentile, autoExposure, aggressiveness, cap, exposureStrength, contrastOn,
                               contrastAmount, contrastMode, blackEnhance, biasCurve, biasScale, sharpenOn,
                               sharpenScale, skinToneOn, skinToneVersion, skinToneStrength, dcfOn, dcfMode,
                               lightDiffusionOn, stretch, progress, context);
}

int ApplyImageBlobParam(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0, float scale,
                        int tintOn, TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                        int autoExposure, AGGRESSIVENESS aggressiveness, int cap, int* exposureStrength,
                        int contrastOn, float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance,
                        BIASCURVE biasCurve, float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                        SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                        int lightDiffusionOn, int stretch, ZVProgressProc progress, void* context) {
    if (image == nullptr) return -1;
    int ok;
    if (image->depth == 0) {
        ok = ApplyImageUnifiedParam8(image, blob, imageParam, x0, y0, scale, 1, tintOn, tintLevel, tintStrength,
                                     vibrancyOn, percentile, blackEnhance, autoExposure, aggressiveness, cap,
                                     exposureStrength, contrastOn, contrastAmount, sharpenOn, sharpenScale,
                                     skinToneOn, skinToneVersion, skinToneStrength, dcfOn, dcfMode, lightDiffusionOn,
                                     CurveSelectorOf(contrastMode), biasCurve, biasScale, stretch, progress, context);
    } else if (image->depth == 1 && blob == nullptr) {
        ok = ApplyImageParamOrig16(image, imageParam, x0, y0, scale, 1, tintOn, tintLevel, tintStrength, vibrancyOn,
                                   percentile, blackEnhance * 256, autoExposure, aggressiveness, cap,
                                   exposureStrength, contrastOn, contrastAmount, sharpenOn, sharpenScale, skinToneOn,
                                   skinToneVersion, skinToneStrength, dcfOn, dcfMode, lightDiffusionOn,
                                   CurveSelectorOf(contrastMode), biasCurve, biasScale, progress, context);
    } else if (image->depth == 1) {
        ok = ApplyImageBlobParamOrig16(image, blob, imageParam, x0, y0, scale, tintOn, tintLevel, tintStrength,
                                       vibrancyOn, percentile, blackEnhance * 256, autoExposure, aggressiveness, cap,
                                       exposureStrength, contrastOn, contrastAmount, sharpenOn, sharpenScale,
                                       skinToneOn, skinToneVersion, skinToneStrength, dcfOn, dcfMode,
                                       lightDiffusionOn, CurveSelectorOf(contrastMode), biasCurve, biasScale,
                                       progress, context);
    } else {
        return 0;
    }
    return ok != 0 ? 0 : -1;
}

int ApplyImageBlobParamLocal(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                             float scale, int r0, int c0, int unused1, int unused2, int tintOn,
                             TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                             int autoExposure, AGGRESSIVENESS aggressiveness, int cap, int* exposureStrength,
                             int contrastOn, float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance,
                             BIASCURVE biasCurve, float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                             SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                             int lightDiffusionOn, int stretch, ZVProgressProc progress, void* context) {
    if (image == nullptr) return -1;
    int ok;
    if (image->depth == 0) {
        ok = ApplyImageUnifiedParamLocal8(image, blob, imageParam, x0, y0, scale, r0, c0, unused1, unused2, 1, tintOn,
                                          tintLevel, tintStrength, vibrancyOn, percentile, blackEnhance, autoExposure,
                                          aggressiveness, cap, exposureStrength, contrastOn, contrastAmount,
                                          sharpenOn, sharpenScale, skinToneOn, skinToneVersion, skinToneStrength,
                                          dcfOn, dcfMode, lightDiffusionOn, CurveSelectorOf(contrastMode), biasCurve,
                                          biasScale, stretch, progress, context);
    } else if (image->depth == 1) {
        ok = ApplyImageBlobParamLocalOrig16(image, blob, imageParam, x0, y0, scale, r0, c0, unused1, unused2, tintOn,
                                            tintLevel, tintStrength, vibrancyOn, percentile, blackEnhance * 256,
                                            autoExposure, aggressiveness, cap, exposureStrength, contrastOn,
                                            contrastAmount, sharpenOn, sharpenScale, skinToneOn, skinToneVersion,
                                            skinToneStrength, dcfOn, dcfMode, lightDiffusionOn,
                                            CurveSelectorOf(contrastMode), biasCurve, biasScale, progress, context);
    } else {
        return 0;
    }
    return ok != 0 ? 0 : -1;
}

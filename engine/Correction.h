// The one-pass tone-and-colour correction: colour cast, black point and white-point
// stretch, exposure and contrast tone curves blended by a local-contrast map,
// sharpening, skin depth, skin tone and the colour look-up or light diffusion, on
// one tile or a whole image; the four-tile multi-threaded form; and the dispatchers
// by sample depth. Each of these entries packs its arguments into one
// zvcorrect::Settings record (engine/CorrectionSettings.h) and hands that down.
#pragma once

#include <cstdint>

#include "engine/ImageParam.h"
#include "engine/Zentrova.h"

// Progress callback of the drivers: called after each of the six stages with
// (stage, 6, context); a non-zero answer cancels the call.
using ZVProgressProc = int (*)(int step, int steps, void* context);

constexpr int kCorrectionStages = 6;
// The bias-curve value with which the analysis trial asks the 8-bit driver to build
// the contrast map only, without applying the value plane to the pixels.
constexpr int kBiasTrialOnly = 4;

// ---- Local-contrast map -------------------------------------------------------

// Decay of the smoothing for an image whose longer side is n: exp(-1 / (0.5
// floor(n / 5))), 0 below 5.
float ContrastDecay(int n);

// Builds the map of a value plane (8-bit driver: int16 value x 128; 16-bit driver:
// float value 0 .. 65280), rows `width` apart, and stores it with its bounds, kind
// and size in the record (contrastValid = 1). Returns 0 and stores nothing when
// scratch is refused or the plane is empty.
int BuildContrastMap8(const int16_t* valuePlane, int width, int height, ZVIMAGEPARAM* param);
int BuildContrastMap16(const float* valuePlane, int width, int height, ZVIMAGEPARAM* param);

// ---- One-pass drivers (1 on success, 0 on failure or cancellation) -----------

// 8-bit: corrects `image` in place, or from `blob` (packed B, G, R) into `image`.
int ApplyImageUnifiedParam8(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0, float scale,
                            int tilesPerSide, int tintOn, int tintLevel, float tintStrength, int vibrancyOn,
                            int percentile, int blackEnhance, int autoExposure, int aggressiveness, int cap,
                            int* exposureStrength, int contrastOn, float contrastAmount, int sharpenOn,
                            float sharpenScale, int skinToneOn, SKINTONEVERSION skinToneVersion,
                            float skinToneStrength, int dcfOn, DCFMODE dcfMode, int lightDiffusionOn,
                            int curveSelector, BIASCURVE biasCurve, float biasScale, int stretch,
                            ZVProgressProc progress, void* context);

// As above, reading the blob from pixel (c0, r0) on over an area of the image's
// size; the contrast map is sampled at (x0 + c0, y0 + r0). The two trailing
// integers before the callback are not used.
int ApplyImageUnifiedParamLocal8(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                                 float scale, int r0, int c0, int unused1, int unused2, int tilesPerSide, int tintOn,
                                 int tintLevel, float tintStrength, int vibrancyOn, int percentile, int blackEnhance,
                                 int autoExposure, int aggressiveness, int cap, int* exposureStrength, int contrastOn,
                                 float contrastAmount, int sharpenOn, float sharpenScale, int skinToneOn,
                                 SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                                 int lightDiffusionOn, int curveSelector, BIASCURVE biasCurve, float biasScale,
                                 int stretch, ZVProgressProc progress, void* context);

// 16-bit, in place; black enhancement already x 256; the stretch always applies.
int ApplyImageParamOrig16(ZentrovaImageTransfer* image, void* imageParam, int x0, int y0, float scale,
                          int tilesPerSide, int tintOn, int tintLevel, float tintStrength, int vibrancyOn,
                          int percentile, int blackEnhance, int autoExposure, int aggressiveness, int cap,
                          int* exposureStrength, int contrastOn, float contrastAmount, int sharpenOn,
                          float sharpenScale, int skinToneOn, SKINTONEVERSION skinToneVersion, float skinToneStrength,
                          int dcfOn, DCFMODE dcfMode, int lightDiffusionOn, int curveSelector, BIASCURVE biasCurve,
                          float biasScale, ZVProgressProc progress, void* context);

// 16-bit from a blob (B, G, R 16-bit samples) into the image; the size is the blob's.
int ApplyImageBlobParamOrig16(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                              float scale, int tintOn, int tintLevel, float tintStrength, int vibrancyOn,
                              int percentile, int blackEnhance, int autoExposure, int aggressiveness, int cap,
                              int* exposureStrength, int contrastOn, float contrastAmount, int sharpenOn,
                              float sharpenScale, int skinToneOn, SKINTONEVERSION skinToneVersion,
                              float skinToneStrength, int dcfOn, DCFMODE dcfMode, int lightDiffusionOn,
                              int curveSelector, BIASCURVE biasCurve, float biasScale, ZVProgressProc progress,
                              void* context);

// The blob window form of the above (area of the image's size from (c0, r0)).
int ApplyImageBlobParamLocalOrig16(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                                   float scale, int r0, int c0, int unused1, int unused2, int tintOn, int tintLevel,
                                   float tintStrength, int vibrancyOn, int percentile, int blackEnhance,
                                   int autoExposure, int aggressiveness, int cap, int* exposureStrength,
                                   int contrastOn, float contrastAmount, int sharpenOn, float sharpenScale,
                                   int skinToneOn, SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn,
                                   DCFMODE dcfMode, int lightDiffusionOn, int curveSelector, BIASCURVE biasCurve,
                                   float biasScale, ZVProgressProc progress, void* context);

// ---- Multi-threaded correction ------------------------------------------------

// Corrects the image in place on a 2 x 2 grid of tiles, one POSIX thread each;
// with more processors than tiles each tile's rows are split further into bands
// on threads of their own (a band thread that cannot start runs on its tile's
// thread; the pixels are the same either way).
// 0 when every tile succeeded; -1 when the task records could not be had, the
// arguments are unusable, or a tile failed; -2 when a tile thread could not be
// created.
// The contrast map must already be in the record when contrast is on (the tiles
// only read it). Bias curves other than 1 .. 3 act as 0 (no skin depth).
int ApplyImageParamMT(ZentrovaImageTransfer* image, void* imageParam, float scale, int tintOn,
                      TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile, int autoExposure,
                      AGGRESSIVENESS aggressiveness, int cap, int exposureStrength, int contrastOn,
                      float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE biasCurve,
                      float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                      SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                      int lightDiffusionOn, int stretch);

// The tiling of a w x h image: tile n (1 .. 4) at (x, y) of size width x height.
struct CorrectionTile {
    int x, y, width, height;
};
CorrectionTile CorrectionTileOf(int n, int width, int height);

// ---- Dispatchers by depth (0 on success, -1 when the driver failed; any depth
// other than 0 or 1 corrects nothing and answers 0) ----------------------------

int ApplyImageParam(ZentrovaImageTransfer* image, void* imageParam, int x0, int y0, float scale, float unusedScale,
                    int tintOn, TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                    int autoExposure, AGGRESSIVENESS aggressiveness, int cap, int* exposureStrength, int contrastOn,
                    float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE biasCurve,
                    float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                    SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                    int lightDiffusionOn, int stretch, ZVProgressProc progress, void* context);

// With a null blob the image is corrected in place (as ApplyImageParam does).
int ApplyImageBlobParam(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0, float scale,
                        int tintOn, TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                        int autoExposure, AGGRESSIVENESS aggressiveness, int cap, int* exposureStrength,
                        int contrastOn, float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance,
                        BIASCURVE biasCurve, float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                        SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                        int lightDiffusionOn, int stretch, ZVProgressProc progress, void* context);

int ApplyImageBlobParamLocal(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                             float scale, int r0, int c0, int unused1, int unused2, int tintOn,
                             TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                             int autoExposure, AGGRESSIVENESS aggressiveness, int cap, int* exposureStrength,
                             int contrastOn, float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance,
                             BIASCURVE biasCurve, float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                             SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                             int lightDiffusionOn, int stretch, ZVProgressProc progress, void* context);

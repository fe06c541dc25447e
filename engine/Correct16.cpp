// One-pass correction of 16-bit images: the stages of the 8-bit driver on samples
// of the working range 0 .. 65280 (8-bit value x 256), with a float value plane,
// full 16-bit tone curves and the contrast map read per pixel.
#include <memory>

#include "engine/BiasCurves.h"
#include "engine/ColorLUT.h"
#include "engine/CorrectionCore.h"
#include "engine/RowBands.h"
#include "engine/Sharpen.h"
#include "engine/SkinTone.h"

namespace {

using namespace zvcorrect;

// 255 x 256. A value clamped to this still fits a uint16_t, so it can index a tone curve of
// kCurve16 entries.
constexpr int kFull16 = 65280;
// One curve entry for each value a uint16_t can take, so a sample cast to uint16_t indexes the
// curves without a range test.
constexpr int kCurve16 = 65536;
constexpr int kMinBandRows = 16;  // fewest rows of a band worth its own thread

}  // namespace

namespace zvcorrect {

// The single-band run: the one that can report progress between stages and build a missing
// contrast map.
int CorrectTile16(ZentrovaImageTransfer* image, const Source& src, ZVIMAGEPARAM* param, const Settings& given) {
    return CorrectTile16Banded(image, src, param, given, 1);
}

// Returns 1 when the tile is corrected or empty, and 0 when the input is refused, scratch runs
// out, a stage fails or the run is cancelled. Refusals come before the first pixel is written; a 0
// from a later stage leaves the image partly corrected, since the stages write in place.
int CorrectTile16Banded(ZentrovaImageTransfer* image, const Source& src, ZVIMAGEPARAM* param, const Settings& given,
                        int bands) {
    if (image == nullptr || param == nullptr || (src.window && src.blob == nullptr)) return 0;
    // A whole-blob source sets the size of the area itself. In the other cases the image does, and
    // a window reads that many pixels from the blob.
    const int width = src.whole ? src.blob->width : image->width;
    const int height = src.whole ? src.blob->height : image->height;
    if (width < 0 || height < 0 || !SourceFits(src, 1, width, height)) return 0;
    const Settings s = ForDepth(given, 1);
    const int bias = s.biasCurve;
    // The map is built from this tile's own value plane, which must be complete first. That is why
    // a missing map rules out bands below.
    const bool buildMap = s.contrastOn && param->contrastValid == 0;
    // The scale test is written as a negation so that a NaN is refused along with zero and
    // negative scales.
    if (s.contrastOn && (!MapUsable(*param, kContrastMapFloat) || !(s.scale > 0.0f))) return 0;

    Prepared prep;
    if (!Prepare(*param, s, kFull16, &prep)) return 0;
    // This comes after the checks, so unusable arguments give 0 even for an empty tile.
    if (width == 0 || height == 0) return 1;  // nothing to correct

    // Without a progress callback, and with the map already made, each stage runs
    // in bands of rows side by side (the sharpening's column passes in bands of
    // columns), one stage after the other: every sample gets the very operations of
    // the stage-by-stage run, so the pixels are the same for any number of bands.
    const int most = std::max(1, height / kMinBandRows);
    // With 100 rows and 8 bands asked for, most is 100 / 16 = 6, so at most 6 bands run. A tile
    // under 32 rows always runs as one band. More than one band also implies that there is no
    // progress callback, which the last stages rely on.
    const int count = (s.progress == nullptr && !buildMap) ? std::clamp(bands, 1, std::min(most, kMaxTileBands)) : 1;
    // Rounded up so that the bands cover every row: 100 rows in 6 bands give 17 rows each, and the
    // last band gets the 15 that remain.
    const int rowsPerBand = height / count + (height % count != 0 ? 1 : 0);
    // Calls stage(band, y0, y1) for the rows y0 up to but not including y1. A stage returns false
    // to report failure.
    const auto inBands = [&](auto&& stage) {
        const auto run = [&](int i) {
            const int y0 = i * rowsPerBand;
            // Rounding up can use up the rows before the last band: 289 rows in 18 bands of 17 are
            // covered by the first 17. A band left without rows counts as done.
            return y0 >= height || stage(i, y0, std::min(height, y0 + rowsPerBand));
        };
        return RunBands(count, run);
    };

    // All scratch is taken before the pixels are touched; it is released before the
    // last progress report.
    auto alloc = std::make_unique<Allocator>();
    auto* c1 = reinterpret_cast<float*>(alloc->AllocatePrivate(kCurve16 * sizeof(float), false));
    auto* c2 = reinterpret_cast<float*>(alloc->AllocatePrivate(kCurve16 * sizeof(float), false));
    // Four bytes per sample for the float plane. A negative size is refused below, before the cast
    // to int.
    const int64_t planeBytes = PlaneBytes(width, height, 4);
    if (c1 == nullptr || c2 == nullptr || planeBytes < 0) return 0;
    auto* v = reinterpret_cast<float*>(alloc->AllocatePrivate(static_cast<int>(planeBytes), false));
    if (v == nullptr) return 0;
    // The builder takes its memory only when a map has to be made, and it is dropped after stage 2
    // so that sharpening runs without it.
    auto builder = std::make_unique<ContrastBuilder16>();
    if (buildMap && !builder->Allocate(width, height)) return 0;
    // A row of the map's ratios (one per band) and each column's map columns and weight.
    int32_t* ratioColumns = nullptr;
    float* ratioRows[kMaxTileBands] = {};
    if (s.contrastOn) {
        // One block serves two uses: the column table comes first, and the ratio row of band 0
        // starts ScratchValues(width) entries into it. The other bands need only a ratio row of
        // their own, because the column table is set up once and shared.
        const int64_t columnBytes = PlaneBytes(width, 4, 4);
        if (columnBytes < 0) return 0;
        ratioColumns = reinterpret_cast<int32_t*>(alloc->AllocatePrivate(static_cast<int>(columnBytes) + 4, false));
        if (ratioColumns == nullptr) return 0;
        ratioRows[0] = reinterpret_cast<float*>(ratioColumns + ContrastRatioRows::ScratchValues(width));
        for (int i = 1; i < count; ++i) {
            const int rowBytes = static_cast<int>(PlaneBytes(width, 1, 4));
            ratioRows[i] = reinterpret_cast<float*>(alloc->AllocatePrivate(rowBytes, false));
            if (ratioRows[i] == nullptr) return 0;
        }
    }
    // The last step that can refuse the tile while its pixels are still untouched. It needs the
    // strength that Prepare worked out.
    if (BuildCurves(c1, c2, s, prep.strength, kCurve16) == 0) return 0;

    auto* rp = static_cast<uint16_t*>(image->data[0]);
    auto* gp = static_cast<uint16_t*>(image->data[1]);
    auto* bp = static_cast<uint16_t*>(image->data[2]);
    // The image gives its steps in bytes; halved, they count 16-bit samples, as the pointer
    // arithmetic below needs.
    const std::ptrdiff_t ps = image->columnBytes / 2, rs = image->rowBytes / 2;

    // Stage 1: tint and levels.
    inBands([&](int, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint16_t* in = nullptr;
            // Without a blob the image is corrected in place. With one, its rows are read from the
            // window's corner (r0, c0) as three interleaved samples per pixel in the order B, G,
            // R, while the results still go to the separate planes of the image.
            if (src.blob != nullptr) {
                in = reinterpret_cast<const uint16_t*>(src.blob->data) +
                     static_cast<std::ptrdiff_t>(src.r0 + y) * (src.blob->rowBytes / 2) +
                     static_cast<std::ptrdiff_t>(src.c0) * 3;
            }
            float* vrow = v + static_cast<std::ptrdiff_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                const std::ptrdiff_t at = At(x, y, ps, rs);
                int R, G, B;
                if (in != nullptr) {
                    B = in[3 * x];
                    G = in[3 * x + 1];
                    R = in[3 * x + 2];
                } else {
                    R = rp[at];
                    G = gp[at];
                    B = bp[at];
                }
                int out[3];
                // TintLevels takes the samples as read. Without tint the offset is taken off here,
                // before Levels. The 8-bit driver looks this up in a table of 256 entries; here it
                // is worked out for each sample.
                if (prep.tint) {
                    TintLevels(prep, 65535, R, G, B, out);
                } else {
                    out[0] = Levels(prep, R - prep.offset);
                    out[1] = Levels(prep, G - prep.offset);
                    out[2] = Levels(prep, B - prep.offset);
                }
                rp[at] = static_cast<uint16_t>(out[0]);
                gp[at] = static_cast<uint16_t>(out[1]);
                bp[at] = static_cast<uint16_t>(out[2]);
                // The value is the largest channel after levels. The image keeps these levelled
                // colours until stage 4 applies the changed value to them, so nothing in between
                // may write the image.
                vrow[x] = static_cast<float>(std::max({out[0], out[1], out[2]}));
            }
        }
        return true;
    });
    if (Cancelled(s, 1)) return 0;

    // Stage 2: tone curves on the value plane (the plane holds 0 .. 65280, so the
    // index never leaves the curves).
    if (!s.contrastOn) {
        inBands([&](int, int y0, int y1) {
            // The plane has no padding between rows, so a band is one unbroken run of indices from
            // width * y0 to width * y1.
            const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(width) * y1;
            for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(width) * y0; i < end; ++i) {
                const auto level = static_cast<uint16_t>(v[i]);
                // The curves hold gains, not output levels: a value of 20000 with a gain of 1.5
                // becomes 30000, while 40000 with a gain of 2 would be 80000 and is held at 65280.
                v[i] = std::clamp(v[i] * c1[level], 0.0f, static_cast<float>(kFull16));
            }
            return true;
        });
    } else {
        // Must run while the plane still holds the values of stage 1, and before the map and its
        // low and high levels are read from param below.
        if (buildMap) builder->Build(v, param);
        const auto* map = static_cast<const float*>(param->contrastMap);
        const float low = static_cast<float>(param->contrastLow);
        const float high = static_cast<float>(param->contrastHigh);
        ContrastRatioRows ratios;
        // The tile's place on the map is its own origin plus the window's corner: with x0 = 100
        // and c0 = 20 the first column is read at 120. All bands share this object, and each
        // writes to its own ratio row.
        const bool mapRead = ratios.Start(ratioColumns, map, s.scale, param->contrastWidth, param->contrastHeight,
                                          s.x0 + src.c0, s.y0 + src.r0, width);
        inBands([&](int band, int y0, int y1) {
            float* ratioRow = ratioRows[band];
            for (int y = y0; y < y1; ++y) {
                float* vrow = v + static_cast<std::ptrdiff_t>(y) * width;
                if (mapRead) {
                    ratios.Row(y, ratioRow);
                } else {
                    std::fill(ratioRow, ratioRow + width, 0.0f);  // what GetContrastRatio reads from no map
                }
                for (int x = 0; x < width; ++x) {
                    const float r = ratioRow[x];
                    // The weight t mixes the two gains at the same level. With t = 0.25, a c1 gain
                    // of 2 and a c2 gain of 1, the gain is 0.5 + 0.75 = 1.25, so 10000 becomes
                    // 12500.
                    const float t = ContrastWeight(r, low, high);
                    const auto level = static_cast<uint16_t>(vrow[x]);
                    vrow[x] = std::clamp(vrow[x] * (t * c1[level] + (1.0f - t) * c2[level]), 0.0f,
                                         static_cast<float>(kFull16));
                }
            }
            return true;
        });
    }
    builder.reset();
    if (Cancelled(s, 2)) return 0;

    // Stage 3: sharpening, with the strength of the whole image.
    if (s.sharpenOn) {
        // A tile must be sharpened like its neighbours, so the strength follows the size of the
        // full picture. A blob gives that size directly; otherwise it is estimated from the tile,
        // so a width of 512 with 4 tiles per side counts as 2048.
        const int fullW = src.blob != nullptr ? src.blob->width : width * s.tilesPerSide;
        const int fullH = src.blob != nullptr ? src.blob->height : height * s.tilesPerSide;
        const float strength = SharpenScalar(fullW, fullH) * s.sharpenScale;
        if (count == 1) {
            Sharpen16S(v, width, height, strength);
        } else {
            // The row passes of all bands come before any column pass, because a column runs
            // through the rows of every band.
            inBands([&](int, int y0, int y1) {
                Sharpen16SRows(v, width, height, strength, y0, y1);
                return true;
            });
            // The column passes in bands of whole column blocks.
            const int blocks = width / kSharpenColumnBlock + (width % kSharpenColumnBlock != 0 ? 1 : 0);
            // Rounded up to whole column blocks: 10 blocks over 4 bands give 3 blocks each, and
            // the last band takes the one that remains.
            const int perBand = (blocks / count + (blocks % count != 0 ? 1 : 0)) * kSharpenColumnBlock;
            const auto columns = [&](int i) {
                const int x0 = i * perBand;
                // With few blocks the last bands can start past the right edge, as with 5 blocks
                // over 4 bands of 2, and then have nothing to do.
                if (x0 < width) Sharpen16SColumns(v, width, height, strength, x0, std::min(width, x0 + perBand));
                return true;
            };
            RunBands(count, columns);
        }
    }
    if (Cancelled(s, 3)) return 0;

    // Stage 4: the value plane back onto the colours.
    if (bias == 0) {
        inBands([&](int, int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const float* vrow = v + static_cast<std::ptrdiff_t>(y) * width;
                for (int x = 0; x < width; ++x) {
                    const std::ptrdiff_t at = At(x, y, ps, rs);
                    // Rewrites the three levelled samples in place from the new value in the
                    // plane, with the top of the working range as the limit.
                    RestoreByRatio(rp + at, gp + at, bp + at, vrow[x], 1.0f, static_cast<float>(kFull16));
                }
            }
            return true;
        });
    } else if (!inBands([&](int, int y0, int y1) {
                   // The pointers are moved to the band's first row, so the call gets the band's
                   // row count and not the tile's. This is the one stage whose result is checked,
                   // and the pixels have already been changed by stage 1 if it fails.
                   return Bias16S(rp + y0 * rs, gp + y0 * rs, bp + y0 * rs, v + static_cast<std::ptrdiff_t>(y0) * width,
                                  width, y1 - y0, static_cast<int>(ps), static_cast<int>(rs),
                                  static_cast<BIASCURVE>(bias), s.biasScale) != 0;
               })) {
        return 0;
    }
    if (Cancelled(s, 4)) return 0;

    // Stage 5: skin tone.
    // Stages 5 and 6 (skin tone, then the colour look-up or light diffusion) act on
    // each pixel alone: with bands, each band takes both in turn.
    const auto skinTone = [&](int y0, int y1) {
        // Unlike the calls of the other stages, this one takes the row count before the width.
        if (s.skinToneOn)
            sdf_modi_skin_ia16(rp + y0 * rs, gp + y0 * rs, bp + y0 * rs, y1 - y0, width, static_cast<int>(ps),
                               static_cast<int>(rs), s.skinToneStrength);
    };
    const auto lookUp = [&](int y0, int y1) {
        // The look-up is handed the light diffusion switch as well, so the separate diffusion pass
        // runs only when the look-up is off.
        if (s.dcfOn) {
            DCF_correction16(s.dcfMode, s.lightDiffusionOn, rp + y0 * rs, gp + y0 * rs, bp + y0 * rs, width, y1 - y0,
                             static_cast<int>(ps), static_cast<int>(rs));
        } else if (s.lightDiffusionOn) {
            LightDiffusion16(rp + y0 * rs, gp + y0 * rs, bp + y0 * rs, width, y1 - y0, static_cast<int>(ps),
                             static_cast<int>(rs));
        }
    };
    // Several bands mean no progress callback, so there is nothing to report between the two
    // stages and they can share one pass over the rows.
    if (count > 1) {
        inBands([&](int, int y0, int y1) {
            skinTone(y0, y1);
            lookUp(y0, y1);
            return true;
        });
        alloc.reset();
        return 1;
    }
    // With a single band the two stages run one after the other over the whole tile, so that a
    // callback can be served between them.
    skinTone(0, height);
    if (Cancelled(s, 5)) return 0;

    // Stage 6: colour look-up or light diffusion.
    lookUp(0, height);
    alloc.reset();
    if (Cancelled(s, 6)) return 0;
    return 1;
}

}  // namespace zvcorrect

// The driver entries: the record of their arguments, once. Their black enhancement
// is already x 256; the stretch always applies.

int ApplyImageParamOrig16(ZentrovaImageTransfer* image, void* imageParam, int x0, int y0, float scale,
                          int tilesPerSide, int tintOn, int tintLevel, float tintStrength, int vibrancyOn,
                          int percentile, int blackEnhance, int autoExposure, int aggressiveness, int cap,
                          int* exposureStrength, int contrastOn, float contrastAmount, int sharpenOn,
                          float sharpenScale, int skinToneOn, SKINTONEVERSION, float skinToneStrength, int dcfOn,
                          DCFMODE dcfMode, int lightDiffusionOn, int curveSelector, BIASCURVE biasCurve,
                          float biasScale, ZVProgressProc progress, void* context) {
    // The empty Source makes the image its own input. The unnamed SKINTONEVERSION argument is not
    // used.
    return CorrectTile16(image, Source{}, static_cast<ZVIMAGEPARAM*>(imageParam),
                         MakeSettings(1, x0, y0, scale, tilesPerSide, tintOn, tintLevel, tintStrength, vibrancyOn,
                                        percentile, blackEnhance, autoExposure, aggressiveness, cap, exposureStrength,
                                        contrastOn, contrastAmount, sharpenOn, sharpenScale, skinToneOn,
                                        skinToneStrength, dcfOn, dcfMode, lightDiffusionOn, curveSelector, biasCurve,
                                        biasScale, 1, progress, context));
}

int ApplyImageBlobParamOrig16(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                              float scale, int tintOn, int tintLevel, float tintStrength, int vibrancyOn,
                              int percentile, int blackEnhance, int autoExposure, int aggressiveness, int cap,
                              int* exposureStrength, int contrastOn, float contrastAmount, int sharpenOn,
                              float sharpenScale, int skinToneOn, SKINTONEVERSION, float skinToneStrength, int dcfOn,
                              DCFMODE dcfMode, int lightDiffusionOn, int curveSelector, BIASCURVE biasCurve,
                              float biasScale, ZVProgressProc progress, void* context) {
    if (blob == nullptr) return 0;
    // The blob sets both the area and the full size used for the sharpening strength, so the tile
    // count is passed as a plain 1.
    return CorrectTile16(image, WholeBlob(blob), static_cast<ZVIMAGEPARAM*>(imageParam),
                         MakeSettings(1, x0, y0, scale, 1, tintOn, tintLevel, tintStrength, vibrancyOn, percentile,
                                        blackEnhance, autoExposure, aggressiveness, cap, exposureStrength, contrastOn,
                                        contrastAmount, sharpenOn, sharpenScale, skinToneOn, skinToneStrength, dcfOn,
                                        dcfMode, lightDiffusionOn, curveSelector, biasCurve, biasScale, 1, progress,
                                        context));
}

// Corrects the part of the blob that starts at row r0 and column c0. The two unnamed integers
// after them are ignored: the size of the part comes from the image.
int ApplyImageBlobParamLocalOrig16(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                                   float scale, int r0, int c0, int, int, int tintOn, int tintLevel,
                                   float tintStrength, int vibrancyOn, int percentile, int blackEnhance,
                                   int autoExposure, int aggressiveness, int cap, int* exposureStrength,
                                   int contrastOn, float contrastAmount, int sharpenOn, float sharpenScale,
                                   int skinToneOn, SKINTONEVERSION, float skinToneStrength, int dcfOn,
                                   DCFMODE dcfMode, int lightDiffusionOn, int curveSelector, BIASCURVE biasCurve,
                                   float biasScale, ZVProgressProc progress, void* context) {
    const Settings s = MakeSettings(1, x0, y0, scale, 1, tintOn, tintLevel, tintStrength, vibrancyOn, percentile,
                                      blackEnhance, autoExposure, aggressiveness, cap, exposureStrength, contrastOn,
                                      contrastAmount, sharpenOn, sharpenScale, skinToneOn, skinToneStrength, dcfOn,
                                      dcfMode, lightDiffusionOn, curveSelector, biasCurve, biasScale, 1, progress,
                                      context);
    return CorrectTile16(image, BlobWindow(blob, r0, c0), static_cast<ZVIMAGEPARAM*>(imageParam), s);
}

// One-pass correction of 8-bit images: levels and tint into the image and a value
// plane of channel maxima (x 128), tone curves on that plane blended by the
// local-contrast map, sharpening of the plane, the plane back onto the colours,
// skin tone, and the colour look-up or light diffusion.
#include <cstdlib>
#include <memory>
#include <optional>

#include "engine/BiasCurves.h"
#include "engine/ColorLUT.h"
#include "engine/CorrectionCore.h"
#include "engine/RowBands.h"
#include "engine/Sharpen.h"
#include "engine/SkinTone.h"

namespace {

using namespace zvcorrect;

constexpr int kBlendRows = 512;  // map value / 128 from -256 to 255

struct Planes {
    uint8_t *r, *g, *b;
    std::ptrdiff_t ps, rs;
    int16_t* m;
    int width, height;
};

// How stage 1 leaves the value plane: the level x 128 (the tone stage follows on
// its own), or already through the tone table, or through the blend table by the
// resampled contrast map.
enum class Tone { kLater, kTable, kBlend };

struct ToneTables {
    const int16_t* tone = nullptr;      // 256 entries, level -> value x 128
    const int16_t* blend = nullptr;     // kBlendRows x 256
    const int16_t* contrast = nullptr;  // the resampled map, rows `width` apart
};

// The blend of the two curves by the contrast weight, for every level and every
// map value / 128 (-256 .. 255).
void FillBlendTable(int16_t* blend, const float* c1, const float* c2, float low, float high) {
    for (int q = 0; q < kBlendRows; ++q) {
        const float t = ContrastWeight(static_cast<float>(q - 256), low, high);
        int16_t* row = blend + q * 256;
        for (int level = 0; level < 256; ++level) {
            const float gain = t * c1[level] + (1.0f - t) * c2[level];
            const float v = std::clamp(static_cast<float>(level) * gain, 0.0f, 255.0f);
            row[level] = static_cast<int16_t>(static_cast<int>(v) * 128);
        }
    }
}

// Stage 1 over all rows: levels (and tint gains) from the image or the blob into
// the image, and the value plane (with the tone stage folded in when it can be).
// Without kStore only the value row is made and the image is left as it is.
template <bool kBlob, bool kTint, Tone kTone, bool kStore = true>
void LevelsRow(int y, int16_t* mrow, const int16_t* crow, const Prepared& prep, const uint8_t* levels,
               const Source& src, const Planes& p, const ToneTables& tables) {
    {
        const uint8_t* in = nullptr;
        if constexpr (kBlob)
            in = src.blob->data + static_cast<std::ptrdiff_t>(src.r0 + y) * src.blob->rowBytes +
                 static_cast<std::ptrdiff_t>(src.c0) * 3;
        uint8_t* r = p.r + y * p.rs;
        uint8_t* g = p.g + y * p.rs;
        uint8_t* b = p.b + y * p.rs;
        std::ptrdiff_t at = 0;
        for (int x = 0; x < p.width; ++x, at += p.ps) {
            int R, G, B;
            if constexpr (kBlob) {
                B = in[3 * x];
                G = in[3 * x + 1];
                R = in[3 * x + 2];
            } else {
                R = r[at];
                G = g[at];
                B = b[at];
            }
            int out[3];
            if constexpr (kTint) {
                TintLevels(prep, 255, R, G, B, out);
            } else {
                out[0] = levels[R];
                out[1] = levels[G];
                out[2] = levels[B];
            }
            if constexpr (kStore) {
                r[at] = static_cast<uint8_t>(out[0]);
                g[at] = static_cast<uint8_t>(out[1]);
                b[at] = static_cast<uint8_t>(out[2]);
            }
            const int level = std::max({out[0], std::max(out[1], out[2])});
            if constexpr (kTone == Tone::kLater) {
                mrow[x] = static_cast<int16_t>(level * 128);
            } else if constexpr (kTone == Tone::kTable) {
                mrow[x] = tables.tone[level];
            } else {
                mrow[x] = tables.blend[(crow[x] / 128 + 256) * 256 + level];
            }
        }
    }
}

template <bool kBlob, bool kTint, Tone kTone>
void LevelsRows(const Prepared& prep, const uint8_t* levels, const Source& src, const Planes& p,
                const ToneTables& tables) {
    for (int y = 0; y < p.height; ++y) {
        const int16_t* crow = nullptr;
        if constexpr (kTone == Tone::kBlend) crow = tables.contrast + static_cast<std::ptrdiff_t>(y) * p.width;
        LevelsRow<kBlob, kTint, kTone>(y, p.m + static_cast<std::ptrdiff_t>(y) * p.width, crow, prep, levels, src,
                                       p, tables);
    }
}

template <bool kBlob, bool kTint>
void LevelsRowsTone(Tone tone, const Prepared& prep, const uint8_t* levels, const Source& src, const Planes& p,
                    const ToneTables& tables) {
    switch (tone) {
        case Tone::kLater: return LevelsRows<kBlob, kTint, Tone::kLater>(prep, levels, src, p, tables);
        case Tone::kTable: return LevelsRows<kBlob, kTint, Tone::kTable>(prep, levels, src, p, tables);
        case Tone::kBlend: return LevelsRows<kBlob, kTint, Tone::kBlend>(prep, levels, src, p, tables);
    }
}

using RowFn = void (*)(int, int16_t*, const int16_t*, const Prepared&, const uint8_t*, const Source&,
                      const Planes&, const ToneTables&);

template <bool kBlob, bool kTint, bool kStore>
RowFn RowFor(Tone tone) {
    switch (tone) {
        case Tone::kLater: return LevelsRow<kBlob, kTint, Tone::kLater, kStore>;
        case Tone::kTable: return LevelsRow<kBlob, kTint, Tone::kTable, kStore>;
        case Tone::kBlend: return LevelsRow<kBlob, kTint, Tone::kBlend, kStore>;
    }
    return nullptr;
}

template <bool kStore>
RowFn RowFor(bool blob, bool tint, Tone tone) {
    if (blob) return tint ? RowFor<true, true, kStore>(tone) : RowFor<true, false, kStore>(tone);
    return tint ? RowFor<false, true, kStore>(tone) : RowFor<false, false, kStore>(tone);
}

constexpr int kBandRows = 16;  // rows of the per-pixel stages that run together

// Rows of each thread's band when the sweep is split into up to `bands` bands: a
// multiple of kBandRows, so that the per-pixel stages see the same 16-row groups
// as in one sweep; the whole tile for one band.
int RowsPerBand(int height, int bands) {
    if (bands <= 1 || height <= kBandRows) return height;
    const int per = height / bands + (height % bands != 0 ? 1 : 0);
    return (per + kBandRows - 1) / kBandRows * kBandRows;
}

// The scratch of one band of the sweep: its finished value rows, its sharpening
// window, its row of the resampled map, and the value rows of its neighbours that
// its sharpening reads (two above, two below), made before any band writes.
struct BandScratch {
    int16_t* m = nullptr;
    int16_t* window = nullptr;
    int16_t* mapRow = nullptr;
    int16_t* halo = nullptr;
};

}  // namespace

namespace zvcorrect {

int CorrectTile8(ZentrovaImageTransfer* image, const Source& src, ZVIMAGEPARAM* param, const Settings& given) {
    return CorrectTile8Banded(image, src, param, given, 1);
}

int CorrectTile8Banded(ZentrovaImageTransfer* image, const Source& src, ZVIMAGEPARAM* param, const Settings& given,
                       int bands) {
    if (image == nullptr || param == nullptr) return 0;
    const int width = src.whole ? src.blob->width : image->width;
    const int height = src.whole ? src.blob->height : image->height;
    if (width < 0 || height < 0 || !SourceFits(src, 0, width, height)) return 0;
    const Settings s = ForDepth(given, 0);
    const int bias = s.biasCurve;
    const bool buildMap = s.contrastOn && param->contrastValid == 0;
    const bool mapOnly = !s.sharpenOn && bias == kBiasTrialOnly;
    if (s.contrastOn && !MapUsable(*param, kContrastMapInt16)) return 0;
    if (s.contrastOn && !mapOnly && !(s.scale > 0.0f)) return 0;

    Prepared prep;
    if (!Prepare(*param, s, 255, &prep)) return 0;
    if (width == 0 || height == 0) return 1;  // nothing to correct

    // All scratch is taken before the pixels are touched.
    Allocator alloc;
    float* c1 = reinterpret_cast<float*>(alloc.AllocatePrivate(256 * sizeof(float), false));
    float* c2 = reinterpret_cast<float*>(alloc.AllocatePrivate(256 * sizeof(float), false));
    // Without a progress callback and with the map already made, the stages run as
    // one sweep down the tile: each row through levels and tone (with its row of
    // the resampled map), into the sharpening window, and in bands of kBandRows
    // through the per-pixel stages, so no whole-tile plane is made. The pixels come
    // out as from the stages one after the other over the whole tile.
    const bool sweep = s.progress == nullptr && !(s.contrastOn && (buildMap || mapOnly));
    const int64_t planeBytes = PlaneBytes(width, sweep ? std::min(height, kBandRows) : height, 2);
    if (c1 == nullptr || c2 == nullptr || planeBytes < 0) return 0;
    auto* m = reinterpret_cast<int16_t*>(alloc.AllocatePrivate(static_cast<int>(planeBytes), false));
    if (m == nullptr) return 0;
    ContrastBuilder8 builder(alloc);
    if (buildMap && !builder.Allocate(width, height)) return 0;
    std::unique_ptr<int16_t, FreeDeleter> contrast;
    int16_t* blend = nullptr;
    if (s.contrastOn && !mapOnly) {
        blend = reinterpret_cast<int16_t*>(alloc.AllocatePrivate(kBlendRows * 256 * sizeof(int16_t), false));
        if (blend == nullptr) return 0;
        const int64_t bytes = sweep ? 2 * static_cast<int64_t>(width) + 16
                                    : 2 * (static_cast<int64_t>(width) * height + width) + 16;
        contrast.reset(static_cast<int16_t*>(std::malloc(static_cast<size_t>(bytes))));
        if (contrast == nullptr) return 0;
    }
    int32_t* mapColumns = nullptr;  // the sweep's resampling steps
    int16_t* window = nullptr;      // the sweep's sharpening rows
    if (sweep) {
        const int64_t columnBytes = PlaneBytes(width, 1, 4, 0) * 3;
        const int64_t windowBytes = PlaneBytes(width, 6, 2);
        if (columnBytes < 0 || windowBytes < 0 || columnBytes > INT32_MAX) return 0;
        if (s.contrastOn) {
            mapColumns = reinterpret_cast<int32_t*>(alloc.AllocatePrivate(static_cast<int>(columnBytes) + 4, false));
            if (mapColumns == nullptr) return 0;
        }
        if (s.sharpenOn) {
            window = reinterpret_cast<int16_t*>(alloc.AllocatePrivate(static_cast<int>(windowBytes) + 2, false));
            if (window == nullptr) return 0;
        }
    }
    if (BuildCurves(c1, c2, s, prep.strength, 256) == 0) return 0;

    auto* rp = static_cast<uint8_t*>(image->data[0]);
    auto* gp = static_cast<uint8_t*>(image->data[1]);
    auto* bp = static_cast<uint8_t*>(image->data[2]);
    const std::ptrdiff_t ps = image->columnBytes, rs = image->rowBytes;

    // The tone stage needs only the level of each pixel and, with contrast, the
    // map resampled onto the tile. Unless the map is still to be built from this
    // very value plane, it is folded into stage 1.
    int16_t tone[256];
    ToneTables tables;
    Tone toneMode = Tone::kLater;
    const auto resampleMap = [&]() {
        ScaleContrast16(static_cast<const int16_t*>(param->contrastMap), contrast.get(), width, height, s.scale,
                        s.x0 + src.c0, s.y0 + src.r0, param->contrastWidth, param->contrastHeight);
        FillBlendTable(blend, c1, c2, static_cast<float>(param->contrastLow), static_cast<float>(param->contrastHigh));
        tables.blend = blend;
        tables.contrast = contrast.get();
    };
    if (!s.contrastOn) {
        for (int i = 0; i < 256; ++i) {
            const float v = std::clamp(static_cast<float>(i) * c1[i], 0.0f, 255.0f);
            tone[i] = static_cast<int16_t>(static_cast<double>(v) * 128.0);
        }
        tables.tone = tone;
        toneMode = Tone::kTable;
    } else if (!buildMap && !mapOnly) {
        toneMode = Tone::kBlend;
        if (!sweep) resampleMap();
    }

    // Stage 1: tint and levels.
    uint8_t levels[256];
    for (int i = 0; i < 256; ++i) levels[i] = static_cast<uint8_t>(Levels(prep, i - prep.offset));
    const Planes planes{rp, gp, bp, ps, rs, m, width, height};
    const float sharpenStrength = [&]() {
        const int fullW = src.blob != nullptr ? src.blob->width : width * s.tilesPerSide;
        const int fullH = src.blob != nullptr ? src.blob->height : height * s.tilesPerSide;
        return SharpenScalar(fullW, fullH) * s.sharpenScale;
    }();
    const RatioDivisors divisors;
    const auto toColour = [&](int y0, int rows, const int16_t* values) {
        if (bias == 0) {
            for (int y = y0; y < y0 + rows; ++y) {
                const int16_t* mrow = values + static_cast<std::ptrdiff_t>(y - y0) * width;
                uint8_t* r = rp + y * rs;
                uint8_t* g = gp + y * rs;
                uint8_t* b = bp + y * rs;
                std::ptrdiff_t at = 0;
                for (int x = 0; x < width; ++x, at += ps) divisors.Restore(r + at, g + at, b + at, mrow[x]);
            }
        } else if (bias != kBiasTrialOnly) {
            return Bias8S(rp + y0 * rs, gp + y0 * rs, bp + y0 * rs, values, width,
                          rows, image->columnBytes, image->rowBytes, static_cast<BIASCURVE>(bias), s.biasScale) != 0;
        }
        return true;
    };
    const auto skinTone = [&](int y0, int rows) {
        if (s.skinToneOn)
            sdf_modi_skin_ia8(rp + y0 * rs, gp + y0 * rs, bp + y0 * rs, rows, width, image->columnBytes,
                              image->rowBytes, s.skinToneStrength);
    };
    const auto lookUp = [&](int y0, int rows) {
        if (s.dcfOn) {
            DCF_correction8(s.dcfMode, s.lightDiffusionOn, rp + y0 * rs, gp + y0 * rs, bp + y0 * rs, width, rows,
                            image->columnBytes, image->rowBytes);
        } else if (s.lightDiffusionOn) {
            LightDiffusion8(rp + y0 * rs, gp + y0 * rs, bp + y0 * rs, width, rows, image->columnBytes,
                            image->rowBytes);
        }
    };

    // The stages as one sweep (see `sweep` above), split into bands of rows that run
    // on threads of their own. The rows of a band depend on nothing outside it but
    // the value rows two either side that its sharpening reads; those are made from
    // the untouched pixels before any band starts, so the pixels come out the same
    // for any number of bands.
    if (sweep) {
        const RowFn levelsRow = RowFor<true>(src.blob != nullptr, prep.tint, toneMode);
        const RowFn valueRow = RowFor<false>(src.blob != nullptr, prep.tint, toneMode);
        ContrastRows16 mapRows;
        if (toneMode == Tone::kBlend) {
            FillBlendTable(blend, c1, c2, static_cast<float>(param->contrastLow), static_cast<float>(param->contrastHigh));
            tables.blend = blend;
            if (mapRows.Start(mapColumns, static_cast<const int16_t*>(param->contrastMap), width, height, s.scale,
                              s.x0 + src.c0, s.y0 + src.r0, param->contrastWidth, param->contrastHeight) == 0)
                return 0;
        }
        const int rowsPerBand = RowsPerBand(height, std::clamp(bands, 1, kMaxTileBands));
        const int count = height / rowsPerBand + (height % rowsPerBand != 0 ? 1 : 0);
        const bool halo = s.sharpenOn && count > 1;
        BandScratch scratch[kMaxTileBands];
        scratch[0] = {m, window, contrast.get(), nullptr};
        for (int i = 0; i < count; ++i) {
            BandScratch& bs = scratch[i];
            const auto take = [&](int64_t bytes) {
                return reinterpret_cast<int16_t*>(alloc.AllocatePrivate(static_cast<int>(bytes), false));
            };
            if (i > 0) {
                bs.m = take(planeBytes);
                if (bs.m == nullptr) return 0;
                if (s.sharpenOn && (bs.window = take(PlaneBytes(width, 6, 2) + 2)) == nullptr) return 0;
                if (toneMode == Tone::kBlend && (bs.mapRow = take(2 * static_cast<int64_t>(width) + 16)) == nullptr)
                    return 0;
            }
            if (halo && (bs.halo = take(PlaneBytes(width, 4, 2))) == nullptr) return 0;
        }
        // The neighbours' value rows, before any pixel is written.
        const auto haloRow = [&](const BandScratch& bs, int b0, int b1, int y) {
            return bs.halo + static_cast<std::ptrdiff_t>(y < b0 ? y - (b0 - 2) : 2 + y - b1) * width;
        };
        for (int i = 0; halo && i < count; ++i) {
            const int b0 = i * rowsPerBand, b1 = std::min(height, b0 + rowsPerBand);
            for (int y = Sharpen1616Rows::FirstInput(b0); y < Sharpen1616Rows::EndInput(b1, height); ++y) {
                if (y >= b0 && y < b1) continue;
                if (toneMode == Tone::kBlend) mapRows.Row(y, scratch[i].mapRow);
                valueRow(y, haloRow(scratch[i], b0, b1, y), scratch[i].mapRow, prep, levels, src, planes, tables);
            }
        }
        // The per-pixel stages of a group of rows row by row while the row is in
        // cache; skin depth, which works out its curves on each call, over the group.
        const bool depthOverBand = bias != 0 && bias != kBiasTrialOnly;
        const SkinToneRows8 skinRows(s.skinToneStrength);
        const auto runBand = [&](int i) {
            const BandScratch& bs = scratch[i];
            const int b0 = i * rowsPerBand, b1 = std::min(height, b0 + rowsPerBand);
            std::optional<Sharpen1616Rows> sharpen;
            if (s.sharpenOn) sharpen.emplace(bs.window, width, height, sharpenStrength, b0, b1);
            int groupStart = b0, filled = 0;  // the group of finished value rows in bs.m
            const auto finish = [&]() {
                if (filled == 0) return true;
                if (depthOverBand && !toColour(groupStart, filled, bs.m)) return false;
                for (int k = 0; k < filled; ++k) {
                    const int y = groupStart + k;
                    if (!depthOverBand) toColour(y, 1, bs.m + static_cast<std::ptrdiff_t>(k) * width);
                    if (s.skinToneOn) skinRows.Row(rp + y * rs, gp + y * rs, bp + y * rs, width, image->columnBytes);
                    lookUp(y, 1);
                }
                groupStart += filled;
                filled = 0;
                return true;
            };
            const int firstIn = sharpen ? Sharpen1616Rows::FirstInput(b0) : b0;
            const int endIn = sharpen ? Sharpen1616Rows::EndInput(b1, height) : b1;
            for (int y = firstIn; y < endIn; ++y) {
                int16_t* slot = bs.m + static_cast<std::ptrdiff_t>(filled) * width;
                int16_t* value = sharpen ? sharpen->Next() : slot;
                if (y < b0 || y >= b1) {
                    const int16_t* row = haloRow(bs, b0, b1, y);
                    std::copy(row, row + width, value);
                } else {
                    if (toneMode == Tone::kBlend) mapRows.Row(y, bs.mapRow);
                    levelsRow(y, value, bs.mapRow, prep, levels, src, planes, tables);
                }
                if (!sharpen || sharpen->Push(slot)) {
                    if (++filled == kBandRows && !finish()) return false;
                }
            }
            while (sharpen && sharpen->Drain(bs.m + static_cast<std::ptrdiff_t>(filled) * width)) {
                if (++filled == kBandRows && !finish()) return false;
            }
            return finish();
        };
        return RunBands(count, runBand) ? 1 : 0;
    }

    if (src.blob != nullptr) {
        prep.tint ? LevelsRowsTone<true, true>(toneMode, prep, levels, src, planes, tables)
                  : LevelsRowsTone<true, false>(toneMode, prep, levels, src, planes, tables);
    } else {
        prep.tint ? LevelsRowsTone<false, true>(toneMode, prep, levels, src, planes, tables)
                  : LevelsRowsTone<false, false>(toneMode, prep, levels, src, planes, tables);
    }
    if (Cancelled(s, 1)) return 0;

    // Stage 2: tone curves on the value plane, where stage 1 could not apply them.
    if (s.contrastOn && toneMode == Tone::kLater) {
        if (buildMap) builder.Build(m, param);
        if (!mapOnly) {
            resampleMap();
            const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(width) * height;
            const int16_t* sp = contrast.get();
            for (std::ptrdiff_t i = 0; i < count; ++i) m[i] = blend[(sp[i] / 128 + 256) * 256 + m[i] / 128];
        }
    }
    contrast.reset();
    if (Cancelled(s, 2)) return 0;

    // Stage 3: sharpening, with the strength of the whole image.
    if (s.sharpenOn) Sharpen1616S(m, width, height, sharpenStrength);
    if (Cancelled(s, 3)) return 0;

    // Stages 4 to 6 act on each pixel alone. Without a callback to report between
    // them they run band by band while the band is in cache; with one, stage by
    // stage over the whole area. The pixels come out the same.
    if (s.progress == nullptr) {
        for (int y0 = 0; y0 < height; y0 += kBandRows) {
            const int rows = std::min(kBandRows, height - y0);
            if (!toColour(y0, rows, m + static_cast<std::ptrdiff_t>(y0) * width)) return 0;
            skinTone(y0, rows);
            lookUp(y0, rows);
        }
        return 1;
    }
    if (!toColour(0, height, m)) return 0;
    if (Cancelled(s, 4)) return 0;
    skinTone(0, height);
    if (Cancelled(s, 5)) return 0;
    lookUp(0, height);
    if (Cancelled(s, 6)) return 0;
    return 1;
}

}  // namespace zvcorrect

// The driver entries: the record of their arguments, once.

int ApplyImageUnifiedParam8(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0, float scale,
                            int tilesPerSide, int tintOn, int tintLevel, float tintStrength, int vibrancyOn,
                            int percentile, int blackEnhance, int autoExposure, int aggressiveness, int cap,
                            int* exposureStrength, int contrastOn, float contrastAmount, int sharpenOn,
                            float sharpenScale, int skinToneOn, SKINTONEVERSION, float skinToneStrength, int dcfOn,
                            DCFMODE dcfMode, int lightDiffusionOn, int curveSelector, BIASCURVE biasCurve,
                            float biasScale, int stretch, ZVProgressProc progress, void* context) {
    return CorrectTile8(image, WholeBlob(blob), static_cast<ZVIMAGEPARAM*>(imageParam),
                        MakeSettings(0, x0, y0, scale, tilesPerSide, tintOn, tintLevel, tintStrength, vibrancyOn,
                                       percentile, blackEnhance, autoExposure, aggressiveness, cap, exposureStrength,
                                       contrastOn, contrastAmount, sharpenOn, sharpenScale, skinToneOn,
                                       skinToneStrength, dcfOn, dcfMode, lightDiffusionOn, curveSelector, biasCurve,
                                       biasScale, stretch, progress, context));
}

int ApplyImageUnifiedParamLocal8(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                                 float scale, int r0, int c0, int, int, int tilesPerSide, int tintOn, int tintLevel,
                                 float tintStrength, int vibrancyOn, int percentile, int blackEnhance,
                                 int autoExposure, int aggressiveness, int cap, int* exposureStrength, int contrastOn,
                                 float contrastAmount, int sharpenOn, float sharpenScale, int skinToneOn,
                                 SKINTONEVERSION, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                                 int lightDiffusionOn, int curveSelector, BIASCURVE biasCurve, float biasScale,
                                 int stretch, ZVProgressProc progress, void* context) {
    const Settings s = MakeSettings(0, x0, y0, scale, tilesPerSide, tintOn, tintLevel, tintStrength, vibrancyOn,
                                      percentile, blackEnhance, autoExposure, aggressiveness, cap, exposureStrength,
                                      contrastOn, contrastAmount, sharpenOn, sharpenScale, skinToneOn,
                                      skinToneStrength, dcfOn, dcfMode, lightDiffusionOn, curveSelector, biasCurve,
                                      biasScale, stretch, progress, context);
    return CorrectTile8(image, BlobWindow(blob, r0, c0), static_cast<ZVIMAGEPARAM*>(imageParam), s);
}

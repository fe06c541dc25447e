// What the plug-in hands the editor bundle and the analysis: the filter area as
// bitmaps. The bundle itself is not built yet, so the editor and the About window
// are not shown: a run that asks for the editor counts as cancelled.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pipeline/PrecalcParams.h"
#include "psplugin/Plugin.h"
#include "psplugin/Scaling.h"

namespace {

constexpr int kSmallMaxDim = 1200;

ZentrovaImageTransfer BitmapTransfer(Bitmap& b) {
    const int bps = b.BytesPerSample();
    ZentrovaImageTransfer t{};
    t.depth = bps != 1 ? 1 : 0;
    t.width = b.width;
    t.height = b.height;
    t.columnBytes = 4 * bps;
    t.rowBytes = static_cast<int32_t>(b.BytesPerRow());
    t.data[0] = b.pixels.data();
    t.data[1] = b.pixels.data() + bps;
    t.data[2] = b.pixels.data() + 2 * bps;
    return t;
}

}  // namespace

bool DoUI(FilterRecord*, bool, PrecalcParams*) {
    std::fputs("Orcada: the editor is not available in this build; the run is cancelled\n", stderr);
    return false;
}

void DoAbout(AboutRecord*) { std::fputs("Orcada: the About window is not available in this build\n", stderr); }

void ZVPluginErrorMessage_NotEnoughMemory() {
    std::fputs("Zentrova Plug-in: there is not enough memory to correct this image.\n", stderr);
}

Bitmap LoadImageFromSDKFull(FilterRecord* fr, ZentrovaImageTransfer* zvit, bool to8bit) {
    const VRect filter = GetFilterRect(fr);
    const int width = std::max(0, filter.right - filter.left), height = std::max(0, filter.bottom - filter.top);
    const int bits = fr->depth < 1 ? 8 : fr->depth;
    std::fprintf(stderr, "Params to create bitmap\n");
    if (fr->bigDocumentData != nullptr)
        std::fprintf(stderr, "pixelsWide = %d\npixelsHigh = %d\n", fr->bigDocumentData->imageSize32.h,
                     fr->bigDocumentData->imageSize32.v);
    std::fprintf(stderr, "bitsPerSample = %d\nsamplesPerPixel = %d\nhasAlpha = 0\nisPlanar = 0\n"
                         "colorSpaceName = %s\nbytesPerRow = %d\nbitsPerPixel = %d\n",
                 fr->depth, fr->planes, mapImageModeToColorSpace(fr->imageMode) ? mapImageModeToColorSpace(fr->imageMode) : "(none)",
                 fr->inRowBytes, 3 * bits);

    SetInRect(fr, filter);
    SetOutRect(fr, filter);
    SetMaskRect(fr, filter);
    fr->inLoPlane = 0;
    fr->inHiPlane = 2;
    fr->inputRate = kRateOne;
    fr->maskRate = kRateOne;
    const OSErr r = Advance(fr);
    if (r != noErr) {
        std::fprintf(stderr, "gFilterRecord->advanceState() != noErr)\n");
        *gResult = r;
    }
    if (zvit != nullptr) *zvit = FastBufferTransfer();

    // The host's pixels as RGBA at the document's depth (opaque, so premultiplied
    // values are the samples); 16-bit samples are converted to the engine's range
    // here, the one conversion of this fetch.
    Bitmap full;
    full.bitsPerSample = bits == 16 ? 16 : 8;
    if (r != noErr || fr->inData == nullptr || width == 0 || height == 0) return full;
    full.width = width;
    full.height = height;
    full.pixels.resize(full.ByteCount());
    const auto* in = static_cast<const uint8_t*>(fr->inData);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = in + static_cast<ptrdiff_t>(y) * fr->inRowBytes;
        uint8_t* dst = full.Row(y);
        if (full.bitsPerSample == 8) {
            for (int x = 0; x < width; ++x, src += 3, dst += 4) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                dst[3] = 255;
            }
        } else {
            for (int x = 0; x < width; ++x, src += 6, dst += 8) {
                uint16_t s[4];
                std::memcpy(s, src, 6);
                for (int c = 0; c < 3; ++c) s[c] = HostToEngine16(s[c]);
                s[3] = 65535;
                std::memcpy(dst, s, 8);
            }
        }
    }
    const int bps = to8bit ? 8 : full.bitsPerSample;
    if (bps == full.bitsPerSample) return full;
    return ScaledBitmap(full, std::max(width, height), bps);
}

Bitmap LoadImageFromSDK(const Bitmap& full, PrecalcParams* cache, bool to8bit) {
    if (full.Empty()) return {};
    Bitmap small = ScaledBitmap(full, kSmallMaxDim, to8bit ? 8 : full.bitsPerSample);
    if (cache == nullptr) return small;
    Bitmap fullCopy = full;  // the analysis takes mutable records
    ZentrovaImageTransfer fullRecord = BitmapTransfer(fullCopy), smallRecord = BitmapTransfer(small);
    cache->precalculateParams(&fullRecord, &smallRecord, -1, "", false, gFilterRecord, true, true, true, true);
    return small;
}

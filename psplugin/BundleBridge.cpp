// The bridge to the editor bundle OrcadaBundle.so, loaded at run time from the
// plug-in's own folder, and what the plug-in hands it and the analysis: the filter
// area as bitmaps.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bundle/OrcadaBundleInterface.h"
#include "pipeline/PrecalcParams.h"
#include "psplugin/Plugin.h"
#include "psplugin/Scaling.h"

namespace {

// Size limit given to ScaledBitmap for the reduced copy that the editor and the analysis use.
constexpr int kSmallMaxDim = 1200;

// Describes interleaved RGBA as three planes that share one buffer. With 16-bit samples bps is 2,
// so a pixel step is 8 bytes and the planes start at bytes 0, 2 and 4; the alpha at byte 6 is left
// out. The record borrows the pixels, so the bitmap must outlive it and must not be resized
// meanwhile.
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

constexpr const char* kBundleFileName = "OrcadaBundle.so";

// Asks the loader which module holds PluginMain, so the result depends on where the plug-in lies
// and not on the host's working directory. A module at /a/b/x.so gives /a/b/OrcadaBundle.so; a
// name without a slash gives the current folder, and a failed lookup gives an empty string.
std::string BundlePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PluginMain), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string folder = info.dli_fname;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    return folder + "/" + kBundleFileName;
}

// Returns the bundle's call table, or null after printing the reason. The table is kept only when
// version and size both match, since a call through a different layout would reach the wrong
// function.
const OrcadaBundleInterface* LoadBundle() {
    // Kept for the life of the process once loaded, as hosts keep their modules; a
    // failed load is tried again on the next call.
    static const OrcadaBundleInterface* loaded = nullptr;
    if (loaded != nullptr) return loaded;
    const std::string path = BundlePath();
    if (path.empty()) {
        std::fputs("Orcada: the plug-in's own folder cannot be found; the editor bundle is not loaded\n", stderr);
        return nullptr;
    }
    // Clears any older error, so that the text read after a failure belongs to this load.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of an editor session;
    // RTLD_LOCAL keeps the bundle's symbols from being used to resolve libraries loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "Orcada: the editor bundle %s cannot be loaded: %s\n", path.c_str(), why ? why : "unknown reason");
        return nullptr;
    }
    const auto factory = reinterpret_cast<OrcadaBundleFactoryProc>(dlsym(module, ORCADA_BUNDLE_FACTORY_NAME));
    if (factory == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "Orcada: the editor bundle %s has no %s: %s\n", path.c_str(), ORCADA_BUNDLE_FACTORY_NAME,
                     why ? why : "unknown reason");
        dlclose(module);
        return nullptr;
    }
    const OrcadaBundleInterface* table = factory();
    if (table == nullptr || table->interfaceVersion != kOrcadaBundleInterfaceVersion) {
        // Printed before dlclose, because the table may lie in the module's own memory. A null
        // table is reported as version -1.
        std::fprintf(stderr, "Orcada: the editor bundle %s has interface version %d, this plug-in needs %d\n",
                     path.c_str(), table ? table->interfaceVersion : -1, int{kOrcadaBundleInterfaceVersion});
        dlclose(module);
        return nullptr;
    }
    if (table->structSize != static_cast<int32_t>(sizeof(OrcadaBundleInterface))) {
        std::fprintf(stderr, "Orcada: the editor bundle %s has a call table of %d bytes, this plug-in needs %d\n",
                     path.c_str(), table->structSize, static_cast<int>(sizeof(OrcadaBundleInterface)));
        dlclose(module);
        return nullptr;
    }
    loaded = table;
    return loaded;
}

// A new editor controller, or null (said on standard error).
OrcadaBundleController* NewController(const OrcadaBundleInterface* bundle) {
    std::fprintf(stderr, "controller class = %s, ret = %d\n", ORCADA_BUNDLE_NIB_NAME, 0);
    OrcadaBundleController* c = bundle->createController(ORCADA_BUNDLE_ID, ORCADA_BUNDLE_NIB_NAME);
    if (c == nullptr) std::fputs("Orcada: the editor bundle could not make its controller\n", stderr);
    return c;
}

// Borrows the pixels of b and copies nothing, so b must stay alive and unchanged while the result
// is in use.
OrcadaBundleBitmap BundleBitmap(const Bitmap& b) {
    return {b.width, b.height, b.bitsPerSample, static_cast<int32_t>(b.BytesPerRow()), b.pixels.data()};
}

}  // namespace

// Runs one editor session and returns true only when the user confirmed. A bundle or controller
// that cannot be had returns false, just as a cancel does, but leaves gParams untouched.
bool DoUI(FilterRecord* fr, bool paramsRead, PrecalcParams* cache) {
    const OrcadaBundleInterface* bundle = LoadBundle();
    if (bundle == nullptr) return false;
    OrcadaBundleController* c = NewController(bundle);
    if (c == nullptr) return false;

    bundle->presetsLoad(c, nullptr);
    if (paramsRead) bundle->presetsLoadMatchingToParams(c, &gParams);
    bundle->startReporting(c);
    bundle->setFilterRecord(c, fr);

    ZentrovaImageTransfer zvit{};
    // Fetched at 8 bits per sample. This bitmap and the small one live to the end of the function,
    // past releaseController, so the pixel pointers handed to the bundle stay valid for the whole
    // session.
    const Bitmap full = LoadImageFromSDKFull(fr, &zvit, true);
    bundle->setImageTransfer(c, &zvit);
    // Also fills the cache when there is one and the image is not empty, so it has to come before
    // setPrecalcParams.
    const Bitmap small = LoadImageFromSDK(full, cache, true);
    bundle->setPrecalcParams(c, cache);
    const OrcadaBundleBitmap smallBitmap = BundleBitmap(small), fullBitmap = BundleBitmap(full);
    bundle->setOriginalImage(c, &smallBitmap);
    bundle->setOriginalImageFull(c, &fullBitmap);

    bundle->prepareWindow(c, ORCADA_BUNDLE_FRAME_NAME);
    bundle->fitWindow(c);
    bundle->presetsSetPluginDidLoad(c);
    bundle->setPresets(c);
    bundle->setDontShowTip(c, 0);

    bundle->showWindow(c);
    const bool cancelled = bundle->wasCancelled(c) != 0;
    // The camera model text stays the plug-in's own: the bundle's dies with its
    // controller.
    char* const cameraModel = gParams.sCameraModel;
    if (!cancelled) {
        bundle->presetsSave(c);
        bundle->reportUsage(c, ORCADA_BUNDLE_EVENT_IMAGE_SAVED, 1);
        // The chosen record, master strength included, becomes the working one.
        ParametersZV chosen;
        // Starts from the current parameters, so the bundle is handed a filled record to write the
        // choice into.
        chosen.CopyParams(&gParams);
        bundle->chosenParameters(c, &chosen);
        gParams.CopyParams(&chosen);
    } else if (gHaveConfirmedParams) {
        // A cancelled editor leaves the parameters of the last run that rendered,
        // so that "repeat filter" applies what the user last accepted.
        gParams.CopyParams(&gConfirmedParams);
    }
    // Done on both paths, since either copy above may have replaced the pointer, and before the
    // controller is released.
    gParams.sCameraModel = cameraModel;
    bundle->stopReporting(c);
    bundle->releaseController(c);
    return !cancelled;
}

void DoAbout(AboutRecord*) {
    const OrcadaBundleInterface* bundle = LoadBundle();
    if (bundle == nullptr) return;
    OrcadaBundleController* c = NewController(bundle);
    if (c == nullptr) return;
    bundle->showAbout(c, 1);
    bundle->releaseController(c);
}

// Falls back to standard error when the bundle cannot be loaded, so the message is given either
// way.
void ZVPluginErrorMessage_NotEnoughMemory() {
    if (const OrcadaBundleInterface* bundle = LoadBundle()) {
        bundle->alertNotEnoughMemory();
        return;
    }
    std::fputs("Zentrova Plug-in: there is not enough memory to correct this image. Close other documents, or "
               "select a smaller area and apply the filter to it.\n", stderr);
}

// Fetches the filter area from the host in a single advance and copies it into a bitmap of its
// own. A failed advance stores the host's error in *gResult and returns an empty bitmap, as do a
// missing buffer and an empty area.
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

    // The rectangles, planes and rates form the request that the host answers in Advance, so they
    // must all be set before it. Planes 0 to 2 bring three interleaved samples per pixel, which
    // the copy loops below rely on.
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
    // Width and height come before the resize, because ByteCount takes the size from them.
    full.width = width;
    full.height = height;
    full.pixels.resize(full.ByteCount());
    const auto* in = static_cast<const uint8_t*>(fr->inData);
    for (int y = 0; y < height; ++y) {
        // Rows are found by the host's stride, which may be longer than the pixels of a row. The
        // wider type matters for large images: row 30000 at 90000 bytes each starts at
        // 2,700,000,000, beyond a 32-bit int.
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
                // Copied through a local array because the host's bytes need not be aligned for
                // 16-bit access. Six bytes come in and eight go out, the last two being the alpha.
                std::memcpy(s, src, 6);
                for (int c = 0; c < 3; ++c) s[c] = HostToEngine16(s[c]);
                s[3] = 65535;
                std::memcpy(dst, s, 8);
            }
        }
    }
    const int bps = to8bit ? 8 : full.bitsPerSample;
    if (bps == full.bitsPerSample) return full;
    // The limit equals the image's own longer side, so only the sample depth is meant to change:
    // 4000 by 3000 passes 4000.
    return ScaledBitmap(full, std::max(width, height), bps);
}

// Makes the reduced copy and, given a cache, runs the analysis on both sizes. An empty image
// returns an empty bitmap and leaves the cache as it was.
Bitmap LoadImageFromSDK(const Bitmap& full, PrecalcParams* cache, bool to8bit) {
    if (full.Empty()) return {};
    Bitmap small = ScaledBitmap(full, kSmallMaxDim, to8bit ? 8 : full.bitsPerSample);
    if (cache == nullptr) return small;
    // Holds a second full-size image in memory until the analysis returns.
    Bitmap fullCopy = full;  // the analysis takes mutable records
    ZentrovaImageTransfer fullRecord = BitmapTransfer(fullCopy), smallRecord = BitmapTransfer(small);
    cache->precalculateParams(&fullRecord, &smallRecord, -1, "", false, gFilterRecord, true, true, true, true);
    return small;
}

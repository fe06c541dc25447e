// The four-tile multi-threaded correction and the dispatchers by sample depth.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>

#include "engine/CorrectionCore.h"
#include "engine/RowBands.h"
#include "engine/WorkerThread.h"

namespace {

// Tiles are numbered from 1 to kTiles on a grid of kTilesPerSide by kTilesPerSide, so this must
// stay the square of the constant below. CorrectionTileOf has the 2 x 2 layout written into its
// arithmetic and has to change with both.
constexpr int kTiles = 4;
constexpr int kTilesPerSide = 2;
// Marks a task whose thread has not stored a result yet. It differs from the 0 and -1 that
// thread_start stores and, being non-zero, would count as a failure in the join loop.
constexpr int kPending = 999;

// One thread's private working record. It is filled before the thread starts and must stay alive
// and in place until the join, because the thread holds its address and settings points back into
// it at strength.
struct TileTask {
    pthread_t thread;
    ZentrovaImageTransfer tile;  // depth, size and steps of the tile; channels of its pixel (0, 0)
    ZVIMAGEPARAM* param;
    zvcorrect::Settings settings;  // placed at the tile; strength pointing at `strength`
    int strength;                  // the manual strength; the driver's write-back is not read
    int bands;                     // bands of rows the tile's sweep is split into
    int result;
};

// Runs one tile in place (an empty Source means no blob) and leaves the outcome in the record
// rather than in the thread's return value. CorrectImageMT has already turned away depths other
// than 0 and 1, so the second branch means depth 1.
void* thread_start(void* record) {
    auto* t = static_cast<TileTask*>(record);
    const int ok = t->tile.depth == 0
                       ? zvcorrect::CorrectTile8Banded(&t->tile, zvcorrect::Source{}, t->param, t->settings, t->bands)
                       : zvcorrect::CorrectTile16Banded(&t->tile, zvcorrect::Source{}, t->param, t->settings, t->bands);
    // The tile drivers answer non-zero for success; the multi-threaded entry answers 0 for it, so
    // the sense is turned round here.
    t->result = ok != 0 ? 0 : -1;
    return nullptr;
}

ZVIMAGEPARAM* Record(void* p) { return static_cast<ZVIMAGEPARAM*>(p); }

// The processors this process may run on (as taskset leaves them), else the
// machine's.
int UsableProcessors() {
    // Pid 0 asks for the calling thread's mask. The set has a fixed size, so the call can fail on
    // a machine with more processors than it holds; the count of cores then stands in.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    return WorkerThread::NumCores();
}

// Bands per tile for a thread count (0: the usable processors).
int BandsPerTile(int threads) {
    // Zero and negative thread counts both mean the usable processors.
    const int n = threads > 0 ? threads : UsableProcessors();
    // Division rounded up, so that no processor is left without a band: 6 threads give 1 + 1 = 2
    // bands per tile, 8 give 2, and 1 gives 0 + 1 = 1.
    return std::clamp(n / kTiles + (n % kTiles != 0 ? 1 : 0), 1, zvcorrect::kMaxTileBands);
}

}  // namespace

// Tiles run left to right, then down. The right and lower tiles take the odd column and row, so
// the four cover the image without gap or overlap: 5 x 3 gives 2 x 1 at (0, 0), 3 x 1 at (2, 0), 2
// x 2 at (0, 1) and 3 x 2 at (2, 1). A side of 1 gives the first tiles a size of 0.
CorrectionTile CorrectionTileOf(int n, int width, int height) {
    const int w1 = width / 2, h1 = height / 2;
    const int c = (n - 1) % 2, r = (n - 1) / 2;
    return {c * w1, r * h1, c == 0 ? w1 : width - w1, r == 0 ? h1 : height - h1};
}

namespace zvcorrect {

// Checks the arguments, gives each tile its own record, starts the threads, then joins those that
// started before freeing the records. The pixels are shared but the tile areas do not overlap.
int CorrectImageMT(ZentrovaImageTransfer* image, ZVIMAGEPARAM* param, const Settings& s) {
    if (image == nullptr) return -1;
    // Tested before the parameter record, so an unsupported depth answers 0 even when param is
    // null.
    if (image->depth != 0 && image->depth != 1) return 0;  // left uncorrected
    if (param == nullptr || s.exposureStrength == nullptr || image->width < 0 || image->height < 0) return -1;
    // The tiles only read the record: with contrast on its map must be there, and
    // of the kind this depth reads.
    if (s.contrastOn &&
        (param->contrastValid == 0 || !MapUsable(*param, image->depth == 0 ? kContrastMapInt16 : kContrastMapFloat)))
        return -1;

    auto* tasks = static_cast<TileTask*>(std::calloc(kTiles, sizeof(TileTask)));
    if (tasks == nullptr) return -1;
    const int bands = BandsPerTile(s.threads);
    int started = 0;
    bool creationFailed = false;
    for (int n = 1; n <= kTiles; ++n) {
        TileTask& t = tasks[n - 1];
        const CorrectionTile area = CorrectionTileOf(n, image->width, image->height);
        t.tile = *image;
        t.tile.width = area.width;
        t.tile.height = area.height;
        // The steps are in bytes, and are widened before multiplying so that a large image does
        // not overflow int. With columnBytes 3 and rowBytes 300, a tile at (50, 20) starts 150 +
        // 6000 = 6150 bytes on; the same shift serves every channel pointer.
        const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(image->columnBytes) * area.x +
                                      static_cast<std::ptrdiff_t>(image->rowBytes) * area.y;
        for (auto& channel : t.tile.data) channel = static_cast<unsigned char*>(channel) + offset;
        t.param = param;
        // Prepare writes through exposureStrength when automatic exposure is on. A copy per tile
        // keeps the threads from writing to one shared int, and leaves the caller's value as it
        // was.
        t.strength = *s.exposureStrength;
        t.settings = s;
        // The tile's place in the whole image replaces the origin given in s, so
        // position-dependent steps such as sampling the contrast map can line up across tiles.
        t.settings.x0 = area.x;
        t.settings.y0 = area.y;
        t.settings.tilesPerSide = kTilesPerSide;
        t.settings.exposureStrength = &t.strength;
        // Skin depth acts only for bias curves 1 .. 3; anything else, the analysis
        // trial's value too, means none.
        t.settings.biasCurve = EffectiveBias(s.biasCurve, false);
        // Without a callback the tiles cannot call into the caller's code from several threads at
        // once; this form therefore reports no progress and cannot be cancelled.
        t.settings.progress = nullptr;
        t.settings.context = nullptr;
        t.bands = bands;
        t.result = kPending;
        // Later tiles are not tried after a failure, but those already running finish their work,
        // so a result of -2 can leave the image partly corrected.
        if (pthread_create(&t.thread, nullptr, thread_start, &t) != 0) {
            creationFailed = true;
            break;
        }
        ++started;
    }
    int result = 0;
    // Only the first `started` records hold a valid thread handle. The join must come before
    // reading result, which the thread writes without a lock, and before the free below.
    for (int i = 0; i < started; ++i) {
        pthread_join(tasks[i].thread, nullptr);
        if (result == 0 && tasks[i].result != 0) result = tasks[i].result;
    }
    std::free(tasks);
    // A thread that could not be created outranks a tile's own failure.
    return creationFailed ? -2 : result;
}

}  // namespace zvcorrect

// ---- The entries: the record of their arguments, once ---------------------------

int ApplyImageParamMT(ZentrovaImageTransfer* image, void* imageParam, float scale, int tintOn,
                      TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile, int autoExposure,
                      AGGRESSIVENESS aggressiveness, int cap, int exposureStrength, int contrastOn,
                      float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE biasCurve,
                      float biasScale, int sharpenOn, float sharpenScale, int skinToneOn, SKINTONEVERSION,
                      float skinToneStrength, int dcfOn, DCFMODE dcfMode, int lightDiffusionOn, int stretch) {
    using zvcorrect::CurveSelectorOf;
    // The address of the by-value exposureStrength is good for the whole call, since the threads
    // are joined before it returns. MakeSettings takes blackEnhance straight after percentile,
    // unlike this entry's own list; both neighbours are int, so a swap would compile unnoticed.
    return zvcorrect::CorrectImageMT(
        image, Record(imageParam),
        zvcorrect::MakeSettings(0, 0, 0, scale, kTilesPerSide, tintOn, tintLevel, tintStrength, vibrancyOn, percentile,
                                blackEnhance, autoExposure, aggressiveness, cap, &exposureStrength, contrastOn,
                                contrastAmount, sharpenOn, sharpenScale, skinToneOn, skinToneStrength, dcfOn, dcfMode,
                                lightDiffusionOn, CurveSelectorOf(contrastMode), biasCurve, biasScale, stretch,
                                nullptr, nullptr));
}

int ApplyImageParam(ZentrovaImageTransfer* image, void* imageParam, int x0, int y0, float scale, float,
                    int tintOn, TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                    int autoExposure, AGGRESSIVENESS aggressiveness, int cap, int* exposureStrength, int contrastOn,
                    float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE biasCurve,
                    float biasScale, int sharpenOn, float sharpenScale, int skinToneOn, SKINTONEVERSION,
                    float skinToneStrength, int dcfOn, DCFMODE dcfMode, int lightDiffusionOn, int stretch,
                    ZVProgressProc progress, void* context) {
    using zvcorrect::CurveSelectorOf;
    // The caller's exposureStrength pointer is handed on, so an automatic strength can be written
    // back through it, unlike in the multi-threaded entry. The unnamed float and SKINTONEVERSION
    // arguments have no effect.
    return zvcorrect::CorrectImage(
        image, zvcorrect::Source{}, Record(imageParam),
        zvcorrect::MakeSettings(0, x0, y0, scale, 1, tintOn, tintLevel, tintStrength, vibrancyOn, percentile,
                                blackEnhance, autoExposure, aggressiveness, cap, exposureStrength, contrastOn,
                                contrastAmount, sharpenOn, sharpenScale, skinToneOn, skinToneStrength, dcfOn, dcfMode,
                                lightDiffusionOn, CurveSelectorOf(contrastMode), biasCurve, biasScale, stretch,
                                progress, context));
}

int ApplyImageBlobParam(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0, float scale,
                        int tintOn, TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                        int autoExposure, AGGRESSIVENESS aggressiveness, int cap, int* exposureStrength,
                        int contrastOn, float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance,
                        BIASCURVE biasCurve, float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                        SKINTONEVERSION, float skinToneStrength, int dcfOn, DCFMODE dcfMode, int lightDiffusionOn,
                        int stretch, ZVProgressProc progress, void* context) {
    using zvcorrect::CurveSelectorOf;
    // With a null blob the image is corrected in place.
    return zvcorrect::CorrectImage(
        image, zvcorrect::WholeBlob(blob), Record(imageParam),
        zvcorrect::MakeSettings(0, x0, y0, scale, 1, tintOn, tintLevel, tintStrength, vibrancyOn, percentile,
                                blackEnhance, autoExposure, aggressiveness, cap, exposureStrength, contrastOn,
                                contrastAmount, sharpenOn, sharpenScale, skinToneOn, skinToneStrength, dcfOn, dcfMode,
                                lightDiffusionOn, CurveSelectorOf(contrastMode), biasCurve, biasScale, stretch,
                                progress, context));
}

int ApplyImageBlobParamLocal(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                             float scale, int r0, int c0, int, int, int tintOn, TINTCORRECTION tintLevel,
                             float tintStrength, int vibrancyOn, int percentile, int autoExposure,
                             AGGRESSIVENESS aggressiveness, int cap, int* exposureStrength, int contrastOn,
                             float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE biasCurve,
                             float biasScale, int sharpenOn, float sharpenScale, int skinToneOn, SKINTONEVERSION,
                             float skinToneStrength, int dcfOn, DCFMODE dcfMode, int lightDiffusionOn, int stretch,
                             ZVProgressProc progress, void* context) {
    using zvcorrect::CurveSelectorOf;
    // One tile per side: the window is corrected as a single area, with x0 and y0 passed on
    // unchanged and the blob offset kept apart in the source.
    const zvcorrect::Settings s = zvcorrect::MakeSettings(
        0, x0, y0, scale, 1, tintOn, tintLevel, tintStrength, vibrancyOn, percentile, blackEnhance, autoExposure,
        aggressiveness, cap, exposureStrength, contrastOn, contrastAmount, sharpenOn, sharpenScale, skinToneOn,
        skinToneStrength, dcfOn, dcfMode, lightDiffusionOn, CurveSelectorOf(contrastMode), biasCurve, biasScale,
        stretch, progress, context);
    // The window's row comes before its column here, the reverse of the x, y order used for the
    // origin.
    return zvcorrect::CorrectImage(image, zvcorrect::BlobWindow(blob, r0, c0), Record(imageParam), s);
}

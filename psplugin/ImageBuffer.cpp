// The plug-in's image buffer of the filter area, the 16-bit range conversions and
// the final render over the buffer.
//
// 16-bit samples: the host delivers and expects 0 .. 32768, the engine works in
// 0 .. 65535. Every fetch into the plug-in's own memory (the image buffer, the
// analysis copy, the editor's bitmaps) converts while it copies, so each sample is
// converted exactly once whatever the host serves (fresh samples on every fetch, or
// the same buffer again); the host's input buffer is never changed. The samples
// written back are converted once, in the host's output buffer, by TweakOutData.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/EngineBuffers.h"
#include "pipeline/PrecalcParams.h"
#include "pipeline/Stages.h"
#include "psplugin/Plugin.h"

namespace {

// Moves the filter area from the host into a tightly packed buffer of three interleaved planes,
// corrects it there and copies it back. CreateImageBufferFast allocates the buffer and records its
// size in gData, ResetImageBufferFastMethod fills it, DoFilterFast renders over it and
// CopyImageBufferFastMethod hands the rows to the host. The order matters, because the later steps
// read the gData fields the earlier ones set. Fetch and copy failures land in *gResult, while
// DoFilterFast reports its own by returning false.
int BytesPerSample(const FilterRecord* fr) { return fr->depth / 8; }

// An inverted rectangle counts as empty: left 20 and right 10 give 0, not -10, so sizes and loop
// bounds built on it never go negative.
int RectWidth(const VRect& r) { return std::max(0, r.right - r.left); }
int RectHeight(const VRect& r) { return std::max(0, r.bottom - r.top); }

// Asks the host for the filter rectangle in all three rectangles, planes 0 to 2 in
// and out, rates 1.0.
OSErr FetchFilterRect(FilterRecord* fr) {
    const VRect filter = GetFilterRect(fr);
    SetInRect(fr, filter);
    SetOutRect(fr, filter);
    SetMaskRect(fr, filter);
    fr->inLoPlane = 0;
    fr->inHiPlane = 2;
    fr->outLoPlane = 0;
    fr->outHiPlane = 2;
    fr->inputRate = kRateOne;
    fr->maskRate = kRateOne;
    // The host reads the rectangles, planes and rates during this call, so they must all be set
    // before it.
    return Advance(fr);
}

// Converts `count` 16-bit samples in place, one rule per direction.
template <uint16_t (*Rule)(uint16_t)>
void ConvertSamples(uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint16_t v;
        // memcpy instead of a uint16_t pointer, because p is a byte pointer with no promise of
        // 2-byte alignment.
        std::memcpy(&v, p + 2 * i, 2);
        // To the engine 16384 becomes 32768, and the top value 32768 becomes 65535 because
        // doubling it would wrap to 0. The way back halves, with 65535 giving 32768, so an
        // untouched sample returns to its exact host value.
        v = Rule(v);
        std::memcpy(p + 2 * i, &v, 2);
    }
}

template <uint16_t (*Rule)(uint16_t)>
void ConvertRect(void* data, int32_t rowBytes, const VRect& r, int planes) {
    if (data == nullptr) return;
    // Samples, not bytes: 100 pixels of 3 planes are 300 samples. Only these are converted, and
    // any padding up to rowBytes stays as it is.
    const size_t samples = static_cast<size_t>(RectWidth(r)) * static_cast<size_t>(planes);
    for (int y = 0; y < RectHeight(r); ++y)
        ConvertSamples<Rule>(static_cast<uint8_t*>(data) + static_cast<ptrdiff_t>(y) * rowBytes, samples);
}

// A host buffer holding a copy of the image buffer: the unprocessed image of the
// opacity blend.
struct HostCopy {
    // A non-null id means the buffer is allocated, locked and owned here. There is no destructor,
    // so the holder has to call Release; a second call does nothing.
    BufferID id = nullptr;
    uint8_t* data = nullptr;
    void Release(FilterRecord* fr) {
        if (id == nullptr) return;
        fr->bufferProcs->unlockProc(id);
        fr->bufferProcs->freeProc(id);
        id = nullptr;
        data = nullptr;
    }
};

// All four procedures are tested together, so code behind this check can allocate, lock, unlock
// and free without further tests.
bool HasBufferProcs(const FilterRecord* fr) {
    const BufferProcs* b = fr->bufferProcs;
    return b != nullptr && b->allocateProc != nullptr && b->lockProc != nullptr && b->unlockProc != nullptr &&
           b->freeProc != nullptr;
}

HostCopy CopyIntoHostBuffer(FilterRecord* fr, const uint8_t* src, int64_t bytes) {
    HostCopy c;
    // allocateProc takes a 32-bit size, so a larger copy is not attempted. Every failure here
    // returns an empty HostCopy, which the caller recognises by its null data.
    if (!HasBufferProcs(fr) || bytes > INT32_MAX) return c;
    if (fr->bufferProcs->allocateProc(static_cast<int32_t>(bytes), &c.id) != noErr || c.id == nullptr) {
        c.id = nullptr;
        return c;
    }
    c.data = reinterpret_cast<uint8_t*>(fr->bufferProcs->lockProc(c.id, 1));
    if (c.data == nullptr) {
        // The lock failed, so the buffer is freed without an unlock.
        fr->bufferProcs->freeProc(c.id);
        c.id = nullptr;
        return c;
    }
    std::memcpy(c.data, src, static_cast<size_t>(bytes));
    return c;
}

}  // namespace

int64_t ImageBufferBytes(int64_t planes, int64_t width, int64_t height, int64_t depth) {
    if (planes <= 0 || width <= 0 || height <= 0 || depth <= 0) return 0;
    // The 64-bit parameters keep the product from wrapping before it is compared with INT32_MAX.
    // Three planes of 100 x 50 at 16 bits give 30000 bytes.
    return planes * width * height * depth / 8;
}

// Converts the host's buffer in place, so it may run only once per fetch: a second pass would turn
// 1000 into 2000 and then 4000. ResetImageBufferFastMethod converts its own copy instead.
void TweakInData(FilterRecord* fr) {
    if (fr->depth != 16 || fr->inData == nullptr) return;
    ConvertRect<HostToEngine16>(fr->inData, fr->inRowBytes, GetInRect(fr), fr->inHiPlane + 1 - fr->inLoPlane);
}

void TweakOutData(FilterRecord* fr) {
    if (fr->depth != 16 || fr->outData == nullptr) return;
    ConvertRect<EngineToHost16>(fr->outData, fr->outRowBytes, GetOutRect(fr), fr->outHiPlane + 1 - fr->outLoPlane);
}

BufferOutcome CreateImageBufferFast() {
    const VRect filter = GetFilterRect(gFilterRecord);
    const int w = RectWidth(filter), h = RectHeight(filter);
    const int64_t size = ImageBufferBytes(gFilterRecord->planes, w, h, gFilterRecord->depth);
    gData->fastBufferId = nullptr;
    gData->fastBuffer = nullptr;
    // Both buffer fields are already null here, so a refusal cannot leave pointers from an earlier
    // run. The size fields are left unchanged.
    if (size > INT32_MAX) return BufferOutcome::TooLarge;
    gData->width = w;
    gData->height = h;
    gData->pixelCount = w * h;  // fits: size does
    gData->fastBufferSize = static_cast<int32_t>(size);
    if (!HasBufferProcs(gFilterRecord)) return BufferOutcome::Refused;
    BufferID id = nullptr;
    if (gFilterRecord->bufferProcs->allocateProc(gData->fastBufferSize, &id) != noErr || id == nullptr)
        return BufferOutcome::Refused;
    gData->fastBufferId = id;
    gData->fastBuffer = reinterpret_cast<uint8_t*>(gFilterRecord->bufferProcs->lockProc(id, 1));
    if (gData->fastBuffer == nullptr) return BufferOutcome::Refused;  // Start frees the id
    return BufferOutcome::Ready;
}

void ResetImageBufferFastMethod() {
    if (gData->fastBuffer == nullptr) return;
    const OSErr r = FetchFilterRect(gFilterRecord);
    if (r != noErr) {
        *gResult = r;
        return;
    }
    const int h = gData->height;
    if (h <= 0 || gData->width <= 0) return;
    if (gFilterRecord->inData == nullptr) {
        *gResult = filterBadParameters;  // the host served no pixels for a non-empty area
        return;
    }
    const int bps = BytesPerSample(gFilterRecord);
    // Length of a packed row in the image buffer: 100 pixels of 3 planes at 16 bits take 600
    // bytes. The host's rows advance by inRowBytes, which may differ, hence the copy row by row.
    const size_t rowLength = static_cast<size_t>(gFilterRecord->inHiPlane + 1 - gFilterRecord->inLoPlane) *
                             static_cast<size_t>(gData->width) * static_cast<size_t>(bps);
    for (int y = 0; y < h; ++y) {
        uint8_t* dst = gData->fastBuffer + rowLength * static_cast<size_t>(y);
        std::memcpy(dst, static_cast<const uint8_t*>(gFilterRecord->inData) + static_cast<ptrdiff_t>(y) * gFilterRecord->inRowBytes,
                    rowLength);
        if (gFilterRecord->depth == 16) ConvertSamples<HostToEngine16>(dst, rowLength / 2);
    }
}

// Asks for the output rectangle again and fills it from the image buffer. The filter area must
// still have the size the buffer was made for, since the row length comes from the current
// rectangle.
void CopyImageBufferFastMethod() {
    const VRect filter = GetFilterRect(gFilterRecord);
    SetInRect(gFilterRecord, filter);
    SetOutRect(gFilterRecord, filter);
    SetMaskRect(gFilterRecord, filter);
    gFilterRecord->outLoPlane = 0;
    gFilterRecord->outHiPlane = 2;
    const OSErr r = Advance(gFilterRecord);
    if (r != noErr) {
        *gResult = r;
        return;
    }
    const int h = RectHeight(filter), w = RectWidth(filter);
    if (h <= 0 || w <= 0) return;
    if (gFilterRecord->outData == nullptr || gData->fastBuffer == nullptr) {
        *gResult = filterBadParameters;
        return;
    }
    const size_t rowLength = static_cast<size_t>(gFilterRecord->outHiPlane + 1 - gFilterRecord->outLoPlane) *
                             static_cast<size_t>(w) * static_cast<size_t>(BytesPerSample(gFilterRecord));
    for (int y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t*>(gFilterRecord->outData) + static_cast<ptrdiff_t>(y) * gFilterRecord->outRowBytes,
                    gData->fastBuffer + rowLength * static_cast<size_t>(y), rowLength);
    // Runs after the copy and on the host's output only, so the image buffer stays in the engine's
    // range.
    TweakOutData(gFilterRecord);
}

// Unlocks before freeing and then clears both fields, so calling it again, or without a buffer,
// does no harm.
void DeleteImageBufferFast() {
    if (gData->fastBufferId != nullptr && HasBufferProcs(gFilterRecord)) {
        gFilterRecord->bufferProcs->unlockProc(gData->fastBufferId);
        gFilterRecord->bufferProcs->freeProc(gData->fastBufferId);
    }
    gData->fastBufferId = nullptr;
    gData->fastBuffer = nullptr;
}

ZentrovaImageTransfer FastBufferTransfer() {
    const int bps = BytesPerSample(gFilterRecord);
    ZentrovaImageTransfer t{};
    t.depth = gFilterRecord->depth != 8 ? 1 : 0;
    t.width = gData->width;
    t.height = gData->height;
    // Interleaved layout: at 16 bits and width 100 a row is 600 bytes, a pixel 6, and the three
    // planes start at offsets 0, 2 and 4.
    t.rowBytes = 3 * bps * gData->width;
    t.columnBytes = 3 * bps;
    t.data[0] = gData->fastBuffer;
    t.data[1] = gData->fastBuffer + bps;
    t.data[2] = gData->fastBuffer + 2 * bps;
    return t;
}

bool ScaledImageTransfer(ZentrovaImageTransfer* out, FilterRecord* fr, uint8_t* buffer, size_t capacity,
                         PrecalcParams* cache) {
    ZentrovaImageTransfer zvit{};
    // Remembered so that a code already in *gResult is not mistaken for a failure of this fetch.
    const int16_t before = *gResult;
    const Bitmap full = LoadImageFromSDKFull(fr, &zvit, false);
    if (*gResult != before && *gResult != noErr) return false;  // the fetch failed: the host's code stands
    const Bitmap small = LoadImageFromSDK(full, cache, false);
    if (small.Empty() || small.ByteCount() > capacity) return false;
    std::memcpy(buffer, small.pixels.data(), small.ByteCount());
    const int bps = small.BytesPerSample();
    out->depth = bps != 1 ? 1 : 0;
    out->width = small.width;
    out->height = small.height;
    // The copy is RGBA, so pixels are four samples apart although only the first three are
    // described. *out points into `buffer`, which must outlive it.
    out->columnBytes = 4 * bps;
    out->rowBytes = static_cast<int32_t>(small.BytesPerRow());
    out->data[0] = buffer;
    out->data[1] = buffer + bps;
    out->data[2] = buffer + 2 * bps;
    return true;
}

// The blob always goes, while the analysis goes only on request. Nulling the pointers makes
// ApplyZentrova build them anew.
void FreeZVMemory(bool alsoAnalysis) {
    if (m_pImageBlob != nullptr) {
        _FreeImageBlob(m_pImageBlob);
        m_pImageBlob = nullptr;
    }
    if (alsoAnalysis && m_pImageParam != nullptr) {
        _FreeImageParam(m_pImageParam);
        m_pImageParam = nullptr;
    }
}

bool DoFilterFast(PrecalcParams* cache) {
    // Every decision reads this copy: the master strength applied, the opacity in
    // 0 .. 100 (a replayed value may lie outside).
    ParametersZV p;
    p.CopyWithUberStrength(&gParams, gParams.iUber - 100);
    p.iOpacity = std::clamp(p.iOpacity, 0, 100);
    ReportProgress(1, 10);

    ZentrovaImageTransfer image = FastBufferTransfer();
    // The steps and the trace line match those of a full run, but analysis and correction are
    // skipped.
    if (image.width <= 0 || image.height <= 0) {
        // Nothing to correct: an empty filter area.
        for (int step = 2; step <= 6; ++step) ReportProgress(step, 10);
        std::fputs("Before ApplyRedEye", stderr);
        return true;
    }
    // Opacity 0 turns off noise, tone and red-eye work. The face step depends on doFB() alone.
    const bool noise = p.bNoiseRemoval && p.iOpacity > 0;
    const bool tone = p.doZV() && p.iOpacity > 0;
    const bool redEye = p.eRedEye != 0 && p.iOpacity > 0;
    const bool faces = p.doFB();

    // An analysis in the cache is reused only for 8-bit documents; other depths analyse again on
    // each run.
    if (cache->getPrecalcZV() == nullptr || gFilterRecord->depth != 8) {
        // Room for the largest scaled copy: 1200 x 1200 pixels of 4 samples are 5760000 bytes at 8
        // bits and 11520000 at 16.
        const size_t capacity = gFilterRecord->depth == 16 ? 11520000 : 5760000;
        std::unique_ptr<uint8_t, decltype(&std::free)> buffer(static_cast<uint8_t*>(std::malloc(capacity)), &std::free);
        if (!buffer) return false;
        ZentrovaImageTransfer small{};
        // The null cache makes this call only scale; the analysis into `cache` follows in
        // precalculateParams, while `buffer` is still alive.
        if (!ScaledImageTransfer(&small, gFilterRecord, buffer.get(), capacity, nullptr)) return false;
        if (!cache->precalculateParams(&image, &small, -1, "", false, gFilterRecord, tone, noise, redEye, faces))
            return false;
    }
    // The shot facts the analysis recorded (none known here).
    p.iISO = cache->precalcISO;
    p.sCameraModel = nullptr;

    HostCopy unprocessed;
    // At 100 the original is not needed, and at 0 noise and tone are already off. The copy must be
    // taken before DoNoise changes the pixels.
    const bool blend = p.iOpacity >= 1 && p.iOpacity <= 99;
    if (blend)
        unprocessed = CopyIntoHostBuffer(gFilterRecord, gData->fastBuffer,
                                         static_cast<int64_t>(image.rowBytes) * image.height);

    ReportProgress(2, 10);
    if (noise) DoNoise(p, cache, &image, true, -1, "", gFilterRecord);
    ReportProgress(3, 10);
    if (tone) {
        // Manual and automatic exposure exclude each other: with bExposure set and iStrength 40,
        // bASS 0 passes 40 and false, while bASS 1 passes 0 and true.
        int exposure = p.bExposure && !p.bASS ? p.iStrength : 0;
        DoZentrova(p, &image, cache, gFilterRecord, p.bExposure && p.bASS, &exposure);
    }
    ReportProgress(4, 10);
    // If no copy could be made, the blend is skipped and the corrected pixels stay as they are.
    if (blend && unprocessed.data != nullptr) {
        ZentrovaImageTransfer before = image;
        // The copy has the same layout, so each plane keeps its offset from the start of the image
        // buffer.
        for (int i = 0; i < 3; ++i)
            before.data[i] = unprocessed.data + (static_cast<uint8_t*>(image.data[i]) - gData->fastBuffer);
        DoBlend(&before, &image, p.iOpacity);
    }
    // Red-eye and face work come after the blend, so the opacity does not weaken them and the
    // original can go now.
    unprocessed.Release(gFilterRecord);
    ReportProgress(5, 10);
    std::fputs("Before ApplyRedEye", stderr);
    if (redEye) DoRedEye(cache, &image);
    ReportProgress(6, 10);
    if (faces) DoSFB(p, &image, false, true, true, cache);
    return true;
}

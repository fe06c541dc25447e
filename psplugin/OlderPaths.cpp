// Older functions of the plug-in's image handling that no live run calls: the
// per-plane 8-bit buffer, the whole-image tone correction through the engine's
// single-call form, and small helpers.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/EngineEntry.h"
#include "psplugin/Plugin.h"

namespace {

// Keeps an 8-bit interleaved copy of the filter area, built plane by plane, next to a tone
// correction that runs on the other, full-depth buffer. CreateImageBuffer sets the dimensions
// through CreateImageBase and allocates, ResetImageBufferNormalMethod fills the buffer and
// DeleteImageBuffer releases it, in that order. ApplyZentrova instead needs gData->fastBuffer
// filled beforehand and keeps its engine objects in globals between calls. The remaining functions
// are independent queries on the parameters or the filter record.
int Width(const VRect& r) { return std::max(0, r.right - r.left); }
int Height(const VRect& r) { return std::max(0, r.bottom - r.top); }

}  // namespace

// Writes the same gData dimensions that CreateImageBufferFast sets, so both paths share them.
void CreateImageBase() {
    const VRect filter = GetFilterRect(gFilterRecord);
    gData->width = Width(filter);
    gData->height = Height(filter);
    gData->pixelCount = gData->width * gData->height;
}

bool CreateImageBuffer() {
    CreateImageBase();
    gData->normalBufferId = nullptr;
    gData->normalBuffer = nullptr;
    // One byte per sample whatever the document's depth: 3 planes of 200 x 100 pixels take 60000
    // bytes.
    const int64_t bytes = static_cast<int64_t>(gFilterRecord->planes) * gData->pixelCount;
    const BufferProcs* b = gFilterRecord->bufferProcs;
    if (b == nullptr || bytes > INT32_MAX) return false;
    BufferID id = nullptr;
    if (b->allocateProc(static_cast<int32_t>(bytes), &id) != noErr || id == nullptr) return false;
    gData->normalBufferId = id;
    gData->normalBuffer = reinterpret_cast<uint8_t*>(b->lockProc(id, 1));
    // When the lock fails the id stays in gData, so DeleteImageBuffer can still release the
    // buffer.
    return gData->normalBuffer != nullptr;
}

void ResetImageBufferNormalMethod() {
    if (gData->normalBuffer == nullptr) return;
    FilterRecord* fr = gFilterRecord;
    const VRect filter = GetFilterRect(fr);
    const int w = Width(filter), h = Height(filter);
    for (int plane = 0; plane < 3; ++plane) {
        SetInRect(fr, filter);
        // Equal low and high planes make the host deliver a single plane, so source samples lie
        // side by side.
        fr->inLoPlane = fr->inHiPlane = static_cast<int16_t>(plane);
        fr->inputRate = kRateOne;
        const OSErr r = Advance(fr);
        if (r != noErr) {
            *gResult = r;
            return;
        }
        // Must follow each fetch and precede the reads below, which expect 16-bit samples in the
        // engine's range. It ignores other depths and null data.
        TweakInData(fr);
        if (fr->inData == nullptr) continue;
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = static_cast<const uint8_t*>(fr->inData) + static_cast<ptrdiff_t>(y) * fr->inRowBytes;
            // Starts at this plane's slot in the row and steps by 3. With w 100, row 2 of plane 1
            // starts at 601, and x 5 lands at 616.
            uint8_t* dst = gData->normalBuffer + (static_cast<size_t>(y) * w) * 3 + plane;
            for (int x = 0; x < w; ++x, dst += 3) {
                if (fr->depth == 8) {
                    *dst = src[x];
                } else if (fr->depth == 16) {
                    uint16_t v;
                    // The high byte of the engine value is kept: host 16384 was doubled to 32768
                    // and becomes 128.
                    std::memcpy(&v, src + 2 * x, 2);
                    *dst = static_cast<uint8_t>(v >> 8);
                } else {
                    float v;
                    // Floats are clamped to 0 .. 1 first, since converting an out-of-range value
                    // to a byte is undefined. The fraction is cut off: 0.5 gives 127.
                    std::memcpy(&v, src + 4 * x, 4);
                    *dst = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
                }
            }
        }
    }
}

void DeleteImageBuffer() {
    if (gData->normalBufferId != nullptr) {
        gFilterRecord->bufferProcs->unlockProc(gData->normalBufferId);
        gFilterRecord->bufferProcs->freeProc(gData->normalBufferId);
    }
    gData->normalBufferId = nullptr;
    gData->normalBuffer = nullptr;
}

// Corrects the image buffer in one engine call and returns true when that call gives 0.
bool ApplyZentrova() {
    if (gData->fastBuffer == nullptr) return false;
    ZentrovaImageTransfer image = FastBufferTransfer();
    const ParametersZV& p = gParams;
    std::fprintf(stderr,
                 "ApplyZentrova: tint %d (%.2f), vibrancy %d (%d), exposure %d auto %d strength %d, contrast %d "
                 "(%.2f), sharpen %d (%.2f), skin tone %d (%.2f), colour filter %d (%d), diffusion %d\n",
                 p.bTint, p.fTintScale, p.bTCC, p.iTCC, p.bExposure, p.bASS, p.iStrength, p.bContrast, p.fContrast,
                 p.bSharpen, p.shrp_scal_1, p.bSkinToneCorr, p.fSkinToneScale, p.bDCF, p.eDCFMode, p.bLightDiffusion);
    // Blob and analysis are made only when absent and reused by later calls, so FreeZVMemory has
    // to drop them before a different image is corrected.
    if (m_pImageBlob == nullptr) m_pImageBlob = _AllocImageBlob(&image);
    if (m_pImageBlob == nullptr) return false;
    if (m_pImageParam == nullptr) m_pImageParam = _CalcImageBlobParam(m_pImageBlob, 0, nullptr, nullptr);
    if (m_pImageParam == nullptr) return false;
    // Mode 2 passes 0, mode 1 passes 1 only with exposure or contrast on, and other modes pass 1.
    const int dynamicRange = p.iDynamicRangeMode == 2   ? 0
                             : p.iDynamicRangeMode == 1 ? ((p.bExposure || p.bContrast) ? 1 : 0)
                                                        : 1;
    int strength = p.bExposure && !p.bASS ? p.iStrength : 0;
    // Values are fitted to the call here: iBlackEnhance 0 becomes 1 and 300 becomes 254, while
    // iSkinDepth 40 becomes 0.4, or 0 with curve 0 when fSkinDepth is off.
    return _ApplyImageBlobParam(&image, m_pImageBlob, m_pImageParam, 0, 0, 1.0f, p.bTint, TINT_LEVEL3, p.fTintScale,
                                p.bTCC, p.iTCC, p.bExposure && p.bASS, static_cast<AGGRESSIVENESS>(p.iAggressive),
                                p.iGovernor, &strength, p.bContrast, p.fContrast,
                                static_cast<CONTRASTMODE>(p.iDynamicRangeMode), std::clamp(p.iBlackEnhance, 1, 254),
                                static_cast<BIASCURVE>(p.fSkinDepth ? p.iSkinDepthMode : 0),
                                p.fSkinDepth ? static_cast<float>(p.iSkinDepth) / 100.0f : 0.0f, p.bSharpen,
                                p.shrp_scal_1, p.bSkinToneCorr, SKINTONE_V0, p.fSkinToneScale, p.bDCF,
                                static_cast<DCFMODE>(p.eDCFMode), p.bLightDiffusion, dynamicRange, nullptr,
                                nullptr) == 0;
}

// True when at least one tone or colour switch is on; noise, red-eye and face settings do not
// count.
bool usesZV() {
    const ParametersZV& p = gParams;
    return p.bTint || p.bTCC || p.bExposure || p.bContrast || p.bSharpen || p.bSkinToneCorr || p.bDCF ||
           p.bLightDiffusion || p.fSkinDepth;
}

int Share_InitScale(VRect a, VRect b) {
    const int bw = b.right - b.left, bh = b.bottom - b.top;
    if (bw <= 0 || bh <= 0) return 1;
    // The larger of the two side ratios, never below 1. For a 3000 x 2000 `a` and a 1000 x 1000
    // `b` it is 3, so the result is 301; an `a` that fits inside `b` gives 101.
    const double ratio = std::max({1.0, static_cast<double>(a.bottom - a.top) / bh,
                                   static_cast<double>(a.right - a.left) / bw});
    return static_cast<int>(100.0 * ratio) + 1;
}

bool CheckIfCorrectInput() {
    return gFilterRecord != nullptr &&
           (gFilterRecord->imageMode == plugInModeRGBColor || gFilterRecord->imageMode == plugInModeRGB48 ||
            gFilterRecord->imageMode == plugInModeRGB96);
}

// Describes the host's own input buffer without copying, so the record is usable only while inData
// stays valid. The data must hold three interleaved planes.
ZentrovaImageTransfer FullImageTransfer() {
    const FilterRecord* fr = gFilterRecord;
    const int bps = fr->depth / 8;
    ZentrovaImageTransfer t{};
    t.depth = fr->depth != 8 ? 1 : 0;
    if (fr->bigDocumentData != nullptr) {
        t.width = fr->bigDocumentData->imageSize32.h;
        t.height = fr->bigDocumentData->imageSize32.v;
    } else {
        t.width = fr->imageSize.h;
        t.height = fr->imageSize.v;
    }
    t.rowBytes = fr->inRowBytes;
    t.columnBytes = 3 * bps;
    auto* in = static_cast<uint8_t*>(fr->inData);
    t.data[0] = in;
    // Offsets are added only to a real pointer, so null input gives three null planes.
    t.data[1] = in != nullptr ? in + bps : nullptr;
    t.data[2] = in != nullptr ? in + 2 * bps : nullptr;
    return t;
}

// Returns string literals, which the caller must not free, and has to be checked for null.
const char* mapImageModeToColorSpace(int16_t mode) {
    if (mode == plugInModeRGBColor || mode == plugInModeRGB48) return "DeviceRGB";
    if (mode == plugInModeCMYKColor) return "DeviceCMYK";
    return nullptr;
}

void DrawPixels() {}

int PrecalcScaled() { return 1; }

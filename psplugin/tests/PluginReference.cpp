/*
 * Computes the expected result of a render by running the analysis and the correction chain
 * directly on a rectangle of a document, and supplies the inputs and a comparison for such tests.
 * The rectangle is copied into a tight RGB buffer, which the chain corrects in place, and into an
 * RGBA bitmap, from which the smaller analysis copy is scaled. The analysis fills a cache that the
 * chain then reads, so it has to run first. The corrected samples go back into a copy of the
 * document.
 */
#include "psplugin/tests/PluginReference.h"

#include <cstring>

#include "pipeline/Chain.h"
#include "platform/Bitmap.h"
#include "psplugin/Plugin.h"
#include "psplugin/Scaling.h"

testhost::Document ReferenceCorrection(const testhost::Document& doc, const VRect& rect, const ParametersZV& record,
                                       ReferenceFacts* found) {
    // The rectangle has to lie inside the document, and the pixels have to be three interleaved
    // samples each, because the offsets below are computed from both.
    const int w = rect.right - rect.left, h = rect.bottom - rect.top, bps = doc.BytesPerSample();
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3 * bps);
    Bitmap rgba;
    rgba.width = w;
    rgba.height = h;
    rgba.bitsPerSample = doc.depth;
    rgba.pixels.resize(rgba.ByteCount());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                // A byte offset, while dst and dst4 count samples and are doubled for 16 bits.
                // With width 96, a rectangle at the origin, x = 2, y = 1 and c = 1, it is sample
                // (96 + 2) * 3 + 1 = 295, or byte 590 at 16 bits. For c = 3 it belongs to the next
                // pixel and is not read.
                const size_t src = ((static_cast<size_t>(rect.top + y) * doc.width + rect.left + x) * 3 + c) * bps;
                const size_t dst = (static_cast<size_t>(y) * w + x) * 3 + c;
                const size_t dst4 = (static_cast<size_t>(y) * w + x) * 4 + c;
                if (bps == 1) {
                    const uint8_t v = c < 3 ? doc.pixels[src] : 255;
                    if (c < 3) rgb[dst] = v;
                    rgba.pixels[dst4] = v;
                } else {
                    // The fourth sample is opaque at full 16-bit range and skips the conversion
                    // that the colour samples need.
                    uint16_t v = 65535;
                    if (c < 3) {
                        // Copied bytewise, since the byte vector may not be read through a
                        // uint16_t pointer.
                        std::memcpy(&v, doc.pixels.data() + src, 2);
                        v = HostToEngine16(v);
                        std::memcpy(rgb.data() + dst * 2, &v, 2);
                    }
                    std::memcpy(rgba.pixels.data() + dst4 * 2, &v, 2);
                }
            }
    Bitmap small = ScaledBitmap(rgba, kAnalysisMaxSide, doc.depth);
    // The three pointers start one sample apart in the same buffer, so the planes are interleaved:
    // at 8 bits and width 600 a pixel step is 3 bytes and a row 1800. The chain's output therefore
    // lands in rgb.
    ZentrovaImageTransfer full{bps == 2 ? 1 : 0, w, h, 3 * bps * w, 3 * bps, {rgb.data(), rgb.data() + bps, rgb.data() + 2 * bps}};
    // The pixel step is four samples here, which passes over the alpha of the scaled copy.
    ZentrovaImageTransfer analysis{bps == 2 ? 1 : 0, small.width, small.height, static_cast<int32_t>(small.BytesPerRow()),
                                   4 * bps, {small.pixels.data(), small.pixels.data() + bps, small.pixels.data() + 2 * bps}};
    const ParametersZV effective = EffectiveRecord(record);
    PrecalcParams cache;
    ShotFacts facts;
    facts.flashFired = true;  // the plug-in knows no shot facts and always looks for red eyes
    AnalyseForChain(&cache, full, analysis, effective, facts, nullptr);
    const ChainReport report = RunCorrectionChain(effective, &full, &cache);
    if (found != nullptr) {
        found->faces = cache.sfbFaceCount;
        found->redEyeRegions = 0;
        // The list is circular and its head is no entry, so counting starts after the head and
        // stops on returning to it; an empty list gives 0.
        for (tagRE_LIST* e = cache.getReList()->next; e != cache.getReList(); e = e->next) ++found->redEyeRegions;
        found->redEyeCorrected = report.redEye.done;
    }

    // Starting from a full copy keeps the pixels outside the rectangle as they were.
    testhost::Document out = doc;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t dst = ((static_cast<size_t>(rect.top + y) * doc.width + rect.left + x) * 3 + c) * bps;
                const size_t src = (static_cast<size_t>(y) * w + x) * 3 + c;
                if (bps == 1) {
                    out.pixels[dst] = rgb[src];
                } else {
                    uint16_t v;
                    std::memcpy(&v, rgb.data() + src * 2, 2);
                    v = EngineToHost16(v);
                    std::memcpy(out.pixels.data() + dst, &v, 2);
                }
            }
    return out;
}

// A record with tone, colour, opacity and face settings changed from the defaults,
// and its master strength away from neutral.
testhost::Descriptor PortraitDescriptor() {
    // The values have to stay in step with PortraitRecord, where 60, 40, 50, 80, 0.5 and 130
    // appear in the same order.
    return {testhost::BooleanItem("bTi0", true), testhost::BooleanItem("bFs0", true), testhost::IntegerItem("iFs0", 60),
            testhost::BooleanItem("bFt0", true), testhost::IntegerItem("iFt0", 40),  testhost::BooleanItem("bFh0", true),
            testhost::IntegerItem("iFh0", 50),   testhost::IntegerItem("iOp0", 80),  testhost::FloatItem("fCo0", 0.5),
            testhost::IntegerItem("iUb0", 130)};
}

ParametersZV PortraitRecord() {
    ParametersZV p;
    p.SetToDefault();
    p.bTint = 1;
    p.fSilkora = true;
    p.iSilkora = 60;
    p.fTeeth = true;
    p.iTeeth = 40;
    p.fEyeenh = true;
    p.iEyeenh = 50;
    p.iOpacity = 80;
    p.fContrast = 0.5f;
    p.iUber = 130;
    return p;
}

testhost::Document TestPicture(int width, int height, int depth) {
    testhost::Document d;
    d.width = width;
    d.height = height;
    d.depth = depth;
    d.mode = depth == 8 ? plugInModeRGBColor : plugInModeRGB48;
    d.pixels.resize(d.RowBytes() * height);
    // A fixed seed and unsigned wrap-around give the same picture on each run.
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Gives -4 to 4, shared by the three channels of a pixel: a top byte of 200 leaves
            // remainder 2, so the grain is -2.
            const int grain = static_cast<int>((seed >> 24) % 9) - 4;
            const double fx = double(x) / width, fy = double(y) / height;
            // The ranges stay within a byte without clamping: red runs from 36 to below 194, green
            // from 56 to below 184, blue from 86 to below 154.
            const double v[3] = {40 + 150 * fx + grain, 60 + 120 * fy + grain, 90 + 60 * (1 - fx) * fy + grain};
            for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * width + x) * 3 + c;
                if (depth == 8) {
                    d.pixels[i] = static_cast<uint8_t>(v[c]);
                } else {
                    // The added 0 to 63 gives detail finer than an 8-bit step; x = 10, y = 5 adds
                    // 85 % 64 = 21.
                    const uint16_t s = static_cast<uint16_t>(v[c] / 255.0 * double{kHostMax16} + (x * 7 + y * 3) % 64);
                    std::memcpy(d.pixels.data() + 2 * i, &s, 2);
                }
            }
        }
    return d;
}

bool SameOutside(const testhost::Document& a, const testhost::Document& b, const VRect& r) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return false;
    const size_t px = static_cast<size_t>(a.planes) * a.BytesPerSample();
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            // Right and bottom are exclusive, so an empty rectangle leaves the whole picture to be
            // compared.
            if (y >= r.top && y < r.bottom && x >= r.left && x < r.right) continue;
            const size_t i = (static_cast<size_t>(y) * a.width + x) * px;
            if (std::memcmp(a.pixels.data() + i, b.pixels.data() + i, px) != 0) return false;
        }
    return true;
}

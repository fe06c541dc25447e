// TIFF decoding with libtiff over bytes in memory: image 0 only, RGB with or without
// alpha (associated alpha is made straight), 8 or 16 bits, strips or tiles, samples
// contiguous or in separate planes. Any error libtiff reports fails the decoding.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/ImageFileInternal.h"

namespace imagefile_detail {

namespace {

// Read cursor over bytes that the caller owns. The position may lie beyond the size after a seek,
// and reads then give nothing.
struct MemoryTiff {
    const uint8_t* data;
    uint64_t size, at;
};

// Copies at most what is left, so a request that crosses the end comes back short: with 10 bytes
// left, asking for 16 gives 10. Testing the position against the size before subtracting keeps the
// unsigned difference from wrapping after a seek past the end.
tmsize_t MemRead(thandle_t h, void* out, tmsize_t n) {
    auto* m = static_cast<MemoryTiff*>(h);
    if (n <= 0) return 0;
    const uint64_t left = m->at < m->size ? m->size - m->at : 0;
    const uint64_t take = std::min<uint64_t>(left, static_cast<uint64_t>(n));
    if (take == 0) return 0;
    std::memcpy(out, m->data + m->at, take);
    m->at += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t MemWrite(thandle_t, void*, tmsize_t) { return -1; }
// Offsets arrive unsigned, so a step backwards is a large number that is read as signed for the
// check. A step to before byte 0 is refused and leaves the position alone.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryTiff*>(h);
    uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->size : 0;
    const int64_t signedOff = static_cast<int64_t>(off);
    if (whence != SEEK_SET && signedOff < 0 && static_cast<uint64_t>(-signedOff) > base) return static_cast<toff_t>(-1);
    // Unsigned wrap-around makes the sum right for negative steps too: from 100, an offset of -20
    // gives 80.
    m->at = whence == SEEK_SET ? off : base + off;
    return m->at;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryTiff*>(h)->size; }
// Hands libtiff the caller's buffer itself, so data can be used without passing through MemRead.
// The cast drops const only to fit the callback's type; the file is opened for reading. Nothing is
// allocated here, so unmapping has nothing to release.
int MemMap(thandle_t h, void** base, toff_t* size) {
    auto* m = static_cast<MemoryTiff*>(h);
    *base = const_cast<uint8_t*>(m->data);
    *size = m->size;
    return 1;
}
void MemUnmap(thandle_t, void*, toff_t) {}

// The first error libtiff reports on one handle.
struct TiffErrors {
    std::string first;
};
// Keeps the first message only, since later ones are often consequences of it; text over 511
// characters is cut. The decoder looks at the record after each read, which turns even an error
// that libtiff survives into a failure. Returning 1 marks the message as handled, so it does not
// go on to the global handler.
int OnTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* e = static_cast<TiffErrors*>(user);
    if (e && e->first.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        e->first = (module ? std::string(module) + ": " : std::string()) + text;
    }
    return 1;
}
int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// One handle on the bytes, with its own read position and error record.
struct Handle {
    // libtiff holds the addresses of this member and of the error record, so a Handle must stay
    // where it was allocated; moving the unique_ptr is fine. The file is declared last and is
    // therefore destroyed first, while both are still there.
    MemoryTiff memory;
    TiffErrors errors;
    TiffFile file{nullptr};
};

// Opens a separate libtiff handle over the shared bytes, which must outlive it. The allocation cap
// and the error record belong to this handle alone, so several can be used on different threads.
std::unique_ptr<Handle> Open(const uint8_t* data, size_t size, const std::string& name, uint64_t maxAlloc) {
    auto h = std::make_unique<Handle>();
    h->memory = {data, size, 0};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnTiffError, &h->errors);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnTiffWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(maxAlloc));
    h->file.t = TIFFClientOpenExt(name.c_str(), "r", &h->memory, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                                  MemUnmap, opts);
    // The options are needed only during the open call, so they are freed before its result is
    // tested and cannot leak when Fail throws.
    TIFFOpenOptionsFree(opts);
    if (!h->file.t) Fail(name, "not a readable TIFF" + (h->errors.first.empty() ? "" : ": " + h->errors.first));
    return h;
}

// A strip or tile of one plane: where it lands and how it is laid out.
struct Chunk {
    uint32_t index;   // strip or tile number in the file
    uint32_t x0, y0;  // top left pixel in the image
    uint32_t plane;   // first sample it holds
};

// Divides colour by alpha, rounded to nearest, for rows of exactly four samples. With 8 bits,
// colour 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. Colour above alpha is capped at the
// maximum, and alpha 0 gives black instead of a division by zero. At 16 bits the largest product,
// 65535 * 65535 plus half the alpha, still fits in 32 bits.
template <class Sample>
void Unpremultiply(RasterImage& im) {
    const uint32_t max = (1u << (8 * sizeof(Sample))) - 1;
    for (int y = 0; y < im.height; ++y) {
        auto* p = reinterpret_cast<Sample*>(im.Row(y));
        for (int x = 0; x < im.width; ++x, p += 4) {
            const uint32_t a = p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<Sample>(a == 0 ? 0 : std::min<uint32_t>(max, (p[c] * max + a / 2) / a));
        }
    }
}

}  // namespace

// Checks the tags first, then lists the strips or tiles to read, and only then allocates the image
// and lets workers fill it. Alpha is made straight once all of them have finished.
DecodedImage DecodeTiff(const uint8_t* data, size_t size, const std::string& name, const DecodeRules& rules) {
    // Eight bytes a pixel is four samples of 16 bits, the largest pixel stored here; 16 MiB come
    // on top. The same figure caps each libtiff allocation and the chunk buffer.
    const uint64_t maxAlloc = rules.limits.maxPixels * 8 + (uint64_t{16} << 20);
    std::unique_ptr<Handle> first = Open(data, size, name, maxAlloc);
    TIFF* t = first->file.t;
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h))
        Fail(name, "not a readable TIFF: no image size");
    CheckDeclaredSize(name, w, h, rules.limits);
    uint16_t bits = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    // The defaulted getter supplies the standard's value for an absent tag. A file without a bit
    // depth thus counts as 1-bit and is refused below.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) Fail(name, "the TIFF does not say its colour model");

    int colourSamples = 3;
    // The refused cases need no break because Fail throws. White-is-zero grey is refused even in
    // lenient mode, as nothing below inverts samples.
    switch (photometric) {
    case PHOTOMETRIC_RGB: break;
    case PHOTOMETRIC_MINISBLACK:
        if (!rules.lenient) Fail(name, "grey TIFF files are not supported (only RGB)");
        colourSamples = 1;
        break;
    case PHOTOMETRIC_MINISWHITE: Fail(name, "grey TIFF files are not supported (only RGB)");
    case PHOTOMETRIC_PALETTE: Fail(name, "indexed (palette) TIFF files are not supported (only RGB)");
    case PHOTOMETRIC_SEPARATED: Fail(name, "CMYK TIFF files are not supported (only RGB)");
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: Fail(name, "Lab TIFF files are not supported (only RGB)");
    default: Fail(name, "TIFF files of colour model " + std::to_string(photometric) + " are not supported (only RGB)");
    }
    if (spp < colourSamples) Fail(name, "the TIFF has fewer samples than its colour model needs");
    if ((bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT)
        Fail(name, "only TIFF files of 8 or 16-bit unsigned samples are supported (this one has " +
                       std::to_string(bits) + "-bit samples of format " + std::to_string(format) + ")");
    if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) Fail(name, "unknown TIFF sample layout");

    // The first extra sample is alpha when it says so, or when it says nothing (the
    // common RGBA writers); associated alpha is made straight below.
    uint16_t extraCount = 0;
    const uint16_t* extraKinds = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const bool alpha = colourSamples == 3 && spp > 3;
    const bool associated = alpha && extraCount > 0 && extraKinds && extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;

    DecodedImage out;
    out.format = ImageFormat::Tiff;
    out.hasAlpha = alpha;
    uint32_t iccSize = 0;
    void* icc = nullptr;
    // The pointer belongs to libtiff's handle, so the profile is copied out.
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize > 0)
        out.icc.assign(static_cast<const uint8_t*>(icc), static_cast<const uint8_t*>(icc) + iccSize);

    const int bps = bits / 8;
    // With one sample a pixel both layouts are the same, so such a file takes the contiguous path.
    const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    const int planes = separate ? (alpha ? 4 : colourSamples) : 1;  // the planes that are used
    // A contiguous chunk holds every sample of a pixel, including extras that are not kept: with 5
    // samples the input advances by 5 while 4 are copied.
    const int chunkSamples = separate ? 1 : spp;
    const bool tiled = TIFFIsTiled(t);
    uint32_t cw = w, ch = 1;  // chunk size in pixels
    uint64_t chunkRowBytes = 0, chunkBytes = 0;
    std::vector<Chunk> chunks;
    if (tiled) {
        if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &cw) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &ch) || cw == 0 || ch == 0)
            Fail(name, "the TIFF's tile size is missing");
        // The product is taken in 64 bits. The allowance of 2^20 pixels admits a tile larger than
        // a small image, and the cap on each side keeps the rounding sums below within 32 bits.
        if (uint64_t{cw} * ch > rules.limits.maxPixels + (uint64_t{1} << 20) || cw > (1u << 20) || ch > (1u << 20))
            Fail(name, "the TIFF's tiles are too large (" + std::to_string(cw) + " x " + std::to_string(ch) + ")");
        chunkRowBytes = uint64_t{cw} * chunkSamples * bps;
        chunkBytes = chunkRowBytes * ch;
        // The copy loop relies on the computed row stride, so libtiff has to agree on the size
        // before any tile is read.
        if (static_cast<uint64_t>(TIFFTileSize64(t)) != chunkBytes) Fail(name, "inconsistent TIFF tile size");
        // Rounded up so that partly filled edge tiles count: a width of 1000 with tiles of 256
        // needs 4 across.
        const uint32_t across = (w + cw - 1) / cw, down = (h + ch - 1) / ch;
        // Tiles are multiples of 16 a side; tiny ones would make the list of tiles
        // larger than the image.
        if (uint64_t{cw} * ch < 256 && (across > 1 || down > 1))
            Fail(name, "the TIFF's tiles are too small (" + std::to_string(cw) + " x " + std::to_string(ch) + ")");
        // A file with separate planes stores tiles for every sample, so the count uses all of
        // them, even when only some planes are read.
        if (uint64_t{across} * down * (separate ? spp : 1) > TIFFNumberOfTiles(t))
            Fail(name, "the TIFF has fewer tiles than its size needs");
        for (int p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < h; y += ch)
                for (uint32_t x = 0; x < w; x += cw)
                    chunks.push_back({TIFFComputeTile(t, x, y, 0, static_cast<uint16_t>(p)), x, y, static_cast<uint32_t>(p)});
    } else {
        uint32_t rowsPerStrip = h;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // An absent tag defaults to a huge value, meaning one strip for the whole image, and is
        // brought down to the height. Zero becomes 1, which keeps the division below defined.
        ch = std::clamp<uint32_t>(rowsPerStrip, 1, h);
        chunkRowBytes = uint64_t{w} * chunkSamples * bps;
        if (static_cast<uint64_t>(TIFFScanlineSize64(t)) != chunkRowBytes) Fail(name, "inconsistent TIFF row size");
        chunkBytes = chunkRowBytes * ch;
        const uint32_t perPlane = (h + ch - 1) / ch;
        if (uint64_t{perPlane} * (separate ? spp : 1) > TIFFNumberOfStrips(t))
            Fail(name, "the TIFF has fewer strips than its rows need");
        // Strips are numbered plane after plane. With 7 strips a plane, strip 3 of plane 2 is
        // number 17.
        for (int p = 0; p < planes; ++p)
            for (uint32_t s = 0; s < perPlane; ++s)
                chunks.push_back({static_cast<uint32_t>(p) * perPlane + s, 0, s * ch, static_cast<uint32_t>(p)});
    }
    // Each worker allocates one buffer of this size, so the bound is tested before any of them
    // starts.
    if (chunkBytes > maxAlloc) Fail(name, "the TIFF's strips are too large");

    RasterImage& im = out.raster;
    const int channels = alpha ? 4 : 3;
    im.Allocate(static_cast<int>(w), static_cast<int>(h), channels, bits);

    // Chunks go round-robin to workers, each with its own handle on the bytes; each
    // chunk lands in its own pixels, so the order does not matter.
    const uint64_t pixels = uint64_t{w} * h;
    // Below 2^20 pixels one worker does it all: 1000 x 1000 stays on one. Larger images get no
    // more workers than chunks, and at most 64.
    const int workers = pixels < (uint64_t{1} << 20) ? 1 : WorkerThreads(0, static_cast<int>(std::min<size_t>(chunks.size(), 64)));
    std::vector<std::unique_ptr<Handle>> handles;
    handles.push_back(std::move(first));
    for (int i = 1; i < workers; ++i) handles.push_back(Open(data, size, name, maxAlloc));
    // One slot a worker, so failures are recorded without a lock and read only after RunParts
    // returns.
    std::vector<std::string> failures(static_cast<size_t>(workers));
    RunParts(workers, [&](int worker) {
        Handle& hd = *handles[static_cast<size_t>(worker)];
        std::vector<uint8_t> buffer;
        try {
            buffer.resize(static_cast<size_t>(chunkBytes));
        } catch (const std::bad_alloc&) {
            failures[static_cast<size_t>(worker)] = "out of memory";
            return;
        }
        // Of 4 workers, number 1 takes chunks 1, 5, 9 and so on, so no chunk is read twice.
        for (size_t k = static_cast<size_t>(worker); k < chunks.size(); k += static_cast<size_t>(workers)) {
            const Chunk& c = chunks[k];
            // Trims what reaches past the image: the tile at x 768 of a 1000-pixel row gives 232
            // columns.
            const uint32_t rows = std::min(ch, h - c.y0), cols = std::min(cw, w - c.x0);
            tmsize_t want = static_cast<tmsize_t>(chunkBytes), got;
            if (tiled) {
                // Edge tiles are stored at full size with padding, so the full size is always
                // expected here, unlike for strips.
                got = TIFFReadEncodedTile(hd.file.t, c.index, buffer.data(), want);
            } else {
                // The last strip may be shorter: 100 rows in strips of 16 leave 4 for the seventh.
                want = static_cast<tmsize_t>(chunkRowBytes * rows);
                got = TIFFReadEncodedStrip(hd.file.t, c.index, buffer.data(), want);
            }
            // A full byte count is not enough: an error recorded on this handle, even while it was
            // opened, also fails the chunk.
            if (got != want || !hd.errors.first.empty()) {
                failures[static_cast<size_t>(worker)] =
                    std::string("cannot read ") + (tiled ? "tile " : "strip ") + std::to_string(c.index) +
                    (hd.errors.first.empty() ? " (the data ends early)" : ": " + hd.errors.first);
                return;
            }
            for (uint32_t r = 0; r < rows; ++r) {
                const uint8_t* line = buffer.data() + chunkRowBytes * r;
                uint8_t* o = im.Row(static_cast<int>(c.y0 + r)) + static_cast<size_t>(c.x0) * channels * bps;
                for (uint32_t x = 0; x < cols; ++x, o += channels * bps) {
                    const uint8_t* in = line + static_cast<size_t>(x) * chunkSamples * bps;
                    // Grey is written to all three colour samples. With separate planes only plane
                    // 0 is listed, so any further plane is ignored.
                    if (separate && colourSamples == 1) {
                        for (int k2 = 0; k2 < 3; ++k2) std::memcpy(o + k2 * bps, in, static_cast<size_t>(bps));
                    } else if (separate) {
                        // Each plane fills just its own sample of the pixel: plane 2 at 16 bits
                        // writes bytes 4 and 5. Workers on different planes can share a pixel
                        // without touching the same bytes.
                        std::memcpy(o + c.plane * bps, in, static_cast<size_t>(bps));
                    } else if (colourSamples == 1) {
                        for (int k2 = 0; k2 < 3; ++k2) std::memcpy(o + k2 * bps, in, static_cast<size_t>(bps));
                    } else {
                        std::memcpy(o, in, static_cast<size_t>(channels * bps));
                    }
                }
            }
        }
    });
    for (const std::string& f : failures)
        if (!f.empty()) Fail(name, f);
    // This has to wait for every chunk, since with separate planes a pixel's alpha may arrive
    // after its colours.
    if (associated) {
        if (bits == 16)
            Unpremultiply<uint16_t>(im);
        else
            Unpremultiply<uint8_t>(im);
    }
    return out;
}

}  // namespace imagefile_detail

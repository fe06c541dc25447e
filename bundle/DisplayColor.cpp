/*
 * Splits each tile's colour into three 8-bit planes, lets the host draw them into an interleaved
 * target and copies that colour back over the tile's own pixels. The pixel map and the target
 * record hold raw pointers into the two vectors, so all four are rebuilt together when the tile
 * size changes and reused otherwise. A failed call is counted and the walk goes on with the next
 * tile.
 */
#include "bundle/DisplayColor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

DisplayColorStats ApplyDisplayColorCorrection(FilterRecord* record, Bitmap& bitmap) {
    DisplayColorStats stats;
    if (record == nullptr || record->displayPixels == nullptr || bitmap.Empty() ||
        (bitmap.bitsPerSample != 8 && bitmap.bitsPerSample != 16))
        return stats;
    const int W = bitmap.width, H = bitmap.height, bps = bitmap.BytesPerSample();
    const size_t pixelBytes = static_cast<size_t>(Bitmap::kSamples) * bps;

    // The planar 8-bit tile handed to the host and the RGBA tile it draws into;
    // kept while the tile size stays the same.
    int tw = 0, th = 0;
    std::vector<uint8_t> planar, target;
    PSPixelMap map{};
    DisplayTarget dst{};
    for (int ty = 0; kDisplayTile * ty < H; ++ty) {
        const int y = kDisplayTile * ty, h = std::min(kDisplayTile * (ty + 1), H) - y;
        for (int tx = 0; kDisplayTile * tx < W; ++tx) {
            const int x = kDisplayTile * tx, w = std::min(kDisplayTile, W - x);
            // The kept size starts at 0 x 0, so the first tile builds too. At 1200 x 800 the
            // widths run 512, 512, 176, then the same again at height 288: four builds for six
            // calls.
            if (w != tw || h != th) {
                tw = w;
                th = h;
                planar.assign(static_cast<size_t>(w) * h * 3, 0);
                target.assign(static_cast<size_t>(w) * h * pixelBytes, 0);
                map = PSPixelMap{};
                map.version = 1;
                map.bounds = {0, 0, h, w};
                map.imageMode = plugInModeRGBColor;
                map.rowBytes = w;
                map.colBytes = 1;
                map.planeBytes = w * h;
                map.baseAddr = planar.data();
                dst = DisplayTarget{target.data(), static_cast<int32_t>(w * pixelBytes), w, h, bitmap.bitsPerSample};
                ++stats.tileBuilds;
            }
            // The tile's samples into the planes (the high byte of 16-bit samples).
            for (int k = 0; k < h; ++k) {
                const uint8_t* src = bitmap.Row(y + k) + static_cast<size_t>(x) * pixelBytes;
                for (int j = 0; j < w; ++j, src += pixelBytes)
                    for (int c = 0; c < 3; ++c) {
                        uint8_t v = src[c];
                        if (bps == 2) {
                            uint16_t s;
                            // Rows are plain bytes, so the sample is copied out instead of being
                            // read through a uint16_t pointer.
                            std::memcpy(&s, src + 2 * c, 2);
                            v = static_cast<uint8_t>(s >> 8);
                        }
                        // In a 512 x 288 tile a plane is 147456 bytes, so green at row 2, column 3
                        // lands at 147456 + 1024 + 3 = 148483.
                        planar[static_cast<size_t>(c) * map.planeBytes + static_cast<size_t>(k) * w + j] = v;
                    }
            }
            const VRect srcRect{0, 0, h, w};
            ++stats.calls;
            stats.tiles.emplace_back(w, h);
            const OSErr r = record->displayPixels(&map, &srcRect, 0, 0, &dst);
            if (r != noErr) {
                if (stats.failures++ == 0)
                    std::fprintf(stderr, "Orcada: the host could not colour-manage a %dx%d tile at (%d, %d) (result %d); "
                                         "such tiles are shown unconverted\n", w, h, x, y, r);
                // The target can still hold an earlier tile's pixels, so a failed call must not
                // reach the copy below.
                continue;
            }
            // The converted colour back, top row first; the bitmap keeps its alpha.
            for (int k = 0; k < h; ++k) {
                uint8_t* out = bitmap.Row(y + k) + static_cast<size_t>(x) * pixelBytes;
                const uint8_t* in = target.data() + static_cast<size_t>(k) * dst.rowBytes;
                // Three samples are 3 of a pixel's 4 bytes, or 6 of its 8; alpha is stepped over.
                for (int j = 0; j < w; ++j, out += pixelBytes, in += pixelBytes) std::memcpy(out, in, 3 * bps);
            }
        }
    }
    return stats;
}

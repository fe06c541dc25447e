#include "engine/Depurple.h"

#include <algorithm>
#include <cstdint>

void Depurple(ZentrovaImageTransfer* image) {
    if (image == nullptr || image->depth != 0 || image->width <= 0 || image->height <= 0) return;
    const std::ptrdiff_t row = image->rowBytes;
    const std::ptrdiff_t col = image->columnBytes;
    uint8_t* ch[3] = {static_cast<uint8_t*>(image->data[0]), static_cast<uint8_t*>(image->data[1]),
                      static_cast<uint8_t*>(image->data[2])};
    if (ch[0] == nullptr || ch[1] == nullptr || ch[2] == nullptr) return;

    // A 2 x 2 average in place, in raster order: the right and lower neighbours are
    // still unfiltered when they are read.
    if (image->height >= 2) {
        for (int y = 0; y + 1 < image->height; ++y)
            for (int x = 0; x + 1 < image->width; ++x)
                for (uint8_t* c : ch) {
                    uint8_t* p = c + y * row + x * col;
                    p[0] = static_cast<uint8_t>((p[0] + p[col] + p[row] + p[row + col]) >> 2);
                }
    }

    // Pull red and blue down to green by what they share above it.
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const std::ptrdiff_t o = y * row + x * col;
            const int r = ch[0][o], g = ch[1][o], b = ch[2][o];
            const int m = std::min(r, b);
            const int d = m >= g ? m - g : 0;
            ch[0][o] = static_cast<uint8_t>(r - d);
            ch[2][o] = static_cast<uint8_t>(b - d);
        }
}

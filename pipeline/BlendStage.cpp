// The opacity blend of the corrected image with the unprocessed one.
#include <algorithm>
#include <cstdint>

#include "pipeline/Stages.h"
#include "pipeline/Transfer.h"
#include "pipeline/Workers.h"

namespace {

// Mixes rows first to last, both inclusive, into c in place; a fourth sample, where present, keeps
// c's value.
template <class T>
void BlendRows(const ZentrovaImageTransfer& u, ZentrovaImageTransfer& c, int opacity, int first, int last) {
    const int step = HasFourSamples(c) ? 4 : 3;
    for (int y = first; y <= last; ++y) {
        // Rows of u are stepped with c's rowBytes, so both images must share one layout.
        const auto* a = reinterpret_cast<const T*>(static_cast<const uint8_t*>(u.data[0]) + static_cast<ptrdiff_t>(y) * c.rowBytes);
        auto* b = reinterpret_cast<T*>(static_cast<uint8_t*>(c.data[0]) + static_cast<ptrdiff_t>(y) * c.rowBytes);
        for (int x = 0; x < c.width; ++x)
            for (int k = 0; k < 3; ++k) {
                const size_t i = static_cast<size_t>(x) * step + k;
                // Opacity must be 0 to 100, or a weight would wrap as unsigned. Division
                // truncates: a 200, b 101, opacity 25 gives 17525 / 100 = 175.
                b[i] = static_cast<T>((static_cast<uint32_t>(a[i]) * (100 - opacity) + static_cast<uint32_t>(b[i]) * opacity) / 100);
            }
    }
}

}  // namespace

void DoBlend(const ZentrovaImageTransfer* unprocessed, ZentrovaImageTransfer* corrected, int opacity) {
    opacity = std::clamp(opacity, 0, 100);
    // Full opacity leaves the corrected pixels as they are.
    if (opacity == 100) return;
    if (corrected->depth != 0 && corrected->depth != 1) return;
    const int H = corrected->height;
    if (H <= 0 || corrected->width <= 0) return;
    const int groups = std::max(1, H < 2048 ? H / 256 : 8);
    const int rows = H / groups;
    const int count = (H + rows - 1) / rows;  // G or G + 1 groups
    RunOnWorkers(count, [&](int g) {
        // Groups own disjoint rows, so they can write in place side by side. Height 1000 gives 3
        // groups of 333 rows plus a fourth holding only row 999.
        const int first = g * rows, last = std::min(H, first + rows) - 1;
        if (corrected->depth == 0) BlendRows<uint8_t>(*unprocessed, *corrected, opacity, first, last);
        else BlendRows<uint16_t>(*unprocessed, *corrected, opacity, first, last);
    });
}

// The look-up's derived tables are made on first use; four tile threads that all
// start at once must each see them complete. Kept in its own program so that the
// first use really is the concurrent one.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "engine/ColorLUT.h"

namespace {

TEST(ColorLUTThreads, FourTilesAtOnceMatchOneThread) {
    const int w = 64, h = 48;
    std::vector<uint8_t> img8(w * h * 3);
    std::vector<uint16_t> img16(w * h * 3);
    for (int i = 0; i < w * h * 3; ++i) {
        img8[i] = static_cast<uint8_t>((i * 131) % 256);
        img16[i] = static_cast<uint16_t>((i * 40503) % 65281);
    }
    auto tiles8 = img8;
    auto tiles16 = img16;
    std::vector<std::thread> threads;
    for (int tile = 0; tile < 4; ++tile) {
        threads.emplace_back([&, tile] {
            const int x0 = (tile % 2) * (w / 2), y0 = (tile / 2) * (h / 2);
            uint8_t* p8 = tiles8.data() + (y0 * w + x0) * 3;
            uint16_t* p16 = tiles16.data() + (y0 * w + x0) * 3;
            DCF_correction8(DCF_VIVID, 1, p8, p8 + 1, p8 + 2, w / 2, h / 2, 3, 3 * w);
            DCF_correction16(DCF_STANDARD, 1, p16, p16 + 1, p16 + 2, w / 2, h / 2, 3, 3 * w);
        });
    }
    for (auto& t : threads) t.join();
    DCF_correction8(DCF_VIVID, 1, img8.data(), img8.data() + 1, img8.data() + 2, w, h, 3, 3 * w);
    DCF_correction16(DCF_STANDARD, 1, img16.data(), img16.data() + 1, img16.data() + 2, w, h, 3, 3 * w);
    EXPECT_EQ(tiles8, img8);
    EXPECT_EQ(tiles16, img16);
}

}  // namespace

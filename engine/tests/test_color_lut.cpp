/*
 * Checks the colour cube look-up against stored coefficients, at cell nodes, along the grey axis
 * and over lattices of colours. A pixel's channels pick a cell through the search tables, and that
 * cell's eight coefficients per output channel give the result, which overwrites the pixel. The
 * DCF_correction functions choose a table by mode and can run the diffusion table as a second pass
 * over the first result. Tests that call TribecaLookup8 directly need the search tables filled
 * beforehand, and those that read the float tables call TribecaInit16 first.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/ColorLUT.h"

namespace {

// Expected coefficients of one cell, addressed by its index on each axis; only output channel 0 is
// compared.
struct Row {
    const s_TribecaCoeffs* table;
    int i, j, k;
    std::array<int32_t, 8> c;
};

TEST(ColorLUT, GivenRowsAndHeaders) {
    const Row rows[] = {
        {&coeffs_full, 0, 0, 0, {1920, -24576, -24576, 3801088, -65536, 1441792, 655360, 0}},
        {&coeffs_full, 4, 4, 4, {1024, -12288, -16384, 4063232, -28672, 655360, 262144, 536870912}},
        {&coeffs_vivid, 4, 4, 4, {1152, -12288, -16384, 4849664, -32768, 786432, 262144, 532676608}},
        {&coeffs_diffusion, 1, 1, 1, {-256, 4096, 4096, 4456448, 4096, -131072, -131072, 150994944}},
        {&coeffs_diffusion, 7, 7, 7, {-141, 4365, 4365, 4735505, 4365, -135300, -135300, 922746880}},
    };
    for (const Row& r : rows) {
        // Cells lie flat with the third index running fastest: cell (4, 4, 4) is (4 * 8 + 4) * 8 +
        // 4 = 292, and (7, 7, 7) is 511, the last.
        const int32_t* c = r.table->coeffs[0][(r.i * 8 + r.j) * 8 + r.k];
        for (int n = 0; n < 8; ++n) EXPECT_EQ(c[n], r.c[n]) << r.i << r.j << r.k << " c" << n;
    }
    // Eight cells need nine nodes. The last is 255 rather than 256, so the top cell is one level
    // narrower than the others.
    const uint8_t nodes[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    for (const s_TribecaCoeffs* t : {&coeffs_full, &coeffs_vivid, &coeffs_diffusion}) {
        EXPECT_EQ(t->kind, 1);
        EXPECT_EQ(t->nR, 8);
        EXPECT_EQ(t->nG, 8);
        EXPECT_EQ(t->nB, 8);
        EXPECT_EQ(t->padding, 0);
        for (int n = 0; n < 9; ++n) {
            EXPECT_EQ(t->nodeR[n], nodes[n]);
            EXPECT_EQ(t->nodeG[n], nodes[n]);
            EXPECT_EQ(t->nodeB[n], nodes[n]);
        }
    }
}

TEST(ColorLUT, SearchTables) {
    TribecaInit8();
    for (int v = 0; v < 256; ++v) {
        // The node at 255 closes cell 7 and opens no cell of its own; an index of 8 would address
        // beyond the eight cells of an axis.
        const int cell = v < 224 ? v / 32 : 7;
        EXPECT_EQ(search_Rlut[v], cell) << v;
        EXPECT_EQ(search_Glut[v], cell) << v;
        EXPECT_EQ(search_Blut[v], cell) << v;
    }
    // Offsets are measured from the lower node, 224 for cell 7, so they run from 0 at 224 to 31 at
    // 255.
    EXPECT_EQ(255 - coeffs_full.nodeR[search_Rlut[255]], 31);
    EXPECT_EQ(224 - coeffs_full.nodeR[search_Rlut[224]], 0);
}

// Looks up one colour and returns a single channel of it. The parameters are copies that
// TribecaLookup8 overwrites, and the init call lets a test use this without any set-up.
uint8_t Lookup(const s_TribecaCoeffs& t, int ch, uint8_t r, uint8_t g, uint8_t b) {
    TribecaInit8();
    TribecaLookup8(t, r, g, b);
    return ch == 0 ? r : ch == 1 ? g : b;
}

TEST(ColorLUT, CornersMapToTheConstantTerm) {
    EXPECT_EQ(Lookup(coeffs_full, 0, 128, 128, 128), 128);
    // The constant term of vivid cell (4, 4, 4) is 532676608, and 532676608 / 4194304 = 127.
    EXPECT_EQ(Lookup(coeffs_vivid, 0, 128, 128, 128), 127);
    EXPECT_EQ(Lookup(coeffs_diffusion, 0, 128, 128, 128), 127);
    EXPECT_EQ(Lookup(coeffs_full, 0, 0, 0, 0), 0);
    for (const s_TribecaCoeffs* t : {&coeffs_full, &coeffs_vivid, &coeffs_diffusion})
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < 8; ++k)
                    for (int ch = 0; ch < 3; ++ch) {
                        // On a node all three offsets are 0, so only the last coefficient is left.
                        // It is fixed point with 22 fraction bits: 536870912 >> 22 = 128. The
                        // clamp covers constants that fall outside 0 to 255.
                        const int32_t c7 = t->coeffs[ch][(i * 8 + j) * 8 + k][7];
                        ASSERT_EQ(Lookup(*t, ch, uint8_t(32 * i), uint8_t(32 * j), uint8_t(32 * k)),
                                  std::clamp(c7 >> 22, 0, 255));
                    }
}

TEST(ColorLUT, GreyNodesStayGrey) {
    for (const s_TribecaCoeffs* t : {&coeffs_full, &coeffs_vivid, &coeffs_diffusion}) {
        // Starting at -1 lets the black node pass the strict comparison even when it maps to 0.
        int previous = -1;
        for (int v : {0, 32, 64, 96, 128, 160, 192, 224}) {
            uint8_t r = uint8_t(v), g = r, b = r;
            TribecaInit8();
            TribecaLookup8(*t, r, g, b);
            EXPECT_EQ(r, g) << v;
            EXPECT_EQ(g, b) << v;
            EXPECT_GT(static_cast<int>(r), previous) << v;
            previous = r;
        }
        // Between the nodes too: every grey level stays on the neutral axis, and the
        // axis is mapped monotonically.
        int last = -1;
        // Neighbouring levels may floor to the same output, so equality is allowed here, unlike at
        // the nodes. The search tables are already filled by the loop above.
        for (int v = 0; v < 256; ++v) {
            uint8_t r = uint8_t(v), g = r, b = r;
            TribecaLookup8(*t, r, g, b);
            EXPECT_EQ(r, g) << v;
            EXPECT_EQ(g, b) << v;
            EXPECT_GE(static_cast<int>(r), last) << v;
            last = r;
        }
    }
    // The standard table keeps greys where they are.
    for (int v = 0; v < 256; ++v) EXPECT_NEAR(Lookup(coeffs_full, 1, uint8_t(v), uint8_t(v), uint8_t(v)), v, 1) << v;
}

TEST(ColorLUT, ModesPickTheirTables) {
    const std::vector<uint8_t> start = {200, 60, 40, 30, 140, 70, 90, 90, 200};
    // Corrects a fresh copy of three pixels in one row, with a pixel step of 3 and a row step of
    // 9, so no run sees another's output.
    const auto run = [&](DCFMODE mode, int diffusion) {
        auto px = start;
        EXPECT_EQ(DCF_correction8(mode, diffusion, px.data(), px.data() + 1, px.data() + 2, 3, 1, 3, 9), 1);
        return px;
    };
    const auto standard = run(DCF_STANDARD, 0);
    EXPECT_NE(standard, start);
    // Mode values 2 and -1 must give the standard result and still return 1, not be refused.
    EXPECT_EQ(run(static_cast<DCFMODE>(2), 0), standard);
    EXPECT_EQ(run(static_cast<DCFMODE>(-1), 0), standard);
    EXPECT_NE(run(DCF_VIVID, 0), standard);
    // With diffusion the fidelity pass runs first and diffusion sees its result.
    auto twoPass = standard;
    LightDiffusion8(twoPass.data(), twoPass.data() + 1, twoPass.data() + 2, 3, 1, 3, 9);
    EXPECT_EQ(run(DCF_STANDARD, 1), twoPass);
}

// A width or height of 0, or a negative height, counts as success: the functions return 1 and
// leave the samples alone.
TEST(ColorLUT, EmptyImagesAreUntouched) {
    uint8_t px[3] = {10, 20, 30};
    EXPECT_EQ(DCF_correction8(DCF_STANDARD, 1, px, px + 1, px + 2, 1, 0, 3, 3), 1);
    EXPECT_EQ(LightDiffusion8(px, px + 1, px + 2, 0, 1, 3, 3), 1);
    uint16_t p16[3] = {1000, 2000, 3000};
    EXPECT_EQ(DCF_correction16(DCF_VIVID, 1, p16, p16 + 1, p16 + 2, 1, 0, 3, 3), 1);
    EXPECT_EQ(LightDiffusion16(p16, p16 + 1, p16 + 2, 1, -4, 3, 3), 1);
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[2], 30);
    EXPECT_EQ(p16[0], 1000);
    EXPECT_EQ(p16[2], 3000);
}

TEST(ColorLUT, FloatFormsAreTheFixedValuesOver2To22) {
    TribecaInit16();
    // 4194304 is 2 to the 22nd. Dividing a 32-bit integer by a power of two is exact in a double,
    // so these checks ask for equality instead of a tolerance.
    EXPECT_EQ(convert_coefftype_to_double(4194304), 1.0);
    EXPECT_EQ(convert_coefftype_to_double(-141), -141.0 / 4194304.0);
    const s_TribecaCoeffs* fixed[] = {&coeffs_full, &coeffs_vivid, &coeffs_diffusion};
    const s_TribecaCoeffsFloat* floats[] = {&coeffs_full_float, &coeffs_vivid_float, &coeffs_diffusion_float};
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(floats[t]->header[1], 8);
        EXPECT_EQ(floats[t]->nodeB[8], 255.0);
        for (int ch = 0; ch < 3; ++ch)
            for (int cell = 0; cell < kLutMaxCells; ++cell)
                for (int c = 0; c < 8; ++c)
                    ASSERT_EQ(floats[t]->coeffs[ch][cell][c], fixed[t]->coeffs[ch][cell][c] / 4194304.0);
    }
}

TEST(ColorLUT, SixteenBitPathFollowsTheEightBitOneAndStaysInRange) {
    // Every 8-bit grid value scaled by 256 (plus the samples above the working range).
    std::vector<uint16_t> px;
    // The steps 15, 17 and 51 all divide 255, so both ends of each axis are included. Multiples of
    // 256 convert back to 8 bits without loss.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 51) {
                px.push_back(uint16_t(r * 256));
                px.push_back(uint16_t(g * 256));
                px.push_back(uint16_t(b * 256));
            }
    const int n8 = static_cast<int>(px.size() / 3);
    // These pixels go after the first n8, so they are held only to the upper limit of 65280 (255 *
    // 256) and not compared with an 8-bit result.
    for (uint16_t v : {65280, 65281, 65400, 65535}) {
        px.push_back(v);
        px.push_back(v);
        px.push_back(uint16_t(v - 20000));
    }
    const int n = static_cast<int>(px.size() / 3);
    for (int mode : {0, 1}) {
        // The correction works in place, so each mode starts from its own copy.
        auto p16 = px;
        DCF_correction16(static_cast<DCFMODE>(mode), 1, p16.data(), p16.data() + 1, p16.data() + 2, n, 1, 3, 3 * n);
        std::vector<uint8_t> p8(3 * n8);
        for (int i = 0; i < 3 * n8; ++i) p8[i] = uint8_t(px[i] / 256);
        DCF_correction8(static_cast<DCFMODE>(mode), 1, p8.data(), p8.data() + 1, p8.data() + 2, n8, 1, 3, 3 * n8);
        for (int i = 0; i < 3 * n; ++i) {
            ASSERT_LE(p16[i], 65280) << i;
            // The 8-bit path floors after each of its two passes, the 16-bit one rounds.
            if (i < 3 * n8) { ASSERT_NEAR(p16[i] / 256.0, p8[i], 2.5) << i; }
        }
    }
    // Exactly 0 only where the polynomial is not positive: black stays black.
    uint16_t black[3] = {0, 0, 0};
    DCF_correction16(DCF_STANDARD, 0, black, black + 1, black + 2, 1, 1, 3, 3);
    // The samples are added as int and cannot wrap, so a sum of 0 means that all three are 0.
    EXPECT_EQ(black[0] + black[1] + black[2], 0);
    // An offset just below a node is slightly negative (8191 rounds up into cell 1).
    uint16_t below[3] = {8191, 8191, 8191};
    DCF_correction16(DCF_STANDARD, 0, below, below + 1, below + 2, 1, 1, 3, 3);
    // The node is at 32 * 256 = 8192, one above the input. The tolerance of 256 is one 8-bit
    // level.
    EXPECT_NEAR(below[0], 8191, 256);
}

TEST(ColorLUT, SaturatedColoursKeepTheirCharacter) {
    // Standard: reds calmed a little, greens turned toward yellow-green; vivid: more
    // chroma than standard; diffusion: shadows lifted.
    const auto apply = [](const s_TribecaCoeffs& t, std::array<uint8_t, 3> p) {
        TribecaInit8();
        TribecaLookup8(t, p[0], p[1], p[2]);
        return p;
    };
    const auto green = apply(coeffs_full, {60, 200, 60});
    // Red and blue both start at 60, so red ending above blue shows the turn toward yellow.
    EXPECT_GT(green[0], green[2]);
    const auto skyStd = apply(coeffs_full, {90, 140, 220});
    const auto skyViv = apply(coeffs_vivid, {90, 140, 220});
    // Blue minus red stands in for chroma; both tables start from the same difference of 130.
    EXPECT_GT(skyViv[2] - skyViv[0], skyStd[2] - skyStd[0]);
    const auto shadow = apply(coeffs_diffusion, {40, 40, 40});
    EXPECT_GT(shadow[0], 40);
    const auto white = apply(coeffs_full, {255, 255, 255});
    EXPECT_GE(white[0], 254);
}

}  // namespace

// The row form of the 8-bit look-up (vectors where the processor has them) gives
// each pixel exactly what TribecaLookup8 gives, for every table, over a lattice
// of the cube that takes in every node and both ends of every axis, with a
// fourth sample per pixel that is never written.
TEST(ColorLUT, RowsEqualThePixelLookup) {
    std::vector<uint8_t> start;
    // Red steps by 1 and 4 in turn: 0, 1, 5, 6, 10, 11 and so on up to 255.
    for (int r = 0; r < 256; r += (r % 5 == 0 ? 1 : 4))
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 7) start.insert(start.end(), {uint8_t(r), uint8_t(g), uint8_t(b), 77});
    // Blue steps by 7 and stops at 252, so white is added to bring in blue 255.
    start.insert(start.end(), {255, 255, 255, 77});
    const int n = static_cast<int>(start.size() / 4);
    const struct {
        DCFMODE mode;
        int diffusion;
        const s_TribecaCoeffs* first;
        // Null when the case has no diffusion pass.
        const s_TribecaCoeffs* second;
    } cases[] = {{DCF_STANDARD, 0, &coeffs_full, nullptr},
                 {DCF_VIVID, 0, &coeffs_vivid, nullptr},
                 {DCF_VIVID, 1, &coeffs_vivid, &coeffs_diffusion}};
    for (const auto& c : cases) {
        auto px = start;
        ASSERT_EQ(DCF_correction8(c.mode, c.diffusion, px.data(), px.data() + 1, px.data() + 2, n, 1, 4, 4 * n), 1);
        // Stops after five mismatches per case, so a broken table does not flood the log with
        // hundreds of thousands of pixels.
        int mismatches = 0;
        for (int i = 0; i < n && mismatches < 5; ++i) {
            uint8_t r = start[4 * i], g = start[4 * i + 1], b = start[4 * i + 2];
            // The reference path has no init call of its own; it relies on the correction above
            // having made the search tables. The second look-up takes the first one's floored
            // result, as the two-pass correction does.
            TribecaLookup8(*c.first, r, g, b);
            if (c.second != nullptr) TribecaLookup8(*c.second, r, g, b);
            if (px[4 * i] != r || px[4 * i + 1] != g || px[4 * i + 2] != b || px[4 * i + 3] != 77) {
                ++mismatches;
                ADD_FAILURE() << "mode " << c.mode << " pixel " << int(start[4 * i]) << "," << int(start[4 * i + 1])
                              << "," << int(start[4 * i + 2]);
            }
        }
    }
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/noise/NoiseKit.h"

namespace {

TEST(NoiseKit, OwnGeneratorGivesTheSequenceOfRandAfterSrandOne) {
    SeedOneRandom own;
    std::srand(1);
    for (int i = 0; i < 200000; ++i) ASSERT_EQ(own.Next(), std::rand()) << "value " << i;
}

TEST(NoiseKit, DitherTablesAreThePairsOfTheSequence) {
    const NoiseTables& t = GetNoiseTables();
    SeedOneRandom rng;
    for (int i = 0; i < 65536; ++i) {
        const int a = rng.Next(), b = rng.Next();
        ASSERT_EQ(t.ditherA[i], a & 15) << i;
        ASSERT_EQ(t.ditherB[i], b & 31) << i;
    }
    // The step state stays below 32768 and its offsets within 0 .. 31.
    DitherState s;
    for (int i = 0; i < 200000; ++i) {
        const int r = s.Take(t.ditherB);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 31);
        ASSERT_LT(s.state, 32768);
    }
}

TEST(NoiseKit, TablesHoldTheirDefinitions) {
    const NoiseTables& t = GetNoiseTables();
    EXPECT_EQ(t.sqrtTable[0], 0);
    EXPECT_EQ(t.sqrtTable[99], 9);
    EXPECT_EQ(t.sqrtTable[100], 10);
    EXPECT_EQ(t.sqrtTable[9999], 99);
    auto orient = [&](int gx, int gy) { return t.orientation[(gy + 255) * 512 + gx + 255]; };
    EXPECT_EQ(orient(0, 0), 0);
    EXPECT_EQ(orient(10, 0), 0);
    EXPECT_EQ(orient(0, 10), 2);
    EXPECT_EQ(orient(10, 10), 1);
    EXPECT_EQ(orient(-10, -10), 1);
    EXPECT_EQ(orient(10, -10), 3);
    EXPECT_EQ(orient(100, 41), 0);   // just below tan 22.5
    EXPECT_EQ(orient(100, 42), 1);
    EXPECT_EQ(t.clamp[0], 0);
    EXPECT_EQ(t.clamp[200], 72);
    EXPECT_EQ(t.clamp[511], 255);
    EXPECT_EQ(t.red[200 * 256 + 127], 200);
    EXPECT_EQ(t.blue[200 * 256 + 127], 200);
    EXPECT_EQ(t.greenOffset[127 * 256 + 127], 0);
    EXPECT_EQ(t.red[250 * 256 + 255], 255);  // limited
    EXPECT_EQ(t.green[100], 0);
    EXPECT_EQ(t.green[300], 44);
    EXPECT_EQ(t.green[767], 255);
}

std::vector<uint8_t> gradientOf(const std::vector<uint8_t>& img, int w, int h, std::vector<uint8_t>& classes) {
    std::vector<uint8_t> module(img.size());
    classes.assign(img.size(), 9);
    EXPECT_TRUE(CalcModuleAndOrientationOfGradients(module.data(), classes.data(), img.data(), w, h, w, GetNoiseTables()));
    return module;
}

TEST(NoiseKit, GradientOfFlatAndStepImages) {
    const int w = 12, h = 10;
    std::vector<uint8_t> classes;
    const std::vector<uint8_t> flat(w * h, 77);
    const std::vector<uint8_t> m = gradientOf(flat, w, h, classes);
    for (int i = 0; i < w * h; ++i) {
        EXPECT_EQ(m[i], 0);
        EXPECT_EQ(classes[i], 0);
    }
    std::vector<uint8_t> prob(w * h), coh(w * h), thr(w * h, 3);
    ASSERT_TRUE(CalcProbSignal(prob.data(), coh.data(), m.data(), classes.data(), w, h, w, thr.data()));
    for (int i = 0; i < w * h; ++i) {
        EXPECT_EQ(prob[i], 0);
        EXPECT_EQ(coh[i], 0);
        EXPECT_EQ(classes[i], 4);
    }

    // A vertical step between columns 5 and 6: class 0 along it; a horizontal
    // step: class 2.
    std::vector<uint8_t> vstep(w * h), hstep(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            vstep[y * w + x] = x < 6 ? 20 : 120;
            hstep[y * w + x] = y < 5 ? 20 : 120;
        }
    const std::vector<uint8_t> mv = gradientOf(vstep, w, h, classes);
    for (int y = 0; y < h; ++y) {
        // V = 4 p inside; gx at x = 5 and 6 = (480 - 80) / 4 = 100.
        EXPECT_EQ(mv[y * w + 5], 99) << y;  // sqrt limited to 9999
        EXPECT_EQ(classes[y * w + 5], 0);
        EXPECT_EQ(classes[y * w + 6], 0);
        EXPECT_EQ(mv[y * w + 2], 0);
    }
    gradientOf(hstep, w, h, classes);
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(classes[4 * w + x], 2) << x;
        EXPECT_EQ(classes[5 * w + x], 2) << x;
    }
    // At the border a neighbour outside is the pixel itself: H at x = 0 is 3 p0 + p1.
    std::vector<uint8_t> ramp = {0, 40, 80, 120, 0, 40, 80, 120};
    const std::vector<uint8_t> mr = gradientOf(ramp, 4, 2, classes);
    // gx at x = 0: (V[1] - V[0]) / 4 = (160 - 0) / 4 = 40; inside (V[2] - V[0]) / 4 = 80.
    EXPECT_EQ(mr[0], 40);
    EXPECT_EQ(mr[1], 80);
    EXPECT_EQ(mr[3], 40);
}

TEST(NoiseKit, DominantClassTieGoesToTheHigherClass) {
    // 3 x 3 image: classes set directly, every module 5.
    const int w = 3, h = 3;
    std::vector<uint8_t> module(9, 5), classes = {0, 1, 0, 1, 2, 1, 0, 1, 0};
    std::vector<uint8_t> prob(9), coh(9), thr(9, 6);
    thr[4] = 5;
    ASSERT_TRUE(CalcProbSignal(prob.data(), coh.data(), module.data(), classes.data(), w, h, w, thr.data()));
    // Centre: four class 0, four class 1, one class 2 -> class 1, coherence 44.
    EXPECT_EQ(classes[4], 1);
    EXPECT_EQ(coh[4], 44);
    EXPECT_EQ(prob[4], 99);  // threshold 5: all nine count
    EXPECT_EQ(prob[0], 0);   // threshold 6: none count

    // A threshold of 0 counts every neighbour wherever module is not 0.
    std::vector<uint8_t> m2 = {0, 3, 3, 3, 3, 3, 3, 3, 3}, c2(9, 0), zero(9, 0), weak(9);
    CalcProbWeakSignal(weak.data(), m2.data(), w, h, w, zero.data());
    EXPECT_EQ(weak[0], 0);
    for (int i = 1; i < 9; ++i) EXPECT_EQ(weak[i], 99);
}

TEST(NoiseKit, ConstantLinesStayConstant) {
    const NoiseTables& t = GetNoiseTables();
    for (int n : {2, 4, 6, 16, 64, 1000}) {
        for (int v : {0, 1, 128, 254, 255}) {
            std::vector<uint8_t> line(n, static_cast<uint8_t>(v)), scratch(n + 8);
            DitherState s;
            s.state = 1234;
            Transform1DByte(line.data(), scratch.data(), n, &s, t.ditherB);
            for (int i = 0; i < n / 2; ++i) ASSERT_EQ(line[i], v) << n << " reduce";
            std::fill(line.begin(), line.end(), 0);
            std::fill(line.begin(), line.begin() + n / 2, static_cast<uint8_t>(v));
            Invert1DByte(line.data(), scratch.data(), n, &s, t.ditherA, t.ditherB);
            for (int i = 0; i < n; ++i) ASSERT_EQ(line[i], v) << n << " expand";
        }
    }
}

TEST(NoiseKit, ShortLinesStayInsideTheLine) {
    // Two samples (the coarsest levels of small images): the extension reflects
    // inside the line, so a line of a and b reduces to (a (1 + 14 + 1) + b (8 + 8) + d) / 32.
    const NoiseTables& t = GetNoiseTables();
    std::vector<uint8_t> buf(2 + 8 + 16, 0xEE);
    uint8_t* line = buf.data() + 8;
    line[0] = 100;
    line[1] = 200;
    std::vector<uint8_t> scratch(10);
    DitherState s;
    const int r = t.ditherB[0];
    Transform1DByte(line, scratch.data(), 2, &s, t.ditherB);
    EXPECT_EQ(line[0], (100 * 16 + 200 * 16 + t.ditherB[r]) >> 5);
    EXPECT_EQ(buf[7], 0xEE);

    // Expand one sample to two: both the sample.
    line[0] = 77;
    Invert1DByte(line, scratch.data(), 2, &s, t.ditherA, t.ditherB);
    EXPECT_EQ(line[0], 77);
    EXPECT_EQ(line[1], 77);
    // 2 x 2 planes reduce to one pixel and back.
    uint8_t plane[4] = {10, 20, 30, 40}, out[4];
    ASSERT_TRUE(Transform2DByte(plane, 2, 2, &s, t.ditherB));
    EXPECT_NEAR(plane[0], 25, 1);
    ASSERT_TRUE(Expand2DByte(plane, out, 2, 2, &s, t));
    for (uint8_t v : out) EXPECT_EQ(v, plane[0]);
}

// The 2-D steps are the 1-D steps applied to rows and then columns (reduce) or
// columns and then rows (expand), with the dither offsets drawn in that order.
TEST(NoiseKit, PlaneStepsAreTheLineStepsInOrder) {
    const NoiseTables& t = GetNoiseTables();
    std::mt19937 rng(5);
    for (auto [w, h] : {std::pair{16, 16}, std::pair{32, 8}, std::pair{6, 20}, std::pair{2, 4}, std::pair{64, 2}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<uint8_t> img(w * h);
        for (auto& v : img) v = static_cast<uint8_t>(rng() & 255);

        // Reduce by lines.
        std::vector<uint8_t> ref = img, scratch(std::max(w, h) + 8), column(h);
        DitherState s1;
        s1.state = 32760;  // across the wrap of the state
        for (int y = 0; y < h; ++y) Transform1DByte(ref.data() + y * w, scratch.data(), w, &s1, t.ditherB);
        std::vector<uint8_t> reduced((w / 2) * (h / 2));
        for (int c = 0; c < w / 2; ++c) {
            for (int y = 0; y < h; ++y) column[y] = ref[y * w + c];
            Transform1DByte(column.data(), scratch.data(), h, &s1, t.ditherB);
            for (int k = 0; k < h / 2; ++k) reduced[k * (w / 2) + c] = column[k];
        }
        std::vector<uint8_t> got = img;
        DitherState s2;
        s2.state = 32760;
        ASSERT_TRUE(Transform2DByte(got.data(), w, h, &s2, t.ditherB));
        EXPECT_EQ(std::memcmp(got.data(), reduced.data(), reduced.size()), 0);
        EXPECT_EQ(s1.state, s2.state);

        // Expand by lines.
        std::vector<uint8_t> wide(w * h, 0), col(h + 8);
        for (int c = 0; c < w / 2; ++c) {
            for (int k = 0; k < h / 2; ++k) col[k] = reduced[k * (w / 2) + c];
            Invert1DByte(col.data(), scratch.data(), h, &s1, t.ditherA, t.ditherB);
            for (int y = 0; y < h; ++y) wide[y * w + c] = col[y];
        }
        for (int y = 0; y < h; ++y) Invert1DByte(wide.data() + y * w, scratch.data(), w, &s1, t.ditherA, t.ditherB);
        std::vector<uint8_t> expanded(w * h);
        ASSERT_TRUE(Expand2DByte(reduced.data(), expanded.data(), w, h, &s2, t));
        EXPECT_EQ(expanded, wide);
        EXPECT_EQ(s1.state, s2.state);
    }
}

}  // namespace

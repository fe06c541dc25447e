/*
 * Checks a recursive smoothing filter that runs an exponentially decaying mean forward and then
 * backward along rows and columns. Weight tables are built first, in float or in Q15 fixed point,
 * and must be at least as long as the longest line filtered. The filters work in place, so tests
 * keep a copy of the input, or run a second plane through another route, to have something to
 * compare with. Results are held against a plain double-precision calculation, the transposed
 * plane, constant planes and the edges of the region given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/L1Norm.h"

namespace {

constexpr float kDecay = 0.8f;

// Entry i is the reciprocal of 1 + a + ... + a^i in Q15, the factor that turns a running sum over
// i + 1 samples into a mean. The type is unsigned because entry 0, which is 1.0, equals 32768 and
// does not fit int16_t.
std::vector<uint16_t> Weights16(int n) {
    std::vector<uint16_t> w(n);
    L1NormWeights16(kDecay, n, w.data());
    return w;
}

std::vector<float> WeightsF(int n) {
    std::vector<float> w(n);
    L1NormWeights(kDecay, n, w.data());
    return w;
}

// Scattered but repeatable values from 0 to 32639: 0, 7919, 15838, 23757, 31676, 6955 and so on.
// The modulus keeps them within int16_t.
std::vector<int16_t> Ramp16(int w, int h) {
    std::vector<int16_t> p(w * h);
    for (int i = 0; i < w * h; ++i) p[i] = static_cast<int16_t>((i * 7919) % 32640);
    return p;
}

TEST(L1Norm, WeightTables) {
    const auto w = Weights16(6);
    const auto wf = WeightsF(6);
    EXPECT_EQ(w[0], 32768);
    EXPECT_FLOAT_EQ(wf[0], 1.0f);
    EXPECT_FLOAT_EQ(wf[2], 1.0f / (1 + 0.8f + 0.64f));
    // The conversion truncates: 32768 / 2.44 is about 13429.5 and is stored as 13429.
    EXPECT_EQ(w[2], static_cast<uint16_t>(wf[2] * 32768.0f));
}

TEST(L1Norm, SingleSampleLinesAreLeftAlone) {
    auto w = Weights16(8);
    std::vector<int16_t> column = Ramp16(1, 8), row = Ramp16(8, 1);
    const auto column0 = column, row0 = row;
    // A plane one sample wide has rows of length 1, and a plane one sample high has columns of
    // length 1. There is no neighbour to average with, so the values must survive exactly.
    L1NormFilter16H(column.data(), 1, 8, w.data(), kDecay, 0, 1);
    L1NormFilter16V(row.data(), 8, 1, w.data(), kDecay, 0, 8);
    EXPECT_EQ(column, column0);
    EXPECT_EQ(row, row0);
    std::vector<float> f(8, 3.0f);
    // For the 1 x 1 call only f[0] belongs to the plane. The remaining values reveal a write past
    // it.
    f[4] = 9.0f;
    const auto f0 = f;
    auto wf = WeightsF(8);
    L1NormFilter(f.data(), 1, 1, wf.data(), kDecay);
    EXPECT_EQ(f, f0);
}

TEST(L1Norm, FixedPointKeepsAConstantPlaneUpToTruncation) {
    const int w = 13, h = 9;
    auto wt = Weights16(std::max(w, h));
    for (int16_t c : {int16_t(0), int16_t(128), int16_t(16000), int16_t(32640)}) {
        std::vector<int16_t> p(w * h, c);
        L1NormTask::DoL1NormTasks(p.data(), w, h, wt.data(), kDecay, L1NormTask::kSigned16);
        for (int16_t v : p) {
            // Truncation can only lower the result, so the constant is an upper bound. For 16000
            // the lower bound is 16000 - 16 - 4 = 15980.
            EXPECT_LE(v, c);
            EXPECT_GE(v, c - c / 1000 - 4) << c;  // a few Q15 truncations per pass
        }
    }
}

TEST(L1Norm, WeightZeroIsNeverRead) {
    const int w = 11, h = 7;
    auto wt = Weights16(11);
    auto p = Ramp16(w, h), q = p;
    L1NormTask::DoL1NormTasks(p.data(), w, h, wt.data(), kDecay, L1NormTask::kSigned16);
    // The first sample of a line is taken as it is, without a weight, so spoiling entry 0 must not
    // change the result.
    wt[0] = 1;
    L1NormTask::DoL1NormTasks(q.data(), w, h, wt.data(), kDecay, L1NormTask::kSigned16);
    EXPECT_EQ(p, q);
}

TEST(L1Norm, ColumnPassIsTheRowPassOnTheTransposedPlane) {
    // Widths that leave a last group of 1, 2 and 3 columns.
    for (int w : {5, 6, 7, 8}) {
        const int h = 9;
        // Rows are filtered in one call and columns in the other, so the table has to cover the
        // longer side.
        auto wt = Weights16(std::max(w, h));
        auto p = Ramp16(w, h);
        std::vector<int16_t> t(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) t[x * h + y] = p[y * w + x];
        L1NormFilter16V(p.data(), w, h, wt.data(), kDecay, 0, w);
        L1NormFilter16H(t.data(), h, w, wt.data(), kDecay, 0, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(p[y * w + x], t[x * h + y]) << w << " " << x << "," << y;
    }
}

TEST(L1Norm, PassesTouchOnlyTheirRowsAndColumns) {
    const int stride = 10, rows = 6;
    auto wt = Weights16(10);
    auto p = Ramp16(stride, rows);
    const auto p0 = p;
    // The arguments after the decay are the first line to process and the distance between rows in
    // samples, so a pass can be limited to part of a wider plane.
    L1NormFilter16H(p.data(), 6, 2, wt.data(), kDecay, 3, stride);  // rows 3 and 4, columns 0..5
    L1NormFilter16V(p.data(), 3, rows, wt.data(), kDecay, 7, stride);  // columns 7..9
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < stride; ++x) {
            // Column 6 lies between the two regions and must keep its input in every row.
            const bool touched = ((y == 3 || y == 4) && x < 6) || x >= 7;
            if (!touched) { EXPECT_EQ(p[y * stride + x], p0[y * stride + x]) << x << "," << y; }
        }
    // Proves that the row pass did something; without it a filter that does nothing would pass the
    // test.
    EXPECT_NE(p[3 * stride + 1], p0[3 * stride + 1]);
}

TEST(L1Norm, RowPassIsTheNormalisedExponentialMean) {
    // One row, forward and backward, against the running means in double.
    const int n = 6;
    std::vector<float> x = {10, 200, 30, 90, 0, 250};
    auto wf = WeightsF(n);
    std::vector<float> f = x;
    L1NormFilterF(f.data(), n, 1, wf.data(), kDecay);
    std::vector<double> fwd(n);
    fwd[0] = x[0];
    double acc = x[0];
    for (int i = 1; i < n; ++i) {
        // The accumulator holds the unnormalised sum and the weight is applied only to the output.
        // For i = 1 that is 10 * 0.8 + 200 = 208, then 208 / 1.8 = 115.6.
        acc = acc * kDecay + x[i];
        fwd[i] = wf[i] * acc;
    }
    std::vector<double> out = fwd;
    // The backward run starts from the last forward value and reads forward results, not its own
    // outputs. Its weight index is the number of samples after i, hence n - 1 - i.
    acc = fwd[n - 1];
    for (int i = n - 2; i >= 0; --i) {
        acc = acc * kDecay + fwd[i];
        out[i] = wf[n - 1 - i] * acc;
    }
    for (int i = 0; i < n; ++i) EXPECT_NEAR(f[i], out[i], 1e-3) << i;

    // The 16-bit form follows the same means up to its Q15 truncation.
    auto w16 = Weights16(n);
    std::vector<int16_t> q(x.begin(), x.end());
    L1NormFilter16H(q.data(), n, 1, w16.data(), kDecay, 0, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(q[i], out[i], 3.0) << i;
}

TEST(L1Norm, FloatFilterKeepsTheLastSampleOfEveryRow) {
    const int w = 5, h = 1;
    std::vector<float> p = {4, 8, 15, 16, 23};
    auto wf = WeightsF(w);
    L1NormFilter(p.data(), w, h, wf.data(), kDecay);
    EXPECT_EQ(p[4], 23.0f);
    // Two samples: x0 = a x0 wf[1], then x0 = a (a x0 wf[1]) wf[1].
    std::vector<float> two = {10, 20};
    L1NormFilter(two.data(), 2, 1, wf.data(), kDecay);
    // Numerically 0.8 * 10 / 1.8 = 4.44, and the second application gives 1.98. Sample 0 never
    // receives anything from its neighbour in this variant.
    const float once = kDecay * 10 * wf[1];
    EXPECT_FLOAT_EQ(two[0], kDecay * once * wf[1]);
    EXPECT_EQ(two[1], 20.0f);
}

TEST(L1Norm, NormalisedEightBitMembersSmoothWithinTheInputRange) {
    const int w = 9, h = 6;
    std::vector<uint8_t> base(w * h);
    // The width is a multiple of 3, so the pattern forms vertical stripes: columns 0, 3 and 6 are
    // 240 and the others 20. Columns are constant, which leaves the smoothing to the row pass.
    for (int i = 0; i < w * h; ++i) base[i] = (i % 3 == 0) ? 240 : 20;
    auto w16 = Weights16(9);
    for (int member = 0; member < 2; ++member) {
        auto p = base;
        switch (member) {
            case 0: L1NormFilter88(p.data(), w, h, w16.data(), kDecay); break;
            case 1:
                L1NormFilter8H(p.data(), w, h, w16.data(), kDecay, 0, w);
                L1NormFilter8V(p.data(), w, h, w16.data(), kDecay, 0, w);
                break;
            default: break;
        }
        const auto [mn, mx] = std::minmax_element(p.begin(), p.end());
        // The peak must drop strictly below 240, which shows that smoothing took place, while
        // truncation may not push any value below 20.
        EXPECT_LT(*mx, 240) << member;
        EXPECT_GT(*mn, 20 - 1) << member;
    }
}

TEST(L1Norm, TasksRunTheirPass) {
    const int w = 8, h = 4;
    auto wt = Weights16(8);
    auto p = Ramp16(w, h), q = p;
    L1NormHTask rows;
    rows.samples = p.data();
    rows.weights = wt.data();
    rows.width = w;
    rows.height = h;
    rows.stride = w;
    rows.decay = kDecay;
    rows.type = L1NormTask::kSigned16;
    EXPECT_TRUE(rows.RunPass());
    L1NormFilter16H(q.data(), w, h, wt.data(), kDecay, 0, w);
    EXPECT_EQ(p, q);
    // An unknown type still reports success, so the unchanged plane is the only sign that nothing
    // ran.
    rows.type = 7;  // unknown types do nothing
    EXPECT_TRUE(rows.RunPass());
    EXPECT_EQ(p, q);
}

}  // namespace

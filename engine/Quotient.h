// Float quotients without a division per pixel.
//
// The quotient a / b of two floats is the float nearest the exact quotient. Unless
// that quotient is itself a float, it lies at least 2^-49 of itself away from every
// halfway point between two floats (both operands have 24-bit significands). The
// double product a x (1 / b), with 1 / b rounded once to double, is within 2^-52 of
// the exact quotient, so rounding the product to float gives the very float the
// division gives. Tables of such reciprocals replace the divisions of the per-pixel
// stages with the results unchanged bit for bit.
#pragma once

namespace zvcorrect {

inline float Quotient(float a, double reciprocal) { return static_cast<float>(static_cast<double>(a) * reciprocal); }

inline double ReciprocalOf(float b) { return 1.0 / static_cast<double>(b); }

// 1 / n for n = 1 .. 255 (0 at n = 0), for quotients by an 8-bit sample or a
// difference of two.
struct ByteReciprocals {
    double of[256];
    ByteReciprocals() {
        of[0] = 0.0;
        for (int n = 1; n < 256; ++n) of[n] = ReciprocalOf(static_cast<float>(n));
    }
};

inline const ByteReciprocals& Reciprocals8() {
    static const ByteReciprocals table;
    return table;
}

}  // namespace zvcorrect

// Sharpening of a working plane with a symmetric three-tap operator whose strength
// follows the image size.
#pragma once

#include <cstddef>
#include <cstdint>

// The constant operator the kernels are scaled from.
extern const float FullOper[3];

// Fills kernel[0 .. taps-1] and edgeGains[0 .. (taps-1)/2] for one strength. Only
// three taps are valid; any other count leaves both arrays untouched.
void BuildFullOper(float strength, int taps, float* kernel, float* edgeGains);

// Base strength for an image of the given size: sqrt(w x h / 7e6) within [0.1, 1].
float SharpenScalar(int width, int height);

// Plane filters, in place, rows `width` samples apart; four passes (rows forward
// and back, then columns down and up), each clamped to [0, ceiling].
void Sharpen1616S(int16_t* plane, int width, int height, float strength);  // ceiling 32640

// Sharpen1616S in one sweep down the plane with a window of a few rows: the rows go
// in in order (written at Next(), then Push) and come out in order, two behind,
// each equal to that row of what the four passes give on the whole plane. The
// caller gives ScratchSamples(width) samples of scratch.
//
// The band form gives only the output rows first .. end - 1: the caller pushes the
// input rows max(0, first - 2) .. min(height, end + 2) - 1 (each output row depends
// on the input rows two either side of it), and the rows come out equal to those
// of the whole sweep, so bands of one plane can run apart.
class Sharpen1616Rows {
public:
    static std::ptrdiff_t ScratchSamples(int width) { return 6 * static_cast<std::ptrdiff_t>(width); }
    Sharpen1616Rows(int16_t* scratch, int width, int height, float strength)
        : Sharpen1616Rows(scratch, width, height, strength, 0, height) {}
    Sharpen1616Rows(int16_t* scratch, int width, int height, float strength, int first, int end);
    // The first input row the band form takes.
    static int FirstInput(int first) { return first > 2 ? first - 2 : 0; }
    // One past the last input row the band form takes.
    static int EndInput(int end, int height) { return end + 2 < height ? end + 2 : height; }
    // Where the caller writes the next input row.
    int16_t* Next() const { return H(in_); }
    // Takes the row written at Next(); when an output row is finished, writes it
    // to `out` (width samples) and returns true.
    bool Push(int16_t* out);
    // After the last input: writes the next remaining output row, false when none.
    bool Drain(int16_t* out);

private:
    int16_t* H(int i) const { return scratch_ + static_cast<std::ptrdiff_t>(i % 3) * width_; }
    int16_t* D(int i) const { return scratch_ + static_cast<std::ptrdiff_t>(3 + i % 3) * width_; }
    void Down(int i);
    void Up(int i, int16_t* out) const;
    int16_t* scratch_;
    int width_, height_;
    float k0_ = 0, k1_ = 0, k2_ = 0, e0_ = 0;
    int in_ = 0, out_ = 0;  // next row to push, next row to give out
    int first_ = 0, end_ = 0;  // the output rows of this sweep
};

void Sharpen16S(float* plane, int width, int height, float strength);      // ceiling 65280
// Sharpen16S in parts that can run side by side: the row passes over rows y0 ..
// y1 - 1, and the column passes over columns x0 .. x1 - 1 (x0 a multiple of
// kSharpenColumnBlock; a column pass needs every row pass done). The row parts of
// all rows, then the column parts of all columns, give Sharpen16S.
constexpr int kSharpenColumnBlock = 64;
void Sharpen16SRows(float* plane, int width, int height, float strength, int y0, int y1);
void Sharpen16SColumns(float* plane, int width, int height, float strength, int x0, int x1);
void Sharpen8S(float* plane, int width, int height, float strength);       // ceiling 255
void Sharpen(float* plane, int width, int height, float strength);         // ceiling 255
void Sharpen88S(unsigned char* plane, int width, int height, float strength);

// Colour filters: the operator acts on each pixel's channel maximum and the three
// channels are scaled by the same gain. Steps count samples of the channel type.
void Sharpen8(unsigned char* r, unsigned char* g, unsigned char* b, int width, int height, int pixelStep,
              int rowStep, float strength);
void Sharpen16(uint16_t* r, uint16_t* g, uint16_t* b, int width, int height, int pixelStep, int rowStep,
               float strength);

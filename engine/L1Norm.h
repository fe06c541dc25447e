// L1-norm smoothing: a first-order recursive (exponential) filter run forward and
// then backward along every row and every column, each output divided by the L1
// norm of the taps it has used so far (the caller's weight table), so the average
// stays exact near the borders.
#pragma once

#include <cstdint>

#include "engine/WorkerThread.h"

// Weight tables for decay a over n entries: wf[i] = 1 / (1 + a + ... + a^i) and,
// for the fixed-point forms, w[i] = trunc(wf[i] x 32768) (so w[0] = 32768).
void L1NormWeights(float decay, int n, float* weights);
void L1NormWeights16(float decay, int n, uint16_t* weights);

// Row and column passes of the fixed-point forms, in place. `first` is the first
// row (H) or column (V); `stride` counts samples between rows.
void L1NormFilter16H(int16_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride);
void L1NormFilter16V(int16_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride);
void L1NormFilter8H(uint8_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride);
void L1NormFilter8HSigned(int8_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride);
void L1NormFilter8V(uint8_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride);
void L1NormFilter8VSigned(int8_t* x, int width, int height, const uint16_t* w, float decay, int first, int stride);

// Two-pass filters (rows, then columns), in place, stride = width.
void L1NormFilter88(uint8_t* x, int width, int height, const uint16_t* w, float decay);
void L1NormFilterF(float* x, int width, int height, const float* w, float decay);
void L1NormFilter(float* x, int width, int height, const float* w, float decay);
void L1NormFilter8(uint8_t* x, int width, int height, const float* w, float decay);
void L1NormFiltera(uint8_t* x, int width, int height, const float* w, float decay, float unused);

class L1NormTask : public ThreadTask {
public:
    enum DataType : int32_t { kUnsigned8 = 0, kSigned8 = 1, kSigned16 = 2 };

    // Both passes on the calling thread: type 2 the 16-bit row and column passes,
    // types 0 and 1 the 8-bit two-pass filter, any other type the float filter.
    static void DoL1NormTasks(void* samples, int width, int height, void* weights, float decay, DataType type);

    void Run() override { RunPass(); }
    virtual bool RunPass() = 0;

    void* samples = nullptr;
    const uint16_t* weights = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    float decay = 0.0f;
    int32_t type = kSigned16;
    int32_t first = 0;  // first row (rows task) or first column (columns task)
};

class L1NormHTask : public L1NormTask {
public:
    bool RunPass() override;
};

class L1NormVTask : public L1NormTask {
public:
    bool RunPass() override;
};

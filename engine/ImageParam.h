// The image blob (a packed B, G, R copy of an image made for the tone and colour
// analysis) and the analysis record that every later correction of the image reads.
#pragma once

#include <cstdint>

#include "engine/Zentrova.h"

// Tint-correction level: each level is its own colour-cast estimator.
enum TINTCORRECTION : int32_t { TINT_LEVEL0 = 0, TINT_LEVEL1 = 1, TINT_LEVEL2 = 2, TINT_LEVEL3 = 3 };

constexpr int kTintLevels = 4;
// Pass 0 is the image itself, pass L + 1 the image after the tint correction of level L.
constexpr int kTintPasses = 5;
constexpr int kBlackLevelEntries = 201;
constexpr int kAggressiveness = 3;

// A packed copy of an image: three samples per pixel in the order B, G, R, rows
// top to bottom, no alpha. 8-bit rows are padded to a multiple of 4 bytes (the
// spare bytes are never written nor read); 16-bit rows are exactly 6 x width bytes.
struct ZENTROVAIMAGEBLOB {
    unsigned char* data;  // from AllocBuffer; null when no copy was made
    int32_t depth;        // 0 = 8 bits per sample, 1 = 16 bits
    int32_t height;
    int32_t width;
    int32_t rowBytes;
};

// What a stored local-contrast map holds. The 8-bit drivers build and read signed
// 16-bit samples, the 16-bit drivers single-precision ones; a driver refuses a map
// of the other kind instead of reading its bytes as its own.
enum ContrastMapKind : int32_t { kContrastMapNone = 0, kContrastMapInt16 = 1, kContrastMapFloat = 2 };

// The tone and colour analysis of one image. Written by one thread (the analysis,
// including the trial correction that stores the contrast map) and afterwards only
// read, concurrently, by the correction threads.
struct ZVIMAGEPARAM {
    int32_t tintNeeded[kTintLevels];
    float tintGain[kTintLevels][3];  // R, G, B
    int32_t blackOffset;
    int32_t blackLevels[kTintPasses][kBlackLevelEntries];
    int32_t whitePoint[kTintPasses];
    int32_t autoStrength[kAggressiveness][kTintPasses];
    int32_t contrastValid;
    int64_t contrastLow;   // 1 % point of the contrast map
    int64_t contrastHigh;  // 99 % point of the contrast map
    void* contrastMap;     // owned, from AllocBuffer
    int32_t width;         // of the analysed blob
    int32_t height;
    // Written with the map: its sample kind and the size it was built at (the
    // readers never index it beyond that size).
    int32_t contrastKind;  // ContrastMapKind
    int32_t contrastWidth;
    int32_t contrastHeight;
};

// The smaller block that the oldest analysis variants produce instead of ZVIMAGEPARAM.
struct ZENTROVAPARAMBLOCK {
    int32_t width;
    int32_t height;
    int32_t blackLevel;
    int32_t reserved0;
    int32_t blackPoints[51];
    int32_t reserved1;
    int32_t whiteLevel;
    int32_t castResult[kTintLevels];
    float gainR[kTintLevels];
    float gainG[kTintLevels];
    float gainB[kTintLevels];
    float contrastHigh;
    float contrastLow;
    float* contrastMap;  // owned, from AllocBuffer, float samples at the image size
    int32_t strengths[kTintLevels][3];  // targets 55, 60 and 65 %
};

// Row step of a blob of the given depth and width, computed in 64 bits; -1 when the
// depth has no blob layout or the width is negative.
int64_t ImageBlobRowBytes(int32_t depth, int32_t width);

// Copies the image into a new blob. Null when the header or the pixel copy cannot
// be had (also when the copy would not fit one engine buffer); for a depth other
// than 0 or 1 a blob without pixels.
ZENTROVAIMAGEBLOB* AllocImageBlob(const ZentrovaImageTransfer* image);
// The release functions accept null and then do nothing.
void FreeImageBlob(ZENTROVAIMAGEBLOB* blob);

// A new, zeroed analysis record from the C heap (contrastValid 0, no map), or null.
ZVIMAGEPARAM* NewImageParam();
void FreeImageParam(ZVIMAGEPARAM* param);

int32_t GetParamWidth(const ZVIMAGEPARAM* param);
int32_t GetParamHeight(const ZVIMAGEPARAM* param);
// The tint flag of a level; 0 for a null record or a level outside 0 .. 3.
int32_t NeedTintCorrection(const ZVIMAGEPARAM* param, int level);
void CopyTintParam(ZVIMAGEPARAM* destination, const ZVIMAGEPARAM* source);

void freeZENTROVAPARAMBLOCK(ZENTROVAPARAMBLOCK* block);

// Integer geometry of the face library: square root, arc sine, box direction and
// distance, the mouth estimate from two eyes, the plausibility test of a face box,
// and the trigonometric and square-root tables that the effects share.
#pragma once

#include "facelib/facora.h"

#include <array>
#include <cstdint>

struct FbPoint {
  int32_t x, y;
};
struct FbSize {
  int32_t w, h;
};

// floor(16 * sqrt(k)), k = 0..255.
extern const std::array<uint8_t, 256> FbSqrtSeedTable;
// round(65536 * sin(k degrees)) for k = 0..90; entry 91 is 0.
extern const std::array<int32_t, 92> FbSineDegreeTable;
// 65536 * cos(5k degrees) and 65536 * sin(5k degrees), k = 0..72 (positive values
// rounded half up, negative ones truncated toward zero); entries 73..75 are 0.
extern const std::array<int32_t, 76> FbCos5Table;
extern const std::array<int32_t, 76> FbSin5Table;
// 100 * cos(5k degrees) and 100 * sin(5k degrees) rounded to nearest, k = 0..72.
extern const std::array<int32_t, 76> FbCos5PercentTable;
extern const std::array<int32_t, 76> FbSin5PercentTable;

// floor(sqrt(x)) for every 32-bit x, from the seed table without a loop.
uint32_t FbIntSqrt(uint32_t x);
// Whole degrees 0..90 whose sine (16.16) is nearest to s; ties go to the larger.
int32_t FbAsinDegrees(uint32_t s);
// Direction from a's centre to b's centre (0 right, 90 down, +-180 left, -90 up)
// and their distance. Default angle and 0 when a box is empty or the centres meet.
void FbBoxAngleDistance(const FbBox* a, const FbBox* b, int32_t defaultAngle,
                        int32_t* degrees, uint32_t* distance);
// Mouth centre and size expected from the face box, the two eye boxes and the roll.
// Writes nothing when a box is missing or empty.
void FbEstimateMouth(const FbBox* face, const FbBox* eye1, const FbBox* eye2, int32_t roll,
                     FbPoint* centre, FbSize* size);
// 1 when the face box lies in the image and each non-empty eye box lies in the
// image and touches the face box; else 0.
int32_t FbCheckFaceGeometry(const FbBox* face, const FbBox* eye1, const FbBox* eye2,
                            int32_t width, int32_t height);

// Index into the 5-degree tables that turns by -degrees rounded to 5 degrees.
inline int32_t FbRotationIndex(int32_t degrees) { return ((362 - degrees) % 360) / 5; }

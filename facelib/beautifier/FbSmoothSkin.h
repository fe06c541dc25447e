// Skin smoothing (effect 0): a skin mask at analysis size from a colour model learnt
// on each face, cleaned into skin regions that are appended to the work records; then
// each region is smoothed at a reduced resolution with an edge-aware gain and blended
// back into the luma of the bound image by the row kernels. Chroma is never changed.
#pragma once

#include <array>
#include <cstdint>

struct FbBeautifier;

// round(2048 * (s / 255)^2) for the strengths 0..255 (generated: data/FbSmoothingTables.cpp).
extern const std::array<uint32_t, 256> FbSmoothingTable;

// The whole effect. 0 when some region was smoothed; 97 nothing smoothed (no skin
// region large enough, none on a face in mode 1, every region gated off); 98
// cancelled; -1 blend window outside its crop; -3; -4 bad sizes, format, type (1..3)
// or level (1..3); -6 unsupported analysis format. Kernel calls already made stay.
int32_t FbSmoothSkin(FbBeautifier* fb);

// Parts of the effect, callable on their own (the tests use them).
// The smoothing size for the records present (largest face about 222 pixels).
void FbSmoothingSize(const FbBeautifier* fb, int32_t* sw, int32_t* sh);
// sigma from a variance, the integer square-root approximation of the gain.
int32_t FbSmoothSigma(int32_t v);
// Fills FbSmoothClipHigh / FbSmoothClipLow for a region of luminance Lr.
void FbSmoothBuildClipTables(int32_t Lr, uint32_t strength);

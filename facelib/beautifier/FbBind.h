// Binding of the caller's image to the beautifier, and the format-specific pixel
// operations that the effects reach through FbBeautifier::adapters.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

// Copies the image (and the working image when given) into the beautifier, turns
// NV21 into NV12 for the operation (undone by FbUnbindNv21), fixes the working and
// analysis sizes with their scale factors, picks the pixel adapters and installs the
// progress callback. 0, -4 (no image, missing planes, sizes that do not fit) or -6
// (a format without adapters); nothing is changed on failure.
int32_t FbBindImages(FbBeautifier* fb, const GT_IMAGE* analysis, GT_IMAGE* working,
                     GT_IMAGE* image, FbProgress progress, void* user);
// Swaps the chroma pairs of the NV21 planes that binding turned into NV12 back, and
// clears the markers.
void FbUnbindNv21(FbBeautifier* fb, GT_IMAGE* image, GT_IMAGE* working);
// Exchanges the two bytes of every chroma pair of an NV21 / NV12 second plane.
void FbSwapChromaPairs(GT_IMAGE* image);

// Size of a copy whose longer side is at most limit, both sides even.
void FbReducedSize(int32_t width, int32_t height, int32_t limit, int32_t* outWidth,
                   int32_t* outHeight);

int32_t FbDefaultProgress(void* user, int32_t phase, int32_t amount);

void FbReadPixelYuyv(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]);
void FbReadPixelUyvy(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]);
void FbReadPixelPlanar444(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]);
void FbReadPixelPlanar422(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]);
void FbReadPixelPlanar420(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]);
void FbReadPixelNv12(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]);

// The luma adapters read the luma where the image's format puts it, so the packed
// layouts use the same functions as the planar ones under their own names.

// The template (tw x th bytes) centred in rect brightens the luma under it where
// its screen-like blend is brighter, weighted by strength and the mask. Pixels of the
// template that fall outside the image are skipped. 0.
int32_t FbBlendCatchlightPlanar(FbBeautifier* fb, GT_IMAGE* image, const GT_IMAGE* templ,
                                const GT_IMAGE* mask, const int32_t rect[4], uint32_t strength);
inline constexpr auto& FbBlendCatchlightPacked = FbBlendCatchlightPlanar;
// Structural similarity (1024 = identical) of the luma of a and of b read right to
// left, both at a's size; 0 for an unusable image, an empty rectangle or one that
// leaves the image.
int32_t FbMirrorSimilarityPlanar(FbBeautifier* fb, const GT_IMAGE* image, const int32_t a[4],
                                 const int32_t b[4]);
inline constexpr auto& FbMirrorSimilarityPacked = FbMirrorSimilarityPlanar;
// 2 when the luma sum of a is greater than that of b, else 1.
int32_t FbCompareBrightnessPlanar(FbBeautifier* fb, const GT_IMAGE* image, const int32_t a[4],
                                  const int32_t b[4]);
inline constexpr auto& FbCompareBrightnessPacked = FbCompareBrightnessPlanar;

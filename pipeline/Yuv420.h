// The planar YUV 4:2:0 work image that the pipeline hands the face library, and the
// conversions of a transfer record to it and back. Studio range (Y 16..235, chroma
// 16..240), chroma from the top-left pixel of each 2 x 2 block. A small library of
// its own (orcada_yuv420) that needs nothing of the face library, so that tools and
// tests can build the same copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Zentrova.h"

// Bytes of the planar work image of a W x H picture: W*H + 2 * ceil(W/2)*ceil(H/2),
// the Y plane (W bytes per row), then U, then V (ceil(W/2) bytes per row each).
size_t SFB_GetYUVSize420(int width, int height);
// ceil(W/2) * ceil(H/2).
size_t SFB_GetChromaSize420(int width, int height);

// Whole image into `out` (SFB_GetYUVSize420 bytes):
// Y = ((66R + 129G + 25B + 128) >> 8) + 16; for the top-left pixel of each 2 x 2
// block U = ((-38R - 74G + 112B + 128) >> 8) + 128, V = ((112R - 94G - 18B + 128) >>
// 8) + 128. 16-bit samples give their high byte. swapRB reads R from the third
// sample and B from the first.
void SFB_RGB888toUYVY_420_P3(const ZentrovaImageTransfer* image, uint8_t* out, bool swapRB);

// Back into the transfer record, every row: R = (298Y + 409V' - 4640) >> 8,
// G = (298Y - 100U' - 208V' - 4640) >> 8, B = (298Y + 516U' - 4640) >> 8 clamped to
// 0..255 (U' = U - 128, V' = V - 128). With `before` (a copy of the buffer taken
// before the face library ran) only pixels whose Y sample or whose chroma samples
// differ from `before` are written; without it every pixel is. A fourth sample is
// never written. 16-bit samples are replaced by value << 8 only where their high
// byte differs from the value, so untouched samples keep their low byte.
void SFB_UYVY_420_P3toRGB888(const ZentrovaImageTransfer* image, const uint8_t* yuv, const uint8_t* before,
                             bool swapRB);

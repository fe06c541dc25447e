// A YUV or grey image that owns its planes, rows tightly packed, for tests of the
// pixel readers: GT_FORMAT_GRAY8, the packed YUYV and UYVY, the planar 4:2:0, 4:2:2
// and 4:4:4, and NV12/NV21 (one plane of interleaved chroma pairs, w bytes a row).
#pragma once

#include "facelib/facora.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orcada::testsupport {

class PlaneImage {
 public:
  // Byte i of plane k is fill(k, i). Another format: std::invalid_argument.
  PlaneImage(uint32_t format, int w, int h, const std::function<uint8_t(int, size_t)>& fill);

  std::vector<uint8_t> planes[3];
  GT_IMAGE image{};
};

}  // namespace orcada::testsupport

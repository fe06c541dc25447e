// fbtablegen: the generator of the face library's designed tables. Each table family
// lives in its own source file and writes one C++ data file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fbtablegen {

// A designed point a curve passes through exactly.
struct Anchor {
  int level;
  double value;
};

// A 256-entry byte curve: the shape-preserving (Fritsch-Carlson) piecewise cubic
// Hermite interpolation of the anchors (levels ascending, the first at 0 and the last
// at 255 or below, flat after it), rounded to the nearest level. Monotone wherever the
// anchors are; every anchor is met exactly.
std::array<uint8_t, 256> MonotoneCurve(const std::vector<Anchor>& anchors);
// The same interpolation unrounded at levels 0 .. size - 1 (flat after the last anchor).
std::vector<double> MonotoneSpline(const std::vector<Anchor>& anchors, int size);

// A table as C++ source: "  name = {...}," rows of 16 values.
std::string ByteRows(const std::array<uint8_t, 256>& values, const char* indent);

// The families: each returns the whole text of its data file, or an empty string
// (after printing why) when a designed value cannot be met.
std::string DeflashTablesSource();
std::string BlemishTablesSource();
std::string SmoothingTablesSource();
std::string AutoConfigTablesSource();
std::string ToneCurvesSource();
std::string EyeEnlargeTablesSource();
std::string TemplatesSource();
std::string SkinToningTablesSource();
std::string TeethCurvesSource();

// The stored template images (Templates.cpp).
struct TemplateImage {
  int row;                 // row of the 36-entry index
  uint32_t width, height;
  std::vector<uint8_t> plane1, plane2;  // empty when the plane is absent
};
std::vector<TemplateImage> DrawTemplates();
// The eyeshadow layers, rows 5..16 (TemplatesShadow.cpp).
std::vector<TemplateImage> EyeshadowTemplates();
// The eyeliner (rows 17..22) and mascara (rows 23..34) masks (TemplatesLashes.cpp).
std::vector<TemplateImage> LashTemplates();
// The LZW code stream of bytes, the exact inverse of the library's decoder: codes most
// significant bit first, 256 clears, 257 ends, the width bumped one code early, 9..16.
// clearAt (tests only) clears the dictionary once this many codes are assigned
// (65536 in the stored data).
std::vector<uint8_t> EncodeTemplateStream(const std::vector<uint8_t>& bytes,
                                          uint32_t clearAt = 65536);
// The packed blob: u32 kind 2, u32 n, the code stream of the 16-byte header and planes.
std::vector<uint8_t> PackTemplate(const TemplateImage& image);

}  // namespace fbtablegen

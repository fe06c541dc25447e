// The de-flash curves: every designed entry, the shapes, and constant storage.
#include "facelib/beautifier/FbDeflashTables.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

struct Entry {
  int level, value;
};

void ExpectEntries(const uint8_t* curve, std::initializer_list<Entry> entries, const char* name) {
  for (const Entry& e : entries) EXPECT_EQ(curve[e.level], e.value) << name << "[" << e.level << "]";
}

TEST(FbDeflashTables, DesignedEntries) {
  const FbDeflashCurves& t = FbDeflashTables;
  ExpectEntries(t.falloff, {{0, 0}, {1, 3}, {32, 81}, {64, 156}, {96, 216}, {127, 255}}, "falloff");
  for (int i = 128; i < 256; ++i) EXPECT_EQ(t.falloff[i], 255) << i;
  ExpectEntries(t.lumaStrong, {{64, 64}, {128, 123}, {192, 171}, {224, 190}, {255, 206}}, "A");
  ExpectEntries(t.lumaMild, {{64, 64}, {128, 125}, {192, 180}, {224, 204}, {255, 224}}, "B");
  ExpectEntries(t.redChroma,
                {{32, 23}, {64, 50}, {96, 86}, {128, 128}, {160, 170}, {192, 206}, {224, 233}, {255, 255}},
                "C");
  ExpectEntries(t.redChromaStrong,
                {{32, 19}, {64, 44}, {96, 82}, {128, 128}, {160, 175}, {192, 212}, {224, 237}, {255, 255}},
                "D");
}

TEST(FbDeflashTables, Shapes) {
  const FbDeflashCurves& t = FbDeflashTables;
  const uint8_t* curves[] = {t.falloff, t.lumaStrong, t.lumaMild, t.redChroma, t.redChromaStrong};
  for (const uint8_t* c : curves) {
    EXPECT_EQ(c[0], 0);
    for (int i = 1; i < 256; ++i) EXPECT_GE(c[i], c[i - 1]) << i;
  }
  // The luma curves leave shadows alone and only ever compress (never brighten).
  for (int i = 0; i <= 25; ++i) EXPECT_EQ(t.lumaStrong[i], i);
  for (int i = 0; i <= 92; ++i) EXPECT_EQ(t.lumaMild[i], i);
  for (int i = 0; i < 256; ++i) {
    EXPECT_LE(t.lumaStrong[i], i);
    EXPECT_LE(t.lumaStrong[i], t.lumaMild[i]);
  }
  // The falloff rises steeply first (concave): its first half gains more than its second.
  EXPECT_GT(t.falloff[64] - t.falloff[0], t.falloff[127] - t.falloff[64]);
  // The chroma S-curves: below the diagonal under 128, above it over 128; D is stronger.
  for (int i = 1; i < 128; ++i) {
    EXPECT_LE(t.redChroma[i], i);
    EXPECT_LE(t.redChromaStrong[i], t.redChroma[i] + 1) << i;
  }
  for (int i = 129; i < 255; ++i) {
    EXPECT_GE(t.redChroma[i], i);
    EXPECT_GE(t.redChromaStrong[i] + 1, t.redChroma[i]) << i;
  }
  static_assert(std::is_const_v<std::remove_reference_t<decltype(FbDeflashTables)>>);
}

}  // namespace

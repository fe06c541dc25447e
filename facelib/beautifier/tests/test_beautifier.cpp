#include "facelib/beautifier/FbBeautifier.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using orcada::testsupport::CountingHeap;

FbConfig FullConfig() {
  FbConfig c;
  std::memset(&c, 0, sizeof(c));
  c.size = 200;
  c.flags = 1;
  c.level = 2;
  c.smoothing = {16, 90, {}, 2, 1};
  c.toning = {20, 40, {}, 3, 2, {255, 0, 0}, 0};
  c.teeth = {8, 10, {}};
  c.eyeEnhance = {8, 11, {}};
  c.eyeEnlarge = {8, 12, {}};
  c.deflash = {8, 13, {}};
  c.slim = {8, 14, {}};
  c.catchlight = {12, 15, {}, 4};
  c.blush = {8, 16, {0, 0, 0}};
  c.mascara = {8, 17, 9, 0, 0};
  c.eyeshadow = {16, 18, 0, {255, 255, 255, 0, 0, 255, 0, 255, 0}, 0};
  c.lipstick = {12, 19, 0, {200, 40, 60}, {}};
  c.eyeliner = {8, 20, 7, {}};
  c.lipLiner = {12, 21, 0, {10, 20, 30}, {}};
  c.lipSharpen = {8, 22, 0, {}};
  c.darkCircles = {8, 23, {}};
  c.blemish = {8, 24, {}};
  return c;
}

class Beautifier : public ::testing::Test {
 protected:
  void SetUp() override {
    FbConfig empty;
    std::memset(&empty, 0, sizeof(empty));
    empty.size = 200;
    ASSERT_EQ(FbBeautifierCreate(h.heap(), &empty, &fb), SFB_OK);
  }
  void TearDown() override {
    fb->table->Destroy(fb);
    EXPECT_EQ(h.liveBlocks(), 0u);
    EXPECT_EQ(h.destroyed, 0);  // the beautifier never destroys its allocator
  }
  CountingHeap h;
  FbBeautifier* fb = nullptr;
};

TEST(FbRgbToYcc, JfifFullRange) {
  const struct { uint8_t r, g, b, y, cb, cr; } cases[] = {
      {255, 0, 0, 76, 84, 255},   // the shift rounds toward minus infinity
      {0, 0, 0, 0, 128, 128},     {255, 255, 255, 255, 128, 128},
      {0, 255, 0, 149, 43, 21},   {0, 0, 255, 29, 255, 107},
      {128, 128, 128, 128, 128, 128},
  };
  for (const auto& c : cases) {
    uint8_t ycc[3];
    FbRgbToYcc(c.r, c.g, c.b, ycc);
    EXPECT_EQ(ycc[0], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(ycc[1], c.cb) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(ycc[2], c.cr) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST_F(Beautifier, SetConfigConvertsAndClamps) {
  const FbConfig c = FullConfig();
  ASSERT_EQ(fb->table->SetConfig(fb, &c), SFB_OK);
  const FbEffectSettings& s = fb->config;
  EXPECT_EQ(s.enabled, 0x1FFFFu);
  EXPECT_EQ(s.level, 2u);
  EXPECT_EQ(s.flags, 1u);
  EXPECT_EQ(s.strength[FB_EFFECT_SKIN_SMOOTHING], 90);
  EXPECT_EQ(s.strength[FB_EFFECT_EYE_ENHANCE], 11);
  EXPECT_EQ(s.strength[FB_EFFECT_TEETH_WHITENING], 10);
  EXPECT_EQ(s.strength[FB_EFFECT_BLEMISH], 24);
  EXPECT_EQ(s.smoothType, 2u);
  EXPECT_EQ(s.smoothMode, 1u);
  EXPECT_EQ(s.toningType, 3u);
  EXPECT_EQ(s.toningMode, 2u);
  EXPECT_EQ(s.toningCb, 84);
  EXPECT_EQ(s.toningCr, 255);
  EXPECT_EQ(s.catchlightMode, 4u);
  EXPECT_EQ(s.blush[0], 0);
  EXPECT_EQ(s.blush[1], 128);
  EXPECT_EQ(s.blush[2], 128);
  EXPECT_EQ(s.mascaraTop, 6);     // 9 is limited to 6
  EXPECT_EQ(s.mascaraBottom, 1);  // 0 becomes 1
  EXPECT_EQ(s.eyeshadowType, 1);  // 0 becomes 1
  EXPECT_EQ(s.eyeshadow[0][0], 255);
  EXPECT_EQ(s.eyeshadow[1][1], 255);  // pure blue: Cb 255
  EXPECT_EQ(s.eyelinerType, 6);
  EXPECT_EQ(s.lipSharpenType, 1);
  uint8_t lip[3];
  FbRgbToYcc(200, 40, 60, lip);
  EXPECT_EQ(std::memcmp(s.lipstick, lip, 3), 0);
  EXPECT_NE(fb->usage & FB_USAGE_SET_CONFIG, 0u);
}

TEST_F(Beautifier, LevelsTypesAndSizeVersions) {
  FbConfig c = FullConfig();
  for (uint32_t level : {0u, 7u}) {
    c.level = level;
    ASSERT_EQ(fb->table->SetConfig(fb, &c), SFB_OK);
    EXPECT_EQ(fb->config.level, 3u) << level;
  }
  c.smoothing.type = 0x101;  // only the low byte is checked; the whole word is kept
  ASSERT_EQ(fb->table->SetConfig(fb, &c), SFB_OK);
  EXPECT_EQ(fb->config.smoothType, 0x101u);
  c.eyeshadow.type = 9;
  c.lipSharpen.type = 5;
  ASSERT_EQ(fb->table->SetConfig(fb, &c), SFB_OK);
  EXPECT_EQ(fb->config.eyeshadowType, 4);
  EXPECT_EQ(fb->config.lipSharpenType, 3);
  // A strength of 0 or an absent sub-record switches the effect off.
  c.teeth.strength = 0;
  c.blush.size = 0;
  ASSERT_EQ(fb->table->SetConfig(fb, &c), SFB_OK);
  EXPECT_EQ(fb->config.enabled & (1u << FB_EFFECT_TEETH_WHITENING), 0u);
  EXPECT_EQ(fb->config.enabled & (1u << FB_EFFECT_BLUSH), 0u);
  EXPECT_EQ(fb->config.strength[FB_EFFECT_BLUSH], 0);

  // A record of 96 bytes ends after face slimming: the catch-light at byte 92 is
  // not read, and the sub-records it does not carry keep their settings.
  FbConfig off;
  std::memset(&off, 0, sizeof(off));
  off.size = 200;
  ASSERT_EQ(fb->table->SetConfig(fb, &off), SFB_OK);
  FbConfig small = FullConfig();
  small.size = 96;
  ASSERT_EQ(fb->table->SetConfig(fb, &small), SFB_OK);
  EXPECT_EQ(fb->config.enabled, 0x7Fu);  // effects 0..6
  EXPECT_EQ(fb->config.strength[FB_EFFECT_CATCHLIGHT], 0);
  small.size = 80;
  ASSERT_EQ(fb->table->SetConfig(fb, &off), SFB_OK);
  ASSERT_EQ(fb->table->SetConfig(fb, &small), SFB_OK);
  EXPECT_EQ(fb->config.enabled, 0x3Fu);
  EXPECT_EQ(fb->config.strength[FB_EFFECT_FACE_SLIM], 0);
}

TEST_F(Beautifier, ARejectedValueChangesNothing) {
  const FbConfig good = FullConfig();
  ASSERT_EQ(fb->table->SetConfig(fb, &good), SFB_OK);
  const FbEffectSettings before = fb->config;
  struct Case {
    const char* what;
    void (*spoil)(FbConfig&);
  };
  const Case cases[] = {
      {"record size", [](FbConfig& c) { c.size = 100; }},
      {"sub-record size", [](FbConfig& c) { c.eyeliner.size = 12; }},
      {"smoothing type", [](FbConfig& c) { c.smoothing.type = 4; }},
      {"smoothing mode", [](FbConfig& c) { c.smoothing.mode = 0; }},
      {"toning mode", [](FbConfig& c) { c.toning.mode = 3; }},
      {"toning type", [](FbConfig& c) { c.toning.type = 6; }},
      // A late bad value must not leave the earlier sub-records changed.
      {"catch-light mode", [](FbConfig& c) {
         c.level = 1;
         c.smoothing.strength = 1;
         c.teeth.strength = 0;
         c.catchlight.mode = 6;
       }},
  };
  for (const Case& k : cases) {
    FbConfig bad = good;
    k.spoil(bad);
    EXPECT_EQ(fb->table->SetConfig(fb, &bad), SFB_ERR_BAD_ARGUMENT) << k.what;
    EXPECT_EQ(std::memcmp(&fb->config, &before, sizeof(before)), 0) << k.what;
  }
  EXPECT_EQ(fb->table->SetConfig(fb, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(fb->table->SetConfig(nullptr, &good), SFB_ERR_BAD_ARGUMENT);
}

TEST_F(Beautifier, FaceValueAndWorkPlanes) {
  uint32_t value = 77;
  const FbConfig c = FullConfig();
  ASSERT_EQ(fb->table->SetConfig(fb, &c), SFB_OK);
  // Without analysis records the enabled mask comes back with -4.
  EXPECT_EQ(fb->table->GetFaceValue(fb, 1, &value), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(value, 0x1FFFFu);
  // With records: found by face id.
  fb->analyses = static_cast<FbFaceAnalysis*>(h.heap()->ops->alloc(h.heap(), 2 * sizeof(FbFaceAnalysis)));
  std::memset(fb->analyses, 0, 2 * sizeof(FbFaceAnalysis));
  fb->analysisCount = 2;
  fb->analyses[0].id = 4;
  fb->analyses[0].effectMask = 0x123;
  fb->analyses[1].id = 9;
  fb->analyses[1].lipGap = static_cast<int32_t*>(h.heap()->ops->alloc(h.heap(), 40));
  EXPECT_EQ(fb->table->GetFaceValue(fb, 4, &value), SFB_OK);
  EXPECT_EQ(value, 0x123u);
  EXPECT_EQ(fb->table->GetFaceValue(fb, 5, &value), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(value, 0u);
  EXPECT_NE(fb->usage & FB_USAGE_GET_FACE_VALUE, 0u);

  // Work records and owned images are released, repeatedly without harm.
  fb->work = static_cast<FbWorkFace*>(h.heap()->ops->alloc(h.heap(), 3 * sizeof(FbWorkFace)));
  std::memset(fb->work, 0, 3 * sizeof(FbWorkFace));
  fb->workCount = 3;
  fb->work[1].face.landmarks = static_cast<SFB_POINT*>(h.heap()->ops->alloc(h.heap(), 2000));
  fb->work[1].face.slotCount = 250;
  fb->scratch[0].format = GT_FORMAT_GRAY8;
  fb->scratch[0].plane[0].data = static_cast<uint8_t*>(h.heap()->ops->alloc(h.heap(), 16));
  fb->working.format = GT_FORMAT_GRAY8;
  fb->working.plane[0].data = static_cast<uint8_t*>(h.heap()->ops->alloc(h.heap(), 16));
  fb->workingOwned = 1;
  FbReleaseWorkPlanes(fb);
  FbReleaseWorkPlanes(fb);
  EXPECT_EQ(fb->work, nullptr);
  EXPECT_EQ(fb->workCount, 0);
  EXPECT_EQ(fb->working.plane[0].data, nullptr);
  // What remains are the object, its table, the analysis records and one array.
  EXPECT_EQ(h.liveBlocks(), 4u);
}

TEST(FbBeautifierCreate, ArgumentsAndFailuresReleaseEverything) {
  CountingHeap h;
  FbConfig c = FullConfig();
  FbBeautifier* fb = reinterpret_cast<FbBeautifier*>(&c);
  EXPECT_EQ(FbBeautifierCreate(h.heap(), &c, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbBeautifierCreate(nullptr, &c, &fb), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(FbBeautifierCreate(h.heap(), nullptr, &fb), SFB_ERR_BAD_ARGUMENT);
  c.catchlight.mode = 0;
  EXPECT_EQ(FbBeautifierCreate(h.heap(), &c, &fb), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(h.liveBlocks(), 0u);
  c = FullConfig();
  for (long fail = 0; fail < 2; ++fail) {
    h.allocations = 0;
    h.failAt = fail;
    EXPECT_EQ(FbBeautifierCreate(h.heap(), &c, &fb), SFB_ERR_NO_MEMORY);
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
  h.failAt = -1;
  ASSERT_EQ(FbBeautifierCreate(h.heap(), &c, &fb), SFB_OK);
  // Apply is built: without an image it is a bad argument.
  EXPECT_EQ(fb->table->Apply(fb, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
            SFB_ERR_BAD_ARGUMENT);
  // The per-face analysis is built: without faces it is a bad argument.
  EXPECT_EQ(fb->table->AnalyzeFaces(fb, nullptr, nullptr, 0, nullptr), SFB_ERR_BAD_ARGUMENT);
  // The automatic settings are built: without faces it is a bad argument.
  EXPECT_EQ(fb->table->GetFaceConfig(fb, nullptr, nullptr, 0, nullptr), SFB_ERR_BAD_ARGUMENT);
  // Operations whose stages are not built answer "not supported".
  // The skin colour correction and the tone measurement are built: without an image
  // they are bad arguments.
  EXPECT_EQ(fb->table->ProcessSimple(fb, nullptr, nullptr, 0, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(fb->table->MeasureFaces(fb, nullptr, nullptr, 0, nullptr, nullptr), SFB_ERR_BAD_ARGUMENT);
  fb->table->Destroy(fb);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

}  // namespace

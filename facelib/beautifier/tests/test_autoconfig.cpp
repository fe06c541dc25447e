// Automatic per-face settings: the class-driven values of every age and gender
// combination, the tree walker on hand-built trees, the face-shape, eye-openness and
// skin-texture stages on synthetic faces, the analysis masks, the failure rules and
// the engine's slot.
#include "facelib/beautifier/FbAutoConfig.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "tools/testsupport/PlaneImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using orcada::testsupport::PlaneImage;

namespace {

constexpr int kSide = 320;

// A 4:2:0 image: luma from fn, chroma flat.
PlaneImage Image(const std::function<uint8_t(int, int)>& luma, uint32_t format = GT_FORMAT_YUV420_PLANAR) {
  return PlaneImage(format, kSide, kSide, [&](int plane, size_t i) {
    if (plane != 0) return (uint8_t)128;
    return luma((int)(i % kSide), (int)(i / kSide));
  });
}
PlaneImage Flat() { return Image([](int, int) { return (uint8_t)120; }); }

// Face box (60, 60, 200, 200), eye centres (120, 130) and (200, 130): eye distance 80.
FbFace Face(uint32_t age, uint32_t gender) {
  FbFace f{};
  f.size = sizeof(FbFace);
  f.id = 1;
  f.box = {60, 60, 200, 200};
  f.eye1 = {100, 110, 40, 40};
  f.eye2 = {180, 110, 40, 40};
  f.ageClass = age;
  f.genderClass = gender;
  return f;
}

// Upright landmarks of the face above: eyes of half-height lid (lid pairs 2 * lid
// apart, corners 40 apart), the mouth below, the image-right contour (points 48..52)
// at `width` eye distances from the leftmost point (x 70).
struct Landmarks {
  std::vector<SFB_POINT> p = std::vector<SFB_POINT>(SFB_LANDMARK_SLOTS);
  Landmarks(int lid, double width) {
    for (int i = 0; i < 62; ++i) p[(size_t)i] = {160, 200};
    for (int i = 62; i <= 67; ++i) p[(size_t)i] = {160, 222};
    auto eye = [&](int cx, int outer, int inner, int up1, int up2, int low1, int low2, bool left) {
      const int cy = 130;
      p[(size_t)outer] = {left ? cx - 20 : cx + 20, cy};
      p[(size_t)inner] = {left ? cx + 20 : cx - 20, cy};
      p[(size_t)up1] = {cx - 7, cy - lid};
      p[(size_t)up2] = {cx + 7, cy - lid};
      p[(size_t)low1] = {cx - 7, cy + lid};
      p[(size_t)low2] = {cx + 7, cy + lid};
    };
    eye(120, 15, 12, 16, 17, 14, 13, true);   // x: 15 < 16,14 < 17,13 < 12
    eye(200, 21, 18, 19, 20, 23, 22, false);  // x: 18 < 19,23 < 20,22 < 21
    for (int i = 32; i <= 43; ++i) p[(size_t)i] = {130 + 5 * (i - 32), 220};
    for (int i = 47; i <= 61; ++i) p[(size_t)i] = {150, 160 + 5 * (i - 47)};
    p[61] = {70, 150};  // the leftmost point
    for (int i = 48; i <= 52; ++i) p[(size_t)i].x = 70 + (int)(width * 80);
  }
  void Attach(FbFace* f) {
    f->landmarks = p.data();
    f->slotCount = 250;
  }
};

struct Expected {
  uint32_t smooth, smoothType, eyeEnhance, teeth, toning, slim, blemish;
};

// The values the class rows give, S being the measured texture strength.
Expected ClassRows(uint32_t age, uint32_t gender, uint32_t S) {
  Expected e{56, 1, 100, 0, 0, 0, 96};
  if (gender == 8) e = {56, 1, 150, 0, 36, 35, 96};
  if (gender == 16) e = {S, 3, 100, 0, 36, 25, 190};
  if (age == 2) {
    e.teeth = 50;
    e.smoothType = 1;
  }
  if (gender == 8 || age == 2) e.smooth = S / 2;
  return e;
}

void ExpectBase(const FbConfig& c) {
  EXPECT_EQ(c.size, 200u);
  EXPECT_EQ(c.flags, 3u);
  EXPECT_EQ(c.level, 3u);
  const uint32_t sizes[] = {c.smoothing.size, c.toning.size,  c.teeth.size,      c.eyeEnhance.size,
                            c.eyeEnlarge.size, c.deflash.size, c.slim.size,       c.catchlight.size,
                            c.blush.size,      c.mascara.size, c.eyeshadow.size,  c.lipstick.size,
                            c.eyeliner.size,   c.lipLiner.size, c.lipSharpen.size, c.darkCircles.size,
                            c.blemish.size};
  const uint32_t want[] = {16, 20, 8, 8, 8, 8, 8, 12, 8, 8, 16, 12, 8, 12, 8, 8, 8};
  for (int k = 0; k < 17; ++k) EXPECT_EQ(sizes[k], want[k]) << k;
  EXPECT_EQ(c.smoothing.mode, 1u);
  EXPECT_EQ(c.toning.mode, 2u);
  EXPECT_EQ(c.toning.type, 1u);
  const uint8_t warm[3] = {254, 140, 107}, rose[3] = {254, 107, 140};
  EXPECT_EQ(std::memcmp(c.toning.rgb, warm, 3), 0);
  EXPECT_EQ(std::memcmp(c.blush.rgb, warm, 3), 0);
  EXPECT_EQ(std::memcmp(c.lipLiner.rgb, warm, 3), 0);
  EXPECT_EQ(std::memcmp(c.lipstick.rgb, rose, 3), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(c.eyeshadow.rgb + 3 * k, rose, 3), 0);
  EXPECT_EQ(c.catchlight.mode, 1u);
  EXPECT_EQ(c.lipLiner.reserved, 0);
  // Effects the automatic settings never switch on.
  for (uint8_t s : {c.deflash.strength, c.catchlight.strength, c.blush.strength,
                    c.mascara.strength, c.eyeshadow.strength, c.lipstick.strength,
                    c.eyeliner.strength, c.lipLiner.strength, c.lipSharpen.strength})
    EXPECT_EQ(s, 0);
  EXPECT_EQ(c.darkCircles.strength, 120);
}

void ExpectRows(const FbConfig& c, const Expected& e) {
  EXPECT_EQ(c.smoothing.strength, e.smooth);
  EXPECT_EQ(c.smoothing.type, e.smoothType);
  EXPECT_EQ(c.eyeEnhance.strength, e.eyeEnhance);
  EXPECT_EQ(c.teeth.strength, e.teeth);
  EXPECT_EQ(c.toning.strength, e.toning);
  EXPECT_EQ(c.slim.strength, e.slim);
  EXPECT_EQ(c.blemish.strength, e.blemish);
}

// A hand-built tree: node {index, feature, threshold, left, right, value}.
FbTreeNode Inner(int i, int f, int t, int l, int r) { return {i, f, t, l, r, 999}; }
FbTreeNode Leaf(int i, int v) { return {i, -1, -4096, -1, -1, v}; }

}  // namespace

// Every age class (0, 1, 2, 4) against every gender class (0, 8, 16) on a flat face
// centre (texture strength 50) without landmarks: eye enlargement 30, no slimming
// from the trees.
TEST(AutoConfig, ClassRowsForEveryCombination) {
  PlaneImage img = Flat();
  for (uint32_t age : {0u, 1u, 2u, 4u})
    for (uint32_t gender : {0u, 8u, 16u}) {
      SCOPED_TRACE(testing::Message() << "age " << age << " gender " << gender);
      BeautifierFixture s;
      const FbFace f = Face(age, gender);
      FbConfig out;
      std::memset(&out, 0xAB, sizeof(out));
      ASSERT_EQ(FbGetFaceConfig(s.fb, &img.image, &f, 1, &out), SFB_OK);
      ExpectBase(out);
      ExpectRows(out, ClassRows(age, gender, 50));
      EXPECT_EQ(out.eyeEnlarge.strength, 30);
      EXPECT_NE(s.fb->usage & FB_USAGE_GET_FACE_CONFIG, 0u);
    }
}

TEST(AutoConfig, TreeWalkerOnHandBuiltTrees) {
  // Root: feature 2 < 100 ? (feature 0 < -5 ? 10 : 20) : 30.
  const FbTreeNode t[5] = {Inner(0, 2, 100, 1, 2), Inner(1, 0, -5, 3, 4), Leaf(2, 30), Leaf(3, 10),
                           Leaf(4, 20)};
  int32_t f[24] = {};
  struct Case {
    int32_t f0, f2, vote;
  };
  const Case cases[] = {{-6, 99, 10}, {-5, 99, 20}, {0, 100, 30}, {-100, 5000, 30}, {7, -1, 20}};
  for (const Case& c : cases) {
    f[0] = c.f0;
    f[2] = c.f2;
    EXPECT_EQ(FbWalkTree(t, 5, f), c.vote) << c.f0 << " " << c.f2;
  }
  // A single leaf is its own vote; two trees add.
  const FbTreeNode one[1] = {Leaf(0, 4096)};
  EXPECT_EQ(FbWalkTree(one, 1, f), 4096);
  const FbTreeDescriptor both[2] = {{t, 5}, {one, 1}};
  f[0] = -6;
  f[2] = 0;
  EXPECT_EQ(FbTreeVoteSum(both, 2, f), 10 + 4096);
  // Malformed trees vote 0 instead of reading outside the array or looping.
  const FbTreeNode outside[3] = {Inner(0, 0, 0, 1, 7), Leaf(1, 5), Leaf(2, 6)};
  f[0] = 1;
  EXPECT_EQ(FbWalkTree(outside, 3, f), 0);
  const FbTreeNode loop[3] = {Inner(0, 0, 0, 1, 2), Inner(1, 0, 0, 0, 0), Leaf(2, 6)};
  f[0] = -1;  // left into node 1, which leads back to the root
  EXPECT_EQ(FbWalkTree(loop, 3, f), 0);
  const FbTreeNode badFeature[3] = {Inner(0, 24, 0, 1, 2), Leaf(1, 5), Leaf(2, 6)};
  EXPECT_EQ(FbWalkTree(badFeature, 3, f), 0);
  EXPECT_EQ(FbWalkTree(nullptr, 3, f), 0);
}

TEST(AutoConfig, DesignedTreesHaveTheGivenShape) {
  const uint64_t counts[20] = {275, 267, 263, 275, 267, 265, 273, 267, 269, 287,
                               269, 269, 285, 261, 283, 285, 267, 271, 265, 265};
  uint64_t total = 0;
  for (int t = 0; t < 20; ++t) {
    const FbTreeDescriptor& d = FbAutoConfigTrees[(size_t)t];
    ASSERT_EQ(d.count, counts[t]) << t;
    total += d.count;
    for (uint64_t i = 0; i < d.count; ++i) {
      const FbTreeNode& n = d.nodes[i];
      ASSERT_EQ(n.index, (int32_t)i);
      const bool leaf = n.left == -1 && n.right == -1;
      if (leaf) {
        EXPECT_EQ(n.feature, -1);
        EXPECT_EQ(n.threshold, -4096);
        EXPECT_GE(n.value, 0);
        EXPECT_LE(n.value, 4096);
      } else {
        EXPECT_GE(n.feature, 0);
        EXPECT_LT(n.feature, 24);
        EXPECT_GE(n.threshold, -14135);
        EXPECT_LE(n.threshold, 3100647);
        EXPECT_GT(n.left, (int32_t)i);
        EXPECT_GT(n.right, (int32_t)i);
        EXPECT_LT((uint64_t)n.right, d.count);
      }
    }
  }
  EXPECT_EQ(total, 5428u);
  const FbTreeNode& root = FbAutoConfigTrees[0].nodes[0];
  EXPECT_EQ(root.feature, 1);
  EXPECT_EQ(root.threshold, 2171683);
  EXPECT_EQ(root.left, 1);
  EXPECT_EQ(root.right, 2);
  EXPECT_EQ(root.value, 3125);
  const int32_t idx[24] = {96, 98, 100, 94, 102, 104, 18, 38, 48, 12, 36, 14,
                           116, 54, 118, 40, 22, 95, 46, 16, 4, 20, 50, 8};
  for (int k = 0; k < 24; ++k) EXPECT_EQ(FbAutoConfigFeatureIndex[(size_t)k], idx[k]);
}

TEST(AutoConfig, GenderTablesMeetTheirAnchors) {
  const auto& g8 = FbAutoConfigGenderTables[0];
  const auto& g16 = FbAutoConfigGenderTables[1];
  for (int i = 0; i <= 139; ++i) EXPECT_EQ(g8[(size_t)i], 0) << i;
  EXPECT_GT(g8[140], 0);
  const int a8[][2] = {{256, 8}, {501, 100}, {768, 54}, {1024, 8}};
  for (const auto& a : a8) EXPECT_EQ(g8[(size_t)a[0]], a[1]) << a[0];
  const int a16[][2] = {{0, 1}, {256, 43}, {499, 150}, {768, 80}, {1024, 12}};
  for (const auto& a : a16) EXPECT_EQ(g16[(size_t)a[0]], a[1]) << a[0];
  for (int i = 1025; i < 1040; ++i) {
    EXPECT_EQ(g8[(size_t)i], 0);
    EXPECT_EQ(g16[(size_t)i], 0);
  }
  // Single peak: never falling before it, never rising after it, nothing above it.
  for (int i = 1; i <= 1024; ++i) {
    EXPECT_LE(g8[(size_t)i], 100);
    EXPECT_LE(g16[(size_t)i], 150);
    if (i <= 501) EXPECT_GE(g8[(size_t)i], g8[(size_t)i - 1]) << i;
    else EXPECT_LE(g8[(size_t)i], g8[(size_t)i - 1]) << i;
    if (i <= 499) EXPECT_GE(g16[(size_t)i], g16[(size_t)i - 1]) << i;
    else EXPECT_LE(g16[(size_t)i], g16[(size_t)i - 1]) << i;
  }
}

// The face-shape stage slims a wide lower face of age class 4 only.
TEST(AutoConfig, FaceShapeSlimsWideLowerFaces) {
  PlaneImage img = Flat();
  struct Case {
    double width;
    uint32_t age, gender, slim;
  };
  const Case cases[] = {
      {2.4, 4, 16, 68}, {2.4, 4, 8, 68}, {2.4, 4, 0, 68}, {1.6, 4, 16, 25}, {1.6, 4, 8, 35},
      {2.4, 1, 16, 25}, {2.4, 2, 8, 35}, {2.4, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " age " << c.age << " gender "
                                    << c.gender);
    BeautifierFixture s;
    Landmarks lm(5, c.width);
    FbFace f = Face(c.age, c.gender);
    lm.Attach(&f);
    int32_t features[24];
    ASSERT_EQ(FbFaceShapeFeatures(s.h.heap(), &f, features), SFB_OK);
    // Point 49 (feature 1) lies width eye distances right of the leftmost point.
    EXPECT_EQ(features[1], (int32_t)(c.width * 80) * (1048576 / 80));
    FbConfig out;
    ASSERT_EQ(FbGetFaceConfig(s.fb, &img.image, &f, 1, &out), SFB_OK);
    EXPECT_EQ(out.slim.strength, c.slim);
  }
  // Eye boxes with one centre cannot be normalised: the stage is skipped.
  BeautifierFixture s;
  Landmarks lm(5, 2.4);
  FbFace f = Face(4, 16);
  lm.Attach(&f);
  f.eye2 = f.eye1;
  int32_t features[24];
  EXPECT_EQ(FbFaceShapeFeatures(s.h.heap(), &f, features), SFB_ERR_BAD_ARGUMENT);
  FbConfig out;
  ASSERT_EQ(FbGetFaceConfig(s.fb, &img.image, &f, 1, &out), SFB_OK);
  EXPECT_EQ(out.slim.strength, 25);
}

TEST(AutoConfig, EyeOpennessThroughTheGenderCurves) {
  // Lid pairs 2 * lid apart over corners 40 apart, two eyes: (4 lid 1024 / 40) each.
  for (int lid : {1, 5, 9}) {
    Landmarks lm(lid, 1.6);
    const int32_t each = 4 * lid * 1024 / 40;
    EXPECT_EQ(FbEyeOpenness(lm.p.data()), 2 * each);
  }
  EXPECT_EQ(FbEyeOpennessIndex(2050), 1024);
  EXPECT_EQ(FbEyeOpennessIndex(2049), 1024);
  EXPECT_EQ(FbEyeOpennessIndex(2047), 1023);
  EXPECT_EQ(FbEyeOpennessIndex(-3), 0);
  EXPECT_EQ(FbEyeOpennessIndex(1000), 500);

  PlaneImage img = Flat();
  for (uint32_t gender : {0u, 8u, 16u})
    for (int lid : {2, 5, 9}) {
      SCOPED_TRACE(testing::Message() << "gender " << gender << " lid " << lid);
      BeautifierFixture s;
      Landmarks lm(lid, 1.6);
      FbFace f = Face(4, gender);
      lm.Attach(&f);
      FbConfig out;
      ASSERT_EQ(FbGetFaceConfig(s.fb, &img.image, &f, 1, &out), SFB_OK);
      const int32_t index = FbEyeOpennessIndex(FbEyeOpenness(lm.p.data()));
      const uint32_t want =
          gender == 0 ? 0 : FbAutoConfigGenderTables[gender == 8 ? 0 : 1][(size_t)index] >> 1;
      EXPECT_EQ(out.eyeEnlarge.strength, want);
    }
  // Lids out of order: the stage leaves the enlargement as the class rows set it (0).
  BeautifierFixture s;
  Landmarks lm(5, 1.6);
  std::swap(lm.p[16], lm.p[14]);
  FbFace f = Face(4, 16);
  lm.Attach(&f);
  FbConfig out;
  ASSERT_EQ(FbGetFaceConfig(s.fb, &img.image, &f, 1, &out), SFB_OK);
  EXPECT_EQ(out.eyeEnlarge.strength, 0);
}

TEST(AutoConfig, TextureStrengthOfDesignedMaps) {
  struct Case {
    uint8_t value;
    uint32_t strength;
  };
  // 10 x 10 maps of one value: sum = 100 (v - 3) for 3 <= v <= 17, base 73.
  const Case cases[] = {
      {0, 50}, {3, 50}, {4, 50},  // below 73 % of N
      {5, 143},                   // m = 150 * 127 = 19050 -> 19000: 50 + 14000 * 100 / 15000
      {17, 150},                  // far above 200 N
      {18, 50},                   // outside 3..17: no texture counted
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> px(100, c.value);
    GT_IMAGE t{GT_FORMAT_GRAY8, 10, 10, {{10, px.data()}, {}, {}, {}}};
    EXPECT_EQ(FbTextureStrength(&t), c.strength) << (int)c.value;
  }
  // Exactly 73 % of N: 73 pixels of 4 (adding 1 each), the rest 0.
  std::vector<uint8_t> px(100, 0);
  for (int i = 0; i < 73; ++i) px[(size_t)i] = 4;
  GT_IMAGE t{GT_FORMAT_GRAY8, 10, 10, {{10, px.data()}, {}, {}, {}}};
  EXPECT_EQ(FbTextureStrength(&t), 50u);
  // A mid value: 30 pixels of 6 and 70 of 4 -> sum 160, m = 150 * 87 = 13050 -> 13000:
  // 50 + 8000 * 100 / 15000 = 103.
  for (int i = 0; i < 100; ++i) px[(size_t)i] = i < 30 ? 6 : 4;
  EXPECT_EQ(FbTextureStrength(&t), 103u);
  GT_IMAGE empty{GT_FORMAT_GRAY8, 0, 0, {}};
  EXPECT_EQ(FbTextureStrength(&empty), 50u);
}

TEST(AutoConfig, SkinTextureOfTheFaceCentre) {
  BeautifierFixture s;
  const FbFace f = Face(4, 16);
  // Fine texture (4 x 4 blocks of +-10) over the face centre, or only in the eyes.
  const auto texture = [](int x, int y) { return (uint8_t)(((x / 4 + y / 4) & 1) ? 130 : 110); };
  PlaneImage flat = Flat();
  PlaneImage centre = Image(texture);
  PlaneImage eyes = Image([&](int x, int y) {
    const bool inEye = y >= 110 && y < 150 && ((x >= 100 && x < 140) || (x >= 180 && x < 220));
    return inEye ? texture(x, y) : (uint8_t)120;
  });
  uint32_t S = 0;
  ASSERT_EQ(FbSkinTextureStrength(s.fb, &flat.image, &f, &S), SFB_OK);
  EXPECT_EQ(S, 50u);
  ASSERT_EQ(FbSkinTextureStrength(s.fb, &centre.image, &f, &S), SFB_OK);
  EXPECT_EQ(S, 150u);
  ASSERT_EQ(FbSkinTextureStrength(s.fb, &eyes.image, &f, &S), SFB_OK);
  EXPECT_EQ(S, 50u);  // the eyes are cut out of the measure
  // Through the settings: gender class 16 takes S, gender 8 and age 2 take S / 2.
  for (const auto& [age, gender, want] : {std::tuple{4u, 16u, 150u}, {4u, 8u, 75u}, {2u, 16u, 75u},
                                          {1u, 0u, 56u}}) {
    const FbFace g = Face(age, gender);
    FbConfig out;
    ASSERT_EQ(FbGetFaceConfig(s.fb, &centre.image, &g, 1, &out), SFB_OK);
    EXPECT_EQ(out.smoothing.strength, want) << age << " " << gender;
  }
  // Faces outside the image or empty boxes are refused with nothing written.
  FbFace out = f;
  out.box = {200, 200, 200, 200};
  S = 7;
  EXPECT_EQ(FbSkinTextureStrength(s.fb, &centre.image, &out, &S), SFB_ERR_BAD_ARGUMENT);
  out.box = {10, 10, 0, 20};
  EXPECT_EQ(FbSkinTextureStrength(s.fb, &centre.image, &out, &S), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(S, 7u);
}

TEST(AutoConfig, ScaleRegionToSizeAndBlank) {
  orcada::testsupport::CountingHeap h;
  PlaneImage img = Flat();
  struct Case {
    int32_t r[4];
    uint32_t format;
    int32_t w, h;
  };
  PlaneImage i422 = Image([](int, int) { return (uint8_t)90; }, GT_FORMAT_YUV422_PLANAR);
  PlaneImage i444 = Image([](int, int) { return (uint8_t)90; }, GT_FORMAT_YUV444_PLANAR);
  const Case cases[] = {
      {{0, 0, 100, 50}, GT_FORMAT_YUV420_PLANAR, 200, 100},
      {{10, 10, 33, 100}, GT_FORMAT_YUV420_PLANAR, 66, 200},   // 33 * 200 / 100 = 66
      {{10, 10, 100, 33}, GT_FORMAT_YUV420_PLANAR, 200, 66},
      {{10, 10, 100, 35}, GT_FORMAT_YUV420_PLANAR, 200, 70},
      {{10, 10, 200, 73}, GT_FORMAT_YUV420_PLANAR, 200, 74},   // 73 raised to even
      {{10, 10, 200, 73}, GT_FORMAT_YUV422_PLANAR, 200, 73},   // only widths even
      {{10, 10, 73, 200}, GT_FORMAT_YUV422_PLANAR, 74, 200},
      {{10, 10, 73, 200}, GT_FORMAT_YUV444_PLANAR, 73, 200},
  };
  for (const Case& c : cases) {
    const GT_IMAGE& src = c.format == GT_FORMAT_YUV420_PLANAR ? img.image
                          : c.format == GT_FORMAT_YUV422_PLANAR ? i422.image : i444.image;
    GT_IMAGE out{};
    ASSERT_EQ(FbScaleRegionToSize(h.heap(), c.r, &src, 200, &out), SFB_OK);
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
    EXPECT_EQ(out.format, c.format);
    EXPECT_EQ(out.plane[0].data[0], src.plane[0].data[0]);
    FbFreeImage(h.heap(), &out);
  }
  GT_IMAGE out{};
  const int32_t empty[4] = {0, 0, 0, 0};
  EXPECT_EQ(FbScaleRegionToSize(h.heap(), empty, &img.image, 200, &out), SFB_ERR_BAD_ARGUMENT);
  GT_IMAGE none{};
  const int32_t r[4] = {0, 0, 10, 10};
  EXPECT_EQ(FbScaleRegionToSize(h.heap(), r, &none, 200, &out), SFB_ERR_BAD_ARGUMENT);
  // A rectangle leaving the image: the scaling refuses it, the new image goes back.
  const int32_t past[4] = {300, 300, 50, 50};
  EXPECT_NE(FbScaleRegionToSize(h.heap(), past, &img.image, 200, &out), SFB_OK);
  EXPECT_EQ(out.plane[0].data, nullptr);
  EXPECT_EQ(out.width, 0);
  EXPECT_EQ(h.liveBlocks(), 0u);

  std::vector<uint8_t> px(6 * 5, 9);
  GT_IMAGE g{GT_FORMAT_GRAY8, 5, 6, {{5, px.data()}, {}, {}, {}}};
  const int32_t blank[4] = {1, 2, 3, 2};
  FbBlankRegion(&g, blank);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(px[(size_t)(y * 5 + x)], (x >= 1 && x < 4 && y >= 2 && y < 4) ? 0 : 9) << x << y;
}

// Working-scale checks and analysis masks: without analysis nothing is cleared; with
// it, a small face loses every listed effect and small eye boxes the eye effects.
TEST(AutoConfig, AnalysisMasksAndWorkingScaleChecks) {
  PlaneImage img = Flat();
  const uint32_t all = (1u << FB_EFFECT_COUNT) - 1;
  struct Case {
    const char* name;
    FbBox box, eye1, eye2;
    bool analysed;
    uint32_t flags;
    bool skin, eyes;  // kept
  };
  const FbFace big = Face(4, 16);
  const FbBox tiny = {150, 150, 16, 16}, te1 = {150, 150, 8, 8}, te2 = {158, 150, 8, 8};
  const Case cases[] = {
      {"large face", big.box, big.eye1, big.eye2, true, 0, true, true},
      {"small face, not analysed", tiny, te1, te2, false, 0, true, true},
      {"small face", tiny, te1, te2, true, 0, false, false},
      {"small face kept by flag 2", tiny, {150, 150, 16, 16}, {150, 150, 16, 16}, true, 2, true,
       true},
      {"eye box below 16", big.box, {100, 110, 12, 12}, big.eye2, true, 0, true, false},
      {"one eye box missing", big.box, big.eye1, {0, 0, 0, 0}, true, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeautifierFixture s(c.flags);
    FbFace f = Face(4, 16);
    f.box = c.box;
    f.eye1 = c.eye1;
    f.eye2 = c.eye2;
    if (c.analysed) {
      s.fb->usage |= FB_USAGE_ANALYZE_FACES;
      s.fb->analyses = FbHeapAllocZeroed<FbFaceAnalysis>(s.h.heap(), 1);
      ASSERT_NE(s.fb->analyses, nullptr);
      s.fb->analysisCount = 1;
      s.fb->analyses[0].id = 1;
      s.fb->analyses[0].effectMask = all;
    }
    FbConfig out;
    ASSERT_EQ(FbGetFaceConfig(s.fb, &img.image, &f, 1, &out), SFB_OK);
    EXPECT_EQ(out.smoothing.strength != 0, c.skin);
    EXPECT_EQ(out.toning.strength != 0, c.skin);
    EXPECT_EQ(out.eyeEnhance.strength != 0, c.eyes);
    EXPECT_EQ(out.darkCircles.strength != 0, c.eyes);
    EXPECT_EQ(out.blemish.strength != 0, c.eyes);
    EXPECT_EQ(out.slim.strength != 0, c.eyes);
  }
  // Analysed, but this face has no record (or a mask without the bits): every masked
  // strength is 0, the types, modes and colours stay.
  BeautifierFixture s;
  s.fb->usage |= FB_USAGE_ANALYZE_FACES;
  const FbFace f = Face(2, 8);
  FbConfig out;
  ASSERT_EQ(FbGetFaceConfig(s.fb, &img.image, &f, 1, &out), SFB_OK);
  for (uint8_t v : {out.smoothing.strength, out.eyeEnhance.strength, out.teeth.strength,
                    out.toning.strength, out.eyeEnlarge.strength, out.deflash.strength,
                    out.slim.strength, out.darkCircles.strength, out.blemish.strength})
    EXPECT_EQ(v, 0);
  EXPECT_EQ(out.toning.mode, 2u);
  EXPECT_EQ(out.size, 200u);
}

// A face that cannot be configured gets a zeroed record, the others their settings;
// failure is reported only when no face could be configured.
TEST(AutoConfig, FailedFacesAndArguments) {
  PlaneImage img = Flat();
  BeautifierFixture s;
  FbFace faces[3] = {Face(4, 8), Face(4, 16), Face(2, 16)};
  faces[1].id = 2;
  faces[1].box = {300, 300, 100, 100};  // leaves the image
  faces[2].id = 3;
  FbConfig out[3];
  std::memset(out, 0xAB, sizeof(out));
  ASSERT_EQ(FbGetFaceConfig(s.fb, &img.image, faces, 3, out), SFB_OK);
  ExpectRows(out[0], ClassRows(4, 8, 50));
  const FbConfig zero{};
  EXPECT_EQ(std::memcmp(&out[1], &zero, sizeof(zero)), 0);
  ExpectRows(out[2], ClassRows(2, 16, 50));
  // The failing face last: the call still succeeds.
  std::swap(faces[1], faces[2]);
  ASSERT_EQ(FbGetFaceConfig(s.fb, &img.image, faces, 3, out), SFB_OK);
  EXPECT_EQ(std::memcmp(&out[2], &zero, sizeof(zero)), 0);
  // No face configured: failure, every record zeroed.
  FbFace bad[2] = {faces[2], faces[2]};
  bad[1].box = {-5, 10, 50, 50};
  std::memset(out, 0xAB, sizeof(out));
  EXPECT_EQ(FbGetFaceConfig(s.fb, &img.image, bad, 2, out), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(std::memcmp(&out[0], &zero, sizeof(zero)), 0);
  EXPECT_EQ(std::memcmp(&out[1], &zero, sizeof(zero)), 0);
  // Arguments: nothing written.
  std::memset(out, 0xAB, sizeof(out));
  FbConfig untouched;
  std::memset(&untouched, 0xAB, sizeof(untouched));
  EXPECT_EQ(FbGetFaceConfig(nullptr, &img.image, faces, 1, out), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbGetFaceConfig(s.fb, &img.image, nullptr, 1, out), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbGetFaceConfig(s.fb, &img.image, faces, 0, out), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbGetFaceConfig(s.fb, &img.image, faces, -2, out), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbGetFaceConfig(s.fb, nullptr, faces, 1, out), SFB_ERR_BAD_ARGUMENT);
  GT_IMAGE noSize = img.image;
  noSize.width = 0;
  EXPECT_EQ(FbGetFaceConfig(s.fb, &noSize, faces, 1, out), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(std::memcmp(&out[0], &untouched, sizeof(untouched)), 0);
}

// Every buffer goes back to the heap whatever allocation fails; the record stays
// complete (the texture measure failing leaves the class smoothing).
TEST(AutoConfig, AllocationFailuresLeakNothing) {
  PlaneImage img = Image([](int x, int y) { return (uint8_t)(((x / 4 + y / 4) & 1) ? 130 : 110); });
  for (long k = 0;; ++k) {
    BeautifierFixture s;
    Landmarks lm(5, 2.4);
    FbFace f = Face(4, 16);
    lm.Attach(&f);
    s.h.failAt = s.h.allocations + k;
    FbConfig out;
    const int32_t rc = FbGetFaceConfig(s.fb, &img.image, &f, 1, &out);
    const bool failed = s.h.allocations > s.h.failAt;
    s.h.failAt = -1;
    EXPECT_EQ(rc, SFB_OK) << k;  // a failed measurement still configures the face
    ExpectBase(out);
    EXPECT_EQ(out.blemish.strength, 190);
    if (!failed) {
      EXPECT_EQ(out.smoothing.strength, 150);
      EXPECT_EQ(out.slim.strength, 68);
      break;
    }
    ASSERT_LT(k, 100);
  }
}

TEST(AutoConfig, EngineSlot) {
  orcada::testsupport::CountingHeap h;
  _SFB_ENGINE* e = nullptr;
  ASSERT_EQ(SfbEngineCreate2(h.heap(), &e), SFB_OK);
  const SfbEngineOps* t = SfbEngineTable(e);
  PlaneImage img = Flat();
  SFB_FACE faces[2]{};
  for (int i = 0; i < 2; ++i) {
    SFB_FACE& f = faces[i];
    f.id = i + 1;
    f.x = 60;
    f.y = 60;
    f.w = f.h = 200;
    f.eye1X = 120;
    f.eye1Y = 130;
    f.eye2X = 200;
    f.eye2Y = 130;
  }
  faces[1].x = 290;  // leaves the image
  _SFB_ENGINE_CFG cfg[2];
  std::memset(cfg, 0xAB, sizeof(cfg));
  EXPECT_EQ(t->GetFaceConfig(e, &img.image, faces, 0, cfg), SFB_OK);
  EXPECT_EQ(cfg[0].smoothStrength, 0xABABABABu);
  EXPECT_EQ(t->GetFaceConfig(e, &img.image, faces, -1, cfg), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->GetFaceConfig(nullptr, &img.image, faces, 1, cfg), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->GetFaceConfig(e, &img.image, faces, 1, nullptr), SFB_ERR_BAD_ARGUMENT);
  GT_IMAGE small = img.image;
  small.width = 63;
  EXPECT_EQ(t->GetFaceConfig(e, &small, faces, 1, cfg), SFB_ERR_BAD_ARGUMENT);

  // Faces never analysed are given point blocks and classified alone; the classes
  // land in slot 0. The face outside the image gets an all-zero record.
  ASSERT_EQ(t->GetFaceConfig(e, &img.image, faces, 2, cfg), SFB_OK);
  EXPECT_NE(e->usage & (1u << 4), 0u);
  for (const SFB_FACE& f : faces) {
    ASSERT_NE(f.landmarks, nullptr);
    ASSERT_NE(f.keyPoints, nullptr);
    EXPECT_EQ(f.slotCount, 0);
  }
  FbFace rec;
  SfbFaceToFbFace(&faces[0], &rec, &img.image);
  const _SFB_ENGINE_CFG zero{};
  EXPECT_EQ(std::memcmp(&cfg[1], &zero, sizeof(zero)), 0);
  EXPECT_EQ(cfg[0].darkCircleStrength, 120u);
  EXPECT_EQ(cfg[0].eyeEnlargeStrength, 30u);  // no landmarks to make upright
  EXPECT_EQ(cfg[0].blemishStrength, rec.genderClass == 16 ? 190u : 96u);
  // Process's mapping read backwards returns the beautifier's record.
  FbConfig c;
  FbAutoConfigBase(&c);
  FbAutoConfigClassValues(2, 16, &c);
  const _SFB_ENGINE_CFG ec = SfbEngineFromConfig(&c);
  EXPECT_EQ(ec.smoothType, 1u);
  EXPECT_EQ(ec.teethStrength, 50u);
  EXPECT_EQ(ec.lipLinerColor[0], 254);
  const FbConfig back = SfbConfigFromEngine(&ec);
  EXPECT_EQ(std::memcmp(&back, &c, sizeof(c)), 0);

  // Every face refused: the records switch everything off.
  SFB_FACE out = faces[1];
  std::memset(cfg, 0xAB, sizeof(cfg));
  EXPECT_EQ(t->GetFaceConfig(e, &img.image, &out, 1, cfg), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(std::memcmp(&cfg[0], &zero, sizeof(zero)), 0);
  for (SFB_FACE& f : faces) {
    h.heap()->ops->free(h.heap(), f.landmarks);
    h.heap()->ops->free(h.heap(), f.keyPoints);
  }
  t->Destroy(e);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

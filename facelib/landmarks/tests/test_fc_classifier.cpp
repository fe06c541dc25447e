// The classifier's library and classifier objects: creation, configuration, slots
// and tracking, argument errors and queries.
#include "facelib/landmarks/FcClassifier.h"
#include "facelib/landmarks/tests/FcTestImages.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orcada::testsupport::CountingHeap;

const FcLibrary* Lib() { return FcLibGet(); }

struct Classifier {
  CountingHeap h;
  FcClassifier* c = nullptr;
  Classifier() { EXPECT_EQ(Lib()->ops->Create(Lib(), h.heap(), &c), SFB_OK); }
  ~Classifier() {
    if (c) {
      EXPECT_EQ(c->ops->Destroy(c), SFB_OK);
    }
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
  int32_t configure(uint32_t size, uint32_t max, uint32_t mode) {
    const FcConfig cfg = {size, max, mode};
    return c->ops->Configure(c, &cfg);
  }
  int32_t classify(std::vector<FcFaceInput>& f, const GT_IMAGE* g) {
    return c->ops->Classify(c, 3, f.data(), (uint32_t)f.size(), g);
  }
  void expectResult(uint32_t i, uint32_t age, uint32_t gender) {
    uint32_t a = 99, ac = 99, g = 99, gc = 99;
    ASSERT_EQ(c->ops->GetAge(c, i, &a, &ac), SFB_OK);
    ASSERT_EQ(c->ops->GetGender(c, i, &g, &gc), SFB_OK);
    EXPECT_EQ(a, age);
    EXPECT_EQ(g, gender);
    if (age == 0) {
      EXPECT_EQ(ac, 0u);
    }
    if (gender == 0) {
      EXPECT_EQ(gc, 0u);
    }
    EXPECT_LE(ac, 100u);
    EXPECT_LE(gc, 100u);
  }
};

// A face image that the classifier can score: eyes at (80, 90) and (120, 90).
struct FaceImage {
  GreyImage g{200, 200};
  FaceImage() { DrawFace(g, 80, 90, 120); }
  static FcFaceInput face(uint32_t id) { return FaceAt(60, 60, 80, 100, 80, 90, 120, 90, id); }
};

TEST(FcLibrary, TableVersionAndUnsupportedSlot) {
  const FcLibrary* lib = FcLibGet();
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib, FcLibGet());
  const FcLibraryVersion* v = lib->ops->GetVersion(lib);
  EXPECT_EQ(v->size, 32u);
  EXPECT_EQ(v->reserved, 0u);
  EXPECT_NE(v->buildDate, nullptr);
  EXPECT_NE(v->versionText, nullptr);
  void* out = &out;
  EXPECT_EQ(lib->ops->Unsupported(lib, nullptr, nullptr, &out), SFB_ERR_UNSUPPORTED);
  EXPECT_EQ(out, nullptr);
  Classifier k;
  EXPECT_EQ(k.c->ops->Unsupported(k.c), SFB_ERR_UNSUPPORTED);
}

TEST(FcCreate, ResultsAndFailures) {
  CountingHeap h;
  FcClassifier* c = reinterpret_cast<FcClassifier*>(&h);
  EXPECT_EQ(Lib()->ops->Create(Lib(), h.heap(), nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(h.allocations, 0);
  EXPECT_EQ(Lib()->ops->Create(Lib(), nullptr, &c), SFB_ERR_FAILED);
  EXPECT_EQ(c, nullptr);
  ASSERT_EQ(Lib()->ops->Create(Lib(), h.heap(), &c), SFB_OK);
  EXPECT_EQ(c->capacity, 20u);
  EXPECT_EQ(c->tracking, 0u);
  EXPECT_EQ(c->heap, h.heap());
  EXPECT_EQ(c->resultCount, 0u);
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(c->slotOf[i], &c->slots[i]);
    EXPECT_EQ(c->slots[i].id, 0u);
  }
  EXPECT_EQ(c->ops->Destroy(c), SFB_OK);
  EXPECT_EQ(h.liveBlocks(), 0u);
  EXPECT_EQ(h.destroyed, 0);
  for (long fail = 0; fail < 4; ++fail) {
    h.allocations = 0;
    h.failAt = fail;
    c = reinterpret_cast<FcClassifier*>(&h);
    EXPECT_EQ(Lib()->ops->Create(Lib(), h.heap(), &c), SFB_ERR_NO_MEMORY) << fail;
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
}

TEST(FcConfigure, ResultsAndUnconfiguredClassifier) {
  struct Case {
    uint32_t size, max, mode;
    int32_t rc;
    uint32_t capacity;
  } cases[] = {
      {12, 100, 1, SFB_OK, 100},
      {12, 3, 0, SFB_OK, 3},
      {12, 0, 1, SFB_OK, 0},  // a maximum of 0 leaves it unconfigured
      {16, 100, 1, SFB_ERR_BAD_ARGUMENT, 0},
      {8, 100, 1, SFB_ERR_BAD_ARGUMENT, 0},
      {12, 100, 2, SFB_ERR_BAD_ARGUMENT, 0},
      {12, 0x40000000u, 1, SFB_ERR_NO_MEMORY, 0},  // more slots than 32 bits can hold
  };
  FaceImage img;
  for (const Case& t : cases) {
    Classifier k;
    EXPECT_EQ(k.configure(t.size, t.max, t.mode), t.rc) << t.size << " " << t.max;
    EXPECT_EQ(k.c->capacity, t.capacity);
    if (t.capacity == 0) {
      std::vector<FcFaceInput> f = {FaceImage::face(1)};
      k.c->resultCount = 7;
      EXPECT_EQ(k.classify(f, &img.g.image), SFB_ERR_FAILED);
      EXPECT_EQ(k.c->resultCount, 0u);
      uint32_t a = 5, b = 6;
      EXPECT_EQ(k.c->ops->GetAge(k.c, 0, &a, &b), SFB_ERR_FAILED);
      EXPECT_EQ(k.c->ops->GetGender(k.c, 0, &a, &b), SFB_ERR_FAILED);
      EXPECT_EQ(Lib()->GetFaceValue(k.c, 0, &a), SFB_ERR_FAILED);
      EXPECT_EQ(a, 5u);
      EXPECT_EQ(b, 6u);
    } else {
      EXPECT_EQ(k.c->tracking, t.mode == 0 ? 1u : 0u);
    }
  }
  Classifier k;
  EXPECT_EQ(k.c->ops->Configure(k.c, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(k.c->capacity, 20u);  // a null record changes nothing
  const FcConfig cfg = {12, 5, 1};
  EXPECT_EQ(k.c->ops->Configure(nullptr, &cfg), SFB_ERR_BAD_ARGUMENT);
  // Each of the three blocks of the slot allocation may fail.
  for (long fail = 0; fail < 3; ++fail) {
    k.h.allocations = 0;
    k.h.failAt = fail;
    const size_t before = k.h.liveBlocks();
    EXPECT_EQ(k.configure(12, 5, 1), SFB_ERR_NO_MEMORY);
    EXPECT_EQ(k.c->capacity, 0u);
    EXPECT_LT(k.h.liveBlocks(), before);  // the old slots are gone too
    k.h.failAt = -1;
    EXPECT_EQ(k.configure(12, 5, 1), SFB_OK);
  }
  // A failed configuration leaves the classifier unconfigured until the next good one.
  EXPECT_EQ(k.configure(16, 5, 1), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(k.c->capacity, 0u);
  EXPECT_EQ(k.configure(12, 5, 1), SFB_OK);
  std::vector<FcFaceInput> f = {FaceImage::face(1)};
  EXPECT_EQ(k.classify(f, &img.g.image), SFB_OK);
}

TEST(FcClassify, ArgumentErrors) {
  FaceImage img;
  Classifier k;
  std::vector<FcFaceInput> one = {FaceImage::face(1)};
  ASSERT_EQ(k.classify(one, &img.g.image), SFB_OK);
  ASSERT_EQ(k.c->resultCount, 1u);

  GT_IMAGE colour = img.g.image;
  colour.format = GT_FORMAT_YUV420_PLANAR;
  GT_IMAGE noPlane = img.g.image;
  noPlane.plane[0].data = nullptr;
  GT_IMAGE noStride = img.g.image;
  noStride.plane[0].stride = 0;
  GT_IMAGE shortStride = img.g.image;
  shortStride.plane[0].stride = 100;
  GT_IMAGE noWidth = img.g.image;
  noWidth.width = -5;
  struct Case {
    const char* what;
    const GT_IMAGE* image;
    int32_t rc;
  } images[] = {{"null image", nullptr, SFB_ERR_BAD_ARGUMENT},
                {"colour", &colour, SFB_ERR_UNSUPPORTED},
                {"no plane", &noPlane, SFB_ERR_BAD_ARGUMENT},
                {"stride 0", &noStride, SFB_ERR_BAD_ARGUMENT},
                {"stride below width", &shortStride, SFB_ERR_BAD_ARGUMENT},
                {"negative width", &noWidth, SFB_ERR_BAD_ARGUMENT}};
  for (const Case& t : images) {
    std::vector<FcFaceInput> f = {FaceImage::face(2)};
    EXPECT_EQ(k.classify(f, t.image), t.rc) << t.what;
    EXPECT_EQ(f[0].eye1X, 80) << t.what;  // nothing written
    EXPECT_EQ(k.c->resultCount, 1u) << t.what;
  }
  EXPECT_EQ(k.c->ops->Classify(nullptr, 3, one.data(), 1, &img.g.image), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(k.c->ops->Classify(k.c, 3, nullptr, 1, &img.g.image), SFB_ERR_BAD_ARGUMENT);

  // Identifiers 0 or repeated, and records of another size, are refused untouched.
  std::vector<FcFaceInput> zero = {FaceImage::face(0)};
  std::vector<FcFaceInput> twice = {FaceImage::face(4), FaceImage::face(4)};
  std::vector<FcFaceInput> sized = {FaceImage::face(5)};
  sized[0].size = 36;
  for (auto* f : {&zero, &twice, &sized}) {
    EXPECT_EQ(k.classify(*f, &img.g.image), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ((*f)[0].eye1X, 80);
  }
  k.expectResult(0, k.c->slotOf[0]->ageClass, k.c->slotOf[0]->genderClass);
  EXPECT_EQ(k.c->slotOf[0]->id, 1u);

  // More faces than slots: -4 and no results at all.
  std::vector<FcFaceInput> many;
  for (uint32_t i = 0; i < 21; ++i) many.push_back(FaceImage::face(i + 1));
  EXPECT_EQ(k.classify(many, &img.g.image), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(k.c->resultCount, 0u);
  uint32_t a = 5, b = 6;
  EXPECT_EQ(k.c->ops->GetAge(k.c, 0, &a, &b), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(a, 5u);
  EXPECT_EQ(b, 6u);
  many.pop_back();
  EXPECT_EQ(k.classify(many, &img.g.image), SFB_OK);  // exactly the capacity
  EXPECT_EQ(k.c->resultCount, 20u);
}

TEST(FcClassify, QueriesBeforeAndAfter) {
  FaceImage img;
  Classifier k;
  uint32_t a = 5, b = 6;
  // Before any classification nothing can be read.
  EXPECT_EQ(k.c->ops->GetAge(k.c, 0, &a, &b), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(k.c->ops->GetAge(nullptr, 0, &a, &b), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(k.c->ops->GetGender(nullptr, 0, &a, &b), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Lib()->GetFaceValue(nullptr, 0, &a), SFB_ERR_BAD_ARGUMENT);

  // A scored face and one with an unknown eye.
  std::vector<FcFaceInput> f = {FaceImage::face(7), FaceImage::face(8)};
  f[1].eye2Y = 0;
  ASSERT_EQ(k.classify(f, &img.g.image), SFB_OK);
  EXPECT_EQ(k.c->resultCount, 2u);
  uint32_t age = 0, ac = 0, gender = 0, gc = 0, flag = 9;
  ASSERT_EQ(k.c->ops->GetAge(k.c, 0, &age, &ac), SFB_OK);
  ASSERT_EQ(k.c->ops->GetGender(k.c, 0, &gender, &gc), SFB_OK);
  EXPECT_TRUE(age == 1 || age == 2 || age == 4) << age;
  EXPECT_EQ(gender == 0, age == 1);
  ASSERT_EQ(Lib()->GetFaceValue(k.c, 0, &flag), SFB_OK);
  EXPECT_EQ(flag, 1u);
  // The refined eyes were written back, near the drawn ones.
  EXPECT_NEAR(f[0].eye1X, 80, 2);
  EXPECT_NEAR(f[0].eye1Y, 90, 2);
  EXPECT_NEAR(f[0].eye2X, 120, 2);
  EXPECT_NEAR(f[0].eye2Y, 90, 2);
  k.expectResult(1, 0, 0);
  ASSERT_EQ(Lib()->GetFaceValue(k.c, 1, &flag), SFB_OK);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(f[1].eye1X, 80);  // an unlocated face keeps its eyes

  // Index equal to the result count: -4, outputs untouched.
  a = 5;
  b = 6;
  EXPECT_EQ(k.c->ops->GetAge(k.c, 2, &a, &b), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(k.c->ops->GetGender(k.c, 2, &a, &b), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Lib()->GetFaceValue(k.c, 2, &a), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(a, 5u);
  EXPECT_EQ(b, 6u);
  EXPECT_EQ(k.c->ops->GetAge(k.c, 0, nullptr, &b), SFB_ERR_BAD_ARGUMENT);

  // n = 0 clears the slots and keeps the count: earlier faces read class 0.
  std::vector<FcFaceInput> none;
  EXPECT_EQ(k.c->ops->Classify(k.c, 3, nullptr, 0, &img.g.image), SFB_OK);
  EXPECT_EQ(k.c->resultCount, 2u);
  k.expectResult(0, 0, 0);
  k.expectResult(1, 0, 0);
}

TEST(FcClassify, StillModeCallsStandAlone) {
  FaceImage img;
  Classifier k;
  std::vector<FcFaceInput> f = {FaceImage::face(3)};
  ASSERT_EQ(k.classify(f, &img.g.image), SFB_OK);
  const FcFaceState first = *k.c->slotOf[0];
  EXPECT_NE(first.ageClass, 0u);
  EXPECT_EQ(first.historyIndex, 0u);
  // The same face again gives the same answer; its eyes were refined already.
  f = {FaceImage::face(3)};
  ASSERT_EQ(k.classify(f, &img.g.image), SFB_OK);
  EXPECT_EQ(k.c->slotOf[0]->ageClass, first.ageClass);
  EXPECT_EQ(k.c->slotOf[0]->ageConfidence, first.ageConfidence);
  EXPECT_EQ(k.c->slotOf[0]->genderConfidence, first.genderConfidence);
  EXPECT_EQ(k.c->slotOf[0]->historyIndex, 0u);
  // Unscored in the next call: the still classifier forgets the face.
  f[0].eye1X = 0;
  ASSERT_EQ(k.classify(f, &img.g.image), SFB_OK);
  k.expectResult(0, 0, 0);
}

TEST(FcClassify, TrackingKeepsSlotsAndHistory) {
  FaceImage img;
  Classifier k;
  ASSERT_EQ(k.configure(12, 4, 0), SFB_OK);
  std::vector<FcFaceInput> f = {FaceImage::face(10)};
  ASSERT_EQ(k.classify(f, &img.g.image), SFB_OK);
  FcFaceState* slot = k.c->slotOf[0];
  EXPECT_EQ(slot->historyIndex, 1u);
  const int64_t s0 = slot->history[0][0];
  // Same identifier: same slot; the index runs through 0..9 and the eleventh call
  // writes entry 0 again.
  for (int call = 2; call <= 11; ++call) {
    f = {FaceImage::face(10)};
    ASSERT_EQ(k.classify(f, &img.g.image), SFB_OK);
    EXPECT_EQ(k.c->slotOf[0], slot);
    EXPECT_EQ(slot->historyIndex, (uint32_t)(call % 10));
  }
  for (int e = 0; e < 10; ++e) EXPECT_EQ(slot->history[e][0], s0);
  // Ten equal entries: the trimmed mean is that value, so the answer is the still one.
  Classifier still;
  std::vector<FcFaceInput> g = {FaceImage::face(10)};
  ASSERT_EQ(still.classify(g, &img.g.image), SFB_OK);
  EXPECT_EQ(slot->ageClass, still.c->slotOf[0]->ageClass);
  EXPECT_EQ(slot->genderClass, still.c->slotOf[0]->genderClass);

  // A new identifier whose box overlaps by more than the threshold takes over the
  // slot and its history; a distant face gets a fresh one.
  std::vector<FcFaceInput> two = {FaceImage::face(11), FaceAt(150, 150, 40, 40, 0, 0, 0, 0, 12)};
  two[0].x += 2;
  ASSERT_EQ(k.classify(two, &img.g.image), SFB_OK);
  EXPECT_EQ(k.c->slotOf[0], slot);
  EXPECT_EQ(slot->id, 11u);
  EXPECT_EQ(slot->historyIndex, 2u);
  EXPECT_NE(k.c->slotOf[1], slot);
  EXPECT_EQ(k.c->slotOf[1]->id, 12u);
  k.expectResult(1, 0, 0);  // no eyes
  // The unscored face restarts its history at entry 0; a face that is not matched any
  // more loses its slot.
  EXPECT_EQ(k.c->slotOf[1]->historyIndex, 0u);
  std::vector<FcFaceInput> other = {FaceAt(0, 0, 30, 30, 0, 0, 0, 0, 13)};
  ASSERT_EQ(k.classify(other, &img.g.image), SFB_OK);
  for (uint32_t i = 0; i < k.c->capacity; ++i) {
    EXPECT_TRUE(k.c->slots[i].id == 0 || k.c->slots[i].id == 13);
  }
  EXPECT_EQ(slot->historyIndex, 0u);
}

TEST(FcClassify, OverlapThreshold) {
  // Boxes of equal width 100: the overlap score is the overlapping share in percent.
  // 81 % moves the slot, 80 % does not.
  FaceImage img;
  for (int shift : {19, 20}) {
    Classifier k;
    ASSERT_EQ(k.configure(12, 4, 0), SFB_OK);
    std::vector<FcFaceInput> f = {FaceAt(0, 0, 100, 100, 0, 0, 0, 0, 1)};
    ASSERT_EQ(k.classify(f, &img.g.image), SFB_OK);
    FcFaceState* slot = k.c->slotOf[0];
    slot->history[3][2] = 77;  // a mark that travels with the slot
    f = {FaceAt(shift, 0, 100, 100, 0, 0, 0, 0, 2)};
    ASSERT_EQ(k.classify(f, &img.g.image), SFB_OK);
    if (shift == 19) {
      EXPECT_EQ(k.c->slotOf[0], slot);
      EXPECT_EQ(slot->history[3][2], 77);
    } else {
      EXPECT_EQ(k.c->slotOf[0]->history[3][2], 0);
    }
  }
}

TEST(FcClassify, AllocationFailuresLeaveFacesUnscored) {
  FaceImage img;
  // Per-call scratch (3 blocks) first, then per face two eye patches and the window.
  for (long fail = 0; fail < 6; ++fail) {
    Classifier k;
    std::vector<FcFaceInput> f = {FaceImage::face(1)};
    k.h.allocations = 0;
    k.h.failAt = fail;
    EXPECT_EQ(k.classify(f, &img.g.image), SFB_ERR_NO_MEMORY) << fail;
    k.expectResult(0, 0, 0);
    k.h.failAt = -1;
  }
  // A failure on the first face is forgotten when the last face gets past its
  // allocations; both faces are then scored except the failed one.
  Classifier k;
  std::vector<FcFaceInput> f = {FaceImage::face(1), FaceImage::face(2)};
  k.h.allocations = 0;
  k.h.failAt = 3;  // the first eye patch of face 1
  EXPECT_EQ(k.classify(f, &img.g.image), SFB_OK);
  k.expectResult(0, 0, 0);
  EXPECT_NE(k.c->slotOf[1]->ageClass, 0u);
  // A last face without eyes makes no allocation and leaves the failure standing:
  // nothing is scored.
  Classifier m;
  std::vector<FcFaceInput> g = {FaceImage::face(1), FaceImage::face(2), FaceImage::face(3)};
  g[2].eye1X = 0;
  m.h.allocations = 0;
  m.h.failAt = 6;  // face 2's first eye patch (face 1 takes blocks 3, 4 and 5)
  EXPECT_EQ(m.classify(g, &img.g.image), SFB_ERR_NO_MEMORY);
  m.expectResult(0, 0, 0);
  m.expectResult(1, 0, 0);
}

// A face at each border: the eye patches must stay inside the image (the sanitizers
// see any read outside the exact-size buffer) and the face is not scored, since its
// window does not fit.
TEST(FcClassify, FacesAtTheBorders) {
  const int W = 120, H = 100;
  struct Case {
    const char* where;
    int e1x, e1y, e2x, e2y;
  } cases[] = {
      {"left", 1, 50, 30, 50},       {"right", 90, 50, W - 1, 50},
      {"top", 40, 1, 70, 1},         {"bottom", 40, H - 1, 70, H - 1},
      {"top left", 1, 1, 25, 2},     {"bottom right", 95, H - 2, W - 1, H - 1},
      {"outside", -5, 50, 30, 300},
  };
  for (const Case& t : cases) {
    GreyImage g(W, H, 140);
    g.disc(t.e1x, t.e1y, 2, 20);
    g.disc(t.e2x, t.e2y, 2, 20);
    Classifier k;
    std::vector<FcFaceInput> f = {FaceAt(0, 0, 60, 60, t.e1x, t.e1y, t.e2x, t.e2y, 1)};
    EXPECT_EQ(k.classify(f, &g.image), SFB_OK) << t.where;
    k.expectResult(0, 0, 0);
    for (int x : {f[0].eye1X, f[0].eye2X}) {
      EXPECT_GE(x, 0) << t.where;
      EXPECT_LT(x, W) << t.where;
    }
    for (int y : {f[0].eye1Y, f[0].eye2Y}) {
      EXPECT_GE(y, 0) << t.where;
      EXPECT_LT(y, H) << t.where;
    }
  }
  // An image smaller than an eye patch: the face stays unlocated.
  GreyImage tiny(4, 4, 100);
  Classifier k;
  std::vector<FcFaceInput> f = {FaceAt(0, 0, 400, 400, 1, 1, 3, 3, 1)};
  EXPECT_EQ(k.classify(f, &tiny.image), SFB_OK);
  k.expectResult(0, 0, 0);
  EXPECT_EQ(f[0].eye1X, 1);
}

}  // namespace

// Argument checks of both entry points: every bad input gets its own result and
// changes neither the pixels nor the list.
#include "redeye/redeye.h"
#include "redeye/tests/SyntheticFace.h"
#include "redeye/tests/TestImages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace redeye_test;

// One drawn portrait as the full image and a copy of it shrunk to 480 for the search, both in the
// same format, so that a test starts from input the library accepts.
struct Fixture {
  Image analysis, full;
  Fixture() {
    Portrait portrait;
    const cv::Mat rgb = drawFace(portrait);
    full = makeImage(rgb, kFormats[0]);
    analysis = makeImage(shrink(rgb, 480), kFormats[0]);
  }
};

// One way to spoil a valid call. The function gets references to the test's own copies and changes
// one aspect of them. It cannot make the address of a descriptor or reference null, so nullA and
// nullRef ask the loop to pass null instead; the list head is a pointer and can be nulled
// directly.
struct DetectCase {
  const char* name;
  std::function<void(RE_IMAGE_DESC& a, RE_IMAGE_REF& ref, RE_IMAGE_DESC& f, int32_t* reserved, uint32_t& flags,
                     tagRE_LIST*& list, bool& nullA, bool& nullRef)>
      spoil;
  int32_t expected;
};

TEST(ReApi, DetectRefusesBadInput) {
  // Each case has to reach its own check and pass those before it. The odd rowBytes case, for
  // example, halves the width and sets 6 * width + 1: long enough for a 16-bit row, so only the
  // alignment rule can refuse it. The four-sample case leaves 3 * width + 8 bytes where 4 * width
  // are needed, which is too short for any width above 8.
  const DetectCase cases[] = {
      {"null analysis", [](auto&, auto&, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool& nullA, bool&) { nullA = true; },
       RE_ERR_NULL},
      {"null reference", [](auto&, auto&, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool& nullRef) { nullRef = true; },
       RE_ERR_NULL},
      {"null list", [](auto&, auto&, auto&, int32_t*, uint32_t&, tagRE_LIST*& l, bool&, bool&) { l = nullptr; }, RE_ERR_NULL},
      {"null full descriptor", [](auto&, RE_IMAGE_REF& r, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { r.image = nullptr; },
       RE_ERR_NULL},
      {"null pixels", [](RE_IMAGE_DESC& a, auto&, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { a.data = nullptr; },
       RE_ERR_NULL},
      {"descriptor size 95", [](RE_IMAGE_DESC& a, auto&, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { a.size = 95; },
       RE_ERR_SIZE},
      {"full descriptor size 0", [](auto&, auto&, RE_IMAGE_DESC& f, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { f.size = 0; },
       RE_ERR_SIZE},
      {"reference size 24", [](auto&, RE_IMAGE_REF& r, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { r.size = 24; },
       RE_ERR_SIZE},
      {"reference field not zero", [](auto&, RE_IMAGE_REF& r, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { r.reserved = 1; },
       RE_ERR_ARGUMENT},
      {"format 6", [](RE_IMAGE_DESC& a, auto&, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { a.format = 6; },
       RE_ERR_FORMAT},
      {"full format 23", [](auto&, auto&, RE_IMAGE_DESC& f, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { f.format = 23; },
       RE_ERR_FORMAT},
      {"width 0", [](RE_IMAGE_DESC& a, auto&, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { a.width = 0; },
       RE_ERR_GEOMETRY},
      {"height -1", [](auto&, auto&, RE_IMAGE_DESC& f, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { f.height = -1; },
       RE_ERR_GEOMETRY},
      {"rowBytes one short", [](RE_IMAGE_DESC& a, auto&, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { a.rowBytes = 3 * a.width - 1; },
       RE_ERR_GEOMETRY},
      {"four samples on a three-sample row", [](RE_IMAGE_DESC& a, auto&, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { a.format = RE_FORMAT_RGBA8; a.rowBytes = 3 * a.width + 8; },
       RE_ERR_GEOMETRY},
      {"16-bit with odd rowBytes", [](RE_IMAGE_DESC& a, auto&, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { a.format = RE_FORMAT_RGB16; a.width /= 2; a.rowBytes = 6 * a.width + 1; },
       RE_ERR_GEOMETRY},
      {"zero field at 20 set", [](RE_IMAGE_DESC& a, auto&, auto&, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { a.reserved0 = 5; },
       RE_ERR_ARGUMENT},
      {"zero bytes from 32 set", [](auto&, auto&, RE_IMAGE_DESC& f, int32_t*, uint32_t&, tagRE_LIST*&, bool&, bool&) { f.reserved[63] = 1; },
       RE_ERR_ARGUMENT},
      {"reserved argument", [](auto&, auto&, auto&, int32_t* r, uint32_t&, tagRE_LIST*&, bool&, bool&) { r[1] = 3; }, RE_ERR_ARGUMENT},
      {"unknown flag", [](auto&, auto&, auto&, int32_t*, uint32_t& fl, tagRE_LIST*&, bool&, bool&) { fl |= 0x1; }, RE_ERR_ARGUMENT},
      {"refinement without a search", [](auto&, auto&, auto&, int32_t*, uint32_t& fl, tagRE_LIST*&, bool&, bool&) { fl = RE_DETECT_REFINE; },
       RE_ERR_ARGUMENT},
  };
  Fixture fx;
  // A copy of the whole buffer, so the comparison below covers row padding as well as pixels.
  const std::vector<uint8_t> pixels = fx.full.bytes;
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case keep one case's damage out of the next. The descriptors still
    // point at the fixture's pixels, so a stray write would show up there.
    RE_IMAGE_DESC a = fx.analysis.desc, f = fx.full.desc;
    // Refers to the local copy f, so that damage done to f reaches the library through the
    // reference.
    RE_IMAGE_REF ref{sizeof(RE_IMAGE_REF), 0, &f};
    int32_t reserved[3] = {0, 0, 0};
    uint32_t flags = RE_DETECT_DEFAULT;
    RegionList list;
    // A separate pointer lets a case pass a null list while the list itself can still be inspected
    // afterwards.
    tagRE_LIST* head = &list.head;
    bool nullA = false, nullRef = false;
    c.spoil(a, ref, f, reserved, flags, head, nullA, nullRef);
    EXPECT_EQ(ReDetectAutoEx(nullA ? nullptr : &a, nullRef ? nullptr : &ref, reserved[0], reserved[1], reserved[2], flags, head),
              c.expected);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(fx.full.bytes, pixels);
  }
}

// Two kinds of broken list: a head that was never linked to itself, and a ring that is closed
// going forward but wrong going back.
TEST(ReApi, DetectRefusesABrokenList) {
  Fixture fx;
  RE_IMAGE_REF ref{sizeof(RE_IMAGE_REF), 0, &fx.full.desc};
  tagRE_LIST head{nullptr, nullptr};
  EXPECT_EQ(ReDetectAutoEx(&fx.analysis.desc, &ref, 0, 0, 0, RE_DETECT_DEFAULT, &head), RE_ERR_LIST);
  // A node whose back link does not point to its predecessor.
  tagRE_LIST other{nullptr, nullptr};
  // Forward the ring reads head, other, head, and head.prev is right as well. Only other.prev is
  // wrong, since it points to other instead of head, so a check that follows next alone would
  // accept this list.
  head.next = &other;
  head.prev = &other;
  other.next = &head;
  other.prev = &other;
  EXPECT_EQ(ReDetectAutoEx(&fx.analysis.desc, &ref, 0, 0, 0, RE_DETECT_DEFAULT, &head), RE_ERR_LIST);
  // The refused list keeps its links as they were, including the wrong one: nothing is repaired or
  // appended.
  EXPECT_EQ(head.next, &other);
  EXPECT_EQ(other.prev, &other);
}

// Runs the same images with the default flags and with 0 into separate lists. Only the number of
// regions is compared; two are expected, one for each eye of the portrait.
TEST(ReApi, FlagsZeroMeansEverything) {
  Fixture fx;
  RegionList all, zero;
  ASSERT_EQ(detect(fx.analysis, fx.full, all, RE_DETECT_DEFAULT), RE_OK);
  ASSERT_EQ(detect(fx.analysis, fx.full, zero, 0), RE_OK);
  ASSERT_EQ(all.regions().size(), zero.regions().size());
  EXPECT_EQ(all.regions().size(), 2u);
}

// The list holds real regions, so a call that wrongly went ahead would visibly change the pixels.
// Without them the unchanged buffer would prove nothing.
TEST(ReApi, CorrectRefusesBadInputAndChangesNothing) {
  Fixture fx;
  RegionList list;
  ASSERT_EQ(detect(fx.analysis, fx.full, list), RE_OK);
  ASSERT_FALSE(list.empty());
  const std::vector<uint8_t> pixels = fx.full.bytes;

  // Unlike the detection cases this needs no null switches: the null image and null list are tried
  // after the loop.
  struct Case {
    const char* name;
    std::function<void(RE_IMAGE_DESC&, int32_t*)> spoil;
    int32_t expected;
  };
  const Case cases[] = {
      {"size 100", [](RE_IMAGE_DESC& d, int32_t*) { d.size = 100; }, RE_ERR_SIZE},
      {"null pixels", [](RE_IMAGE_DESC& d, int32_t*) { d.data = nullptr; }, RE_ERR_NULL},
      {"format 0", [](RE_IMAGE_DESC& d, int32_t*) { d.format = 0; }, RE_ERR_FORMAT},
      {"height 0", [](RE_IMAGE_DESC& d, int32_t*) { d.height = 0; }, RE_ERR_GEOMETRY},
      {"rowBytes for 16 bits", [](RE_IMAGE_DESC& d, int32_t*) { d.format = RE_FORMAT_RGB16; }, RE_ERR_GEOMETRY},
      {"reserved argument", [](RE_IMAGE_DESC&, int32_t* r) { r[2] = -1; }, RE_ERR_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy shares the pixel pointer with the fixture, so the comparison with the saved bytes
    // sees whatever a refused call might write.
    RE_IMAGE_DESC d = fx.full.desc;
    int32_t reserved[3] = {0, 0, 0};
    c.spoil(d, reserved);
    EXPECT_EQ(ReCorrectRegions(&d, &list.head, reserved[0], reserved[1], reserved[2]), c.expected);
    EXPECT_EQ(fx.full.bytes, pixels);
  }
  EXPECT_EQ(ReCorrectRegions(nullptr, &list.head, 0, 0, 0), RE_ERR_NULL);
  EXPECT_EQ(ReCorrectRegions(&fx.full.desc, nullptr, 0, 0, 0), RE_ERR_NULL);
  EXPECT_EQ(fx.full.bytes, pixels);
}

// Entries are all checked before the first pixel changes: a good region followed by a
// foreign or damaged one corrects nothing.
TEST(ReApi, CorrectRefusesForeignEntries) {
  Fixture fx;
  RegionList list;
  ASSERT_EQ(detect(fx.analysis, fx.full, list), RE_OK);
  ASSERT_EQ(list.regions().size(), 2u);
  const std::vector<uint8_t> pixels = fx.full.bytes;
  // The second entry is the one damaged, so a corrector that checks and corrects entry by entry
  // would already have changed the first pupil.
  auto* second = const_cast<RE_REGION*>(list.regions()[1]);
  // Copies the record only, not the mask that follows it in the same block; that is enough because
  // the cases touch nothing but record fields.
  const RE_REGION saved = *second;

  struct Case {
    const char* name;
    std::function<void(RE_REGION&)> spoil;
  };
  // Each case breaks one rule. Adding 1 to bytes breaks the sum of record size and maskWidth x
  // maskHeight, and maskX = frameWidth puts the mask's left edge one column past the last valid
  // one, frameWidth - 1.
  const Case cases[] = {
      {"magic", [](RE_REGION& r) { r.magic ^= 1; }},
      {"size", [](RE_REGION& r) { r.size = 64; }},
      {"bytes", [](RE_REGION& r) { r.bytes += 1; }},
      {"mask width", [](RE_REGION& r) { r.maskWidth = 0; }},
      {"frame", [](RE_REGION& r) { r.frameHeight = 0; }},
      {"mask outside the frame", [](RE_REGION& r) { r.maskX = r.frameWidth; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *second = saved;
    c.spoil(*second);
    EXPECT_EQ(correct(fx.full, list), RE_ERR_ENTRY);
    EXPECT_EQ(fx.full.bytes, pixels);
  }
  *second = saved;
  // With the record restored the same list is accepted and the pixels do change, which shows that
  // the refusals above came from the damage and not from the list itself.
  EXPECT_EQ(correct(fx.full, list), RE_OK);
  EXPECT_NE(fx.full.bytes, pixels);

  // A list that loops back to a node other than the head.
  Image again = makeImage(fx.full.rgb8(), kFormats[0]);
  tagRE_LIST* first = list.head.next;
  tagRE_LIST* savedNext = first->next;
  // The first node now follows itself, so a walk that stops only at the head would never end. The
  // fault can be seen at the first step: first->next is first, but its prev still points to the
  // head.
  first->next = first;
  EXPECT_EQ(correct(again, list), RE_ERR_LIST);
  // Puts the ring back together so that the list is whole again when it goes out of scope.
  first->next = savedNext;
}

// Correcting with no regions is a success, not an error, and leaves every byte of the buffer as it
// was.
TEST(ReApi, EmptyListIsSuccess) {
  Fixture fx;
  RegionList list;
  const std::vector<uint8_t> pixels = fx.full.bytes;
  EXPECT_EQ(correct(fx.full, list), RE_OK);
  EXPECT_EQ(fx.full.bytes, pixels);
}

}  // namespace

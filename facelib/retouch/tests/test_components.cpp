// Connected components and the eye highlight search.
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbComponents.h"
#include "tools/testsupport/GreyImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orcada::testsupport::GreyView;

struct Components {
  FbComponentLink head;
  FbHeap* heap;
  explicit Components(FbHeap* h) : heap(h) { FbComponentListInit(&head); }
  ~Components() { FbReleaseComponents(heap, &head); }
  std::vector<FbComponent*> list() {
    std::vector<FbComponent*> v;
    for (FbComponentLink* l = head.next; l != &head; l = l->next) v.push_back(FbComponentOf(l));
    return v;
  }
};

GT_IMAGE FromRows(std::vector<uint8_t>& px, const std::vector<std::string>& rows) {
  GT_IMAGE g = GreyView(px, (int)rows[0].size(), (int)rows.size());
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[0].size(); ++x) px[y * rows[0].size() + x] = rows[y][x] == '#' ? 1 : 0;
  return g;
}

TEST(FbFindComponents, LabelsMergesAndCloses) {
  BeautifierFixture b;
  std::vector<uint8_t> px;
  {
    GT_IMAGE g = FromRows(px, {"....", "...."});
    Components c(b.h.heap());
    EXPECT_EQ(FbFindComponents(b.fb, &g, &c.head, nullptr, 1), SFB_PARTIAL);
    EXPECT_TRUE(c.list().empty());
    const int32_t bad[4] = {2, 0, 1, 1};
    EXPECT_EQ(FbFindComponents(b.fb, &g, &c.head, bad, 1), SFB_ERR_BAD_ARGUMENT);
  }
  {
    // Diagonal neighbours are one component; a U whose arms meet lower down is one.
    GT_IMAGE g = FromRows(px, {"#.......",
                               ".#..#..#",
                               "....#..#",
                               "#...#..#",
                               "....####"});
    Components c(b.h.heap());
    ASSERT_EQ(FbFindComponents(b.fb, &g, &c.head, nullptr, 1), SFB_OK);
    const auto list = c.list();
    ASSERT_EQ(list.size(), 3u);
    // Closed in the order their components ended: the diagonal pair, the lone pixel,
    // then the U.
    EXPECT_EQ(list[0]->count, 2u);
    EXPECT_EQ(list[0]->x2, 1);
    EXPECT_EQ(list[1]->count, 1u);
    EXPECT_EQ(list[1]->y1, 3);
    const FbComponent* u = list[2];
    EXPECT_EQ(u->count, 10u);
    EXPECT_EQ(std::vector<int32_t>({u->x1, u->y1, u->x2, u->y2}), (std::vector<int32_t>{4, 1, 7, 4}));
    EXPECT_EQ(u->seedX, 7);
    EXPECT_EQ(u->seedY, 4);
    EXPECT_EQ(u->pixels[0], 7);  // the flood fill starts at the seed
    EXPECT_EQ(u->pixels[1], 4);
    // Mask of the U's box: 3 its pixels, 2 other pixels next to it, 0 the rest.
    const std::string want = "3223" "3223" "3223" "3333";
    std::string got;
    for (int i = 0; i < 16; ++i) got += (char)('0' + u->mask[i]);
    EXPECT_EQ(got, want);
  }
  {
    // A rectangle of one column: the pixels of the value elsewhere do not count.
    GT_IMAGE g = FromRows(px, {"#.#", "#.#", "..#"});
    Components c(b.h.heap());
    const int32_t col[4] = {2, 0, 2, 2};
    ASSERT_EQ(FbFindComponents(b.fb, &g, &c.head, col, 1), SFB_OK);
    ASSERT_EQ(c.list().size(), 1u);
    EXPECT_EQ(c.list()[0]->count, 3u);
    EXPECT_EQ(c.list()[0]->x1, 2);
  }
  {
    // Out of memory at every allocation: -3 and nothing left behind but what the
    // output list holds.
    GT_IMAGE g = FromRows(px, {"#.#.#", ".....", "#.#.#"});
    for (long fail = 0; fail < 30; ++fail) {
      Components c(b.h.heap());
      b.h.failAt = b.h.allocations + fail;
      const int32_t rc = FbFindComponents(b.fb, &g, &c.head, nullptr, 1);
      b.h.failAt = -1;
      if (rc == SFB_OK) {
        EXPECT_EQ(c.list().size(), 6u);
        break;
      }
      EXPECT_EQ(rc, SFB_ERR_NO_MEMORY);
    }
  }
}

TEST(FbFindEyeHighlight, Cases) {
  BeautifierFixture b;
  std::vector<uint8_t> px;
  GT_IMAGE img = GreyView(px, 64, 48);
  struct Case {
    const char* what;
    int rectSide, blobSide, level;
    int32_t rc;
  };
  const Case cases[] = {
      {"level 241", 30, 2, 241, SFB_OK},
      {"level 240 is dim", 30, 2, 240, SFB_ERR_FAILED},
      {"10 x 10 in 30 x 30", 30, 10, 255, SFB_ERR_FAILED},
      {"10 x 10 in 32 x 32", 32, 10, 255, SFB_OK},
  };
  for (const Case& c : cases) {
    std::fill(px.begin(), px.end(), 90);
    for (int y = 0; y < c.blobSide; ++y)
      for (int x = 0; x < c.blobSide; ++x) px[(12 + y) * 64 + 20 + x] = (uint8_t)c.level;
    const int32_t rect[4] = {5, 3, c.rectSide, c.rectSide};
    SFB_POINT p{-1, -1};
    EXPECT_EQ(FbFindEyeHighlight(b.fb, &img, rect, &p), c.rc) << c.what;
    if (c.rc == SFB_OK) {
      EXPECT_EQ(p.x, 20 + (c.blobSide + 1) / 2) << c.what;
      EXPECT_EQ(p.y, 12 + (c.blobSide + 1) / 2) << c.what;
    } else {
      EXPECT_EQ(p.x, -1) << c.what;
    }
  }
  // One-pixel blob at (x1, y1) of the rectangle: the point is one right and one below.
  std::fill(px.begin(), px.end(), 90);
  px[10 * 64 + 10] = 250;
  px[11 * 64 + 30] = 250;  // the same area, later in raster order
  const int32_t rect[4] = {4, 6, 40, 30};
  SFB_POINT p{};
  ASSERT_EQ(FbFindEyeHighlight(b.fb, &img, rect, &p), SFB_OK);
  EXPECT_EQ(p.x, 11);
  EXPECT_EQ(p.y, 11);
  const int32_t empty[4] = {4, 6, 0, 30};
  EXPECT_EQ(FbFindEyeHighlight(b.fb, &img, empty, &p), SFB_ERR_FAILED);
  // A rectangle partly outside the image is searched where it overlaps it.
  const int32_t off[4] = {-20, -20, 40, 40};
  px[3 * 64 + 2] = 255;
  ASSERT_EQ(FbFindEyeHighlight(b.fb, &img, off, &p), SFB_OK);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
}

}  // namespace

// The fixture of the toolkit tests: a beautifier on a counting heap (its scratch is
// what the toolkit functions allocate from), checked for leaks when it goes, and a
// grey plane over a caller's vector.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/tests/TestHeap.h"

#include <gtest/gtest.h>

#include <vector>

struct Beautifier {
  CountingHeap h;
  FbBeautifier* fb = nullptr;
  Beautifier() {
    FbConfig c{};
    c.size = sizeof(FbConfig);
    EXPECT_EQ(FbBeautifierCreate(h.heap(), &c, &fb), SFB_OK);
  }
  ~Beautifier() {
    FbDestroy(fb);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
};

inline GT_IMAGE Grey(std::vector<uint8_t>& px, int w, int h) {
  px.resize((size_t)w * h);
  GT_IMAGE g{};
  g.format = GT_FORMAT_GRAY8;
  g.width = w;
  g.height = h;
  g.plane[0] = {(uint32_t)w, px.data()};
  return g;
}

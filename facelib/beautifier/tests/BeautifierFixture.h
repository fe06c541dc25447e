// A beautifier (or a whole engine) on a counting heap (its scratch is what the pixel toolkit allocates
// from), checked for leaks when it goes.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/SfbEngine.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

struct BeautifierFixture {
  orcada::testsupport::CountingHeap h;
  FbBeautifier* fb = nullptr;
  explicit BeautifierFixture(uint32_t flags = 0) {
    FbConfig c{};
    c.size = sizeof(FbConfig);
    c.flags = flags;
    EXPECT_EQ(FbBeautifierCreate(h.heap(), &c, &fb), SFB_OK);
  }
  ~BeautifierFixture() {
    FbDestroy(fb);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
};

struct EngineFixture {
  orcada::testsupport::CountingHeap h;
  _SFB_ENGINE* e = nullptr;
  const SfbEngineOps* t = nullptr;
  EngineFixture() {
    EXPECT_EQ(SfbEngineCreate2(h.heap(), &e), SFB_OK);
    t = SfbEngineTable(e);
  }
  ~EngineFixture() {
    t->Destroy(e);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
};

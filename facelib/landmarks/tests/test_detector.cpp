// Landmark detector: library table, caller-memory heap, detector object, face
// lists and their aging, status codes.
#include "facelib/landmarks/FfdDetector.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using orcada::testsupport::CountingHeap;

// Fields not set here, such as roll, profile and the mouth, stay zero; tests that need them fill
// them in afterwards.
FfdFaceInput Face(int id, int e1x, int e1y, int e2x, int e2y, int w = 100, int h = 100) {
  FfdFaceInput f{};
  f.size = 60;
  f.x = 10;
  f.y = 10;
  f.w = w;
  f.h = h;
  f.eye1X = e1x;
  f.eye1Y = e1y;
  f.eye2X = e2x;
  f.eye2Y = e2y;
  f.id = id;
  return f;
}

// Owns a detector on a counting heap. The destructor destroys the detector before it counts
// blocks, so every test that uses this also checks for leaks.
struct Detector {
  CountingHeap heap;
  FfdDetector* d = nullptr;
  explicit Detector(uint32_t flags = 0, uint32_t levels = 0) {
    // 12 is the size of the configuration's three 32-bit fields, which FfdCreate checks.
    FfdConfig c{12, flags, levels};
    EXPECT_EQ(FfdCreate(heap.heap(), &c, &d), 0);
  }
  ~Detector() {
    FfdDestroy(d);
    EXPECT_EQ(heap.liveBlocks(), 0u);
  }
};

TEST(FfdLibrary, TableAndVersion) {
  const FfdLibrary* lib = FfdLibGet();
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib, FfdLibGet());
  EXPECT_EQ(lib->Create, &FfdCreate);
  EXPECT_EQ(lib->CreateHeap, &FfdCreateHeap);
  const FfdVersion* v = lib->GetVersion();
  EXPECT_EQ(v->size, 64u);
  const uint32_t want[] = {0x40000001u, 0x30200001u, 0x20200001u, 0x30100001u, 0x30100002u,
                           0x10200001u, 0u};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(v->formats[i], want[i]) << i;
}

TEST(FfdCreate, ArgumentChecks) {
  CountingHeap heap;
  FfdConfig ok{12, 0, 0}, bad{11, 0, 0};
  // A non-null marker, so that an output left alone can be told from one cleared to null.
  FfdDetector* d = reinterpret_cast<FfdDetector*>(1);
  EXPECT_EQ(FfdCreate(heap.heap(), nullptr, &d), -4);
  EXPECT_EQ(FfdCreate(heap.heap(), &ok, nullptr), -4);
  EXPECT_EQ(FfdCreate(heap.heap(), &bad, &d), -9);
  EXPECT_EQ(d, reinterpret_cast<FfdDetector*>(1));  // untouched before the size test
  // With a valid configuration the output is cleared before the null heap is reported, unlike in
  // the calls above.
  EXPECT_EQ(FfdCreate(nullptr, &ok, &d), -1);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(heap.allocations, 0);
}

TEST(FfdCreate, LevelsAndFlags) {
  struct Case {
    // A level count of 0 means the default of four. A count of 7 is stored as given, but just the
    // four existing levels are installed.
    uint32_t levels, expectCount, installed;
  } cases[] = {{0, 4, 4}, {7, 7, 4}, {4, 4, 4}, {2, 2, 2}, {1, 1, 1}, {3, 3, 3}};
  for (const Case& c : cases) {
    Detector t(3, c.levels);
    ASSERT_NE(t.d, nullptr);
    EXPECT_EQ(t.d->levelCount, c.expectCount);
    for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(t.d->levels[l] != nullptr, l < c.installed) << l;
    EXPECT_EQ(t.d->eyeLock, 1u);
    EXPECT_EQ(t.d->tracking, 1u);
    EXPECT_EQ(t.d->faceWidthFactor, 220u);
    EXPECT_EQ(t.d->ownsHeap, 0u);
    // These two values are the ones FfdFillLevel sets for level 1, so they show that the first
    // slot holds that level.
    EXPECT_EQ(t.d->levels[0]->eyeDistance, 4728);
    EXPECT_EQ(t.d->levels[0]->eyeMouth, 5197);
  }
}

TEST(FfdCreate, EveryAllocationFailureReleasesAll) {
  // Each pass makes a different allocation fail, from the first to the seventh, so cleanup is
  // checked from every stage of construction that these reach.
  for (long fail = 0; fail < 7; ++fail) {
    CountingHeap heap;
    heap.failAt = fail;
    FfdConfig c{12, 0, 0};
    FfdDetector* d = nullptr;
    EXPECT_EQ(FfdCreate(heap.heap(), &c, &d), -3) << fail;
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u) << fail;
  }
}

TEST(FfdAddFace, InputChecks) {
  struct Case {
    FfdFaceInput in;
    // With both eyes given, their distance along x or y may be 2048 but not 2049, and a box of
    // 5000 passes. In the rows with a zero eye coordinate the box decides instead, with 4096 as
    // the largest side.
    int32_t rc;
  } cases[] = {
      {Face(1, 100, 100, 2149, 100), -103},
      {Face(1, 100, 100, 2148, 100, 5000, 5000), 0},
      {Face(1, 100, 100, 100, 2149), -103},
      {Face(1, 100, 100, 120, 0, 100, 4097), -103},
      {Face(1, 100, 100, 120, 0, 100, 4096), 0},
      {Face(1, 0, 0, 0, 0, 4097, 10), -103},
  };
  for (const Case& c : cases) {
    Detector t;
    EXPECT_EQ(FfdAddFace(t.d, &c.in), c.rc);
    EXPECT_EQ(FfdGetFaceCount(t.d), c.rc == 0 ? 1u : 0u);
  }
  Detector t;
  FfdFaceInput f = Face(1, 100, 100, 150, 100);
  f.size = 59;
  EXPECT_EQ(FfdAddFace(t.d, &f), -9);
  EXPECT_EQ(FfdAddFace(t.d, nullptr), -4);
  EXPECT_EQ(FfdAddFace(nullptr, &f), -4);
  EXPECT_EQ(FfdGetFaceCount(t.d), 0u);
}

TEST(FfdAddFace, StoredFields) {
  struct Case {
    int roll, storedRoll, profile, storedProfile;
    // Rolls outside -179 to 180 are stored as 0, and profile is clamped to 20 either way. Without
    // eyes, profile and pitch are both stored as 0.
    bool eyes;
  } cases[] = {{181, 0, 35, 20, true},  {-179, -179, -35, -20, true}, {-180, 0, 5, 5, true},
               {180, 180, 35, 0, false}};
  for (const Case& c : cases) {
    Detector t;
    FfdFaceInput f = Face(7, 100, 100, c.eyes ? 150 : 0, 100);
    f.roll = c.roll;
    f.profile = c.profile;
    f.pitch = 3;
    f.mouthX = 125;
    f.mouthY = 170;
    ASSERT_EQ(FfdAddFace(t.d, &f), 0);
    FfdFaceRecord* r = t.d->queued->first;
    EXPECT_EQ(r->input.roll, c.storedRoll);
    EXPECT_EQ(r->profile, c.storedProfile);
    EXPECT_EQ(r->pitch, c.eyes ? 3 : 0);
    EXPECT_EQ(r->input.mouthX, 125);
    EXPECT_EQ(r->input.id, 7);
    EXPECT_EQ(r->heap, t.heap.heap());
    // FfdGetFace gives a pointer into the record itself, not a copy.
    EXPECT_EQ(FfdGetFace(t.d, 0), &r->input);
  }
}

TEST(FfdReadOps, IndexAndIdLookups) {
  Detector t;
  // The repeated id 5 checks that a lookup returns the first match, index 0.
  for (int id : {5, 9, 5}) {
    FfdFaceInput f = Face(id, 100, 100, 150, 100);
    ASSERT_EQ(FfdAddFace(t.d, &f), 0);
  }
  EXPECT_EQ(FfdGetFaceCount(t.d), 3u);
  EXPECT_EQ(FfdGetFaceCount(nullptr), 0u);
  EXPECT_EQ(FfdFindFace(t.d, 9), 1);
  EXPECT_EQ(FfdFindFace(t.d, 5), 0);
  EXPECT_EQ(FfdFindFace(t.d, 4), -1);
  EXPECT_EQ(FfdFindFace(nullptr, 5), -4);
  EXPECT_EQ(FfdGetFace(t.d, 3), nullptr);
  EXPECT_EQ(FfdGetFace(t.d, -1), nullptr);
  EXPECT_EQ(FfdGetFace(nullptr, 0), nullptr);

  // Non-null and non-zero starting values prove that an index past the end clears both outputs.
  // That case returns -102, while a negative index is an argument error, -4.
  int32_t* pts = reinterpret_cast<int32_t*>(8);
  uint32_t n = 99;
  EXPECT_EQ(FfdGetPoints(t.d, 3, &pts, &n), -102);
  EXPECT_EQ(pts, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(FfdGetPoints(t.d, -1, &pts, &n), -4);
  EXPECT_EQ(FfdGetPoints(t.d, 0, nullptr, &n), -4);
  EXPECT_EQ(FfdGetPoints(nullptr, 0, &pts, &n), -4);
  // the face state decides the result
  FfdFaceRecord* r = t.d->queued->first->next;
  r->points[0] = {11, 12};
  r->roll = -7;
  r->value1 = 3;
  r->value2 = 4;
  const struct {
    uint32_t state;
    int32_t rc;
  } states[] = {{0, 0}, {1, 0}, {2, 101}, {3, 102}};
  // States 2 and 3 give positive codes, yet the points and values are still delivered. The null
  // arguments show that the count and the second value are optional.
  for (const auto& s : states) {
    r->state = s.state;
    EXPECT_EQ(FfdGetPoints(t.d, 1, &pts, nullptr), s.rc);
    ASSERT_EQ(pts, &r->points[0].x);
    EXPECT_EQ(pts[0], 11);
    int32_t roll = 0, v1 = 0;
    EXPECT_EQ(FfdGetFaceValues(t.d, 1, &roll, &v1, nullptr), s.rc);
    EXPECT_EQ(roll, -7);
    EXPECT_EQ(v1, 3);
  }
  EXPECT_EQ(FfdGetFaceValues(t.d, 3, nullptr, nullptr, nullptr), -102);
  EXPECT_EQ(FfdGetFaceValues(t.d, -2, nullptr, nullptr, nullptr), -4);
}

// Two records are in play but one face is added per cycle, so one record is never taken back. Its
// age therefore equals the flush number, reaching 29 before the 30th flush drops it.
TEST(FfdFlush, AgingDropsAFaceAtTheThirtiethFlush) {
  Detector t;
  FfdFaceInput a = Face(1, 100, 100, 150, 100), b = Face(2, 300, 100, 350, 100);
  ASSERT_EQ(FfdAddFace(t.d, &a), 0);
  ASSERT_EQ(FfdAddFace(t.d, &b), 0);
  FfdFaceRecord* ra = t.d->queued->first;
  FfdFaceRecord* rb = ra->next;
  // One face re-added per cycle: without tracking it takes the first tracked record.
  for (int flush = 1; flush <= 30; ++flush) {
    // Setting ran by hand stands for a detection run; it is what makes the next FfdAddFace flush.
    t.d->ran = 1;
    ASSERT_EQ(FfdAddFace(t.d, &a), 0);  // flushes first
    EXPECT_EQ(t.d->ran, 0u);
    EXPECT_EQ(t.d->queued->count, 1u);
    if (flush < 30) {
      ASSERT_EQ(t.d->tracked->count, 1u) << flush;
      EXPECT_EQ(t.d->tracked->first->age, uint32_t(flush)) << flush;
    } else {
      EXPECT_EQ(t.d->tracked->count, 0u);
      EXPECT_EQ(t.d->tracked->first, nullptr);
    }
  }
  // the re-added record is the one taken back each time, age 0
  EXPECT_EQ(t.d->queued->first->age, 0u);
  EXPECT_TRUE(t.d->queued->first == ra || t.d->queued->first == rb);
  // There is nothing to compare here: both calls just have to return on a null detector.
  FfdFlush(nullptr);
  FfdReset(nullptr);
}

TEST(FfdFlush, TrackingTakesBackTheSameId) {
  Detector t(FFD_FLAG_TRACKING);
  FfdFaceInput a = Face(1, 100, 100, 150, 100), b = Face(2, 300, 100, 350, 100);
  ASSERT_EQ(FfdAddFace(t.d, &a), 0);
  ASSERT_EQ(FfdAddFace(t.d, &b), 0);
  FfdFaceRecord* rb = t.d->queued->last;
  FfdFlush(t.d);
  EXPECT_EQ(t.d->tracked->count, 2u);
  EXPECT_EQ(t.d->tracked->first->age, 1u);
  ASSERT_EQ(FfdAddFace(t.d, &b), 0);
  // The record of face 1 is first in the tracked list, so getting rb back shows the match went by
  // id and not by position.
  EXPECT_EQ(t.d->queued->first, rb);
  EXPECT_EQ(t.d->tracked->count, 1u);
  EXPECT_EQ(t.d->tracked->first->input.id, 1);
  // a failed add still flushes after a run and leaves the lists otherwise alone
  t.d->ran = 1;
  // The flush happens before the input is checked, so even this rejected face moves the queued
  // record back to the tracked list.
  FfdFaceInput bad = a;
  bad.size = 1;
  EXPECT_EQ(FfdAddFace(t.d, &bad), -9);
  EXPECT_EQ(t.d->queued->count, 0u);
  EXPECT_EQ(t.d->tracked->count, 2u);
}

TEST(FfdAddFace, OutOfMemoryLeavesTheListsAlone) {
  Detector t;
  FfdFaceInput a = Face(1, 100, 100, 150, 100);
  ASSERT_EQ(FfdAddFace(t.d, &a), 0);
  // Makes the very next allocation fail. Nothing has been flushed, so there is no tracked record
  // to reuse and the add needs a new one.
  t.heap.failAt = t.heap.allocations;
  EXPECT_EQ(FfdAddFace(t.d, &a), -3);
  EXPECT_EQ(FfdGetFaceCount(t.d), 1u);
}

// ---- caller-memory allocator ----------------------------------------------------

struct Hdr {
  uintptr_t next;
  void* prev;
};

// Checks the layout by exact addresses: the heap object takes 40 bytes, the first header 16, so
// the first payload is at offset 56. Requests are raised to at least 16 bytes and to a multiple of
// 8.
TEST(FfdCreateHeap, SizesBlocksAndMerging) {
  std::vector<uint64_t> mem(200000 / 8);
  FbHeap* h = reinterpret_cast<FbHeap*>(1);
  EXPECT_EQ(FfdCreateHeap(nullptr, 200000, &h), -4);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(FfdCreateHeap(mem.data(), 131071, &h), -4);
  EXPECT_EQ(FfdCreateHeap(mem.data(), 131072, nullptr), -4);
  ASSERT_EQ(FfdCreateHeap(mem.data(), 131072, &h), 0);
  char* base = reinterpret_cast<char*>(mem.data());
  EXPECT_EQ(reinterpret_cast<char*>(h), base);
  // one free block from offset 40 to the end header at L - 16
  const Hdr* first = reinterpret_cast<const Hdr*>(base + 40);
  EXPECT_EQ(first->next, reinterpret_cast<uintptr_t>(base + (131072 - 40) - 16));
  char* p1 = static_cast<char*>(h->ops->alloc(h, 1));
  ASSERT_EQ(p1, base + 56);
  char* p2 = static_cast<char*>(h->ops->alloc(h, 18));  // raised to 24
  ASSERT_EQ(p2, p1 + 16 + 16);
  char* p3 = static_cast<char*>(h->ops->alloc(h, 100));
  ASSERT_EQ(p3, p2 + 24 + 16);
  EXPECT_EQ(h->ops->alloc(h, 200000), nullptr);
  h->ops->free(h, nullptr);
  h->ops->free(h, p1);
  h->ops->free(h, p2);  // merges into p1's block
  const Hdr* b1 = reinterpret_cast<const Hdr*>(p1 - 16);
  // Once p1 and p2 are merged, the block at offset 40 runs up to p3's header at offset 112.
  EXPECT_EQ(b1->next, reinterpret_cast<uintptr_t>(p3 - 16));
  h->ops->free(h, p3);  // everything merges back into one block
  EXPECT_EQ(first->next, reinterpret_cast<uintptr_t>(base + (131072 - 40) - 16));
  // This is 130960 bytes, exactly the payload of the single free block between offset 56 and the
  // end header at 131016, so it succeeds only if merging left no gap.
  void* big = h->ops->alloc(h, 131072 - 40 - 40 - 16 - 16);
  EXPECT_NE(big, nullptr);
  h->ops->free(h, big);
  h->ops->destroy(h);
  // The heap object lives in mem, so it can still be called after destroy; allocation must then
  // return null.
  EXPECT_EQ(h->ops->alloc(h, 16), nullptr);
}

TEST(FfdCreateHeap, MisalignedMemoryAndADetectorOnIt) {
  std::vector<uint64_t> mem(300000 / 8);
  // One byte past an 8-byte boundary, so the heap has to skip 7 bytes before placing its object.
  char* base = reinterpret_cast<char*>(mem.data()) + 1;
  FbHeap* h = nullptr;
  ASSERT_EQ(FfdCreateHeap(base, 200000, &h), 0);
  EXPECT_EQ(reinterpret_cast<char*>(h), base + 7);
  const Hdr* first = reinterpret_cast<const Hdr*>(base + 7 + 40);
  const uintptr_t whole = first->next;
  // L = (200000 - 7 - 40) rounded down to 8; the end header L - 16 past the aligned start
  EXPECT_EQ(whole, reinterpret_cast<uintptr_t>(base + 7 + ((200000 - 7 - 40) & ~7) - 16));
  EXPECT_EQ(whole & 7, 0u);
  FfdConfig c{12, 0, 0};
  FfdDetector* d = nullptr;
  ASSERT_EQ(FfdCreate(h, &c, &d), 0);
  FfdFaceInput f = Face(1, 100, 100, 150, 100);
  ASSERT_EQ(FfdAddFace(d, &f), 0);
  // The detector doesn't own a heap passed to it, so the heap's memory can still be inspected
  // after this call.
  FfdDestroy(d);
  EXPECT_EQ(first->next, whole);  // all blocks returned and merged
}

}  // namespace

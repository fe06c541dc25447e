// The engine state blob: the digest, export and import, refusals of damaged or
// inconsistent blobs, and a fuzz run of import.
#include "facelib/beautifier/SfbDigest.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using orcada::testsupport::CountingHeap;

// Writes the high half of each byte first, so 0xd4 becomes "d4", the usual printed form that the
// expected strings below use.
std::string Hex(const uint8_t d[16]) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) s += digits[d[i] >> 4], s += digits[d[i] & 15];
  return s;
}

// Little order is checked against well-known MD5 results. The big order used by the state blob has
// no published values here, so it is only checked to differ from little order and to react to a
// changed byte.
TEST(SfbDigest, PublishedValuesAndWordOrder) {
  // The lengths matter as much as the text. The 62-character string leaves no room in its 64-byte
  // block for the padding byte and the 8-byte length, so the padding spills into a second block,
  // and the 80-character string fills more than one block by itself.
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  uint8_t d[16];
  for (const auto& [msg, want] : vectors) {
    SfbDigest(reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), SfbWordOrder::Little, d);
    EXPECT_EQ(Hex(d), want) << msg;
  }
  // The blob's order reads words most significant byte first: a message of
  // palindromic words still differs from the published digest (the padding and
  // the result words differ), and every byte counts.
  std::vector<uint8_t> m(100, 7);
  uint8_t big[16], again[16];
  SfbDigest(m.data(), m.size(), SfbWordOrder::Big, big);
  SfbDigest(m.data(), m.size(), SfbWordOrder::Little, d);
  EXPECT_NE(Hex(big), Hex(d));
  // Byte 63 is the last of the first 64-byte block, so the flipped bit has to carry through the
  // second block to show in the result.
  m[63] ^= 1;
  SfbDigest(m.data(), m.size(), SfbWordOrder::Big, again);
  EXPECT_NE(Hex(big), Hex(again));
}

// An engine whose beautifier can be given hand-made analysis records, so the state tests need no
// picture and no real analysis.
struct Engine : EngineFixture {
  template <class T>
  T* Alloc(size_t n) {
    // Memory comes from the fixture's own heap, the one whose live blocks and failures the tests
    // control. Callers use the result at once, so failAt must not be armed while records are being
    // added.
    return static_cast<T*>(FbHeapAlloc(h.heap(), (uint32_t)(n * sizeof(T))));
  }
  // Analysis records as the analysis would leave them: the first with arrays.
  void AddRecords() {
    FbBeautifier* fb = e->beautifier;
    fb->analyses = Alloc<FbFaceAnalysis>(2);
    // Whatever is not set below has to read as zero: the second record's array pointers must be
    // null, and the round trip checks that they still are after import.
    std::memset(fb->analyses, 0, 2 * sizeof(FbFaceAnalysis));
    fb->analysisCount = 2;
    FbFaceAnalysis& a = fb->analyses[0];
    a.id = 1;
    // Must equal the element count of the three arrays allocated below, because export writes 4
    // bytes per element for each array: 3 * 4 * 5 = 60 bytes in all.
    a.pathLength = 5;
    a.lipsPresent = 1;
    a.faceWidthAtStep = 40;
    int32_t** arrays[3] = {&a.upperLip, &a.lowerLip, &a.lipGap};
    for (int k = 0; k < 3; ++k) {
      *arrays[k] = Alloc<int32_t>(5);
      // The values tell the arrays apart: upperLip holds 0 to 4, lowerLip 100 to 104 and lipGap
      // 200 to 204, so arrays swapped on import would show.
      for (int i = 0; i < 5; ++i) (*arrays[k])[i] = 100 * k + i;
    }
    a.contour = {1, 2, 90, 110, 45, 55, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, 1, 9};
    a.effectMask = 0x1234;
    FbFaceAnalysis& b = fb->analyses[1];
    b.id = 2;
    b.eyesFound = 1;
    b.effectMask = 0x10;
  }
};

// Two faces: the first analysed (both point blocks), the second not.
struct Faces {
  // There is one more landmark than key points: slot 250 carries age and gender instead of a
  // position, and rescaling must leave it alone. The first face holds raw pointers into these
  // vectors, so a Faces must outlive its use, and a copy would still point into the source.
  std::vector<SFB_POINT> keys = std::vector<SFB_POINT>(250), marks = std::vector<SFB_POINT>(251);
  SFB_FACE face[2] = {};
  Faces() {
    // Landmark y values are negative on purpose, so scaling is also tried below zero: slot 61 has
    // y = -101, which becomes -202 at twice the size.
    for (int i = 0; i < 250; ++i) keys[i] = {10 + i, 20 + i}, marks[i] = {30 + i, -40 - i};
    marks[250] = {4, 8};
    face[0] = {1, 37, 41, 100, 120, 5, 0, 60, 80, 110, 82, 85, 130, 0, keys.data(), 250, 0x55, marks.data()};
    face[1] = {2, 300, 40, 80, 90, -3, 45, 320, 70, 360, 71, 340, 110, 0, nullptr, 0, 0, nullptr};
  }
};

// Exports in two calls: a null buffer asks for the size, then the same variable goes back in,
// since export insists on the exact size. EXPECT is used because gtest's ASSERT macros cannot
// return from a function with a result.
std::vector<uint8_t> Export(Engine& en, uint32_t reference, SFB_FACE* faces, int32_t n) {
  uint32_t size = 0;
  EXPECT_EQ(en.t->ExportState(en.e, reference, faces, n, nullptr, &size), SFB_OK);
  std::vector<uint8_t> blob(size);
  EXPECT_EQ(en.t->ExportState(en.e, reference, faces, n, blob.data(), &size), SFB_OK);
  return blob;
}

// Recomputes the trailing 16-byte digest over everything before it, so that an edited blob gets
// past the digest check and meets the checks behind it. Blobs under 16 bytes have no room for a
// digest and stay as they are.
void Redigest(std::vector<uint8_t>& b) {
  if (b.size() >= 16) SfbDigest(b.data(), b.size() - 16, SfbWordOrder::Big, b.data() + b.size() - 16);
}

TEST(SfbState, ExportSizes) {
  Engine en;
  uint32_t size = 0;
  EXPECT_EQ(en.t->ExportState(en.e, 0, nullptr, 0, nullptr, &size), SFB_OK);
  // A 16-byte header, two 8-byte section heads with nothing after them, and the 16-byte digest.
  EXPECT_EQ(size, 48u);
  Faces f;
  en.AddRecords();
  EXPECT_EQ(en.t->ExportState(en.e, 640, f.face, 2, nullptr, &size), SFB_OK);
  // The parts are 16 + 4176 + 884 + 16 = 5092 bytes. The 4008 is one face's point blocks, 250 key
  // points and 251 landmarks at 8 bytes each; the second face has none and adds only its 80-byte
  // record.
  const uint32_t want = 16 + (8 + 2 * 80 + 4008) + (8 + 2 * 408 + 12 * 5) + 16;
  EXPECT_EQ(size, want);
  // A size one byte short (or long): nothing written, the size error and the size.
  for (uint32_t given : {want - 1, want + 1}) {
    // The buffer has room for either size, and the 0xEE fill would reveal a partial write.
    std::vector<uint8_t> blob(want + 1, 0xEE);
    size = given;
    EXPECT_EQ(en.t->ExportState(en.e, 640, f.face, 2, blob.data(), &size), SFB_ERR_BAD_SIZE);
    EXPECT_EQ(size, want);
    EXPECT_EQ(blob, std::vector<uint8_t>(want + 1, 0xEE));
  }
  // A missing size pointer is an argument error, while a null engine is answered with success.
  EXPECT_EQ(en.t->ExportState(en.e, 640, f.face, 2, nullptr, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(en.t->ExportState(nullptr, 640, f.face, 2, nullptr, &size), SFB_OK);
}

TEST(SfbState, RoundTripAndRescaling) {
  std::vector<uint8_t> blob;
  Faces f;
  {
    // The source engine is gone before the import starts, so the blob alone has to carry the
    // state.
    Engine src;
    src.AddRecords();
    src.e->usage = 0x25;
    src.e->beautifier->usage = 0x128;
    blob = Export(src, 640, f.face, 2);
  }
  for (uint32_t reference : {640u, 1280u}) {
    Engine dst;
    SFB_FACE* faces = nullptr;
    int32_t n = 0;
    ASSERT_EQ(dst.t->ImportState(dst.e, blob.data(), (uint32_t)blob.size(), reference, &faces, &n), SFB_OK);
    ASSERT_EQ(n, 2);
    // The blob was exported at reference 640, so 1280 doubles the coordinates: x goes from 37 to
    // 74, while 640 leaves it at 37.
    const int k = reference / 640;
    EXPECT_EQ(faces[0].x, 37 * k);
    EXPECT_EQ(faces[0].h, 120 * k);
    EXPECT_EQ(faces[0].eye2Y, 82 * k);
    EXPECT_EQ(faces[0].mouthX, 85 * k);
    EXPECT_EQ(faces[0].roll, 5);  // angles stay
    EXPECT_EQ(faces[0].slotCount, 250);
    EXPECT_EQ(faces[0].analysisValue, 0x55u);
    ASSERT_TRUE(faces[0].keyPoints && faces[0].landmarks);
    for (int i : {0, 61, 249}) {
      EXPECT_EQ(faces[0].keyPoints[i].x, (10 + i) * k);
      EXPECT_EQ(faces[0].landmarks[i].y, (-40 - i) * k);
    }
    EXPECT_EQ(faces[0].landmarks[250].x, 4);  // age and gender are not coordinates
    EXPECT_EQ(faces[0].landmarks[250].y, 8);
    // The face exported without point blocks has none.
    EXPECT_EQ(faces[1].keyPoints, nullptr);
    EXPECT_EQ(faces[1].landmarks, nullptr);
    EXPECT_EQ(faces[1].w, 80 * k);
    // Analysis records byte for byte, with new arrays; they are not rescaled.
    const FbBeautifier* fb = dst.e->beautifier;
    ASSERT_EQ(fb->analysisCount, 2);
    EXPECT_EQ(fb->analyses[0].contour.refWidth, 90);
    EXPECT_EQ(fb->analyses[0].effectMask, 0x1234u);
    EXPECT_EQ(fb->analyses[1].eyesFound, 1u);
    EXPECT_EQ(fb->analyses[1].upperLip, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fb->analyses[0].lipGap[i], 200 + i);
    // Only the exported bits are tested, as the new engine may have set usage bits of its own.
    EXPECT_EQ(dst.e->usage & 0x25, 0x25u);
    EXPECT_EQ(fb->usage & 0x128, 0x128u);
    uint32_t value = 0;
    // Looking the face up by its id shows that the imported records also work through the
    // beautifier's own table, not just as copied bytes.
    EXPECT_EQ(dst.e->beautifier->table->GetFaceValue(dst.e->beautifier, 1, &value), SFB_OK);
    EXPECT_EQ(value, 0x1234u);
    // Exporting the imported state at the stored size gives the same blob apart
    // from the pointer words of the records and the usage masks.
    if (reference == 640) {
      std::vector<uint8_t> again = Export(dst, 640, faces, n);
      ASSERT_EQ(again.size(), blob.size());
      // Compares the point blocks alone: they start at 24 + 2 * 80 = 184, right after the two face
      // records.
      EXPECT_EQ(std::memcmp(again.data() + 24 + 80 * 2, blob.data() + 24 + 80 * 2, 4008), 0);
    }
    // The list belongs to the caller after a successful import and goes back to the engine that
    // made it, while that engine still exists.
    dst.t->FreeFaceList(dst.e, faces, n);
  }
}

TEST(SfbState, DamagedBlobsAreRefusedAndChangeNothing) {
  Engine en;
  uint32_t size = 48;
  std::vector<uint8_t> empty(48);
  ASSERT_EQ(en.t->ExportState(en.e, 7, nullptr, 0, empty.data(), &size), SFB_OK);
  // A non-null marker that is never dereferenced; n = -5 serves the same purpose, since neither is
  // a value import would produce.
  SFB_FACE* faces = reinterpret_cast<SFB_FACE*>(8);
  int32_t n = -5;
  ASSERT_EQ(en.t->ImportState(en.e, empty.data(), 48, 7, &faces, &n), SFB_OK);
  EXPECT_EQ(n, -5);  // no faces: the outputs are not written
  for (size_t i = 0; i < empty.size(); ++i) {
    std::vector<uint8_t> b = empty;
    b[i] ^= 0x10;
    EXPECT_EQ(en.t->ImportState(en.e, b.data(), 48, 7, &faces, &n), SFB_ERR_BAD_SIZE) << i;
  }
  // A full blob with one flipped byte anywhere, and blobs that are consistent with
  // their digest but not with themselves: -9, and the engine keeps its records.
  Faces f;
  en.AddRecords();
  const std::vector<uint8_t> good = Export(en, 640, f.face, 2);
  const FbFaceAnalysis* records = en.e->beautifier->analyses;
  const uint32_t usage = en.e->usage;
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> b = good;
    // The mask lies between 1 and 255, never 0, so the chosen byte really changes in each trial.
    b[rng() % b.size()] ^= (uint8_t)(1 + rng() % 255);
    EXPECT_EQ(en.t->ImportState(en.e, b.data(), (uint32_t)b.size(), 640, &faces, &n), SFB_ERR_BAD_SIZE);
  }
  auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  // Offsets for the two-face blob. F is the whole face section with its 8-byte head, 4176 bytes,
  // so the analysis section starts at 4192 and its first record at 4200. The section sizes sit at
  // 16 and 16 + F, each followed by its count.
  const size_t face0 = 24, F = 8 + 160 + 4008, rec0 = 16 + F + 8;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  // Each entry breaks one agreement between a count, a size or a presence mark and the bytes
  // stored. Setting the lip array length to 6, for example, asks for 72 bytes where the section
  // holds 60.
  const Case cases[] = {
      {"total differs from the size", [&](auto& b) { put(b, 0, (uint32_t)b.size() + 1); }},
      {"slot count above the block", [&](auto& b) { put(b, face0 + 64, 251); }},
      {"negative slot count", [&](auto& b) { put(b, face0 + 64, (uint32_t)-1); }},
      {"more faces than stored", [&](auto& b) { put(b, 20, 3); }},
      {"huge face count", [&](auto& b) { put(b, 20, 0x7FFFFFFF); }},
      {"negative face count", [&](auto& b) { put(b, 20, (uint32_t)-2); }},
      {"second face claims point blocks", [&](auto& b) { b[face0 + 80 + 56] = 1; b[face0 + 80 + 72] = 1; }},
      {"face section size off by 4", [&](auto& b) { put(b, 16, (uint32_t)F + 4); }},
      {"more analysis records", [&](auto& b) { put(b, 16 + F + 4, 3); }},
      {"array length beyond the arrays", [&](auto& b) { put(b, rec0 + 40, 6); }},
      {"negative array length", [&](auto& b) { put(b, rec0 + 40, (uint32_t)-5); }},
      {"arrays claimed by the second record", [&](auto& b) { put(b, rec0 + 408 + 48, 1); put(b, rec0 + 408 + 40, 1); }},
      {"measured contour without a reference size", [&](auto& b) { put(b, rec0 + 276 + 8, 0); }},
      {"analysis section size", [&](auto& b) { put(b, 16 + F, 12); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.change(b);
    // Without a fresh digest each case would be refused for its digest, and the check it is meant
    // for would not be reached.
    Redigest(b);
    faces = nullptr;
    n = -5;
    EXPECT_EQ(en.t->ImportState(en.e, b.data(), (uint32_t)b.size(), 640, &faces, &n), SFB_ERR_BAD_SIZE) << c.what;
    EXPECT_EQ(n, -5) << c.what;
    EXPECT_EQ(en.e->beautifier->analyses, records) << c.what;
    EXPECT_EQ(en.e->usage, usage) << c.what;
  }
  // Truncated and short blobs.
  for (uint32_t s : {0u, 20u, 21u, 47u, (uint32_t)good.size() - 1}) {
    std::vector<uint8_t> b(good.begin(), good.begin() + s);
    // The total stored at offset 0 is not adjusted, so the blob cut by one byte still announces
    // 5092 bytes while 5091 are passed.
    Redigest(b);
    EXPECT_EQ(en.t->ImportState(en.e, b.data(), s, 640, &faces, &n), SFB_ERR_BAD_SIZE) << s;
  }
  EXPECT_EQ(en.t->ImportState(en.e, nullptr, 100, 640, &faces, &n), SFB_ERR_BAD_SIZE);
  EXPECT_EQ(en.t->ImportState(en.e, good.data(), (uint32_t)good.size(), 640, nullptr, &n), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(en.t->ImportState(nullptr, good.data(), (uint32_t)good.size(), 640, &faces, &n), SFB_OK);
  EXPECT_EQ(en.e->beautifier->analyses, records);
}

TEST(SfbState, BlobsCarryNoAddresses) {
  Faces f;
  std::vector<uint8_t> first;
  {
    Engine en;
    en.AddRecords();
    first = Export(en, 640, f.face, 2);
    EXPECT_EQ(Export(en, 640, f.face, 2), first);
  }
  // Another engine with the same state at other addresses writes the same bytes.
  Engine other;
  other.AddRecords();
  EXPECT_EQ(Export(other, 640, f.face, 2), first);
  // The pointer words: presence marks for the faces, zeros for the records.
  const size_t face0 = 24, rec0 = 16 + 8 + 160 + 4008 + 8;
  uint64_t word;
  // For a face, the pointer words at offsets 56 and 72 of its record hold 1 when the point blocks
  // follow, which is how import knows to expect another 4008 bytes.
  for (size_t at : {face0 + 56, face0 + 72}) {
    std::memcpy(&word, &first[at], 8);
    EXPECT_EQ(word, 1u) << at;
  }
  for (size_t at : {face0 + 80 + 56, face0 + 80 + 72, rec0 + 8, rec0 + 16, rec0 + 24,
                    rec0 + 408 + 8}) {
    std::memcpy(&word, &first[at], 8);
    EXPECT_EQ(word, 0u) << at;
  }
}

TEST(SfbState, PresentPartsNeedTheirFaceWidth) {
  Engine en;
  Faces f;
  en.AddRecords();
  const std::vector<uint8_t> good = Export(en, 640, f.face, 2);
  const FbFaceAnalysis* records = en.e->beautifier->analyses;
  // 16 + 4176 + 8 + 408 = 4608. This record has no arrays, so marking a part present changes no
  // size, and the width alone decides the outcome.
  const size_t rec1 = 16 + 8 + 160 + 4008 + 8 + 408;  // the second record: no arrays
  struct Case {
    size_t present, width;
  };
  const Case cases[] = {
      {offsetof(FbFaceAnalysis, eyesValid), offsetof(FbFaceAnalysis, faceWidthEyes)},
      {offsetof(FbFaceAnalysis, catchValid), offsetof(FbFaceAnalysis, faceWidthCatch)},
      {offsetof(FbFaceAnalysis, cheeksPresent), offsetof(FbFaceAnalysis, faceWidthCheeks)},
  };
  auto put = [](std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
  for (const Case& c : cases) {
    for (int32_t width : {0, -7, 120}) {
      std::vector<uint8_t> b = good;
      put(b, rec1 + c.present, 1);
      put(b, rec1 + c.width, width);
      Redigest(b);
      SFB_FACE* faces = nullptr;
      int32_t n = -5;
      const int32_t rc = en.t->ImportState(en.e, b.data(), (uint32_t)b.size(), 640, &faces, &n);
      if (width > 0) {
        EXPECT_EQ(rc, SFB_OK) << c.present;
        EXPECT_EQ(en.e->beautifier->analyses[1].id, 2u);
        en.t->FreeFaceList(en.e, faces, n);
        // An accepted import replaces the engine's records, so the pointer is taken again; the
        // refused widths of the next case are compared with it.
        records = en.e->beautifier->analyses;
      } else {
        EXPECT_EQ(rc, SFB_ERR_BAD_SIZE) << c.present << " " << width;
        EXPECT_EQ(n, -5);
        EXPECT_EQ(en.e->beautifier->analyses, records);
      }
    }
  }
  // The lips of the first record with a width of 0.
  std::vector<uint8_t> b = good;
  // The first record has lipsPresent set and a width of 40, so clearing the width is enough to
  // break the rule for the lips.
  put(b, 16 + 8 + 160 + 4008 + 8 + offsetof(FbFaceAnalysis, faceWidthAtStep), 0);
  Redigest(b);
  SFB_FACE* faces = nullptr;
  int32_t n = 0;
  EXPECT_EQ(en.t->ImportState(en.e, b.data(), (uint32_t)b.size(), 640, &faces, &n), SFB_ERR_BAD_SIZE);
}

TEST(SfbState, OutOfMemoryLeavesEverythingAsItWas) {
  Faces f;
  std::vector<uint8_t> blob;
  {
    Engine src;
    src.AddRecords();
    blob = Export(src, 640, f.face, 2);
  }
  Engine en;
  en.AddRecords();
  const FbFaceAnalysis* records = en.e->beautifier->analyses;
  // Moves the failing allocation one further along on each pass, until import gets through without
  // meeting it. Each failed pass must free what it had already taken and leave the engine's
  // records in place.
  for (long fail = 0;; ++fail) {
    SFB_FACE* faces = nullptr;
    int32_t n = -5;
    const size_t live = en.h.liveBlocks();
    en.h.failAt = en.h.allocations + fail;
    const int32_t rc = en.t->ImportState(en.e, blob.data(), (uint32_t)blob.size(), 640, &faces, &n);
    // Disarmed before anything else runs, so that the checks and the release below are not hit by
    // the planned failure.
    en.h.failAt = -1;
    if (rc == SFB_OK) {
      // Passes 0 to 3 at least must have failed, which shows that several separate allocations
      // were really exercised.
      EXPECT_GT(fail, 3);
      en.t->FreeFaceList(en.e, faces, n);
      break;
    }
    ASSERT_EQ(rc, SFB_ERR_NO_MEMORY) << fail;
    EXPECT_EQ(n, -5);
    EXPECT_EQ(en.h.liveBlocks(), live);
    EXPECT_EQ(en.e->beautifier->analyses, records);
  }
}

// Import of random and mutated blobs, half of them re-digested so that the checks
// behind the digest are reached. Nothing may be read out of range (the sanitizer
// build runs this too), and a refused blob changes nothing. ORCADA_FUZZ_ITERATIONS
// sets a longer run.
TEST(SfbState, ImportFuzz) {
  long iterations = 20000;
  if (const char* env = std::getenv("ORCADA_FUZZ_ITERATIONS")) iterations = std::atol(env);
  Faces f;
  std::vector<std::vector<uint8_t>> seeds;
  {
    Engine src;
    seeds.push_back(Export(src, 0, nullptr, 0));
    seeds.push_back(Export(src, 640, f.face, 2));
    // The order gives seeds of different shape: before the records are added, an empty blob and
    // one with faces only; after it, one with both, and one whose single face has no point blocks.
    src.AddRecords();
    seeds.push_back(Export(src, 640, f.face, 2));
    seeds.push_back(Export(src, 640, f.face + 1, 1));
  }
  Engine en;
  // A fixed seed makes a failing iteration repeatable.
  std::mt19937_64 rng(20261219);
  long accepted = 0, refused = 0;
  for (long it = 0; it < iterations; ++it) {
    std::vector<uint8_t> b;
    const int kind = (int)(rng() % 4);
    if (kind == 0) {
      b.resize(rng() % 600);
      for (auto& v : b) v = (uint8_t)rng();
      if (b.size() >= 4) {
        // Random bytes would almost never state their own length, so the total is set right to let
        // some of these blobs reach later checks.
        const uint32_t s = (uint32_t)b.size();
        std::memcpy(b.data(), &s, 4);
      }
    } else {
      b = seeds[rng() % seeds.size()];
      const int edits = 1 + (int)(rng() % 4);
      // The empty test protects the remainder below: three erasures of 16 bytes can use up the
      // 48-byte seed.
      for (int e = 0; e < edits && !b.empty(); ++e) {
        const size_t at = rng() % b.size();
        switch (rng() % 5) {
          case 0: b[at] ^= (uint8_t)(1u << (rng() % 8)); break;
          case 1: b[at] = (uint8_t)rng(); break;
          case 2: {  // a word set to an interesting value
            const uint32_t values[] = {0, 1, 250, 251, 408, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, (uint32_t)b.size()};
            const uint32_t v = values[rng() % 9];
            // Rounds down to a word boundary, where the counts and sizes lie. The rounded offset
            // is never above at, so the test on at + 4 also keeps the write inside the blob.
            if (at + 4 <= b.size()) std::memcpy(&b[at & ~size_t(3)], &v, 4);
            break;
          }
          case 3: b.erase(b.begin() + (long)at, b.begin() + (long)std::min(b.size(), at + 1 + rng() % 16)); break;
          default: b.insert(b.begin() + (long)at, 1 + rng() % 16, (uint8_t)rng()); break;
        }
      }
    }
    if (rng() % 2) Redigest(b);
    // Taken anew for each blob, because an accepted one replaces the records that the next refusal
    // is compared with.
    const FbFaceAnalysis* before = en.e->beautifier->analyses;
    const int32_t countBefore = en.e->beautifier->analysisCount;
    SFB_FACE* faces = nullptr;
    int32_t n = -7;
    const int32_t rc = en.t->ImportState(en.e, b.data(), (uint32_t)b.size(), 320 + (uint32_t)(rng() % 700), &faces, &n);
    if (rc == SFB_OK) {
      ++accepted;
      // An accepted blob without faces leaves n at -7 and there is no list to walk or free.
      if (n != -7) {
        for (int32_t i = 0; i < n; ++i) {
          ASSERT_GE(faces[i].slotCount, 0);
          ASSERT_LE(faces[i].slotCount, 250);
          // Both point blocks come together or not at all.
          ASSERT_EQ(faces[i].keyPoints == nullptr, faces[i].landmarks == nullptr);
        }
        en.t->FreeFaceList(en.e, faces, n);
      }
    } else {
      ++refused;
      // No allocation is made to fail and the arguments are valid, so a refusal can only be about
      // the blob itself.
      ASSERT_EQ(rc, SFB_ERR_BAD_SIZE);
      ASSERT_EQ(n, -7);
      ASSERT_EQ(en.e->beautifier->analyses, before);
      ASSERT_EQ(en.e->beautifier->analysisCount, countBefore);
    }
  }
  EXPECT_GT(refused, 0);
  RecordProperty("accepted", (int)accepted);
  RecordProperty("refused", (int)refused);
  std::printf("import fuzz: %ld blobs, %ld accepted, %ld refused\n", iterations, accepted, refused);
}

}  // namespace

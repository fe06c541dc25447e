// The engine state blob: the faces with their point blocks, the beautifier's
// per-face analysis records with their arrays, the usage masks and a digest.
//
// Layout (little-endian): u32 total, u32 engine usage, u32 beautifier usage, u32
// reference size, u32 F, i32 n, n face records (80 bytes), then 4008 bytes of
// point blocks (landmarks 251 slots, key points 250 slots) per face that has both;
// u32 A, u32 m, m analysis records (408 bytes), then the three arrays of every
// record whose arrays are present; 16 bytes of digest over everything before it.
// F and A count their sections from their own field. The blob holds no addresses:
// a face's two pointer words hold 1 when its point blocks follow (else 0), and the
// three array pointers of every analysis record are zero.
//
// The digest tells a damaged blob from a sound one; it does not authenticate the
// blob. Import therefore also checks every size, count and record before it
// changes anything.
#include "facelib/beautifier/SfbDigest.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr uint32_t kHeader = 16;            // total, two usage masks, reference size
constexpr uint32_t kDigest = 16;
constexpr uint32_t kFaceRecord = sizeof(SFB_FACE);
constexpr uint32_t kLandmarkBytes = SFB_LANDMARK_SLOTS * sizeof(SFB_POINT);  // 2008
constexpr uint32_t kKeyPointBytes = SFB_KEYPOINT_SLOTS * sizeof(SFB_POINT);  // 2000
constexpr uint32_t kBlocks = kLandmarkBytes + kKeyPointBytes;
constexpr uint32_t kRecord = sizeof(FbFaceAnalysis);
static_assert(kFaceRecord == 80 && kBlocks == 4008 && kRecord == 408);

// Offsets inside the stored records.
constexpr size_t kFaceKeyPoints = offsetof(SFB_FACE, keyPoints);
constexpr size_t kFaceSlots = offsetof(SFB_FACE, slotCount);
constexpr size_t kFaceLandmarks = offsetof(SFB_FACE, landmarks);
constexpr size_t kRecordLength = offsetof(FbFaceAnalysis, pathLength);
constexpr size_t kRecordPresent = offsetof(FbFaceAnalysis, lipsPresent);
constexpr size_t kContourValid = offsetof(FbFaceAnalysis, contour) + offsetof(FbFaceContour, valid);
constexpr size_t kContourWidth =
    offsetof(FbFaceAnalysis, contour) + offsetof(FbFaceContour, refWidth);
constexpr size_t kContourHeight =
    offsetof(FbFaceAnalysis, contour) + offsetof(FbFaceContour, refHeight);
static_assert(kRecordLength == 40 && kRecordPresent == 48);

// Present flags of a record's parts and the face width each part was measured for;
// the readers divide by the width, so a present part needs a positive one.
struct PresentWidth {
  size_t present, width;
};
constexpr PresentWidth kPresentWidths[] = {
    {offsetof(FbFaceAnalysis, lipsPresent), offsetof(FbFaceAnalysis, faceWidthAtStep)},
    {offsetof(FbFaceAnalysis, eyesValid), offsetof(FbFaceAnalysis, faceWidthEyes)},
    {offsetof(FbFaceAnalysis, catchValid), offsetof(FbFaceAnalysis, faceWidthCatch)},
    {offsetof(FbFaceAnalysis, cheeksPresent), offsetof(FbFaceAnalysis, faceWidthCheeks)},
};

uint32_t Rd32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint64_t Rd64(const uint8_t* p) { return (uint64_t)Rd32(p) | (uint64_t)Rd32(p + 4) << 32; }
void Wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// The first of count records of the given size at byte at of the blob, or null when
// they would reach past end.
const uint8_t* Span(const uint8_t* blob, uint64_t at, uint64_t count, uint32_t record,
                    uint64_t end) {
  return at + (uint64_t)record * count > end ? nullptr : blob + at;
}

bool HasBlocks(const SFB_FACE& f) { return f.keyPoints && f.landmarks; }
int32_t StoredLength(const FbFaceAnalysis& a) { return a.lipsPresent ? std::max(a.pathLength, 0) : 0; }

// v x f to the nearest whole number (halves up), limited to the i32 range. For
// negative coordinates this rounds to nearest as well, so -40 x 2 stays -80.
int32_t Rescaled(int32_t v, double f) {
  const double r = std::floor(v * f + 0.5);
  if (r >= (double)std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (r <= (double)std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return (int32_t)r;
}

// What a blob holds, once every size, count and record has been checked.
struct Parsed {
  uint32_t engineUsage, beautifierUsage, reference;
  int32_t n;
  const uint8_t* faces;   // n records
  const uint8_t* blocks;  // 4008 bytes per face with blocks
  uint32_t m;
  const uint8_t* records;  // m records
  const uint8_t* arrays;   // 12 x length per record with arrays
};

bool Parse(const uint8_t* b, uint32_t size, Parsed* out) {
  if (size < kHeader + 8 + 8 + kDigest) return false;
  if (Rd32(b) != size) return false;
  const uint64_t end = size - kDigest;  // first byte of the digest
  Parsed p{};
  p.engineUsage = Rd32(b + 4);
  p.beautifierUsage = Rd32(b + 8);
  p.reference = Rd32(b + 12);
  const uint64_t F = Rd32(b + 16);
  p.n = (int32_t)Rd32(b + 20);
  if (F < 8 || p.n < 0) return false;
  p.faces = Span(b, kHeader + 8, (uint64_t)p.n, kFaceRecord, end);
  if (!p.faces) return false;
  uint64_t withBlocks = 0;
  for (int32_t i = 0; i < p.n; ++i) {
    const uint8_t* f = p.faces + (size_t)i * kFaceRecord;
    if (Rd64(f + kFaceKeyPoints) && Rd64(f + kFaceLandmarks)) ++withBlocks;
    const int32_t slots = (int32_t)Rd32(f + kFaceSlots);
    if (slots < 0 || slots > SFB_KEYPOINT_SLOTS) return false;
  }
  if (F != 8 + (uint64_t)kFaceRecord * p.n + kBlocks * withBlocks) return false;
  const uint64_t analysisAt = kHeader + F;
  if (analysisAt + 8 > end) return false;
  p.blocks = p.faces + (size_t)p.n * kFaceRecord;
  const uint64_t A = Rd32(b + analysisAt);
  p.m = Rd32(b + analysisAt + 4);
  if (analysisAt + A != end) return false;
  p.records = Span(b, analysisAt + 8, p.m, kRecord, end);
  if (!p.records) return false;
  uint64_t lengths = 0;
  for (uint32_t i = 0; i < p.m; ++i) {
    const uint8_t* r = p.records + (size_t)i * kRecord;
    if (Rd32(r + kRecordPresent)) {
      const int32_t len = (int32_t)Rd32(r + kRecordLength);
      if (len < 0) return false;
      lengths += (uint64_t)len;
    }
    for (const PresentWidth& pw : kPresentWidths)
      if (Rd32(r + pw.present) && (int32_t)Rd32(r + pw.width) <= 0) return false;
    // A measured face contour is rescaled by its reference size later.
    if (Rd32(r + kContourValid) && (Rd32(r + kContourWidth) == 0 || Rd32(r + kContourHeight) == 0))
      return false;
  }
  if (A != 8 + (uint64_t)kRecord * p.m + 12 * lengths) return false;
  p.arrays = p.records + (size_t)p.m * kRecord;
  *out = p;
  return true;
}

void FreeFaces(FbHeap* heap, SFB_FACE* faces, int32_t n) {
  if (!faces) return;
  for (int32_t i = 0; i < n; ++i) {
    FbHeapFree(heap, faces[i].landmarks);
    FbHeapFree(heap, faces[i].keyPoints);
  }
  FbHeapFree(heap, faces);
}
void FreeRecords(FbHeap* heap, FbFaceAnalysis* records, int64_t m) {
  if (!records) return;
  for (int64_t i = 0; i < m; ++i) {
    FbHeapFree(heap, records[i].upperLip);
    FbHeapFree(heap, records[i].lowerLip);
    FbHeapFree(heap, records[i].lipGap);
  }
  FbHeapFree(heap, records);
}

// The faces of a parsed blob in new memory; false when memory runs out (nothing
// kept).
bool BuildFaces(FbHeap* heap, const Parsed& p, SFB_FACE** out) {
  *out = nullptr;
  if (p.n < 1) return true;
  auto* faces = FbHeapAllocArray<SFB_FACE>(heap, (uint64_t)p.n);
  if (!faces) return false;
  std::memcpy(faces, p.faces, (size_t)p.n * kFaceRecord);
  for (int32_t i = 0; i < p.n; ++i) faces[i].keyPoints = faces[i].landmarks = nullptr;
  const uint8_t* next = p.blocks;
  for (int32_t i = 0; i < p.n; ++i) {
    const uint8_t* f = p.faces + (size_t)i * kFaceRecord;
    if (!(Rd64(f + kFaceKeyPoints) && Rd64(f + kFaceLandmarks))) continue;
    auto* landmarks = static_cast<SFB_POINT*>(FbHeapAlloc(heap, kLandmarkBytes));
    auto* keys = landmarks ? static_cast<SFB_POINT*>(FbHeapAlloc(heap, kKeyPointBytes)) : nullptr;
    if (!keys) {
      FbHeapFree(heap, landmarks);
      FreeFaces(heap, faces, p.n);
      return false;
    }
    std::memcpy(landmarks, next, kLandmarkBytes);
    std::memcpy(keys, next + kLandmarkBytes, kKeyPointBytes);
    next += kBlocks;
    faces[i].landmarks = landmarks;
    faces[i].keyPoints = keys;
  }
  *out = faces;
  return true;
}

bool BuildRecords(FbHeap* heap, const Parsed& p, FbFaceAnalysis** out) {
  *out = nullptr;
  if (p.m == 0) return true;
  auto* records = FbHeapAllocArray<FbFaceAnalysis>(heap, p.m);
  if (!records) return false;
  std::memcpy(records, p.records, (size_t)p.m * kRecord);
  for (uint32_t i = 0; i < p.m; ++i)
    records[i].upperLip = records[i].lowerLip = records[i].lipGap = nullptr;
  const uint8_t* next = p.arrays;
  for (uint32_t i = 0; i < p.m; ++i) {
    FbFaceAnalysis& r = records[i];
    if (!r.lipsPresent || r.pathLength == 0) continue;
    const uint32_t arrayBytes = (uint32_t)r.pathLength * sizeof(int32_t);
    int32_t** arrays[3] = {&r.upperLip, &r.lowerLip, &r.lipGap};
    for (int32_t** a : arrays) {
      *a = static_cast<int32_t*>(FbHeapAlloc(heap, arrayBytes));
      if (!*a) {
        FreeRecords(heap, records, p.m);
        return false;
      }
      std::memcpy(*a, next, arrayBytes);
      next += arrayBytes;
    }
  }
  *out = records;
  return true;
}

}  // namespace

int32_t SfbExportState(_SFB_ENGINE* engine, uint32_t reference, SFB_FACE* faces, int32_t n,
                       void* blobOut, uint32_t* size) {
  if (!engine) return SFB_OK;
  if (!size || n < 0 || (!faces && n > 0)) return SFB_ERR_BAD_ARGUMENT;
  const FbBeautifier* fb = engine->beautifier;
  uint64_t withBlocks = 0;
  for (int32_t i = 0; i < n; ++i) withBlocks += HasBlocks(faces[i]) ? 1 : 0;
  const uint64_t F = 8 + (uint64_t)kFaceRecord * n + kBlocks * withBlocks;
  const int32_t m = fb && fb->analyses ? std::max(fb->analysisCount, 0) : 0;
  uint64_t lengths = 0;
  for (int32_t i = 0; i < m; ++i) lengths += (uint64_t)StoredLength(fb->analyses[i]);
  const uint64_t A = 8 + (uint64_t)kRecord * m + 12 * lengths;
  const uint64_t total = kHeader + F + A + kDigest;
  if (total > 0xFFFFFFFFull) return SFB_ERR_BAD_ARGUMENT;  // cannot be described by the blob
  if (!blobOut) {
    *size = (uint32_t)total;  // size query
    return SFB_OK;
  }
  if (*size != total) {
    *size = (uint32_t)total;
    return SFB_ERR_BAD_SIZE;  // nothing written
  }
  auto* b = static_cast<uint8_t*>(blobOut);
  std::memset(b, 0, (size_t)total);
  Wr32(b, (uint32_t)total);
  Wr32(b + 4, engine->usage);
  Wr32(b + 8, fb ? fb->usage : 0);
  Wr32(b + 12, reference);
  Wr32(b + 16, (uint32_t)F);
  Wr32(b + 20, (uint32_t)n);
  uint8_t* w = b + kHeader + 8;
  if (n > 0) std::memcpy(w, faces, (size_t)n * kFaceRecord);
  for (int32_t i = 0; i < n; ++i) {
    // Presence marks in place of the block addresses.
    uint8_t* f = w + (size_t)i * kFaceRecord;
    const uint8_t mark = HasBlocks(faces[i]) ? 1 : 0;
    std::memset(f + kFaceKeyPoints, 0, 8);
    std::memset(f + kFaceLandmarks, 0, 8);
    f[kFaceKeyPoints] = f[kFaceLandmarks] = mark;
  }
  w += (size_t)n * kFaceRecord;
  for (int32_t i = 0; i < n; ++i) {
    if (!HasBlocks(faces[i])) continue;
    std::memcpy(w, faces[i].landmarks, kLandmarkBytes);
    std::memcpy(w + kLandmarkBytes, faces[i].keyPoints, kKeyPointBytes);
    w += kBlocks;
  }
  Wr32(w, (uint32_t)A);
  Wr32(w + 4, (uint32_t)m);
  w += 8;
  if (m > 0) std::memcpy(w, fb->analyses, (size_t)m * kRecord);
  for (int32_t i = 0; i < m; ++i)  // no addresses in the blob
    std::memset(w + (size_t)i * kRecord + offsetof(FbFaceAnalysis, upperLip), 0,
                3 * sizeof(int32_t*));
  w += (size_t)m * kRecord;
  for (int32_t i = 0; i < m; ++i) {
    const FbFaceAnalysis& r = fb->analyses[i];
    const size_t len = (size_t)StoredLength(r);
    if (!r.lipsPresent) continue;
    for (const int32_t* a : {r.upperLip, r.lowerLip, r.lipGap}) {
      if (a && len) std::memcpy(w, a, len * sizeof(int32_t));  // absent arrays stay zero
      w += len * sizeof(int32_t);
    }
  }
  SfbDigest(b, (size_t)total - kDigest, SfbWordOrder::Big, b + total - kDigest);
  return SFB_OK;
}

int32_t SfbImportState(_SFB_ENGINE* engine, const void* blobIn, uint32_t size, uint32_t reference,
                       SFB_FACE** facesOut, int32_t* countOut) {
  if (!engine) return SFB_OK;
  if (!blobIn || size < 21) return SFB_ERR_BAD_SIZE;
  const auto* b = static_cast<const uint8_t*>(blobIn);
  uint8_t digest[16];
  SfbDigest(b, size - kDigest, SfbWordOrder::Big, digest);
  if (std::memcmp(digest, b + size - kDigest, kDigest) != 0) return SFB_ERR_BAD_SIZE;
  Parsed p;
  if (!Parse(b, size, &p)) return SFB_ERR_BAD_SIZE;
  if (p.n >= 1 && (!facesOut || !countOut)) return SFB_ERR_BAD_ARGUMENT;
  FbBeautifier* fb = engine->beautifier;
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  FbHeap* heap = engine->heap;

  // Everything is built before anything is replaced: a failure leaves the engine,
  // its beautifier and the outputs as they were.
  SFB_FACE* faces = nullptr;
  FbFaceAnalysis* records = nullptr;
  if (!BuildFaces(heap, p, &faces)) return SFB_ERR_NO_MEMORY;
  if (!BuildRecords(heap, p, &records)) {
    FreeFaces(heap, faces, p.n);
    return SFB_ERR_NO_MEMORY;
  }
  engine->usage |= p.engineUsage;
  fb->usage |= p.beautifierUsage;
  if (p.m != 0) {
    FreeRecords(heap, fb->analyses, fb->analysisCount);
    fb->analyses = records;
    fb->analysisCount = (int32_t)p.m;
  }
  if (p.n >= 1) {
    if (reference != p.reference && p.reference != 0) {
      const double f = (double)reference / (double)p.reference;
      for (int32_t i = 0; i < p.n; ++i) {
        SFB_FACE& face = faces[i];
        for (int32_t* v : {&face.x, &face.y, &face.w, &face.h, &face.eye1X, &face.eye1Y,
                           &face.eye2X, &face.eye2Y, &face.mouthX, &face.mouthY})
          *v = Rescaled(*v, f);
        for (SFB_POINT* block : {face.keyPoints, face.landmarks}) {
          if (!block) continue;
          for (int32_t s = 0; s < face.slotCount; ++s) {
            block[s].x = Rescaled(block[s].x, f);
            block[s].y = Rescaled(block[s].y, f);
          }
        }
      }
    }
    *facesOut = faces;
    *countOut = p.n;
  }
  return SFB_OK;
}

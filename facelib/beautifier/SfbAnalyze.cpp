// The engine's face analysis (slot 4): landmarks through the landmark module, age
// and gender through the classifier, then the beautifier's own per-face analysis
// (beautifier slot 2), which runs the same region and mouth analysis as an apply.
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/landmarks/FcClassifier.h"
#include "facelib/landmarks/FfdDetector.h"
#include "facelib/retouch/FbChannel.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbLandmarks.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Longest side allowed for the grey copies that the landmark fit and the classifier work on. A
// smaller image is copied at its own size, so the factor from image to copy is at most 1024.
constexpr uint32_t kLandmarkCopySide = 1280;
constexpr uint32_t kClassifierCopySide = 640;
constexpr uint32_t kClassifierFaces = 100;
// One point more than the key-point block: 251 against 250, at 8 bytes each. slotCount is set to
// 250, so it indexes that extra point, where SfbClassifyFaces puts age and gender.
constexpr int32_t kLandmarkBlockBytes = SFB_LANDMARK_SLOTS * sizeof(SFB_POINT);  // 2008
constexpr int32_t kKeyPointBlockBytes = SFB_KEYPOINT_SLOTS * sizeof(SFB_POINT);  // 2000
// Landmark slots kept in the key-point block: the eyes, the outer lips, the inner lips.
constexpr int kKeySlots[][2] = {{12, 23}, {32, 43}, {62, 67}};

// The two eye centres must differ and both lie inside the W x H image. A face that fails gets no
// new blocks and is skipped when the fitted points are read back.
bool EyesUsable(const SFB_FACE& f, int32_t W, int32_t H) {
  if (f.eye1X == f.eye2X && f.eye1Y == f.eye2Y) return false;
  return f.eye1X >= 0 && f.eye1X < W && f.eye1Y >= 0 && f.eye1Y < H && f.eye2X >= 0 &&
         f.eye2X < W && f.eye2Y >= 0 && f.eye2Y < H;
}

// Null blocks are what the later steps test: a face without them is passed over by the key-point
// copies and by the age and gender store. The face array itself stays with the caller.
void FreeBlocks(FbHeap* heap, SFB_FACE* faces, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    FbHeapFree(heap, faces[i].landmarks);
    FbHeapFree(heap, faces[i].keyPoints);
    faces[i].landmarks = faces[i].keyPoints = nullptr;
    faces[i].slotCount = 0;
  }
}

// A grey image of the luma of a copy of image whose longer side is at most side; f
// receives the 10-bit factor from the image to the copy.
int32_t GreyCopy(FbHeap* heap, const GT_IMAGE* image, uint32_t side, GT_IMAGE* grey,
                 int32_t* f) {
  // The colour copy is temporary and only grey goes out. Callers free grey after a failure too, so
  // it has to arrive zeroed.
  GT_IMAGE copy{};
  int32_t rc = SfbScaleImageCopy(heap, image, side, &copy);
  if (rc != SFB_OK) return rc;
  if (copy.width <= 0 || copy.height <= 0) {
    FbFreeImage(heap, &copy);
    return SFB_ERR_BAD_ARGUMENT;
  }
  rc = FbAllocImage(heap, grey, (uint32_t)copy.width, (uint32_t)copy.height, GT_FORMAT_GRAY8);
  if (rc == SFB_OK) SfbExtractChannel(&copy, 0, nullptr, grey);
  *f = (int32_t)((int64_t)std::max(copy.width, copy.height) * 1024 /
                 std::max(image->width, image->height));
  FbFreeImage(heap, &copy);
  return rc;
}

// The mouth centre handed to the landmark module: the face's own, or the one
// expected from its box and eyes when the face has none.
void MouthOf(const SFB_FACE& face, const GT_IMAGE* image, int32_t* x, int32_t* y) {
  *x = face.mouthX;
  *y = face.mouthY;
  // Only a centre of exactly 0,0 stands for no mouth; a single zero coordinate is taken as given.
  if (face.mouthX != 0 || face.mouthY != 0) return;
  FbFace f;
  SfbFaceToFbFace(&face, &f, image);
  FbPoint centre{0, 0};
  FbSize size{0, 0};
  FbEstimateMouth(&f.box, &f.eye1, &f.eye2, face.roll, &centre, &size);
  *x = centre.x;
  *y = centre.y;
}

// Steps 4 to 8: the landmark fit of every face into its landmark block. Returns the
// landmark result (0, 97 or an error).
int32_t FitLandmarks(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces, int32_t n) {
  FbHeap* heap = engine->heap;
  const int32_t W = image->width, H = image->height;
  GT_IMAGE grey{};
  int32_t f = 0;
  // f takes image coordinates to the grey copy. A 2560 x 1920 image gives a 1280 x 960 copy and f
  // = 512, so x = 1001 becomes 501 (500.5 rounded up).
  int32_t rc = GreyCopy(heap, image, kLandmarkCopySide, &grey, &f);
  if (rc != SFB_OK) {
    FbFreeImage(heap, &grey);
    return rc;
  }
  const FfdLibrary* lib = FfdLibGet();
  const FfdConfig config = {sizeof(FfdConfig), 0, 0};
  FfdDetector* detector = nullptr;
  rc = lib->Create(heap, &config, &detector);
  if (rc == SFB_OK) {
    // Every face is added, even one without blocks, so that index i names the same face here and
    // in GetPoints below. The first refusal ends the loop and skips the fit.
    for (int32_t i = 0; i < n && rc == SFB_OK; ++i) {
      const SFB_FACE& face = faces[i];
      int32_t mx, my;
      MouthOf(face, image, &mx, &my);
      FfdFaceInput in{};
      in.size = sizeof(FfdFaceInput);
      in.x = SfbScaleCoordinate(face.x, f);
      in.y = SfbScaleCoordinate(face.y, f);
      in.w = SfbScaleCoordinate(face.w, f);
      in.h = SfbScaleCoordinate(face.h, f);
      in.roll = 0;
      in.eye1X = SfbScaleCoordinate(face.eye1X, f);
      in.eye1Y = SfbScaleCoordinate(face.eye1Y, f);
      in.eye2X = SfbScaleCoordinate(face.eye2X, f);
      in.eye2Y = SfbScaleCoordinate(face.eye2Y, f);
      in.id = face.id;
      in.mouthX = SfbScaleCoordinate(mx, f);
      in.mouthY = SfbScaleCoordinate(my, f);
      in.profile = face.profileAngle;
      rc = detector->ops->AddFace(detector, &in);
    }
    if (rc == SFB_OK) rc = detector->ops->Run(detector, &grey);
    if (rc == SFB_OK) {
      (void)detector->ops->GetFaceCount(detector);
      // Worked out from the two real sizes, not by inverting f: 2560 over 1280 gives 2048, which
      // takes 501 back to 1002. The rounding on the way in is not undone.
      const int32_t back = (int32_t)((int64_t)std::max(W, H) * 1024 /
                                     std::max(grey.width, grey.height));
      for (int32_t i = 0; i < n; ++i) {
        SFB_FACE& face = faces[i];
        if (!EyesUsable(face, W, H) || !face.landmarks) continue;
        int32_t* points = nullptr;
        uint32_t count = 0;
        const int32_t got = detector->ops->GetPoints(detector, i, &points, &count);
        // A face the fit lost (tracking states 101, 102) keeps no points; the
        // faces after it are still read.
        if (got == FFD_FACE_STATE_2 || got == FFD_FACE_STATE_3 || got == SFB_PARTIAL) continue;
        // Points of earlier faces are already stored at this stage; SfbAnalyzeFaces frees the
        // blocks of the whole list on such a result.
        if (got != SFB_OK) {
          rc = got;
          break;
        }
        if (!points || count == 0) continue;
        // Points come as x, y pairs. Slots from k on keep what they held, which is zero in a new
        // block.
        const uint32_t k = std::min<uint32_t>(count, FFD_POINTS);
        for (uint32_t p = 0; p < k; ++p) {
          face.landmarks[p].x = SfbScaleCoordinate(points[2 * p], back);
          face.landmarks[p].y = SfbScaleCoordinate(points[2 * p + 1], back);
        }
      }
    }
    detector->ops->Destroy(detector);
  }
  FbFreeImage(heap, &grey);
  // A lost face does not fail the run, so the two tracking states become success. Finding no face
  // becomes SFB_PARTIAL, on which SfbAnalyzeFaces drops the blocks but goes on.
  if (rc == FFD_FACE_STATE_2 || rc == FFD_FACE_STATE_3) return SFB_OK;
  if (rc == -101) return SFB_ERR_FAILED;
  if (rc == FFD_ERR_NO_FACE) return SFB_PARTIAL;
  return rc;
}

int64_t Area(const SFB_FACE& f) { return (int64_t)f.w * f.h; }

}  // namespace

// Estimates age and gender on a grey copy and stores them as one point (x age, y gender) in the
// landmark slot numbered by slotCount. A face without a landmark block receives nothing.
int32_t SfbClassifyFaces(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces,
                         int32_t n) {
  if (!engine || !image || !FbImageUsable(image) || !FbImageRecordFits(image) || n <= 0 ||
      !faces)
    return SFB_ERR_BAD_ARGUMENT;
  FbHeap* heap = engine->heap;
  GT_IMAGE grey{};
  int32_t f = 0;
  int32_t rc = GreyCopy(heap, image, kClassifierCopySide, &grey, &f);
  if (rc != SFB_OK) {
    FbFreeImage(heap, &grey);
    return rc;
  }
  // The classifier takes at most 100 faces and writes into its inputs: it gets the
  // largest faces (equal areas in list order) in inputs of its own, identified by
  // list index + 1. The others keep age and gender 0.
  std::vector<int32_t> order((size_t)n);
  // order links classifier input k to faces[order[k]]; the faces are not moved. With 130 faces m
  // is 100 and the 30 smallest are left out.
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return Area(faces[a]) > Area(faces[b]); });
  const uint32_t m = std::min<uint32_t>((uint32_t)n, kClassifierFaces);
  auto* inputs = FbHeapAllocZeroed<FcFaceInput>(heap, m);
  if (!inputs) {
    FbFreeImage(heap, &grey);
    return SFB_ERR_NO_MEMORY;
  }
  for (uint32_t k = 0; k < m; ++k) {
    const SFB_FACE& face = faces[order[k]];
    FcFaceInput& in = inputs[k];
    in.size = sizeof(FcFaceInput);
    in.x = SfbScaleCoordinate(face.x, f);
    in.y = SfbScaleCoordinate(face.y, f);
    in.w = SfbScaleCoordinate(face.w, f);
    in.h = SfbScaleCoordinate(face.h, f);
    in.eye1X = SfbScaleCoordinate(face.eye1X, f);
    in.eye1Y = SfbScaleCoordinate(face.eye1Y, f);
    in.eye2X = SfbScaleCoordinate(face.eye2X, f);
    in.eye2Y = SfbScaleCoordinate(face.eye2Y, f);
    in.id = (uint32_t)order[k] + 1;
  }
  const FcLibrary* lib = FcLibGet();
  FcClassifier* c = nullptr;
  rc = lib->ops->Create(lib, heap, &c);
  if (rc == SFB_OK) {
    const FcConfig config = {sizeof(FcConfig), kClassifierFaces, 1};
    rc = c->ops->Configure(c, &config);
    if (rc == SFB_OK) rc = c->ops->Classify(c, 3, inputs, m, &grey);
    if (rc == SFB_OK) {
      for (uint32_t k = 0; k < m; ++k) {
        SFB_FACE& face = faces[order[k]];
        uint32_t age = 0, gender = 0, confidence = 0;
        (void)c->ops->GetAge(c, k, &age, &confidence);
        (void)c->ops->GetGender(c, k, &gender, &confidence);
        // slotCount is 250 for a face prepared by SfbAnalyzeFaces, the last of the 251 slots. The
        // range test keeps other values from writing outside the block.
        if (face.landmarks && face.slotCount >= 0 && face.slotCount < SFB_LANDMARK_SLOTS)
          face.landmarks[face.slotCount] = {(int32_t)age, (int32_t)gender};
      }
    }
  }
  if (c) c->ops->Destroy(c);
  FbHeapFree(heap, inputs);
  FbFreeImage(heap, &grey);
  return rc;
}

// The order of the steps matters: the classifier stores its result in the landmark blocks, and the
// beautifier's records are built from the faces once the fit has filled them. Blocks that the list
// brings along must come from the engine's heap, since they may be freed there.
int32_t SfbAnalyzeFaces(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces, int32_t n) {
  if (!engine || !image || !faces || n <= 0 || image->width < 64 || image->height < 64 ||
      !engine->beautifier)
    return SFB_ERR_BAD_ARGUMENT;
  engine->usage |= 1u << 3;
  FbHeap* heap = engine->heap;
  const int32_t W = image->width, H = image->height;

  // Blocks already attached are reused with their contents. A face with unusable eyes is left as
  // it came and does not fail the call.
  for (int32_t i = 0; i < n; ++i) {
    SFB_FACE& face = faces[i];
    if (!EyesUsable(face, W, H)) continue;
    if (!face.landmarks) face.landmarks = FbHeapAllocZeroed<SFB_POINT>(heap, SFB_LANDMARK_SLOTS);
    if (face.landmarks && !face.keyPoints)
      face.keyPoints = FbHeapAllocZeroed<SFB_POINT>(heap, SFB_KEYPOINT_SLOTS);
    if (!face.landmarks || !face.keyPoints) {
      FreeBlocks(heap, faces, i + 1);  // nothing half made stays behind
      return SFB_ERR_NO_MEMORY;
    }
    face.slotCount = SFB_KEYPOINT_SLOTS;
  }
  static_assert(kLandmarkBlockBytes == 2008 && kKeyPointBlockBytes == 2000);
  if (!FbImageUsable(image) || !FbImageRecordFits(image)) {
    FreeBlocks(heap, faces, n);
    return SFB_ERR_BAD_ARGUMENT;
  }

  const int32_t landmarks = FitLandmarks(engine, image, faces, n);
  // On SFB_PARTIAL the analysis continues without blocks, so age and gender find no place to be
  // stored. Any other code ends the call.
  if (landmarks != SFB_OK) {
    FreeBlocks(heap, faces, n);
    if (landmarks != SFB_PARTIAL) return landmarks;
  } else {
    for (int32_t i = 0; i < n; ++i) {
      SFB_FACE& face = faces[i];
      if (!face.landmarks || !face.keyPoints) continue;
      for (const auto& r : kKeySlots)
        for (int s = r[0]; s <= r[1]; ++s) face.keyPoints[s] = face.landmarks[s];
    }
  }

  const int32_t classified = SfbClassifyFaces(engine, image, faces, n);
  // This return leaves the blocks attached to the faces, so the caller still has to release them
  // with the list.
  if (classified != SFB_OK && classified != SFB_PARTIAL) return classified;
  // Once landmarks are fitted, a partial classification still counts as success. Without them the
  // beautifier's result below replaces the classifier's: partial, partial, then SFB_OK gives
  // SFB_OK.
  int32_t result = landmarks == SFB_OK ? SFB_OK : classified;

  FbBeautifier* fb = engine->beautifier;
  auto* records = FbHeapAllocArray<FbFace>(heap, (uint64_t)n);
  if (!records) {
    result = SFB_ERR_NO_MEMORY;
  } else {
    for (int32_t i = 0; i < n; ++i) SfbFaceToFbFace(&faces[i], &records[i], image);
    const int32_t rc = FbAnalyzeFaces(fb, image, records, n, nullptr);
    if (rc == SFB_OK || rc == SFB_PARTIAL) {
      if (result != SFB_OK) result = rc;
      for (int32_t i = 0; i < n; ++i) {
        SFB_FACE& face = faces[i];
        if (!face.landmarks || !face.keyPoints) continue;
        // The inner lips are copied a second time so that the key points match what the landmark
        // block holds after the mouth analysis.
        for (int s = 62; s <= 67; ++s) face.keyPoints[s] = face.landmarks[s];
      }
    } else {
      result = rc;
    }
    FbHeapFree(heap, records);
  }
  for (int32_t i = 0; i < n; ++i) (void)FbGetFaceValue(fb, (uint32_t)faces[i].id, &faces[i].analysisValue);
  return result;
}

// ---- the beautifier's per-face analysis ----

namespace {

bool BothEyes(const FbFace& f) {
  return f.eye1.w != 0 && f.eye1.h != 0 && f.eye2.w != 0 && f.eye2.h != 0;
}

// A record marked free does not count even if its id matches, so GrowRecords makes room for that
// face again.
bool HasRecord(const FbBeautifier* fb, uint32_t id) {
  for (int32_t i = 0; i < fb->analysisCount && fb->analyses; ++i)
    if (fb->analyses[i].id == id && !FbAnalysisIsFree(fb->analyses[i])) return true;
  return false;
}

// Grows the record array by one zeroed record per face whose id has none yet.
int32_t GrowRecords(FbBeautifier* fb, const FbFace* faces, int32_t n) {
  // FbAnalyzeFaces has ruled out repeated ids, so each miss needs exactly one record. With records
  // 1 and 2 and faces 2 and 3, fresh is 1 and the array grows to 3.
  int32_t fresh = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t id = fb->idsAssigned ? (uint32_t)i + 1 : (uint32_t)faces[i].id;
    if (!HasRecord(fb, id)) ++fresh;
  }
  const int32_t existing = fb->analyses ? fb->analysisCount : 0;
  if (fresh == 0) return SFB_OK;
  // The old array is freed only after the new one is filled, so a failed allocation leaves the old
  // records and their count intact. The added records get no id here.
  auto* grown = FbHeapAllocZeroed<FbFaceAnalysis>(fb->heap, (uint64_t)existing + fresh);
  if (!grown) return SFB_ERR_NO_MEMORY;
  if (existing > 0) std::memcpy(grown, fb->analyses, (size_t)existing * sizeof(FbFaceAnalysis));
  FbHeapFree(fb->heap, fb->analyses);
  fb->analyses = grown;
  fb->analysisCount = existing + fresh;
  return SFB_OK;
}

}  // namespace

int32_t FbAnalyzeFaces(FbBeautifier* fb, const GT_IMAGE* image, FbFace* faces, int32_t n,
                       uint32_t* order) {
  if (!fb || !image || !faces || n <= 0) return SFB_ERR_BAD_ARGUMENT;
  fb->usage |= FB_USAGE_ANALYZE_FACES;
  // Ids are either all 0, and faces then go by position + 1, or they must differ pairwise. A
  // single 0 among other ids is accepted; 0, 0, 5 is refused.
  bool allZero = true;
  for (int32_t i = 0; i < n; ++i) allZero = allZero && faces[i].id == 0;
  fb->idsAssigned = allZero ? 1 : 0;
  if (!allZero)
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j)
        if (faces[i].id == faces[j].id) return SFB_ERR_BAD_ARGUMENT;
  for (int32_t i = 0; i < n; ++i)
    if (!FbCheckFaceGeometry(&faces[i].box, &faces[i].eye1, &faces[i].eye2, image->width,
                             image->height))
      return SFB_ERR_BAD_ARGUMENT;

  // The caller's record is never written: binding works on a copy of it, and an
  // NV21 image is analysed from a private copy of its pixels (binding turns that
  // copy's chroma pairs into NV12 order).
  FbHeap* heap = fb->heap;
  GT_IMAGE bound = *image;
  GT_IMAGE privatePixels{};
  if (image->format == GT_FORMAT_NV21) {
    const int32_t rc = FbCopyImage(heap, image, &privatePixels);
    if (rc != SFB_OK) return rc;
    bound = privatePixels;
  }
  int32_t rc = FbBindImages(fb, nullptr, nullptr, &bound, nullptr, nullptr);
  if (rc != SFB_OK) {
    FbFreeImage(heap, &privatePixels);
    return rc;
  }
  fb->boundNv21 = 0;  // the private copy is not swapped back

  rc = GrowRecords(fb, faces, n);
  if (rc == SFB_OK) {
    // Without a region hook the result is SFB_PARTIAL. The mouth loop runs whatever the region
    // analysis returned, and rc keeps the region result.
    const FbPipelineHooks& hooks = FbPipelineRegionHooks;
    rc = hooks.analyzeFaceRegions ? hooks.analyzeFaceRegions(fb, &fb->bound, faces, n, 1)
                                  : SFB_PARTIAL;
    for (int32_t i = 0; i < n; ++i) {
      // A working record per face keeps the id change out of the caller's list. landmarksUsable
      // stays 0 when the upright points cannot be made, which skips the mouth analysis.
      FbWorkFace w;
      std::memset(&w, 0, sizeof(w));
      w.face = faces[i];
      if (fb->idsAssigned) w.face.id = i + 1;  // the id its record received
      w.box = w.face.box;
      w.inUse = 1;
      SFB_POINT* upright = nullptr;
      if (FbUprightLandmarks(heap, &w.face, &upright) == SFB_OK) {
        w.landmarksUsable = FbCheckLandmarksInImage(w.face.landmarks, fb->boundWidth,
                                                    fb->boundHeight) &&
                                    FbCheckEyeLandmarkOrder(upright) &&
                                    FbCheckMouthBelowEyes(upright)
                                ? 1
                                : 0;
        FbHeapFree(heap, upright);
      }
      if (w.landmarksUsable && hooks.analyzeMouth) hooks.analyzeMouth(fb, &w, 1, 1024, 1024);
    }
  }

  if (order) {
    for (int32_t i = 0; i < n; ++i) order[i] = (uint32_t)i;
    // Faces with both eye boxes come first, then larger boxes.
    const auto before = [&](uint32_t a, uint32_t b) {
      const bool ea = BothEyes(faces[a]), eb = BothEyes(faces[b]);
      if (ea != eb) return ea;
      return (int64_t)faces[a].box.w * faces[a].box.h > (int64_t)faces[b].box.w * faces[b].box.h;
    };
    // Each displaced entry is carried on in order[i] to the next j. Ties may trade places: areas
    // 100, 100, 200 come out as positions 2, 1, 0.
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j)
        if (before(order[i], order[j])) std::swap(order[i], order[j]);
    // Positions turn into ids only after sorting, because the comparison indexes faces by
    // position.
    for (int32_t i = 0; i < n; ++i)
      order[i] = fb->idsAssigned ? order[i] + 1 : (uint32_t)faces[order[i]].id;
  }

  // Nothing of the private copy stays reachable through the beautifier.
  if (privatePixels.plane[0].data) {
    FbFreeImage(heap, &privatePixels);
    // The record keeps the image's size but no pixel addresses. Its format is NV12 because binding
    // had put the private pixels in that order.
    fb->bound = *image;
    fb->bound.format = GT_FORMAT_NV12;
    for (GT_PLANE& p : fb->bound.plane) p = GT_PLANE{};
  }
  return rc;
}

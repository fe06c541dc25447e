/*
 * Finds faces on a copy of the image reduced to at most 320 pixels, then places the eyes again on
 * the full image. Detector boxes are brought back to the caller's coordinates with a 10-bit
 * factor, where 1024 means equal size, and become a list sorted by area. The list comes from the
 * engine's heap and passes to the caller, who frees it through SfbFreeFaceList. The scaling
 * helpers also serve the face analysis.
 */
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/detector/FdDetector.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"
#include "facelib/retouch/FbResample.h"

#include <cstring>

namespace {

// In-plane angles the detector searches, in this order.
const int16_t kSfbDetectorAngles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180,
                                      FD_ANGLE_END};

constexpr uint32_t kDetectionSize = 320;
constexpr uint32_t kMinimumSide = 64;

// Multiplying as unsigned avoids signed overflow; the result is a true positive area while both
// sides are at most 46340.
int32_t Area(const SFB_FACE& f) { return (int32_t)((uint32_t)f.w * (uint32_t)f.h); }

}  // namespace

// Rounds v * f / 1024 to nearest, halves away from zero. v = 3 and f = 512 give 1536, >> 9 is 3,
// and (3 + 1) >> 1 is 2. For v = -3 the 1 taken off first makes the result -2; without it, it
// would be -1.
int32_t SfbScaleCoordinate(int32_t v, int32_t f) {
  const int64_t p = (int64_t)v * f;
  return (int32_t)((((p - (p < 0 ? 1 : 0)) >> 9) + 1) >> 1);
}

uint32_t SfbDetectorFormatCode(uint32_t format) { return FdFormatCodeOf(format); }

// The listed negative codes pass through unchanged; one outside the list, such as -5, becomes
// SFB_ERR_FAILED.
int32_t SfbDetectorErrorMap(int32_t r) {
  switch (r) {
    case FD_OK: return SFB_OK;
    case FD_NO_FACE: return SFB_PARTIAL;
    case -6:
    case -4:
    case -3:
    case -2:
    case -1: return r;
    default: return SFB_ERR_FAILED;
  }
}

void SfbFaceFromDetector(const FdFace* d, int32_t id, int32_t f, SFB_FACE* out) {
  auto S = [f](int32_t v) { return SfbScaleCoordinate(v, f); };
  SFB_FACE& face = *out;
  // Zeroing leaves both block pointers null and slotCount 0, so the list can be freed or analysed
  // as it is.
  std::memset(&face, 0, sizeof(face));
  face.id = id;
  face.x = S(d->box[0]);
  face.y = S(d->box[1]);
  face.w = S(d->box[2]);
  face.h = S(d->box[3]);
  face.roll = d->roll;
  face.profileAngle = d->profileAngle;
  if (d->eyesRefined) {
    // Placed on the caller's image already.
    face.eye1X = d->refinedEyes[0];
    face.eye1Y = d->refinedEyes[1];
    face.eye2X = d->refinedEyes[2];
    face.eye2Y = d->refinedEyes[3];
  } else {
    // Takes the centre of the eye box on the copy before scaling: left 40 and width 11 give 45,
    // which f = 2048 turns into 90.
    face.eye1X = S(d->eye1[0] + d->eye1[2] / 2);
    face.eye1Y = S(d->eye1[1] + d->eye1[3] / 2);
    face.eye2X = S(d->eye2[0] + d->eye2[2] / 2);
    face.eye2Y = S(d->eye2[1] + d->eye2[3] / 2);
  }
  if (d->mouth[2] != 0 || d->mouth[3] != 0) {
    face.mouthX = S(d->mouth[0] + d->mouth[2] / 2);
    face.mouthY = S(d->mouth[1] + d->mouth[3] / 2);
  } else {
    // The estimate is made wholly in the copy's coordinates, and only its centre is scaled.
    const FbBox box{d->box[0], d->box[1], d->box[2], d->box[3]};
    const FbBox e1{d->eye1[0], d->eye1[1], d->eye1[2], d->eye1[3]};
    const FbBox e2{d->eye2[0], d->eye2[1], d->eye2[2], d->eye2[3]};
    FbPoint centre{0, 0};
    FbSize size{0, 0};
    FbEstimateMouth(&box, &e1, &e2, d->roll, &centre, &size);
    face.mouthX = S(centre.x);
    face.mouthY = S(centre.y);
  }
}

void SfbInsertByArea(SFB_FACE* faces, int32_t placed, const SFB_FACE* face) {
  // Largest first; equal areas keep the order of detection.
  int32_t j = 0;
  while (j < placed && Area(faces[j]) >= Area(*face)) ++j;
  // Needs room for placed + 1 entries, already sorted. Inserting area 500 into 900, 400 stops at j
  // = 1 and moves one entry; the ranges can overlap, hence memmove.
  std::memmove(faces + j + 1, faces + j, (size_t)(placed - j) * sizeof(SFB_FACE));
  faces[j] = *face;
}

// A detection request for an image of the librarys records.
static void SfbFillDetectRequest(const GT_IMAGE* image, int32_t rotation, uint8_t* planeList[3],
                                 FdDetectRequest* request) {
  std::memset(request, 0, sizeof(*request));
  request->size = sizeof(*request);
  request->width = (uint32_t)image->width;
  request->height = (uint32_t)image->height;
  request->stride = image->plane[0].stride;
  request->format = SfbDetectorFormatCode(image->format);
  const uint32_t planes = FbPlaneCount(image->format);
  for (uint32_t k = 0; k < 3; ++k) {
    planeList[k] = k < planes ? image->plane[k].data : nullptr;
    request->plane[k] = {image->plane[k].stride, 0, image->plane[k].data};
  }
  // planes means two things: the address of the list for a format with several planes, the pixel
  // address itself for one. planeList must therefore outlive the request.
  request->planes = planes > 1 ? static_cast<void*>(planeList)
                               : static_cast<void*>(image->plane[0].data);
  request->orientation = rotation;
}

// Gives a copy of its own even when the image is small enough, so the caller frees it in either
// case. Otherwise the longer side becomes n and the other is rounded down: 1000 x 667 at 320 gives
// 320 x 213, or 214 where the format needs an even height.
int32_t SfbScaleImageCopy(FbHeap* heap, const GT_IMAGE* source, uint32_t n, GT_IMAGE* out) {
  if (!heap || !out || !FbImageUsable(source) || n == 0) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t w = (uint32_t)source->width, h = (uint32_t)source->height;
  if ((w > h ? w : h) <= n) return FbCopyImage(heap, source, out);
  uint32_t nw, nh;
  if (w <= h) {
    nh = n;
    nw = (uint32_t)((uint64_t)w * n / h);
  } else {
    nw = n;
    nh = (uint32_t)((uint64_t)h * n / w);
  }
  const FbFormatInfo* f = FbFormatInfoOf(source->format);
  if (f && f->evenWidth && (nw & 1)) ++nw;
  if (f && f->evenHeight && (nh & 1)) ++nh;
  return FbResampleImage(heap, source, nw, nh, out);
}

int32_t SfbDetectFaces(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE** facesOut,
                       int32_t* countOut) {
  if (!engine || !image || !FbImageUsable(image) || !FbImageRecordFits(image) || !countOut ||
      !facesOut || (uint32_t)image->width < kMinimumSide || (uint32_t)image->height < kMinimumSide)
    return SFB_ERR_BAD_ARGUMENT;
  engine->usage |= 1u << 1;
  FbHeap* heap = engine->heap;

  GT_IMAGE copy;
  int32_t rc = SfbScaleImageCopy(heap, image, kDetectionSize, &copy);
  if (rc != SFB_OK) return rc;

  FdDetectorConfig config;
  std::memset(&config, 0, sizeof(config));
  config.size = sizeof(config);
  config.options = FD_OPTION_EYES | FD_OPTION_PROFILE | FD_OPTION_MERGE_ANGLES;
  config.sensitivityA = 100;
  config.sensitivityB = 100;
  config.angles = kSfbDetectorAngles;
  FdDetector* detector = nullptr;
  rc = FdDetectorCreate(heap, &config, &detector);
  if (rc != FD_OK) {
    FbFreeImage(heap, &copy);
    return SfbDetectorErrorMap(rc);
  }

  // The plane lists live on this call's stack: detections of different engines
  // share nothing.
  uint8_t* copyPlanes[3];
  uint8_t* imagePlanes[3];
  FdDetectRequest request;
  SfbFillDetectRequest(&copy, engine->rotation, copyPlanes, &request);

  rc = FdDetect(detector, &request, nullptr, nullptr);
  const int32_t big = image->width > image->height ? image->width : image->height;
  const int32_t small = copy.width > copy.height ? copy.width : copy.height;
  // Factor from the copy to the image, by the longer sides: 1920 over 320 gives 6144, six times
  // 1024.
  const int32_t f = (int32_t)(((int64_t)big * 1024) / small);
  if (rc == FD_OK) {
    // The eyes are placed again on the caller's image, which shows them at more
    // than the copy's resolution (or as much, for a small image); a face the
    // refinement cannot confirm keeps the copy's eyes.
    FdDetectRequest full;
    SfbFillDetectRequest(image, engine->rotation, imagePlanes, &full);
    // Only lack of memory stops the call; other refinement results leave the detection standing.
    if (FdRefineEyes(detector, &full, f) == FD_ERR_NO_MEMORY) rc = FD_ERR_NO_MEMORY;
  }
  if (rc == FD_OK) {
    int32_t count = 0;
    // A first pass counts the faces so that the list can be allocated at its exact size.
    for (const FdFace* g = FdNextFace(detector, nullptr); g; g = FdNextFace(detector, g))
      ++count;
    if (count == 0) {
      // No face: reported as such, with both outputs left as the caller had them.
      rc = SFB_PARTIAL;
    } else {
      auto* faces = FbHeapAllocZeroed<SFB_FACE>(heap, (uint64_t)count);
      if (!faces) {
        rc = SFB_ERR_NO_MEMORY;
      } else {
        int32_t placed = 0;
        for (const FdFace* d = FdNextFace(detector, nullptr); d; d = FdNextFace(detector, d)) {
          SFB_FACE face;
          // Ids run from 1 in order of detection and are given before sorting, so a face's id need
          // not match its place in the list.
          SfbFaceFromDetector(d, placed + 1, f, &face);
          SfbInsertByArea(faces, placed, &face);
          ++placed;
        }
        *facesOut = faces;
        *countOut = placed;
        rc = SFB_OK;
      }
    }
  } else {
    rc = SfbDetectorErrorMap(rc);
  }
  // The list holds converted copies, so the detector can go once the loop has finished walking its
  // faces.
  FdDestroy(detector);
  FbFreeImage(heap, &copy);
  return rc;
}

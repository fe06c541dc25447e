// The face detector that the engine drives: a cascade detector over OpenCV's
// classifiers. It searches the image at a list of in-plane angles (merging the
// faces found at several angles), looks for profile faces on the image and on its
// mirror, and finds the eyes of each face inside the upright face. The detector
// object comes from the caller's FbHeap.
#pragma once

#include "facelib/facora.h"

#include <cstddef>
#include <cstdint>

// Ends the in-plane angle list.
constexpr int16_t FD_ANGLE_END = 8191;

// Result codes of the detector (the engine translates them).
enum : int32_t {
  FD_OK = 0,
  FD_ERR_FAILED = -1,
  FD_ERR_BUSY = -2,
  FD_ERR_NO_MEMORY = -3,
  FD_ERR_BAD_ARGUMENT = -4,
  FD_NO_FACE = -5,
  FD_ERR_UNSUPPORTED = -6
};

// Size-versioned configuration; fields beyond its size are taken as 0.
struct FdDetectorConfig {
  uint32_t size;        // 80
  uint32_t options;     // bits of FD_OPTION_*
  uint32_t minFaceSize; // pixels of the searched image, 0 = no limit
  uint32_t maxFaceSize; // 0 = no limit
  uint32_t sensitivityA;
  uint32_t sensitivityB;
  uint32_t reserved0;
  uint32_t reserved1;
  const int16_t* angles; // in-plane angles to search, ended by FD_ANGLE_END; null = {0}
  uint8_t reserved[40];
};
static_assert(sizeof(FdDetectorConfig) == 80 && offsetof(FdDetectorConfig, angles) == 32);

// Option bits: 0x002 eyes, 0x020 profile faces, 0x800 merge the faces found at
// several angles. The engine passes 0x822.
enum : uint32_t {
  FD_OPTION_EYES = 0x002,
  FD_OPTION_PROFILE = 0x020,
  FD_OPTION_MERGE_ANGLES = 0x800
};

// Detector format codes.
enum : uint32_t {
  FD_FORMAT_GRAY8 = 1,
  FD_FORMAT_YUYV = 2,
  FD_FORMAT_UYVY = 4,
  FD_FORMAT_RGB32 = 5,
  FD_FORMAT_RGB24 = 6,
  FD_FORMAT_YUV422_PLANAR = 8,
  FD_FORMAT_YUV420_PLANAR = 9,
  FD_FORMAT_NV12 = 15,
  FD_FORMAT_NV21 = 17
};

struct FdPlaneEntry {
  uint32_t stride;
  uint32_t zero;
  uint8_t* data;
};

struct FdDetectRequest {  // 96 bytes
  uint32_t size;          // 96
  uint32_t width;
  uint32_t height;
  uint32_t stride; // plane 0
  uint32_t format; // detector format code
  uint32_t reserved0;
  void* planes;        // list of three plane pointers, or plane 0 itself
  int32_t orientation; // degrees the image is turned by; searched angles are offset by it
  uint32_t reserved1[3];
  FdPlaneEntry plane[3];
};
static_assert(sizeof(FdDetectRequest) == 96 && offsetof(FdDetectRequest, planes) == 24 &&
              offsetof(FdDetectRequest, orientation) == 32 &&
              offsetof(FdDetectRequest, plane) == 48);

// One reported face, 32-bit words; coordinates in pixels of the searched image.
struct FdFace {
  int32_t box[4];        // 0..3
  int32_t roll;          // 4: degrees, clockwise on screen
  int32_t confidence;    // 5: neighbours that supported the face
  int32_t angleSearched; // 6: the search angle that found it
  int32_t eyesFound;     // 7: eye boxes from the eye cascade (0, 1 or 2); the others estimated
  int32_t reserved[5];   // 8..12
  int32_t eye1[4];       // 13..16: image-left eye of the upright face
  int32_t eye2[4];       // 17..20
  int32_t mouth[4];      // 21..24: 0 (no mouth model)
  int32_t reserved2[2];  // 25..26
  int32_t profileAngle;  // 27: 0; 90 for a face looking toward the image's left, -90 right
};
static_assert(sizeof(FdFace) == 28 * 4 && offsetof(FdFace, eye1) == 13 * 4 &&
              offsetof(FdFace, eye2) == 17 * 4 && offsetof(FdFace, mouth) == 21 * 4 &&
              offsetof(FdFace, profileAngle) == 27 * 4);

struct FdDetector;
typedef int32_t (*FdProgress)(void* user, int32_t done, int32_t total);
struct FdDetectorOps {
  void (*Destroy)(FdDetector* detector);
  int32_t (*Detect)(FdDetector* detector, const FdDetectRequest* request, FdProgress progress,
                    void* user);
  const FdFace* (*NextFace)(FdDetector* detector, const FdFace* previous);
};

// 0 with a new detector, -4 for bad arguments or configuration, -3, or -1 when the
// cascades cannot be loaded.
int32_t FdDetectorCreate(FbHeap* heap, const FdDetectorConfig* config, FdDetector** out);

inline void FdDestroy(FdDetector* d) {
  if (d) (*reinterpret_cast<const FdDetectorOps* const*>(d))->Destroy(d);
}
inline int32_t FdDetect(FdDetector* d, const FdDetectRequest* r, FdProgress p, void* u) {
  return (*reinterpret_cast<const FdDetectorOps* const*>(d))->Detect(d, r, p, u);
}
inline const FdFace* FdNextFace(FdDetector* d, const FdFace* previous) {
  return (*reinterpret_cast<const FdDetectorOps* const*>(d))->NextFace(d, previous);
}

// The folder that holds haarcascades/ and lbpcascades/: $ORCADA_CASCADE_DIR, else
// the folder of Debian's opencv-data.
const char* FdCascadeFolder();

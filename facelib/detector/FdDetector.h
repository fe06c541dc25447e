// The face detector that the engine drives: a BlazeFace-family network (the
// back-camera model, 256 x 256) run by OpenCV's DNN module on the image and on
// turned copies of it where the angle list asks for more than the network's own
// tolerance of roll; the faces of all copies are merged by weighted non-maximum
// suppression. The key points give the eyes (the first eye is the image-left eye of
// the upright face), the mouth, the roll and the profile flag. A second network
// (the front model, 128 x 128) confirms each face on a crop of the full image and
// refines its eyes (FdRefineEyes). The detector object comes from the caller's FbHeap.
//
// The models live in one folder: $ORCADA_MODEL_DIR, else share/orcada/models
// beside the folder of the library (or of the program it is linked into). Each is
// checked against its recorded sha256 before it is read; creation fails when a
// model is missing or differs.
//
// The networks run on OpenCV's thread pool with $ORCADA_DETECTOR_THREADS threads
// (default 1: no thread is started). OpenCV's thread setting is changed only while
// a network runs and put back afterwards, under one lock of the library, so that
// detectors of different threads never see each other's setting.
#pragma once

#include "facelib/facora.h"

#include <cstddef>
#include <cstdint>
#include <string>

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
// several angles. The engine passes 0x822. The network always gives the eyes and
// the profile flag; without 0x800 the faces of different angles are not merged.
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
  int32_t confidence;    // 5: network score x 1000
  int32_t angleSearched; // 6: the search angle of the strongest detection
  int32_t eyesRefined;   // 7: 1 when FdRefineEyes placed the eyes (words 8..11)
  int32_t refinedEyes[4];// 8..11: eye 1 x, y, eye 2 x, y in pixels of the refined image
  int32_t reserved;      // 12
  int32_t eye1[4];       // 13..16: image-left eye of the upright face, centred on its key point
  int32_t eye2[4];       // 17..20
  int32_t mouth[4];      // 21..24: centred on the mouth key point
  int32_t reserved2[2];  // 25..26
  int32_t profileAngle;  // 27: 0; 90 for a face looking toward the image's left, -90 right
};
static_assert(sizeof(FdFace) == 28 * 4 && offsetof(FdFace, eye1) == 13 * 4 &&
              offsetof(FdFace, eye2) == 17 * 4 && offsetof(FdFace, mouth) == 21 * 4 &&
              offsetof(FdFace, profileAngle) == 27 * 4);

// The detector's format code of a library format word (GT_FORMAT_*), 0 for a word
// the detector does not read.
uint32_t FdFormatCodeOf(uint32_t libraryFormat);

struct FdDetector;
typedef int32_t (*FdProgress)(void* user, int32_t done, int32_t total);
struct FdDetectorOps {
  void (*Destroy)(FdDetector* detector);
  int32_t (*Detect)(FdDetector* detector, const FdDetectRequest* request, FdProgress progress,
                    void* user);
  const FdFace* (*NextFace)(FdDetector* detector, const FdFace* previous);
  int32_t (*RefineEyes)(FdDetector* detector, const FdDetectRequest* image, int32_t scale);
};

// 0 with a new detector, -4 for bad arguments or configuration, -3, or -1 when a
// model is missing, differs from its recorded hash or cannot be read (with a
// message on standard error naming the file).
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

// Slot 3, the second pass over the faces of the last detection, on image: the
// searched image or a larger version of it (scale: searched-image pixels to image
// pixels x 1024). The front model looks at a crop around each face; a face it does
// not find there, with eyes within half an eye distance of the first pass's, is
// dropped (this removes most false faces). Faces that the back model saw smaller
// than the front model sees them get eyesRefined = 1 and the front model's eyes in
// image pixels. 0, -4 or -6 for an image that cannot be read, -3, -1.
inline int32_t FdRefineEyes(FdDetector* d, const FdDetectRequest* image, int32_t scale) {
  return (*reinterpret_cast<const FdDetectorOps* const*>(d))->RefineEyes(d, image, scale);
}

// The folder the models are read from.
std::string FdModelFolder();

// Threads of OpenCV's pool that run the networks: $ORCADA_DETECTOR_THREADS (1..64),
// default 1.
int FdDetectorThreads();

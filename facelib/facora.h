/*
 * libfacora: the face library.
 *
 * The front ends link this library and call one function, SfbEngineCreate. Every
 * other operation goes through the table of operations that the first word of the
 * returned engine points to. All memory of the library comes from an allocator
 * object (FbHeap); every record handed in by pointer is read as laid out here.
 *
 * Conventions: boxes are {x, y, w, h} in pixels of the image at hand, angles are
 * whole degrees in image axes (x right, y down; positive turns clockwise on
 * screen). Operations return the result codes below.
 */
#ifndef FACELIB_FACORA_H
#define FACELIB_FACORA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define FACORA_API __attribute__((visibility("default")))
#else
#define FACORA_API
#endif

/* ---- result codes ------------------------------------------------------- */

enum {
  SFB_OK = 0,
  SFB_STATUS_NOT_REQUESTED = 96, /* effect status: not requested */
  SFB_PARTIAL = 97,              /* done with a warning (DetectFaces: no face found) */
  SFB_CANCELLED = 98,            /* stopped by the progress callback */
  SFB_NOT_APPLIED = 99,          /* some requested effect was not applied */
  SFB_ERR_FAILED = -1,
  SFB_ERR_NO_MEMORY = -3,
  SFB_ERR_BAD_ARGUMENT = -4,
  SFB_ERR_UNSUPPORTED = -6,
  SFB_ERR_BAD_SIZE = -9
};

/* ---- image formats ------------------------------------------------------ */
/* Bits 28..31: family (1 YUV 4:4:4, 2 YUV 4:2:2, 3 YUV 4:2:0, 4 grey, 5 RGB);
 * bits 20..21: number of planes after plane 0; low bits: variant. YUV samples are
 * 8-bit full-range BT.601 values, chroma centred on 128. */
enum {
  GT_FORMAT_YUV444_PACKED = 0x10000001u,
  GT_FORMAT_YUV444_PLANAR = 0x10200001u,
  GT_FORMAT_YUYV = 0x20000001u,
  GT_FORMAT_UYVY = 0x20000002u,
  GT_FORMAT_YUYV_LUMA = 0x20000003u, /* packed 4:2:2 read like YUYV */
  GT_FORMAT_YUV422_SEMIPLANAR = 0x20100001u,
  GT_FORMAT_YUV422_PLANAR = 0x20200001u,
  GT_FORMAT_NV12 = 0x30100001u,
  GT_FORMAT_NV21 = 0x30100002u,
  GT_FORMAT_YUV420_PLANAR = 0x30200001u,
  GT_FORMAT_GRAY8 = 0x40000001u,
  GT_FORMAT_RGB24 = 0x50000001u,
  GT_FORMAT_RGB32 = 0x50000004u
};

#define GT_FORMAT_FAMILY(format) (((uint32_t)(format)) >> 28)
#define GT_FORMAT_EXTRA_PLANES(format) ((((uint32_t)(format)) >> 20) & 3u)

/* ---- records of the interface ------------------------------------------- */

typedef struct GT_PLANE {
  uint32_t stride; /* bytes from one row to the next */
  uint8_t* data;
} GT_PLANE;

/* Image record. Copied freely; it never owns the pixels it points to. */
typedef struct GT_IMAGE {
  uint32_t format;
  int32_t width;
  int32_t height;
  GT_PLANE plane[4];
} GT_IMAGE;

typedef struct SFB_POINT {
  int32_t x, y;
} SFB_POINT;

#define SFB_KEYPOINT_SLOTS 250
#define SFB_LANDMARK_SLOTS 251

/* Face record of the engine interface; arrays of it belong to the engine. */
typedef struct SFB_FACE {
  int32_t id; /* 1-based, in the order the detector reported the face */
  int32_t x, y, w, h;
  int32_t roll;         /* in-plane rotation, degrees */
  int32_t profileAngle; /* out-of-plane angle: 0, +-45, +-90 */
  int32_t eye1X, eye1Y; /* first eye: the image-left eye of the upright face */
  int32_t eye2X, eye2Y;
  int32_t mouthX, mouthY;
  int32_t reserved;     /* 0 */
  SFB_POINT* keyPoints; /* 250 slots, or null until the faces are analysed */
  int32_t slotCount;    /* 250 while both point blocks exist, else 0 */
  uint32_t analysisValue;
  SFB_POINT* landmarks; /* 251 slots, or null until the faces are analysed */
} SFB_FACE;

/* Effect settings of one face or of the whole image: 34 four-byte slots.
 * Strengths are 0..255 (0 = off); only the low byte of a strength or of a u8 type
 * is read. Colour slots hold R, G, B and a zero byte. */
typedef struct _SFB_ENGINE_CFG {
  uint32_t smoothStrength;
  uint32_t smoothMode; /* 1..2 */
  uint32_t smoothType; /* 1..3 */
  uint32_t eyeEnhanceStrength;
  uint32_t teethStrength;
  uint32_t toningStrength;
  uint32_t toningMode; /* 1..2 */
  uint32_t toningType; /* 1..5 */
  uint8_t toningColor[4];
  uint32_t eyeEnlargeStrength;
  uint32_t deflashStrength;
  uint32_t slimStrength;
  uint32_t catchlightStrength;
  uint32_t catchlightMode; /* 1..5 */
  uint32_t blushStrength;
  uint8_t blushColor[4];
  uint32_t mascaraStrength;
  uint32_t mascaraTopType;    /* 1..6 */
  uint32_t mascaraBottomType; /* 1..6 */
  uint32_t eyeshadowStrength;
  uint32_t eyeshadowType;      /* 1..4 */
  uint8_t eyeshadowColors[12]; /* low RGB, medium RGB, high RGB, three zero bytes */
  uint32_t lipstickStrength;
  uint8_t lipstickColor[4];
  uint32_t eyelinerStrength;
  uint32_t eyelinerType; /* 1..6 */
  uint32_t lipLinerStrength;
  uint8_t lipLinerColor[4];
  uint32_t lipSharpenStrength;
  uint32_t lipSharpenType; /* 1..3 */
  uint32_t darkCircleStrength;
  uint32_t blemishStrength;
} _SFB_ENGINE_CFG;

/* ---- allocator object --------------------------------------------------- */

typedef struct FbHeap FbHeap;
typedef struct FbHeapOps {
  void (*destroy)(FbHeap* heap);
  void* (*alloc)(FbHeap* heap, uint32_t size); /* null when no memory */
  void (*free)(FbHeap* heap, void* block);     /* ignores null */
} FbHeapOps;
/* A caller's allocator starts with this record. */
struct FbHeap {
  const FbHeapOps* ops;
};

/* ---- beautifier configuration and face record ----------------------------- */
/* Size-versioned: the record size is 80, 88, 96 or 200; each sub-record starts
 * with a size word that is 0 (absent) or the sub-record's own size. */

typedef struct FbConfigSmoothing { /* 16 */
  uint32_t size;
  uint8_t strength, pad[3];
  uint32_t type; /* low byte 1..3 */
  uint32_t mode; /* 1..2 */
} FbConfigSmoothing;
typedef struct FbConfigToning { /* 20 */
  uint32_t size;
  uint8_t strength, pad[3];
  uint32_t type; /* 1..5 */
  uint32_t mode; /* 1..2 */
  uint8_t rgb[3], pad2;
} FbConfigToning;
typedef struct FbConfigStrength { /* 8 */
  uint32_t size;
  uint8_t strength, pad[3];
} FbConfigStrength;
typedef struct FbConfigCatchlight { /* 12 */
  uint32_t size;
  uint8_t strength, pad[3];
  uint32_t mode; /* 1..5 */
} FbConfigCatchlight;
typedef struct FbConfigBlush { /* 8 */
  uint32_t size;
  uint8_t strength, rgb[3];
} FbConfigBlush;
typedef struct FbConfigMascara { /* 8 */
  uint32_t size;
  uint8_t strength, topType, bottomType, pad;
} FbConfigMascara;
typedef struct FbConfigEyeshadow { /* 16 */
  uint32_t size;
  uint8_t strength, type;
  uint8_t rgb[9]; /* low, medium, high */
  uint8_t pad;
} FbConfigEyeshadow;
typedef struct FbConfigLip { /* 12: lipstick, lip liner */
  uint32_t size;
  uint8_t strength, reserved, rgb[3], pad[3];
} FbConfigLip;
typedef struct FbConfigTyped { /* 8: eyeliner, lip sharpening */
  uint32_t size;
  uint8_t strength, type, pad[2];
} FbConfigTyped;

typedef struct FbConfig {
  uint32_t size;  /* 80, 88, 96 or 200 */
  uint32_t flags; /* bit 0: run without faces; bit 1: keep small faces */
  uint32_t level; /* 1..3 smoothing kernel, other values mean 3 */
  FbConfigSmoothing smoothing;
  FbConfigToning toning;
  FbConfigStrength teeth;
  FbConfigStrength eyeEnhance;
  FbConfigStrength eyeEnlarge;
  FbConfigStrength deflash;
  FbConfigStrength slim;
  FbConfigCatchlight catchlight;
  FbConfigBlush blush;
  FbConfigMascara mascara;
  FbConfigEyeshadow eyeshadow;
  FbConfigLip lipstick;
  FbConfigTyped eyeliner;
  FbConfigLip lipLiner;
  FbConfigTyped lipSharpen;
  FbConfigStrength darkCircles;
  FbConfigStrength blemish;
  uint8_t reserved[12];
} FbConfig;

typedef struct FbBox {
  int32_t x, y, w, h;
} FbBox;

/* The beautifier's face record (104 bytes). */
typedef struct FbFace {
  uint32_t size; /* 104 */
  int32_t id;
  FbBox box;
  int32_t roll;
  int32_t profileAngle;
  FbBox eye1; /* square box around the first eye */
  FbBox eye2;
  FbBox further;
  SFB_POINT* landmarks;
  int32_t slotCount;
  uint32_t ageClass;    /* 1, 2, 4 or 0 */
  uint32_t genderClass; /* 8, 16 or 0 */
} FbFace;

/* ---- beautifier object -------------------------------------------------- */

typedef struct FbBeautifier FbBeautifier;
typedef struct FbStatus FbStatus;
typedef int32_t (*FbProgress)(void* user, int32_t phase, int32_t amount);

typedef struct FbBeautifierOps {
  void (*Destroy)(FbBeautifier* fb);
  int32_t (*Apply)(FbBeautifier* fb, const GT_IMAGE* analysis, GT_IMAGE* working,
                   GT_IMAGE* image, FbFace* faces, int32_t n, FbStatus** status,
                   FbProgress progress, void* user);
  int32_t (*AnalyzeFaces)(FbBeautifier* fb, const GT_IMAGE* image, FbFace* faces,
                          int32_t n, uint32_t* order);
  int32_t (*SetConfig)(FbBeautifier* fb, const FbConfig* config);
  int32_t (*GetFaceValue)(FbBeautifier* fb, uint32_t faceId, uint32_t* value);
  int32_t (*GetFaceConfig)(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces,
                           int32_t n, FbConfig* out);
  int32_t (*ProcessSimple)(FbBeautifier* fb, GT_IMAGE* image, const FbFace* faces,
                           int32_t n, const uint32_t params[3]);
  int32_t (*MeasureFaces)(FbBeautifier* fb, GT_IMAGE* image, const FbFace* faces,
                          int32_t n, uint8_t* tone, uint8_t* colour);
} FbBeautifierOps;

/* ---- engine object ------------------------------------------------------ */

typedef struct _SFB_ENGINE _SFB_ENGINE;

typedef struct SfbEngineOps {
  void (*Destroy)(_SFB_ENGINE* engine);
  void (*FreeFaceList)(_SFB_ENGINE* engine, SFB_FACE* faces, int32_t n);
  int32_t (*DetectFaces)(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE** faces,
                         int32_t* n);
  int32_t (*ProcessSimple)(_SFB_ENGINE* engine, GT_IMAGE* image, SFB_FACE* faces,
                           int32_t n, const uint32_t params[2]);
  int32_t (*AnalyzeFaces)(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces,
                          int32_t n);
  int32_t (*GetFaceConfig)(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces,
                           int32_t n, _SFB_ENGINE_CFG* out);
  int32_t (*Process)(_SFB_ENGINE* engine, GT_IMAGE* image, SFB_FACE* faces, int32_t n,
                     const _SFB_ENGINE_CFG* cfg);
  int32_t (*SetRotation)(_SFB_ENGINE* engine, int32_t degrees);
  int32_t (*MeasureFaces)(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces,
                          int32_t n, uint32_t* first, uint32_t* second);
  int32_t (*ExportState)(_SFB_ENGINE* engine, uint32_t tag, SFB_FACE* faces, int32_t n,
                         void* blob, uint32_t* size);
  int32_t (*ImportState)(_SFB_ENGINE* engine, const void* blob, uint32_t size,
                         uint32_t tag, SFB_FACE** faces, int32_t* n);
} SfbEngineOps;

/* The operation table of an engine (its first word). */
static inline const SfbEngineOps* SfbEngineTable(const _SFB_ENGINE* engine) {
  return *(const SfbEngineOps* const*)(const void*)engine;
}

/* ---- fixed layouts (x86_64) ---------------------------------------------- */

#ifdef __cplusplus
#define FACORA_ASSERT(c, m) static_assert(c, m)
#else
#define FACORA_ASSERT(c, m) _Static_assert(c, m)
#endif
FACORA_ASSERT(sizeof(GT_IMAGE) == 80, "GT_IMAGE is 80 bytes");
FACORA_ASSERT(offsetof(GT_IMAGE, width) == 4 && offsetof(GT_IMAGE, height) == 8 &&
                  offsetof(GT_IMAGE, plane) == 16 && sizeof(GT_PLANE) == 16,
              "GT_IMAGE layout");
FACORA_ASSERT(sizeof(SFB_FACE) == 80, "SFB_FACE is 80 bytes");
FACORA_ASSERT(offsetof(SFB_FACE, roll) == 20 && offsetof(SFB_FACE, profileAngle) == 24 &&
                  offsetof(SFB_FACE, eye1X) == 28 && offsetof(SFB_FACE, eye2X) == 36 &&
                  offsetof(SFB_FACE, mouthX) == 44 && offsetof(SFB_FACE, keyPoints) == 56 &&
                  offsetof(SFB_FACE, slotCount) == 64 &&
                  offsetof(SFB_FACE, analysisValue) == 68 &&
                  offsetof(SFB_FACE, landmarks) == 72,
              "SFB_FACE layout");
FACORA_ASSERT(sizeof(_SFB_ENGINE_CFG) == 136, "_SFB_ENGINE_CFG is 136 bytes");
FACORA_ASSERT(offsetof(_SFB_ENGINE_CFG, toningColor) == 32 &&
                  offsetof(_SFB_ENGINE_CFG, eyeEnlargeStrength) == 36 &&
                  offsetof(_SFB_ENGINE_CFG, catchlightMode) == 52 &&
                  offsetof(_SFB_ENGINE_CFG, blushColor) == 60 &&
                  offsetof(_SFB_ENGINE_CFG, mascaraBottomType) == 72 &&
                  offsetof(_SFB_ENGINE_CFG, eyeshadowColors) == 84 &&
                  offsetof(_SFB_ENGINE_CFG, lipstickStrength) == 96 &&
                  offsetof(_SFB_ENGINE_CFG, lipLinerColor) == 116 &&
                  offsetof(_SFB_ENGINE_CFG, lipSharpenType) == 124 &&
                  offsetof(_SFB_ENGINE_CFG, blemishStrength) == 132,
              "_SFB_ENGINE_CFG layout");
FACORA_ASSERT(sizeof(FbConfig) == 200, "FbConfig is 200 bytes");
FACORA_ASSERT(offsetof(FbConfig, smoothing) == 12 && offsetof(FbConfig, toning) == 28 &&
                  offsetof(FbConfig, teeth) == 48 && offsetof(FbConfig, eyeEnhance) == 56 &&
                  offsetof(FbConfig, eyeEnlarge) == 64 && offsetof(FbConfig, deflash) == 72 &&
                  offsetof(FbConfig, slim) == 80 && offsetof(FbConfig, catchlight) == 88 &&
                  offsetof(FbConfig, blush) == 100 && offsetof(FbConfig, mascara) == 108 &&
                  offsetof(FbConfig, eyeshadow) == 116 && offsetof(FbConfig, lipstick) == 132 &&
                  offsetof(FbConfig, eyeliner) == 144 && offsetof(FbConfig, lipLiner) == 152 &&
                  offsetof(FbConfig, lipSharpen) == 164 &&
                  offsetof(FbConfig, darkCircles) == 172 && offsetof(FbConfig, blemish) == 180 &&
                  offsetof(FbConfig, reserved) == 188,
              "FbConfig layout");
FACORA_ASSERT(offsetof(FbConfigToning, rgb) == 16 && offsetof(FbConfigBlush, rgb) == 5 &&
                  offsetof(FbConfigEyeshadow, rgb) == 6 && offsetof(FbConfigLip, rgb) == 6 &&
                  sizeof(FbConfigEyeshadow) == 16 && sizeof(FbConfigLip) == 12,
              "FbConfig sub-record layout");
FACORA_ASSERT(sizeof(FbFace) == 104, "FbFace is 104 bytes");
FACORA_ASSERT(offsetof(FbFace, roll) == 24 && offsetof(FbFace, eye1) == 32 &&
                  offsetof(FbFace, eye2) == 48 && offsetof(FbFace, further) == 64 &&
                  offsetof(FbFace, landmarks) == 80 && offsetof(FbFace, slotCount) == 88 &&
                  offsetof(FbFace, ageClass) == 92 && offsetof(FbFace, genderClass) == 96,
              "FbFace layout");

/* ---- exported entry functions ------------------------------------------- */

/* A new engine on the library's default allocator: 0, -4 (null out), -3, or the
 * error of the beautifier's creation. */
FACORA_API int32_t SfbEngineCreate(_SFB_ENGINE** out);
/* The same on the caller's allocator, which the engine never destroys. */
FACORA_API int32_t SfbEngineCreate2(FbHeap* heap, _SFB_ENGINE** out);
/* The library offers no allocator over caller memory: always -6. */
FACORA_API int32_t FbHeapCreate(void* memory, uint32_t size, FbHeap** out);
/* A beautifier on heap, configured with config. */
FACORA_API int32_t FbBeautifierCreate(FbHeap* heap, const FbConfig* config,
                                      FbBeautifier** out);

#ifdef __cplusplus
}
#endif

#endif

// The face engine object behind SfbEngineCreate and its operation table.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/facora.h"

#include <cstdint>

struct _SFB_ENGINE {
  const SfbEngineOps* table;
  FbHeap* heap;
  FbBeautifier* beautifier;
  FbConfig initialConfig; // size 200, flags 3, everything else 0
  int32_t rotation;       // image orientation for the face detector
  uint32_t usage;         // bit k - 1 set when table slot k (1..8) was called
  uint32_t ownsHeap;      // 1 on the default allocator
};

// Slots of the table that this library builds.
void SfbDestroy(_SFB_ENGINE* engine);
void SfbFreeFaceList(_SFB_ENGINE* engine, SFB_FACE* faces, int32_t n);
int32_t SfbDetectFaces(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE** faces,
                       int32_t* n);
int32_t SfbSetRotation(_SFB_ENGINE* engine, int32_t degrees);

// Slots that answer SFB_ERR_UNSUPPORTED because their stage is not part of the
// library yet, by slot number.
bool SfbSlotBuilt(int slot);

// The process-wide default allocator and the block size it takes for a request
// (0 when it refuses the request).
FbHeap* SfbDefaultHeap();
uint32_t SfbDefaultHeapBlockSize(uint32_t size);
// Blocks taken from the default allocator and not yet given back.
int64_t SfbDefaultHeapLiveBlocks();

// A copy of source whose longer side is at most n (a plain copy when it already is).
int32_t SfbScaleImageCopy(FbHeap* heap, const GT_IMAGE* source, uint32_t n, GT_IMAGE* out);
// The engine's code for a detector result.
int32_t SfbDetectorErrorMap(int32_t detectorResult);
// The detector's format code for a format word (0 for words it does not take).
uint32_t SfbDetectorFormatCode(uint32_t format);
struct FdFace;
// The engine's face record for the detector's face: coordinates scaled by the
// 10-bit factor f from the detection copy to the image, the mouth estimated from
// the eyes when the detector has none.
void SfbFaceFromDetector(const FdFace* detected, int32_t id, int32_t f, SFB_FACE* out);
// Inserts face among the first placed faces, before the first of smaller area.
void SfbInsertByArea(SFB_FACE* faces, int32_t placed, const SFB_FACE* face);
// v * f / 1024 rounded to nearest, halves away from zero.
int32_t SfbScaleCoordinate(int32_t v, int32_t f);

// The beautifier's face record for an engine face: eye boxes from the eye centres,
// age and gender from the slot after the last landmark slot.
void SfbFaceToFbFace(const SFB_FACE* face, FbFace* out, const GT_IMAGE* image);
// The 200-byte beautifier configuration that Process builds from a settings record.
FbConfig SfbConfigFromEngine(const _SFB_ENGINE_CFG* cfg);
// Engine slot 6: applies the settings record to the image for the given faces (or,
// with none, to the whole image). The refusal of the record by the beautifier is
// returned without applying anything.
int32_t SfbProcess(_SFB_ENGINE* engine, GT_IMAGE* image, SFB_FACE* faces, int32_t n,
                   const _SFB_ENGINE_CFG* cfg);
// SfbProcess that also hands back the per-effect status of the apply (null when the
// apply did not run); the caller destroys it (FbStatusDestroy).
int32_t SfbProcessWithStatus(_SFB_ENGINE* engine, GT_IMAGE* image, SFB_FACE* faces, int32_t n,
                             const _SFB_ENGINE_CFG* cfg, FbStatus** status);
// Engine slot 4: landmarks, age and gender and the beautifier's per-face analysis of
// the faces (point blocks allocated here, freed with the face list).
int32_t SfbAnalyzeFaces(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces, int32_t n);
// Age and gender of the faces into the slot after the last landmark slot of each
// face with a landmark block (at most the 100 largest faces are classified).
int32_t SfbClassifyFaces(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces,
                         int32_t n);
// Engine slot 5: the automatic settings of every face (FbGetFaceConfig) as engine
// settings records. Faces never analysed are classified first. out receives n
// records whenever the beautifier produced them (a face it could not configure gets
// a zeroed record); 0 when at least one face was configured.
int32_t SfbGetFaceConfig(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces, int32_t n,
                         _SFB_ENGINE_CFG* out);
// The engine settings record of a beautifier configuration (Process's mapping read
// backwards; lip liner's fixed byte and the reserved bytes are dropped).
_SFB_ENGINE_CFG SfbEngineFromConfig(const FbConfig* config);
// Engine slots 9 and 10: the engine's faces and analysis records as one blob
// (SfbState.cpp).
int32_t SfbExportState(_SFB_ENGINE* engine, uint32_t reference, SFB_FACE* faces, int32_t n,
                       void* blob, uint32_t* size);
int32_t SfbImportState(_SFB_ENGINE* engine, const void* blob, uint32_t size, uint32_t reference,
                       SFB_FACE** faces, int32_t* n);
// Engine slot 3: the skin colour correction of the image for its largest face
// (FbProcessSimple) with params {tone strength, colour strength}.
int32_t SfbProcessSimple(_SFB_ENGINE* engine, GT_IMAGE* image, SFB_FACE* faces, int32_t n,
                         const uint32_t params[2]);
// Engine slot 8: the tone and colour grades of the largest face (FbMeasureFaces),
// written to *first and *second only when the measurement succeeded.
int32_t SfbMeasureFaces(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces, int32_t n,
                        uint32_t* first, uint32_t* second);

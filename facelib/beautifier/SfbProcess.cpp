/*
 * Translates between the engine's records and the beautifier's, and runs the beautifier on the
 * result. For processing, the settings become an FbConfig and each face an FbFace; the
 * configuration is set on the beautifier first and the image is changed only if it was accepted.
 * For automatic settings the path runs the other way: faces are converted, the beautifier fills
 * one FbConfig per face, and these are mapped back to engine records. The converted faces borrow
 * the landmark blocks of the caller's faces, so those must stay alive during the call. Both paths
 * first copy key points into these blocks.
 */
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbAutoConfig.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kMaxProcessFaces = 100;

// Key points that the front ends may have rescaled with their image.
constexpr int kKeySlots[][2] = {{12, 23}, {32, 43}, {62, 67}};

// Keeps the low 8 bits instead of clamping: 255 stays 255, but 256 becomes 0 and 300 becomes 44.
uint8_t Low(uint32_t v) { return (uint8_t)(v & 0xFF); }

// The beautifier's configuration for the engine's settings record.
FbConfig ConfigFromEngine(const _SFB_ENGINE_CFG& e) {
  FbConfig c;
  // Clears reserved bytes and padding too, so the fields not assigned below reach the beautifier
  // as 0.
  std::memset(&c, 0, sizeof(c));
  c.size = sizeof(FbConfig);
  c.flags = 3;  // run without faces, keep small faces
  c.level = 3;
  // Each effect's sub-record starts with its own size, set even when the strength is 0. Smoothing
  // and toning take type and mode at full width, while the mascara, eyeshadow, eyeliner and lip
  // sharpening types go through Low.
  c.smoothing = {sizeof(FbConfigSmoothing), Low(e.smoothStrength), {0, 0, 0}, e.smoothType,
                 e.smoothMode};
  c.toning.size = sizeof(FbConfigToning);
  c.toning.strength = Low(e.toningStrength);
  c.toning.type = e.toningType;
  c.toning.mode = e.toningMode;
  std::memcpy(c.toning.rgb, e.toningColor, 3);
  c.teeth = {sizeof(FbConfigStrength), Low(e.teethStrength), {0, 0, 0}};
  c.eyeEnhance = {sizeof(FbConfigStrength), Low(e.eyeEnhanceStrength), {0, 0, 0}};
  c.eyeEnlarge = {sizeof(FbConfigStrength), Low(e.eyeEnlargeStrength), {0, 0, 0}};
  c.deflash = {sizeof(FbConfigStrength), Low(e.deflashStrength), {0, 0, 0}};
  c.slim = {sizeof(FbConfigStrength), Low(e.slimStrength), {0, 0, 0}};
  c.catchlight = {sizeof(FbConfigCatchlight), Low(e.catchlightStrength), {0, 0, 0},
                  e.catchlightMode};
  c.blush.size = sizeof(FbConfigBlush);
  c.blush.strength = Low(e.blushStrength);
  std::memcpy(c.blush.rgb, e.blushColor, 3);
  c.mascara = {sizeof(FbConfigMascara), Low(e.mascaraStrength), Low(e.mascaraTopType),
               Low(e.mascaraBottomType), 0};
  c.eyeshadow.size = sizeof(FbConfigEyeshadow);
  c.eyeshadow.strength = Low(e.eyeshadowStrength);
  c.eyeshadow.type = Low(e.eyeshadowType);
  // Nine bytes here, where the other effects' colours take three.
  std::memcpy(c.eyeshadow.rgb, e.eyeshadowColors, 9);
  c.lipstick.size = sizeof(FbConfigLip);
  c.lipstick.strength = Low(e.lipstickStrength);
  std::memcpy(c.lipstick.rgb, e.lipstickColor, 3);
  c.eyeliner = {sizeof(FbConfigTyped), Low(e.eyelinerStrength), Low(e.eyelinerType), {0, 0}};
  c.lipLiner.size = sizeof(FbConfigLip);
  c.lipLiner.strength = Low(e.lipLinerStrength);
  std::memcpy(c.lipLiner.rgb, e.lipLinerColor, 3);
  c.lipSharpen = {sizeof(FbConfigTyped), Low(e.lipSharpenStrength), Low(e.lipSharpenType), {0, 0}};
  c.darkCircles = {sizeof(FbConfigStrength), Low(e.darkCircleStrength), {0, 0, 0}};
  c.blemish = {sizeof(FbConfigStrength), Low(e.blemishStrength), {0, 0, 0}};
  return c;
}

}  // namespace

FbConfig SfbConfigFromEngine(const _SFB_ENGINE_CFG* cfg) { return ConfigFromEngine(*cfg); }

// Leaves out untouched when face or out is null; otherwise it overwrites the whole record, so
// allocated but uninitialised records may be passed.
void SfbFaceToFbFace(const SFB_FACE* face, FbFace* out, const GT_IMAGE* image) {
  if (!face || !out) return;
  std::memset(out, 0, sizeof(*out));
  out->size = sizeof(FbFace);
  out->id = face->id;
  out->box = {face->x, face->y, face->w, face->h};
  out->roll = face->roll;
  // The pointer is shared, not copied: the record is valid only as long as the face's landmark
  // block.
  out->landmarks = face->landmarks;
  out->slotCount = face->slotCount;
  // Age and gender sit in the slot after the last landmark slot.
  if (face->landmarks && face->slotCount >= 0 && face->slotCount < SFB_LANDMARK_SLOTS) {
    // A face with slotCount equal to SFB_LANDMARK_SLOTS has no slot left after its landmarks, so
    // its classes stay 0.
    out->ageClass = (uint32_t)face->landmarks[face->slotCount].x;
    out->genderClass = (uint32_t)face->landmarks[face->slotCount].y;
  }
  const int64_t x1 = face->eye1X, y1 = face->eye1Y, x2 = face->eye2X, y2 = face->eye2Y;
  const uint64_t sq = (uint64_t)((x1 - x2) * (x1 - x2)) + (uint64_t)((y1 - y2) * (y1 - y2));
  // The squared distance is computed in 64 bits and capped, because FbIntSqrt takes a 32-bit
  // value.
  const uint32_t d = FbIntSqrt((uint32_t)std::min<uint64_t>(sq, 0xFFFFFFFFull));
  // Coinciding eye centres, such as both at (0, 0), leave the two eye boxes zeroed.
  if (d == 0) return;
  const int64_t W = image ? image->width : 0, H = image ? image->height : 0;
  // The side is half the eye distance, reduced to twice the smallest distance from an eye centre
  // to an image border so that both boxes stay inside. Eyes 80 apart give 40; if one lies at x =
  // 15, the limit is 30 and its box starts at x = 0. Both eyes get the same side.
  const int64_t side = std::min({(int64_t)d / 2, 2 * x1, 2 * y1, 2 * x2, 2 * y2, 2 * (W - x1),
                                 2 * (H - y1), 2 * (W - x2), 2 * (H - y2)});
  const auto box = [&](int64_t cx, int64_t cy) {
    return FbBox{(int32_t)(cx - side / 2), (int32_t)(cy - side / 2), (int32_t)side, (int32_t)side};
  };
  out->eye1 = box(x1, y1);
  out->eye2 = box(x2, y2);
}

int32_t SfbProcess(_SFB_ENGINE* engine, GT_IMAGE* image, SFB_FACE* faces, int32_t n,
                   const _SFB_ENGINE_CFG* cfg) {
  return SfbProcessWithStatus(engine, image, faces, n, cfg, nullptr);
}

int32_t SfbProcessWithStatus(_SFB_ENGINE* engine, GT_IMAGE* image, SFB_FACE* faces, int32_t n,
                             const _SFB_ENGINE_CFG* cfg, FbStatus** status) {
  // Cleared before any check, so a caller can test *status after every kind of early return.
  if (status) *status = nullptr;
  if (!engine || !image || !cfg || !engine->beautifier) return SFB_ERR_BAD_ARGUMENT;
  // Null faces are accepted only with n == 0, which processes the image without faces.
  if (n < 0 || n > kMaxProcessFaces || (!faces && n != 0)) return SFB_ERR_BAD_ARGUMENT;
  if (image->width < 64 || image->height < 64) return SFB_ERR_BAD_ARGUMENT;
  if (!FbImageRecordFits(image)) return SFB_ERR_BAD_ARGUMENT;
  engine->usage |= 1u << 5;
  FbHeap* heap = engine->heap;
  FbBeautifier* fb = engine->beautifier;

  for (int32_t i = 0; i < n; ++i) {
    SFB_FACE& f = faces[i];
    if (!f.keyPoints || !f.landmarks) continue;
    // The copy writes 30 slots of the caller's own landmark block, at the same index in both
    // arrays, and stays there after the call. It must come before FbApply, which reaches that
    // block through the records.
    for (const auto& range : kKeySlots)
      for (int s = range[0]; s <= range[1]; ++s) f.landmarks[s] = f.keyPoints[s];
  }
  FbFace* records = nullptr;
  if (n > 0) {
    records = FbHeapAllocArray<FbFace>(heap, (uint64_t)n);
    if (!records) return SFB_ERR_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) SfbFaceToFbFace(&faces[i], &records[i], image);
  }
  const FbConfig config = ConfigFromEngine(*cfg);
  // A record that the beautifier refuses is not applied at all.
  int32_t rc = FbSetConfig(fb, &config);
  // FbApply is not handed the configuration; it reaches it through fb, so FbSetConfig has to come
  // first. With n == 0 records is null.
  if (rc == SFB_OK) rc = FbApply(fb, nullptr, nullptr, image, records, n, status, nullptr, nullptr);
  FbHeapFree(heap, records);
  return rc;
}

// Returns a zeroed record for a null config. Size, flags and level have no counterpart and are
// dropped. Strengths come back as the byte that ConfigFromEngine stored, so a strength of 300
// returns as 44.
_SFB_ENGINE_CFG SfbEngineFromConfig(const FbConfig* config) {
  _SFB_ENGINE_CFG e;
  std::memset(&e, 0, sizeof(e));
  if (!config) return e;
  const FbConfig& c = *config;
  e.smoothStrength = c.smoothing.strength;
  e.smoothMode = c.smoothing.mode;
  e.smoothType = c.smoothing.type;
  e.eyeEnhanceStrength = c.eyeEnhance.strength;
  e.teethStrength = c.teeth.strength;
  e.toningStrength = c.toning.strength;
  e.toningMode = c.toning.mode;
  e.toningType = c.toning.type;
  std::memcpy(e.toningColor, c.toning.rgb, 3);
  e.eyeEnlargeStrength = c.eyeEnlarge.strength;
  e.deflashStrength = c.deflash.strength;
  e.slimStrength = c.slim.strength;
  e.catchlightStrength = c.catchlight.strength;
  e.catchlightMode = c.catchlight.mode;
  e.blushStrength = c.blush.strength;
  std::memcpy(e.blushColor, c.blush.rgb, 3);
  e.mascaraStrength = c.mascara.strength;
  e.mascaraTopType = c.mascara.topType;
  e.mascaraBottomType = c.mascara.bottomType;
  e.eyeshadowStrength = c.eyeshadow.strength;
  e.eyeshadowType = c.eyeshadow.type;
  std::memcpy(e.eyeshadowColors, c.eyeshadow.rgb, 9);
  e.lipstickStrength = c.lipstick.strength;
  std::memcpy(e.lipstickColor, c.lipstick.rgb, 3);
  e.eyelinerStrength = c.eyeliner.strength;
  e.eyelinerType = c.eyeliner.type;
  e.lipLinerStrength = c.lipLiner.strength;
  std::memcpy(e.lipLinerColor, c.lipLiner.rgb, 3);
  e.lipSharpenStrength = c.lipSharpen.strength;
  e.lipSharpenType = c.lipSharpen.type;
  e.darkCircleStrength = c.darkCircles.strength;
  e.blemishStrength = c.blemish.strength;
  return e;
}

int32_t SfbGetFaceConfig(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces, int32_t n,
                         _SFB_ENGINE_CFG* out) {
  if (!engine || !image || !faces || !out || !engine->beautifier) return SFB_ERR_BAD_ARGUMENT;
  if (image->width < 64 || image->height < 64) return SFB_ERR_BAD_ARGUMENT;
  engine->usage |= 1u << 4;
  // An empty list succeeds without writing to out, though the call is still recorded in usage.
  if (n == 0) return SFB_OK;
  if (n < 0) return SFB_ERR_BAD_ARGUMENT;
  FbHeap* heap = engine->heap;
  for (int32_t i = 0; i < n; ++i) {
    SFB_FACE& f = faces[i];
    if (!f.keyPoints || !f.landmarks) continue;
    for (const auto& range : kKeySlots)
      for (int s = range[0]; s <= range[1]; ++s) f.landmarks[s] = f.keyPoints[s];
  }
  auto* records = FbHeapAllocArray<FbFace>(heap, (uint64_t)n);
  auto* configs = FbHeapAllocArray<FbConfig>(heap, (uint64_t)n);
  // Both allocations are tested together, so whichever one succeeded is released here.
  if (!records || !configs) {
    FbHeapFree(heap, records);
    FbHeapFree(heap, configs);
    return SFB_ERR_NO_MEMORY;
  }
  for (int32_t i = 0; i < n; ++i) {
    SFB_FACE& f = faces[i];
    // A slotCount of 0 marks a face without analysis. Running out of memory for its blocks, or a
    // failed classification, does not end the call; the face then goes on without fresh age and
    // gender. The key slots start at 12, so the copy above leaves slot 0 intact on a later call.
    if (f.slotCount == 0) {
      // Never analysed: point blocks of its own (freed with the face list) and its
      // age and gender in slot 0.
      if (!f.landmarks) f.landmarks = FbHeapAllocZeroed<SFB_POINT>(heap, SFB_LANDMARK_SLOTS);
      if (f.landmarks && !f.keyPoints)
        f.keyPoints = FbHeapAllocZeroed<SFB_POINT>(heap, SFB_KEYPOINT_SLOTS);
      f.slotCount = 0;
      (void)SfbClassifyFaces(engine, image, &f, 1);
    }
  }
  // Must follow the classification: the conversion reads the classes from the landmark block and
  // takes its pointer, which the loop above may just have set.
  for (int32_t i = 0; i < n; ++i) SfbFaceToFbFace(&faces[i], &records[i], image);
  const int32_t rc = FbGetFaceConfig(engine->beautifier, image, records, n, configs);
  // The front ends apply these records without looking at the code: a failure
  // leaves records that switch every effect off.
  for (int32_t i = 0; i < n; ++i) {
    // configs is read only after success, since the allocation does not promise initialised
    // contents.
    if (rc == SFB_OK) out[i] = SfbEngineFromConfig(&configs[i]);
    else std::memset(&out[i], 0, sizeof(out[i]));
  }
  FbHeapFree(heap, configs);
  // Frees just the array of records; the landmark blocks they point to still belong to the faces.
  FbHeapFree(heap, records);
  return rc;
}

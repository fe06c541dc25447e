/*
 * Creates and destroys the beautifier object, turns a caller's versioned configuration record into
 * internal effect settings, and reports the effect mask of an analysed face. Creation zeroes the
 * object, runs it through the same configuration check used for later changes, and then fills the
 * table of operations. Images and work records belong to one apply and can be released on their
 * own, while analysis records last until destruction. The object, its table and its records come
 * from one heap, whose pointer is kept in the object.
 */
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbSmoothSupport.h"

#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbAutoConfig.h"
#include "facelib/beautifier/FbSkinTone.h"
#include "facelib/retouch/FbImage.h"

#include <cstring>

namespace {


uint8_t Clamp255(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Out-of-range types are limited rather than rejected, unlike the modes checked in FbSetConfig:
// with top 6, 0 becomes 1 and 9 becomes 6.
uint8_t LimitType(uint8_t type, uint8_t top) { return type == 0 ? 1 : type > top ? top : type; }
// The Y, Cb, Cr of a colour setting's R, G, B bytes.
void ColourOf(const uint8_t rgb[3], uint8_t ycc[3]) { FbRgbToYcc(rgb[0], rgb[1], rgb[2], ycc); }

}  // namespace

// The Cb weights and the Cr weights each sum to zero, so a grey gives 128 in both. The shift
// rounds down: pure blue gives Cb (32768 * 255 >> 16) + 128 = 127 + 128 = 255, which still fits a
// byte.
void FbRgbToYcc(uint8_t r, uint8_t g, uint8_t b, uint8_t ycc[3]) {
  ycc[0] = (uint8_t)((19654 * r + 38470 * g + 7471 * b) >> 16);
  ycc[1] = (uint8_t)(((-11059 * r - 21709 * g + 32768 * b) >> 16) + 128);
  ycc[2] = Clamp255(((32768 * r - 27439 * g - 5329 * b) >> 16) + 128);
}

// Accepts records of several lengths; the length decides how many sub-records are read. Effects
// beyond that count keep their previous settings, so an 88-byte record leaves face slimming and
// everything after it unchanged. The usage bit is set even when the record is then rejected.
int32_t FbSetConfig(FbBeautifier* fb, const FbConfig* config) {
  if (!fb || !config) return SFB_ERR_BAD_ARGUMENT;
  fb->usage |= FB_USAGE_SET_CONFIG;
  uint32_t selected;
  switch (config->size) {
    case 80:
    case 88: selected = 6; break;
    case 96: selected = 7; break;
    case 200: selected = 17; break;
    default: return SFB_ERR_BAD_ARGUMENT;
  }
  // Read only as far as the record's size covers.
  FbConfig c;
  // Clearing first makes every field past the caller's record read as zero.
  std::memset(&c, 0, sizeof(c));
  std::memcpy(&c, config, config->size);

  struct Sub {
    const uint32_t* size;
    uint32_t expected;
    FbEffect effect;
    uint8_t strength;
  };
  // Rows follow the order in which record lengths add sub-records, not the effect numbers: a count
  // of 6 ends before slimming, 7 includes it. Reordering rows would change what shorter records
  // configure.
  const Sub subs[17] = {
      {&c.smoothing.size, 16, FB_EFFECT_SKIN_SMOOTHING, c.smoothing.strength},
      {&c.toning.size, 20, FB_EFFECT_SKIN_TONING, c.toning.strength},
      {&c.teeth.size, 8, FB_EFFECT_TEETH_WHITENING, c.teeth.strength},
      {&c.eyeEnhance.size, 8, FB_EFFECT_EYE_ENHANCE, c.eyeEnhance.strength},
      {&c.eyeEnlarge.size, 8, FB_EFFECT_EYE_ENLARGE, c.eyeEnlarge.strength},
      {&c.deflash.size, 8, FB_EFFECT_DEFLASH, c.deflash.strength},
      {&c.slim.size, 8, FB_EFFECT_FACE_SLIM, c.slim.strength},
      {&c.catchlight.size, 12, FB_EFFECT_CATCHLIGHT, c.catchlight.strength},
      {&c.blush.size, 8, FB_EFFECT_BLUSH, c.blush.strength},
      {&c.mascara.size, 8, FB_EFFECT_MASCARA, c.mascara.strength},
      {&c.eyeshadow.size, 16, FB_EFFECT_EYESHADOW, c.eyeshadow.strength},
      {&c.lipstick.size, 12, FB_EFFECT_LIPSTICK, c.lipstick.strength},
      {&c.eyeliner.size, 8, FB_EFFECT_EYELINER, c.eyeliner.strength},
      {&c.lipLiner.size, 12, FB_EFFECT_LIP_LINER, c.lipLiner.strength},
      {&c.lipSharpen.size, 8, FB_EFFECT_LIP_SHARPEN, c.lipSharpen.strength},
      {&c.darkCircles.size, 8, FB_EFFECT_DARK_CIRCLES, c.darkCircles.strength},
      {&c.blemish.size, 8, FB_EFFECT_BLEMISH, c.blemish.strength},
  };
  for (uint32_t k = 0; k < selected; ++k)
    if (*subs[k].size != 0 && *subs[k].size != subs[k].expected) return SFB_ERR_BAD_ARGUMENT;

  // Everything is checked and converted on a copy; a rejected value leaves the
  // beautifier's configuration as it was.
  FbEffectSettings s = fb->config;
  // Level and smoothing type restart from defaults on each call, so a level outside 1..3 gives 3
  // rather than the previous level.
  s.level = 3;
  s.smoothType = 1;
  if (c.level >= 1 && c.level <= 3) s.level = c.level;
  s.flags = c.flags;
  for (uint32_t k = 0; k < selected; ++k) {
    const Sub& sub = subs[k];
    const uint32_t bit = 1u << sub.effect;
    // A missing or zero-strength effect is switched off before its type and mode are checked, so
    // bad values there do not reject the record. Its other stored parameters stay as they were.
    if (*sub.size == 0 || sub.strength == 0) {
      s.strength[sub.effect] = 0;
      s.enabled &= ~bit;
      continue;
    }
    switch (sub.effect) {
      case FB_EFFECT_SKIN_SMOOTHING:
        // Only the low byte of the type is checked, but the whole word is stored: 0x0102 passes as
        // type 2 and keeps its upper bits.
        if ((c.smoothing.type & 0xFF) < 1 || (c.smoothing.type & 0xFF) > 3 ||
            c.smoothing.mode < 1 || c.smoothing.mode > 2)
          return SFB_ERR_BAD_ARGUMENT;
        s.smoothType = c.smoothing.type;
        s.smoothMode = c.smoothing.mode;
        break;
      case FB_EFFECT_SKIN_TONING: {
        if (c.toning.mode < 1 || c.toning.mode > 2 || c.toning.type < 1 || c.toning.type > 5)
          return SFB_ERR_BAD_ARGUMENT;
        s.toningMode = c.toning.mode;
        s.toningType = c.toning.type;
        uint8_t ycc[3];
        ColourOf(c.toning.rgb, ycc);
        // Only the chroma of the toning colour is kept; its luma is dropped.
        s.toningCb = ycc[1];
        s.toningCr = ycc[2];
        break;
      }
      case FB_EFFECT_CATCHLIGHT:
        if (c.catchlight.mode < 1 || c.catchlight.mode > 5) return SFB_ERR_BAD_ARGUMENT;
        s.catchlightMode = c.catchlight.mode;
        break;
      case FB_EFFECT_BLUSH:
        ColourOf(c.blush.rgb, s.blush);
        break;
      case FB_EFFECT_MASCARA:
        s.mascaraTop = LimitType(c.mascara.topType, 6);
        s.mascaraBottom = LimitType(c.mascara.bottomType, 6);
        break;
      case FB_EFFECT_EYESHADOW:
        s.eyeshadowType = LimitType(c.eyeshadow.type, 4);
        for (int i = 0; i < 3; ++i) ColourOf(c.eyeshadow.rgb + 3 * i, s.eyeshadow[i]);
        break;
      case FB_EFFECT_LIPSTICK:
        ColourOf(c.lipstick.rgb, s.lipstick);
        break;
      case FB_EFFECT_EYELINER:
        s.eyelinerType = LimitType(c.eyeliner.type, 6);
        break;
      case FB_EFFECT_LIP_LINER:
        ColourOf(c.lipLiner.rgb, s.lipLiner);
        break;
      case FB_EFFECT_LIP_SHARPEN:
        s.lipSharpenType = LimitType(c.lipSharpen.type, 3);
        break;
      default:
        break;
    }
    s.strength[sub.effect] = sub.strength;
    s.enabled |= bit;
  }
  fb->config = s;
  return SFB_OK;
}

// Returns the object to its state without bound work images, keeping configuration and analysis
// records. Freed pointers and counts are cleared, so a later call, such as the one from FbDestroy,
// does not meet them again.
void FbReleaseWorkPlanes(FbBeautifier* fb) {
  if (!fb) return;
  FbHeap* heap = fb->heap;
  for (GT_IMAGE& img : fb->scratch) {
    FbFreeImage(heap, &img);
    std::memset(&img, 0, sizeof(img));
  }
  if (fb->work) {
    for (int32_t i = 0; i < fb->workCount; ++i) {
      FbWorkFace& w = fb->work[i];
      for (GT_IMAGE& img : w.image) {
        FbFreeImage(heap, &img);
        std::memset(&img, 0, sizeof(img));
      }
      if (w.face.landmarks) {
        FbHeapFree(heap, w.face.landmarks);
        w.face.landmarks = nullptr;
      }
      w.face.slotCount = 0;
    }
    FbHeapFree(heap, fb->work);
    fb->work = nullptr;
  }
  fb->workCount = 0;
  // The working and analysis images are freed only when their owned flag is set; otherwise the
  // pixels belong to someone else and just the descriptor is cleared.
  if (fb->workingOwned) FbFreeImage(heap, &fb->working);
  std::memset(&fb->working, 0, sizeof(fb->working));
  fb->workingOwned = 0;
  if (fb->analysisOwned) FbFreeImage(heap, &fb->analysis);
  std::memset(&fb->analysis, 0, sizeof(fb->analysis));
  fb->analysisOwned = 0;
}

void FbDestroy(FbBeautifier* fb) {
  if (!fb) return;
  // Copied out because the last free releases the object that holds this pointer.
  FbHeap* heap = fb->heap;
  FbReleaseWorkPlanes(fb);
  if (fb->analyses) {
    for (int32_t i = 0; i < fb->analysisCount; ++i) {
      FbFaceAnalysis& a = fb->analyses[i];
      FbHeapFree(heap, a.upperLip);
      FbHeapFree(heap, a.lowerLip);
      FbHeapFree(heap, a.lipGap);
    }
    FbHeapFree(heap, fb->analyses);
  }
  FbHeapFree(heap, fb->table);
  FbHeapFree(heap, fb);
}

// The value is cleared before the other checks, so an unknown id leaves 0 with the error.
int32_t FbGetFaceValue(FbBeautifier* fb, uint32_t faceId, uint32_t* value) {
  if (!value) return SFB_ERR_BAD_ARGUMENT;
  *value = 0;
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  fb->usage |= FB_USAGE_GET_FACE_VALUE;
  // Before any analysis records exist, the configured effect mask is written even though the call
  // returns an error.
  if (!fb->analyses) {
    *value = fb->config.enabled;
    return SFB_ERR_BAD_ARGUMENT;
  }
  for (int32_t i = 0; i < fb->analysisCount; ++i) {
    if (fb->analyses[i].id == faceId) {
      *value = fb->analyses[i].effectMask;
      return SFB_OK;
    }
  }
  return SFB_ERR_BAD_ARGUMENT;
}

// Stores the object in out only after every step succeeded; on failure out is null and the object
// has been freed.
extern "C" FACORA_API int32_t FbBeautifierCreate(FbHeap* heap, const FbConfig* config,
                                                 FbBeautifier** out) {
  if (!out) return SFB_ERR_BAD_ARGUMENT;
  *out = nullptr;
  if (!heap || !config) return SFB_ERR_BAD_ARGUMENT;
  auto* fb = static_cast<FbBeautifier*>(FbHeapAlloc(heap, sizeof(FbBeautifier)));
  if (!fb) return SFB_ERR_NO_MEMORY;
  // FbSetConfig ORs into usage and starts from the stored settings, and the release code tests
  // pointers and counts, so all of them must begin at zero.
  std::memset(fb, 0, sizeof(*fb));
  int32_t rc = FbSetConfig(fb, config);
  if (rc != SFB_OK) {
    FbHeapFree(heap, fb);
    return rc;
  }
  fb->heap = heap;
  // The skin chroma level before any picture was measured.
  FbSetChromaLevel(fb, 15);
  auto* table = static_cast<FbBeautifierOps*>(FbHeapAlloc(heap, sizeof(FbBeautifierOps)));
  if (!table) {
    FbHeapFree(heap, fb);
    return SFB_ERR_NO_MEMORY;
  }
  // The table memory is not cleared, so every slot has to be assigned here.
  table->Destroy = FbDestroy;
  table->Apply = FbApply;
  table->AnalyzeFaces = FbAnalyzeFaces;
  table->SetConfig = FbSetConfig;
  table->GetFaceValue = FbGetFaceValue;
  table->GetFaceConfig = FbGetFaceConfig;
  table->ProcessSimple = FbProcessSimple;
  table->MeasureFaces = FbMeasureFaces;
  fb->table = table;
  *out = fb;
  return SFB_OK;
}

#include "facelib/analysis/FbRegionAnalysis.h"

#include "facelib/analysis/FbEyeAnalysis.h"
#include "facelib/analysis/FbLipContour.h"
#include "facelib/analysis/FbSkinContour.h"
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbFaceAnalysis.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>

namespace {

constexpr uint32_t Bit(FbEffect e) { return 1u << e; }

bool Empty(const FbBox& b) { return b.w == 0 || b.h == 0; }

// The record of id, else the first free record (its id set); null when neither.
FbFaceAnalysis* TakeRecord(FbBeautifier* fb, uint32_t id) {
  if (!fb->analyses) return nullptr;
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == id && !(id == 0 && FbAnalysisIsFree(fb->analyses[i])))
      return &fb->analyses[i];
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (FbAnalysisIsFree(fb->analyses[i])) {
      fb->analyses[i].id = id;
      return &fb->analyses[i];
    }
  return nullptr;
}

// The checks of the cheek, mark and eye stages, in their order.
int32_t CommonChecks(const GT_IMAGE* image, const FbFace& f, bool needImage, bool needLandmarks) {
  if (!FbCheckFaceGeometry(&f.box, &f.eye1, &f.eye2, image->width, image->height))
    return SFB_ERR_BAD_ARGUMENT;
  if (needImage && !FbImageUsable(image)) return SFB_ERR_BAD_ARGUMENT;
  if (Empty(f.eye1) || Empty(f.eye2)) return SFB_PARTIAL;
  if (needLandmarks && f.slotCount == 0) return SFB_PARTIAL;
  return SFB_OK;
}

}  // namespace

int32_t FbCheekBoxes(const FbFace* face, int32_t width, int32_t height, int32_t cheek[2][4]) {
  const FbBox& b0 = face->eye1;
  const FbBox& b1 = face->eye2;
  int32_t deg = 0;
  uint32_t d = 0;
  FbBoxAngleDistance(&b0, &b1, face->roll, &deg, &d);
  const int32_t k = FbRotationIndex(deg);
  const int64_t C = FbCos5Table[k], S = FbSin5Table[k];
  const int64_t a = FbRnd10(614 * (int64_t)d), q = FbRnd10(256 * (int64_t)d);
  const int64_t A = FbRnd16(a * S), B = FbRnd16(q * C), Cc = FbRnd16(a * C), E = FbRnd16(q * S);
  const int64_t cx0 = b0.x + b0.w / 2, cy0 = b0.y + b0.h / 2;
  const int64_t cx1 = b1.x + b1.w / 2, cy1 = b1.y + b1.h / 2;
  const int64_t raw[2][4] = {{cx0 - b0.w / 2 - B + A, cy0 - b0.h / 2 + E + Cc, b0.w, b0.h},
                             {cx1 - b1.w / 2 + B + A, cy1 - b1.h / 2 - E + Cc, b1.w, b1.h}};
  int32_t out[2][4];
  for (int i = 0; i < 2; ++i) {
    // Blush reads these boxes: keep them inside the image.
    const int64_t x0 = std::max<int64_t>(raw[i][0], 0), y0 = std::max<int64_t>(raw[i][1], 0);
    const int64_t x1 = std::min<int64_t>(raw[i][0] + raw[i][2], width);
    const int64_t y1 = std::min<int64_t>(raw[i][1] + raw[i][3], height);
    if (x1 <= x0 || y1 <= y0) return SFB_PARTIAL;
    out[i][0] = (int32_t)x0;
    out[i][1] = (int32_t)y0;
    out[i][2] = (int32_t)(x1 - x0);
    out[i][3] = (int32_t)(y1 - y0);
  }
  std::copy(&out[0][0], &out[0][0] + 8, &cheek[0][0]);
  return SFB_OK;
}

int32_t FbAnalyzeFaceRegions(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces,
                             int32_t n, uint32_t mode) {
  if (!fb || !image) return SFB_ERR_BAD_ARGUMENT;
  const bool all = mode != FB_REGIONS_APPLY;
  const auto on = [&](FbEffect e) { return all || fb->config.strength[e] != 0; };
  const bool slim = on(FB_EFFECT_FACE_SLIM);
  if (n < 1 || !faces) {
    if (!all && !slim) return SFB_PARTIAL;
    const int32_t s = FbAnalyzeFaceContour(fb, image, nullptr, 0);
    return s < 0 ? s : SFB_PARTIAL;
  }

  int32_t status = SFB_PARTIAL;  // of the face loop
  int32_t firstError = 0;
  uint32_t counter = 1;
  for (int32_t i = 0; i < n; ++i) {
    const FbFace& f = faces[i];
    const uint32_t id = fb->idsAssigned ? counter : (uint32_t)f.id;
    FbFaceAnalysis* rec = TakeRecord(fb, id);
    if (!rec) continue;
    if (fb->idsAssigned) ++counter;

    uint32_t& mask = rec->effectMask;
    int32_t r;
    if (all) {
      mask = kFbSkinEffectBits;
      r = SFB_OK;
    } else {
      mask = 0;
      if (on(FB_EFFECT_SKIN_SMOOTHING)) mask |= Bit(FB_EFFECT_SKIN_SMOOTHING);
      if (on(FB_EFFECT_SKIN_TONING)) mask |= Bit(FB_EFFECT_SKIN_TONING);
      if (on(FB_EFFECT_BLEMISH)) mask |= Bit(FB_EFFECT_BLEMISH);
      if (on(FB_EFFECT_SKIN_SMOOTHING) && status > 0) status = SFB_OK;
      r = on(FB_EFFECT_SKIN_TONING) || on(FB_EFFECT_BLEMISH) ? SFB_OK : status;
    }
    const auto fold = [&](int32_t s) { r = FbFoldStatus(r, s); };

    // 1: lip contours.
    if (on(FB_EFFECT_TEETH_WHITENING) || on(FB_EFFECT_LIPSTICK)) {
      if (rec->lipsPresent) {
        mask |= Bit(FB_EFFECT_TEETH_WHITENING);
      } else {
        fold(FbAnalyzeLipContours(fb, image, &f, rec));
        if (rec->lipsPresent) mask |= Bit(FB_EFFECT_TEETH_WHITENING);
      }
    }
    // 2 and 3: eye geometry, then the catch-light geometry.
    if (on(FB_EFFECT_EYE_ENLARGE) || on(FB_EFFECT_CATCHLIGHT)) {
      if (rec->eyesValid) {
        mask |= Bit(FB_EFFECT_EYE_ENLARGE);
      } else {
        int32_t s = CommonChecks(image, f, false, false);
        if (s == SFB_OK) s = FbAnalyzeEyeGeometry(fb, image, &f, rec);
        fold(s);
        if (rec->eyesValid) mask |= Bit(FB_EFFECT_EYE_ENLARGE);
      }
      if (rec->catchAnalysed) {
        mask |= Bit(FB_EFFECT_CATCHLIGHT);
      } else if (rec->eyesValid == 1) {
        const int32_t s = FbAnalyzeCatchlights(fb, image, &f, rec);
        fold(s);
        if (s == SFB_OK) mask |= Bit(FB_EFFECT_CATCHLIGHT);
      }
    }
    // 4: cheek boxes.
    if (on(FB_EFFECT_BLUSH)) {
      if (rec->cheeksPresent) {
        mask |= Bit(FB_EFFECT_BLUSH);
      } else {
        int32_t s = CommonChecks(image, f, false, false);
        if (s == SFB_OK) s = FbCheekBoxes(&f, image->width, image->height, rec->cheek);
        if (s == SFB_OK) {
          rec->cheeksPresent = 1;
          rec->faceWidthCheeks = f.box.w;
          mask |= Bit(FB_EFFECT_BLUSH);
        }
        fold(s);
      }
    }
    // 5 to 7: presence marks.
    struct Mark {
      FbEffect effect;
      uint32_t* present;
      int32_t* width;
      bool needImage, needLandmarks;
    };
    const Mark marks[3] = {
        {FB_EFFECT_MASCARA, &rec->mascaraPresent, &rec->faceWidthMascara, false, true},
        {FB_EFFECT_EYESHADOW, &rec->eyeshadowPresent, &rec->faceWidthEyeshadow, true, false},
        {FB_EFFECT_LIPSTICK, &rec->lipstickPresent, &rec->faceWidthLipstick, true, false}};
    for (const Mark& m : marks) {
      if (!on(m.effect)) continue;
      if (*m.present) {
        mask |= Bit(m.effect);
        continue;
      }
      const int32_t s = CommonChecks(image, f, m.needImage, m.needLandmarks);
      if (s == SFB_OK) {
        *m.present = 1;
        *m.width = f.box.w;
        mask |= Bit(m.effect);
      }
      fold(s);
    }
    // 8: the effects that need only the two eye boxes.
    if (!Empty(f.eye1) && !Empty(f.eye2)) {
      uint32_t bits = 0;
      for (uint32_t e = 0; e < FB_EFFECT_COUNT; ++e)
        if ((kFbTwoEyeEffectBits >> e & 1) && on((FbEffect)e)) bits |= 1u << e;
      if (bits) {
        mask |= bits;
        if (r > 0) r = SFB_OK;  // an error of an earlier stage stays
      }
    }
    if (r < 0 && firstError == 0) firstError = r;
    status = r;
  }
  if (firstError < 0) status = firstError;

  if (!all && !slim) return status;
  const int32_t contour = FbAnalyzeFaceContour(fb, image, faces, n);
  if (status < 0) return status;
  if (contour < 0) return contour;
  return status == SFB_OK ? SFB_OK : contour;
}

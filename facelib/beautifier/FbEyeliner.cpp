#include "facelib/beautifier/FbEyeliner.h"

#include "facelib/beautifier/FbMascara.h"
#include "facelib/beautifier/FbTemplates.h"

#include <algorithm>

int32_t FbEyeliner(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t strength = fb->config.strength[FB_EFFECT_EYELINER];
  if (strength == 0) return SFB_STATUS_NOT_REQUESTED;
  if (fb->workCount <= 0 || !fb->work) return SFB_PARTIAL;
  const uint32_t index = (uint32_t)std::clamp((int32_t)fb->config.eyelinerType - 1, 0, 5);
  FbTemplateMesh first{}, second{};
  FbMakeLashMesh(fb, &first, 6, FbEyelinerTemplates, index, false);
  FbMakeLashMesh(fb, &second, 6, FbEyelinerTemplates, index, true);
  const bool any = first.vertexCount != 0 || second.vertexCount != 0;
  bool drawn = false;
  for (int32_t i = 0; any && i < fb->workCount; ++i) {
    FbWorkFace& w = fb->work[i];
    if (!FbEyeMakeupFaceUsable(w)) continue;
    SFB_POINT* block = w.face.landmarks;
    FbEyeFramePoints(block);
    FbLashLidPoints(fb, block);
    // Both eyes take the level of the first; when its frame cannot be measured (its
    // mesh is empty or lies outside the image) the second eye's frame serves, and
    // failing both the darkest level.
    uint32_t shadow = 256;
    for (const FbTemplateMesh* m : {&first, &second}) {
      int32_t box[4];
      if (shadow <= 255 || m->vertexCount == 0 ||
          !FbMeshImageBox(m, &w.face, fb->boundWidth, fb->boundHeight, box))
        continue;
      FbRegionShadowLevel(fb, &fb->bound, box, 4, &shadow);
    }
    const uint32_t level = shadow <= 255 ? shadow >> 1 : 0;
    FbWarpTemplateMesh(fb, &fb->bound, &first, &w.face, level, strength);
    FbWarpTemplateMesh(fb, &fb->bound, &second, &w.face, level, strength);
    drawn = true;
  }
  FbReleaseTemplateMesh(fb, &first);
  FbReleaseTemplateMesh(fb, &second);
  return drawn ? SFB_OK : SFB_PARTIAL;
}

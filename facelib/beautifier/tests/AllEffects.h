// Every effect of the face library requested at once, as the correction pipeline asks
// for it: the engine finds and analyses the faces of a photograph, makes its automatic
// settings per face, and Process runs once per face with every effect on (the strength
// given, each type, mode and colour a valid one). The test and the benchmark of the
// whole Process share it.
#pragma once

#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/tests/PhotoSupport.h"
#include "tools/testsupport/MallocHeap.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cstring>
#include <vector>

namespace alleffects {

inline constexpr const char* kEffectNames[FB_EFFECT_COUNT] = {
    "skin smoothing", "eye enhancement", "teeth whitening", "skin toning", "eye enlargement",
    "de-flash", "face slimming", "catch-light", "blush", "mascara", "eyeshadow", "lipstick",
    "eyeliner", "lip liner", "lip sharpening", "dark circles", "blemish removal"};

// Every effect on at strength s, on top of a face's automatic record.
inline _SFB_ENGINE_CFG EveryEffect(_SFB_ENGINE_CFG c, uint8_t s) {
  c.smoothStrength = c.eyeEnhanceStrength = c.teethStrength = c.toningStrength = s;
  c.eyeEnlargeStrength = c.deflashStrength = c.slimStrength = c.catchlightStrength = s;
  c.blushStrength = c.mascaraStrength = c.eyeshadowStrength = c.lipstickStrength = s;
  c.eyelinerStrength = c.lipLinerStrength = c.lipSharpenStrength = c.darkCircleStrength = s;
  c.blemishStrength = s;
  c.smoothMode = 1, c.smoothType = 2;
  c.toningMode = 1, c.toningType = 2;
  const uint8_t toning[4] = {222, 178, 150, 0}, blush[4] = {214, 112, 118, 0};
  std::memcpy(c.toningColor, toning, 4);
  std::memcpy(c.blushColor, blush, 4);
  c.catchlightMode = 1;
  c.mascaraTopType = 2, c.mascaraBottomType = 1;
  c.eyeshadowType = 1;
  const uint8_t shadow[12] = {226, 196, 170, 176, 112, 120, 92, 56, 60, 0, 0, 0};
  std::memcpy(c.eyeshadowColors, shadow, 12);
  const uint8_t lipstick[4] = {176, 40, 64, 0}, liner[4] = {120, 24, 40, 0};
  std::memcpy(c.lipstickColor, lipstick, 4);
  std::memcpy(c.lipLinerColor, liner, 4);
  c.eyelinerType = 1;
  c.lipSharpenType = 2;
  return c;
}

// A photograph widened to `width` pixels (or as it is for 0), its faces found and
// analysed by the engine and one automatic record per face.
struct Scene {
  orcada::testsupport::MallocHeap heap;
  _SFB_ENGINE* engine = nullptr;
  const SfbEngineOps* ops = nullptr;
  Yuv420Photo photo;
  SFB_FACE* faces = nullptr;
  int32_t count = 0;
  std::vector<_SFB_ENGINE_CFG> configs;
  int32_t rc = -100;  // the first engine step that failed, or 0

  Scene(const cv::Mat& bgr, int width) {
    cv::Mat big = bgr;
    if (width > 0 && width != bgr.cols)
      cv::resize(bgr, big, cv::Size(width, (int)std::lround(bgr.rows * (double)width / bgr.cols)), 0, 0,
                 cv::INTER_CUBIC);
    ToYuv420(big, &photo);
    if ((rc = SfbEngineCreate2(heap.heap(), &engine)) != SFB_OK) return;
    ops = SfbEngineTable(engine);
    if ((rc = ops->DetectFaces(engine, &photo.image, &faces, &count)) != SFB_OK) return;
    if ((rc = ops->AnalyzeFaces(engine, &photo.image, faces, count)) != SFB_OK) return;
    configs.assign((size_t)count, _SFB_ENGINE_CFG{});
    rc = ops->GetFaceConfig(engine, &photo.image, faces, count, configs.data());
  }
  ~Scene() {
    if (engine) {
      if (faces) ops->FreeFaceList(engine, faces, count);
      ops->Destroy(engine);
    }
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Process with every effect on, one face at a time as the pipeline calls it; the
  // per-effect statuses of each face's call.
  std::vector<std::array<int32_t, FB_EFFECT_COUNT>> ProcessEveryEffect(uint8_t strength,
                                                                       std::vector<int32_t>* results = nullptr) {
    std::vector<std::array<int32_t, FB_EFFECT_COUNT>> out;
    for (int32_t i = 0; i < count; ++i) {
      const _SFB_ENGINE_CFG c = EveryEffect(configs[(size_t)i], strength);
      FbStatus* status = nullptr;
      const int32_t r = SfbProcessWithStatus(engine, &photo.image, faces + i, 1, &c, &status);
      if (results) results->push_back(r);
      std::array<int32_t, FB_EFFECT_COUNT> s{};
      s.fill(-100);
      if (status) {
        std::copy(status->status, status->status + FB_EFFECT_COUNT, s.begin());
        FbStatusDestroy(status);
      }
      out.push_back(s);
    }
    return out;
  }
};

}  // namespace alleffects

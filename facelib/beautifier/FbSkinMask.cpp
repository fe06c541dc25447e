#include "facelib/beautifier/FbSkinMask.h"

#include "facelib/retouch/FbEigen.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbSkinColour.h"

#include <algorithm>

// Column 0 (-96, 64, 3) and column 1 (0, 6, 127) over (Y, Cb, Cr); column 2, the
// major axis, is pure luma.
const FbDefaultSkinModel kFbDefaultSkinModel = {
    {130, 114, 147},
    {-96, 0, 127,  //
     64, 6, 0,     //
     3, 127, 0},
    (uint64_t)130 << 12,
    (uint64_t)557 << 12,
};

namespace {

// t / 1024 rounded half up (t is a product of a coordinate and a 10-bit factor).
int64_t R10(int64_t t) { return ((t >> 9) + 1) >> 1; }

int32_t WriteMap(FbBeautifier* fb, const int32_t mean[3], const int32_t axes[9],
                 uint64_t meanY12, uint64_t sat12, uint64_t* meanOut, uint64_t* satOut) {
  const int32_t rc = FbSkinLikelihoodMap(fb, &fb->analysis, mean, axes, (int64_t)sat12);
  if (rc != SFB_OK) return rc;
  if (meanOut) *meanOut = meanY12;
  if (satOut) *satOut = sat12;
  return SFB_OK;
}

}  // namespace

void FbSkinRectForFace(const FbBox& face, int32_t wa, int32_t ha, int32_t ww, int32_t wh,
                       int32_t rect[4]) {
  if (ww <= 0 || wh <= 0 || wa <= 0 || ha <= 0) {
    rect[0] = rect[1] = rect[2] = rect[3] = 0;
    return;
  }
  const int64_t sx = ((int64_t)wa << 10) / ww, sy = ((int64_t)ha << 10) / wh;
  const int64_t X = R10(face.x * sx), Y = R10(face.y * sy);
  const int64_t Wf = R10(face.w * sx), Hf = R10(face.h * sy);
  // A start past the edge leaves a width of 0 or less; clamping it there keeps every
  // value in range for boxes far outside the image.
  const int64_t rx = std::clamp<int64_t>(X + Wf / 6, 0, wa);
  const int64_t ry = std::clamp<int64_t>(Y + Hf / 10, 0, ha);
  const int64_t rw = std::max<int64_t>(std::min(Wf - 2 * (Wf / 6), wa - rx), -1);
  const int64_t rh = std::max<int64_t>(std::min(Hf - 2 * (Hf / 10), ha - ry), -1);
  rect[0] = (int32_t)rx & ~1;
  rect[1] = (int32_t)ry & ~1;
  rect[2] = (int32_t)rw & ~1;
  rect[3] = (int32_t)rh & ~1;
}

int32_t FbSkinMaskForFace(FbBeautifier* fb, const FbWorkFace* face, uint64_t* meanY12,
                          uint64_t* sat12) {
  if (!fb || !FbImageUsable(&fb->analysis)) return SFB_ERR_BAD_ARGUMENT;
  if (!face) {
    const FbDefaultSkinModel& d = kFbDefaultSkinModel;
    return WriteMap(fb, d.mean.data(), d.axes.data(), d.meanY12, d.sat12, meanY12, sat12);
  }
  if (fb->workingWidth <= 0 || fb->workingHeight <= 0) return SFB_ERR_BAD_ARGUMENT;
  if (!FbSkinFormatSupported(fb->analysis.format)) return SFB_ERR_UNSUPPORTED;

  int32_t rect[4];
  FbSkinRectForFace(face->box, fb->analysis.width, fb->analysis.height, fb->workingWidth,
                    fb->workingHeight, rect);
  // A box that lies off the analysis image, or shrinks to nothing, holds no skin.
  if (rect[2] <= 0 || rect[3] <= 0 || rect[0] >= fb->analysis.width ||
      rect[1] >= fb->analysis.height)
    return SFB_PARTIAL;

  uint32_t mean[3];
  int32_t cov[9];
  int32_t rc = FbSkinColourStats(&fb->analysis, rect, mean, cov);
  if (rc != SFB_OK) return rc;

  const int64_t cb = (int64_t)mean[1] - 128, cr = (int64_t)mean[2] - 128;
  const uint64_t y12 = (uint64_t)mean[0] << 12;
  const uint64_t s12 = (uint64_t)(uint32_t)(cb * cb + cr * cr) << 12;

  int64_t c12[9], v12[9], d12[3];
  for (int k = 0; k < 9; ++k) c12[k] = (int64_t)cov[k] * 4096;
  FbEigenSym3(c12, v12, d12, 12);
  int32_t axes[9];
  for (int k = 0; k < 9; ++k) axes[k] = (int32_t)(v12[k] >> 5);
  const int32_t meanI[3] = {(int32_t)mean[0], (int32_t)mean[1], (int32_t)mean[2]};
  return WriteMap(fb, meanI, axes, y12, s12, meanY12, sat12);
}

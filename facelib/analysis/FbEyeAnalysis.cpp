#include "facelib/analysis/FbEyeAnalysis.h"

#include "facelib/analysis/FbEyeSearch.h"
#include "facelib/retouch/FbComponents.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kEyeBit = 1u << FB_EFFECT_EYE_ENLARGE;
constexpr uint32_t kCatchBit = 1u << FB_EFFECT_CATCHLIGHT;
// Mirror similarity (1024 = identical) below which the two eyes do not match, the
// best match that is still usable, and the match and gain that move the centre.
constexpr int32_t kMatchFloor = 205, kMatchUsable = 410, kMatchMove = 677, kGainMove = 206;

// The even-ness of the format's chroma: 4:2:0 boxes even in x, y, w and h, 4:2:2 in
// x and w.
void EvenBox(uint32_t format, int32_t b[4]) {
  const uint32_t family = GT_FORMAT_FAMILY(format);
  if (family == 3) {
    for (int k = 0; k < 4; ++k) b[k] &= ~1;
  } else if (family == 2) {
    b[0] &= ~1;
    b[2] &= ~1;
  }
}

bool Empty(const FbBox& b) { return b.w == 0 || b.h == 0; }

uint32_t CentreDistance(const FbEyeGeometry& a, const FbEyeGeometry& b) {
  const int64_t dx = (int64_t)a.centreX - b.centreX, dy = (int64_t)a.centreY - b.centreY;
  return FbIntSqrt((uint32_t)std::min<uint64_t>((uint64_t)(dx * dx + dy * dy), UINT32_MAX));
}

// v * num / den rounded to nearest, halves away from zero (den > 0).
int32_t Scale(int64_t v, int64_t num, int64_t den) {
  if (num == den) return (int32_t)v;
  const int64_t p = v * num;
  return (int32_t)(p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den));
}

// The frame of the record's eye geometry: positions relative to the face box in
// units where the face is `ref` pixels wide.
struct FaceFrame {
  int32_t x, y, w, ref;
  int32_t ColumnToImage(int32_t v) const { return x + Scale(v, w, ref); }
  int32_t RowToImage(int32_t v) const { return y + Scale(v, w, ref); }
  int32_t LengthToImage(int32_t v) const { return Scale(v, w, ref); }
  int32_t ColumnToFace(int32_t v) const { return Scale((int64_t)v - x, ref, w); }
  int32_t RowToFace(int32_t v) const { return Scale((int64_t)v - y, ref, w); }
  int32_t LengthToFace(int32_t v) const { return Scale(v, ref, w); }
};

}  // namespace

bool FbEyePairPlausible(int32_t r1, int32_t r2, uint32_t distance) {
  if (r1 == 0 || r2 == 0) return false;
  const int64_t sum5 = 5 * ((int64_t)r1 + r2);
  if (sum5 <= 0) return false;
  if (1000 * std::llabs((int64_t)r1 - r2) / sum5 >= 60) return false;
  const int64_t q = 10 * (int64_t)distance / sum5;
  return q >= 7 && q <= 13;
}

int32_t FbAnalyzeEyeGeometry(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* face,
                             FbFaceAnalysis* rec) {
  if (!fb || !fb->heap || !image || !face || !rec) return SFB_ERR_BAD_ARGUMENT;
  if (rec->eyesValid != 0) {
    rec->effectMask |= kEyeBit;
    return SFB_OK;
  }
  if (!FbCheckFaceGeometry(&face->box, &face->eye1, &face->eye2, image->width, image->height))
    return SFB_ERR_BAD_ARGUMENT;
  if (Empty(face->eye1) || Empty(face->eye2)) return 97;
  int32_t b1[4] = {face->eye1.x, face->eye1.y, face->eye1.w, face->eye1.h};
  int32_t b2[4] = {face->eye2.x, face->eye2.y, face->eye2.w, face->eye2.h};
  EvenBox(image->format, b1);
  EvenBox(image->format, b2);
  const int32_t q = FbEyeOrientation(face->roll);
  if (!FbImageUsable(image)) return SFB_ERR_BAD_ARGUMENT;

  // Both searches write straight into the record, which is cleared first.
  rec->eyesFound = 0;
  std::memset(rec->eye, 0, sizeof rec->eye);
  const FbEyeImage img{*image, 0, 0};
  const FbBox box1{b1[0], b1[1], b1[2], b1[3]}, box2{b2[0], b2[1], b2[2], b2[3]};
  FbEyeSearchWork work[2]{};
  int32_t rc = FbSearchEye(fb->heap, &img, q, face->roll, &box1, &rec->eye[0], &work[0]);
  if (rc == SFB_OK) rc = FbSearchEye(fb->heap, &img, q, face->roll, &box2, &rec->eye[1], &work[1]);
  FbReleaseEyeSearchWork(fb->heap, &work[0]);
  FbReleaseEyeSearchWork(fb->heap, &work[1]);
  if (rc != SFB_OK) return rc;
  rec->eyesFound = 1;

  rec->faceWidthEyes = face->box.w;
  const FbEyeGeometry &e1 = rec->eye[0], &e2 = rec->eye[1];
  if (!FbEyePairPlausible(e1.radius, e2.radius, CentreDistance(e1, e2))) {
    rec->eyesValid = 0;
    return 97;
  }
  rec->eyesValid = 1;
  // Face-relative. The lid lines are rows of an upright eye; for an eye on its side
  // they are columns and move with the face's x.
  const bool turned = q == 90 || q == -90;
  for (FbEyeGeometry& e : rec->eye) {
    e.box[0] -= face->box.x;
    e.box[1] -= face->box.y;
    e.reserved -= face->box.y;
    e.centreX -= face->box.x;
    e.centreY -= face->box.y;
    e.upperEdge -= turned ? face->box.x : face->box.y;
    e.lowerEdge -= turned ? face->box.x : face->box.y;
  }
  rec->effectMask |= kEyeBit;
  return SFB_OK;
}

int32_t FbAnalyzeCatchlights(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* face,
                             FbFaceAnalysis* rec) {
  if (!fb || !image || !face || !rec) return SFB_ERR_BAD_ARGUMENT;
  if (rec->catchAnalysed != 0) {
    rec->effectMask |= kCatchBit;
    return SFB_OK;
  }
  if (rec->eyesValid != 1) return 97;

  // 1. The catch-light copy of the eye geometry.
  rec->catchEyesFound = rec->eyesFound;
  std::memcpy(rec->catchEye, rec->eye, sizeof rec->catchEye);
  rec->faceWidthCatch = rec->faceWidthEyes;
  rec->catchAnalysed = 0;
  rec->catchValid = 0;

  // 2. Checks that leave the face for a later call.
  if (!FbCheckFaceGeometry(&face->box, &face->eye1, &face->eye2, image->width, image->height))
    return SFB_ERR_BAD_ARGUMENT;
  if (Empty(face->eye1) || Empty(face->eye2)) return 97;
  if (rec->faceWidthCatch <= 0 || face->box.w <= 0) return 97;  // no frame to read it in
  const FaceFrame frame{face->box.x, face->box.y, face->box.w, rec->faceWidthCatch};

  // 3. Work copies in image pixels.
  FbEyeGeometry work[2];
  for (int i = 0; i < 2; ++i) {
    const FbEyeGeometry& c = rec->catchEye[i];
    FbEyeGeometry& e = work[i];
    e = c;
    e.box[0] = frame.ColumnToImage(c.box[0]);
    e.box[1] = frame.RowToImage(c.box[1]);
    e.box[2] = frame.LengthToImage(c.box[2]);
    e.box[3] = frame.LengthToImage(c.box[3]);
    e.reserved = frame.RowToImage(c.reserved);
    e.centreX = frame.ColumnToImage(c.centreX);
    e.centreY = frame.RowToImage(c.centreY);
    e.radius = frame.LengthToImage(c.radius);
    EvenBox(image->format, e.box);
  }

  // 4..9. Match the brighter eye against the mirrored darker one.
  const int64_t W = image->width, H = image->height;
  const FbPixelAdapters& ad = fb->adapters;
  int32_t status = 97;
  if (ad.mirrorSimilarity && ad.compareBrightness) {
    const int32_t s = work[0].radius + work[1].radius, h = s / 2, side = s | 1;
    const int32_t A[4] = {work[0].centreX - h, work[0].centreY - h, side, side};
    const int32_t B[4] = {work[1].centreX - h, work[1].centreY - h, side, side};
    auto inside = [&](const int32_t r[4]) {
      return r[0] >= 0 && r[1] >= 0 && (int64_t)r[0] + r[2] <= W && (int64_t)r[1] + r[3] <= H;
    };
    if (s >= 0 && inside(A) && inside(B)) {
      const int32_t init = ad.mirrorSimilarity(fb, image, A, B);
      const int32_t bright = ad.compareBrightness(fb, image, A, B);
      const int32_t kept = init < kMatchFloor ? 97 : SFB_OK;  // the status without a search
      if (bright != 1 && bright != 2) {
        status = kept;
      } else {
        FbEyeGeometry& E = work[bright == 2 ? 0 : 1];
        const FbEyeGeometry& D = work[bright == 2 ? 1 : 0];
        const int32_t s1 = s + 1;
        const int32_t RD[4] = {D.centreX - h, D.centreY - h, s1, s1};
        int64_t x0 = std::max<int64_t>((int64_t)E.centreX - s, 0);
        if ((int64_t)E.centreX - s > W - 2 - s) x0 = W - 2 - s;
        int64_t y0 = std::max<int64_t>((int64_t)E.centreY - s, 0);
        if ((int64_t)E.centreY - s > H - 2 - s) y0 = H - 2 - s;
        const int64_t nx = std::min<int64_t>(W - s1 - x0, s1);
        const int64_t ny = std::min<int64_t>(H - s1 - y0, s1);
        if (nx <= 0 || ny <= 0 || s1 == 0 || !FbImageUsable(image)) {
          status = kept;
        } else {
          const int64_t g = std::max(1, s1 / 10);
          int32_t best = -1024;
          int64_t bestX = x0, bestY = y0;
          for (int64_t y = y0; y <= y0 + ny - 1; y += g)
            for (int64_t x = x0; x <= x0 + nx - 1; x += g) {
              const int32_t cand[4] = {(int32_t)x, (int32_t)y, s1, s1};
              const int32_t score = ad.mirrorSimilarity(fb, image, RD, cand);
              if (score > best) best = score, bestX = x, bestY = y;
            }
          if (best > init && init >= kMatchFloor) {
            status = best >= kMatchUsable ? SFB_OK : 97;
            if (best >= kMatchMove && best - init >= kGainMove) {
              E.centreX = (int32_t)(bestX + h);
              E.centreY = (int32_t)(bestY + h);
            }
          } else if (best > init) {
            status = 97;
          } else {
            status = kept;
          }
        }
      }
    }
  }

  // 10. Square iris boxes in the record's frame, whatever the outcome.
  rec->catchAnalysed = 1;
  const int32_t faceW = rec->faceWidthCatch, faceH = frame.LengthToFace(face->box.h);
  for (int i = 0; i < 2; ++i) {
    FbEyeGeometry& c = rec->catchEye[i];
    const int32_t cx = frame.ColumnToFace(work[i].centreX);
    const int32_t cy = frame.RowToFace(work[i].centreY);
    const int32_t r = frame.LengthToFace(work[i].radius);
    c.centreX = cx;
    c.centreY = cy;
    c.radius = r;
    c.box[0] = std::max(cx - r, 0);
    c.box[1] = std::max(cy - r, 0);
    c.box[2] = std::min(2 * r + 1, faceW - c.box[0]);
    c.box[3] = std::min(2 * r + 1, faceH - c.box[1]);
    // A centre outside the face box leaves no box: the eye gets no catch-light.
    if (c.box[2] <= 0 || c.box[3] <= 0) {
      c.box[2] = std::max(c.box[2], 0);
      c.box[3] = std::max(c.box[3], 0);
      c.found = 0;
    }
  }

  // 11. Highlights already in both eyes.
  if (status != SFB_OK) return status;
  rec->catchValid = 1;
  SFB_POINT p[2];
  if (FbFindEyeHighlight(fb, image, work[0].box, &p[0]) == SFB_OK &&
      FbFindEyeHighlight(fb, image, work[1].box, &p[1]) == SFB_OK) {
    for (int i = 0; i < 2; ++i) {
      rec->highlight[2 * i] = frame.ColumnToFace(p[i].x);
      rec->highlight[2 * i + 1] = frame.RowToFace(p[i].y);
    }
  }
  rec->effectMask |= kCatchBit;
  return SFB_OK;
}

// Landmark fitting run: placement of the model shape, the level fits, shape
// coefficients and values, temporal stabilisation and the output of the points.
#include "facelib/landmarks/FfdDetector.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Weights matched by index with the 24 level-2 coefficients; ValueOf reduces them to value1, and
// the next table does the same for value2.
const int32_t kValueW1[24] = {133, 173, -50, -266, -462, 263, 193, 138, 75, 2,   -7,   -32,
                              -86, -99, 50,  229,  -48,  -40, 4,   133, -288, 10, 32, -218};
const int32_t kValueW2[24] = {2,    -73, 137,  -596, 397,  183, -142, 41,  327,  -49, -264, 67,
                              -410, 39,  -196, 360,  -538, -450, -50, -88, -213, 885, -281, 3};

// An inclusive range of points and its motion allowance f, which FfdStabiliseGroup scales by image
// width / 640. With f = 0 the limit is 0, so a group is held only when its measured motion is 0.
struct GroupRow {
  int32_t first, last, f;
};
const GroupRow kGroups[10] = {{12, 17, 7}, {18, 23, 7}, {32, 46, 6}, {47, 61, 6}, {24, 31, 4},
                              {0, 5, 0},   {0, 5, 8},   {6, 11, 8},  {0, 5, 0},   {0, 61, 9}};

// A coordinate of 0 means "not given", so one zero among the four makes the whole eye pair count
// as missing.
bool EyesGiven(const FfdFaceInput& in) {
  return in.eye1X && in.eye1Y && in.eye2X && in.eye2Y;
}
bool SomeEyeZero(const FfdFaceInput& in) { return !EyesGiven(in); }

// Eye centroid of six contour points in model units or 1/1024 pixel.
int32_t Centroid6(int64_t sum) { return int32_t(((sum >> 4) * 171) >> 6); }

struct Motion {
  uint32_t m;
  int32_t dx, dy;
  uint32_t P;
};

// Compares two shapes over one group. m is the mean point distance in 1/1024 pixel, scaled by W /
// 640: at width 640, six points that each moved 2048 give 12288 * 640 / 3840 = 2048.
Motion GroupMotion(const FfdPoint* p, const FfdPoint* q, int32_t first, int32_t last,
                   int32_t W) {
  uint32_t D = 0;
  int32_t n = last - first + 1, cx = 0, cy = 0;
  for (int32_t i = first; i <= last; ++i) {
    const int64_t ex = int64_t(p[i].x) - q[i].x, ey = int64_t(p[i].y) - q[i].y;
    const uint64_t sq = uint64_t(ex * ex + ey * ey);
    // The squared distance is capped at 32 bits before the root, so one point adds at most 65535,
    // about 64 pixels.
    D += FfdIntSqrt(sq > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sq));
    cx += p[i].x <= q[i].x;
    cy += p[i].y <= q[i].y;
  }
  Motion mo;
  mo.P = D * uint32_t(W);
  mo.m = mo.P / (640u * uint32_t(n));
  // 1 means that all points increased, -1 that none did, and 0 that they disagree. An unmoved
  // group therefore reports -1, not 0.
  mo.dx = cx == 0 ? 1 : cx == n ? -1 : 0;
  mo.dy = cy == 0 ? 1 : cy == n ? -1 : 0;
  return mo;
}

void Revert(FfdPoint* p, const FfdPoint* q, int32_t first, int32_t last, bool x, bool y) {
  for (int32_t i = first; i <= last; ++i) {
    if (x) p[i].x = q[i].x;
    if (y) p[i].y = q[i].y;
  }
}

// Point 25 is derived from its neighbours, so it has to be recomputed whenever 24 or 26 may have
// changed.
void Midpoint25(FfdPoint* p) {
  p[25].x = (p[24].x + p[26].x) >> 1;
  p[25].y = (p[24].y + p[26].y) >> 1;
}

// Damps jitter between tracked frames by putting groups of points back to their previous place q
// when they moved too little or inconsistently. A lost or poor fit (score 0 or above 1300) keeps
// the whole previous shape.
void Stabilise(FfdFitState* s, const FfdPoint* q, int32_t W) {
  FfdPoint* p = s->points;
  const int32_t score = s->score;
  if (score > 1300 || score == 0) {
    std::memcpy(p, q, sizeof(FfdPoint) * FFD_POINTS);
    return;
  }
  int32_t c[4];
  FfdShapeCentres(s, 12, c);
  const int32_t ang = FfdAngle(c[3] - c[1], c[2] - c[0]);
  const int32_t diff = std::abs(ang - s->theta);
  // The eyes are damped only while the eye line is within one degree of s->theta, or when value1
  // is at least 15. The 45952 test catches the wrap at 360 degrees: 46070 against 20 differs by
  // 46050 but is really a tiny turn.
  if (diff < 128 || diff > 45952 || s->value1 >= 15) {
    Motion e1 = GroupMotion(p, q, 12, 17, W), e2 = GroupMotion(p, q, 18, 23, W);
    uint32_t m1 = e1.m, m2 = e2.m;
    if (m1 < 2048) {
      Revert(p, q, 12, 17, true, true);
      // A held eye counts as direction 1, so if the other eye moved wholly in the -1 direction,
      // the opposition test below puts that one back too.
      e1.dx = e1.dy = 1;
    } else {
      FfdStabiliseGroup(s, q, 0, W, m1, e1.dx, e1.dy);
    }
    if (m2 < 2048) {
      Revert(p, q, 18, 23, true, true);
      e2.dx = e2.dy = 1;
    } else {
      FfdStabiliseGroup(s, q, 1, W, m2, e2.dx, e2.dy);
    }
    // When the eyes move in opposite directions, the one with the larger motion is undone. A tie
    // undoes points 12 to 17 here, but neither eye in the vertical test.
    if (e1.dx * e2.dx == -1) {
      if (m1 < m2) Revert(p, q, 18, 23, true, true);
      else Revert(p, q, 12, 17, true, true);
    }
    if (e1.dy * e2.dy == -1) {
      if (m1 < m2) Revert(p, q, 18, 23, true, true);
      if (m2 < m1) Revert(p, q, 12, 17, true, true);
    }
    // Measured again because the reverts above changed the points. An eye that still moves more
    // than twice as far as the other goes back, for example 3100 against 1500. A motion of 0 is
    // excluded, so a fully held eye does not force its partner back.
    m1 = GroupMotion(p, q, 12, 17, W).m;
    m2 = GroupMotion(p, q, 18, 23, W).m;
    if (m2 >= 1 && m2 <= 4095 && m1 >= 2049 && m1 > 2 * m2) Revert(p, q, 12, 17, true, true);
    if (m1 >= 1 && m1 <= 4095 && m2 >= 2049 && m2 > 2 * m1) Revert(p, q, 18, 23, true, true);
  }
  // Below 2048 the group is held. Up to a limit that grows with the width (8192 at 640), only the
  // axes on which the points disagree go back, so a consistent shift passes through.
  for (int32_t first : {0, 6}) {
    const Motion b = GroupMotion(p, q, first, first + 5, W);
    if (b.m < 2048) Revert(p, q, first, first + 5, true, true);
    else if (b.m <= 1024u * uint32_t(W / 80))
      Revert(p, q, first, first + 5, b.dx == 0, b.dy == 0);
  }
  const Motion nose = GroupMotion(p, q, 24, 31, W);
  if (nose.m < 2048) Revert(p, q, 24, 31, true, true);
  else if (nose.m <= 1024u * uint32_t(W / 160)) Revert(p, q, 24, 31, nose.dx == 0, nose.dy == 0);
  // The step above may have put back just one axis of points 24 and 26, so the midpoint is taken
  // after it.
  Midpoint25(p);
  if (GroupMotion(p, q, 32, 46, W).m < 2048) Revert(p, q, 32, 46, true, true);
  if (GroupMotion(p, q, 47, 61, W).m < 3072) Revert(p, q, 47, 61, true, true);
}

int32_t ValueOf(const int32_t* a, const int32_t* w) {
  int64_t sum = 0;
  // The product is formed unsigned so that it wraps at 32 bits instead of being signed overflow;
  // the sum is kept in 64 bits.
  for (int i = 0; i < 24; ++i) sum += int32_t(uint32_t(a[i]) * uint32_t(w[i])) >> 10;
  return int32_t(sum >> 16);
}

}  // namespace

// Holds the axes with mixed direction (dirX or dirY 0) while m is within the limit. At width 1280,
// row 0 has t = 14: up to 14336 the mixed axes go back, and up to 3584 an eye moving consistently
// on both axes goes back completely. A row outside 0 to 9 falls back to points 0 to 5 with limit
// 0.
void FfdStabiliseGroup(FfdFitState* s, const FfdPoint* prev, int32_t row, int32_t width,
                       uint32_t m, int32_t dirX, int32_t dirY) {
  const GroupRow g = (row >= 0 && row <= 9) ? kGroups[row] : GroupRow{0, 5, 0};
  const uint32_t t = uint32_t(g.f * width / 640);
  if (m <= 1024u * t) {
    Revert(s->points, prev, g.first, g.last, dirX == 0, dirY == 0);
    if ((row == 0 || row == 1) && dirX != 0 && dirY != 0 && m <= 256u * t)
      Revert(s->points, prev, g.first, g.last, true, true);
  }
  if (row == 4) Midpoint25(s->points);
}

// Writes x and y of the first eye, then of the second, in whole pixels. selector has no effect.
void FfdShapeCentres(const FfdFitState* s, int32_t selector, int32_t out[4]) {
  (void)selector;
  for (int e = 0; e < 2; ++e) {
    int64_t sx = 0, sy = 0;
    for (int i = 12 + 6 * e; i < 18 + 6 * e; ++i) {
      sx += s->points[i].x;
      sy += s->points[i].y;
    }
    // floor(S / 16) * 171 / 64, the last division truncating
    out[2 * e] = FfdRound(((sx >> 4) * 171) / 64, 10);
    out[2 * e + 1] = FfdRound(((sy >> 4) * 171) / 64, 10);
  }
}

// Prepares r->fit for a new fit: model shape, angle, scales and centre, which FfdPlaceShape then
// turns into points. It returns FFD_FACE_STATE_3 when the placement comes from the face box or the
// eyes are under 22 pixels apart, which callers must tell apart from a memory failure.
int32_t FfdInitShape(FfdFaceRecord* r, const FfdModelLevel* l1, uint32_t k, uint32_t eyeLock) {
  if (!r->fit) {
    r->fit = FbHeapAllocArray<FfdFitState>(r->heap, 1);
    if (!r->fit) return SFB_ERR_NO_MEMORY;
  }
  FfdFitState* s = r->fit;
  // Clears score, points and coefficients of an earlier fit too, so a caller that still needs them
  // must copy them first.
  std::memset(s, 0, sizeof *s);
  const int32_t* mean = l1->placement;
  int64_t E, M;
  if (r->profile == 0 && r->pitch == 0) {
    for (int i = 0; i < FFD_POINTS; ++i) s->model[i] = {mean[2 * i], mean[2 * i + 1]};
    E = l1->eyeDistance;
    M = l1->eyeMouth;
  } else {
    // placement holds three blocks of 124 values: the mean shape, then the offsets for profile and
    // for pitch, both applied in tenths. The stored distances no longer fit the bent shape, so E
    // and M are measured from it below.
    const int32_t* turn = mean + 124;
    const int32_t* nod = mean + 248;
    for (int i = 0; i < 124; ++i) {
      const int32_t v = mean[i] + int32_t(int64_t(turn[i]) * r->profile / 10) -
                        int32_t(int64_t(nod[i]) * r->pitch / 10);
      (&s->model[0].x)[i] = v;
    }
    int64_t e[4] = {0, 0, 0, 0}, lx = 0, ly = 0;
    for (int i = 0; i < 6; ++i) {
      e[0] += s->model[12 + i].x; e[1] += s->model[12 + i].y;
      e[2] += s->model[18 + i].x; e[3] += s->model[18 + i].y;
    }
    for (int i = 0; i < 4; ++i) e[i] = Centroid6(e[i]);
    for (int i = 32; i <= 43; ++i) {
      lx += s->model[i].x;
      ly += s->model[i].y;
    }
    lx /= 12;
    ly /= 12;
    const int64_t ex = e[2] - e[0], ey = e[3] - e[1];
    E = FfdIntSqrt(uint32_t(ex * ex + ey * ey));
    const int64_t mx = (e[0] + e[2]) >> 1, my = (e[1] + e[3]) >> 1;
    M = FfdIntSqrt(uint32_t((lx - mx) * (lx - mx) + (ly - my) * (ly - my)));
  }
  FfdFaceInput& in = r->input;
  if (EyesGiven(in)) {
    s->theta = FfdAngle(in.eye2Y - in.eye1Y, in.eye2X - in.eye1X);
    int32_t roll = s->theta >> 7;
    if (roll > 180) roll -= 360;
    in.roll = roll;
    const int64_t ex = int64_t(in.eye2X) - in.eye1X, ey = int64_t(in.eye2Y) - in.eye1Y;
    const int64_t d = FfdIntSqrt(uint32_t(ex * ex + ey * ey));
    int64_t m;
    if (in.mouthX && in.mouthY) {
      const int64_t cx = (int64_t(in.eye1X) + in.eye2X) / 2, cy = (int64_t(in.eye1Y) + in.eye2Y) / 2;
      const int64_t mx = in.mouthX - cx, my = in.mouthY - cy;
      m = FfdIntSqrt(uint32_t(mx * mx + my * my));
    } else {
      // Without a mouth position, its distance from the eyes is taken as about 1.113 times the eye
      // distance: 100 gives 111.
      m = (d * 72942) >> 16;
    }
    const int64_t E8 = ((E >> 2) + 1) >> 1, M8 = ((M >> 2) + 1) >> 1;
    int64_t sx0, sy0;
    // The factors are over 1024: with eyeLock the shape is placed at about 99% of the measured eye
    // distance, otherwise at about 95%.
    if (eyeLock) {
      sx0 = d * 4096 * 1018 / E8;
      sy0 = m * 4096 * (r->profile ? 990 : 1000) / M8;
    } else {
      sx0 = d * 4096 * 973 / E8;
      sy0 = m * 4096 * 968 / M8;
    }
    const int64_t C = FfdCos(s->theta), S = FfdSin(s->theta);
    // FfdPlaceShape scales along the image axes after rotating, so the two scales are mixed by
    // squared cosine and sine. Upright, scaleX is the eye scale; at 90 degrees it is the mouth
    // scale.
    const int64_t c2 = (((((C >> 1) * (C >> 1)) >> 19) + 1) >> 1);
    const int64_t s2 = (((((S >> 1) * (S >> 1)) >> 19) + 1) >> 1);
    s->scaleX = FfdRound(s2 * sy0 + c2 * sx0, 10);
    s->scaleY = FfdRound(c2 * sy0 + s2 * sx0, 10);
    in.w = int32_t(int64_t(k) * d / 100);
    // The shift by 7 rather than 6 moves the centre half of m from the eye midpoint towards the
    // mouth, following the roll. Upright with m = 100 that is 50 pixels down.
    int64_t cx = (int64_t(in.eye1X + in.eye2X) << 9) + ((-S * m) >> 7);
    int64_t cy = (int64_t(in.eye1Y + in.eye2Y) << 9) + ((C * m) >> 7);
    if (r->profile == 0) cy += 10 * m;
    s->centreX = int32_t(cx);
    s->centreY = int32_t(cy);
    return d < 22 ? FFD_FACE_STATE_3 : 0;
  }
  // No eyes: everything is estimated from the box, with w * 100 / k standing in for the eye
  // distance. For w = 200 and k = 200 that is 100, and mm becomes 111.
  const uint32_t w = uint32_t(in.w), x = uint32_t(in.x), y = uint32_t(in.y);
  s->theta = in.roll * 128 + (in.roll < 0 ? 46080 : 0);
  const uint32_t E32 = uint32_t(((E >> 4) + 1) >> 1);
  const uint32_t ek = E32 * k;
  s->scaleX = int32_t((w * 99800u / ek) << 10);
  s->scaleY = int32_t(uint32_t((uint64_t(w * 101300u / ek) * (r->profile ? 73400u : 74056u)) >> 6));
  const uint32_t mm = uint32_t((uint64_t(w * 100u / k) * 73400u) >> 16);
  s->centreX = int32_t((x + (w >> 1)) << 10);
  s->centreY = int32_t((y + mm) << 10) + (r->profile == 0 ? int32_t(10 * mm) : 0);
  return FFD_FACE_STATE_3;
}

// Rotates the model by theta, scales it along the image axes and adds the centre, giving points in
// 1/1024 pixel. The rotation wraps at 32 bits, while the scaling is done in 64.
void FfdPlaceShape(FfdFitState* s) {
  const int32_t C = FfdCos(s->theta), S = FfdSin(s->theta);
  for (int i = 0; i < FFD_POINTS; ++i) {
    const int32_t x = s->model[i].x, y = s->model[i].y;
    const int32_t rx = FfdRound(int64_t(int32_t(uint32_t(x) * uint32_t(C) - uint32_t(y) * uint32_t(S))), 21);
    const int32_t ry = FfdRound(int64_t(int32_t(uint32_t(x) * uint32_t(S) + uint32_t(y) * uint32_t(C))), 21);
    s->points[i].x = FfdRound(int64_t(s->centreX) * 1024 + int64_t(rx) * s->scaleX, 10);
    s->points[i].y = FfdRound(int64_t(s->centreY) * 1024 + int64_t(ry) * s->scaleY, 10);
  }
  Midpoint25(s->points);
}

// Fits each queued face in turn: place or reuse the shape, run the level-1 passes, refine with
// levels 2 to 4, then stabilise and derive values. A lost face gets state 3 and the loop goes on;
// other failures end it.
int32_t FfdRun(FfdDetector* d, const GT_IMAGE* image) {
  if (!d || !image) return SFB_ERR_BAD_ARGUMENT;
  if (!FbFormatTakes(image->format, FB_FORMAT_LANDMARKS)) return FFD_ERR_BAD_FORMAT;
  if (d->queued->count == 0) return 0;
  // The luma plane is read: it must be there with rows as long as the width needs.
  if (!FbImageRecordFits(image, 1)) return SFB_ERR_BAD_ARGUMENT;
  FbHeap* heap = d->heap;
  int32_t result = 0;
  const int32_t W = image->width, H = image->height;
  for (FfdFaceRecord* r = d->queued->first; r && result == 0; r = r->next) {
    auto prevBlock = FbHeapBlock::Array<FfdPoint>(heap, FFD_POINTS);
    auto* prev = prevBlock.as<FfdPoint>();
    if (!prev) {
      result = SFB_ERR_NO_MEMORY;
      break;
    }
    std::memset(prev, 0, sizeof(FfdPoint) * FFD_POINTS);
    // reduced copies of the image around this face, made by the first large crop
    FfdPyramid pyramid;
    FfdPyramidInit(&pyramid, r->heap);
    const int32_t oldScore = r->fit ? r->fit->score : 0;
    bool fresh = true, fromBox = false, snapped = false, error = false, l2failed = false,
         l3failed = false, lost1 = false;
    int32_t firstPass = 0, endPass = 2;
    // A tracked face with a usable score skips placement. Scores 901 to 1000 get pass 0 again, the
    // others no level-1 pass; missing eyes add one pass in either case.
    if (d->tracking && r->fit && oldScore > 0 && oldScore <= 1300) {
      fresh = false;
      std::memcpy(prev, r->fit->points, sizeof(FfdPoint) * FFD_POINTS);
      if (oldScore >= 901 && oldScore <= 1000) endPass = 1;
      else firstPass = endPass = 2;
    }
    if (SomeEyeZero(r->input)) endPass++;
    int32_t rc = 0;
    if (fresh) {
      rc = FfdInitShape(r, d->levels[0], d->faceWidthFactor, d->eyeLock);
      if (rc == SFB_ERR_NO_MEMORY) {
        result = rc;
        break;
      }
      fromBox = rc == FFD_FACE_STATE_3 && oldScore < 1301;
      FfdPlaceShape(r->fit);
    } else {
      FfdFitState* s = r->fit;
      int32_t c[4];
      FfdShapeCentres(s, 12, c);
      s->theta = FfdAngle(c[3] - c[1], c[2] - c[0]);
      if (EyesGiven(r->input)) {
        const int32_t Dx = (r->input.eye1X + r->input.eye2X) - (c[0] + c[2]);
        const int32_t Dy = (r->input.eye1Y + r->input.eye2Y) - (c[1] + c[3]);
        // Dx and Dy sum both eyes' offsets, so half of each is the mean shift. For 640 by 480, a
        // joint shift needs 4 pixels across and 6 down; one axis alone needs 7 across or 11 down.
        const uint32_t hx = uint32_t(std::abs(Dx >> 1)), hy = uint32_t(std::abs(Dy >> 1));
        const uint32_t uW = uint32_t(W), uH = uint32_t(H);
        bool sx = false, sy = false;
        if ((hx * 2048) / uW >= 11 && (hy * 1024) / uH >= 11) sx = sy = true;
        else if ((hx * 1024) / uW >= 11) sx = true;
        else if ((hy * 512) / uH >= 11) sy = true;
        for (int i = 0; i < FFD_POINTS; ++i) {
          if (sx) s->points[i].x += Dx * 512;
          if (sy) s->points[i].y += Dy * 512;
        }
        if (sx || sy) {
          // Turns off stabilisation for this face, so the jump to the given eyes is not damped.
          snapped = true;
          std::memcpy(prev, s->points, sizeof(FfdPoint) * FFD_POINTS);
        }
      }
    }
    r->state = 0;
    FfdFitState* s = r->fit;
    bool stop = false;
    for (int32_t pass = firstPass; pass < endPass && !stop; ++pass) {
      if (!d->levels[0]) break;
      rc = FfdFitLevel(image, &pyramid, r, d->levels, 1, pass, d->tracking);
      if (rc == SFB_ERR_UNSUPPORTED) {
        r->state = 3;
        s->score = 0;
        lost1 = true;
        stop = true;
      } else if (rc != 0) {
        s->score = 0;
        result = rc;
        error = true;
        stop = true;
      }
    }
    // A face placed without eyes now has fitted ones. They are written to the input and used for a
    // second, tighter placement with another level-1 pass.
    if (!stop && fresh && SomeEyeZero(r->input) && (d->tracking || s->score >= 801)) {
      int32_t c[4];
      FfdShapeCentres(s, 12, c);
      const int32_t score = s->score;
      r->input.eye1X = c[0];
      r->input.eye1Y = c[1];
      r->input.eye2X = c[2];
      r->input.eye2Y = c[3];
      if (fromBox || score <= 900) {
        int64_t mx = 0, my = 0;
        for (int i = 32; i <= 43; ++i) {
          mx += s->points[i].x;
          my += s->points[i].y;
        }
        r->input.mouthX = int32_t(mx / 12 / 1024);
        r->input.mouthY = int32_t(my / 12 / 1024);
      }
      // The new placement zeroes the work state; a face whose derived eyes are too
      // close is lost and keeps the shape of its last level-1 pass instead.
      const FfdFitState fitted = *s;
      rc = FfdInitShape(r, d->levels[0], d->faceWidthFactor, 1);
      if (rc == SFB_ERR_NO_MEMORY) {
        result = rc;
        error = true;
        stop = true;
      } else if (rc == FFD_FACE_STATE_3) {
        *s = fitted;
        s->score = 0;
        r->state = 3;
        stop = true;
        lost1 = true;
      } else {
        FfdPlaceShape(s);
        rc = FfdFitLevel(image, &pyramid, r, d->levels, 1, 0, d->tracking);
        if (rc == SFB_ERR_UNSUPPORTED) {
          r->state = 3;
          stop = true;
          lost1 = true;
        } else if (rc != 0) {
          result = rc;
          error = true;
          stop = true;
        }
      }
    }
    if (!stop) {
      bool abandoned = false;
      for (int32_t level = 2; level <= 4 && !abandoned; ++level) {
        if (!d->levels[level - 1]) continue;
        rc = FfdFitLevel(image, &pyramid, r, d->levels, level, 0, d->tracking);
        if (rc != 0) {
          abandoned = true;
          // A failure at level 2 also rules out the level-3 coefficients, whereas one at level 4
          // leaves both sets allowed.
          if (level == 2) l2failed = true;
          if (level <= 3) l3failed = true;
          if (rc != SFB_ERR_UNSUPPORTED) {
            result = rc;
            error = true;
          }
        }
      }
      if (!abandoned) {
        r->state = 1;
        if (d->eyeLock) {
          int32_t c[4];
          FfdShapeCentres(s, 12, c);
          const int32_t given[4] = {r->input.eye1X, r->input.eye1Y, r->input.eye2X,
                                    r->input.eye2Y};
          for (int e = 0; e < 2; ++e) {
            // Moves each eye, and the six points paired with it in 0 to 11, so that its centre
            // meets the given position. A coordinate of 0 leaves that axis alone.
            const int32_t ddx = given[2 * e] ? (given[2 * e] - c[2 * e]) * 1024 : 0;
            const int32_t ddy = given[2 * e + 1] ? (given[2 * e + 1] - c[2 * e + 1]) * 1024 : 0;
            for (int i = 0; i < 6; ++i) {
              for (int idx : {12 + 6 * e + i, 6 * e + i}) {
                s->points[idx].x += ddx;
                s->points[idx].y += ddy;
              }
            }
          }
        }
      }
    }
    (void)lost1;
    const bool haveL2 = d->levels[1] != nullptr;
    if (!d->tracking) {
      if (haveL2 && !l2failed && !error) {
        FfdShapeCoefficients(r, d->levels, s->coef2, 24, 2);
        s->value1 = ValueOf(s->coef2, kValueW1);
        s->value2 = ValueOf(s->coef2, kValueW2);
      }
    } else {
      // 72 is the 12 + 24 + 36 values requested below, so this single clear relies on coef1, coef2
      // and coef3 lying next to each other.
      std::memset(s->coef1, 0, sizeof(int32_t) * 72);
      // A freshly placed face has an all-zero prev and is skipped. This runs before value1 is
      // recomputed below, so Stabilise does not test the new value.
      if (!snapped && !error && prev[0].x > 0) Stabilise(s, prev, W);
      if (!lost1) FfdShapeCoefficients(r, d->levels, s->coef1, 12, 1);
      if (haveL2 && !l2failed && !error) {
        FfdShapeCoefficients(r, d->levels, s->coef2, 24, 2);
        s->value1 = ValueOf(s->coef2, kValueW1);
        s->value2 = ValueOf(s->coef2, kValueW2);
        if (!l3failed && d->levels[2]) FfdShapeCoefficients(r, d->levels, s->coef3, 36, 3);
      }
    }
    FfdPyramidFree(&pyramid);
  }
  // Runs after a failure too, so every queued face that has a fit gets its points in whole pixels.
  for (FfdFaceRecord* r = d->queued->first; r; r = r->next) {
    if (!r->fit) continue;
    for (int i = 0; i < FFD_POINTS; ++i)
      r->points[i] = {FfdRound(r->fit->points[i].x, 10), FfdRound(r->fit->points[i].y, 10)};
    r->roll = FfdRollDegrees(r->fit->theta);
    r->value1 = r->fit->value1;
    r->value2 = r->fit->value2;
  }
  d->ran = 1;
  return result;
}

// Shape model of the landmark detector: point-distribution projections, alignment
// onto a level's reference shape, the reduced 37-point shape, shape coefficients
// and the square face frame that every level works in.
#include "facelib/landmarks/FfdDetector.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <cstring>

namespace {
// Margin on each side of the face square in 1/65536 of its side, indexed by level - 1. Levels 1
// and 2 add half a side each way, so the frame is twice the face; level 3 gives 1.5 times and
// level 4 1.25 times.
const int32_t kFrameFactor[4] = {32768, 32768, 16384, 8192};
const int32_t kFrameSide[4] = {96, 128, 192, 320};

const int32_t kGroupLip[12] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43};
const int32_t kGroupNose[8] = {24, 25, 26, 27, 28, 29, 30, 31};
const int32_t kGroupEyes[12] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
// This list and the contour list index the reduced 37-point shape; the three above index the full
// 62 points.
const int32_t kGroupMouth[10] = {18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
const int32_t kGroupContour[9] = {28, 29, 30, 31, 32, 33, 34, 35, 36};

FfdPoint Mean2(FfdPoint a, FfdPoint b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
// Rounds down where Mean2 rounds toward zero: a sum of -3 gives -2 here and -1 there.
FfdPoint Mid(FfdPoint a, FfdPoint b) { return {(a.x + b.x) >> 1, (a.y + b.y) >> 1}; }
}  // namespace

// Coefficient k is the dot product of the shape's offset from the mean with mode k. The mean
// carries 16 fractional bits and the points 10, hence the shift by 6. A mode stores its n x values
// first, then its n y values.
void FfdProjectPdm(const FfdPdm& m, const FfdPoint* pts, int32_t K, int32_t* coef) {
  const int32_t n = m.points;
  for (int32_t k = 0; k < K; ++k) {
    const int32_t* v = m.vectors + size_t(k) * 2 * n;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
      sum += int64_t(pts[i].x - (m.mean[i] >> 6)) * v[i] +
             int64_t(pts[i].y - (m.mean[n + i] >> 6)) * v[n + i];
    coef[k] = FfdRound(sum, 10);
  }
}

void FfdRebuildPdm(const FfdPdm& m, const int32_t* coef, int32_t K, FfdPoint* pts) {
  const int32_t n = m.points;
  for (int32_t i = 0; i < n; ++i) {
    // Eight extra bits are kept while the modes add up, and the final 14 bring the sum back to
    // point units: a mean of 64000 becomes 16384000 and ends as 1000, the same as 64000 >> 6.
    int64_t x = int64_t(m.mean[i]) << 8, y = int64_t(m.mean[n + i]) << 8;
    for (int32_t k = 0; k < K; ++k) {
      const int32_t* v = m.vectors + size_t(k) * 2 * n;
      x += int64_t(v[i] >> 4) * (coef[k] >> 4);
      y += int64_t(v[n + i] >> 4) * (coef[k] >> 4);
    }
    pts[i] = {FfdRound(x, 14), FfdRound(y, 14)};
  }
}

// Pulls one feature's points onto what its model can express, by projecting them on K modes and
// rebuilding them in place. Points outside the group stay as they are.
void FfdConstrainGroup(FfdFaceRecord* r, const FfdPdm& model, FfdPoint* pts, int32_t group,
                       int32_t n, int32_t K) {
  (void)r;
  const int32_t* list = nullptr;
  switch (group) {
    case 2: list = kGroupLip; break;
    case 4: list = kGroupNose; break;
    case 8: list = kGroupEyes; break;
    case 10: list = kGroupMouth; break;
    case 11: list = kGroupContour; break;
    default: return;
  }
  // A level without this group has a zeroed model, so a null mean leaves the points unchanged
  // rather than failing.
  if (!model.mean || n > 12 || n != model.points || K > model.modes) return;
  FfdPoint g[12] = {};
  int32_t c[40];
  for (int32_t i = 0; i < n; ++i) g[i] = pts[list[i]];
  FfdProjectPdm(model, g, K, c);
  FfdRebuildPdm(model, c, K, g);
  for (int32_t i = 0; i < n; ++i) pts[list[i]] = g[i];
}

// Least-squares similarity from the points to the reference, with a = scale * cos and b = scale *
// sin in 1/1024. n must be positive. Returns false, with out unwritten, when the scratch buffer
// can't be allocated.
bool FfdAlignShape(FbHeap* heap, const FfdPoint* pts, int32_t n, const int32_t* ref,
                   const int32_t centroid[2], FfdSimilarity* out) {
  auto block = FbHeapBlock::Array<FfdPoint>(heap, uint64_t(n));
  auto* c = block.as<FfdPoint>();
  if (!c) return false;
  int64_t mx = 0, my = 0;
  for (int32_t i = 0; i < n; ++i) {
    mx += pts[i].x;
    my += pts[i].y;
  }
  mx /= n;
  my /= n;
  int64_t S = 0, a = 0, b = 0;
  for (int32_t i = 0; i < n; ++i) {
    c[i] = {int32_t(pts[i].x - mx), int32_t(pts[i].y - my)};
    const int64_t rx = FfdRound(c[i].x, 10), ry = FfdRound(c[i].y, 10);
    S += rx * rx + ry * ry;
    // Reference and point both keep 6 fractional bits here, so a product has 12 and the shift by 2
    // leaves 10. S is in whole pixels squared, so the quotient comes out in 1/1024 and an exact
    // match gives a = 1024.
    const int64_t Rx = ref[2 * i] >> 10, Ry = ref[2 * i + 1] >> 10;
    const int64_t x = c[i].x >> 4, y = c[i].y >> 4;
    a += ((Rx * x) >> 2) + ((Ry * y) >> 2);
    b += ((Ry * x) >> 2) - ((Rx * y) >> 2);
  }
  // S is 0 when the points all round onto their centroid. Coincident points then leave a and b at
  // 0, the case FfdUnalignPoint tests for.
  if (S != 0) {
    a /= S;
    b /= S;
  }
  out->a = int32_t(a);
  out->b = int32_t(b);
  out->tx = int32_t((centroid[0] >> 6) - mx);
  out->ty = int32_t((centroid[1] >> 6) - my);
  return true;
}

// Quarter-turn class of a roll in degrees: -45 to 45 is 0, and the borders are uneven, as -135
// gives 3 but -136 gives 2. Values above 180 fall through to 0.
int32_t FfdTurnClass(int32_t roll) {
  if (roll >= 46 && roll <= 135) return 1;
  if ((roll >= 136 && roll <= 180) || roll < -135) return 2;
  if (roll >= -135 && roll <= -46) return 3;
  return 0;
}

// Image point to frame point, both in 1/1024 pixel; the origin is in whole pixels. With scale
// 2048, a point 100 pixels from the origin lands at 50.
FfdPoint FfdFramePoint(const FfdFrame& f, FfdPoint p) {
  return {int32_t(((int64_t(p.x) - int64_t(f.origin[0]) * 1024) << 10) / f.scale),
          int32_t(((int64_t(p.y) - int64_t(f.origin[1]) * 1024) << 10) / f.scale)};
}

void FfdTurnPoint(int32_t turn, int32_t N, FfdPoint* p) {
  // M is the last pixel, N - 1, so pixel centres map onto pixel centres. For N = 96, turn 1 takes
  // (10, 20) to (20, 85), and turn 3 takes that back to (10, 20).
  const int32_t M = (N << 10) - 1024;
  const FfdPoint q = *p;
  switch (turn) {
    case 1: *p = {q.y, M - q.x}; break;
    case 2: *p = {M - q.x, M - q.y}; break;
    case 3: *p = {M - q.y, q.x}; break;
    default: break;
  }
}

void FfdUnturnPoint(int32_t turn, int32_t N, FfdPoint* p) {
  FfdTurnPoint(turn == 1 ? 3 : turn == 3 ? 1 : turn, N, p);
}

// The shift comes first, then rotation and scale about the frame centre, N * 512 in 1/1024 pixel.
// FfdUnalignPoint has to undo them in the opposite order.
void FfdAlignPoint(const FfdSimilarity& s, int32_t N, FfdPoint* p) {
  const int64_t u = int64_t(p->x) + s.tx - N * 512, w = int64_t(p->y) + s.ty - N * 512;
  p->x = int32_t(((u * s.a) >> 10) + N * 512 - ((w * s.b) >> 10));
  p->y = int32_t(((u * s.b) >> 10) + N * 512 + ((w * s.a) >> 10));
}

void FfdUnalignPoint(const FfdSimilarity& s, int32_t N, FfdPoint* p) {
  const int64_t den = int64_t(s.a) * s.a + int64_t(s.b) * s.b;
  if (den == 0) return;
  // Reciprocal of the squared scale, 1024 for a scale of one. Truncation makes the inverse
  // approximate: with a = 1536 and b = 0, q is 455, and an offset of 1024 that was aligned to 1536
  // comes back as 1023.
  const int64_t q = (int64_t(1) << 30) / den;
  const int64_t X = ((int64_t(p->x) - N * 512) * q) >> 10, Y = ((int64_t(p->y) - N * 512) * q) >> 10;
  const int64_t u = ((X * s.a) >> 10) + ((Y * s.b) >> 10);
  const int64_t w = ((Y * s.a) >> 10) - ((X * s.b) >> 10);
  p->x = int32_t(u + N * 512 - s.tx);
  p->y = int32_t(w + N * 512 - s.ty);
}

// Builds the square frame around the points for a level from 1 to 4. On false, f is left
// unwritten.
bool FfdFrameOf(const FfdPoint* pts, int32_t theta, int32_t level, int32_t N, FfdFrame* f) {
  int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (int i = 0; i < FFD_POINTS; ++i) {
    const int32_t fx = pts[i].x >> 10, fy = pts[i].y >> 10;
    // Negating around the shift rounds up, so the box encloses the points: 1025 gives 1 as a
    // minimum and 2 as a maximum.
    const int32_t cx = -((-pts[i].x) >> 10), cy = -((-pts[i].y) >> 10);
    if (fx < x0) x0 = fx;
    if (fy < y0) y0 = fy;
    if (cx > x1) x1 = cx;
    if (cy > y1) y1 = cy;
  }
  const int64_t ws = int64_t(x1) - x0, hs = int64_t(y1) - y0;
  const int32_t deg = theta >> 7;
  int64_t side, bx = x0, by = y0;
  // The shorter dimension is stretched to a square. The angle, theta with 7 fractional bits,
  // decides whether the top or left edge stays put or the opposite one does.
  if (ws >= hs + 1) {
    side = ws + 1;
    if (deg >= 136 && deg <= 314) by = y1 - side + 1;
  } else {
    side = hs + 1;
    if (deg >= 46 && deg <= 224) bx = x1 - side + 1;
  }
  const int64_t F = kFrameFactor[level - 1];
  const int64_t margin = (F * side) >> 16;
  const int64_t total = side + ((F * side) >> 15);
  // The side with its margins is a 16-bit quantity: refuse frames that would wrap.
  if (total > 32767) return false;
  const int32_t scale = int32_t((int16_t(total) * 1024) / N);
  // Fails when the frame would have to enlarge the image, that is when total is below N. At level
  // 1 a side of 100 gives total 200 and scale 2133; at level 3 it gives 150, less than 192, and is
  // refused.
  if (scale < 1024) return false;
  f->N = N;
  f->origin[0] = int32_t(bx - margin);
  f->origin[1] = int32_t(by - margin);
  f->side = int32_t(total);
  f->scale = scale;
  f->turn = 0;
  return true;
}

// Takes the fitted points through frame, quarter turn and alignment before projecting them, since
// the model's mean is in that aligned frame. Any early return leaves out untouched, and so do
// entries beyond the model's mode count.
void FfdShapeCoefficients(FfdFaceRecord* r, FfdModelLevel* const* table, int32_t* out,
                          int32_t K, int32_t mode) {
  if (mode < 1 || mode > 4 || !r->fit) return;
  const FfdModelLevel* l = table[mode - 1];
  if (!l || !l->reference) return;
  const int32_t N = kFrameSide[mode - 1];
  FfdFrame f;
  if (!FfdFrameOf(r->fit->points, r->fit->theta, mode, N, &f)) return;
  FfdPoint p[FFD_POINTS];
  const int32_t turn = FfdTurnClass(r->input.roll);
  for (int i = 0; i < FFD_POINTS; ++i) {
    p[i] = FfdFramePoint(f, r->fit->points[i]);
    FfdTurnPoint(turn, N, &p[i]);
  }
  FfdSimilarity s;
  if (!FfdAlignShape(r->heap, p, FFD_POINTS, l->reference, l->referenceCentroid, &s)) return;
  for (int i = 0; i < FFD_POINTS; ++i) FfdAlignPoint(s, N, &p[i]);
  if (mode == 1) {
    if (!l->reduced.mean) return;
    FfdPoint red[FFD_REDUCED];
    FfdReducePoints(p, red);
    FfdProjectPdm(l->reduced, red, K < l->reduced.modes ? K : l->reduced.modes, out);
  } else {
    // Level 4 has no full shape model in the built-in tables, so mode 4 ends here without
    // coefficients.
    if (!l->shape.mean) return;
    FfdProjectPdm(l->shape, p, K < l->shape.modes ? K : l->shape.modes, out);
  }
}

// Picks or averages the full points. Points 25, 27, 29, 31, 33, 37 and 45 are dropped, and
// FfdExpandPoints has to construct them again.
void FfdReducePoints(const FfdPoint* p, FfdPoint* r) {
  auto mean4 = [&](int a, int b, int c, int d) {
    return FfdPoint{(p[a].x + p[b].x + p[c].x + p[d].x) / 4, (p[a].y + p[b].y + p[c].y + p[d].y) / 4};
  };
  r[0] = p[0];
  r[1] = mean4(1, 2, 4, 5);
  r[2] = p[3];
  r[3] = p[6];
  r[4] = mean4(7, 8, 10, 11);
  r[5] = p[9];
  r[6] = p[12];
  r[7] = Mean2(p[13], p[14]);
  r[8] = p[15];
  r[9] = Mean2(p[16], p[17]);
  r[10] = p[18];
  r[11] = Mean2(p[19], p[20]);
  r[12] = p[21];
  r[13] = Mean2(p[22], p[23]);
  r[14] = p[24];
  r[15] = p[26];
  r[16] = p[30];
  r[17] = p[28];
  r[18] = p[32];
  r[19] = p[34];
  r[20] = p[35];
  r[21] = p[36];
  r[22] = p[38];
  r[23] = Mean2(p[39], p[40]);
  r[24] = p[41];
  r[25] = Mean2(p[42], p[43]);
  r[26] = p[44];
  r[27] = p[46];
  r[28] = p[47];
  r[29] = Mean2(p[48], p[49]);
  r[30] = Mean2(p[50], p[51]);
  r[31] = Mean2(p[52], p[53]);
  r[32] = p[54];
  r[33] = Mean2(p[55], p[56]);
  r[34] = Mean2(p[57], p[58]);
  r[35] = Mean2(p[59], p[60]);
  r[36] = p[61];
}

// Approximate inverse of FfdReducePoints. The arrays must not overlap, because r is still read
// after p has been partly written.
void FfdExpandPoints(const FfdPoint* r, FfdPoint* p) {
  auto range3 = [&](int a, int b, int c, bool x) {
    const int32_t u = x ? r[a].x : r[a].y, v = x ? r[b].x : r[b].y, w = x ? r[c].x : r[c].y;
    const int32_t lo = u < v ? (u < w ? u : w) : (v < w ? v : w);
    const int32_t hi = u > v ? (u > w ? u : w) : (v > w ? v : w);
    return hi - lo;
  };
  {
    const int32_t sx = range3(0, 1, 2, true), sy = range3(0, 1, 2, false) / 2;
    p[0] = r[0];
    // The four offsets around r[1] cancel, so reducing the result averages back to r[1].
    p[1] = {r[1].x + sx / 3, r[1].y + sy};
    p[2] = {r[1].x - sx / 3, r[1].y + sy};
    p[3] = r[2];
    p[4] = {r[1].x - sx / 4, r[1].y - sy};
    p[5] = {r[1].x + sx / 4, r[1].y - sy};
  }
  {
    const int32_t sx = range3(3, 4, 5, true), sy = range3(3, 4, 5, false) / 2;
    p[6] = r[3];
    p[7] = {r[4].x - sx / 4, r[4].y - sy};
    p[8] = {r[4].x + sx / 4, r[4].y - sy};
    p[9] = r[5];
    p[10] = {r[4].x + sx / 3, r[4].y + sy};
    p[11] = {r[4].x - sx / 3, r[4].y + sy};
  }
  {
    // With r[6].x = 1000, m = 600 and r[8].x = 300, d is 300, h is 200 and a is 180: p[13] lands
    // at x 780, p[17] at 800, and p[14] and p[16] at 450.
    const int32_t m = (r[7].x + r[9].x) / 2, d = m - r[8].x, h = (r[6].x - m) / 2;
    const int32_t a = 3 * d / 5;
    p[12] = r[6];
    p[13] = {m + (a < h ? a : h), r[7].y};
    p[14] = {m - d / 2, r[7].y};
    p[15] = r[8];
    p[16] = {m - d / 2, r[9].y};
    p[17] = {m + h, r[9].y};
  }
  {
    const int32_t m = (r[11].x + r[13].x) >> 1, d = r[12].x - m, h = (m - r[10].x) / 2;
    const int32_t a = 3 * d / 5;
    p[18] = r[10];
    p[19] = {m - h, r[11].y};
    p[20] = {m + d / 2, r[11].y};
    p[21] = r[12];
    p[22] = {m + d / 2, r[13].y};
    p[23] = {m - (a > h ? a : h), r[13].y};
  }
  {
    const int32_t d = r[17].x - r[16].x, q = d / 4;
    p[24] = r[14];
    p[25] = Mid(r[14], r[15]);
    p[26] = r[15];
    p[27] = {r[17].x + q, r[17].y};
    p[28] = r[17];
    p[29] = {r[17].x - d / 2, r[17].y + q};
    p[30] = r[16];
    p[31] = {r[16].x - q, r[16].y};
  }
  auto add = [](FfdPoint a, FfdPoint b) { return FfdPoint{a.x + b.x, a.y + b.y}; };
  auto sub = [](FfdPoint a, FfdPoint b) { return FfdPoint{a.x - b.x, a.y - b.y}; };
  auto divp = [](FfdPoint a, int32_t k) { return FfdPoint{a.x / k, a.y / k}; };
  auto mul = [](FfdPoint a, int32_t k) { return FfdPoint{a.x * k, a.y * k}; };
  p[32] = r[18];
  p[33] = Mid(r[18], r[19]);
  p[34] = r[19];
  p[35] = r[20];
  p[36] = r[21];
  p[37] = Mid(r[21], r[22]);
  p[38] = r[22];
  // p[39] and p[40] sit a third of the way from r[23] to its two neighbours: for x values 6000,
  // 3000 and 0 they get 4000 and 2000, whose mean is r[23] again.
  p[39] = add(r[23], divp(sub(r[22], r[23]), 3));
  p[40] = add(r[24], divp(mul(sub(r[23], r[24]), 2), 3));
  p[41] = r[24];
  p[42] = sub(r[24], divp(mul(sub(r[24], r[25]), 2), 3));
  p[43] = sub(r[25], divp(sub(r[25], r[18]), 3));
  p[44] = r[26];
  // Needs p[33], p[37], p[39] and p[43] from above. The y weights 5, 5, 3 and 3 add up to 16,
  // hence the shift by 4.
  p[45] = {(p[39].x + p[37].x + p[43].x + p[33].x) >> 2,
           (5 * (r[26].y + r[27].y) + 3 * (p[39].y + p[43].y)) >> 4};
  p[46] = r[27];
  p[47] = r[28];
  // Each r point is split into a pair a third of the gap before and after it, and the next pair
  // measures its gap from the last point placed, so the order matters. With r[28] = 0, r[29] =
  // 3000 and r[30] = 7000, the points fall at 2000, 4000, 6000 and 8000.
  p[48] = sub(r[29], divp(sub(r[29], r[28]), 3));
  p[49] = add(r[29], divp(sub(r[29], r[28]), 3));
  p[50] = sub(r[30], divp(sub(r[30], p[49]), 3));
  p[51] = add(r[30], divp(sub(r[30], p[49]), 3));
  p[52] = sub(r[31], divp(sub(r[31], p[51]), 3));
  p[53] = add(r[31], divp(sub(r[31], p[51]), 3));
  p[54] = r[32];
  // This side is built backwards from its end point, since p[58] and p[57] need p[59], and p[56]
  // and p[55] need p[57].
  p[61] = r[36];
  p[60] = add(r[35], divp(sub(r[36], r[35]), 3));
  p[59] = sub(r[35], divp(sub(r[36], r[35]), 3));
  p[58] = sub(r[34], divp(sub(r[34], p[59]), 3));
  p[57] = add(r[34], divp(sub(r[34], p[59]), 3));
  p[56] = add(r[33], divp(sub(p[57], r[33]), 3));
  p[55] = sub(r[33], divp(sub(p[57], r[33]), 3));
}

'use strict';
// The 62-point face layout and the maps from each teacher's points into it.
//   0-5 image-left eyebrow (0 inner end, 1-2 lower edge inner to outer, 3 outer end,
//       4-5 upper edge outer to inner); 6-11 image-right eyebrow (6 inner end, 7-8 upper
//       edge, 9 outer end, 10-11 lower edge)
//   12-17 image-left eye (12 inner corner, 13-14 lower lid, 15 outer corner, 16-17 upper lid)
//   18-23 image-right eye (18 inner corner, 19-20 upper lid, 21 outer corner, 22-23 lower lid)
//   24-26 nose ridge (24 bridge, 25 midpoint of 24 and 26, 26 tip); 27-31 nose base
//   (27 image-right wing .. 31 image-left wing)
//   32-43 outer lips (32 image-left corner, 35 upper centre, 38 image-right corner,
//   41 lower centre); 44-46 line between the lips (left, centre, right)
//   47-61 face contour: 47 image-right temple at eye height, down to 54 chin, up to
//   61 image-left temple

const GROUPS = {
  brows: range(0, 12), eyes: range(12, 24), nose: range(24, 32),
  lips: range(32, 44), innerlip: range(44, 47), contour: range(47, 62),
};

function range(a, b) { const r = []; for (let i = a; i < b; i++) r.push(i); return r; }
const mid = (p, q) => [(p[0] + q[0]) / 2, (p[1] + q[1]) / 2];
const dist = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1]);

// n points spread evenly by arc length along a polyline, both ends included.
function resample(chain, n) {
  const cum = [0];
  for (let i = 1; i < chain.length; i++) cum.push(cum[i - 1] + dist(chain[i - 1], chain[i]));
  const total = cum[cum.length - 1];
  const out = [];
  let j = 0;
  for (let k = 0; k < n; k++) {
    const t = (total * k) / (n - 1);
    while (j < chain.length - 2 && cum[j + 1] < t) j++;
    const seg = cum[j + 1] - cum[j];
    const f = seg > 0 ? Math.min(1, Math.max(0, (t - cum[j]) / seg)) : 0;
    out.push([chain[j][0] + f * (chain[j + 1][0] - chain[j][0]), chain[j][1] + f * (chain[j + 1][1] - chain[j][1])]);
  }
  return out;
}

function eyeCentres(pts) {
  const c = (idx) => {
    let x = 0, y = 0;
    for (const i of idx) { x += pts[i][0]; y += pts[i][1]; }
    return [x / idx.length, y / idx.length];
  };
  return [c(range(12, 18)), c(range(18, 24))];
}

// From the 478 mesh points (468 face + 10 iris).
function fromMesh(m) {
  const p = new Array(62);
  const brow1 = [mid(m[107], m[55]), m[65], m[53], mid(m[70], m[46]), m[63], m[66]];
  const brow2 = [mid(m[336], m[285]), m[296], m[293], mid(m[300], m[276]), m[283], m[295]];
  brow1.forEach((q, i) => { p[i] = q; });
  brow2.forEach((q, i) => { p[6 + i] = q; });
  [133, 153, 144, 33, 160, 158].forEach((k, i) => { p[12 + i] = m[k]; });
  [362, 385, 387, 263, 373, 380].forEach((k, i) => { p[18 + i] = m[k]; });
  p[24] = m[168]; p[26] = m[1]; p[25] = mid(p[24], p[26]);
  [294, 327, 2, 98, 64].forEach((k, i) => { p[27 + i] = m[k]; });
  [61, 40, 37, 0, 267, 270, 291, 321, 314, 17, 84, 91].forEach((k, i) => { p[32 + i] = m[k]; });
  p[44] = mid(m[81], m[178]); p[45] = mid(m[13], m[14]); p[46] = mid(m[311], m[402]);
  const right = resample([454, 323, 361, 288, 397, 365, 379, 378, 400, 377, 152].map((k) => m[k]), 8);
  const left = resample([152, 148, 176, 149, 150, 136, 172, 58, 132, 93, 234].map((k) => m[k]), 8);
  right.forEach((q, i) => { p[47 + i] = q; });
  left.forEach((q, i) => { p[54 + i] = q; });
  const pts = p.map((q) => [q[0], q[1]]);
  // Iris centres: 468 and 473, each given to the eye it lies nearest to.
  const [e1, e2] = eyeCentres(pts);
  let a = m[468], b = m[473];
  if (dist(a, e1) + dist(b, e2) > dist(a, e2) + dist(b, e1)) [a, b] = [b, a];
  return { points: pts, pupils: [[a[0], a[1]], [b[0], b[1]]] };
}

// From the 68-point layout (0-16 jaw from image left to image right, 17-21 and 22-26
// upper edges of the brows, 27-35 nose, 36-47 eyes, 48-67 lips).
function from68(q) {
  const p = new Array(62);
  [39, 40, 41, 36, 37, 38].forEach((k, i) => { p[12 + i] = q[k]; });
  [42, 43, 44, 45, 46, 47].forEach((k, i) => { p[18 + i] = q[k]; });
  const [e1, e2] = eyeCentres(p.map((v) => v || [0, 0]));
  const ed = dist(e1, e2);
  // "Down" is perpendicular to the eye line, towards the mouth.
  const ux = (e2[0] - e1[0]) / ed, uy = (e2[1] - e1[1]) / ed;
  const down = (v, f) => [v[0] - uy * f * ed, v[1] + ux * f * ed];
  // Only the upper brow edge exists: the ends sit half a brow lower, the lower edge a
  // brow height (about 0.12 eye distances) below the upper one.
  const u1 = resample(range(17, 22).map((k) => q[k]), 4); // outer .. inner
  const u2 = resample(range(22, 27).map((k) => q[k]), 4); // inner .. outer
  p[0] = down(u1[3], 0.06); p[1] = down(u1[2], 0.12); p[2] = down(u1[1], 0.12);
  p[3] = down(u1[0], 0.06); p[4] = u1[1]; p[5] = u1[2];
  p[6] = down(u2[0], 0.06); p[7] = u2[1]; p[8] = u2[2];
  p[9] = down(u2[3], 0.06); p[10] = down(u2[2], 0.12); p[11] = down(u2[1], 0.12);
  p[24] = q[27]; p[26] = q[30]; p[25] = mid(p[24], p[26]);
  [35, 34, 33, 32, 31].forEach((k, i) => { p[27 + i] = q[k]; });
  range(48, 60).forEach((k, i) => { p[32 + i] = q[k]; });
  p[44] = mid(q[61], q[67]); p[45] = mid(q[62], q[66]); p[46] = mid(q[63], q[65]);
  // The contour starts at the image-right temple: jaw points 16 .. 8, then 8 .. 0.
  const right = resample(range(8, 17).reverse().map((k) => q[k]), 8);
  const left = resample(range(0, 9).reverse().map((k) => q[k]), 8);
  right.forEach((v, i) => { p[47 + i] = v; });
  left.forEach((v, i) => { p[54 + i] = v; });
  const pts = p.map((v) => [v[0], v[1]]);
  return { points: pts, pupils: eyeCentres(pts) };
}

module.exports = { GROUPS, fromMesh, from68, eyeCentres, dist, mid, resample };

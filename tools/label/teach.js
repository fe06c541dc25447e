'use strict';
// Runs one labelling teacher offline over a list of photographs and writes its raw
// answers as JSON. Started by label.js, once per teacher, in a process of its own
// (the two teachers bundle their own copies of the tensor library).
//
//   node teach.js mesh|landmarks LIST.json OUT.json
//
// LIST.json: {"teachers": DIR, "photos": [{"file": rel, "path": abs}, ...]}.
// Coordinates are image pixels of the stored picture, origin at its top-left corner.

const fs = require('fs');
const path = require('path');
const { decodeRgb } = require('./image.js');

const [, , which, listFile, outFile] = process.argv;
const list = JSON.parse(fs.readFileSync(listFile, 'utf8'));
const modules = path.join(list.teachers, 'node_modules');
const wasmDir = path.join(modules, '@tensorflow/tfjs-backend-wasm/dist') + '/';

// The teachers load their models with fetch(). Answer file:// from disk and refuse
// everything else, so a run can never reach the network.
globalThis.fetch = async (url) => {
  const u = String(url);
  if (!u.startsWith('file://')) throw new Error(`labelling runs offline; refused to fetch ${u}`);
  const data = fs.readFileSync(decodeURIComponent(u.slice('file://'.length)));
  const body = data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
  return {
    ok: true, status: 200, url: u,
    arrayBuffer: async () => body,
    json: async () => JSON.parse(data.toString('utf8')),
    text: async () => data.toString('utf8'),
  };
};

const round = (v) => Math.round(v * 100) / 100;

// --- face mesh teacher ---------------------------------------------------------------

const CROP = 480;

// Cuts a square of side `side` source pixels centred on (cx, cy), turned by `angle`
// (radians, the roll of the eye line) so that the eye line comes out level, and
// scales it to CROP x CROP with bilinear sampling. Returns the RGB bytes and the map
// from crop coordinates back to the image.
function uprightCrop(img, cx, cy, side, angle) {
  const s = side / CROP;
  const c = Math.cos(angle), n = Math.sin(angle);
  const out = new Uint8Array(CROP * CROP * 3);
  const { width: w, height: h, data } = img;
  for (let v = 0; v < CROP; v++) {
    for (let u = 0; u < CROP; u++) {
      const du = (u + 0.5 - CROP / 2) * s, dv = (v + 0.5 - CROP / 2) * s;
      const x = cx + du * c - dv * n - 0.5, y = cy + du * n + dv * c - 0.5;
      const x0 = Math.floor(x), y0 = Math.floor(y), fx = x - x0, fy = y - y0;
      const o = (v * CROP + u) * 3;
      for (let k = 0; k < 3; k++) {
        const at = (xx, yy) => {
          const xi = Math.min(w - 1, Math.max(0, xx)), yi = Math.min(h - 1, Math.max(0, yy));
          return data[(yi * w + xi) * 3 + k];
        };
        const top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
        const bot = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
        out[o + k] = Math.round(top * (1 - fy) + bot * fy);
      }
    }
  }
  const back = (p) => {
    const du = (p[0] - CROP / 2) * s, dv = (p[1] - CROP / 2) * s;
    return [cx + du * c - dv * n, cy + du * n + dv * c];
  };
  return { data: out, back };
}

const meanOf = (pts, idx) => {
  let x = 0, y = 0;
  for (const i of idx) { x += pts[i][0]; y += pts[i][1]; }
  return [x / idx.length, y / idx.length];
};

async function meshTeacher(photos) {
  const H = require(path.join(modules, '@vladmandic/human/dist/human.node-wasm.js'));
  const humanDir = path.join(modules, '@vladmandic/human');
  const human = new H.Human({
    backend: 'wasm', wasmPath: wasmDir, modelBasePath: `file://${humanDir}/models/`,
    debug: false, async: false, warmup: 'none', cacheSensitivity: 0,
    filter: { enabled: false },
    face: {
      enabled: true,
      detector: { rotation: false, maxDetected: 50, skipFrames: 0, skipTime: 0, return: false },
      mesh: { enabled: true }, iris: { enabled: true, skipFrames: 0, skipTime: 0 },
      description: { enabled: true, skipFrames: 0, skipTime: 0 },
      emotion: { enabled: false }, antispoof: { enabled: false }, liveness: { enabled: false },
      attention: { enabled: false }, gear: { enabled: false },
    },
    body: { enabled: false }, hand: { enabled: false }, object: { enabled: false },
    gesture: { enabled: false }, segmentation: { enabled: false },
  });
  await human.load();
  const detect = async (rgb, w, h) => {
    const t = human.tf.tensor4d(rgb, [1, h, w, 3], 'int32');
    const r = await human.detect(t);
    human.tf.dispose(t);
    return r.face;
  };
  const result = {};
  for (const p of photos) {
    const img = decodeRgb(p.path);
    const found = await detect(img.data, img.width, img.height);
    const faces = [];
    for (const f of found) {
      if (!f.mesh || f.mesh.length < 478) continue;
      // Upright crop around the face, then the mesh again on the crop.
      const le = meanOf(f.mesh, [33, 133]), re = meanOf(f.mesh, [362, 263]);
      const angle = Math.atan2(re[1] - le[1], re[0] - le[0]);
      let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
      for (const q of f.mesh.slice(0, 468)) {
        x0 = Math.min(x0, q[0]); x1 = Math.max(x1, q[0]); y0 = Math.min(y0, q[1]); y1 = Math.max(y1, q[1]);
      }
      const side = 1.8 * Math.max(x1 - x0, y1 - y0);
      const crop = uprightCrop(img, (x0 + x1) / 2, (y0 + y1) / 2, side, angle);
      const again = await detect(crop.data, CROP, CROP);
      let best = null, bestD = Infinity;
      for (const g of again) {
        if (!g.mesh || g.mesh.length < 478) continue;
        const m = meanOf(g.mesh, [1, 168]);
        const d = Math.hypot(m[0] - CROP / 2, m[1] - CROP / 2);
        if (d < bestD) { bestD = d; best = g; }
      }
      if (!best || bestD > CROP / 4) continue;
      faces.push({
        box: [round(f.box[0]), round(f.box[1]), round(f.box[2]), round(f.box[3])],
        score: round(f.score),
        roll: round(angle * 180 / Math.PI),
        mesh: best.mesh.map((q) => crop.back(q).map(round)),
        age: round(best.age),
        gender: best.gender,
        genderScore: round(best.genderScore),
      });
    }
    result[p.file] = faces;
  }
  return result;
}

// --- 68-point landmark teacher ---------------------------------------------------------

async function landmarkTeacher(photos) {
  const tf = require(path.join(modules, '@tensorflow/tfjs'));
  const wasm = require(path.join(modules, '@tensorflow/tfjs-backend-wasm'));
  const faceapi = require(path.join(modules, '@vladmandic/face-api/dist/face-api.node-wasm.js'));
  wasm.setWasmPaths(wasmDir);
  await tf.setBackend('wasm');
  await tf.ready();
  const modelDir = path.join(modules, '@vladmandic/face-api/model');
  for (const n of ['ssdMobilenetv1', 'faceLandmark68Net', 'ageGenderNet']) {
    await faceapi.nets[n].loadFromDisk(modelDir);
  }
  const result = {};
  for (const p of photos) {
    const img = decodeRgb(p.path);
    const t = tf.tensor3d(img.data, [img.height, img.width, 3], 'int32');
    const found = await faceapi
      .detectAllFaces(t, new faceapi.SsdMobilenetv1Options({ minConfidence: 0.3, maxResults: 50 }))
      .withFaceLandmarks().withAgeAndGender();
    tf.dispose(t);
    result[p.file] = found.map((f) => {
      const b = f.detection.box;
      return {
        box: [round(b.x), round(b.y), round(b.width), round(b.height)],
        score: round(f.detection.score),
        points: f.landmarks.positions.map((q) => [round(q.x), round(q.y)]),
        age: round(f.age),
        gender: f.gender,
        genderScore: round(f.genderProbability),
      };
    });
  }
  return result;
}

(async () => {
  const run = { mesh: meshTeacher, landmarks: landmarkTeacher }[which];
  if (!run) throw new Error(`unknown teacher '${which}' (mesh or landmarks)`);
  const out = await run(list.photos);
  fs.writeFileSync(outFile, JSON.stringify(out));
})().catch((e) => {
  process.stderr.write(`teach ${which}: ${e.stack || e}\n`);
  process.exit(1);
});

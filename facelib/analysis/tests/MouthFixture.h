// Drawn faces for the mouth tests: a 4:4:4 picture packed into any YUV layout the
// library reads, with eye boxes, a face box and the outer-lip landmarks of a mouth
// drawn where the eyes place the mouth crop.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/facora.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "tools/testsupport/MallocHeap.h"
#include "tools/testsupport/PlaneImage.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace mouthtest {

struct Picture {
  int w, h;
  std::vector<uint8_t> y, cb, cr;
  Picture(int w_, int h_, uint8_t Y, uint8_t Cb, uint8_t Cr)
      : w(w_), h(h_), y((size_t)w_ * h_, Y), cb((size_t)w_ * h_, Cb), cr((size_t)w_ * h_, Cr) {}
  // Inclusive rectangle, clipped to the picture.
  void rect(int x0, int y0, int x1, int y1, uint8_t Y, uint8_t Cb, uint8_t Cr) {
    for (int r = y0 < 0 ? 0 : y0; r <= y1 && r < h; ++r)
      for (int c = x0 < 0 ? 0 : x0; c <= x1 && c < w; ++c) {
        const size_t i = (size_t)r * w + c;
        y[i] = Y;
        cb[i] = Cb;
        cr[i] = Cr;
      }
  }
  // Deterministic texture over the whole picture (for the border cases).
  void noise(uint32_t seed) {
    for (size_t i = 0; i < y.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      y[i] = (uint8_t)(seed >> 24);
      cb[i] = (uint8_t)(seed >> 16);
      cr[i] = (uint8_t)(seed >> 8);
    }
  }
};

// The picture in one of the layouts (even sizes), chroma taken at even positions.
inline std::unique_ptr<orcada::testsupport::PlaneImage> Pack(const Picture& p, uint32_t format) {
  const int w = p.w;
  auto at = [&](const std::vector<uint8_t>& v, size_t x, size_t y) { return v[y * w + x]; };
  return std::make_unique<orcada::testsupport::PlaneImage>(
      format, p.w, p.h, [&, format](int k, size_t i) -> uint8_t {
        switch (format) {
          case GT_FORMAT_YUYV:
          case GT_FORMAT_UYVY: {
            const size_t row = i / (2 * w), b = i % (2 * w), pair = b / 4, pos = b % 4;
            const bool yuyv = format == GT_FORMAT_YUYV;
            if (pos == (yuyv ? 0u : 1u)) return at(p.y, 2 * pair, row);
            if (pos == (yuyv ? 2u : 3u)) return at(p.y, 2 * pair + 1, row);
            if (pos == (yuyv ? 1u : 0u)) return at(p.cb, 2 * pair, row);
            return at(p.cr, 2 * pair, row);
          }
          default: break;
        }
        if (k == 0) return p.y[i];
        switch (format) {
          case GT_FORMAT_NV12:
          case GT_FORMAT_NV21: {
            const size_t row = i / w, b = i % w;
            const bool cbFirst = format == GT_FORMAT_NV12;
            return at((b % 2 == 0) == cbFirst ? p.cb : p.cr, b & ~(size_t)1, 2 * row);
          }
          case GT_FORMAT_YUV420_PLANAR: {
            const size_t cw = w / 2;
            return at(k == 1 ? p.cb : p.cr, 2 * (i % cw), 2 * (i / cw));
          }
          case GT_FORMAT_YUV422_PLANAR: {
            const size_t cw = w / 2;
            return at(k == 1 ? p.cb : p.cr, 2 * (i % cw), i / cw);
          }
          default: return k == 1 ? p.cb[i] : p.cr[i];
        }
      });
}

inline const uint32_t kYuvFormats[] = {
    GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12,
    GT_FORMAT_NV21,          GT_FORMAT_YUYV,          GT_FORMAT_UYVY};

// Colours of the drawn face.
constexpr uint8_t kSkinY = 150, kSkinCb = 110, kSkinCr = 150;
constexpr uint8_t kLipY = 120, kLipCb = 115, kLipCr = 180;
constexpr uint8_t kTeethY = 210, kTeethC = 128;

// An upright face at (ox, oy), scale s: eyes 100 s apart; the eyes place the mouth
// crop (110 s x 70 s) around (mx, my).
struct Face {
  int s, ox, oy;
  int mx, my;  // the mouth's centre as the eyes predict it
  FbFace face{};
  std::vector<SFB_POINT> landmarks = std::vector<SFB_POINT>(SFB_KEYPOINT_SLOTS, SFB_POINT{0, 0});

  Face(int ox_, int oy_, int s_ = 1) : s(s_), ox(ox_), oy(oy_) {
    face.size = sizeof(FbFace);
    face.id = 1;
    face.box = {ox, oy, 200 * s, 250 * s};
    face.eye1 = {ox + 30 * s, oy + 50 * s, 40 * s, 40 * s};
    face.eye2 = {ox + 130 * s, oy + 50 * s, 40 * s, 40 * s};
    const int c1x = face.eye1.x + (face.eye1.w - 1) / 2, c2x = face.eye2.x + (face.eye2.w - 1) / 2;
    const int cy = face.eye1.y + (face.eye1.h - 1) / 2;
    const int d = c2x - c1x;
    mx = (c1x + c2x + 1) / 2;
    my = cy + (((d * 1142) >> 9) + 1) / 2;
    // Outer lip: corners, then the three upper and three lower points.
    auto set = [&](int slot, int x, int y) { landmarks[slot] = {mx + x * s, my + y * s}; };
    set(32, -35, 0);
    set(38, 35, 0);
    set(33, -23, -16);
    set(35, 0, -16);
    set(37, 23, -16);
    set(42, -23, 17);
    set(41, 0, 17);
    set(40, 23, 17);
    face.landmarks = landmarks.data();
    face.slotCount = SFB_KEYPOINT_SLOTS;
  }

  // Lips 70 s wide, each reddest along its middle row; open: a 9 s high opening
  // (teeth) over the middle 50 s, the lips meeting along a darker line beyond it;
  // closed: that line across.
  void draw(Picture& p, bool open) const {
    for (int r = -16 * s; r <= 17 * s; ++r) {
      const int centre = r < 0 ? -9 * s : 9 * s;
      const int fall = 2 * std::abs(r - centre) / s;
      p.rect(mx - 35 * s, my + r, mx + 35 * s, my + r, kLipY, kLipCb, (uint8_t)(kLipCr - fall));
    }
    p.rect(mx - 35 * s, my - s, mx + 35 * s, my + s, 90, 120, 140);
    if (open) p.rect(mx - 25 * s, my - 4 * s, mx + 25 * s, my + 4 * s, kTeethY, kTeethC, kTeethC);
  }
  // Rows of the opening's top and bottom.
  int openTop() const { return my - 4 * s; }
  int openBottom() const { return my + 4 * s; }
};

// A beautifier shell with a counting heap, a bound image and analysis records.
struct Shell {
  orcada::testsupport::CountingHeap heap;
  FbBeautifier fb{};
  std::vector<FbFaceAnalysis> records;
  Shell() { fb.heap = heap.heap(); }
  void bind(const GT_IMAGE& image) {
    fb.bound = image;
    fb.boundWidth = image.width;
    fb.boundHeight = image.height;
  }
  FbFaceAnalysis* record(uint32_t id) {
    records.assign(1, FbFaceAnalysis{});
    records[0].id = id;
    fb.analyses = records.data();
    fb.analysisCount = 1;
    return &records[0];
  }
  void freeContours() {
    for (FbFaceAnalysis& r : records) {
      FbHeapFree(fb.heap, r.upperLip);
      FbHeapFree(fb.heap, r.lowerLip);
      FbHeapFree(fb.heap, r.lipGap);
      r.upperLip = r.lowerLip = r.lipGap = nullptr;
    }
  }
};

// A work record for the face (1024 scales: boxes already in bound-image pixels).
inline FbWorkFace WorkOf(const FbFace& f) {
  FbWorkFace w{};
  w.face = f;
  w.box = f.box;
  w.inUse = 1;
  w.landmarksUsable = 1;
  return w;
}

}  // namespace mouthtest

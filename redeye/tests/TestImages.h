// Pixel buffers in each of the library's formats, built from an 8-bit R, G, B picture,
// with their descriptors and the helpers the tests share.
#pragma once

#include "redeye/redeye.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace redeye_test {

struct Format {
  uint32_t code;
  int samples;
  int sampleBytes;
  const char* name;
};
inline constexpr Format kFormats[] = {{RE_FORMAT_RGB8, 3, 1, "rgb8"},
                                      {RE_FORMAT_RGBA8, 4, 1, "rgba8"},
                                      {RE_FORMAT_RGB16, 3, 2, "rgb16"},
                                      {RE_FORMAT_RGBA16, 4, 2, "rgba16"}};

// An image in one format. Rows carry `pad` bytes of padding (filled with a pattern
// that must never change), the fourth sample a pattern of its own.
struct Image {
  Format format{};
  int width = 0, height = 0, rowBytes = 0;
  std::vector<uint8_t> bytes;
  RE_IMAGE_DESC desc{};

  Image() = default;
  Image(const Image& o) : format(o.format), width(o.width), height(o.height), rowBytes(o.rowBytes), bytes(o.bytes) {
    relink();
  }
  Image& operator=(const Image& o) {
    format = o.format;
    width = o.width;
    height = o.height;
    rowBytes = o.rowBytes;
    bytes = o.bytes;
    relink();
    return *this;
  }
  void relink() {
    std::memset(&desc, 0, sizeof desc);
    desc.size = sizeof(RE_IMAGE_DESC);
    desc.width = width;
    desc.height = height;
    desc.format = format.code;
    desc.rowBytes = rowBytes;
    desc.data = bytes.data();
  }
  // Sample c of pixel (x, y) as a value of full scale 1.0.
  double at(int x, int y, int c) const {
    const uint8_t* p = bytes.data() + static_cast<size_t>(y) * rowBytes +
                       static_cast<size_t>(x) * format.samples * format.sampleBytes;
    if (format.sampleBytes == 1) return p[c] / 255.0;
    uint16_t v;
    std::memcpy(&v, p + 2 * c, 2);
    return v / 65535.0;
  }
  // The picture back as 8-bit R, G, B.
  cv::Mat rgb8() const {
    cv::Mat out(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
          out.at<cv::Vec3b>(y, x)[c] = static_cast<uint8_t>(std::lround(at(x, y, c) * 255.0));
    return out;
  }
};

inline Image makeImage(const cv::Mat& rgb8, const Format& f, int pad = 8) {
  Image img;
  img.format = f;
  img.width = rgb8.cols;
  img.height = rgb8.rows;
  img.rowBytes = rgb8.cols * f.samples * f.sampleBytes + pad;
  img.bytes.assign(static_cast<size_t>(img.rowBytes) * img.height, 0);
  for (int y = 0; y < img.height; ++y) {
    uint8_t* row = img.bytes.data() + static_cast<size_t>(y) * img.rowBytes;
    for (int x = 0; x < img.width; ++x) {
      const cv::Vec3b v = rgb8.at<cv::Vec3b>(y, x);
      for (int c = 0; c < f.samples; ++c) {
        // The fourth sample: a pattern unrelated to the picture.
        const int value = c < 3 ? v[c] : (x * 7 + y * 13) % 256;
        uint8_t* p = row + (static_cast<size_t>(x) * f.samples + c) * f.sampleBytes;
        if (f.sampleBytes == 1) {
          *p = static_cast<uint8_t>(value);
        } else {
          // Low bits that 8-bit data lacks, so that 16-bit paths see 16-bit values.
          const uint16_t wide = static_cast<uint16_t>(value * 257 - ((x + y) % 3) * (value > 0));
          std::memcpy(p, &wide, 2);
        }
      }
    }
    for (int k = img.width * f.samples * f.sampleBytes; k < img.rowBytes; ++k) row[k] = static_cast<uint8_t>(0xA5 ^ k);
  }
  img.relink();
  return img;
}

// Shrinks an 8-bit picture so that its longer side is `side`.
inline cv::Mat shrink(const cv::Mat& rgb8, int side) {
  const double f = static_cast<double>(side) / std::max(rgb8.cols, rgb8.rows);
  cv::Mat out;
  cv::resize(rgb8, out, cv::Size(cvRound(rgb8.cols * f), cvRound(rgb8.rows * f)), 0, 0, cv::INTER_AREA);
  return out;
}

// A region list that frees its entries.
struct RegionList {
  tagRE_LIST head{&head, &head};
  RegionList() = default;
  RegionList(const RegionList&) = delete;
  RegionList& operator=(const RegionList&) = delete;
  ~RegionList() { clear(); }
  void clear() {
    for (tagRE_LIST* p = head.next; p != &head;) {
      tagRE_LIST* next = p->next;
      std::free(p);
      p = next;
    }
    head.next = head.prev = &head;
  }
  bool empty() const { return head.next == &head && head.prev == &head; }
  std::vector<const RE_REGION*> regions() const {
    std::vector<const RE_REGION*> out;
    for (const tagRE_LIST* p = head.next; p != &head; p = p->next) out.push_back(reinterpret_cast<const RE_REGION*>(p));
    return out;
  }
};

inline int32_t detect(const Image& analysis, const Image& full, RegionList& list,
                      uint32_t flags = RE_DETECT_DEFAULT) {
  RE_IMAGE_REF ref{sizeof(RE_IMAGE_REF), 0, &full.desc};
  return ReDetectAutoEx(&analysis.desc, &ref, 0, 0, 0, flags, &list.head);
}

inline int32_t correct(Image& image, RegionList& list) {
  image.relink();
  return ReCorrectRegions(&image.desc, &list.head, 0, 0, 0);
}

// The pixels' rectangle of a region scaled to an image of the given size, grown by
// `margin` pixels of that image.
inline cv::Rect scaledBox(const RE_REGION& r, int width, int height, int margin) {
  const double sx = static_cast<double>(width) / r.frameWidth, sy = static_cast<double>(height) / r.frameHeight;
  cv::Rect box(static_cast<int>(std::floor(r.maskX * sx)) - margin, static_cast<int>(std::floor(r.maskY * sy)) - margin,
               static_cast<int>(std::ceil(r.maskWidth * sx)) + 2 * margin + 1,
               static_cast<int>(std::ceil(r.maskHeight * sy)) + 2 * margin + 1);
  return box & cv::Rect(0, 0, width, height);
}

}  // namespace redeye_test

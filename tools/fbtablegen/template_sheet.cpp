// fbtemplate_sheet <out.png>: decodes every stored template through the library's
// decoder and lays them out on one sheet (plane 1 above plane 2, grey on black).
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/FbTemplates.h"
#include "facelib/retouch/FbImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fbtemplate_sheet <out.png>\n");
    return 2;
  }
  orcada::testsupport::MallocHeap heap;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  FbBeautifier* fb = nullptr;
  if (FbBeautifierCreate(heap.heap(), &c, &fb) != SFB_OK) return 1;
  // Templates side by side in lines no wider than kLine pixels, each in a cell as wide
  // as its frame and as tall as its planes stacked.
  constexpr int kLine = 1800, kGap = 10, kLabel = 22;
  struct Cell {
    uint32_t row;
    GT_IMAGE planes[2];
    int x, y, w, h;
  };
  std::vector<Cell> cells;
  int x = kGap, y = 0, lineHeight = 0;
  for (uint32_t row = 0; row < kFbTemplateCount; ++row) {
    if (!FbTemplateIndex[row].data) continue;
    const FbTemplate* group[1] = {&FbTemplateIndex[row]};
    Cell c{row, {}, 0, 0, 0, 0};
    const int32_t rc = FbDecodeTemplate(fb, 1, group, 0, &c.planes[0], &c.planes[1]);
    if (rc != SFB_OK && rc != SFB_PARTIAL) {
      std::fprintf(stderr, "row %u: %d\n", row, rc);
      return 1;
    }
    for (const GT_IMAGE& g : c.planes)
      if (g.plane[0].data) {
        c.w = std::max(c.w, g.width);
        c.h += g.height + kGap;
      }
    if (x + c.w > kLine && x > kGap) {
      x = kGap;
      y += lineHeight;
      lineHeight = 0;
    }
    c.x = x;
    c.y = y + kLabel;
    x += c.w + 2 * kGap;
    lineHeight = std::max(lineHeight, c.h + kLabel);
    cells.push_back(c);
  }
  cv::Mat sheet(y + lineHeight + kGap, kLine + kGap, CV_8UC1, cv::Scalar(40));
  for (Cell& c : cells) {
    int top = c.y;
    for (GT_IMAGE& g : c.planes) {
      if (!g.plane[0].data) continue;
      const cv::Mat m(g.height, g.width, CV_8UC1, g.plane[0].data, g.plane[0].stride);
      m.copyTo(sheet(cv::Rect(c.x, top, g.width, g.height)));
      top += g.height + kGap;
      FbFreeImage(heap.heap(), &g);
    }
    char label[32];
    std::snprintf(label, sizeof label, "row %u", c.row);
    cv::putText(sheet, label, {c.x, c.y - 6}, cv::FONT_HERSHEY_SIMPLEX, 0.5, 255);
  }
  FbDestroy(fb);
  return cv::imwrite(argv[1], sheet) ? 0 : 1;
}

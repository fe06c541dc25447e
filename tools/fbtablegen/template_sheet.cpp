// fbtemplate_sheet <out.png>: decodes every stored template through the library's
// decoder and lays them out on one sheet (plane 1 above plane 2, grey on black).
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/FbTemplates.h"
#include "facelib/retouch/FbImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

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
  cv::Mat sheet(2 * 140 + 30, 6 * 220, CV_8UC1, cv::Scalar(40));
  int col = 0;
  for (uint32_t row = 0; row < kFbTemplateCount; ++row) {
    if (!FbTemplateIndex[row].data) continue;
    const FbTemplate* group[1] = {&FbTemplateIndex[row]};
    GT_IMAGE planes[2] = {};
    const int32_t rc = FbDecodeTemplate(fb, 1, group, 0, &planes[0], &planes[1]);
    if (rc != SFB_OK && rc != SFB_PARTIAL) {
      std::fprintf(stderr, "row %u: %d\n", row, rc);
      return 1;
    }
    for (int p = 0; p < 2; ++p) {
      const GT_IMAGE& g = planes[p];
      if (!g.plane[0].data) continue;
      const cv::Mat m(g.height, g.width, CV_8UC1, g.plane[0].data, g.plane[0].stride);
      m.copyTo(sheet(cv::Rect(col * 220 + 5, 25 + p * 140, g.width, g.height)));
      FbFreeImage(heap.heap(), &planes[p]);
    }
    char label[32];
    std::snprintf(label, sizeof label, "row %u", row);
    cv::putText(sheet, label, {col * 220 + 5, 17}, cv::FONT_HERSHEY_SIMPLEX, 0.5, 255);
    ++col;
  }
  FbDestroy(fb);
  return cv::imwrite(argv[1], sheet) ? 0 : 1;
}

// Development command for the face detection of libfacora: detects the faces of
// each photograph given and prints them; with -o DIR it also writes each
// photograph with its face boxes and eyes drawn into DIR. A photograph that cannot
// be read (missing, not an image, larger than OpenCV's pixel limit) or whose
// detection fails is reported on standard error, and the exit status is then 1.
#include "facelib/facora.h"
#include "facelib/tests/PhotoSupport.h"

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string outDir;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
    outDir = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: fddev [-o DIR] PHOTO...\n");
    return 2;
  }
  _SFB_ENGINE* engine = nullptr;
  if (SfbEngineCreate(&engine) != SFB_OK) {
    std::fprintf(stderr, "fddev: cannot create the face engine\n");
    return 1;
  }
  const SfbEngineOps* t = SfbEngineTable(engine);
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    Yuv420Photo photo;
    cv::Mat bgr;
    try {
      bgr = cv::imread(argv[i], cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
      // OpenCV refuses images over its pixel limit (CV_IO_MAX_IMAGE_PIXELS) this way.
      std::fprintf(stderr, "fddev: cannot read %s: OpenCV refused it (%s)\n", argv[i],
                   e.err.c_str());
      ++failures;
      continue;
    }
    if (bgr.empty()) {
      std::fprintf(stderr, "fddev: cannot read %s (missing, or not an image OpenCV decodes)\n",
                   argv[i]);
      ++failures;
      continue;
    }
    ToYuv420(bgr, &photo);
    SFB_FACE* faces = nullptr;
    int32_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t rc = t->DetectFaces(engine, &photo.image, &faces, &n);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s %dx%d: result %d, %d faces, %.1f ms\n", argv[i], photo.width, photo.height, rc,
                n, ms);
    if (rc < 0) {
      std::fprintf(stderr, "fddev: detection failed on %s with result %d\n", argv[i], rc);
      ++failures;
    }
    cv::Mat draw;
    if (!outDir.empty()) draw = bgr;
    for (int k = 0; k < n; ++k) {
      const SFB_FACE& f = faces[k];
      std::printf("  face %d: box %d %d %d %d roll %d profile %d eyes (%d,%d) (%d,%d) mouth (%d,%d)\n",
                  f.id, f.x, f.y, f.w, f.h, f.roll, f.profileAngle, f.eye1X, f.eye1Y, f.eye2X,
                  f.eye2Y, f.mouthX, f.mouthY);
      if (!draw.empty()) {
        cv::rectangle(draw, cv::Rect(f.x, f.y, f.w, f.h), cv::Scalar(0, 255, 0), 2);
        cv::circle(draw, {f.eye1X, f.eye1Y}, 4, cv::Scalar(255, 0, 0), -1);
        cv::circle(draw, {f.eye2X, f.eye2Y}, 4, cv::Scalar(0, 0, 255), -1);
        cv::circle(draw, {f.mouthX, f.mouthY}, 4, cv::Scalar(0, 255, 255), -1);
        cv::putText(draw, std::to_string(f.id), {f.x, f.y - 4}, cv::FONT_HERSHEY_SIMPLEX, 0.8,
                    cv::Scalar(0, 255, 0), 2);
      }
    }
    if (!draw.empty()) {
      std::string name = argv[i];
      name = name.substr(name.find_last_of('/') + 1);
      cv::imwrite(outDir + "/" + name + ".jpg", draw);
    }
    t->FreeFaceList(engine, faces, n);
  }
  t->Destroy(engine);
  return failures ? 1 : 0;
}

// The four-face test photograph (face-api sample6) widened to 4000 pixels (12
// megapixels) as studio-range YUV 4:2:0, with its labelled faces scaled with it; made
// once per benchmark program. ok is false without the test photographs.
#pragma once

#include "facelib/beautifier/tests/SmoothPhotos.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <exception>
#include <vector>

namespace fourfaces {

struct Scene {
  Yuv420Photo photo;
  std::vector<orcada::testdata::FaceLabel> faces;
  bool ok = false;
  Scene() {
    namespace td = orcada::testdata;
    try {
      const td::LabelSet labels = td::loadLabels();
      for (const td::PhotoLabels& p : labels.photos) {
        if (p.file != "original/face-api/sample6.jpg") continue;
        const cv::Mat bgr = td::loadPhoto(p.file);
        const double k = 4000.0 / bgr.cols;
        cv::Mat big;
        cv::resize(bgr, big, cv::Size(4000, (int)std::lround(bgr.rows * k)), 0, 0, cv::INTER_CUBIC);
        ToYuv420(big, &photo);
        for (td::FaceLabel l : p.faces) {
          for (double& v : l.box) v *= k;
          for (td::Point& q : l.points) q.x *= k, q.y *= k;
          for (td::Point& q : l.pupils) q.x *= k, q.y *= k;
          faces.push_back(l);
        }
        ok = faces.size() == 4;
      }
    } catch (const std::exception&) {
      ok = false;
    }
  }
};

inline Scene& TheScene() {
  static Scene s;
  return s;
}

}  // namespace fourfaces

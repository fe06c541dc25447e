// Synthetic portraits for the red-eye tests: a shaded face with eyes, brows, nose,
// red lips, hair and a shirt of a chosen colour, drawn as 8-bit R, G, B. Everything
// is drawn from the face's centre and width, so the tests know where each part is.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace redeye_test {

struct Portrait {
  int width = 640;         // image size
  int height = 720;
  double faceWidth = 300;  // face oval width (height is 1.3 x)
  cv::Scalar skin{214, 168, 140};
  cv::Scalar pupil{190, 25, 30};   // red eye by default
  cv::Scalar iris{96, 70, 52};
  cv::Scalar lips{186, 52, 62};
  cv::Scalar shirt{200, 24, 30};
  bool catchLight = true;
  unsigned seed = 7;
};

// Where the drawn parts are (pixels of the image).
struct FaceLayout {
  cv::Point2d center;           // face centre
  cv::Point2d eye[2];           // image-left eye first
  double pupilRadius = 0;
  double irisRadius = 0;
  cv::Point2d catchLight[2];
  double catchRadius = 0;
  cv::Rect lips;
  cv::Rect shirt;
};

inline FaceLayout layoutOf(const Portrait& s) {
  FaceLayout l;
  const double w = s.faceWidth;
  l.center = cv::Point2d(s.width / 2.0, s.height * 0.42);
  for (int i = 0; i < 2; ++i) l.eye[i] = cv::Point2d(l.center.x + (i == 0 ? -0.2 : 0.2) * w, l.center.y - 0.12 * w);
  l.irisRadius = 0.052 * w;
  l.pupilRadius = 0.026 * w;
  l.catchRadius = 0.008 * w;
  for (int i = 0; i < 2; ++i) l.catchLight[i] = l.eye[i] + cv::Point2d(0.009 * w, -0.009 * w);
  l.lips = cv::Rect(cvRound(l.center.x - 0.16 * w), cvRound(l.center.y + 0.33 * w), cvRound(0.32 * w),
                    cvRound(0.09 * w));
  const int shirtTop = cvRound(l.center.y + 0.65 * w * 1.3 / 1.3 + 0.1 * w);
  l.shirt = cv::Rect(0, shirtTop, s.width, s.height - shirtTop);
  return l;
}

// The portrait as 8-bit R, G, B (CV_8UC3).
inline cv::Mat drawFace(const Portrait& s) {
  const FaceLayout l = layoutOf(s);
  const double w = s.faceWidth;
  cv::Mat img(s.height, s.width, CV_8UC3, cv::Scalar(150, 160, 170));
  auto pt = [](cv::Point2d p) { return cv::Point(cvRound(p.x * 16), cvRound(p.y * 16)); };
  auto sz = [](double a, double b) { return cv::Size(cvRound(a * 16), cvRound(b * 16)); };
  const int sh = 4;  // fractional bits of the drawing calls
  // Shirt and neck.
  cv::rectangle(img, l.shirt, s.shirt, cv::FILLED);
  cv::ellipse(img, pt(l.center + cv::Point2d(0, 0.62 * w)), sz(0.2 * w, 0.3 * w), 0, 0, 360, s.skin * 0.9,
              cv::FILLED, cv::LINE_AA, sh);
  // Hair behind the face, the face oval, shaded towards its edge.
  cv::ellipse(img, pt(l.center - cv::Point2d(0, 0.1 * w)), sz(0.62 * w, 0.78 * w), 0, 0, 360,
              cv::Scalar(50, 36, 28), cv::FILLED, cv::LINE_AA, sh);
  for (int k = 10; k >= 1; --k) {
    const double f = k / 10.0;
    const double shade = 0.78 + 0.22 * (1.0 - f * f);
    cv::ellipse(img, pt(l.center), sz(0.5 * w * (0.6 + 0.4 * f), 0.65 * w * (0.6 + 0.4 * f)), 0, 0, 360,
                s.skin * shade, cv::FILLED, cv::LINE_AA, sh);
  }
  // Brows, eye sockets, eyes.
  for (int i = 0; i < 2; ++i) {
    const cv::Point2d e = l.eye[i];
    cv::ellipse(img, pt(e - cv::Point2d(0, 0.11 * w)), sz(0.11 * w, 0.03 * w), 0, 180, 360,
                cv::Scalar(60, 42, 32), cvRound(0.028 * w), cv::LINE_AA, sh);
    cv::ellipse(img, pt(e), sz(0.12 * w, 0.06 * w), 0, 0, 360, s.skin * 0.72, cv::FILLED, cv::LINE_AA, sh);
    cv::ellipse(img, pt(e), sz(0.09 * w, 0.04 * w), 0, 0, 360, cv::Scalar(236, 232, 228), cv::FILLED,
                cv::LINE_AA, sh);
    cv::circle(img, pt(e), cvRound(l.irisRadius * 16), s.iris, cv::FILLED, cv::LINE_AA, sh);
    cv::circle(img, pt(e), cvRound(l.pupilRadius * 16), s.pupil, cv::FILLED, cv::LINE_AA, sh);
    if (s.catchLight)
      cv::circle(img, pt(l.catchLight[i]), cvRound(l.catchRadius * 16), cv::Scalar(252, 252, 252), cv::FILLED,
                 cv::LINE_AA, sh);
    cv::ellipse(img, pt(e), sz(0.095 * w, 0.045 * w), 0, 180, 360, cv::Scalar(40, 30, 26), cvRound(0.012 * w),
                cv::LINE_AA, sh);
  }
  // Nose shadow and nostrils.
  cv::line(img, pt(l.center + cv::Point2d(0.03 * w, -0.05 * w)), pt(l.center + cv::Point2d(0.045 * w, 0.15 * w)),
           s.skin * 0.8, cvRound(0.025 * w), cv::LINE_AA, sh);
  for (int i = -1; i <= 1; i += 2)
    cv::ellipse(img, pt(l.center + cv::Point2d(i * 0.045 * w, 0.19 * w)), sz(0.022 * w, 0.012 * w), 0, 0, 360,
                s.skin * 0.55, cv::FILLED, cv::LINE_AA, sh);
  // Lips.
  const cv::Point2d lc(l.lips.x + l.lips.width / 2.0, l.lips.y + l.lips.height / 2.0);
  cv::ellipse(img, pt(lc), sz(l.lips.width / 2.0, l.lips.height / 2.0), 0, 0, 360, s.lips, cv::FILLED,
              cv::LINE_AA, sh);
  cv::line(img, pt(lc - cv::Point2d(l.lips.width / 2.0 - 2, 0)), pt(lc + cv::Point2d(l.lips.width / 2.0 - 2, 0)),
           s.lips * 0.6, 2, cv::LINE_AA, sh);
  // A little blur and sensor noise, the same for a given seed.
  cv::GaussianBlur(img, img, cv::Size(), 1.0);
  cv::Mat noise(img.size(), CV_16SC3);
  cv::RNG rng(s.seed);
  rng.fill(noise, cv::RNG::NORMAL, 0, 2.0);
  cv::Mat wide;
  img.convertTo(wide, CV_16SC3);
  wide += noise;
  wide.convertTo(img, CV_8UC3);
  return img;
}

}  // namespace redeye_test

// Decoding of the BlazeFace-family networks the detector runs, as pure functions
// over the network's output tensors, and the merging of the faces found in several
// searched copies of an image.
//
// A network of input side S (256 for the back model, 128 for the front one) gives
// two groups of anchors: 512 on a 16 x 16 grid of cells S / 16 pixels wide (2 per
// cell) and 384 on an 8 x 8 grid of cells S / 8 wide (6 per cell), in row-major
// cell order. Each anchor has a score (a logit) and 16 regressors in input pixels:
// the box centre as an offset from the anchor's centre, the box width and height,
// then six key points as offsets from the anchor's centre: the image-left eye of
// the upright face, the other eye, the nose tip, the mouth centre and the two ear
// points (image-left first).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace fd {

constexpr int kAnchorsFine = 512;   // 16 x 16 cells, 2 each
constexpr int kAnchorsCoarse = 384; // 8 x 8 cells, 6 each
constexpr int kRegressors = 16;

enum KeyPoint { kEye1 = 0, kEye2, kNose, kMouth, kEar1, kEar2, kKeyPoints };

// One face in the pixel frame of whatever it was found in.
struct KeyFace {
  float score = 0;          // 0..1
  cv::Point2f centre;       // of the (square) face box
  float side = 0;           // box side
  cv::Point2f pt[kKeyPoints];
  int angle = 0;            // the search angle it was found at
};

// The output tensors of one run: scores and regressors of both anchor groups.
struct AnchorOutputs {
  const float* scoresFine = nullptr;    // 512
  const float* boxesFine = nullptr;     // 512 x 16
  const float* scoresCoarse = nullptr;  // 384
  const float* boxesCoarse = nullptr;   // 384 x 16
};

// Every anchor whose score reaches minScore, in input pixels.
std::vector<KeyFace> DecodeAnchors(const AnchorOutputs& out, int inputSide, float minScore);

// The face mapped by an affine map (a similarity: rotation, scale, shift).
KeyFace MapFace(const KeyFace& f, const cv::Matx23d& m);

// Weighted non-maximum suppression: the strongest face takes every other whose box
// overlaps it by more than minOverlap (intersection over union, boxes upright in
// the common frame) or lies inside it for 60 % of its own area, or holds it so; the group's box is their score-weighted mean, and so are its
// key points, over the members whose eye line agrees with the strongest's within
// 45 degrees (a face seen at the wrong turn names its eyes differently). The
// result is ordered by score, strongest first.
std::vector<KeyFace> MergeFaces(std::vector<KeyFace> faces, float minOverlap);

// In-plane roll in whole degrees (-179..180), clockwise on screen, from the eyes.
int RollOf(const KeyFace& f);

// Out-of-plane turn from the key points: 0 for a face seen from the front (or three
// quarters), 90 for a face looking toward the image's left, -90 toward its right.
// nose: the nose tip's offset from the eyes' midpoint along the eye line, in eye
// distances (negative toward the first eye), given back for measurement.
// The nose offset beyond which a face counts as a profile.
constexpr float kProfileNose = 0.5f;
int ProfileOf(const KeyFace& f, float* nose = nullptr);

// A face that cannot be passed on: a box side under a pixel, eyes that (nearly)
// coincide, or values that are not finite.
bool Degenerate(const KeyFace& f);

}  // namespace fd

// Landmark detector: fits the 62 facial landmarks of each face handed in with its
// box and eye centres, on an 8-bit grey (luma) plane. Integer arithmetic only.
//
// Public surface: FfdLibGet (library table {version, caller-memory heap, create}),
// the detector object with its ten operations, the per-face input and record.
#pragma once

#include "facelib/facora.h"

#include <cstddef>
#include <cstdint>

enum {
  FFD_FACE_STATE_2 = 101,
  FFD_FACE_STATE_3 = 102,
  FFD_ERR_BAD_FORMAT = -7,
  FFD_ERR_NO_FACE = -102,
  FFD_ERR_FACE_TOO_LARGE = -103
};
enum { FFD_FLAG_EYE_LOCK = 1u, FFD_FLAG_TRACKING = 2u };
enum { FFD_POINTS = 62, FFD_REDUCED = 37, FFD_FEATURES = 72, FFD_MAX_AGE = 30 };

struct FfdPoint {
  int32_t x, y;
};

struct FfdVersion {
  uint32_t size;  // 64
  uint32_t version[4];
  uint32_t zero0;
  uint32_t features;
  uint32_t zero1;
  const char* buildDate;
  const char* title;
  const void* none;
  const uint32_t* formats;  // zero-terminated list of the accepted image formats
};
static_assert(sizeof(FfdVersion) == 64, "FfdVersion is 64 bytes");

struct FfdConfig {
  uint32_t size;  // 12
  uint32_t flags;
  uint32_t levels;  // 0 = 4
};
static_assert(sizeof(FfdConfig) == 12, "FfdConfig is 12 bytes");

struct FfdFaceInput {
  int32_t size;  // 60
  int32_t x, y, w, h;
  int32_t roll;
  int32_t eye1X, eye1Y, eye2X, eye2Y;
  int32_t id;
  int32_t mouthX, mouthY;
  int32_t profile;
  int32_t pitch;
};
static_assert(sizeof(FfdFaceInput) == 60, "FfdFaceInput is 60 bytes");

// Work state of one face's fit (334 words).
struct FfdFitState {
  int32_t theta;  // 1/128 degree, 0..46079
  int32_t scaleX, scaleY;
  int32_t centreX, centreY;  // 1/1024 pixel
  FfdPoint model[FFD_POINTS];   // model units
  FfdPoint points[FFD_POINTS];  // image, 1/1024 pixel
  int32_t reserved[6];
  int32_t value1, value2;
  int32_t score;
  int32_t coef1[12];
  int32_t coef2[24];
  int32_t coef3[36];
};
static_assert(sizeof(FfdFitState) == 334 * 4, "FfdFitState is 334 words");

struct FfdFaceRecord {
  uint32_t age;
  uint32_t state;
  FfdFaceInput input;  // profile and pitch words unused here
  uint32_t reserved0[3];
  FfdFitState* fit;
  FbHeap* heap;
  FfdPoint points[FFD_POINTS];  // whole pixels
  int32_t roll, value1, value2;
  int32_t profile, pitch;
  uint32_t reserved1;
  FfdFaceRecord* next;
};
static_assert(sizeof(FfdFaceRecord) == 624, "FfdFaceRecord is 624 bytes");
static_assert(offsetof(FfdFaceRecord, fit) == 80 && offsetof(FfdFaceRecord, points) == 96 &&
                  offsetof(FfdFaceRecord, next) == 616,
              "FfdFaceRecord layout");

struct FfdFaceList {
  uint32_t count;
  FfdFaceRecord* first;
  FfdFaceRecord* last;
};

// ---- model levels ------------------------------------------------------------

// Point-distribution model over n points: mean (n x, then n y) and modes (n x
// weights, then n y weights), 1/65536 pixel.
struct FfdPdm {
  int32_t points;
  int32_t modes;
  const int32_t* mean;
  const int32_t* vectors;
};

struct FfdStump {
  uint16_t x, y, width, height;
  uint8_t type;  // 1..4
  uint8_t unused[3];
  int32_t threshold;
  int32_t vote;
};
static_assert(sizeof(FfdStump) == 20, "FfdStump is 20 bytes");

struct FfdKeyClassifier {
  FfdStump stumps[35];
  int32_t bias;
  int32_t window[4];  // x extent before, y extent before, x scan count, y scan count
};

struct FfdSparseStage {
  int32_t outputs;        // reduced points moved
  int32_t features;       // even count: pairs (f_even, f_odd)
  const int32_t* outputList;
  const int32_t* featureList;  // indices into the 37 x 72 feature vector
  const int16_t* weights;      // per pair: four rows of one weight per output
};

struct FfdModelLevel {
  int32_t level;
  int32_t frame;  // N
  // level 1
  int32_t eyeDistance, eyeMouth;
  const int32_t* placement;  // mean, turn mode, nod mode: 3 x 124, model units
  const int32_t* reducedLimits;
  const int32_t* paramLimits;
  FfdPdm reduced;
  int32_t reducedCentroid[2];  // 1/1024 pixel
  const int32_t* appearanceMean;     // 2664, 16.16
  const int32_t* appearanceModes;    // 6 x 2664
  const int32_t* appearanceWeights;  // 6 x 2664
  FfdPdm mouthGroup, contourGroup;
  FfdSparseStage stages[4];  // 20, 13, 17, 8 outputs
  // per point (37 at level 1, 62 otherwise)
  const uint8_t* orientation;
  const uint8_t* regress;
  const uint8_t* use;
  const int32_t* templates;   // 72 per searched point, in point order
  const int32_t* ranges;      // {rx, ry} per searched point
  const int32_t* regression;  // 2 x 72 per regressed point, in point order
  // levels 2..4
  const int32_t* shapeLimits;
  FfdPdm shape;
  FfdPdm eyes, lips, nose;
  const FfdKeyClassifier* eyeKeys;    // 16
  const FfdKeyClassifier* mouthKeys;  // 12
  const int32_t* reference;           // 62 x {x, y}, 1/65536 pixel of the frame
  int32_t referenceCentroid[2];
};

// Fills the descriptor of level 1..4 from the built-in tables; 0 or -6.
int32_t FfdFillLevel(int32_t level, FfdModelLevel* out);

// ---- the detector ---------------------------------------------------------------

struct FfdDetector;
struct FfdDetectorOps {
  void (*Destroy)(FfdDetector* d);
  int32_t (*AddFace)(FfdDetector* d, const FfdFaceInput* face);
  uint32_t (*GetFaceCount)(FfdDetector* d);
  FfdFaceInput* (*GetFace)(FfdDetector* d, int32_t index);
  int32_t (*FindFace)(FfdDetector* d, int32_t id);
  int32_t (*Run)(FfdDetector* d, const GT_IMAGE* image);
  int32_t (*GetPoints)(FfdDetector* d, int32_t index, int32_t** points, uint32_t* count);
  int32_t (*GetFaceValues)(FfdDetector* d, int32_t index, int32_t* roll, int32_t* v1,
                           int32_t* v2);
  void (*Flush)(FfdDetector* d);
  void (*Reset)(FfdDetector* d);
};

struct FfdDetector {
  const FfdDetectorOps* ops;
  FbHeap* heap;
  uint32_t ownsHeap;
  uint32_t faceWidthFactor;
  FfdModelLevel* levels[4];
  FfdFaceList* queued;
  FfdFaceList* tracked;
  uint32_t eyeLock;
  uint32_t tracking;
  uint32_t levelCount;
  uint32_t ran;
};

struct FfdLibrary {
  const FfdVersion* (*GetVersion)();
  int32_t (*CreateHeap)(void* memory, uint32_t size, FbHeap** out);
  int32_t (*Create)(FbHeap* heap, const FfdConfig* config, FfdDetector** out);
};

extern "C" {
FACORA_API const FfdLibrary* FfdLibGet();
FACORA_API int32_t FfdCreateHeap(void* memory, uint32_t size, FbHeap** out);
}

const FfdVersion* FfdGetVersion();
int32_t FfdCreate(FbHeap* heap, const FfdConfig* config, FfdDetector** out);
void FfdDestroy(FfdDetector* d);
int32_t FfdAddFace(FfdDetector* d, const FfdFaceInput* face);
uint32_t FfdGetFaceCount(FfdDetector* d);
FfdFaceInput* FfdGetFace(FfdDetector* d, int32_t index);
int32_t FfdFindFace(FfdDetector* d, int32_t id);
int32_t FfdRun(FfdDetector* d, const GT_IMAGE* image);
int32_t FfdGetPoints(FfdDetector* d, int32_t index, int32_t** points, uint32_t* count);
int32_t FfdGetFaceValues(FfdDetector* d, int32_t index, int32_t* roll, int32_t* v1, int32_t* v2);
void FfdFlush(FfdDetector* d);
void FfdReset(FfdDetector* d);

// ---- fixed-point helpers and the fitting steps -------------------------------------

int32_t FfdRound(int64_t v, int k);  // R_k
uint32_t FfdIntSqrt(uint32_t n);
int32_t FfdCos(int32_t a);  // 16.16, a in 1/128 degree
int32_t FfdSin(int32_t a);
int32_t FfdAngle(int32_t dy, int32_t dx);
const int32_t (&FfdCosTableRef())[361];

int32_t FfdInitShape(FfdFaceRecord* r, const FfdModelLevel* l1, uint32_t k, uint32_t eyeLock);
void FfdPlaceShape(FfdFitState* s);
void FfdShapeCentres(const FfdFitState* s, int32_t selector, int32_t out[4]);
void FfdStabiliseGroup(FfdFitState* s, const FfdPoint* prev, int32_t row, int32_t width,
                       uint32_t m, int32_t dirX, int32_t dirY);
int32_t FfdRollDegrees(int32_t theta);

// Shape model
struct FfdSimilarity {
  int32_t a, b, tx, ty;
};
bool FfdAlignShape(FbHeap* heap, const FfdPoint* pts, int32_t n, const int32_t* reference,
                   const int32_t centroid[2], FfdSimilarity* out);
void FfdProjectPdm(const FfdPdm& m, const FfdPoint* pts, int32_t K, int32_t* coef);
void FfdRebuildPdm(const FfdPdm& m, const int32_t* coef, int32_t K, FfdPoint* pts);
void FfdConstrainGroup(FfdFaceRecord* r, const FfdPdm& model, FfdPoint* pts, int32_t group,
                       int32_t n, int32_t K);
void FfdShapeCoefficients(FfdFaceRecord* r, FfdModelLevel* const* table, int32_t* out,
                          int32_t K, int32_t mode);
void FfdReducePoints(const FfdPoint* p, FfdPoint* r);
void FfdExpandPoints(const FfdPoint* r, FfdPoint* p);

// Face frame of a level: the square crop of the face in the image.
struct FfdFrame {
  int32_t N;
  int32_t origin[2];  // whole pixels
  int32_t side;       // side + both margins, pixels
  int32_t scale;      // frame scale, 1/1024
  int32_t turn;       // quarter-turn class 0..3
};
// Square, margin and scale of the points' frame; false when the frame would be
// smaller than N pixels or its side does not fit in 16 bits.
bool FfdFrameOf(const FfdPoint* pts, int32_t theta, int32_t level, int32_t N, FfdFrame* f);
int32_t FfdTurnClass(int32_t rollDegrees);
// An image point (1/1024 pixel) in the frame: ((p - origin) << 10) / frame scale.
FfdPoint FfdFramePoint(const FfdFrame& f, FfdPoint p);
void FfdTurnPoint(int32_t turn, int32_t N, FfdPoint* p);
void FfdUnturnPoint(int32_t turn, int32_t N, FfdPoint* p);
void FfdAlignPoint(const FfdSimilarity& s, int32_t N, FfdPoint* p);
void FfdUnalignPoint(const FfdSimilarity& s, int32_t N, FfdPoint* p);

// Reduced copies of the grey image for the frame crops of one face, so that a
// crop reads about N x N pixels whatever the face's size: copy k (1..4) is the
// image halved k times, each pixel the sum of a 2^k x 2^k block of image pixels
// (16 bits; pixels outside the image count 0), held over a window around the face.
// A crop of side S into N pixels reads the copy of the largest 2^k that leaves
// at least two copy pixels per frame pixel (2^(k+1) not above S / N; the image
// itself below 4 N): the cost of a crop then stays about 16 N^2 pixels or less
// whatever the face's size. The window is made on the first such crop
// and remade when a later crop leaves it; its block comes from `heap`.
enum { FFD_PYRAMID_COPIES = 4 };
struct FfdPyramid {
  FbHeap* heap;
  uint8_t* block;  // copies 1..4 (16-bit sums), one after the other; null before the first
  int32_t x0, y0, x1, y1;  // the window in image pixels, on a 16-pixel grid
};
void FfdPyramidInit(FfdPyramid* p, FbHeap* heap);
void FfdPyramidFree(FfdPyramid* p);

// Level fitting; without a pyramid every crop reads the image itself.
int32_t FfdFitLevel(const GT_IMAGE* image, FfdFaceRecord* r, FfdModelLevel* const* levels,
                    int32_t level, int32_t pass, uint32_t tracking);
int32_t FfdFitLevel(const GT_IMAGE* image, FfdPyramid* pyramid, FfdFaceRecord* r,
                    FfdModelLevel* const* levels, int32_t level, int32_t pass, uint32_t tracking);
// Cuts, turns and aligns the face frame of the level; frame gets N x N bytes and
// pts the aligned frame points. 0, -3 or -6.
int32_t FfdMakeFrame(FbHeap* heap, const GT_IMAGE* image, FfdFaceRecord* r,
                     const FfdModelLevel* l, uint8_t* frame, FfdPoint* pts, FfdFrame* f,
                     FfdSimilarity* sim);
int32_t FfdMakeFrame(FbHeap* heap, const GT_IMAGE* image, FfdPyramid* pyramid, FfdFaceRecord* r,
                     const FfdModelLevel* l, uint8_t* frame, FfdPoint* pts, FfdFrame* f,
                     FfdSimilarity* sim);
void FfdReadPatch(int32_t x, int32_t y, const uint8_t* frame, uint8_t* out, int32_t N);
void FfdPatchFeatures(int32_t orientationTable, const uint8_t* patch, uint16_t* out);
void FfdPointFeatures(const uint8_t* frame, int32_t N, const FfdPoint& p, int32_t orientation,
                      uint16_t* out);
void FfdSearchPoint(const uint8_t* frame, FfdPoint* p, const int32_t* tmpl, int32_t N,
                    const int32_t range[2], int32_t orientation);
// Gradients of a whole frame, taken once per level frame: for every pixel inside
// the one-pixel border its magnitude and 5-bit gradient code, as FfdPatchFeatures
// takes them on a patch (the border holds 0). The features of any point read
// from these maps equal those of its patch.
struct FfdGradients {
  int32_t N;
  const uint16_t* magnitude;  // N x N
  const uint8_t* code;        // N x N
};
void FfdFrameGradients(const uint8_t* frame, int32_t N, uint16_t* magnitude, uint8_t* code);
void FfdPointFeatures(const FfdGradients& g, const FfdPoint& p, int32_t orientation,
                      uint16_t* out);
void FfdSearchPoint(const FfdGradients& g, FfdPoint* p, const int32_t* tmpl,
                    const int32_t range[2], int32_t orientation);
// One sparse regression stage of level 1 on the 37 reduced points.
void FfdRegressStage(const FfdSparseStage& st, const uint16_t* features, FfdPoint* reduced);
// The two stages of a pass; when a reduced point leaves 5..91 pixels all are
// restored and the result is false.
bool FfdRegressStages(const FfdModelLevel* l, int32_t pass, const uint16_t* features,
                      FfdPoint* reduced);
void FfdRegressPoint(const uint16_t* f, const int32_t* w, int32_t clamp, FfdPoint* p);
// Contrast F and sum S of one stump's rectangle at (x, y); false when the stump is
// empty, leaves the frame or covers only black pixels (it then casts no vote).
bool FfdRectContrast(const uint32_t* integral, int32_t x, int32_t y, const FfdStump& s, int32_t N,
                     int64_t* contrast, int64_t* sum);
int32_t FfdRectScore(const uint32_t* integral, int32_t x, int32_t y, const FfdKeyClassifier* c,
                     int32_t N);
void FfdRefinePoint(const uint32_t* integral, FfdPoint* p, int32_t ox, int32_t oy,
                    const FfdKeyClassifier* c, int32_t N);
void FfdIntegralImage(const uint8_t* frame, int32_t N, uint32_t* integral);
extern const uint32_t FfdOrientationCodes[32];
extern const uint32_t FfdOrientationBins[2][8];

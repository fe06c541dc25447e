// Automatic per-face settings: one complete FbConfig per face from a fixed base, the
// face's age and gender classes and three measurements (face shape from regression
// trees over the normalised landmarks, eye openness through a per-gender curve, and
// the fine texture of the face centre for the smoothing strength).
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/facora.h"

#include <array>
#include <cstdint>

// One node of a face-shape regression tree (24 bytes). A leaf has feature -1,
// threshold -4096 and both children -1; inner nodes have both children set.
struct FbTreeNode {
  int32_t index;     // its own position in the node array
  int32_t feature;   // 0..23, or -1 in a leaf
  int32_t threshold; // normalised units (2^20 = the distance between the eye centres)
  int32_t left, right;
  int32_t value;     // a leaf's vote, 0..4096; ignored at inner nodes
};
static_assert(sizeof(FbTreeNode) == 24);

struct FbTreeDescriptor {
  const FbTreeNode* nodes;
  uint64_t count;
};

constexpr int kFbAutoConfigTreeCount = 20;
constexpr int kFbAutoConfigFeatureCount = 24;
constexpr int32_t kFbAutoConfigSlimVotes = 58980;  // a vote sum at least this slims
constexpr uint32_t kFbAutoConfigSlimStrength = 68;
constexpr int kFbGenderTableSize = 1040;           // entries 0..1024 used

// Designed tables (data/FbAutoConfigTables.cpp, written by tools/fbtablegen).
extern const std::array<FbTreeDescriptor, kFbAutoConfigTreeCount> FbAutoConfigTrees;
// Indices into the flat (x, y) array of the 62 normalised landmark points.
extern const std::array<int32_t, kFbAutoConfigFeatureCount> FbAutoConfigFeatureIndex;
// Eye-enlargement curves over the eye-openness index: [0] gender class 8, [1] class 16.
extern const std::array<std::array<uint8_t, kFbGenderTableSize>, 2> FbAutoConfigGenderTables;

// The base record every output starts from (size 200, flags 3, level 3, each
// sub-record's size word, the fixed types, modes and colours; strengths 0).
void FbAutoConfigBase(FbConfig* out);
// The every-face row, then the gender-class row (8 or 16), then the age-class-2 row.
void FbAutoConfigClassValues(uint32_t ageClass, uint32_t genderClass, FbConfig* out);

// Walks one tree from node 0 to a leaf and returns the leaf's vote; a malformed tree
// (a child outside the array, a feature outside 0..23, or a walk longer than the
// node count) gives 0.
int32_t FbWalkTree(const FbTreeNode* nodes, uint64_t count, const int32_t features[24]);
// The sum of the votes of the given trees.
int64_t FbTreeVoteSum(const FbTreeDescriptor* trees, int count, const int32_t features[24]);
// The 24 face-shape features of a face: its upright landmarks shifted to their
// minimum corner and scaled so that the eye-centre distance is 2^20. 0; -4 when the
// face has no landmarks or no eye boxes, or when its eye centres coincide; -3.
int32_t FbFaceShapeFeatures(FbHeap* heap, const FbFace* face, int32_t features[24]);

// Eye openness of 62 upright points (points 12..17 and 18..23 are the two eyes); the
// caller has checked the eye order, which keeps both widths non-zero (0 otherwise).
int32_t FbEyeOpenness(const SFB_POINT* upright);
// The eye-openness index 0..1024: openness / 2, limited.
int32_t FbEyeOpennessIndex(int32_t openness);

// Texture measure of a grey texture map T (the filtered |blur - luma| of the face
// centre, eyes blanked): the smoothing strength S, 50..150. A map of no pixels gives 50.
uint32_t FbTextureStrength(const GT_IMAGE* texture);
// The texture map of the face centre and S for one face. 0, -4, -3 or the error of
// a routine it calls; *strength is written only on 0.
int32_t FbSkinTextureStrength(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* face,
                              uint32_t* strength);

// A new image of src's format holding rect r = {x, y, w, h} of src scaled so that its
// longer side is size. 0, -4, or the error of the allocation or the scaling (out
// cleared).
int32_t FbScaleRegionToSize(FbHeap* heap, const int32_t r[4], const GT_IMAGE* src, int32_t size,
                            GT_IMAGE* out);
// Sets rect r of a GT_FORMAT_GRAY8 image to 0 (r lies inside the image).
void FbBlankRegion(GT_IMAGE* image, const int32_t r[4]);

// Beautifier slot 5: one FbConfig per face into out (n records). 0 when at least one
// face was configured; a face that could not be configured gets a zeroed record.
// -4 for a missing beautifier, image or faces, n <= 0 or an image without size.
int32_t FbGetFaceConfig(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces, int32_t n,
                        FbConfig* out);

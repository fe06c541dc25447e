// Template meshes: a grey template bent onto a face triangle by triangle. Each mesh
// names point-block slots (eye corners, lid points, a frame around them); the same
// slots hold template positions in the mesh's own block and image positions in the
// face's landmark block, and the warp draws every image triangle from the matching
// template triangle. The eye make-up effects build their meshes from these pieces.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/FbTemplates.h"

#include <cstdint>

// Slots of a point block (landmarks 0..61, inner lip 62..67, make-up points 100..178).
inline constexpr int32_t kFbMeshSlots = 250;

// One template in use. Cleared to zero before it is built; a record with no vertices
// or no triangles draws nothing.
struct FbTemplateMesh {
  GT_IMAGE image;          // GT_FORMAT_GRAY8 coverage, possibly mirrored left to right
  SFB_POINT* points;       // kFbMeshSlots template-space positions (heap)
  uint8_t* vertices;       // slot of each vertex (heap)
  uint8_t vertexCount;
  uint32_t* triangles;     // three vertex indices per triangle (heap)
  uint8_t triangleCount;
};

// Draws the mesh into plane 0 (luma) of image: every image-side triangle (corners read
// from face->landmarks at the vertices' slots) takes the template's coverage v through
// the matching template triangle and moves each sample p toward level:
// a = (v * weight) >> 8, p' = (a * (level - p) + 256 * p) >> 8. Weight 256 and level 255
// paint the coverage onto a zero plane. Nothing is drawn for a missing record, an image
// without a picture or of a format without a luma plane (planar YUV, NV12/NV21, grey,
// YUYV, UYVY), an empty or inconsistent mesh (a slot outside the blocks, a triangle
// naming a missing vertex), a face block too short for the mesh's slots, vertices more
// than 2^20 pixels from the origin, or a failed span allocation. Triangles with no area
// on the image side are skipped. Each covered pixel of a row is drawn exactly once.
void FbWarpTemplateMesh(FbBeautifier* fb, GT_IMAGE* image, const FbTemplateMesh* mesh,
                        const FbFace* face, uint32_t level, uint32_t weight);

// Maps p from triangle A (x0, y0, x1, y1, x2, y2) to triangle B (b0, b1, b2) with
// 20-bit barycentric weights; outX, outY in 16.16. A vertex of A maps to the matching
// vertex of B times 65536. For a triangle A without area the map runs along the
// extent of A on each axis; an axis on which A has no extent maps to b0 on that axis.
void FbBarycentricMap(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      SFB_POINT b0, SFB_POINT b1, SFB_POINT b2, SFB_POINT p, int32_t* outX,
                      int32_t* outY);

// n points spaced evenly by length along the Catmull-Rom curve through the four
// control points (end points doubled), written to out[0..n-1]. Nothing is written for
// n < 1, null arguments or a failed scratch allocation.
void FbCatmullRomPoints(FbBeautifier* fb, const SFB_POINT control[4], SFB_POINT* out, int32_t n);

// Direction from a to b in whole degrees, -180..180, image axes (0 right, 90 below,
// 180 left, -90 above). Two equal points have no direction: 0.
void FbPointAngle(SFB_POINT a, SFB_POINT b, int32_t* degrees);

// Frees the template's planes, the point block and both lists through the
// beautifier's heap and clears the record. Safe on a cleared or partly built record.
void FbReleaseTemplateMesh(FbBeautifier* fb, FbTemplateMesh* mesh);

// ---- pieces the eye make-up effects share ----

// Clears mesh, decodes plane 2 of entry index of the group into it (mirrored left to
// right when asked), allocates a zeroed point block and copies the vertex and triangle
// lists. 0 done; otherwise the decoder's error, -4 (null arguments, an empty list) or
// -3 (no memory), with the record released and cleared (it draws nothing). The
// template-side positions of the slots are the caller's to write.
int32_t FbBuildTemplateMesh(FbBeautifier* fb, FbTemplateMesh* mesh, uint32_t groupSize,
                            const FbTemplate* const* group, uint32_t index, bool mirrored,
                            const uint8_t* vertices, uint8_t vertexCount,
                            const uint32_t* triangles, uint8_t triangleCount);

// P moved by (along, across) in the frame of an eye line whose 5-degree table entries
// are c and s (16.16): (P.x + R(c along) + R(s across), P.y - R(s along) + R(c across)),
// R = division by 65536 to nearest, halves away from zero.
SFB_POINT FbMovePoint(SFB_POINT p, int32_t c, int32_t s, int32_t along, int32_t across);

// v / 65536 rounded to nearest, halves away from zero.
int32_t FbRoundAway16(int64_t v);

// True when a face's work record can take eye make-up: in use, usable landmarks with a
// landmark block of every make-up slot, and two eye boxes with non-zero sides.
bool FbEyeMakeupFaceUsable(const FbWorkFace& w);

// The bounding box {x, y, w, h} of the mesh's image-side vertices (face block), clamped
// to the W x H image so that it lies inside it (w and h count both ends). False, box
// untouched, when the mesh is empty, a slot lies outside the block or the image is empty.
bool FbMeshImageBox(const FbTemplateMesh* mesh, const FbFace* face, int32_t W, int32_t H,
                    int32_t box[4]);

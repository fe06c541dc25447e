// Mascara, and the lash meshes it shares with the eyeliner: every 415 x 310 lash
// template is bent onto each eye by a 31-vertex, 42-triangle mesh whose template side
// holds the eye's corners, the lid curves and a frame around them, and whose image side
// takes the same points from the face's landmarks and the eye line.
#pragma once

#include "facelib/beautifier/FbMeshWarp.h"

#include <cstdint>

// Builds the lash mesh of entry index of a lash group (eyeliner or mascara) for the eye
// of landmarks 12..17 (template as stored) or, mirrored, for the eye of landmarks
// 18..23 (every template row mirrored). 0, or the error that left the mesh empty.
int32_t FbMakeLashMesh(FbBeautifier* fb, FbTemplateMesh* mesh, uint32_t groupSize,
                       const FbTemplate* const* group, uint32_t index, bool mirrored);
// The mascara meshes: FbMascaraTemplates entry min(index, 11).
int32_t FbMakeMascaraMesh(FbBeautifier* fb, FbTemplateMesh* mesh, uint32_t index);
int32_t FbMakeMascaraMeshMirrored(FbBeautifier* fb, FbTemplateMesh* mesh, uint32_t index);

// The template-side frame of a W x H template in a point block: slots 112..128 (eye of
// landmarks 12..17) or 162..178 (the mirrored eye): the top edge in eight points, the
// middle of the side beyond the outer corner, the bottom edge in eight points.
void FbTemplateFramePoints(SFB_POINT* block, int32_t W, int32_t H);
void FbTemplateFramePointsMirrored(SFB_POINT* block, int32_t W, int32_t H);
// The 42 triangles of each lash mesh (three vertex indices each).
extern const uint32_t FbLashMeshTriangles[42 * 3];
extern const uint32_t FbLashMeshTrianglesMirrored[42 * 3];
// The 31 vertex slots of each lash mesh.
extern const uint8_t FbLashMeshVertices[31];
extern const uint8_t FbLashMeshVerticesMirrored[31];

// The image-side frames of both eyes in a face's landmark block (slots 112..128 and
// 162..178), turned to the line from landmark 15 to landmark 12: top edges 0.58 eye
// widths above the corners, bottom edges 0.35 below, the outer sides 0.23 eye widths
// beyond the outer corners.
void FbEyeFramePoints(SFB_POINT* block);
// The face's lid curves: slots 100..105 and 106..111 (upper and lower lid of the eye
// of landmarks 12..17), 150..155 and 156..161 (the other eye), six points each.
void FbLashLidPoints(FbBeautifier* fb, SFB_POINT* block);

// The pipeline section of FB_EFFECT_MASCARA: top and bottom lashes on both eyes of
// every usable face, the luma moved toward the darkest 1 % of each eye's frame.
// 96 strength 0; 97 no faces, no usable face, or no lash mesh could be drawn (failed
// decodes or allocations); 0 when some face got its lashes.
int32_t FbMascara(FbBeautifier* fb);

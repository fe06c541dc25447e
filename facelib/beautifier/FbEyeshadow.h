// Eyeshadow: up to three colours painted onto the lids of both eyes of every face,
// each colour through a stored coverage template bent onto the eye by a triangle mesh.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/FbMeshWarp.h"

#include <cstdint>

// The mesh of eyeshadow template k (0..11) for the eye of landmarks 12..17, and the
// mirrored one for the eye of landmarks 18..23. The record is cleared first; when the
// template cannot be decoded it stays empty (draws nothing).
void FbMakeEyeshadowMesh(FbBeautifier* fb, uint32_t k, FbTemplateMesh* mesh);
void FbMakeEyeshadowMeshMirrored(FbBeautifier* fb, uint32_t k, FbTemplateMesh* mesh);

// The colour table that moves a sample toward target c by the strength:
// T[i] = (i (4096 - k) + c k) >> 12, k = 4096 at 255, else strength * 4096 / 255.
void FbEyeshadowTable(uint8_t strength, uint8_t target, uint8_t table[256]);

// The image-side frame and lid points of both eyes, written into a 250-slot block in
// the image's pixels (slots 100..116 and 150..166) from the landmarks in it.
void FbEyeshadowFacePoints(FbBeautifier* fb, SFB_POINT* block);

// The eyeshadow section (effect 10): 0 when some layer was painted on some face, 97
// when nothing was painted, -3 when its tables cannot be had.
int32_t FbEyeshadow(FbBeautifier* fb);

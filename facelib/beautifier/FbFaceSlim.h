// Face slimming (effect 6): a short-lived slimmer object holds a deformation grid over
// the bound image, one shape record per slimmed face and the Catmull-Rom weights of
// its interpolation. The pipeline section creates it for the bound image, adds one
// shape per qualifying face, lets it warp the image (FbSlimWarp.h) and destroys it.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

struct FbFaceSlimmer;

// A shape: the caller's eight description words, copied verbatim, then what is
// derived from them. Extents and quadrant products are in 1/256 pixel.
struct FbSlimShape {
  uint32_t kind;
  int32_t centreX, centreY;
  uint32_t radius;
  int32_t offsetX, offsetY;
  int32_t parameter;
  int32_t further;
  int32_t ratio;          // parameter * 256 / radius, 0 for radius 0
  uint32_t radius2;       // radius squared
  uint32_t extents[4];    // left, right, top, bottom: radius * 256 until marked
  uint32_t quadrant[4];   // top-left, top-right, bottom-right, bottom-left products
  int32_t id;             // 1, 2, ... in the order of insertion
  FbSlimShape* next;
  FbSlimShape* prev;
};

// Shape ids are one signed type: positive ids name a shape, kFbSlimFirstShape (-1)
// the first of the list and kFbSlimLastShape (-2) the last.
constexpr int32_t kFbSlimFirstShape = -1;
constexpr int32_t kFbSlimLastShape = -2;

struct FbSlimOps {
  void (*Destroy)(FbFaceSlimmer* s);
  int32_t (*AddShape)(FbFaceSlimmer* s, const uint32_t description[8], int32_t* id);
  int32_t (*SetShape)(FbFaceSlimmer* s, int32_t id, const uint32_t description[8]);
  int32_t (*TakeShape)(FbFaceSlimmer* s, int32_t id, uint32_t description[8]);
  void (*ClearShapes)(FbFaceSlimmer* s);
  int32_t (*MapPoint)(FbBeautifier* fb, FbFaceSlimmer* s, const uint32_t size[2],
                      const int32_t rect[4], int32_t out[4]);
  int32_t (*Apply)(FbBeautifier* fb, FbFaceSlimmer* s, GT_IMAGE* image, const void* source,
                   FbProgress progress, void* user);
};

struct FbFaceSlimmer {
  const FbSlimOps* table;  // the seven operations above (slot order)
  FbHeap* heap;            // every buffer of the object, the object included
  uint32_t tableLog2;      // 8: entries of each kernel table = 256
  uint32_t width, height;  // bound-image size at creation; the grid spans it
  uint32_t gx, gy;         // grid columns and rows (at least 4 each)
  uint32_t built;          // the grid matches the current shapes and size
  uint32_t builtWidth, builtHeight;
  int32_t* gridX;          // gx * gy source positions, 1/256 pixel, row-major
  int32_t* gridY;
  uint32_t rx, ry;         // 2^28 / cell width, 2^28 / cell height (1/256 pixel)
  int32_t kernel[3][256];  // Catmull-Rom weights K0, K1, K2
  int32_t* largeKernel[3]; // never made: order 2 uses the 256-entry tables
  FbSlimShape* shapes;     // first shape (doubly linked, insertion order)
  uint32_t order;          // interpolation order of FbSlimMapPoint: 1 bilinear, 2 cubic
  int32_t nextId;          // starts at 1
  GT_IMAGE band;           // unwarped rows of the face being warped (FbSlimApply)
  int32_t bandX, bandY;    // bound-image position of the band's first sample
  int32_t bandRows;        // rows the band holds now
};

// The operations, in slot order: Destroy, AddShape, SetShape, TakeShape, ClearShapes,
// MapPoint, Apply.
extern const FbSlimOps FbSlimTable;

// A slimmer for a width x height image with a gx x gy grid (interpolation order 1,
// next id 1, the grid at its starting positions, not built). 0; -4 (null heap or
// out, a grid with fewer than 4 points on a side, or cells of no size: width or
// height below 2); -3 (no memory: everything taken is released, *out stays null).
int32_t FbSlimCreate(FbHeap* heap, uint32_t width, uint32_t height, uint32_t gx, uint32_t gy,
                     FbFaceSlimmer** out);
// Releases the grid arrays, every shape record, the band copy's planes and the object.
void FbSlimDestroy(FbFaceSlimmer* s);

// Appends a shape (its derived fields set), gives it the next id and writes the id
// when asked. 0; -4 null slimmer or description; -3 no memory; -1 ids exhausted.
int32_t FbSlimAddShape(FbFaceSlimmer* s, const uint32_t description[8], int32_t* id);
// Overwrites the description and derived fields of the shape with that id, keeping
// its id and links. 0; -4 nulls; 97 no such shape (nothing changed).
int32_t FbSlimSetShape(FbFaceSlimmer* s, int32_t id, const uint32_t description[8]);
// Copies the description when asked, unlinks and releases the shape. 0; -4 null
// slimmer; 97 no such shape (nothing changed).
int32_t FbSlimTakeShape(FbFaceSlimmer* s, int32_t id, uint32_t description[8]);
// Releases every shape.
void FbSlimClearShapes(FbFaceSlimmer* s);

// The cell sizes of the grid in 1/256 pixel: ((W * 256) - 256) / (gx - 3) and the
// same for rows (W x H the creation size).
uint32_t FbSlimCellWidth(const FbFaceSlimmer* s);
uint32_t FbSlimCellHeight(const FbFaceSlimmer* s);

// Widens the extents of kind-1 shapes by one grid cell toward their offset and sets
// their quadrant products from the extents.
void FbSlimMarkShapes(FbFaceSlimmer* s);
// Whether the row segment x0..x1 of row y (pixels of an image of the built size)
// touches a shape: kind 1 as four elliptic quadrants, other kinds as a circle.
bool FbSlimShapeHit(const FbFaceSlimmer* s, int32_t x0, int32_t x1, int32_t y);
// The same for the column segment y0..y1 of column x.
bool FbSlimShapeHitColumn(const FbFaceSlimmer* s, int32_t x, int32_t y0, int32_t y1);

// Source position (1/256 pixel) of destination pixel (x, y) of an image of the built
// size, through the grid: bilinear for order 1, Catmull-Rom (K0..K2) for order 2.
void FbSlimGridSource(const FbFaceSlimmer* s, int32_t x, int32_t y, int32_t* sx, int32_t* sy);

// The bounding rectangle {x, y, w, h} of the rectangle's edges and of the source
// positions of the edge pixels that touch a shape, clipped to the size. The grid is
// rebuilt first when the size differs from the built size or built is clear. 0; -4
// for a null argument, an empty rectangle or an empty size; -3 when the rebuild
// runs out of memory (out untouched).
int32_t FbSlimMapPoint(FbBeautifier* fb, FbFaceSlimmer* s, const uint32_t size[2],
                       const int32_t rect[4], int32_t out[4]);

// The pipeline section of effect 6. 97 when there are no work records, when the bound
// format is not one the warp takes (YUV 4:2:0 planar, NV12, YUV 4:2:2 planar, YUYV,
// UYVY), when the image is too elongated for a grid of four points a side, or when no
// face qualifies (in use, a detected face, both eye boxes, a measured contour); the
// image is then untouched. 0 when the warp ran; -1 when the slimmer cannot be made;
// otherwise the warp's error (-3 no memory, -4), with the image untouched.
int32_t FbFaceSlim(FbBeautifier* fb);

// The grid density of the section: G from the smallest side m of the face boxes in use
// (working pixels; m = 0 gives 50, no face in use 20), then gx x gy with G points on
// the longer side of the W x H bound image.
uint32_t FbSlimGridDensity(const FbBeautifier* fb);
void FbSlimGridSize(uint32_t W, uint32_t H, uint32_t G, uint32_t* gx, uint32_t* gy);

// 8-connected components of the pixels of one value in an 8-bit plane, and the
// eye highlight (catch-light) search built on them.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

struct FbBeautifier;
struct FbComponent;

// Links of a circular doubly linked list; a list's head is a bare link whose
// empty state points to itself.
struct FbComponentLink {
  FbComponentLink* next;
  FbComponentLink* previous;
};

struct FbComponent {
  uint32_t count;          // pixels of the component
  int32_t x1, y1, x2, y2;  // bounding box, ends inclusive (image coordinates when closed)
  uint8_t* mask;           // per bounding-box pixel: 3 component, 2 other value next to
                           // it, 1 searched value not connected, 0 other
  int32_t* pixels;         // count (x, y) pairs in flood-fill order from the seed
  int32_t seedX, seedY;    // the last pixel given to the component in raster order
  FbComponentLink link;    // next, previous
  FbComponent* parent;     // the component this one was merged into
  uint32_t alive;          // 0 once merged into another
};

inline void FbComponentListInit(FbComponentLink* head) { head->next = head->previous = head; }
inline FbComponent* FbComponentOf(FbComponentLink* link) {
  return reinterpret_cast<FbComponent*>(reinterpret_cast<char*>(link) -
                                        offsetof(FbComponent, link));
}
// Unlinks every record of the list and releases it with its arrays.
void FbReleaseComponents(FbHeap* heap, FbComponentLink* head);

// The state that labelling hands to FbCloseComponents.
struct FbLabelling {
  FbComponentLink working;
  int32_t originX, originY;  // the search rectangle's corner
  const GT_IMAGE* plane;
  uint8_t value;
  FbHeap* heap;
};

// Appends to out one record per 8-connected component of the pixels of value in
// plane 0 of image inside rect {x1, y1, x2, y2} (inclusive; null = the whole image).
// 0 when a component was produced, 97 when none, -4 for x2 < x1 (or a rectangle that
// leaves the image), -3 when memory runs out (records already in out stay there).
int32_t FbFindComponents(FbBeautifier* fb, const GT_IMAGE* image, FbComponentLink* out,
                         const int32_t* rect, uint8_t value);
// Moves every working record whose component did not reach row (relative to the
// rectangle; -1 = all) to out, with its mask and flood-filled pixel list; records
// merged into others are released. 0 when it moved one, 97 when none, -3.
int32_t FbCloseComponents(FbLabelling* state, int32_t row, FbComponentLink* out);

// The centre of the largest blob of the brightest level of luma plane 0 in rect {x,
// y, w, h}: 0 with *out written; -1 when the brightest level is 240 or below, the
// blob covers more than a tenth of the rectangle, or the rectangle (clipped to the
// image) is empty; -3.
int32_t FbFindEyeHighlight(FbBeautifier* fb, const GT_IMAGE* image, const int32_t rect[4],
                           SFB_POINT* out);

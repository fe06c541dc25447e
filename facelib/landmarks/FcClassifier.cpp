// Library and classifier objects of the age and gender classifier: creation,
// configuration, per-face slots with optional tracking, classification and queries.
#include "facelib/landmarks/FcClassifier.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps one slot per face and fills it with classes and confidences, which the queries read back
// by the face's position in the last call. Control runs from FcLibGet through FcCreate and an
// optional FcConfigure to FcClassify, where AssignSlots pairs faces with slots and ClassifyFaces
// prepares, scores and decides. The slots, their order in slotOf and the marks are shared by these
// steps without a lock, so calls on one classifier must not overlap. In tracking mode a slot and
// its score history outlive the call; in still mode each call starts from empty slots.
constexpr uint32_t kDefaultCapacity = 20;
constexpr uint32_t kStillMode = 1;
// The mode number and the tracking field run opposite ways: mode 0 is stored as tracking = 1, mode
// 1 as tracking = 0.
constexpr uint32_t kTrackingMode = 0;

// count elements of T; the classifier never asks its heap for 0 bytes.
template <class T>
T* Alloc(FbHeap* heap, uint64_t count) {
  // A count of 0 gives the same null as a failed allocation, so callers that treat null as an
  // error must rule out 0 first.
  return count == 0 ? nullptr : FbHeapAllocArray<T>(heap, count);
}
// Skipping null lets the cleanup paths run over a partly finished set of allocations.
void Free(FbHeap* heap, void* p) {
  if (p) heap->ops->free(heap, p);
}

// All zeros means free (id 0), no classes, an empty history and a write index back at row 0.
void ClearSlot(FcFaceState* s) { std::memset(s, 0, sizeof *s); }

void ReleaseFaceStates(FcClassifier* c) {
  Free(c->heap, c->slots);
  Free(c->heap, c->slotOf);
  Free(c->heap, c->marks);
  c->slots = nullptr;
  c->slotOf = nullptr;
  c->marks = nullptr;
  c->capacity = 0;
}

// The old arrays go first, so earlier tracking state is lost even when the new allocation fails.
// Capacity is set last: a non-zero capacity therefore means that all three arrays exist and are
// initialised.
int32_t AllocFaceStates(FcClassifier* c, uint32_t n) {
  ReleaseFaceStates(c);
  if (n == 0) return SFB_OK;
  uint32_t bytes;
  if (!FbArrayBytes<FcFaceState>(n, &bytes)) return SFB_ERR_NO_MEMORY;
  c->slots = Alloc<FcFaceState>(c->heap, n);
  c->slotOf = Alloc<FcFaceState*>(c->heap, n);
  c->marks = Alloc<uint8_t>(c->heap, 2ull * n);
  if (!c->slots || !c->slotOf || !c->marks) {
    ReleaseFaceStates(c);
    return SFB_ERR_NO_MEMORY;
  }
  for (uint32_t i = 0; i < n; ++i) {
    ClearSlot(&c->slots[i]);
    c->slotOf[i] = &c->slots[i];
  }
  std::memset(c->marks, 0, 2ull * n);
  c->capacity = n;
  return SFB_OK;
}

void ClearAllSlots(FcClassifier* c) {
  for (uint32_t i = 0; i < c->capacity; ++i) ClearSlot(&c->slots[i]);
}

// Overlap score of two boxes (0 when they do not overlap).
int64_t OverlapScore(const FcFaceState* s, const FcFaceInput* f) {
  // Widened to 64 bits before adding, so a box near the int32 limit cannot overflow.
  const int64_t ox = (int64_t)std::min<int64_t>((int64_t)s->x + s->w, (int64_t)f->x + f->w) -
                     std::max<int64_t>(s->x, f->x);
  const int64_t oy = (int64_t)std::min<int64_t>((int64_t)s->y + s->h, (int64_t)f->y + f->h) -
                     std::max<int64_t>(s->y, f->y);
  if (ox <= 0 || oy <= 0) return 0;
  const int64_t W = s->w > f->w ? s->w : f->w;
  const int64_t smaller = s->w < f->w ? s->w : f->w;
  if (W <= 0) return 0;
  // The intersection as a percentage of the squared larger width, then scaled by the width ratio
  // to penalise a size change. Two 100 x 100 boxes shifted by 10 both ways give 100*90*90/10000 =
  // 81; a 90 x 90 box inside a 100 x 100 one also gives 81 here, but 81*90/100 = 72 after scaling.
  // The product can exceed 64 bits, hence __int128.
  const __int128 share = (__int128)100 * ox * oy / ((__int128)W * W);
  return (int64_t)(share * smaller / W);
}

// Pairs by identifier first, then, when tracking, by box overlap, so a face that came back under a
// new identifier keeps its history. Needs n <= capacity and non-zero, distinct identifiers.
int32_t AssignSlots(FcClassifier* c, const FcFaceInput* faces, uint32_t n) {
  if (!c->tracking) ClearAllSlots(c);
  uint8_t* slotMark = c->marks;
  uint8_t* inputMark = c->marks + c->capacity;
  std::memset(c->marks, 0, 2ull * c->capacity);
  for (uint32_t s = 0; s < c->capacity; ++s) {
    if (c->slots[s].id == 0) continue;
    for (uint32_t i = 0; i < n; ++i) {
      if (!inputMark[i] && faces[i].id == c->slots[s].id) {
        slotMark[s] = inputMark[i] = 1;
        break;
      }
    }
  }
  if (c->tracking) {
    for (uint32_t i = 0; i < n; ++i) {
      if (inputMark[i]) continue;
      for (uint32_t s = 0; s < c->capacity; ++s) {
        // The score must exceed 80: equal 100 x 100 boxes shifted sideways by 19 score 81 and
        // match, by 20 score 80 and do not.
        if (c->slots[s].id != 0 && OverlapScore(&c->slots[s], &faces[i]) > 80) {
          slotMark[s] = inputMark[i] = 1;
          c->slots[s].id = faces[i].id;
          break;
        }
      }
    }
  }
  // Slots nobody claimed lose their history and become free before the placing loop looks for free
  // ones.
  for (uint32_t s = 0; s < c->capacity; ++s) {
    if (!slotMark[s]) ClearSlot(&c->slots[s]);
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t found = c->capacity;
    for (uint32_t p = 0; p < c->capacity && found == c->capacity; ++p) {
      if (c->slotOf[p]->id == faces[i].id) found = p;
    }
    for (uint32_t p = 0; p < c->capacity && found == c->capacity; ++p) {
      if (c->slotOf[p]->id == 0) found = p;
    }
    if (found == c->capacity) {
      c->resultCount = n;
      return SFB_ERR_FAILED;
    }
    // Swapping pointers brings the slot to position i without moving its history. Positions below
    // i already hold other non-zero identifiers, so the search cannot pick them and the swap
    // leaves them alone.
    FcFaceState* s = c->slotOf[found];
    c->slotOf[found] = c->slotOf[i];
    c->slotOf[i] = s;
    s->id = faces[i].id;
    s->x = faces[i].x;
    s->y = faces[i].y;
    s->w = faces[i].w;
    s->h = faces[i].h;
  }
  for (uint32_t p = n; p < c->capacity; ++p) ClearSlot(c->slotOf[p]);
  return SFB_OK;
}

// Prepares every face, then scores them (when the last preparation met no error).
int32_t ClassifyFaces(FcClassifier* c, FcFaceInput* faces, uint32_t n, const GT_IMAGE* grey) {
  FbHeap* heap = c->heap;
  FcPrepared* work = Alloc<FcPrepared>(heap, n);
  uint8_t* half = Alloc<uint8_t>(heap, FC_PATCH * FC_PATCH);
  FcMaps* maps = Alloc<FcMaps>(heap, 1);
  int32_t status = SFB_OK;
  if (!work || !half || !maps) {
    status = SFB_ERR_NO_MEMORY;
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      // Only a face that reaches its allocations (all four eye coordinates known)
      // sets the status: an allocation failure, or 0 once it got past them.
      const FcFaceInput& f = faces[i];
      // Read before FcPrepareFace, which may overwrite the eye coordinates with refined ones.
      const bool allocates = f.eye1X != 0 && f.eye1Y != 0 && f.eye2X != 0 && f.eye2Y != 0;
      const int32_t rc = FcPrepareFace(heap, grey, &faces[i], &work[i]);
      if (rc != SFB_OK || allocates) status = rc;
    }
    if (status == SFB_OK) {
      for (uint32_t i = 0; i < n; ++i) {
        FcFaceState* slot = c->slotOf[i];
        const bool ready = work[i].eyesLocated && work[i].normalised;
        slot->classified = ready ? 1 : 0;
        if (!ready) {
          // A tracked face that could not be prepared keeps its classes and old history rows, but
          // the next scores are written from row 0 again.
          if (c->tracking) slot->historyIndex = 0;
          continue;
        }
        int64_t s[FC_SCORES];
        FcScoreFace(&work[i], maps, half, s);
        // In still mode the slot was just cleared and the index does not advance, so this is row
        // 0.
        std::memcpy(slot->history[slot->historyIndex], s, sizeof s);
        int64_t v[FC_SCORES];
        if (c->tracking) {
          // The history is a ring: after row 9 the next write goes to row 0. The mean is taken
          // over the whole ring, in which rows not yet written since the slot was cleared are
          // zero.
          slot->historyIndex = (slot->historyIndex + 1) % FC_HISTORY;
          for (int k = 0; k < FC_SCORES; ++k) v[k] = FcTrimmedMean(slot->history, k);
        } else {
          std::memcpy(v, s, sizeof v);
        }
        FcDecide(v, c->tracking, slot);
      }
    }
  }
  Free(heap, maps);
  Free(heap, half);
  Free(heap, work);
  return status;
}

// ---- classifier operations ------------------------------------------------

int32_t FcDestroy(FcClassifier* c) {
  if (!c) return SFB_ERR_BAD_ARGUMENT;
  FbHeap* heap = c->heap;
  ReleaseFaceStates(c);
  Free(heap, c);
  return SFB_OK;
}

// A wrong size or mode leaves the classifier unconfigured, with capacity 0, so FcClassify fails
// until a valid configuration arrives. Setting maxFaces to 0 succeeds but has the same effect. Any
// call with non-null arguments discards the tracking history.
int32_t FcConfigure(FcClassifier* c, const FcConfig* config) {
  if (!c || !config) return SFB_ERR_BAD_ARGUMENT;
  if (config->size != sizeof(FcConfig) ||
      (config->mode != kTrackingMode && config->mode != kStillMode)) {
    ReleaseFaceStates(c);
    return SFB_ERR_BAD_ARGUMENT;
  }
  const int32_t rc = AllocFaceStates(c, config->maxFaces);
  if (rc != SFB_OK) return rc;
  c->tracking = config->mode == kTrackingMode ? 1 : 0;
  ClearAllSlots(c);
  return SFB_OK;
}

bool UsableGrey(const GT_IMAGE* g) {
  // Width is known to be positive before the cast, so a negative one cannot pass as a huge
  // unsigned value.
  return g->plane[0].data && g->plane[0].stride != 0 && g->width > 0 && g->height > 0 &&
         g->plane[0].stride >= (uint32_t)g->width;
}

// Identifiers must be non-zero and distinct, and every record the right size.
bool UsableFaces(const FcFaceInput* faces, uint32_t n) {
  // Zero marks a free slot and two equal identifiers would compete for one slot, so AssignSlots
  // depends on this check. The pairwise test is quadratic, with n bounded by the capacity.
  for (uint32_t i = 0; i < n; ++i) {
    if (faces[i].size != sizeof(FcFaceInput) || faces[i].id == 0) return false;
    for (uint32_t j = 0; j < i; ++j) {
      if (faces[j].id == faces[i].id) return false;
    }
  }
  return true;
}

int32_t FcClassify(FcClassifier* c, uint32_t /*features: age and gender always both*/,
                   FcFaceInput* faces, uint32_t n, const GT_IMAGE* grey) {
  if (!c || !grey || !grey->plane[0].data || grey->plane[0].stride == 0) {
    return SFB_ERR_BAD_ARGUMENT;
  }
  if (grey->format != GT_FORMAT_GRAY8) return SFB_ERR_UNSUPPORTED;
  if (!UsableGrey(grey)) return SFB_ERR_BAD_ARGUMENT;
  if (c->capacity == 0) {
    c->resultCount = 0;
    return SFB_ERR_FAILED;
  }
  if (n > c->capacity) {
    c->resultCount = 0;
    return SFB_ERR_BAD_ARGUMENT;
  }
  // An empty call ends all tracking; faces may be null here, as it is checked only afterwards.
  if (n == 0) {
    ClearAllSlots(c);
    return SFB_OK;
  }
  if (!faces || !UsableFaces(faces, n)) return SFB_ERR_BAD_ARGUMENT;
  const int32_t rc = AssignSlots(c, faces, n);
  if (rc != SFB_OK) return rc;
  c->resultCount = n;
  return ClassifyFaces(c, faces, n, grey);
}

int32_t FcUnsupported(FcClassifier*) { return SFB_ERR_UNSUPPORTED; }

// Common checks of the queries; the slot of position i, or null with *rc set.
const FcFaceState* QuerySlot(const FcClassifier* c, uint32_t i, int32_t* rc) {
  if (!c) {
    *rc = SFB_ERR_BAD_ARGUMENT;
    return nullptr;
  }
  if (c->capacity == 0) {
    const_cast<FcClassifier*>(c)->resultCount = 0;
    *rc = SFB_ERR_FAILED;
    return nullptr;
  }
  if (i >= c->resultCount) {
    *rc = SFB_ERR_BAD_ARGUMENT;
    return nullptr;
  }
  *rc = SFB_OK;
  return c->slotOf[i];
}

int32_t FcGetAge(const FcClassifier* c, uint32_t i, uint32_t* cls, uint32_t* confidence) {
  int32_t rc;
  const FcFaceState* s = QuerySlot(c, i, &rc);
  if (!s) return rc;
  // Checked after the position, so a bad position or unconfigured classifier is reported first.
  // Outputs are written only on success.
  if (!cls || !confidence) return SFB_ERR_BAD_ARGUMENT;
  *cls = s->ageClass;
  *confidence = s->ageConfidence;
  return SFB_OK;
}

int32_t FcGetGender(const FcClassifier* c, uint32_t i, uint32_t* cls, uint32_t* confidence) {
  int32_t rc;
  const FcFaceState* s = QuerySlot(c, i, &rc);
  if (!s) return rc;
  if (!cls || !confidence) return SFB_ERR_BAD_ARGUMENT;
  *cls = s->genderClass;
  *confidence = s->genderConfidence;
  return SFB_OK;
}

// Tells whether the last call scored this face. In tracking mode it separates fresh classes from
// ones kept from an earlier call.
int32_t FcGetFaceValue(const FcClassifier* c, uint32_t i, uint32_t* flag) {
  int32_t rc;
  const FcFaceState* s = QuerySlot(c, i, &rc);
  if (!s) return rc;
  if (!flag) return SFB_ERR_BAD_ARGUMENT;
  *flag = s->classified;
  return SFB_OK;
}

const FcClassifierOps kClassifierOps = {FcDestroy,     FcConfigure, FcClassify,
                                        FcUnsupported, FcGetAge,    FcGetGender};

// ---- library object --------------------------------------------------------

const FcLibraryVersion kVersion = {sizeof(FcLibraryVersion), {0, 0, 1, 1}, 0x3u, 0,
                                   __DATE__, "1.1.0.0"};

const FcLibraryVersion* FcGetVersion(const FcLibrary*) { return &kVersion; }

int32_t FcCreate(const FcLibrary*, FbHeap* heap, FcClassifier** out) {
  if (!out) return SFB_ERR_BAD_ARGUMENT;
  *out = nullptr;
  if (!heap) return SFB_ERR_FAILED;
  // Zeroed memory matters: AllocFaceStates begins by releasing the arrays, which must be null on a
  // new object. It also uses c->heap, so that is set before the call.
  FcClassifier* c = FbHeapAllocZeroed<FcClassifier>(heap);
  if (!c) return SFB_ERR_NO_MEMORY;
  c->ops = &kClassifierOps;
  c->heap = heap;
  if (AllocFaceStates(c, kDefaultCapacity) != SFB_OK) {
    Free(heap, c);
    return SFB_ERR_NO_MEMORY;
  }
  // A new classifier works without FcConfigure, in still mode with 20 slots.
  c->tracking = 0;
  *out = c;
  return SFB_OK;
}

int32_t FcLibUnsupported(const FcLibrary*, void*, void*, void** out) {
  if (out) *out = nullptr;
  return SFB_ERR_UNSUPPORTED;
}

const FcLibraryOps kLibraryOps = {FcGetVersion, FcCreate, FcLibUnsupported};
const FcLibrary kLibrary = {&kLibraryOps, FcGetFaceValue};

}  // namespace

// The object is static and constant, so callers share it and have nothing to release.
extern "C" const FcLibrary* FcLibGet(void) { return &kLibrary; }

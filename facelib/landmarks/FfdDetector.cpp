// Landmark detector object: library table, caller-memory heap, detector, face lists.
#include "facelib/landmarks/FfdDetector.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <cstring>
#include <initializer_list>

namespace {

// Keeps the faces handed to a landmark detector and the memory they live in. A caller takes the
// function table from FfdLibGet, can build a heap inside its own memory with FfdCreateHeap, and
// creates a detector whose objects come from the heap it is given, so that heap must outlive it.
// FfdAddFace puts records into the queued list, which the getters address by index; FfdFlush moves
// them to the tracked list, from which FfdAddFace takes them back together with their fit state.
// While the ran flag is set, the next FfdAddFace flushes first.
const uint32_t kFormats[] = {GT_FORMAT_GRAY8,  0x30200001u, 0x20200001u, 0x30100001u,
                             0x30100002u,      0x10200001u, 0u};
const FfdVersion kVersion = {64, {1, 0, 0, 0}, 0, 0, 0, __DATE__, "Orcada landmark detector",
                             nullptr, kFormats};

// Filled by position, so the order must match FfdDetectorOps. FfdDestroy, FfdFlush and FfdReset
// share a type, and a swap among them would still compile.
const FfdDetectorOps kOps = {FfdDestroy, FfdAddFace, FfdGetFaceCount, FfdGetFace, FfdFindFace,
                             FfdRun,     FfdGetPoints, FfdGetFaceValues, FfdFlush, FfdReset};
const FfdLibrary kLibrary = {FfdGetVersion, FfdCreateHeap, FfdCreate};

// ---- allocator inside caller memory ----------------------------------------------
struct Block {
  uintptr_t next;  // next header, bit 0 = in use
  Block* prev;
};
// Kept in the first 16 bytes of a free block's payload, which is why no payload may be smaller
// than 16.
struct FreeLinks {
  Block* next;
  Block* prev;
};
struct CallerHeap {
  const FbHeapOps* ops;
  Block blocks;     // sentinel {next, previous}
  FreeLinks free;   // sentinel {next, previous}
};
// FfdCreateHeap puts the first header 40 bytes after the object, so a new field must change both
// places.
static_assert(sizeof(CallerHeap) == 40, "caller heap object is 40 bytes");

Block* NextOf(const Block* b) { return reinterpret_cast<Block*>(b->next & ~uintptr_t(1)); }
bool InUse(const Block* b) { return (b->next & 1) != 0; }
FreeLinks* LinksOf(Block* b) { return reinterpret_cast<FreeLinks*>(b + 1); }
size_t Payload(const Block* b) {
  return reinterpret_cast<const char*>(NextOf(b)) - reinterpret_cast<const char*>(b + 1);
}
// The free-list sentinel acts as a block whose links are the sentinel's fields.
Block* FreeSentinel(CallerHeap* h) { return reinterpret_cast<Block*>(&h->free) - 1; }

// The list is circular through the sentinel, so its first and last blocks need no special case.
void Unlink(Block* b) {
  FreeLinks* l = LinksOf(b);
  LinksOf(l->prev)->next = l->next;
  LinksOf(l->next)->prev = l->prev;
}
void Replace(Block* old, Block* nb) {
  FreeLinks* l = LinksOf(old);
  FreeLinks* n = LinksOf(nb);
  n->next = l->next;
  n->prev = l->prev;
  LinksOf(n->prev)->next = nb;
  LinksOf(n->next)->prev = nb;
}
void Append(CallerHeap* h, Block* b) {
  Block* s = FreeSentinel(h);
  FreeLinks* l = LinksOf(b);
  l->next = s;
  l->prev = h->free.prev;
  LinksOf(h->free.prev)->next = b;
  h->free.prev = b;
}

// Leaves both lists empty, so later allocations return null. The memory stays with the caller.
void CallerHeapDestroy(FbHeap* heap) {
  CallerHeap* h = reinterpret_cast<CallerHeap*>(heap);
  h->blocks.next = reinterpret_cast<uintptr_t>(&h->blocks) | 1;
  h->blocks.prev = &h->blocks;
  h->free.next = h->free.prev = FreeSentinel(h);
}

// First fit: the first free block that is large enough is taken, and a useful rest is split off.
// Null when nothing fits.
void* CallerHeapAlloc(FbHeap* heap, uint32_t n) {
  CallerHeap* h = reinterpret_cast<CallerHeap*>(heap);
  // Requests are whole 8-byte units so that every header and payload is 8-aligned
  // (the headers hold pointers).
  const size_t want = n < 16 ? 16 : (size_t(n) + 7) & ~size_t(7);
  Block* s = FreeSentinel(h);
  for (Block* b = h->free.next; b != s; b = LinksOf(b)->next) {
    const size_t have = Payload(b);
    if (have < want) continue;
    // A rest needs 16 bytes of header and 16 of links. Sizes are multiples of 8, so splitting
    // starts at a difference of 40: a 64-byte payload asked for 24 leaves a new block of 24, but
    // asked for 32 it is handed out whole.
    if (have - want < 37) {
      Unlink(b);
    } else {
      Block* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(b + 1) + want);
      Block* after = NextOf(b);
      rest->next = reinterpret_cast<uintptr_t>(after);
      rest->prev = b;
      // The back link must follow the split, or freeing the block behind would look at the wrong
      // neighbour.
      after->prev = rest;
      Replace(b, rest);
      b->next = reinterpret_cast<uintptr_t>(rest);
    }
    b->next |= 1;
    return b + 1;
  }
  return nullptr;
}

// Merges with free neighbours at once, so two free blocks never lie side by side. p must come from
// this heap and be freed once.
void CallerHeapFree(FbHeap* heap, void* p) {
  if (!p) return;
  CallerHeap* h = reinterpret_cast<CallerHeap*>(heap);
  Block* b = static_cast<Block*>(p) - 1;
  b->next &= ~uintptr_t(1);
  Block* next = NextOf(b);
  Block* prev = b->prev;
  auto absorb = [](Block* front, Block* back) {
    Block* after = NextOf(back);
    // The front block keeps its own in-use mark and takes over the far link.
    front->next = (front->next & 1) | reinterpret_cast<uintptr_t>(after);
    after->prev = front;
  };
  // With a free block in front, that block grows and keeps its place in the free list. Otherwise b
  // takes the list place of a free block behind it, or joins the end of the list.
  if (InUse(prev)) {
    if (!InUse(next)) {
      Replace(next, b);
      absorb(b, next);
    } else {
      Append(h, b);
    }
  } else {
    absorb(prev, b);
    if (!InUse(next)) {
      Unlink(next);
      absorb(prev, next);
    }
  }
}

const FbHeapOps kCallerHeapOps = {CallerHeapDestroy, CallerHeapAlloc, CallerHeapFree};

void FreeRecord(FbHeap* heap, FfdFaceRecord* r) {
  // The record owns its fit state, and the pointer must be read before the record goes.
  FbHeapFree(heap, r->fit);
  FbHeapFree(heap, r);
}

void FreeList(FbHeap* heap, FfdFaceList* l) {
  // A list is null when FfdCreate failed before making it.
  if (!l) return;
  for (FfdFaceRecord* r = l->first; r;) {
    FfdFaceRecord* n = r->next;
    FreeRecord(heap, r);
    r = n;
  }
  FbHeapFree(heap, l);
}

// Counts in the order of adding; null for a negative index or one past the end.
FfdFaceRecord* QueuedAt(FfdDetector* d, int32_t index) {
  if (index < 0) return nullptr;
  FfdFaceRecord* r = d->queued->first;
  for (int32_t i = 0; r && i < index; ++i) r = r->next;
  return r;
}

// States 2 and 3 become the positive codes 101 and 102. The getters fill their outputs all the
// same, so a non-zero result is not by itself a failure.
int32_t StateResult(const FfdFaceRecord* r) {
  if (r->state == 2) return FFD_FACE_STATE_2;
  if (r->state == 3) return FFD_FACE_STATE_3;
  return 0;
}

}  // namespace

extern "C" const FfdLibrary* FfdLibGet() { return &kLibrary; }

const FfdVersion* FfdGetVersion() { return &kVersion; }

extern "C" int32_t FfdCreateHeap(void* memory, uint32_t size, FbHeap** out) {
  if (!out) return SFB_ERR_BAD_ARGUMENT;
  *out = nullptr;
  if (!memory || size < 131072) return SFB_ERR_BAD_ARGUMENT;
  char* base = static_cast<char*>(memory);
  // The allocator object and the block headers hold pointers: the start is raised
  // to the next multiple of 8 and the length kept a multiple of 8.
  const uint32_t a = uint32_t((8 - (reinterpret_cast<uintptr_t>(base) & 7)) & 7);
  // Aligned memory of 131072 bytes gives L = 131032: the end header sits at offset 131016, and the
  // first block, at 40, has a payload of 130960. The minimum size checked above keeps the
  // subtraction from wrapping.
  const uint32_t L = (size - a - 40) & ~7u;
  CallerHeap* h = reinterpret_cast<CallerHeap*>(base + a);
  Block* first = reinterpret_cast<Block*>(base + a + 40);
  // The end header sits L - 16 bytes past the aligned start, so that every header
  // stays aligned (bit 0 of its link is the in-use mark) also when the memory is not.
  Block* end = reinterpret_cast<Block*>(base + a + L - 16);
  h->ops = &kCallerHeapOps;
  h->blocks.next = reinterpret_cast<uintptr_t>(first) | 1;
  h->blocks.prev = end;
  first->next = reinterpret_cast<uintptr_t>(end);
  first->prev = &h->blocks;
  // The end header and the sentinel are marked in use, so CallerHeapFree never merges across the
  // ends of the memory.
  end->next = reinterpret_cast<uintptr_t>(&h->blocks) | 1;
  end->prev = first;
  // Must come before Append, which reads free.prev.
  h->free.next = h->free.prev = FreeSentinel(h);
  Append(h, first);
  *out = reinterpret_cast<FbHeap*>(h);
  return 0;
}

int32_t FfdCreate(FbHeap* heap, const FfdConfig* config, FfdDetector** out) {
  if (!config || !out) return SFB_ERR_BAD_ARGUMENT;
  if (config->size != 12) return SFB_ERR_BAD_SIZE;
  *out = nullptr;
  if (!heap) return SFB_ERR_FAILED;
  // Zeroed, so that after a failure further down FfdDestroy finds null for the parts not yet made.
  auto* d = FbHeapAllocZeroed<FfdDetector>(heap);
  if (!d) return SFB_ERR_NO_MEMORY;
  d->ops = &kOps;
  d->heap = heap;
  d->faceWidthFactor = 220;
  d->eyeLock = config->flags & 1u;
  d->tracking = (config->flags >> 1) & 1u;
  // 0 means 4. A larger request stays in levelCount, while the number of descriptors made is
  // capped at the four slots of levels.
  d->levelCount = config->levels == 0 ? 4 : config->levels;
  int32_t rc = 0;
  const uint32_t installed = d->levelCount > 4 ? 4 : d->levelCount;
  for (uint32_t l = 0; l < installed; ++l) {
    auto* m = static_cast<FfdModelLevel*>(FbHeapAlloc(heap, sizeof(FfdModelLevel)));
    if (!m) {
      rc = SFB_ERR_NO_MEMORY;
      if (l == 3) break;
      continue;
    }
    FfdFillLevel(int32_t(l) + 1, m);
    d->levels[l] = m;
  }
  if (rc == 0) {
    for (FfdFaceList** l : {&d->queued, &d->tracked}) {
      *l = FbHeapAllocZeroed<FfdFaceList>(heap);
      if (!*l) {
        rc = SFB_ERR_NO_MEMORY;
        break;
      }
    }
  }
  if (rc != 0) {
    FfdDestroy(d);
    return rc;
  }
  *out = d;
  return 0;
}

void FfdDestroy(FfdDetector* d) {
  if (!d) return;
  // Read first, because the detector itself is freed last. The heap is not destroyed here.
  FbHeap* heap = d->heap;
  FreeList(heap, d->queued);
  FreeList(heap, d->tracked);
  for (FfdModelLevel* m : d->levels) FbHeapFree(heap, m);
  FbHeapFree(heap, d);
}

int32_t FfdAddFace(FfdDetector* d, const FfdFaceInput* in) {
  if (!d || !in) return SFB_ERR_BAD_ARGUMENT;
  // The flush comes before the remaining checks, so even an input rejected below empties the queue
  // of a finished run.
  if (d->ran) FfdFlush(d);
  if (in->size != 60) return SFB_ERR_BAD_SIZE;
  // A coordinate of 0 counts as missing. With both eyes the limit is 2048 pixels between them per
  // axis; without them it is 4096 for a side of the box.
  const bool eyes = in->eye1X && in->eye1Y && in->eye2X && in->eye2Y;
  if (eyes) {
    const int64_t dx = int64_t(in->eye1X) - in->eye2X, dy = int64_t(in->eye1Y) - in->eye2Y;
    if (dx > 2048 || dx < -2048 || dy > 2048 || dy < -2048) return FFD_ERR_FACE_TOO_LARGE;
  } else if (in->w > 4096 || in->h > 4096) {
    return FFD_ERR_FACE_TOO_LARGE;
  }
  FfdFaceList* t = d->tracked;
  FfdFaceRecord* r = nullptr;
  FfdFaceRecord* before = nullptr;
  for (FfdFaceRecord* c = t->first; c; before = c, c = c->next) {
    // With tracking a record is taken back by its id, along with its earlier fit state. Without it
    // the first tracked record serves whatever its id, which saves an allocation.
    if (!d->tracking || c->input.id == in->id) {
      r = c;
      break;
    }
  }
  if (r) {
    // before is null when r is the first record; if r was also the last, both ends of the list
    // become null.
    if (before) before->next = r->next;
    else t->first = r->next;
    if (t->last == r) t->last = before;
    t->count--;
  } else {
    r = FbHeapAllocZeroed<FfdFaceRecord>(d->heap);
    if (!r) return SFB_ERR_NO_MEMORY;
    r->heap = d->heap;
  }
  r->next = nullptr;
  FfdFaceList* q = d->queued;
  if (q->last) q->last->next = r;
  else q->first = r;
  q->last = r;
  q->count++;
  r->age = 0;
  r->input.size = 60;
  r->input.x = in->x;
  r->input.y = in->y;
  r->input.w = in->w;
  r->input.h = in->h;
  r->input.roll = (in->roll >= -179 && in->roll <= 180) ? in->roll : 0;
  r->input.eye1X = in->eye1X;
  r->input.eye1Y = in->eye1Y;
  r->input.eye2X = in->eye2X;
  r->input.eye2Y = in->eye2Y;
  r->input.id = in->id;
  r->input.mouthX = in->mouthX;
  r->input.mouthY = in->mouthY;
  if (eyes) {
    r->profile = in->profile < -20 ? -20 : in->profile > 20 ? 20 : in->profile;
    r->pitch = in->pitch;
  }
  return 0;
}

uint32_t FfdGetFaceCount(FfdDetector* d) { return d ? d->queued->count : 0; }

// Returns the record's own input, not a copy. The index holds until a flush moves the records out
// of the queue.
FfdFaceInput* FfdGetFace(FfdDetector* d, int32_t index) {
  if (!d) return nullptr;
  FfdFaceRecord* r = QueuedAt(d, index);
  return r ? &r->input : nullptr;
}

int32_t FfdFindFace(FfdDetector* d, int32_t id) {
  if (!d) return SFB_ERR_BAD_ARGUMENT;
  int32_t i = 0;
  for (FfdFaceRecord* r = d->queued->first; r; r = r->next, ++i)
    if (r->input.id == id) return i;
  return -1;
}

// *points refers to the record's own array with x and y alternating, so a count of 62 stands for
// 124 integers. Both outputs are cleared before the checks and stay so on an error.
int32_t FfdGetPoints(FfdDetector* d, int32_t index, int32_t** points, uint32_t* count) {
  if (points) *points = nullptr;
  if (count) *count = 0;
  if (!d || index < 0 || !points) return SFB_ERR_BAD_ARGUMENT;
  FfdFaceRecord* r = QueuedAt(d, index);
  if (!r) return FFD_ERR_NO_FACE;
  *points = &r->points[0].x;
  if (count) *count = FFD_POINTS;
  return StateResult(r);
}

int32_t FfdGetFaceValues(FfdDetector* d, int32_t index, int32_t* roll, int32_t* v1,
                         int32_t* v2) {
  if (!d || index < 0) return SFB_ERR_BAD_ARGUMENT;
  FfdFaceRecord* r = QueuedAt(d, index);
  if (!r) return FFD_ERR_NO_FACE;
  if (roll) *roll = r->roll;
  if (v1) *v1 = r->value1;
  if (v2) *v2 = r->value2;
  return StateResult(r);
}

// Puts the queue in front of the tracked records, ages them all by one and frees those that reach
// FFD_MAX_AGE. FfdAddFace sets the age to 0, so a face that is not added again goes at its
// thirtieth flush. Flushes of an empty queue return early and do not count.
void FfdFlush(FfdDetector* d) {
  if (!d) return;
  d->ran = 0;
  FfdFaceList* q = d->queued;
  FfdFaceList* t = d->tracked;
  if (q->count == 0) return;
  // The old head must be linked behind the queue before t->first is replaced, or the tracked
  // records would be lost.
  q->last->next = t->first;
  if (!t->first) t->last = q->last;
  t->first = q->first;
  t->count += q->count;
  q->first = q->last = nullptr;
  q->count = 0;
  for (FfdFaceRecord* r = t->first; r; r = r->next) r->age++;
  FfdFaceRecord* before = nullptr;
  for (FfdFaceRecord* r = t->first; r;) {
    FfdFaceRecord* n = r->next;
    if (r->age >= FFD_MAX_AGE) {
      if (before) before->next = n;
      else t->first = n;
      if (t->last == r) t->last = before;
      t->count--;
      FreeRecord(d->heap, r);
    } else {
      before = r;
    }
    r = n;
  }
}

// Clears the fit states but keeps records, ids and ages, so faces are still matched by id
// afterwards. Without tracking it does nothing.
void FfdReset(FfdDetector* d) {
  if (!d || !d->tracking) return;
  for (FfdFaceList* l : {d->queued, d->tracked})
    for (FfdFaceRecord* r = l->first; r; r = r->next)
      if (r->fit) std::memset(r->fit, 0, sizeof(FfdFitState));
}

// The library's two entry points: argument checks, the region list, and the C
// boundary (no exception leaves).
#include "redeye/ReCorrect.h"
#include "redeye/ReDetect.h"
#include "redeye/ReImage.h"
#include "redeye/redeye.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace {

using namespace redeye;

// A list longer than this is taken for a broken one (a cycle that misses the head).
constexpr size_t kMaxEntries = 1u << 20;

// Walks the ring once from the head, which is only an anchor and not an entry, and checks that
// each next node points back. A head linked to itself is a valid empty list. With entries given,
// the nodes are collected in list order; after an error that vector may be partly filled.
int32_t checkList(tagRE_LIST* head, std::vector<tagRE_LIST*>* entries) {
  if (head == nullptr) return RE_ERR_NULL;
  if (head->next == nullptr || head->prev == nullptr) return RE_ERR_LIST;
  tagRE_LIST* node = head;
  for (size_t n = 0;; ++n) {
    tagRE_LIST* next = node->next;
    if (next == nullptr || next->prev != node) return RE_ERR_LIST;
    if (next == head) break;
    // Exactly 1048576 entries still pass; one more is refused.
    if (n >= kMaxEntries) return RE_ERR_LIST;
    if (entries != nullptr) entries->push_back(next);
    node = next;
  }
  return RE_OK;
}

// Links the node in before the head, that is at the tail. head->prev must be read for the old tail
// before it is overwritten. In an empty list the old tail is the head itself, and the same four
// lines work.
void append(tagRE_LIST* head, tagRE_LIST* node) {
  node->prev = head->prev;
  node->next = head;
  head->prev->next = node;
  head->prev = node;
}

// Header and mask share one malloc block, so a single free releases both. A 12 x 10 mask adds 120
// bytes. Returns null when memory runs out.
RE_REGION* makeEntry(const Pupil& p, const ImageView& full) {
  const size_t maskBytes = static_cast<size_t>(p.mask.cols) * static_cast<size_t>(p.mask.rows);
  const size_t bytes = sizeof(RE_REGION) + maskBytes;
  auto* e = static_cast<RE_REGION*>(std::malloc(bytes));
  if (e == nullptr) return nullptr;
  // Only the header is cleared, so fields not set below read as zero; the loop writes every mask
  // byte.
  std::memset(e, 0, sizeof(RE_REGION));
  e->size = sizeof(RE_REGION);
  e->magic = RE_REGION_MAGIC;
  e->bytes = static_cast<uint32_t>(bytes);
  e->frameWidth = full.width;
  e->frameHeight = full.height;
  e->maskX = p.rect.x;
  e->maskY = p.rect.y;
  e->maskWidth = p.mask.cols;
  e->maskHeight = p.mask.rows;
  e->centerX = p.center.x;
  e->centerY = p.center.y;
  e->radius = p.radius;
  e->score = p.score;
  e->face = p.face;
  e->eye = p.eye;
  auto* dst = reinterpret_cast<uint8_t*>(e) + sizeof(RE_REGION);
  // Copied row by row because the source matrix may have padded rows, while the entry's mask is
  // packed with a stride of maskWidth.
  for (int y = 0; y < p.mask.rows; ++y)
    std::memcpy(dst + static_cast<size_t>(y) * p.mask.cols, p.mask.ptr<uint8_t>(y), p.mask.cols);
  return e;
}

int32_t detect(const RE_IMAGE_DESC* analysis, const RE_IMAGE_REF* full, int32_t r1, int32_t r2,
               int32_t r3, uint32_t flags, tagRE_LIST* list) {
  if (analysis == nullptr || full == nullptr || list == nullptr) return RE_ERR_NULL;
  if (r1 != 0 || r2 != 0 || r3 != 0) return RE_ERR_ARGUMENT;
  // Zero asks for the default, whose bits are also the full set allowed: any other bit is refused,
  // and so is a value that names neither faces nor eyes.
  if (flags == 0) flags = RE_DETECT_DEFAULT;
  if ((flags & ~static_cast<uint32_t>(RE_DETECT_DEFAULT)) != 0) return RE_ERR_ARGUMENT;
  if ((flags & (RE_DETECT_FACES | RE_DETECT_EYES)) == 0) return RE_ERR_ARGUMENT;
  ImageView a, f;
  if (int32_t r = checkDescriptor(analysis, &a); r != RE_OK) return r;
  if (full->size != sizeof(RE_IMAGE_REF)) return RE_ERR_SIZE;
  if (full->reserved != 0) return RE_ERR_ARGUMENT;
  if (int32_t r = checkDescriptor(full->image, &f); r != RE_OK) return r;
  // The list is checked before detection, since append follows its links without checking them.
  if (int32_t r = checkList(list, nullptr); r != RE_OK) return r;

  const std::vector<Pupil> pupils = detectPupils(a, f, flags);
  // Every entry is made before the first is linked, so a failure adds nothing.
  std::vector<RE_REGION*> made;
  // With the room reserved, push_back can't throw, so no entry is lost between its allocation and
  // its place in made.
  made.reserve(pupils.size());
  for (const Pupil& p : pupils) {
    RE_REGION* e = makeEntry(p, f);
    if (e == nullptr) {
      for (RE_REGION* m : made) std::free(m);
      return RE_ERR_MEMORY;
    }
    made.push_back(e);
  }
  // append allocates nothing and can't fail, so the list gets all the entries or none.
  for (RE_REGION* e : made) append(list, &e->link);
  return RE_OK;
}

// Checks everything before it changes a pixel: one bad entry gives RE_ERR_ENTRY with the image as
// it was. An empty list succeeds and changes nothing.
int32_t correct(const RE_IMAGE_DESC* image, tagRE_LIST* list, int32_t r1, int32_t r2, int32_t r3) {
  if (image == nullptr || list == nullptr) return RE_ERR_NULL;
  if (r1 != 0 || r2 != 0 || r3 != 0) return RE_ERR_ARGUMENT;
  ImageView v;
  if (int32_t r = checkDescriptor(image, &v); r != RE_OK) return r;
  std::vector<tagRE_LIST*> entries;
  if (int32_t r = checkList(list, &entries); r != RE_OK) return r;
  // The cast from node to region holds only while link is the first member of RE_REGION.
  for (tagRE_LIST* node : entries)
    if (checkRegion(reinterpret_cast<const RE_REGION*>(node)) != RE_OK) return RE_ERR_ENTRY;
  for (tagRE_LIST* node : entries) correctRegion(*reinterpret_cast<const RE_REGION*>(node), v);
  return RE_OK;
}

}  // namespace

extern "C" RE_API int32_t ReDetectAutoEx(const RE_IMAGE_DESC* analysis, const RE_IMAGE_REF* full,
                                         int32_t reserved1, int32_t reserved2, int32_t reserved3,
                                         uint32_t flags, tagRE_LIST* list) {
  // bad_alloc derives from std::exception, so its handler has to come first for memory failures to
  // keep their own code.
  try {
    return detect(analysis, full, reserved1, reserved2, reserved3, flags, list);
  } catch (const std::bad_alloc&) {
    return RE_ERR_MEMORY;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ReDetectAutoEx: %s\n", e.what());
    return RE_ERR_INTERNAL;
  } catch (...) {
    return RE_ERR_INTERNAL;
  }
}

extern "C" RE_API int32_t ReCorrectRegions(const RE_IMAGE_DESC* image, tagRE_LIST* list,
                                           int32_t reserved1, int32_t reserved2, int32_t reserved3) {
  try {
    return correct(image, list, reserved1, reserved2, reserved3);
  } catch (const std::bad_alloc&) {
    return RE_ERR_MEMORY;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ReCorrectRegions: %s\n", e.what());
    return RE_ERR_INTERNAL;
  } catch (...) {
    return RE_ERR_INTERNAL;
  }
}

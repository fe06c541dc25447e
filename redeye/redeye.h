/* libRedEye: automatic red-eye detection and correction.
 *
 * Two calls. ReDetectAutoEx looks for faces and eyes in a downscaled analysis copy of
 * a photograph, finds the red pupils inside the eyes on the full image and links one
 * region entry per red pupil into the caller's list. ReCorrectRegions corrects those
 * regions on an image of any size that shows the same picture (the full image or a
 * scaled copy such as a 1200-pixel preview): it lowers the red of the red pupil pixels
 * only, with a soft edge, and leaves the catch-light, every pixel outside the regions
 * and the fourth sample of a pixel untouched. Correcting the same regions twice gives
 * the same pixels as correcting them once.
 *
 * Pixels are interleaved, R, G, B first, 8 or 16 bits per sample (native byte order),
 * three or four samples per pixel; rows may be padded.
 *
 * The functions take no lock of the caller's; they may be called from several threads
 * at once on different images and lists. No C++ exception leaves them.
 */
#ifndef ORCADA_REDEYE_REDEYE_H
#define ORCADA_REDEYE_REDEYE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RE_API __attribute__((visibility("default")))
#else
#define RE_API
#endif

/* Pixel formats of RE_IMAGE_DESC.format. */
enum {
  RE_FORMAT_RGB8 = 5,   /* 8-bit R, G, B */
  RE_FORMAT_RGBA8 = 21, /* 8-bit, four samples (R, G, B, then one left alone) */
  RE_FORMAT_RGB16 = 7,  /* 16-bit R, G, B */
  RE_FORMAT_RGBA16 = 22 /* 16-bit, four samples */
};

/* Results. 0 is success; every other value leaves the image and the list as they were. */
enum {
  RE_OK = 0,
  RE_ERR_NULL = 1,       /* a required pointer is null */
  RE_ERR_SIZE = 2,       /* a record's size field is not the size of that record */
  RE_ERR_FORMAT = 3,     /* unknown pixel format */
  RE_ERR_GEOMETRY = 4,   /* width or height below 1, or rowBytes too small for a row */
  RE_ERR_ARGUMENT = 5,   /* a reserved argument or field is not zero, or unknown flags */
  RE_ERR_LIST = 6,       /* the list head is not a well-formed circular list */
  RE_ERR_ENTRY = 7,      /* a list entry is not a region entry of this library */
  RE_ERR_MEMORY = 8,     /* memory could not be had */
  RE_ERR_INTERNAL = 9    /* anything else (a failure inside the image library) */
};

/* Flags of ReDetectAutoEx. RE_DETECT_DEFAULT (0x7000000) asks for all three. */
enum {
  RE_DETECT_FACES = 0x1000000,   /* look for eyes inside the faces found */
  RE_DETECT_EYES = 0x2000000,    /* place the eye boxes with the eye cascade */
  RE_DETECT_REFINE = 0x4000000,  /* cut the pupils out on the full image */
  RE_DETECT_DEFAULT = 0x7000000
};

/* Image descriptor: 96 bytes. */
typedef struct RE_IMAGE_DESC {
  uint32_t size;      /* = sizeof(RE_IMAGE_DESC) = 96 */
  int32_t width;      /* pixels per row, at least 1 */
  int32_t height;     /* rows, at least 1 */
  uint32_t format;    /* RE_FORMAT_* */
  int32_t rowBytes;   /* bytes from one row to the next, at least width x bytes per pixel */
  uint32_t reserved0; /* zero */
  void* data;         /* first sample (R) of pixel (0, 0) */
  uint8_t reserved[64]; /* zero */
} RE_IMAGE_DESC;

/* Image reference: 16 bytes, names the full image that regions are stored for. */
typedef struct RE_IMAGE_REF {
  uint32_t size;     /* = sizeof(RE_IMAGE_REF) = 16 */
  uint32_t reserved; /* zero */
  const RE_IMAGE_DESC* image;
} RE_IMAGE_REF;

/* Circular doubly linked list. The head of an empty list points to itself both ways. */
typedef struct tagRE_LIST {
  struct tagRE_LIST* next;
  struct tagRE_LIST* prev;
} tagRE_LIST;

/* One red pupil. Allocated by ReDetectAutoEx with malloc as one block of `bytes`
 * bytes: this record followed directly by the pupil's weight mask (maskWidth x
 * maskHeight bytes, row after row, 0 = outside, 255 = fully inside). The first member
 * is the list link, so a list owner can unlink each entry and release it with free.
 * Coordinates are pixels of the full image (frameWidth x frameHeight). */
typedef struct RE_REGION {
  tagRE_LIST link;     /* first member: the entry's place in the list */
  uint32_t size;       /* = sizeof(RE_REGION) */
  uint32_t magic;      /* RE_REGION_MAGIC */
  uint32_t bytes;      /* bytes of the whole block: sizeof(RE_REGION) + mask bytes */
  int32_t frameWidth;  /* size of the full image the region was found on */
  int32_t frameHeight;
  int32_t maskX;       /* top-left corner of the mask in the frame */
  int32_t maskY;
  int32_t maskWidth;   /* at least 1 */
  int32_t maskHeight;  /* at least 1 */
  float centerX;       /* pupil centre and radius in the frame */
  float centerY;
  float radius;
  float score;         /* how sure the detector was, 0..1 */
  int32_t face;        /* index of the face it belongs to, from 0; an eye found
                          without its face (a close-up) counts as a face of its own */
  int32_t eye;         /* 0 = the image-left eye of that face, 1 = the other */
  uint32_t reserved;   /* zero */
} RE_REGION;

#define RE_REGION_MAGIC 0x52454531u /* "REE1" */

/* Finds the red pupils of a photograph.
 *  analysis: a copy of the photograph (usually at most 1200 pixels on the longer side)
 *            in which faces and eyes are searched;
 *  full:     reference to the full image, on which the pupils are cut out and in
 *            whose pixel frame the regions are stored; it may show the same pixels as
 *            `analysis`;
 *  reserved1..3: zero;
 *  flags:    RE_DETECT_* bits (0 counts as RE_DETECT_DEFAULT); other bits are refused;
 *  list:     head of a well-formed list; one RE_REGION per red pupil is appended.
 * Returns RE_OK also when nothing was found; any other result adds nothing. */
RE_API int32_t ReDetectAutoEx(const RE_IMAGE_DESC* analysis, const RE_IMAGE_REF* full,
                              int32_t reserved1, int32_t reserved2, int32_t reserved3,
                              uint32_t flags, tagRE_LIST* list);

/* Corrects the regions of `list` on `image`, which shows the picture the regions were
 * found on at any size: each region is scaled from its frame to image->width x
 * image->height. Only the red of red pupil pixels is lowered (towards the larger of
 * their green and blue, with a soft edge); the catch-light and everything outside the
 * regions stay. Idempotent. The reserved arguments must be zero. Every entry is
 * checked before the first pixel changes: a list with a foreign entry changes nothing
 * (RE_ERR_ENTRY). An empty list is RE_OK. */
RE_API int32_t ReCorrectRegions(const RE_IMAGE_DESC* image, tagRE_LIST* list,
                                int32_t reserved1, int32_t reserved2, int32_t reserved3);

#if defined(__x86_64__) || defined(_M_X64)
#ifdef __cplusplus
#define RE_STATIC_ASSERT static_assert
#else
#define RE_STATIC_ASSERT _Static_assert
#endif
RE_STATIC_ASSERT(sizeof(RE_IMAGE_DESC) == 96, "image descriptor is 96 bytes");
RE_STATIC_ASSERT(offsetof(RE_IMAGE_DESC, size) == 0, "size at 0");
RE_STATIC_ASSERT(offsetof(RE_IMAGE_DESC, width) == 4, "width at 4");
RE_STATIC_ASSERT(offsetof(RE_IMAGE_DESC, height) == 8, "height at 8");
RE_STATIC_ASSERT(offsetof(RE_IMAGE_DESC, format) == 12, "format at 12");
RE_STATIC_ASSERT(offsetof(RE_IMAGE_DESC, rowBytes) == 16, "rowBytes at 16");
RE_STATIC_ASSERT(offsetof(RE_IMAGE_DESC, reserved0) == 20, "zero at 20");
RE_STATIC_ASSERT(offsetof(RE_IMAGE_DESC, data) == 24, "data at 24");
RE_STATIC_ASSERT(offsetof(RE_IMAGE_DESC, reserved) == 32, "zeros from 32");
RE_STATIC_ASSERT(sizeof(RE_IMAGE_REF) == 16, "image reference is 16 bytes");
RE_STATIC_ASSERT(offsetof(RE_IMAGE_REF, size) == 0, "size at 0");
RE_STATIC_ASSERT(offsetof(RE_IMAGE_REF, reserved) == 4, "zero at 4");
RE_STATIC_ASSERT(offsetof(RE_IMAGE_REF, image) == 8, "descriptor at 8");
RE_STATIC_ASSERT(sizeof(tagRE_LIST) == 16, "list link is two pointers");
RE_STATIC_ASSERT(offsetof(tagRE_LIST, next) == 0, "next at 0");
RE_STATIC_ASSERT(offsetof(tagRE_LIST, prev) == 8, "prev at 8");
RE_STATIC_ASSERT(offsetof(RE_REGION, link) == 0, "link first");
RE_STATIC_ASSERT(offsetof(RE_REGION, size) == 16, "size at 16");
RE_STATIC_ASSERT(offsetof(RE_REGION, maskX) == 36, "mask box at 36");
RE_STATIC_ASSERT(offsetof(RE_REGION, centerX) == 52, "pupil at 52");
RE_STATIC_ASSERT(offsetof(RE_REGION, face) == 68, "face at 68");
RE_STATIC_ASSERT(sizeof(RE_REGION) == 80, "region entry header is 80 bytes");
#undef RE_STATIC_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* ORCADA_REDEYE_REDEYE_H */

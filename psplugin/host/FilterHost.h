/* Host interface of the filter plug-in.
 *
 * The filter host hands the plug-in one parameter block, the FilterRecord, for
 * every call of its entry point. This header declares the parts of it that our
 * code uses; the test host under tools/testhost serves them. It is our own
 * description of what the plug-in expects of a host and grows with the plug-in.
 *
 * Rectangles are (top, left, bottom, right), bottom and right exclusive.
 * Sampling rates are 16.16 fixed point (0x00010000 = 1.0).
 *
 * Threads: the host calls the entry point on one thread. The buffer procedures
 * may be called from any thread while a selector runs (the engine's correction
 * workers allocate through them, and so will the editor's preview worker); a
 * host must serve them thread-safely. Every other procedure is called only on
 * the thread that called the entry point.
 */
#ifndef ORCADA_FILTER_HOST_H
#define ORCADA_FILTER_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t OSErr;
typedef int32_t Fixed; /* 16.16 */

/* Result codes. */
enum {
    noErr = 0,
    readErr = -19,              /* a descriptor key the plug-in does not know */
    paramErr = -50,             /* a malformed argument of a host procedure */
    memFullErr = -108,          /* no memory for a handle, its lock or the image buffer */
    userCanceledErr = -128,     /* the user cancelled, or the final render failed */
    errMissingParameter = -1715, /* no target for the dialog flag; no write descriptor */
    filterBadParameters = -30100 /* a handle is missing when it is to be locked */
};

/* Selectors of the entry point. */
enum {
    filterSelectorAbout = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5
};

/* Image modes. The plug-in processes RGB at 8 and 16 bits per sample (3 and 11)
 * and leaves every other mode untouched. */
enum {
    plugInModeBitmap = 0,
    plugInModeGrayScale = 1,
    plugInModeIndexedColor = 2,
    plugInModeRGBColor = 3,
    plugInModeCMYKColor = 4,
    plugInModeHSLColor = 5,
    plugInModeHSBColor = 6,
    plugInModeMultichannel = 7,
    plugInModeDuotone = 8,
    plugInModeLabColor = 9,
    plugInModeGray16 = 10,
    plugInModeRGB48 = 11,
    plugInModeLab48 = 12,
    plugInModeCMYK64 = 13,
    plugInModeDeepMultichannel = 14,
    plugInModeDuotone16 = 15,
    plugInModeRGB96 = 16,
    plugInModeGray32 = 17
};

/* 16-bit samples travel in the host range 0 .. kHostMax16. */
enum { kHostMax16 = 32768 };

typedef struct Rect16 {
    int16_t top, left, bottom, right;
} Rect16;

typedef struct VRect {
    int32_t top, left, bottom, right;
} VRect;

typedef struct Point16 {
    int16_t v, h; /* rows, columns */
} Point16;

typedef struct VPoint {
    int32_t v, h;
} VPoint;

/* --- Buffers: blocks the host owns; the plug-in only holds their identifier. */
typedef struct HostBuffer* BufferID;

typedef OSErr (*AllocateBufferProc)(int32_t size, BufferID* bufferID);
typedef char* (*LockBufferProc)(BufferID bufferID, uint8_t moveHigh);
typedef void (*UnlockBufferProc)(BufferID bufferID);
typedef void (*FreeBufferProc)(BufferID bufferID);
typedef int32_t (*BufferSpaceProc)(void);

typedef struct BufferProcs {
    int16_t bufferProcsVersion;
    int16_t numBufferProcs;
    AllocateBufferProc allocateProc; /* noErr and an id, or memFullErr */
    LockBufferProc lockProc;         /* the block's address, or null */
    UnlockBufferProc unlockProc;
    FreeBufferProc freeProc;         /* also unlocks */
    BufferSpaceProc spaceProc;       /* bytes the host can still give */
} BufferProcs;

enum { kCurrentBufferProcsVersion = 2, kCurrentBufferProcsCount = 5 };

/* --- Handles: movable blocks that survive between calls (the parameters handle,
 * the plug-in's data handle, descriptors). */
typedef struct HostHandle* Handle;

typedef Handle (*NewPIHandleProc)(int32_t size);      /* null when refused */
typedef void (*DisposePIHandleProc)(Handle h);
typedef int32_t (*GetPIHandleSizeProc)(Handle h);
typedef char* (*LockPIHandleProc)(Handle h, uint8_t moveHigh); /* null when refused */
typedef void (*UnlockPIHandleProc)(Handle h);

typedef struct HandleProcs {
    int16_t handleProcsVersion;
    int16_t numHandleProcs;
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    GetPIHandleSizeProc getSizeProc;
    LockPIHandleProc lockProc;
    UnlockPIHandleProc unlockProc;
} HandleProcs;

enum { kCurrentHandleProcsVersion = 1, kCurrentHandleProcsCount = 5 };

/* --- Host calls of a filter run. */
/* Serves inData / outData / maskData for the rectangles and planes the plug-in
 * set; noErr or the host's own error code. */
typedef OSErr (*AdvanceStateProc)(void);
typedef void (*ProgressProc)(int32_t done, int32_t total);
typedef uint8_t (*TestAbortProc)(void);

/* --- Descriptors: the scripting parameters of a recorded action. A key or a type
 * is a four-character code, its first character in the most significant byte. */
typedef uint32_t DescriptorKeyID;
typedef uint32_t DescriptorTypeID;

#define ORCADA_FOUR_CC(a, b, c, d) \
    (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))

enum {
    typeBoolean = ORCADA_FOUR_CC('b', 'o', 'o', 'l'),
    typeInteger = ORCADA_FOUR_CC('l', 'o', 'n', 'g'),
    typeFloat = ORCADA_FOUR_CC('d', 'o', 'u', 'b')
};

typedef struct ReadDescriptorToken* PIReadDescriptor;
typedef struct WriteDescriptorToken* PIWriteDescriptor;

/* keyArray: the keys the plug-in knows, ended by 0. Null when the descriptor
 * cannot be opened. */
typedef PIReadDescriptor (*OpenReadDescriptorProc)(Handle descriptor, const DescriptorKeyID* keyArray);
/* Ends the reading; noErr or the first error the reading met. */
typedef OSErr (*CloseReadDescriptorProc)(PIReadDescriptor token);
/* Moves to the next key: true with its key, type and flags, false at the end. */
typedef uint8_t (*GetKeyProc)(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags);
/* The value of the current key; an error when it is of another type. */
typedef OSErr (*GetIntegerProc)(PIReadDescriptor token, int32_t* value);
typedef OSErr (*GetFloatProc)(PIReadDescriptor token, double* value);
typedef OSErr (*GetBooleanProc)(PIReadDescriptor token, uint8_t* value);

typedef struct ReadDescriptorProcs {
    int16_t readDescriptorProcsVersion;
    int16_t numReadDescriptorProcs;
    OpenReadDescriptorProc openReadDescriptorProc;
    CloseReadDescriptorProc closeReadDescriptorProc;
    GetKeyProc getKeyProc;
    GetIntegerProc getIntegerProc;
    GetFloatProc getFloatProc;
    GetBooleanProc getBooleanProc;
} ReadDescriptorProcs;

/* Null when the host cannot make a descriptor. */
typedef PIWriteDescriptor (*OpenWriteDescriptorProc)(void);
/* Ends the writing and hands the new descriptor in *descriptor (null when the
 * token was null); noErr or the first error the writing met. */
typedef OSErr (*CloseWriteDescriptorProc)(PIWriteDescriptor token, Handle* descriptor);
typedef OSErr (*PutIntegerProc)(PIWriteDescriptor token, DescriptorKeyID key, int32_t value);
typedef OSErr (*PutFloatProc)(PIWriteDescriptor token, DescriptorKeyID key, const double* value);
typedef OSErr (*PutBooleanProc)(PIWriteDescriptor token, DescriptorKeyID key, uint8_t value);

typedef struct WriteDescriptorProcs {
    int16_t writeDescriptorProcsVersion;
    int16_t numWriteDescriptorProcs;
    OpenWriteDescriptorProc openWriteDescriptorProc;
    CloseWriteDescriptorProc closeWriteDescriptorProc;
    PutIntegerProc putIntegerProc;
    PutFloatProc putFloatProc;
    PutBooleanProc putBooleanProc;
} WriteDescriptorProcs;

enum { kCurrentReadDescriptorProcsCount = 6, kCurrentWriteDescriptorProcsCount = 5 };

/* Play information: whether a replayed step shows the filter's dialog. */
enum { plugInDialogDontDisplay = 0, plugInDialogDisplay = 1, plugInDialogSilent = 2 };
/* Record information: whether the dialog is optional when the step is replayed. */
enum { plugInDialogOptional = 0, plugInDialogRequired = 1, plugInDialogNone = 2 };

typedef struct PIDescriptorParameters {
    int16_t descriptorParametersVersion;
    int16_t playInfo;
    int16_t recordInfo;
    Handle descriptor; /* the host's descriptor to read, or the one the plug-in wrote */
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
} PIDescriptorParameters;

/* --- Big documents: 32-bit sizes and rectangles. When the plug-in sets
 * PluginUsing32BitCoordinates to 1 the host reads and writes the rectangles of
 * this record and ignores the 16-bit ones of the FilterRecord. */
typedef struct BigDocumentStruct {
    int32_t PluginUsing32BitCoordinates;
    VPoint imageSize32;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
} BigDocumentStruct;

/* --- The block of the About call (selector 0). */
typedef struct AboutRecord {
    void* platformData;
    void* sSPBasic;
    void* plugInRef;
} AboutRecord;

/* --- Display: the host colour-manages what the editor's preview shows. */

/* A planar tile of the pixels to show. */
typedef struct PSPixelMap {
    int32_t version;      /* 1 */
    VRect bounds;         /* {0, 0, h, w}: the tile */
    int32_t imageMode;    /* plugInModeRGBColor */
    int32_t rowBytes;     /* from one row of a plane to the next */
    int32_t colBytes;     /* from one pixel to the next: 1 */
    int32_t planeBytes;   /* from one plane (R, G, B) to the next */
    void* baseAddr;       /* the R plane's first row; 8 bits per sample */
    void* mat;            /* null */
    void* masks;          /* null */
    int32_t maskPhaseRow; /* 0 */
    int32_t maskPhaseCol; /* 0 */
    int32_t reserved[4];  /* 0 */
} PSPixelMap;

/* The platform context of displayPixels: the interleaved RGBA buffer the host
 * draws the converted pixels into (alpha set opaque). */
typedef struct DisplayTarget {
    void* data;
    int32_t rowBytes;
    int32_t width;
    int32_t height;
    int32_t bitsPerSample; /* 8 or 16 (native order) */
} DisplayTarget;

/* Converts the pixels of `source` inside srcRect from the document's colour space
 * to the display's and writes them into the DisplayTarget `platformContext` with
 * the rectangle's top-left pixel at (dstRow, dstCol). noErr, or an error when an
 * argument is malformed or the rectangle does not fit (then nothing is written).
 * Called on the thread that called the entry point. */
typedef OSErr (*DisplayPixelsProc)(const PSPixelMap* source, const VRect* srcRect, int32_t dstRow, int32_t dstCol,
                                   void* platformContext);

/* --- The filter record. Planes hold one sample per pixel each; inData and
 * outData interleave planes inLoPlane .. inHiPlane (outLoPlane .. outHiPlane),
 * rows inRowBytes (outRowBytes) apart; samples of 16 bits in native order. */
typedef struct FilterRecord {
    int32_t serialNumber;
    BufferProcs* bufferProcs;
    HandleProcs* handleProcs;
    TestAbortProc abortProc;
    ProgressProc progressProc;
    AdvanceStateProc advanceState;
    Handle parameters;      /* the plug-in's parameters handle (the plug-in creates it) */

    Point16 imageSize;      /* rows, columns of the whole image */
    int16_t planes;         /* planes of the image (3 for RGB, more with extra channels) */
    Rect16 filterRect;      /* the area to filter */
    int16_t imageMode;      /* plugInMode... */
    int16_t depth;          /* bits per sample: 1, 8, 16 or 32 */

    int32_t maxSpace;       /* bytes the plug-in may hold in inData, outData and maskData */
    int32_t bufferSpace;    /* bytes the plug-in holds in its own buffers */

    Rect16 inRect;
    int16_t inLoPlane, inHiPlane;
    Rect16 outRect;
    int16_t outLoPlane, outHiPlane;
    Rect16 maskRect;
    Fixed inputRate;        /* input sampling rate */
    Fixed maskRate;         /* mask sampling rate */

    void* inData;
    int32_t inRowBytes;
    void* outData;
    int32_t outRowBytes;
    uint8_t haveMask;       /* the host passes mask data */
    void* maskData;
    int32_t maskRowBytes;

    void* sSPBasic;         /* the host's basic suite, opaque here */
    PIDescriptorParameters* descriptorParameters; /* null when the host has no scripting */
    BigDocumentStruct* bigDocumentData;           /* null when the host has no big documents */
    DisplayPixelsProc displayPixels;              /* null when the host does not colour-manage */
} FilterRecord;

/* The entry point every filter plug-in exports. data points to the host's data
 * word, where the plug-in keeps a handle between calls. */
typedef void (*PluginMainProc)(int16_t selector, void* filterRecord, intptr_t* data, int16_t* result);

#ifdef __cplusplus
}
#endif

#endif

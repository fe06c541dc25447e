/* Host interface of the filter plug-in.
 *
 * The filter host hands the plug-in one parameter block, the FilterRecord, for
 * every call. This header declares the parts of it that our code uses; the test
 * host under tools/testhost serves them. It is our own description of what the
 * plug-in expects of a host and grows with the plug-in.
 */
#ifndef ORCADA_FILTER_HOST_H
#define ORCADA_FILTER_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t OSErr;

/* Host result codes. */
enum {
    noErr = 0,
    memFullErr = -108,
    userCanceledErr = -128,
    filterBadParameters = -30100
};

/* A buffer the host owns; the plug-in only holds its identifier. */
typedef struct HostBuffer* BufferID;

typedef OSErr (*AllocateBufferProc)(int32_t size, BufferID* bufferID);
typedef char* (*LockBufferProc)(BufferID bufferID, uint8_t moveHigh);
typedef void (*UnlockBufferProc)(BufferID bufferID);
typedef void (*FreeBufferProc)(BufferID bufferID);
typedef int32_t (*BufferSpaceProc)(void);

typedef struct BufferProcs {
    int16_t bufferProcsVersion;
    int16_t numBufferProcs;
    AllocateBufferProc allocateProc;
    LockBufferProc lockProc;
    UnlockBufferProc unlockProc;
    FreeBufferProc freeProc;
    BufferSpaceProc spaceProc;
} BufferProcs;

enum { kCurrentBufferProcsVersion = 2, kCurrentBufferProcsCount = 5 };

typedef struct FilterRecord {
    int32_t serialNumber;
    BufferProcs* bufferProcs;
} FilterRecord;

#ifdef __cplusplus
}
#endif

#endif

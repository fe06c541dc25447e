// A host filter record whose buffer procedures serve heap blocks up to a number of
// allocations and refuse the rest, counting what was taken and given back.
#pragma once

#include <cstdlib>

#include "psplugin/host/FilterHost.h"

struct FakeHost {
    static inline int budget = 0, allocated = 0, freed = 0;
    BufferProcs procs{};
    FilterRecord record{};

    explicit FakeHost(int allow) {
        budget = allow, allocated = freed = 0;
        procs.bufferProcsVersion = kCurrentBufferProcsVersion;
        procs.numBufferProcs = kCurrentBufferProcsCount;
        procs.allocateProc = [](int32_t size, BufferID* id) -> OSErr {
            if (allocated >= budget) return memFullErr;
            *id = reinterpret_cast<BufferID>(std::malloc(static_cast<size_t>(size)));
            if (*id == nullptr) return memFullErr;
            ++allocated;
            return noErr;
        };
        procs.lockProc = [](BufferID id, uint8_t) { return reinterpret_cast<char*>(id); };
        procs.unlockProc = [](BufferID) {};
        procs.freeProc = [](BufferID id) {
            ++freed;
            std::free(id);
        };
        procs.spaceProc = [] { return int32_t{1} << 30; };
        record.bufferProcs = &procs;
    }
};

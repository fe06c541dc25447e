// A host whose buffer procedures refuse every allocation after a given number of
// grants, for the out-of-memory paths of the engine's filters.
#pragma once

#include <cstdlib>

#include "engine/EngineBuffers.h"
#include "psplugin/host/FilterHost.h"

class RefusingHost {
public:
    // Grants `grants` buffers, then refuses; installed until destruction.
    explicit RefusingHost(int grants) {
        budget() = grants;
        procs_ = {kCurrentBufferProcsVersion, kCurrentBufferProcsCount, Allocate, Lock, Unlock, Release, nullptr};
        record_.bufferProcs = &procs_;
        SetFilterRecord(&record_);
    }
    ~RefusingHost() { SetFilterRecord(nullptr); }
    RefusingHost(const RefusingHost&) = delete;
    RefusingHost& operator=(const RefusingHost&) = delete;

private:
    static int& budget() {
        static int b = 0;
        return b;
    }
    static OSErr Allocate(int32_t size, BufferID* id) {
        if (budget() <= 0) return memFullErr;
        --budget();
        *id = reinterpret_cast<BufferID>(std::malloc(static_cast<size_t>(size)));
        return *id == nullptr ? memFullErr : noErr;
    }
    static char* Lock(BufferID id, uint8_t) { return reinterpret_cast<char*>(id); }
    static void Unlock(BufferID) {}
    static void Release(BufferID id) { std::free(id); }

    BufferProcs procs_{};
    FilterRecord record_{};
};

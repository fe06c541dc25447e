/*
 * Checks the engine's buffer allocation in its two modes, plain heap and host-supplied, and the
 * purple-fringe filter on tiny images. A fake host counts calls and remembers live blocks, so
 * tests can tell which path a block took and whether it came back. Installing a filter record
 * switches allocation to the host; without one the heap is used. The setting and the counters are
 * shared, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/Depurple.h"
#include "engine/EngineBuffers.h"
#include "psplugin/host/FilterHost.h"

namespace {

// A host whose buffers are heap blocks it keeps track of.
struct FakeHost {
    // The host interface takes plain function pointers with no object argument, so this state has
    // to be static and be reset between tests.
    static inline std::map<BufferID, int32_t> live;
    static inline int allocs = 0, locks = 0, unlocks = 0, frees = 0;
    static inline bool refuseAlloc = false, refuseLock = false;

    static void reset() {
        live.clear();
        allocs = locks = unlocks = frees = 0;
        refuseAlloc = refuseLock = false;
    }
    static OSErr allocate(int32_t size, BufferID* id) {
        ++allocs;
        // A refused request is still counted, and the identifier is left unwritten.
        if (refuseAlloc) return memFullErr;
        *id = reinterpret_cast<BufferID>(std::malloc(static_cast<size_t>(size)));
        live[*id] = size;
        return noErr;
    }
    static char* lock(BufferID id, uint8_t) {
        ++locks;
        return refuseLock ? nullptr : reinterpret_cast<char*>(id);
    }
    static void unlock(BufferID) { ++unlocks; }
    static void release(BufferID id) {
        ++frees;
        live.erase(id);
        std::free(id);
    }
};

class EngineBuffers : public ::testing::Test {
protected:
    // The record is filled but not installed, so a test starts in heap mode and chooses when to
    // call SetFilterRecord.
    void SetUp() override {
        FakeHost::reset();
        procs_ = {kCurrentBufferProcsVersion, kCurrentBufferProcsCount, FakeHost::allocate, FakeHost::lock,
                  FakeHost::unlock, FakeHost::release, nullptr};
        record_.bufferProcs = &procs_;
    }
    // record_ dies with the fixture, so the engine must stop pointing at it.
    void TearDown() override { SetFilterRecord(nullptr); }

    BufferProcs procs_{};
    FilterRecord record_{};
};

TEST_F(EngineBuffers, HeapBlocksWithoutFilterRecord) {
    // A size of zero still yields a real block, so null can mean failure alone.
    unsigned char* zero = AllocBuffer(0);
    EXPECT_NE(zero, nullptr);
    DeallocBuffer(zero);
    DeallocBuffer(nullptr);
    unsigned char* b = AllocBuffer(1000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    std::memset(b, 0xAB, 1000);
    DeallocBuffer(b);
    EXPECT_EQ(FakeHost::allocs, 0);
}

TEST_F(EngineBuffers, HostBlocksCarryIdentifierAndSize) {
    SetFilterRecord(&record_);
    unsigned char* b = AllocBuffer(100);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(FakeHost::live.size(), 1u);
    // Copies the entry, because releasing the block erases it from the map.
    const auto [id, size] = *FakeHost::live.begin();
    EXPECT_EQ(size, 100 + kBufferHeaderBytes);
    BufferID stored;
    // The identifier starts 12 bytes before the block and the size 4 bytes before it. memcpy is
    // used since that address need not be aligned for a pointer.
    std::memcpy(&stored, b - 12, sizeof stored);
    int32_t storedSize;
    std::memcpy(&storedSize, b - 4, sizeof storedSize);
    EXPECT_EQ(stored, id);
    // The header keeps the requested size, not the larger one asked of the host.
    EXPECT_EQ(storedSize, 100);
    DeallocBuffer(b);
    EXPECT_EQ(FakeHost::unlocks, 1);
    EXPECT_EQ(FakeHost::frees, 1);
    EXPECT_TRUE(FakeHost::live.empty());
}

TEST_F(EngineBuffers, HostFailuresGiveNullAndKeepNothing) {
    SetFilterRecord(&record_);
    FakeHost::refuseAlloc = true;
    EXPECT_EQ(AllocBuffer(64), nullptr);
    FakeHost::refuseAlloc = false;
    FakeHost::refuseLock = true;
    EXPECT_EQ(AllocBuffer(64), nullptr);
    // The block had been allocated before its lock failed, so it has to be handed back.
    EXPECT_EQ(FakeHost::frees, 1);
    EXPECT_TRUE(FakeHost::live.empty());

    Allocator a;
    EXPECT_EQ(a.AllocatePrivate(64, false), nullptr);
    // A failed request must not be recorded, or the allocator would later release a null entry.
    EXPECT_EQ(a.size(), 0u);
}

TEST_F(EngineBuffers, SizesNearTheLimitAreRefused) {
    // The last size is the smallest whose sum with the header exceeds INT_MAX.
    for (int size : {-1, INT_MIN, INT_MAX, INT_MAX - 11, INT_MAX - kBufferHeaderBytes + 1}) {
        EXPECT_EQ(AllocBuffer(size), nullptr) << size;
        SetFilterRecord(&record_);
        EXPECT_EQ(AllocBuffer(size), nullptr) << size;
        SetFilterRecord(nullptr);
    }
    EXPECT_EQ(FakeHost::allocs, 0);
}

TEST_F(EngineBuffers, BlocksAreReleasedTheWayTheyWereAllocated) {
    unsigned char* heapBlock = AllocBuffer(32);
    SetFilterRecord(&record_);
    unsigned char* hostBlock = AllocBuffer(32);
    ASSERT_NE(heapBlock, nullptr);
    ASSERT_NE(hostBlock, nullptr);

    // Released under the other setting: the heap block must not reach the host
    // and the host block must not reach free().
    DeallocBuffer(heapBlock);
    EXPECT_EQ(FakeHost::frees, 0);
    SetFilterRecord(nullptr);
    DeallocBuffer(hostBlock);
    EXPECT_EQ(FakeHost::frees, 1);
    EXPECT_TRUE(FakeHost::live.empty());
}

TEST_F(EngineBuffers, AllocatorReleasesNewestFirstAndSkipsUntracked) {
    SetFilterRecord(&record_);
    unsigned char* untracked;
    {
        Allocator a;
        ASSERT_NE(a.AllocatePrivate(10, false), nullptr);
        ASSERT_NE(a.AllocatePrivate(20, false), nullptr);
        // Passing true leaves the block out of the allocator's list, so the caller must release
        // it; it outlives the scope below.
        untracked = a.AllocatePrivate(30, true);
        ASSERT_NE(untracked, nullptr);
        EXPECT_EQ(a.size(), 2u);
    }
    EXPECT_EQ(FakeHost::frees, 2);
    EXPECT_EQ(FakeHost::live.size(), 1u);
    DeallocBuffer(untracked);
    EXPECT_TRUE(FakeHost::live.empty());
}

TEST(Depurple, OneRowOnlyRemovesPurple) {
    uint8_t px[] = {200, 100, 180, 10, 50, 20};
    ZentrovaImageTransfer t{0, 2, 1, 6, 3, {px, px + 1, px + 2}};
    Depurple(&t);
    // Red exceeds green by 100 and blue by 80. The smaller excess, 80, comes off both, giving 120
    // and 100.
    EXPECT_EQ(px[0], 120);
    EXPECT_EQ(px[1], 100);
    EXPECT_EQ(px[2], 100);
    // Green above both: untouched.
    EXPECT_EQ(px[3], 10);
    EXPECT_EQ(px[5], 20);
}

TEST(Depurple, AveragesInRasterOrderAndLeavesFourthSample) {
    // 2 x 2 RGBA, grey values so the purple step does nothing.
    uint8_t px[16] = {100, 100, 100, 7, 200, 200, 200, 7, 0, 0, 0, 7, 40, 40, 40, 7};
    ZentrovaImageTransfer t{0, 2, 2, 8, 4, {px, px + 1, px + 2}};
    Depurple(&t);
    // Averages the pixel with its right, lower and diagonal neighbours: 340 >> 2 = 85.
    EXPECT_EQ(px[0], (100 + 200 + 0 + 40) >> 2);
    EXPECT_EQ(px[4], 200);  // last of its row: not averaged
    for (int i = 3; i < 16; i += 4) EXPECT_EQ(px[i], 7);
}

}  // namespace

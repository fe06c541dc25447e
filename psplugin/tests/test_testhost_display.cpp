// The test host's displayPixels (colour management of the editor's preview) and its
// buffer procedures called from other threads.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/testhost/TestHost.h"

using namespace testhost;

namespace {

// A planar 8-bit RGB tile of w x h with rows of rowBytes, planes one after the other.
struct PlanarTile {
    int w, h, rowBytes;
    std::vector<uint8_t> bytes;
    // Points into bytes, so a copied tile would still describe the pixels of the tile it was
    // copied from.
    PSPixelMap map{};

    // The padding makes rowBytes differ from the width, so code that steps by the width instead of
    // the stride reads wrong pixels. A 37 x 21 tile has rows of 40 bytes, planes of 840 and 2520
    // bytes in all.
    PlanarTile(int w_, int h_, int padding = 3) : w(w_), h(h_), rowBytes(w_ + padding) {
        bytes.resize(static_cast<size_t>(rowBytes) * h * 3);
        uint32_t seed = 12345;
        // A generator with a fixed start gives the same noise on every run; the unsigned product
        // wraps by definition. The padding is filled too, so reading it gives noise instead of a
        // tell-tale zero.
        for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
        map.version = 1;
        // Rectangles are top, left, bottom, right, with the last two exclusive.
        map.bounds = {0, 0, h, w};
        map.imageMode = plugInModeRGBColor;
        map.rowBytes = rowBytes;
        map.colBytes = 1;
        map.planeBytes = rowBytes * h;
        map.baseAddr = bytes.data();
    }
    // Takes coordinates from the tile's own corner, whatever map.bounds says. In an 8 x 8 tile
    // with rows of 11 bytes, At(2, 1, 3) is byte 2 * 88 + 11 + 3 = 190.
    uint8_t At(int plane, int y, int x) const { return bytes[static_cast<size_t>(plane) * rowBytes * h + y * rowBytes + x]; }
};

// A destination with four samples per pixel. Its desc points into bytes, so it is to be used in
// place and not copied.
struct Target {
    std::vector<uint8_t> bytes;
    DisplayTarget desc{};
    Target(int w, int h, int bits) {
        desc.width = w;
        desc.height = h;
        desc.bitsPerSample = bits;
        // Eight spare bytes end each row: 37 pixels take 148 + 8 = 156 bytes at 8 bits and 296 + 8
        // = 304 at 16.
        desc.rowBytes = w * 4 * bits / 8 + 8;
        // The 0xEE fill marks untouched bytes; the tests look for it where nothing may be written.
        bytes.assign(static_cast<size_t>(desc.rowBytes) * h, 0xEE);
        desc.data = bytes.data();
    }
    const uint8_t* Pixel(int y, int x) const {
        return bytes.data() + static_cast<size_t>(y) * desc.rowBytes + static_cast<size_t>(x) * 4 * desc.bitsPerSample / 8;
    }
};

// What a direct lcms2 transform from sRGB to `icc` makes of one tile row by row.
std::vector<uint8_t> DirectTransform(const PlanarTile& t, const std::vector<uint8_t>& icc) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE display = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    // The tests compare byte for byte with this result, so the formats, the intent and the flags
    // all matter; another intent can give other values.
    cmsHTRANSFORM x = cmsCreateTransform(srgb, TYPE_RGB_8, display, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    // The planes are repacked as RGB triples without row padding, as TYPE_RGB_8 expects, which
    // lets one call convert the whole tile as a single run of pixels.
    std::vector<uint8_t> in(static_cast<size_t>(t.w) * t.h * 3), out(in.size());
    for (int y = 0; y < t.h; ++y)
        for (int xx = 0; xx < t.w; ++xx)
            for (int c = 0; c < 3; ++c) in[(static_cast<size_t>(y) * t.w + xx) * 3 + c] = t.At(c, y, xx);
    // The last argument counts pixels, not bytes.
    cmsDoTransform(x, in.data(), out.data(), static_cast<cmsUInt32Number>(t.w * t.h));
    cmsDeleteTransform(x);
    cmsCloseProfile(display);
    cmsCloseProfile(srgb);
    return out;
}

}  // namespace

TEST(TestHostDisplay, WithoutAProfileTheTileIsCopiedAtBothDepths) {
    Document doc;
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const RunOptions plain;
        // A new session for each depth, so the counters checked at the end start from zero.
        Session session(doc, plain);
        FilterRecord* fr = session.Record();
        ASSERT_NE(fr->displayPixels, nullptr);
        const PlanarTile tile(37, 21);
        Target target(37, 21, bits);
        const VRect src{0, 0, 21, 37};
        ASSERT_EQ(fr->displayPixels(&tile.map, &src, 0, 0, &target.desc), noErr);
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 37; ++x) {
                const uint8_t* p = target.Pixel(y, x);
                for (int c = 0; c < 3; ++c) {
                    if (bits == 8) {
                        ASSERT_EQ(p[c], tile.At(c, y, x));
                    } else {
                        // Copied out with memcpy because p is a byte pointer; the sample is read
                        // in the machine's own byte order.
                        uint16_t v;
                        std::memcpy(&v, p + 2 * c, 2);
                        // Multiplying by 257 repeats the byte in both halves, so the ends of the
                        // range meet exactly: 0 stays 0, 128 becomes 0x8080 and 255 becomes 65535.
                        ASSERT_EQ(v, tile.At(c, y, x) * 257);
                    }
                }
                // The fourth sample is checked only at 8 bits, where it must be opaque.
                if (bits == 8) {
                    ASSERT_EQ(p[3], 255);
                }
            }
        // The row padding of the target is not written.
        EXPECT_EQ(target.bytes[static_cast<size_t>(37) * 4 * bits / 8], 0xEE);
        EXPECT_EQ(session.Result().displayCalls, 1);
        // Tiles are logged as width, height, the reverse of the row-first order of the rectangles.
        EXPECT_EQ(session.Result().displayTiles, (std::vector<std::pair<int, int>>{{37, 21}}));
    }
}

TEST(TestHostDisplay, WithAProfileTheTileIsWhatLcmsMakesOfIt) {
    Document doc;
    RunOptions o;
    o.displayProfile = TestDisplayProfile();
    Session session(doc, o);
    const PlanarTile tile(64, 40);
    Target target(64, 40, 8);
    const VRect src{0, 0, 40, 64};
    ASSERT_EQ(session.Record()->displayPixels(&tile.map, &src, 0, 0, &target.desc), noErr);
    const std::vector<uint8_t> expected = DirectTransform(tile, o.displayProfile);
    // Counts the pixels whose red or blue changed. Without this count a profile that changes
    // nothing would let a plain copy pass; more than 2304 of the 2560 pixels have to differ.
    int differing = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t* p = target.Pixel(y, x);
            ASSERT_EQ(std::memcmp(p, &expected[(static_cast<size_t>(y) * 64 + x) * 3], 3), 0) << x << "," << y;
            ASSERT_EQ(p[3], 255);
            if (p[0] != tile.At(0, y, x) || p[2] != tile.At(2, y, x)) ++differing;
        }
    // The profile moves nearly every pixel away from the document's values.
    EXPECT_GT(differing, 64 * 40 * 9 / 10);
}

TEST(TestHostDisplay, APartOfTheTileGoesToItsPlaceInTheTarget) {
    Document doc;
    const RunOptions plain;
    Session session(doc, plain);
    PlanarTile tile(20, 10);
    tile.map.bounds = {100, 200, 110, 220};  // the tile's own coordinates
    Target target(30, 30, 8);
    const VRect src{103, 205, 107, 212};     // 7 x 4 of it
    // The destination is given as row, then column: the part's top left corner lands on row 11,
    // column 13.
    ASSERT_EQ(session.Record()->displayPixels(&tile.map, &src, 11, 13, &target.desc), noErr);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            // Four rows from 11 end before 15, and seven columns from 13 end before 20.
            const bool inside = y >= 11 && y < 15 && x >= 13 && x < 20;
            const uint8_t* p = target.Pixel(y, x);
            if (!inside) {
                ASSERT_EQ(p[0], 0xEE) << x << "," << y;
                continue;
            }
            // Undoes both shifts: the part starts 103 - 100 = 3 rows and 205 - 200 = 5 columns
            // into the tile, so target pixel (11, 13) must show tile pixel (3, 5).
            for (int c = 0; c < 3; ++c) ASSERT_EQ(p[c], tile.At(c, y - 11 + 3, x - 13 + 5));
        }
    EXPECT_EQ(session.Result().displayTiles, (std::vector<std::pair<int, int>>{{7, 4}}));
}

TEST(TestHostDisplay, MalformedCallsAndTheToldFailureWriteNothing) {
    Document doc;
    RunOptions o;
    // Makes one call fail on demand. The first case below leaves its call valid, so its paramErr
    // can come only from this setting; it has to stay first in the table.
    o.fail.displayPixels = 1;
    Session session(doc, o);
    FilterRecord* fr = session.Record();
    const VRect whole{0, 0, 8, 8};
    // Each further case spoils one thing in a valid 8 x 8 call, often by the smallest step: a
    // right edge of 9, a start on row 1 with eight rows to place, or target rows of 31 bytes where
    // 8 * 4 = 32 are needed.
    const struct {
        const char* name;
        void (*change)(PSPixelMap&, VRect&, DisplayTarget&, int& row);
    } cases[] = {
        {"the told failure", [](PSPixelMap&, VRect&, DisplayTarget&, int&) {}},
        {"version 2", [](PSPixelMap& m, VRect&, DisplayTarget&, int&) { m.version = 2; }},
        {"CMYK", [](PSPixelMap& m, VRect&, DisplayTarget&, int&) { m.imageMode = plugInModeCMYKColor; }},
        {"interleaved", [](PSPixelMap& m, VRect&, DisplayTarget&, int&) { m.colBytes = 3; }},
        {"no pixels", [](PSPixelMap& m, VRect&, DisplayTarget&, int&) { m.baseAddr = nullptr; }},
        {"overlapping planes", [](PSPixelMap& m, VRect&, DisplayTarget&, int&) { m.planeBytes = m.rowBytes; }},
        {"rectangle outside the tile", [](PSPixelMap&, VRect& r, DisplayTarget&, int&) { r.right = 9; }},
        {"empty rectangle", [](PSPixelMap&, VRect& r, DisplayTarget&, int&) { r.bottom = r.top; }},
        {"target too small", [](PSPixelMap&, VRect&, DisplayTarget& t, int&) { t.height = 7; }},
        {"below the target", [](PSPixelMap&, VRect&, DisplayTarget&, int& row) { row = 1; }},
        {"12-bit target", [](PSPixelMap&, VRect&, DisplayTarget& t, int&) { t.bitsPerSample = 12; }},
        {"short target rows", [](PSPixelMap&, VRect&, DisplayTarget& t, int&) { t.rowBytes = 31; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tile, target and rectangle are made anew for each case, so one case's change can't cause
        // the next one's refusal.
        PlanarTile tile(8, 8);
        Target target(8, 8, 8);
        VRect src = whole;
        int row = 0;
        c.change(tile.map, src, target.desc, row);
        EXPECT_EQ(fr->displayPixels(&tile.map, &src, row, 0, &target.desc), paramErr);
        // Every byte, row padding included, must still hold the fill.
        EXPECT_EQ(std::count(target.bytes.begin(), target.bytes.end(), 0xEE), static_cast<long>(target.bytes.size()));
    }
    PlanarTile tile(8, 8);
    Target target(8, 8, 8);
    EXPECT_EQ(fr->displayPixels(&tile.map, &whole, 0, 0, nullptr), paramErr);
    // The unspoiled call succeeds in the same session, which shows that the told failure was used
    // up and that the refusals left nothing behind.
    EXPECT_EQ(fr->displayPixels(&tile.map, &whole, 0, 0, &target.desc), noErr);
    // Refused calls count as calls too: 12 cases, the null target and the good call make 14. Only
    // the good one logs a tile.
    EXPECT_EQ(session.Result().displayCalls, static_cast<int>(std::size(cases)) + 2);
    EXPECT_EQ(session.Result().displayTiles.size(), 1u);
}

TEST(TestHostDisplay, AProfileThatIsNoRgbDisplayProfileIsAClearError) {
    Document doc;
    RunOptions o;
    o.displayProfile = {1, 2, 3, 4};
    EXPECT_THROW(Session(doc, o), HostError);
    // A gray profile is a profile, but not for an RGB display.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    // lcms2 keeps its own copy of the curve in the profile, so it can be freed before the profile
    // is saved.
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    // With no buffer the call only reports the size needed; the second call fills the buffer.
    cmsSaveProfileToMem(gray, nullptr, &size);
    o.displayProfile.resize(size);
    cmsSaveProfileToMem(gray, o.displayProfile.data(), &size);
    cmsCloseProfile(gray);
    EXPECT_THROW(Session(doc, o), HostError);

    const std::string path = (std::filesystem::temp_directory_path() / "orcada-not-a-profile.icc").string();
    std::ofstream(path) << "not a profile";
    // Caught by hand instead of with EXPECT_THROW because the message is checked as well: it must
    // name the file.
    try {
        ReadDisplayProfile(path);
        ADD_FAILURE() << "accepted";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    std::filesystem::remove(path);
    // The test profile itself reads back.
    const std::string good = (std::filesystem::temp_directory_path() / "orcada-display.icc").string();
    const std::vector<uint8_t> icc = TestDisplayProfile();
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read back. Binary mode keeps the bytes as they are.
    std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(icc.data()), static_cast<std::streamsize>(icc.size()));
    EXPECT_EQ(ReadDisplayProfile(good), icc);
    std::filesystem::remove(good);
}

TEST(TestHostBuffers, CallsFromOtherThreadsAreServed) {
    Document doc;
    const RunOptions plain;
    Session session(doc, plain);
    BufferProcs* procs = session.Record()->bufferProcs;
    constexpr int kThreads = 4, kRounds = 200;
    // The threads only count; the expectations run on the main thread after the join.
    std::atomic<int> served{0}, failed{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                BufferID id = nullptr;
                // Each thread asks for its own size, 1000 to 1003 bytes, and fills the whole
                // buffer with its number.
                if (procs->allocateProc(1000 + t, &id) != noErr || id == nullptr) {
                    ++failed;
                    continue;
                }
                char* p = procs->lockProc(id, 0);
                if (p == nullptr) ++failed;
                else std::memset(p, t, 1000 + t);
                procs->unlockProc(id);
                if (procs->spaceProc() <= 0) ++failed;
                procs->freeProc(id);
                ++served;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(served.load(), kThreads * kRounds);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(session.LiveBuffers(), 0);
    // Every one of the 4 * 200 = 800 allocations came from a thread other than the session's. The
    // single allocation below, made on this thread, must leave the count alone.
    EXPECT_EQ(session.Result().bufferAllocationsOffHostThread, kThreads * kRounds);
    BufferID own = nullptr;
    ASSERT_EQ(procs->allocateProc(64, &own), noErr);
    procs->freeProc(own);
    EXPECT_EQ(session.Result().bufferAllocationsOffHostThread, kThreads * kRounds);
}

TEST(TestHostBuffers, ACallAfterTheRunIsRefusedNotServed) {
    BufferProcs* procs = nullptr;
    {
        Document doc;
        const RunOptions plain;
        Session session(doc, plain);
        // The table's address is kept beyond the session's life on purpose: the calls below go
        // through it once the session is gone.
        procs = session.Record()->bufferProcs;
    }
    // Starts as a non-null value, so the null check shows that the refused call cleared it.
    BufferID id = reinterpret_cast<BufferID>(1);
    EXPECT_EQ(procs->allocateProc(100, &id), memFullErr);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(procs->lockProc(reinterpret_cast<BufferID>(1), 0), nullptr);
    EXPECT_EQ(procs->spaceProc(), 0);
    // Returns nothing to check; the test only needs the call to come back with an id that was
    // never handed out.
    procs->freeProc(reinterpret_cast<BufferID>(1));
}

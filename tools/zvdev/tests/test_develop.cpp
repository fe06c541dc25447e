/*
 * Runs DevelopCommand in-process with hand-built argument lists and checks its exit code, its
 * printed text and the files it leaves. The refusal tests show that bad arguments change nothing
 * on disk, and the correction tests decode the written file and compare it with the input. Each
 * test works in its own Scratch directory, and the strings behind argv are kept alive until the
 * command returns.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <tiffio.h>

#include "pipeline/Chain.h"
#include "tools/zvdev/Develop.h"
#include "platform/ImageRead.h"
#include "platform/ImageWrite.h"
#include "platform/tests/RasterFixtures.h"
#include "platform/ImageCodec.h"
#include "tools/testdata/TestData.h"

namespace fs = std::filesystem;

namespace {

using namespace raster_fixtures;

// Snapshots the input's bytes, runs every bad command line against the same directory, and only
// then looks at the files, so damage done by any one case shows up at the end.
TEST(DevelopCommand, RefusesBadArgumentsBeforeTouchingAnything) {
    Scratch scratch("zvdev-develop");
    WriteImageFile(scratch("in.png"), Pattern(30, 20, 3, 8));
    const std::string in = scratch("in.png");
    const std::string before = ReadBytes(in);
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Code 2 stands for a command line that is refused as written. The last case is well formed
    // and fails only because its input does not exist, which gives 1.
    const Case cases[] = {
        {{}, 2},
        {{in}, 2},
        {{in, in}, 2},                                  // would overwrite the input
        {{in, scratch("out.gif")}, 2},                  // unknown output type
        {{in, scratch("out.png"), "noSuchField=1"}, 2},
        {{"--bits", "12", in, scratch("out.png")}, 2},
        {{"--in-place", in, scratch("out.png")}, 2},    // one file only in place
        {{in, "--in-place"}, 2},
        {{"--in-place", scratch("in.gif")}, 2},
        {{scratch("missing.png"), scratch("out.png")}, 1},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        // argv wants mutable pointers, so the const is cast away. The pointers borrow from c.args,
        // which must not change while they are in use.
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        EXPECT_EQ(DevelopCommand(static_cast<int>(argv.size()), argv.data()), c.code) << testing::PrintToString(c.args);
    }
    EXPECT_EQ(ReadBytes(in), before);
    EXPECT_FALSE(fs::exists(scratch("out.png")));
    EXPECT_FALSE(fs::exists(scratch("out.gif")));
}

// A value outside its field's range is refused, naming the field, before the image
// is read: the missing input below is never reached, an existing output keeps its
// bytes and no new output appears.
TEST(DevelopCommand, RefusesAFieldOutsideItsRangeBeforeReadingTheImage) {
    Scratch scratch("zvdev-develop");
    WriteImageFile(scratch("in.png"), Pattern(30, 20, 3, 8));
    WriteBytes(scratch("old.png"), "previous output");
    // Each value parses as a number, so only the range check can turn it down. NaN is the subtle
    // one: every ordered comparison with it is false, so a test of the form v < lo || v > hi would
    // let it through.
    const char* const assignments[][2] = {
        {"shrp_scal_1=nan", "shrp_scal_1"}, {"fContrast=nan", "fContrast"},
        {"iStrength=2147483647", "iStrength"}, {"iUber=-2147483648", "iUber"},
        {"iAggressive=99", "iAggressive"},  {"fTintScale=inf", "fTintScale"},
    };
    for (const auto& [assignment, field] : assignments) {
        // The missing input tells the order of the checks: trying to open it first would end in
        // code 1, not the 2 expected below.
        for (const std::string& in : {scratch("in.png"), scratch("missing.png")}) {
            for (const std::string& out : {scratch("new.png"), scratch("old.png")}) {
                // A valid assignment comes first, so the bad one must stop the whole command even
                // after another field was accepted.
                std::vector<std::string> args = {in, out, "bASS=1", assignment};
                std::vector<char*> argv;
                for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
                testing::internal::CaptureStderr();
                const int code = DevelopCommand(static_cast<int>(argv.size()), argv.data());
                const std::string message = testing::internal::GetCapturedStderr();
                EXPECT_EQ(code, 2) << assignment;
                // The '=' matters: a range error quotes the assignment as name=value, while a
                // parse error reads "bad value for name: value". Together with "range" below, this
                // pins down which check refused it.
                EXPECT_NE(message.find(std::string(field) + "="), std::string::npos) << message;
                EXPECT_NE(message.find("range"), std::string::npos) << message;
                EXPECT_FALSE(fs::exists(scratch("new.png"))) << assignment;
                EXPECT_EQ(ReadBytes(scratch("old.png")), "previous output") << assignment;
            }
        }
    }
}

TEST(DevelopCommand, CorrectsAndWritesAtBothDepths) {
    Scratch scratch("zvdev-develop");
    // v runs from 10 to 99, so no sample exceeds 107 and there is ample room to brighten before
    // clipping at 255. At x=100, y=50, v is 10 + (33 + 25) % 90 = 68 and the pixel is (76, 68,
    // 70).
    const RasterImage im = Rgb8(300, 200, [](int x, int y) {
        const int v = 10 + (x / 3 + y / 2) % 90;  // dark
        return std::array<int, 3>{v + 8, v, v + x % 7};
    });
    WriteImageFile(scratch("dark.png"), im);
    for (const char* bits : {"8", "16"}) {
        const std::string in = scratch("dark.png"), out = scratch(std::string("out") + bits + ".tif");
        std::vector<std::string> args = {"--bits", bits, in, out, "bASS=1", "bTint=1"};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        ASSERT_EQ(DevelopCommand(static_cast<int>(argv.size()), argv.data()), 0) << bits;
        // Brings the 16-bit output back to 8 bits so both sums are on one scale; a raw 16-bit
        // sample would be about 257 times larger.
        const RasterImage back = ConvertBits(ReadImageFile(out), 8);
        double before = 0, after = 0;
        // Both images are walked with one index, so the output must have the input's size and
        // channel count.
        for (size_t i = 0; i < im.data.size(); ++i) before += im.data[i], after += back.data[i];
        // Asks for a clear brightening rather than exact pixels: an input averaging 50 must come
        // out above 65.
        EXPECT_GT(after, before * 1.3) << bits;
    }
}

// In place on a copy of a test photograph with face work on: the file is corrected
// and keeps its size, format and profile; the report names the faces found.
TEST(DevelopCommand, CorrectsAPhotographInPlaceWithFacesOn) {
    Scratch scratch("zvdev-develop");
    const std::string path = scratch("portrait.jpg");
    fs::copy_file(orcada::testdata::photoPath("original/matplotlib/grace_hopper.jpg"), path);
    const DecodedImage before = DecodeImageFile(path);
    std::vector<std::string> args = {"--in-place", path, "bASS=1", "fSilkora=1", "iSilkora=60", "fEyecirc=1",
                                     "iEyecirc=50"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = DevelopCommand(static_cast<int>(argv.size()), argv.data());
    const std::string out = testing::internal::GetCapturedStdout();
    // The text is dropped, but the call is still needed: it ends the capture, and googletest
    // allows only one stderr capture at a time.
    testing::internal::GetCapturedStderr();
    // Stops here on failure, as the checks below only mean something once the file has been
    // rewritten.
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("faces: 1"), std::string::npos) << out;
    EXPECT_EQ(out.find("faces          off"), std::string::npos) << out;
    const DecodedImage after = DecodeImageFile(path);
    EXPECT_EQ(after.format, ImageFormat::Jpeg);
    EXPECT_EQ(after.raster.width, before.raster.width);
    EXPECT_EQ(after.raster.height, before.raster.height);
    EXPECT_EQ(after.icc, before.icc);
    EXPECT_NE(after.raster.data, before.raster.data);
    for (const auto& e : fs::directory_iterator(scratch.dir))
        EXPECT_EQ(e.path().filename(), "portrait.jpg");  // no temporary left behind
}

}  // namespace

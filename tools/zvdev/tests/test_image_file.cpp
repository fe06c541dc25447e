/*
 * Checks the reading and writing of image files, the reduced copy and the develop command, using
 * real files in a temporary folder. The file tests build an image by formula, write it and compare
 * what comes back, as pixels or as raw bytes. The command tests call DevelopCommand in the same
 * process with a hand-built argument list and judge it by its return code, its messages and the
 * files on disk. A Scratch must outlive the last file access of its test, because its destructor
 * deletes the folder.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/zvdev/Develop.h"
#include "tools/zvdev/ImageFile.h"

namespace fs = std::filesystem;

namespace {

// The folder name carries the process id, so test processes running side by side do not share
// files. Within one process each instance gets the same folder, so with two alive at once the
// first to go would delete the other's files.
struct Scratch {
    fs::path dir;
    Scratch() {
        dir = fs::temp_directory_path() / ("zvdev-image-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string operator()(const std::string& name) const { return (dir / name).string(); }
};

RasterImage Pattern(int w, int h, int channels, int bits) {
    RasterImage im;
    im.Allocate(w, h, channels, bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // The sum wraps at 256: x = 1, y = 2, c = 1 gives 37 + 22 + 70 = 129. At 16 bits
                // that becomes 129 * 251 + 1 = 32380, and the largest four-channel result, 255 *
                // 251 + 3 = 64008, still fits.
                const int v = (x * 37 + y * 11 + c * 70) % 256;
                if (bits == 16)
                    reinterpret_cast<uint16_t*>(im.Row(y))[x * channels + c] = static_cast<uint16_t>(v * 251 + c);
                else
                    im.Row(y)[x * channels + c] = static_cast<uint8_t>(v);
            }
    return im;
}

// An 8-bit RGB image whose pixel (x, y) is rgb(x, y).
template <class F>
RasterImage Rgb8(int w, int h, F rgb) {
    RasterImage im;
    im.Allocate(w, h, 3, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The values are narrowed to a byte below, so rgb must stay within 0 .. 255 or they
            // wrap.
            const std::array<int, 3> v = rgb(x, y);
            for (int c = 0; c < 3; ++c) im.Row(y)[3 * x + c] = static_cast<uint8_t>(v[c]);
        }
    return im;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the caller goes on to read it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ImageFile, LosslessFormatsRoundTrip) {
    Scratch scratch;
    struct Case {
        const char* name;
        int channels, bits;
    };
    for (const Case c : {Case{"a.png", 3, 8}, Case{"b.png", 4, 16}, Case{"c.tif", 3, 16}, Case{"d.tiff", 4, 8},
                         Case{"e.png", 3, 16}}) {
        // At three 8-bit channels a row of 37 pixels takes 111 bytes, not a multiple of four, so a
        // slip in row padding would show in the data.
        const RasterImage im = Pattern(37, 23, c.channels, c.bits);
        WriteImageFile(scratch(c.name), im);
        const RasterImage back = ReadImageFile(scratch(c.name));
        EXPECT_EQ(back.width, 37) << c.name;
        EXPECT_EQ(back.height, 23) << c.name;
        EXPECT_EQ(back.channels, c.channels) << c.name;
        EXPECT_EQ(back.bits, c.bits) << c.name;
        EXPECT_EQ(back.data, im.data) << c.name;
    }
}

TEST(ImageFile, JpegKeepsTheImageClose) {
    Scratch scratch;
    // The ramps peak at 63 * 4 = 252 and 47 * 5 = 235, so nothing wraps, and their smoothness
    // keeps the JPEG loss small.
    const RasterImage im = Rgb8(64, 48, [](int x, int y) { return std::array<int, 3>{x * 4, y * 5, 128}; });
    WriteImageFile(scratch("a.jpg"), ConvertBits(im, 16));  // 16 bits are reduced for JPEG
    const RasterImage back = ReadImageFile(scratch("a.jpg"));
    ASSERT_EQ(back.bits, 8);
    // Fatal, because the loop below indexes both buffers up to one size.
    ASSERT_EQ(back.data.size(), im.data.size());
    double err = 0;
    for (size_t i = 0; i < im.data.size(); ++i) err += std::abs(int(back.data[i]) - int(im.data[i]));
    EXPECT_LT(err / static_cast<double>(im.data.size()), 2.0);
}

TEST(ImageFile, BadInputIsRefusedWithItsName) {
    Scratch scratch;
    const RasterImage im = Pattern(20, 10, 3, 8);
    WriteImageFile(scratch("good.png"), im);
    const std::string good = ReadBytes(scratch("good.png"));
    WriteBytes(scratch("cut.png"), good.substr(0, good.size() / 2));
    WriteBytes(scratch("text.jpg"), "not an image at all");
    // A JPEG start marker and the first segment's marker, with nothing after them.
    WriteBytes(scratch("cut.jpg"), std::string("\xFF\xD8\xFF\xE0", 4));
    // A little-endian TIFF header whose first directory is at offset 8, exactly where the file
    // ends. The explicit length is needed because the literal holds zero bytes and would otherwise
    // stop after three characters.
    WriteBytes(scratch("cut.tif"), std::string("II*\0\x08\0\0\0", 8));
    for (const char* name : {"cut.png", "text.jpg", "cut.jpg", "cut.tif", "missing.png"}) {
        try {
            ReadImageFile(scratch(name));
            // Records the failure without leaving the loop, so the remaining names are still
            // tried.
            ADD_FAILURE() << name << " was read";
        } catch (const ImageFileError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

TEST(ImageFile, FailedWriteLeavesTheExistingFile) {
    Scratch scratch;
    // The old bytes act as a marker: a writer that opened the target before failing would have
    // truncated them.
    WriteBytes(scratch("keep.bmp"), "precious");
    EXPECT_THROW(WriteImageFile(scratch("keep.bmp"), Pattern(4, 4, 3, 8)), ImageFileError);
    EXPECT_EQ(ReadBytes(scratch("keep.bmp")), "precious");
    // A folder in the way: nothing can be written there, and nothing is left behind.
    fs::create_directories(scratch("dir.png"));
    EXPECT_THROW(WriteImageFile(scratch("dir.png"), Pattern(4, 4, 3, 8)), ImageFileError);
    EXPECT_TRUE(fs::is_directory(scratch("dir.png")));
    EXPECT_FALSE(fs::exists(scratch("dir.png.part.png")));
}

TEST(ImageFile, ReducedCopyKeepsTheLongerSideWithin) {
    struct Case {
        int w, h, rw, rh;
    };
    // The shorter side is rounded down: 5 * 1200 / 1201 = 4.996 becomes 4, and 3 * 1200 / 2500 =
    // 1.44 becomes 1. An image already within the limit keeps its size.
    for (const Case c : {Case{4000, 3000, 1200, 900}, Case{800, 600, 800, 600}, Case{1201, 5, 1200, 4},
                         Case{3, 2500, 1, 1200}}) {
        const RasterImage copy = ReducedCopy(Pattern(c.w, c.h, 3, 8), kAnalysisMaxSide);
        EXPECT_EQ(copy.width, c.rw) << c.w << "x" << c.h;
        EXPECT_EQ(copy.height, c.rh) << c.w << "x" << c.h;
    }
    // Each pixel is the mean of what it covers.
    RasterImage im;
    im.Allocate(2400, 2, 3, 16);
    // Even columns hold 3001 and odd ones 1000, so each 2 x 2 block averages 8002 / 4 = 2000.5.
    // Truncating instead of rounding would give 2000.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2400; ++x)
            for (int c = 0; c < 3; ++c) reinterpret_cast<uint16_t*>(im.Row(y))[3 * x + c] = x % 2 ? 1000 : 3001;
    const RasterImage copy = ReducedCopy(im, kAnalysisMaxSide);
    ASSERT_EQ(copy.width, 1200);
    EXPECT_EQ(copy.height, 1);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(copy.Row(0))[0], 2001);  // 2000.5 rounded
}

TEST(DevelopCommand, RefusesBadArgumentsBeforeTouchingAnything) {
    Scratch scratch;
    WriteImageFile(scratch("in.png"), Pattern(30, 20, 3, 8));
    const std::string in = scratch("in.png");
    const std::string before = ReadBytes(in);
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Code 2 stands for refused arguments, as in the usage function of the command, and 1 for an
    // input that cannot be read.
    const Case cases[] = {
        {{}, 2},
        {{in}, 2},
        {{in, in}, 2},                                  // would overwrite the input
        {{in, scratch("out.gif")}, 2},                  // unknown output type
        {{in, scratch("out.png"), "noSuchField=1"}, 2},
        {{"--bits", "12", in, scratch("out.png")}, 2},
        {{scratch("missing.png"), scratch("out.png")}, 1},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        // The pointers borrow from c.args, which outlives the call. The list starts at the first
        // real argument, since main strips the program and subcommand names.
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
    Scratch scratch;
    WriteImageFile(scratch("in.png"), Pattern(30, 20, 3, 8));
    WriteBytes(scratch("old.png"), "previous output");
    // NaN fails every ordered comparison, so a check that only asks whether a value is below the
    // minimum or above the maximum would let it through.
    const char* const assignments[][2] = {
        {"shrp_scal_1=nan", "shrp_scal_1"}, {"fContrast=nan", "fContrast"},
        {"iStrength=2147483647", "iStrength"}, {"iUber=-2147483648", "iUber"},
        {"iAggressive=99", "iAggressive"},  {"fTintScale=inf", "fTintScale"},
    };
    for (const auto& [assignment, field] : assignments) {
        // A missing input alone gives code 1, so getting 2 for it here shows that the field was
        // checked first.
        for (const std::string& in : {scratch("in.png"), scratch("missing.png")}) {
            for (const std::string& out : {scratch("new.png"), scratch("old.png")}) {
                // The valid bASS=1 comes first, so the bad value must be caught even after an
                // accepted one.
                std::vector<std::string> args = {in, out, "bASS=1", assignment};
                std::vector<char*> argv;
                for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
                testing::internal::CaptureStderr();
                const int code = DevelopCommand(static_cast<int>(argv.size()), argv.data());
                const std::string message = testing::internal::GetCapturedStderr();
                EXPECT_EQ(code, 2) << assignment;
                EXPECT_NE(message.find(std::string(field) + "="), std::string::npos) << message;
                EXPECT_NE(message.find("range"), std::string::npos) << message;
                EXPECT_FALSE(fs::exists(scratch("new.png"))) << assignment;
                EXPECT_EQ(ReadBytes(scratch("old.png")), "previous output") << assignment;
            }
        }
    }
}

TEST(DevelopCommand, CorrectsAndWritesAtBothDepths) {
    Scratch scratch;
    const RasterImage im = Rgb8(300, 200, [](int x, int y) {
        // v runs from 10 to 99, so no channel exceeds 107 and there is room to brighten.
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
        // Both outputs are brought to 8 bits so that their sums compare with the source on one
        // scale.
        const RasterImage back = ConvertBits(ReadImageFile(out), 8);
        double before = 0, after = 0;
        for (size_t i = 0; i < im.data.size(); ++i) before += im.data[i], after += back.data[i];
        // The total must rise by more than 30 %: a mean level of 50 would have to pass 65.
        EXPECT_GT(after, before * 1.3) << bits;
    }
}

}  // namespace

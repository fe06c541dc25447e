/*
 * Exercises the image reader and writer through real files in a scratch folder. Generated pictures
 * are written, read back and compared, exactly for PNG and TIFF and by mean error for JPEG. TIFF
 * is also checked against libtiff in both directions: libtiff reads a file of the writer, and the
 * reader takes files that libtiff wrote. Damaged or missing input has to raise ImageFileError with
 * the file's name in its message, and a failed write has to leave what was there. The last test
 * needs no files and checks the size and pixel values of reduced copies.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <tiffio.h>

#include "platform/ImageRead.h"
#include "platform/ImageWrite.h"
#include "platform/tests/RasterFixtures.h"

namespace fs = std::filesystem;

namespace {

using namespace raster_fixtures;

// The writer gets only a path and an image, so the file name is all it has to choose a format by.
// With 37 pixels an RGB row of 8 bits is 111 bytes, not a multiple of four, so padding that leaked
// into the rows would show in the data.
TEST(ImageFile, LosslessFormatsRoundTrip) {
    Scratch scratch;
    struct Case {
        const char* name;
        int channels, bits;
    };
    // Together the cases cover 3 and 4 channels at both 8 and 16 bits, and both spellings of the
    // TIFF ending.
    for (const Case c : {Case{"a.png", 3, 8}, Case{"b.png", 4, 16}, Case{"c.tif", 3, 16}, Case{"d.tiff", 4, 8},
                         Case{"e.png", 3, 16}}) {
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

// TIFF strips of several rows deflated over workers: every layout reads back exactly,
// the file is the same for any worker count, and libtiff's own reader sees the tags
// the writer means.
TEST(ImageFile, TiffStripsReadBackExactlyForAnyWorkerCount) {
    Scratch scratch;
    struct Layout {
        // Size aimed at for one strip, before compression. A row of 61 RGB pixels at 8 bits is 183
        // bytes, so 7000 bytes hold 38 whole rows and 7 of the 45 are left for the last strip;
        // RGBA at 16 bits has 488 bytes a row, 14 rows a strip and 3 left over.
        size_t stripBytes;
        bool predictor;
        int level;
    };
    // One row per strip; a short last strip; one strip for the whole image; no predictor.
    const Layout layouts[] = {{1, true, 2}, {7000, true, 1}, {size_t{1} << 30, true, 9}, {4096, false, 2}};
    for (const int channels : {3, 4})
        for (const int bits : {8, 16})
            for (const Layout& l : layouts) {
                const RasterImage im = Pattern(61, 45, channels, bits);
                // Bytes of the file made with one thread, the reference for 3 and 8 threads. It is
                // declared inside the layout loop because another layout gives another file.
                std::string first;
                for (const int threads : {1, 3, 8}) {
                    TiffWriteOptions o;
                    o.stripBytes = l.stripBytes;
                    o.predictor = l.predictor;
                    o.level = l.level;
                    o.threads = threads;
                    const std::string path = scratch("s.tif");
                    WriteTiffFile(path, im, o);
                    const RasterImage back = ReadImageFile(path);
                    ASSERT_EQ(back.width, im.width);
                    ASSERT_EQ(back.height, im.height);
                    EXPECT_EQ(back.channels, channels);
                    EXPECT_EQ(back.bits, bits);
                    EXPECT_EQ(back.data, im.data) << channels << " channels, " << bits << " bits, strips of "
                                                  << l.stripBytes << ", " << threads << " threads";
                    // Equal pixels would not reveal strips placed or compressed differently, so
                    // the raw files are compared as well.
                    const std::string bytes = ReadBytes(path);
                    if (first.empty())
                        first = bytes;
                    else
                        EXPECT_EQ(bytes, first) << "the file depends on the worker count";
                }
            }

    // Default strips hold several rows; libtiff decodes the file through its generic reader too.
    const RasterImage im = Pattern(1500, 300, 3, 8);
    WriteImageFile(scratch("d.tif"), im);
    TIFF* t = TIFFOpen(scratch("d.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    // TIFFGetField leaves its output alone when it has no value to give, so starting from zero
    // makes a missing tag fail below. The widths must match the tags, since the call is variadic
    // and the compiler cannot check them.
    uint32_t rowsPerStrip = 0;
    uint16_t compression = 0, predictor = 0;
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PREDICTOR, &predictor);
    // A row is 4500 bytes, so more than 50 rows means strips above 225,000 bytes, and fewer than
    // 300 means the image is split into at least two.
    EXPECT_GT(rowsPerStrip, 50u);
    EXPECT_LT(rowsPerStrip, 300u);
    EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
    std::vector<uint32_t> rgba(size_t{1500} * 300);
    // The top-left orientation puts the rows in the raster's own order, so rgba[i] is pixel i;
    // libtiff's plain call would start at the bottom row.
    ASSERT_EQ(TIFFReadRGBAImageOriented(t, 1500, 300, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(t);
    // Steps of 997 check 452 of the 450,000 pixels. As 997 shares no factor with the width of
    // 1500, the samples wander over the columns instead of staying in a few.
    for (size_t i = 0; i < rgba.size(); i += 997) {
        EXPECT_EQ(TIFFGetR(rgba[i]), im.data[3 * i]);
        EXPECT_EQ(TIFFGetB(rgba[i]), im.data[3 * i + 2]);
    }
}

// Files written by libtiff itself with other layouts: grey and RGB with an extra
// sample, several rows per strip, another compression; and one cut inside its strips.
TEST(ImageFile, TiffStripsOfOtherWritersAreRead) {
    Scratch scratch;
    struct Case {
        uint16_t spp, photometric, bits, compression;
        // The 29 rows divide evenly by none of these: 4 leaves a last strip of 1 row, 7 also 1,
        // and 3 leaves 2. The value 1000 exceeds the height and gives a single strip.
        uint32_t rowsPerStrip;
    };
    const Case cases[] = {{1, PHOTOMETRIC_MINISBLACK, 16, COMPRESSION_LZW, 4},
                          {1, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_NONE, 7},
                          {5, PHOTOMETRIC_RGB, 8, COMPRESSION_ADOBE_DEFLATE, 3},
                          {3, PHOTOMETRIC_RGB, 16, COMPRESSION_NONE, 1000}};
    const int w = 33, h = 29;
    for (const Case& c : cases) {
        const std::string path = scratch("other.tif");
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t{w});
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t{h});
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
        // Samples beyond the three colours have to be declared. With 5 samples the count is 2,
        // which is also all that the array holds.
        if (c.spp > 3) {
            const uint16_t extra[2] = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, c.spp - 3, extra);
        }
        const int bps = c.bits / 8;
        // Expected sample, computed again when reading instead of being stored. For x=2, y=1, s=1
        // the sum is 1279, kept as it is in 16 bits and 255 in 8 bits. The largest sum here is
        // 8668, so 16-bit values do not wrap.
        const auto value = [&](int x, int y, int s) { return (x * 131 + y * 17 + s * 1000) % (bps == 2 ? 65536 : 256); };
        std::vector<uint8_t> line(static_cast<size_t>(w) * c.spp * bps);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < c.spp; ++s) {
                    const size_t i = static_cast<size_t>(x) * c.spp + s;
                    if (bps == 2)
                        reinterpret_cast<uint16_t*>(line.data())[i] = static_cast<uint16_t>(value(x, y, s));
                    else
                        line[i] = static_cast<uint8_t>(value(x, y, s));
                }
            ASSERT_EQ(TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(y), 0), 1);
        }
        // Closing writes the directory, without which the file could not be read back.
        TIFFClose(t);
        const RasterImage im = ReadImageFile(path);
        // Grey comes back as three equal channels, which is why s stays 0 for it below. With 5
        // samples the first extra one becomes the fourth channel and the last is dropped.
        const int channels = c.spp >= 4 ? 4 : 3;
        ASSERT_EQ(im.channels, channels);
        ASSERT_EQ(im.bits, c.bits);
        // Collected into one flag so that a broken case gives one message and not thousands.
        bool same = true;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < channels; ++k) {
                    const int s = c.spp == 1 ? 0 : k;
                    const size_t i = static_cast<size_t>(x) * channels + k;
                    const int got = bps == 2 ? reinterpret_cast<const uint16_t*>(im.Row(y))[i] : im.Row(y)[i];
                    same = same && got == value(x, y, s);
                }
        EXPECT_TRUE(same) << c.spp << " samples, " << c.bits << " bits, compression " << c.compression;
    }

    // A file cut inside its strip data is refused with its name.
    TiffWriteOptions o;
    // A row here is 1200 bytes, more than the strip size, so the strips are as small as they get
    // and the damage below hits many of them.
    o.stripBytes = 1000;
    WriteTiffFile(scratch("whole.tif"), Pattern(200, 120, 3, 16), o);
    const std::string bytes = ReadBytes(scratch("whole.tif"));
    // The directory is written last: keep it and blank the middle of the strips.
    std::string broken = bytes;
    // Overwriting keeps the file's length, so the offsets in the directory still lead to the
    // strips and the fault is met while decoding them.
    std::fill(broken.begin() + 8 + static_cast<std::ptrdiff_t>(bytes.size() / 3),
              broken.begin() + 8 + static_cast<std::ptrdiff_t>(bytes.size() / 2), '\x5A');
    WriteBytes(scratch("broken.tif"), broken);
    testing::internal::CaptureStderr();  // libtiff reports each bad strip
    try {
        ReadImageFile(scratch("broken.tif"));
        ADD_FAILURE() << "a damaged TIFF was read";
    } catch (const ImageFileError& e) {
        EXPECT_NE(std::string(e.what()).find("broken.tif"), std::string::npos) << e.what();
    }
    // Ends the capture on both paths; googletest allows one stderr capture at a time, so a later
    // one would abort if this were left open.
    testing::internal::GetCapturedStderr();
}

TEST(ImageFile, JpegKeepsTheImageClose) {
    Scratch scratch;
    // Smooth ramps that stay in 8 bits (at most 252 and 235) are easy for JPEG, which makes a
    // tight error limit fair.
    const RasterImage im = Rgb8(64, 48, [](int x, int y) { return std::array<int, 3>{x * 4, y * 5, 128}; });
    WriteImageFile(scratch("a.jpg"), ConvertBits(im, 16));  // 16 bits are reduced for JPEG
    const RasterImage back = ReadImageFile(scratch("a.jpg"));
    ASSERT_EQ(back.bits, 8);
    // Stops here on a size mismatch, because the loop below indexes both buffers by the length of
    // the first.
    ASSERT_EQ(back.data.size(), im.data.size());
    double err = 0;
    for (size_t i = 0; i < im.data.size(); ++i) err += std::abs(int(back.data[i]) - int(im.data[i]));
    // The mean runs over all 9216 samples, so the absolute differences may add up to just under
    // 18,432.
    EXPECT_LT(err / static_cast<double>(im.data.size()), 2.0);
}

TEST(ImageFile, BadInputIsRefusedWithItsName) {
    Scratch scratch;
    const RasterImage im = Pattern(20, 10, 3, 8);
    WriteImageFile(scratch("good.png"), im);
    const std::string good = ReadBytes(scratch("good.png"));
    WriteBytes(scratch("cut.png"), good.substr(0, good.size() / 2));
    WriteBytes(scratch("text.jpg"), "not an image at all");
    WriteBytes(scratch("cut.jpg"), std::string("\xFF\xD8\xFF\xE0", 4));
    // The explicit length is needed because the bytes contain zeros, at which a plain literal
    // would end. This is a bare TIFF header whose directory offset, 8, is already the end of the
    // file.
    WriteBytes(scratch("cut.tif"), std::string("II*\0\x08\0\0\0", 8));
    // The last name is never written, so a file that does not exist must be reported in the same
    // way as a damaged one.
    for (const char* name : {"cut.png", "text.jpg", "cut.jpg", "cut.tif", "missing.png"}) {
        try {
            ReadImageFile(scratch(name));
            ADD_FAILURE() << name << " was read";
        } catch (const ImageFileError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

TEST(ImageFile, FailedWriteLeavesTheExistingFile) {
    Scratch scratch;
    WriteBytes(scratch("keep.bmp"), "precious");
    // The picture itself is an ordinary one, so it is the .bmp name that this function has to
    // refuse, before it touches the file.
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
    // The longer side becomes 1200 and the other is scaled alike and rounded down: 5 * 1200 / 1201
    // is 4.996 and gives 4, 3 * 1200 / 2500 is 1.44 and gives 1. A picture already within the
    // limit keeps its size.
    for (const Case c : {Case{4000, 3000, 1200, 900}, Case{800, 600, 800, 600}, Case{1201, 5, 1200, 4},
                         Case{3, 2500, 1, 1200}}) {
        const RasterImage copy = ReducedCopy(Pattern(c.w, c.h, 3, 8), 1200);
        EXPECT_EQ(copy.width, c.rw) << c.w << "x" << c.h;
        EXPECT_EQ(copy.height, c.rh) << c.w << "x" << c.h;
    }
    // Each pixel is the mean of what it covers.
    RasterImage im;
    im.Allocate(2400, 2, 3, 16);
    // Even columns hold 3001 and odd ones 1000. Halving makes each output pixel cover two of each,
    // 8002 / 4 = 2000.5, so cutting off instead of rounding would give 2000.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2400; ++x)
            for (int c = 0; c < 3; ++c) reinterpret_cast<uint16_t*>(im.Row(y))[3 * x + c] = x % 2 ? 1000 : 3001;
    const RasterImage copy = ReducedCopy(im, 1200);
    ASSERT_EQ(copy.width, 1200);
    EXPECT_EQ(copy.height, 1);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(copy.Row(0))[0], 2001);  // 2000.5 rounded
}

}  // namespace

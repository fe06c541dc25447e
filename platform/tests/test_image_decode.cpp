// Decoding by signature: what is refused (and why), the layouts that are read, the
// embedded profiles, and the conversion to the editor's sRGB bitmaps.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/ImageCodec.h"
#include "platform/ImageFileInternal.h"
#include "platform/tests/CodecFixtures.h"
#include "tools/testdata/TestData.h"

using namespace codec_fixtures;

namespace {

// Encodes in memory with the codec's own writers. The result is a string so that tests can cut,
// patch and insert bytes easily. BMP takes no profile, so icc is ignored for it.
std::string Encoded(ImageFormat f, const RasterImage& im, const std::vector<uint8_t>& icc = {}) {
    std::vector<uint8_t> b;
    switch (f) {
    case ImageFormat::Jpeg: b = imagefile_detail::EncodeJpeg(im, 90, icc, "t"); break;
    case ImageFormat::Png: b = imagefile_detail::EncodePng(im, icc, "t"); break;
    case ImageFormat::Tiff: b = imagefile_detail::EncodeTiff(im, {}, icc, "t"); break;
    case ImageFormat::Bmp: b = imagefile_detail::EncodeBmp(im, "t"); break;
    }
    return std::string(b.begin(), b.end());
}

std::vector<uint8_t> Profile(const char* name) {
    const std::string b = ReadBytes(orcada::testdata::photoPath(std::string("icc/") + name).string());
    return std::vector<uint8_t>(b.begin(), b.end());
}

// A JPEG of 16 x 16 whose frame header claims 8000 x 8000, cut to 286 bytes.
std::string JpegClaiming8000() {
    std::string b = Encoded(ImageFormat::Jpeg, Pattern(16, 16, 3, 8));
    // FF C0 opens the baseline frame header. The search starts at 2 to pass the two-byte start
    // marker. After the marker come two bytes of length and one of precision, which puts the
    // height at +5 and the width at +7.
    const size_t sof = b.find("\xFF\xC0", 2);
    if (sof == std::string::npos) return {};
    for (size_t at : {sof + 5, sof + 7}) {
        // Sizes are big-endian: 8000 is 0x1F40, stored as 1F 40.
        b[at] = static_cast<char>(8000 >> 8);
        b[at + 1] = static_cast<char>(8000 & 0xFF);
    }
    return b.substr(0, 286);
}

TEST(ImageDecode, RefusesBadInputWithItsNameAndWhy) {
    Scratch scratch("decode-bad");
    const std::string jpeg = Encoded(ImageFormat::Jpeg, Pattern(64, 48, 3, 8));
    // Tiles of 16 x 16 over 40 x 40 pixels make 3 x 3 tiles, with the last column and row reaching
    // past the image.
    TiffLayout tiled;
    tiled.width = 40;
    tiled.height = 40;
    tiled.tiled = true;
    tiled.chunkWidth = tiled.chunkHeight = 16;
    const std::string tiledTiff = DirectoryFirstTiff(tiled);
    // With separate planes each colour has its own strips: 20 rows in strips of 5 give 4 a plane,
    // 12 for RGB.
    TiffLayout planar;
    planar.width = 30;
    planar.height = 20;
    planar.separate = true;
    planar.chunkHeight = 5;
    const std::string planarTiff = DirectoryFirstTiff(planar);
    TiffLayout tinyTiles = tiled;
    tinyTiles.chunkWidth = tinyTiles.chunkHeight = 4;
    // A marker in the middle of the entropy-coded data: libjpeg warns and goes on.
    std::string marked = jpeg;
    // The decoder has to turn that warning into an error, or a damaged picture would come back as
    // a good one.
    marked.insert(marked.size() * 2 / 3, "\xFF\xD3", 2);
    // No pixels are written, so the declared size alone must lead to the refusal. Reading first
    // would mean asking for 30 GB at three bytes a pixel.
    TiffLayout huge;
    huge.width = huge.height = 100000;
    huge.chunkHeight = 100000;
    huge.writePixels = false;
    // In TIFF, photometric 1 is grey with black at zero, 3 is palette, 5 is separated inks and 8
    // is CIE Lab. Each is refused under its own name rather than converted.
    TiffLayout grey;
    grey.spp = 1;
    grey.photometric = 1;
    TiffLayout palette = grey;
    palette.photometric = 3;
    TiffLayout cmyk;
    cmyk.spp = 4;
    cmyk.photometric = 5;
    TiffLayout lab;
    lab.photometric = 8;
    TiffLayout floats;  // 32-bit samples
    floats.bits = 32;
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;  // a part of the message
    };
    const Case cases[] = {
        {"cut.jpg", jpeg.substr(0, jpeg.size() * 6 / 10), "JPEG"},
        {"claims-8000.jpg", JpegClaiming8000(), "JPEG"},
        {"marked.jpg", marked, "JPEG"},
        {"tiny-tiles.tif", DirectoryFirstTiff(tinyTiles), "too small"},
        {"cut-tiled.tif", tiledTiff.substr(0, tiledTiff.size() - 700), "tile"},
        {"cut-planar.tif", planarTiff.substr(0, planarTiff.size() - 500), "strip"},
        {"huge.tif", DirectoryFirstTiff(huge), "too large"},
        {"huge.png", PngDeclaring(100000, 100000), "too large"},
        {"wide.png", PngDeclaring(60000, 60000), "too large"},
        {"grey.jpg", GreyJpeg(8, 8), "grey"},
        {"cmyk.jpg", CmykJpeg(8, 8), "CMYK"},
        {"palette.png", PalettePng(8, 8), "palette"},
        {"grey.png", GreyPng(8, 8), "grey"},
        {"grey.tif", DirectoryFirstTiff(grey), "grey"},
        {"palette.tif", DirectoryFirstTiff(palette), "palette"},
        {"cmyk.tif", DirectoryFirstTiff(cmyk), "CMYK"},
        {"lab.tif", DirectoryFirstTiff(lab), "Lab"},
        {"float.tif", DirectoryFirstTiff(floats), "32-bit"},
        {"text.png", "just some text, not an image", "not a JPEG, PNG, TIFF or BMP"},
        {"empty.jpg", "", "not a JPEG, PNG, TIFF or BMP"},
        {"header-only.tif", std::string("II*\0\x08\0\0\0", 8), "TIFF"},
    };
    for (const Case& c : cases) {
        // Guards against a fixture builder that failed and returned nothing, as JpegClaiming8000
        // does without a frame header. An empty file is refused with "not a JPEG, PNG, TIFF or
        // BMP", which contains "JPEG" and would let the JPEG cases pass for the wrong reason.
        ASSERT_FALSE(c.bytes.empty() && std::string(c.name) != "empty.jpg") << c.name;
        const std::string path = scratch(c.name);
        WriteBytes(path, c.bytes);
        // Only ImageFileError counts as a refusal; another exception type ends the test as a
        // failure. A file that decodes is recorded and the loop goes on to the next case.
        try {
            DecodeImageFile(path);
            ADD_FAILURE() << c.name << " was decoded";
        } catch (const ImageFileError& e) {
            const std::string what = e.what();
            // The message must name the file as well as the reason, so that a user with many files
            // can tell which one failed.
            EXPECT_NE(what.find(path), std::string::npos) << what;
            EXPECT_NE(what.find(c.why), std::string::npos) << c.name << ": " << what;
        }
    }
    // The whole tiled and planar files decode: only the cut loses them.
    for (const std::string* whole : {&tiledTiff, &planarTiff}) {
        const DecodedImage im = DecodeImageBytes(reinterpret_cast<const uint8_t*>(whole->data()), whole->size(), "whole");
        // The fixture files are filled with Pattern, so the same call with the decoded size gives
        // the expected pixels.
        EXPECT_EQ(im.raster.data, Pattern(im.raster.width, im.raster.height, 3, 8).data);
    }
}

TEST(ImageDecode, RefusesWhatIsNotARegularFile) {
    Scratch scratch("decode-special");
    std::filesystem::create_directories(scratch("folder.jpg"));
    // mkfifo fails if the name already exists, so this needs a scratch folder without an old pipe
    // in it.
    ASSERT_EQ(::mkfifo(scratch("pipe.jpg").c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* why;
    };
    // A pipe without a writer would block an ordinary open and an endless device
    // would be read until memory runs out: both are refused before any read.
    const Case cases[] = {{scratch("folder.jpg"), "folder"},
                          {scratch("pipe.jpg"), "not a regular file"},
                          {"/dev/zero", "not a regular file"},
                          {scratch("missing.jpg"), "cannot open"}};
    // Most of these paths end in .jpg, so the name gives no ground for refusal; the kind of file
    // has to be checked.
    for (const Case& c : cases) {
        try {
            DecodeImageFile(c.path);
            ADD_FAILURE() << c.path << " was decoded";
        } catch (const ImageFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
}

TEST(ImageDecode, LimitsAreTheCallersSetting) {
    const std::string png = Encoded(ImageFormat::Png, Pattern(300, 200, 3, 8));
    const auto* d = reinterpret_cast<const uint8_t*>(png.data());
    // The image has 300 x 200 = 60000 pixels. Both limits are inclusive and both must hold: 59999
    // pixels or a side of 299 is one too few. The last case shows that a caller may also set them
    // very high.
    struct Case {
        uint64_t maxPixels;
        int maxSide;
        bool ok;
    } cases[] = {{60000, 300, true}, {59999, 300, false}, {60000, 299, false}, {uint64_t{1} << 40, 65535, true}};
    for (const Case& c : cases) {
        ImageLimits limits;
        limits.maxPixels = c.maxPixels;
        limits.maxSide = c.maxSide;
        if (c.ok)
            EXPECT_NO_THROW(DecodeImageBytes(d, png.size(), "p", limits)) << c.maxPixels << " " << c.maxSide;
        else
            EXPECT_THROW(DecodeImageBytes(d, png.size(), "p", limits), ImageFileError) << c.maxPixels << " " << c.maxSide;
    }
}

// TIFF layouts of other writers: every one reads back the same pixels.
TEST(ImageDecode, TiffLayoutsReadTheSamePixels) {
    struct Case {
        const char* what;
        TiffLayout layout;
    };
    std::vector<Case> cases;
    for (const uint16_t bits : {uint16_t{8}, uint16_t{16}}) {
        // One layout is changed step by step and copied into the table after each change, so the
        // order of these lines matters: a setting stays in force until it is overwritten.
        TiffLayout l;
        // 37 x 29 divides evenly by neither chunk size. Strips of 6 rows leave a last strip of 5,
        // and tiles of 16 leave 11 columns and 3 rows of padding that must not reach the pixels.
        l.width = 37;
        l.height = 29;
        l.bits = bits;
        l.chunkHeight = 6;
        cases.push_back({"strips", l});
        l.separate = true;
        cases.push_back({"separate strips", l});
        l.tiled = true;
        l.chunkWidth = 16;
        l.chunkHeight = 16;
        cases.push_back({"separate tiles", l});
        l.separate = false;
        cases.push_back({"tiles", l});
        l.spp = 4;
        l.extraSamples = {2};  // unassociated alpha
        cases.push_back({"tiles with alpha", l});
        l.tiled = false;
        l.separate = true;
        // One strip now holds a whole plane, so the four planes, alpha included, take one strip
        // each.
        l.chunkHeight = 29;
        cases.push_back({"separate strips with alpha", l});
    }
    for (const Case& c : cases) {
        const std::string b = DirectoryFirstTiff(c.layout);
        const DecodedImage im = DecodeImageBytes(reinterpret_cast<const uint8_t*>(b.data()), b.size(), c.what);
        // The fourth sample has to come back as alpha, whether it was stored beside the colours or
        // in a plane of its own.
        const int channels = c.layout.spp == 4 ? 4 : 3;
        EXPECT_EQ(im.hasAlpha, channels == 4) << c.what;
        EXPECT_EQ(im.raster.bits, c.layout.bits) << c.what;
        EXPECT_EQ(im.raster.data, Pattern(37, 29, channels, c.layout.bits).data) << c.what << ", " << c.layout.bits;
    }
}

TEST(ImageDecode, AssociatedAlphaComesBackStraightAndOnlyPageZeroIsRead) {
    Scratch scratch("decode-pages");
    const std::string path = scratch("pages.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    // Page 0: 2 x 1 premultiplied RGBA; page 1: something else entirely.
    const uint8_t page0[] = {100, 50, 0, 128, 0, 0, 0, 0};
    for (int page = 0; page < 2; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t{2});
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t{1});
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t{8});
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t{4});
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Associated means that the colours are already multiplied by alpha, so the decoder has to
        // divide them again.
        const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        uint8_t row[8];
        std::memcpy(row, page0, 8);
        // Page 1 is all 255, so reading it instead of page 0, or mixing the two, would be plain in
        // the result.
        if (page == 1) std::memset(row, 255, 8);
        ASSERT_EQ(TIFFWriteScanline(t, row, 0, 0), 1);
        // Closes the current page; the fields set on the next pass belong to a new one.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    const DecodedImage im = DecodeImageFile(path);
    ASSERT_TRUE(im.hasAlpha);
    // 50 * 255 / 128 = 99.6 rounds to 100. The second pixel has alpha 0, where there is nothing to
    // divide by, and stays zero.
    const std::vector<uint8_t> want = {199, 100, 0, 128, 0, 0, 0, 0};  // 100 * 255 / 128 = 199.2
    EXPECT_EQ(im.raster.data, want);
}

TEST(ImageDecode, EveryFormatKeepsItsPixelsAndProfile) {
    const std::vector<uint8_t> prophoto = Profile("ProPhotoRGB.icc");
    ASSERT_FALSE(prophoto.empty());
    // "exact" is false for JPEG, which is lossy, and for BMP with alpha, whose four channels come
    // back as three. "profile" is false for BMP, where Encoded writes none.
    struct Case {
        ImageFormat format;
        int channels, bits;
        bool exact, profile;
    } cases[] = {{ImageFormat::Png, 3, 16, true, true},  {ImageFormat::Png, 4, 8, true, true},
                 {ImageFormat::Tiff, 3, 16, true, true}, {ImageFormat::Tiff, 4, 16, true, true},
                 {ImageFormat::Jpeg, 3, 8, false, true}, {ImageFormat::Bmp, 3, 8, true, false},
                 {ImageFormat::Bmp, 4, 8, false, false}};
    for (const Case& c : cases) {
        const RasterImage im = Pattern(41, 27, c.channels, c.bits);
        const std::string b = Encoded(c.format, im, c.profile ? prophoto : std::vector<uint8_t>{});
        const DecodedImage d = DecodeImageBytes(reinterpret_cast<const uint8_t*>(b.data()), b.size(), "x");
        EXPECT_EQ(d.format, c.format);
        EXPECT_EQ(d.raster.width, 41);
        EXPECT_EQ(d.raster.height, 27);
        EXPECT_EQ(d.raster.bits, c.bits);
        // Qt's BMP writer stores 24 bits a pixel: alpha does not survive BMP.
        EXPECT_EQ(d.hasAlpha, c.channels == 4 && c.format != ImageFormat::Bmp) << static_cast<int>(c.format);
        // The profile must come back byte for byte, and a file written without one must give an
        // empty vector rather than a default profile.
        EXPECT_EQ(d.icc, c.profile ? prophoto : std::vector<uint8_t>{}) << static_cast<int>(c.format);
        if (c.exact) {
            EXPECT_EQ(d.raster.data, im.data) << static_cast<int>(c.format) << " " << c.channels;
        }
    }
}

TEST(ImageDecode, BmpCutOrIndexedIsRefused) {
    const std::string bmp = Encoded(ImageFormat::Bmp, Pattern(20, 10, 3, 8));
    // A row of 20 pixels at 24 bits takes 60 bytes, so the cut removes half a row while the header
    // still promises all ten.
    const std::string cut = bmp.substr(0, bmp.size() - 30);
    EXPECT_THROW(DecodeImageBytes(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), "cut.bmp"), ImageFileError);
    std::string indexed = bmp;
    // Offset 28 is the low byte of the bit count: 14 bytes of file header and 14 into the info
    // header. Changing 24 to 8 turns the file into an indexed one by declaration alone.
    indexed[28] = 8;  // bits a pixel
    EXPECT_THROW(DecodeImageBytes(reinterpret_cast<const uint8_t*>(indexed.data()), indexed.size(), "8.bmp"),
                 ImageFileError);
}

// ---- sRGB bitmaps -------------------------------------------------------------

TEST(SrgbBitmap, PremultipliesExactlyAndUndoesIt) {
    DecodedImage d;
    d.format = ImageFormat::Png;
    d.hasAlpha = true;
    d.raster.Allocate(3, 1, 4, 8);
    // Three pixels: partly transparent, fully transparent white, and opaque.
    const uint8_t px[] = {200, 100, 0, 128, 255, 255, 255, 0, 10, 20, 30, 255};
    std::memcpy(d.raster.data.data(), px, sizeof px);
    const Bitmap b8 = ToSrgbBitmap(d, 8);
    // 200 * 128 / 255 = 100.4 and 100 * 128 / 255 = 50.2. White at alpha 0 becomes all zeros, so
    // its colour cannot be recovered later.
    const std::vector<uint8_t> want8 = {100, 50, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255};
    EXPECT_EQ(b8.pixels, want8);
    // The 8-bit values are widened by 257 before the multiplication: 200 becomes 51400 and 128
    // becomes 32896. Multiplying first would carry the 8-bit rounding into the 16-bit result.
    const Bitmap b16 = ToSrgbBitmap(d, 16);
    const auto* p16 = reinterpret_cast<const uint16_t*>(b16.pixels.data());
    EXPECT_EQ(p16[0], 25801);  // 51400 x 32896 / 65535 = 25800.8
    EXPECT_EQ(p16[3], 32896);
    const RasterImage back = FromSrgbBitmap(b8, {}, true);
    // 200 returns as 199, because the premultiplied 100 stands for 199.2. The opaque pixel is
    // unchanged.
    const std::vector<uint8_t> straight = {199, 100, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255};
    EXPECT_EQ(back.data, straight);
    // No alpha is added that the source lacked.
    const RasterImage opaque = FromSrgbBitmap(b8, {}, false);
    EXPECT_EQ(opaque.channels, 3);
    // Dropping alpha does not skip the division: the first pixel is 199, 100, 0 here too, not the
    // premultiplied 100, 50, 0.
    EXPECT_EQ(opaque.data, (std::vector<uint8_t>{199, 100, 0, 0, 0, 0, 10, 20, 30}));
}

TEST(SrgbBitmap, ProfilesConvertToSrgbAndBack) {
    // Mid grey in ProPhoto (gamma 1.8) is lighter in sRGB: 128 -> about 146. The
    // same values without a profile are taken as sRGB already.
    DecodedImage d;
    d.raster.Allocate(1, 1, 3, 8);
    std::memset(d.raster.data.data(), 128, 3);
    const Bitmap plain = ToSrgbBitmap(d, 8);
    // The source has no alpha, so the bitmap gets 255, fully opaque.
    EXPECT_EQ(plain.pixels, (std::vector<uint8_t>{128, 128, 128, 255}));
    d.icc = Profile("ProPhotoRGB.icc");
    const Bitmap converted = ToSrgbBitmap(d, 8);
    // (128 / 255) ^ 1.8 is about 0.289 in linear light, which the sRGB curve encodes as about
    // 0.574, or 146 of 255.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(converted.pixels[static_cast<size_t>(c)], 146, 2) << c;
    EXPECT_EQ(converted.pixels[3], 255);
    // The same profile now serves as the target. The tolerance of 1 allows for the rounding to 8
    // bits on the way.
    const RasterImage back = FromSrgbBitmap(converted, d.icc, false);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.data[static_cast<size_t>(c)], 128, 1) << c;
    // A profile that is not one is a clear error.
    d.icc = {1, 2, 3, 4};
    EXPECT_THROW(ToSrgbBitmap(d, 8), ImageFileError);
}

// The wide-gamut test photographs (16-bit ProPhoto) through sRGB and back: the
// colours inside sRGB's gamut come back within 2 of 65535 at the 99.9th percentile
// and within 4 everywhere (measured: 1 and 2).
TEST(SrgbBitmap, WideGamutPhotographsRoundTrip) {
    for (const char* name : {"derived/wide-gamut/sample3-prophoto16.tif", "derived/wide-gamut/astronaut-prophoto16.png"}) {
        const DecodedImage d = DecodeImageFile(orcada::testdata::photoPath(name).string());
        // With 8-bit samples the limits below, in steps of 65535, would mean nothing, and without
        // a profile no conversion would take place.
        ASSERT_EQ(d.raster.bits, 16) << name;
        ASSERT_FALSE(d.icc.empty()) << name;
        const Bitmap srgb = ToSrgbBitmap(d, 16);
        const RasterImage back = FromSrgbBitmap(srgb, d.icc, d.hasAlpha);
        // The loop reads both buffers with one index and stride, so they must have the same size
        // and channel count.
        ASSERT_EQ(back.data.size(), d.raster.data.size());
        const auto* a = reinterpret_cast<const uint16_t*>(d.raster.data.data());
        const auto* b = reinterpret_cast<const uint16_t*>(back.data.data());
        const auto* s = reinterpret_cast<const uint16_t*>(srgb.pixels.data());
        std::vector<int> errors;
        const size_t ch = static_cast<size_t>(d.raster.channels);
        const size_t pixels = static_cast<size_t>(d.raster.width) * d.raster.height;
        for (size_t i = 0; i < pixels; ++i) {
            bool clipped = false;
            // A channel at 0 or 65535 may have been clipped to sRGB's gamut, which the way back
            // cannot undo. The whole pixel is left out, since a clipped channel affects all three
            // source channels. The bitmap has four samples a pixel, while the source has ch.
            for (int c = 0; c < 3; ++c) clipped = clipped || s[4 * i + c] == 0 || s[4 * i + c] == 65535;
            if (clipped) continue;
            for (int c = 0; c < 3; ++c) errors.push_back(std::abs(int(a[ch * i + c]) - int(b[ch * i + c])));
        }
        // Each kept pixel adds three entries. This also makes sure that errors is not empty, which
        // the index and back() below need.
        ASSERT_GT(errors.size(), pixels);  // most of the picture is inside sRGB
        std::sort(errors.begin(), errors.end());
        // After sorting, this index is the 99.9th percentile: with 3,000,000 entries it is
        // 2,997,000, so at most 3,000 errors may exceed 2.
        EXPECT_LE(errors[errors.size() * 999 / 1000], 2) << name;
        EXPECT_LE(errors.back(), 4) << name;
    }
}

}  // namespace

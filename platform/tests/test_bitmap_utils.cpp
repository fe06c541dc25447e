/*
 * Runs BitmapUtils against files on disk in three groups: loading with the shot facts, full-size
 * correction in memory, and processImageFromPath from a source to a written destination. Most
 * tests write a small Picture into a Scratch folder, tag it with SetTags, make the call, then
 * decode the result or compare AllMetadata readings through ChangedKeys. Where JPEG or a colour
 * conversion lies between two pictures, MeanDifference is held to a limit instead of asking for
 * equality. Some tests need the photograph cache that Photos() locates. Each stderr capture must
 * be closed before the next begins.
 */
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pipeline/PrecalcParams.h"
#include "platform/BitmapUtils.h"
#include "platform/ImageCodec.h"
#include "editor/ZentrovaParams.h"
#include "platform/SaveSettings.h"
#include "platform/tests/CodecFixtures.h"

namespace fs = std::filesystem;

namespace {

// The folder name holds the process id, so test processes can run side by side. Within one process
// the name is the same each time and the constructor empties the folder, so two objects must not
// be alive at once.
struct Scratch {
    fs::path dir;
    Scratch() {
        dir = fs::temp_directory_path() / ("orcada-bitmaputils-" + std::to_string(::getpid()));
        // A crashed earlier run with the same process id may have left files; they go first so
        // that checks for a file's absence mean something.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        // A test here takes write permission from a subfolder, and an ordinary user cannot delete
        // entries from such a folder. Permissions are therefore given back before the removal, and
        // the error_code forms keep the destructor from throwing.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& e : fs::recursive_directory_iterator(dir, ec))
            if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string operator()(const std::string& name) const { return (dir / name).string(); }
};

fs::path Photos() {
    // An empty variable counts as unset and leads to the folder under HOME. Nothing is checked
    // here: a missing cache shows up in the test that opens a file from it.
    const char* cache = std::getenv("ORCADA_PHOTO_CACHE");
    if (cache && *cache) return cache;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/root") / ".cache/orcada/photos";
}

// A file that cannot be opened reads as an empty string, so a before-and-after comparison has
// weight only for a file known to exist.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A dark, structured RGB picture (alpha when `channels` is 4).
RasterImage Picture(int w, int h, int channels = 3, int bits = 8) {
    RasterImage im;
    im.Allocate(w, h, channels, bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // v stays within 10 to 99 and the largest colour value is 107, which leaves room for
            // brightening without clipping. At x = 30, y = 20 it is 10 + 20 = 30, giving R 38, G
            // 30 and B 32.
            const int v = 10 + (x / 3 + y / 2) % 90;
            const std::array<int, 4> p = {v + 8, v, v + x % 7, 200 + (x + y) % 56};
            for (int c = 0; c < channels; ++c) {
                // Multiplying by 257 spreads 0 to 255 over the full 16-bit range, so both depths
                // hold the same picture.
                if (bits == 16) reinterpret_cast<uint16_t*>(im.Row(y))[x * channels + c] = uint16_t(p[c] * 257);
                else im.Row(y)[x * channels + c] = uint8_t(p[c]);
            }
        }
    return im;
}

// Default options carry no colour profile, so the stored values are read back as they are unless a
// test adds one.
void Write(const std::string& path, ImageFormat format, const RasterImage& im) {
    WriteImageFileAtomic(path, format, im, WriteOptions{});
}

// Sets metadata entries with exiv2 ("" removes the key).
void SetTags(const std::string& path, const std::map<std::string, std::string>& tags) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    for (const auto& [key, value] : tags) {
        if (key.rfind("Exif.", 0) == 0) {
            auto it = image->exifData().findKey(Exiv2::ExifKey(key));
            // An existing entry is erased first, because exiv2 would otherwise parse the text into
            // that entry's present type; a fresh one takes the tag's usual type. An empty value
            // removes entries in this branch alone: the other two assign the text as given.
            if (it != image->exifData().end()) image->exifData().erase(it);
            if (!value.empty()) image->exifData()[key] = value;
        } else if (key.rfind("Iptc.", 0) == 0) {
            image->iptcData()[key] = value;
        } else {
            image->xmpData()[key] = value;
        }
    }
    image->writeMetadata();
}

// Every EXIF, IPTC and XMP entry as "type value" by key (what `exiv2 -pa` lists).
std::map<std::string, std::string> AllMetadata(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    std::map<std::string, std::string> all;
    // The type stands in front of the value, so an entry rewritten with the same text but another
    // type counts as changed. Plain assignment means that a key which occurs several times keeps
    // its last value.
    for (const auto& d : image->exifData()) all[d.key()] = std::string(d.typeName() ? d.typeName() : "?") + " " + d.toString();
    for (const auto& d : image->iptcData()) all[d.key()] = std::string(d.typeName() ? d.typeName() : "?") + " " + d.toString();
    for (const auto& d : image->xmpData()) all[d.key()] = std::string(d.typeName() ? d.typeName() : "?") + " " + d.toString();
    return all;
}

// Entries that describe where and how the pixels are stored rather than the picture:
// offsets of the sub-directories and, in a TIFF, the strip layout the writer chooses.
bool Structural(const std::string& key) {
    // Names must match in full, so a key added here is left out of the comparison by itself and
    // not with others that share its prefix.
    static const char* const kKeys[] = {
        "Exif.Image.ExifTag",          "Exif.Image.GPSTag",          "Exif.Photo.InteroperabilityTag",
        "Exif.Thumbnail.JPEGInterchangeFormat", "Exif.Image.StripOffsets", "Exif.Image.StripByteCounts",
        "Exif.Image.RowsPerStrip",     "Exif.Image.Compression",     "Exif.Image.Predictor",
        "Exif.Image.PlanarConfiguration", "Exif.Image.FillOrder",
    };
    for (const char* k : kKeys)
        if (key == k) return true;
    return false;
}

// The keys whose values differ (or exist on one side only), structural ones aside.
std::vector<std::string> ChangedKeys(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
    std::vector<std::string> changed;
    // This loop finds changed and removed keys and the next one finds added keys, so no key is
    // listed twice.
    for (const auto& [k, v] : a)
        if (!Structural(k) && (!b.count(k) || b.at(k) != v)) changed.push_back(k);
    for (const auto& [k, v] : b)
        if (!Structural(k) && !a.count(k)) changed.push_back(k);
    // The callers compare with written-out lists, which must be in this same alphabetical order.
    std::sort(changed.begin(), changed.end());
    return changed;
}

// Bytes are read four to a pixel and alpha is left out, so both bitmaps must be 8-bit. The size is
// taken from a, so b must be at least as large. With no pixels the result is 0, which would pass
// an upper limit.
double MeanDifference(const Bitmap& a, const Bitmap& b) {
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c, ++n) sum += std::abs(int(a.Row(y)[x * 4 + c]) - int(b.Row(y)[x * 4 + c]));
    return n ? sum / double(n) : 0;
}

// Opacity is the one value that varies between calls, so results at 0, 50 and 100 differ by the
// blend and not by the correction itself.
ParametersZV Brighten(int opacity) {
    ParametersZV p;
    p.bASS = 1;
    p.bExposure = 1;
    p.bTint = 1;
    p.iOpacity = opacity;
    return p;
}

// ---- Loading ----------------------------------------------------------------------

TEST(BitmapUtilsLoading, IsoFlashOrientationAndCameraRules) {
    Scratch scratch;
    struct Case {
        std::map<std::string, std::string> tags;
        int iso;           // the caller preset 777
        bool flashNotFired;
        std::string model;
        int orientation;
    };
    // Without an ISO tag the caller's 777 stays, and 6400 is capped at 3200. The lowest bit of the
    // EXIF flash value says that it fired: 1, 9 and 25 have it, 0 and 16 do not, and a missing tag
    // does not count as "not fired". Maker and model are joined by one space, or stand alone
    // without one. Orientation 9 is handed on unchanged, and a missing one gives 1.
    const Case cases[] = {
        {{}, 777, false, "", 1},
        {{{"Exif.Photo.ISOSpeedRatings", "6400"}}, 3200, false, "", 1},
        {{{"Exif.Photo.ISOSpeedRatings", "100"}}, 100, false, "", 1},
        {{{"Exif.Photo.ISOSpeedRatings", "3200"}}, 3200, false, "", 1},
        {{{"Exif.Photo.Flash", "16"}}, 777, true, "", 1},
        {{{"Exif.Photo.Flash", "1"}}, 777, false, "", 1},
        {{{"Exif.Photo.Flash", "9"}}, 777, false, "", 1},
        {{{"Exif.Photo.Flash", "25"}}, 777, false, "", 1},
        {{{"Exif.Photo.Flash", "0"}}, 777, true, "", 1},
        {{{"Exif.Image.Make", "SONY"}, {"Exif.Image.Model", "ILCE-7M2"}}, 777, false, "SONY ILCE-7M2", 1},
        {{{"Exif.Image.Model", "X100"}}, 777, false, "X100", 1},
        {{{"Exif.Image.Make", "Canon"}}, 777, false, "Canon", 1},
        {{{"Exif.Image.Orientation", "6"}}, 777, false, "", 6},
        {{{"Exif.Image.Orientation", "9"}}, 777, false, "", 9},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = scratch("facts" + std::to_string(i++) + ".jpg");
        Write(path, ImageFormat::Jpeg, Picture(24, 16));
        if (!c.tags.empty()) SetTags(path, c.tags);
        int iso = 777, orientation = -5;
        // The presets differ from the expected results, so a parameter that was never written is
        // noticed. Unlike the ISO, the model is replaced even when the file has none: "previous"
        // must become empty.
        bool flashNotFired = !c.flashNotFired;
        std::string model = "previous";
        const std::optional<Bitmap> b =
            BitmapUtils::sRGBA8imageFromFileName(path, &iso, &orientation, &flashNotFired, &model);
        ASSERT_TRUE(b) << path;
        EXPECT_EQ(b->bitsPerSample, 8);
        EXPECT_EQ(b->width, 24);
        EXPECT_EQ(iso, c.iso) << testing::PrintToString(c.tags);
        EXPECT_EQ(flashNotFired, c.flashNotFired) << testing::PrintToString(c.tags);
        EXPECT_EQ(model, c.model) << testing::PrintToString(c.tags);
        EXPECT_EQ(orientation, c.orientation) << testing::PrintToString(c.tags);
    }
}

TEST(BitmapUtilsLoading, RefusalsLeaveTheOutParametersAndTheFileAlone) {
    Scratch scratch;
    codec_fixtures::WriteBytes(scratch("grey.jpg"), codec_fixtures::GreyJpeg(16, 8));
    codec_fixtures::WriteBytes(scratch("cmyk.jpg"), codec_fixtures::CmykJpeg(16, 8));
    codec_fixtures::WriteBytes(scratch("palette.png"), codec_fixtures::PalettePng(16, 8));
    codec_fixtures::WriteBytes(scratch("grey.png"), codec_fixtures::GreyPng(16, 8));
    std::ofstream(scratch("text.jpg")) << "not an image";
    fs::create_directories(scratch("folder.jpg"));
    struct Case {
        std::string path, message;
    };
    // Two kinds of failure are told apart. A file that opens but is not an RGB image gets the
    // first message, whether it is grey, CMYK, palette or plain text. A path that cannot be opened
    // as a file, missing or a folder, gets the second with the path in it.
    const Case cases[] = {
        {scratch("grey.jpg"), "invalid or non-RGB source image, unsupported"},
        {scratch("cmyk.jpg"), "invalid or non-RGB source image, unsupported"},
        {scratch("palette.png"), "invalid or non-RGB source image, unsupported"},
        {scratch("grey.png"), "invalid or non-RGB source image, unsupported"},
        {scratch("text.jpg"), "invalid or non-RGB source image, unsupported"},
        {scratch("missing.jpg"), "Plugin: file open failed create CGImage from " + scratch("missing.jpg")},
        {scratch("folder.jpg"), "Plugin: file open failed create CGImage from " + scratch("folder.jpg")},
    };
    for (const Case& c : cases) {
        // Each value is one the loader would not set by default, so a write before the refusal
        // would show.
        int iso = 5, orientation = 7;
        bool flash = true;
        std::string model = "kept", error;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(BitmapUtils::sRGBA8imageFromFileName(c.path, &iso, &orientation, &flash, &model, &error));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(iso, 5);
        EXPECT_EQ(orientation, 7);
        EXPECT_TRUE(flash);
        EXPECT_EQ(model, "kept");

        // Never written either: the file keeps its bytes.
        if (!fs::is_regular_file(c.path)) continue;
        // Source and destination are the same path here, so a writer that opened its destination
        // before checking the source would have destroyed the file.
        const std::string before = ReadBytes(c.path);
        testing::internal::CaptureStderr();
        // The record is a typed null pointer because the function is called with different
        // parameter types, among which a bare nullptr would not choose.
        EXPECT_FALSE(BitmapUtils::processImageFromPath(c.path, c.path, static_cast<ParametersZV*>(nullptr), nullptr,
                                                       nullptr, nullptr, false, "t", {}, 0, 1, &error));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ReadBytes(c.path), before) << c.path;
    }
}

TEST(BitmapUtilsLoading, AnEmbeddedProfileComesBackAsSrgb) {
    Scratch scratch;
    const std::vector<uint8_t> prophoto =
        DecodeImageFile((Photos() / "derived/wide-gamut/astronaut-prophoto16.tif").string()).icc;
    // With an empty profile the two files below would be alike and the comparison would say
    // nothing, so the test stops here.
    ASSERT_FALSE(prophoto.empty());
    const RasterImage im = Picture(32, 16);
    WriteOptions plain, tagged;
    tagged.icc = prophoto;
    // Both files store the same samples; any difference after loading comes from the profile's
    // conversion.
    WriteImageFileAtomic(scratch("plain.png"), ImageFormat::Png, im, plain);
    WriteImageFileAtomic(scratch("tagged.png"), ImageFormat::Png, im, tagged);
    const Bitmap a = *BitmapUtils::sRGBA8imageFromFileName(scratch("plain.png"), nullptr, nullptr, nullptr, nullptr);
    const Bitmap b = *BitmapUtils::sRGBA8imageFromFileName(scratch("tagged.png"), nullptr, nullptr, nullptr, nullptr);
    // Both sides are R of pixel 5 in row 3: the loaded bitmap has four samples a pixel, the source
    // picture three.
    EXPECT_EQ(a.Row(3)[4 * 5], im.Row(3)[3 * 5]);  // no profile: the values as stored
    EXPECT_GT(MeanDifference(a, b), 3.0);          // ProPhoto values are more saturated in sRGB
}

// The eight orientation copies of one photograph all show the same upright picture.
TEST(BitmapUtilsLoading, EveryOrientationPhotographTurnsUpright) {
    const fs::path dir = Photos() / "derived/orientation";
    int o1 = 0;
    const Bitmap upright =
        *BitmapUtils::sRGBA8imageFromFileName((dir / "sample1-o1.jpg").string(), nullptr, &o1, nullptr, nullptr);
    ASSERT_EQ(o1, 1);
    for (int o = 1; o <= 8; ++o) {
        int orientation = 0;
        const std::optional<Bitmap> stored = BitmapUtils::sRGBA8imageFromFileName(
            (dir / ("sample1-o" + std::to_string(o) + ".jpg")).string(), nullptr, &orientation, nullptr, nullptr);
        ASSERT_TRUE(stored) << o;
        EXPECT_EQ(orientation, o);
        // The limit equals the longer stored side, so the picture is turned without being reduced
        // and can be compared pixel by pixel.
        const Bitmap turned =
            *BitmapUtils::scaledImageRep(*stored, o, std::max(stored->width, stored->height), 8);
        ASSERT_EQ(turned.width, upright.width) << o;
        ASSERT_EQ(turned.height, upright.height) << o;
        const double d = MeanDifference(turned, upright);
        const std::string label = std::string("o").append(std::to_string(o));
        RecordProperty(label + "_mean_difference", std::to_string(d));
        EXPECT_LT(d, 1.5) << "orientation " << o;
        // The other reading of the two diagonals (5 and 7 exchanged) is far off.
        if (o == 5 || o == 7) {
            // 12 - o exchanges the two: 5 becomes 7 and 7 becomes 5.
            const Bitmap other = *BitmapUtils::scaledImageRep(*stored, 12 - o, 5000, 8);
            RecordProperty(label + "_read_as_other_diagonal", std::to_string(MeanDifference(other, upright)));
            // The wrong reading must be at least ten times as far off, and more than 10 levels in
            // any case, so the limit of 1.5 above cannot accept an exchanged pair.
            EXPECT_GT(MeanDifference(other, upright), 10 * std::max(d, 1.0)) << o;
        }
    }
}

// ---- Full-size correction -------------------------------------------------------------

TEST(BitmapUtilsFullScale, OpacityBlendsTheCorrectionWithTheUnprocessedImage) {
    const RasterImage im = Picture(300, 200);
    DecodedImage decoded;
    decoded.raster = im;
    for (int bits : {8, 16}) {
        const Bitmap original = ToSrgbBitmap(decoded, bits);
        std::map<int, Bitmap> out;
        for (int opacity : {0, 50, 100}) {
            // Each opacity starts from a fresh copy, because the correction works in place and
            // would otherwise pile up.
            Bitmap b = original;
            ParametersZV p = Brighten(opacity);
            FullScaleReport report;
            BitmapUtils::processFullScaleImage(b, &p, -1, nullptr, true, nullptr, &report);
            // The analysis is expected at opacity 0 as well, although the pixels then stay as they
            // were.
            EXPECT_TRUE(report.analysed);
            out[opacity] = b;
        }
        EXPECT_EQ(out[0].pixels, original.pixels) << bits;  // no stage runs at opacity 0
        // Without this check a correction that did nothing would satisfy the blend test below.
        EXPECT_NE(out[100].pixels, original.pixels) << bits;
        const size_t samples = original.pixels.size() / original.BytesPerSample();
        int worst = 0;
        for (size_t i = 0; i < samples; ++i) {
            const auto at = [&](const Bitmap& b) {
                return bits == 16 ? int(reinterpret_cast<const uint16_t*>(b.pixels.data())[i]) : int(b.pixels[i]);
            };
            const int mean = (at(original) + at(out[100])) / 2;
            // Half opacity must lie within one step of the mean of the untouched and the fully
            // corrected sample, alpha included. For 40 and 61 the integer mean is 50, so 49 to 51
            // pass; at 16 bits the allowance is still a single step.
            worst = std::max(worst, std::abs(at(out[50]) - mean));
        }
        EXPECT_LE(worst, 1) << bits << " bits";
        // No record: untouched.
        Bitmap untouched = original;
        // The cast chooses between the overloads for a record and for a preset, which a bare
        // nullptr would leave ambiguous.
        BitmapUtils::processFullScaleImage(untouched, static_cast<ParametersZV*>(nullptr), 100, nullptr, false, nullptr);
        EXPECT_EQ(untouched.pixels, original.pixels);
    }
}

TEST(BitmapUtilsFullScale, IsoAndCameraModelReachTheAnalysis) {
    DecodedImage decoded;
    decoded.raster = Picture(64, 48);
    struct Case {
        int iso, recordIso, wantCacheIso;
        std::string model, wantModel;
    };
    const std::string longModel(300, 'M');
    // The accented letter is two bytes in UTF-8 and so becomes two question marks. The long name
    // has 300 characters, of which the analysis keeps 255.
    const Case cases[] = {
        {-1, 400, -1, "", ""},                          // -1 is stored as well
        {0, 400, 0, "SONY ILCE", "SONY ILCE"},          // 0 leaves the record's ISO
        {1600, 400, 1600, "Caf\xc3\xa9 X", "Caf?? X"},  // non-ASCII bytes become '?'
        {200, 400, 200, longModel, longModel.substr(0, 255)},
    };
    for (const Case& c : cases) {
        Bitmap b = ToSrgbBitmap(decoded, 8);
        ParametersZV p = Brighten(100);
        p.iISO = c.recordIso;
        FullScaleReport report;
        // Neither preset occurs among the expected values, so the checks also show that the hook
        // was called.
        int cacheIso = 12345;
        std::string cacheModel = "unset";
        // The hook is the way to see what the analysis received, since the cache is not handed
        // back by the call. It must be set before processing starts.
        report.inspectAnalysis = [&](PrecalcParams& cache, const Bitmap&) {
            cacheIso = cache.precalcISO;
            cacheModel = cache.precalcCameraModel;
        };
        BitmapUtils::processFullScaleImage(b, &p, c.iso, c.model.c_str(), true, nullptr, &report);
        // The caller's own record is changed: any ISO other than 0, even -1, replaces the one in
        // it. With 0 the record keeps 400 while the analysis still sees 0.
        EXPECT_EQ(p.iISO, c.iso != 0 ? c.iso : c.recordIso);
        EXPECT_EQ(cacheIso, c.wantCacheIso);
        EXPECT_EQ(cacheModel, c.wantModel);
    }
}

// A preset corrects as its record does and is itself left as it was.
TEST(BitmapUtilsFullScale, APresetCorrectsAsItsRecord) {
    DecodedImage decoded;
    decoded.raster = Picture(120, 80);
    const Bitmap original = ToSrgbBitmap(decoded, 8);
    ParametersZV record = Brighten(100);
    record.iISO = 400;
    // The preset holds its own copy of the record and must be made before the first call, which
    // writes 800 into the record. The last checks show the two apart: 400 in the preset, 800 in
    // the record.
    const ZentrovaParams preset(record);
    Bitmap byRecord = original, byPreset = original;
    BitmapUtils::processFullScaleImage(byRecord, &record, 800, nullptr, true, nullptr);
    BitmapUtils::processFullScaleImage(byPreset, &preset, 800, nullptr, true, nullptr);
    // Two uncorrected bitmaps would also be equal, so it is first made sure that the preset
    // changed something.
    EXPECT_NE(byPreset.pixels, original.pixels);
    EXPECT_EQ(byPreset.pixels, byRecord.pixels);
    EXPECT_EQ(preset.params()->iISO, 400);
    EXPECT_EQ(record.iISO, 800);
    Bitmap untouched = original;
    BitmapUtils::processFullScaleImage(untouched, static_cast<const ZentrovaParams*>(nullptr), 800, nullptr, true,
                                       nullptr);
    EXPECT_EQ(untouched.pixels, original.pixels);
}

// The writing path takes the shot facts itself: ISO -1 when the file has none, capped
// at 3200; red-eye detection skipped only when a flash value says it did not fire.
TEST(BitmapUtilsFullScale, TheWritingPathReadsTheShotFacts) {
    Scratch scratch;
    struct Case {
        std::map<std::string, std::string> tags;
        int iso;
        bool skipRedEye;
        std::string model;
    };
    // A file without an ISO gives -1 here, whereas the loading function leaves the caller's value.
    // Flash 16 has its lowest bit clear, so red-eye detection is skipped; 25 has it set, and a
    // file without the tag is treated like one whose flash fired.
    const Case cases[] = {
        {{}, -1, false, ""},
        {{{"Exif.Photo.ISOSpeedRatings", "6400"}, {"Exif.Photo.Flash", "16"}}, 3200, true, ""},
        {{{"Exif.Photo.ISOSpeedRatings", "200"}, {"Exif.Photo.Flash", "25"}, {"Exif.Image.Make", "SONY"},
          {"Exif.Image.Model", "ILCE-7M2"}}, 200, false, "SONY ILCE-7M2"},
    };
    for (const Case& c : cases) {
        const std::string path = scratch("facts.jpg");
        // The same path is written anew for each case, so tags from the case before do not carry
        // over.
        Write(path, ImageFormat::Jpeg, Picture(48, 32));
        if (!c.tags.empty()) SetTags(path, c.tags);
        FullScaleReport report;
        int iso = 0;
        // Starting from the opposite of the expected value makes a hook that never ran fail the
        // check.
        bool skip = !c.skipRedEye;
        std::string model = "unset";
        report.inspectAnalysis = [&](PrecalcParams& cache, const Bitmap&) {
            iso = cache.precalcISO;
            skip = cache.bSkipRedEye != 0;
            model = cache.precalcCameraModel;
        };
        ParametersZV p = Brighten(100);
        std::string error;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(BitmapUtils::processImageFromPath(path, path, &p, nullptr, nullptr, nullptr, false, "t", {}, 0, 1,
                                                      &error, 0, &report))
            << error;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(iso, c.iso) << testing::PrintToString(c.tags);
        EXPECT_EQ(skip, c.skipRedEye) << testing::PrintToString(c.tags);
        EXPECT_EQ(model, c.model) << testing::PrintToString(c.tags);
    }
}

// ---- Writing ----------------------------------------------------------------------------

TEST(BitmapUtilsWriting, RoutesByExtensionWithProgress) {
    Scratch scratch;
    Write(scratch("in.png"), ImageFormat::Png, Picture(40, 30));
    Write(scratch("alpha.png"), ImageFormat::Png, Picture(40, 30, 4));
    Write(scratch("in16.tif"), ImageFormat::Tiff, Picture(40, 30, 3, 16));
    struct Case {
        std::string source, destination;
        bool ok;
        ImageFormat format;
        int bits, channels;
    };
    // Extensions are matched without regard to case, and both spellings of JPEG and TIFF are
    // taken. The 16-bit source stays at 16 bits in TIFF and PNG, and alpha survives in both. The
    // last two rows have an extension that is not known and none at all.
    const Case cases[] = {
        {"in.png", "OUT.JPG", true, ImageFormat::Jpeg, 8, 3},
        {"in.png", "out.jpeg", true, ImageFormat::Jpeg, 8, 3},
        {"in.png", "out.Tif", true, ImageFormat::Tiff, 8, 3},
        {"in16.tif", "out16.tiff", true, ImageFormat::Tiff, 16, 3},
        {"in16.tif", "out16.png", true, ImageFormat::Png, 16, 3},
        {"alpha.png", "alpha-out.png", true, ImageFormat::Png, 8, 4},
        {"alpha.png", "alpha-out.tif", true, ImageFormat::Tiff, 8, 4},
        {"in.png", "out.bmp", true, ImageFormat::Bmp, 8, 3},
        {"in.png", "out.jpe", false, ImageFormat::Jpeg, 0, 0},
        {"in.png", "out", false, ImageFormat::Jpeg, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> progress;
        std::string error;
        ParametersZV p = Brighten(100);
        testing::internal::CaptureStderr();
        const bool ok = BitmapUtils::processImageFromPath(scratch(c.source), scratch(c.destination), &p, nullptr,
                                                          nullptr, nullptr, false, "Orcada test",
                                                          [&](double v) { progress.push_back(v); }, 2, 4, &error);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.destination << ": " << error;
        if (!c.ok) {
            // A refused type must leave no empty or partial file at the destination.
            EXPECT_FALSE(fs::exists(scratch(c.destination))) << c.destination;
            EXPECT_NE(error.find("unknown output type"), std::string::npos) << error;
            continue;
        }
        // The call is for index 2 of 4 files, whose share runs from 50 to 75 percent. The three
        // reports stand at 0.5, 0.75 and 0.99 of that share: 50 + 25 * 0.5 = 62.5, then 68.75 and
        // 74.75.
        EXPECT_EQ(progress, (std::vector<double>{62.5, 68.75, 74.75})) << c.destination;
        const DecodedImage back = DecodeImageFile(scratch(c.destination));
        EXPECT_EQ(back.format, c.format) << c.destination;
        EXPECT_EQ(back.raster.bits, c.bits) << c.destination;
        EXPECT_EQ(back.raster.channels, c.channels) << c.destination;
        EXPECT_EQ(back.hasAlpha, c.channels == 4) << c.destination;
        EXPECT_EQ(back.raster.width, 40);
    }
    std::string error;
    // An empty destination is refused rather than taken to mean the source itself.
    EXPECT_FALSE(BitmapUtils::processImageFromPath(scratch("in.png"), "", static_cast<ParametersZV*>(nullptr),
                                                   nullptr, nullptr, nullptr, false, "t", {}, 0, 1, &error));
}

TEST(BitmapUtilsWriting, AFailedWriteReportsAndKeepsTheOriginal) {
    Scratch scratch;
    Write(scratch("in.jpg"), ImageFormat::Jpeg, Picture(40, 30));
    // A regular file standing where a folder is needed makes the write fail for root too, so this
    // case does not depend on permissions.
    std::ofstream(scratch("plain-file")) << "x";
    // The second path shows that missing folders are reported and not created.
    for (const std::string& d : {scratch("plain-file/out.jpg"), scratch("no/such/folder/out.tif")}) {
        const std::string before = ReadBytes(scratch("in.jpg"));
        std::string error;
        ParametersZV p = Brighten(100);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(BitmapUtils::processImageFromPath(scratch("in.jpg"), d, &p, nullptr, nullptr, nullptr, false, "t",
                                                       {}, 0, 1, &error));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(error.find("Write file " + d + " failed, probably insufficient rights!"), std::string::npos) << error;
        EXPECT_NE(log.find("Write file " + d), std::string::npos) << log;
        // The source lies outside both destinations and must keep its bytes although the
        // correction had already been asked for.
        EXPECT_EQ(ReadBytes(scratch("in.jpg")), before);
    }
}

// A file in a folder without write permission, corrected in place by a user who may
// read it but not write there: refused with the message, the file whole, nothing new
// in the folder. Run in a child process under an unprivileged user when the tests
// run as root (root may write anywhere).
TEST(BitmapUtilsWriting, AnUnwritableFolderFailsCleanly) {
    Scratch scratch;
    fs::create_directories(scratch("locked"));
    const std::string path = scratch("locked/in.jpg");
    Write(path, ImageFormat::Jpeg, Picture(40, 30));
    // The file stays readable to others while its folder loses write permission for everyone, so
    // reading succeeds and just the write can fail.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    fs::permissions(scratch("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // The child may run as another user, who needs to pass through the scratch folder to reach the
    // file.
    fs::permissions(scratch.dir, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    const std::string before = ReadBytes(path);
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each way out, so Scratch's destructor does not run there;
    // it would remove the folder the parent still has to inspect. gtest checks are avoided too,
    // and the exit code carries the result.
    if (child == 0) {
        // The group has to change first: once the user is no longer root, setgid would be refused.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        std::string error;
        ParametersZV p = Brighten(100);
        const bool ok = BitmapUtils::processImageFromPath(path, path, &p, nullptr, nullptr, nullptr, false, "t", {}, 0,
                                                          1, &error);
        // The comparison with 0 asks for the message at the very start of the error text, not just
        // somewhere in it.
        const bool said = error.find("Write file " + path + " failed, probably insufficient rights!") == 0;
        ::_exit(ok ? 1 : said ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read, so a crash is reported here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written, 2: another message, 3: no unprivileged user";
    EXPECT_EQ(ReadBytes(path), before);
    // One entry, the photograph, means that no temporary file was left beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch("locked"))) ++entries;
    EXPECT_EQ(entries, 1u);
}

// A photograph written in place keeps every metadata entry but Software (and the
// orientation when the pixels were turned), its colour profile and its stored frame.
TEST(BitmapUtilsWriting, InPlaceKeepsMetadataProfileAndFrame) {
    Scratch scratch;
    const std::string original = (Photos() / "derived/orientation/sample1-o6.jpg").string();
    for (bool fix : {false, true}) {
        const std::string path = scratch(fix ? "fixed.jpg" : "kept.jpg");
        fs::copy_file(original, path);
        // Entries of all three families are added, so a writer that dropped one of them would be
        // noticed. The orientation stands in XMP as well as EXIF, since turning the pixels has to
        // reset both.
        SetTags(path, {{"Iptc.Application2.Caption", "a caption"},
                       {"Iptc.Application2.Keywords", "orcada"},
                       {"Xmp.dc.creator", "Orcada tests"},
                       {"Xmp.tiff.Orientation", "6"}});
        // This reading comes after SetTags, so the test's own changes are not counted as the
        // writer's.
        const auto before = AllMetadata(path);
        const DecodedImage stored = DecodeImageFile(path);
        ParametersZV p = Brighten(100);
        std::string error;
        testing::internal::CaptureStderr();
        const bool ok = BitmapUtils::processImageFromPath(path, path, &p, nullptr, nullptr, nullptr, fix,
                                                          "Orcada 1.0", {}, 0, 1, &error);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << error;
        const auto after = AllMetadata(path);
        std::vector<std::string> allowed = {"Exif.Image.Software"};
        if (fix) allowed = {"Exif.Image.Orientation", "Exif.Image.Software", "Xmp.tiff.Orientation"};
        // The lists must be equal, so the named entries have to change, not merely may. In the
        // turned file both orientation entries appear beside Software.
        EXPECT_EQ(ChangedKeys(before, after), allowed) << (fix ? "turned" : "kept");
        EXPECT_EQ(after.at("Exif.Image.Software"), "Ascii Orcada 1.0");
        EXPECT_EQ(after.at("Exif.Image.Orientation"), fix ? "Short 1" : "Short 6");
        const DecodedImage written = DecodeImageFile(path);
        EXPECT_EQ(written.icc, stored.icc);
        // Orientation 6 is a quarter turn, so width and height change places once the turn is in
        // the pixels.
        EXPECT_EQ(written.raster.width, fix ? stored.raster.height : stored.raster.width);
        EXPECT_EQ(written.raster.height, fix ? stored.raster.width : stored.raster.height);
        EXPECT_FALSE(written.hasAlpha);
    }
    // The turned file shows what the kept one shows once its tag is applied.
    int o = 0;
    const Bitmap kept = *BitmapUtils::sRGBA8imageFromFileName(scratch("kept.jpg"), nullptr, &o, nullptr, nullptr);
    const Bitmap fixed = *BitmapUtils::sRGBA8imageFromFileName(scratch("fixed.jpg"), nullptr, nullptr, nullptr, nullptr);
    // The two files were compressed from differently turned frames, so JPEG loss differs between
    // them and a small mean difference is allowed.
    EXPECT_LT(MeanDifference(*BitmapUtils::scaledImageRep(kept, o, 5000, 8), fixed), 2.0);
}

// A quarter turn reaches the written pixels whatever the output format, so each
// route writes the picture the editor showed.
TEST(BitmapUtilsWriting, QuarterTurnsAreWrittenByEveryRoute) {
    Scratch scratch;
    const DecodedImage source = DecodeImageFile((Photos() / "derived/orientation/sample1-o1.jpg").string());
    const Bitmap upright = *BitmapUtils::sRGBA8imageFromFileName(
        (Photos() / "derived/orientation/sample1-o1.jpg").string(), nullptr, nullptr, nullptr, nullptr);
    for (const char* ext : {"jpg", "tif", "png", "bmp"}) {
        const std::string path = scratch(std::string("turned.") + ext);
        // The source photograph is written once per format, and each turn below works on a fresh
        // copy, so turns do not add up.
        WriteImageFileAtomic(path, *FormatForExtension(path), source.raster, WriteOptions{});
        for (int turns : {1, 2, 3}) {
            const std::string copy = scratch(std::to_string(turns) + "-turned." + ext);
            fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
            // The crop's own quarter turn count stays 0 and the whole frame is kept; the turn
            // comes from canvas_orientation alone.
            CropSettings crop(0);
            crop.canvas_orientation = turns;
            std::string error;
            testing::internal::CaptureStderr();
            // With no record nothing is corrected, so the turn is the one change expected in the
            // pixels.
            const bool ok = BitmapUtils::processImageFromPath(copy, copy, static_cast<ParametersZV*>(nullptr), nullptr,
                                                              nullptr, &crop, false, "Orcada 1.0", {}, 0, 1, &error);
            testing::internal::GetCapturedStderr();
            ASSERT_TRUE(ok) << ext << ": " << error;
            const Bitmap written = *BitmapUtils::sRGBA8imageFromFileName(copy, nullptr, nullptr, nullptr, nullptr);
            // The turned source, made the way the preview makes it.
            CropSettings shown(0);
            shown.canvas_orientation = turns;
            // The expected picture is made in memory from the same settings, which ties the
            // written file to what the preview function returns.
            const Bitmap expected = *BitmapUtils::createCropRotatedBitmapImageRepWithCurrentSettings(upright, &shown);
            // One and three turns exchange the sides, so a route that ignored the turn already
            // fails on the size.
            ASSERT_EQ(written.width, expected.width) << ext << " turns " << turns;
            ASSERT_EQ(written.height, expected.height) << ext << " turns " << turns;
            // One limit serves the four formats; it has to cover the JPEG route, whose picture is
            // compressed twice more, for the test's source and for the result.
            EXPECT_LT(MeanDifference(written, expected), 4.0) << ext << " turns " << turns;
        }
    }
}

// The 16-bit ProPhoto copies, written in place with nothing corrected, come back with
// their profile, 16 bits and pixel values within a small tolerance (the way through
// sRGB at 16 bits and back).
TEST(BitmapUtilsWriting, WideGamutCopiesKeepProfileDepthAndValues) {
    Scratch scratch;
    for (const char* name : {"astronaut-prophoto16.tif", "astronaut-prophoto16.png", "sample3-prophoto16.tif"}) {
        const std::string path = scratch(name);
        // The work is done on a copy because the file is written in place and the cache must stay
        // as it is.
        fs::copy_file(Photos() / "derived/wide-gamut" / name, path);
        SetTags(path, {{"Exif.Image.Artist", "Orcada tests"}, {"Xmp.dc.title", "wide gamut"}});
        const auto metaBefore = AllMetadata(path);
        // Decoded after the tags were set, so both readings describe the file just as the function
        // receives it.
        const DecodedImage before = DecodeImageFile(path);
        std::string error;
        testing::internal::CaptureStderr();
        const bool ok = BitmapUtils::processImageFromPath(path, path, static_cast<ParametersZV*>(nullptr), nullptr,
                                                          nullptr, nullptr, false, "Orcada 1.0", {}, 0, 1, &error);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << error;
        const DecodedImage after = DecodeImageFile(path);
        EXPECT_EQ(after.raster.bits, 16) << name;
        EXPECT_EQ(after.raster.channels, before.raster.channels) << name;
        EXPECT_EQ(after.icc, before.icc) << name;
        // The loop below runs over the old size on both buffers, so a shorter result has to stop
        // the test here.
        ASSERT_EQ(after.raster.data.size(), before.raster.data.size());
        const auto* a = reinterpret_cast<const uint16_t*>(before.raster.data.data());
        const auto* b = reinterpret_cast<const uint16_t*>(after.raster.data.data());
        const size_t n = before.raster.data.size() / 2;
        int worst = 0;
        double sum = 0;
        for (size_t i = 0; i < n; ++i) {
            // The difference is taken in int, since subtracting the unsigned 16-bit values and
            // storing them back in that type would wrap.
            const int d = std::abs(int(a[i]) - int(b[i]));
            worst = std::max(worst, d);
            sum += d;
        }
        RecordProperty(std::string(name) + "_worst", worst);
        RecordProperty(std::string(name) + "_mean", std::to_string(sum / double(n)));
        // Measured: worst 1, mean 0.011 (of 65535) on the astronaut copies; worst 2,
        // mean 0.0065 on sample3.
        EXPECT_LE(worst, 2) << name;
        // The mean catches a slight shift of the whole picture, which the limit on the single
        // worst sample would let through.
        EXPECT_LE(sum / double(n), 0.05) << name;
        // A TIFF is written as a single image: the page number of the one page goes.
        std::vector<std::string> changed = ChangedKeys(metaBefore, AllMetadata(path));
        // The allowance holds for the TIFF copies alone; a PNG that changed this entry would still
        // fail.
        std::erase_if(changed, [&](const std::string& k) {
            return fs::path(name).extension() == ".tif" && k == "Exif.Image.PageNumber";
        });
        EXPECT_EQ(changed, std::vector<std::string>{"Exif.Image.Software"}) << name;
        EXPECT_EQ(AllMetadata(path).at("Exif.Image.Artist"), "Ascii Orcada tests") << name;
        // The value is compared with the earlier reading and not with a literal, because exiv2
        // adds a language mark to the text of this property.
        EXPECT_EQ(AllMetadata(path).at("Xmp.dc.title"), metaBefore.at("Xmp.dc.title")) << name;
    }
}

TEST(BitmapUtilsWriting, CropTurnAndSaveSettingsShapeEveryRoute) {
    Scratch scratch;
    Write(scratch("in.png"), ImageFormat::Png, Picture(400, 300));
    // The left half of 400 x 300 is 200 x 300, and one quarter turn makes it 300 x 200, the size
    // in the first four rows.
    CropSettings crop(1);
    crop.crop_center_x = 0.25f;
    crop.crop_w = 0.5f;
    SaveSettings save(QString::fromStdString(scratch("SaveSettings.xml")));
    struct Case {
        std::string destination;
        const SaveSettings* save;
        bool resize;
        int w, h;
    };
    const Case cases[] = {
        {"crop.tif", nullptr, false, 300, 200},
        {"crop.jpg", nullptr, false, 300, 200},
        {"crop.png", nullptr, false, 300, 200},  // PNG and BMP are turned and cut as well
        {"crop.bmp", nullptr, false, 300, 200},
        {"resized.png", &save, true, 0, 0},
        {"resized.jpg", &save, true, 0, 0},
        {"resized.tif", &save, true, 0, 0},
    };
    for (const Case& c : cases) {
        // The same settings object serves each row, so the switch is set again each time; rows
        // without resizing pass a null pointer instead.
        save.setBResize(c.resize);
        save.setIResizeMode(4);
        int w = c.w, h = c.h;
        if (c.save) {
            // The expected size is worked out from 300 x 200, the picture after cut and turn, so a
            // route that resized before cropping would give another result. Fractions are cut off.
            const QSizeF s = save.getScaledSize(QSizeF(300, 200));
            w = int(s.width());
            h = int(s.height());
            // A size of 0 would mean that the settings gave nothing to compare with.
            ASSERT_GT(w, 0);
        }
        std::string error;
        testing::internal::CaptureStderr();
        const bool ok = BitmapUtils::processImageFromPath(scratch("in.png"), scratch(c.destination),
                                                          static_cast<ParametersZV*>(nullptr), nullptr, c.save, &crop,
                                                          false, "t", {}, 0, 1, &error);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << c.destination << ": " << error;
        const DecodedImage back = DecodeImageFile(scratch(c.destination));
        EXPECT_EQ(back.raster.width, w) << c.destination;
        EXPECT_EQ(back.raster.height, h) << c.destination;
    }
    // A crop given on the upright image of a file stored turned (orientation 6) is cut
    // from the stored frame, which the written file keeps with its tag: the upright left
    // half is the stored bottom half.
    Write(scratch("turned.jpg"), ImageFormat::Jpeg, Picture(400, 300));
    // The stored 400 x 300 frame is seen upright as 300 x 400, so its left half is 150 x 400. By
    // the rule for 6, upright columns 0 to 149 are stored rows 299 down to 150, which makes the
    // stored cut 400 x 150.
    SetTags(scratch("turned.jpg"), {{"Exif.Image.Orientation", "6"}});
    CropSettings left;
    left.crop_center_x = 0.25f;
    left.crop_w = 0.5f;
    for (bool fix : {false, true}) {
        const std::string out = scratch(fix ? "turned-fixed.jpg" : "turned-kept.jpg");
        std::string error;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(BitmapUtils::processImageFromPath(scratch("turned.jpg"), out, static_cast<ParametersZV*>(nullptr),
                                                      nullptr, nullptr, &left, fix, "t", {}, 0, 1, &error))
            << error;
        testing::internal::GetCapturedStderr();
        const DecodedImage back = DecodeImageFile(out);
        // With the turn written into the pixels the file is 150 x 400 and its tag becomes 1;
        // otherwise it stays 400 x 150 with tag 6. Size and tag must change together, or a viewer
        // would turn the picture twice or not at all.
        EXPECT_EQ(back.raster.width, fix ? 150 : 400);
        EXPECT_EQ(back.raster.height, fix ? 400 : 150);
        EXPECT_EQ(ReadMetadataFacts(out).orientation, fix ? 1 : 6);
    }

    // The crop-and-turn bitmap with resizing save settings is the smaller canvas; without
    // crop settings the bitmap is copied whole.
    const Bitmap source = ToSrgbBitmap(DecodeImageFile(scratch("in.png")), 8);
    save.setBResize(true);
    const QSizeF limit = save.getScaledSize(QSizeF(300, 200));
    const Bitmap small = *BitmapUtils::createCropRotatedBitmapImageRep(source, &crop, &save, BitmapColorSpace{});
    // The canvas takes the size the settings give for the cut and turned 300 x 200, with fractions
    // cut off as in the written files.
    EXPECT_EQ(small.width, int(limit.width()));
    EXPECT_EQ(small.height, int(limit.height()));
    // Null settings stand for no crop and no turn, so the pixels must be equal and not merely
    // close.
    EXPECT_EQ(BitmapUtils::createCropRotatedBitmapImageRepWithCurrentSettings(source, nullptr)->pixels, source.pixels);
    BitmapColorSpace grey;
    grey.model = BitmapColorSpace::Model::Grey;
    testing::internal::CaptureStderr();
    // A grey colour space cannot take the RGB bitmap, so the call returns nothing and prints the
    // same message as the context functions.
    EXPECT_FALSE(BitmapUtils::createCropRotatedBitmapImageRep(source, &crop, nullptr, grey));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Context not created!");
}

}  // namespace

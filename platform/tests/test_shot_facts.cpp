// Shot facts read from the files: ISO (capped), flash, camera model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/testdata/TestData.h"
#include "platform/ShotFacts.h"

namespace {

// Covers both sides of the limit: 3200 passes unchanged and 3201 is cut to 3200. Zero and negative
// readings give -1, the same value an absent ISO gives below.
TEST(ShotFacts, CapsIsoAtTheHighestDetectionAccepts) {
    struct Case {
        long reading;
        int want;
    } cases[] = {{160, 160}, {3200, 3200}, {3201, 3200}, {12800, 3200}, {0, -1}, {-5, -1}};
    for (const Case& c : cases) EXPECT_EQ(CappedIso(c.reading), c.want) << c.reading;
}

// Each absent fact has its own empty value: -1 for ISO, false for flash, an empty string for the
// model. The rows drop the facts one at a time and then together, so a missing one must not
// disturb the others. An ISO of 2500 lies under the cap and comes back as it is.
TEST(ShotFacts, ReadsTheTestPhotographs) {
    struct Case {
        const char* file;
        int iso;
        bool flash;
        const char* model;
    } cases[] = {
        {"derived/exif/sample6-full.jpg", 160, true, "SM-G955U"},
        {"derived/exif/sample6-no-iso.jpg", -1, true, "SM-G955U"},
        {"derived/exif/sample6-no-flash.jpg", 160, false, "SM-G955U"},
        {"derived/exif/sample6-no-model.jpg", 160, true, ""},
        {"derived/exif/sample6-bare.jpg", -1, false, ""},
        {"original/face-api/sample5.jpg", 3200, false, "ILCE-7"},  // ISO 12800 in the file
        {"original/face-api/sample1.jpg", 2500, false, "ILCE-7M2"},
    };
    for (const Case& c : cases) {
        const FileShotFacts f = ReadShotFacts(orcada::testdata::photoPath(c.file).string());
        EXPECT_EQ(f.iso, c.iso) << c.file;
        EXPECT_EQ(f.flashFired, c.flash) << c.file;
        EXPECT_EQ(f.cameraModel, c.model) << c.file;
    }
}

TEST(ShotFacts, UnreadableFilesGiveNoFactsAndSayWhy) {
    const auto dir = std::filesystem::temp_directory_path() / "zvdev_shot_facts";
    std::filesystem::create_directories(dir);
    const auto junk = dir / "junk.jpg";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is read.
    std::ofstream(junk) << "not an image";
    // Two different failures, a file that is no image and a path that does not exist, must both
    // give empty facts and a note.
    for (const std::filesystem::path& p : {junk, dir / "missing.jpg"}) {
        const FileShotFacts f = ReadShotFacts(p.string());
        EXPECT_EQ(f.iso, -1);
        EXPECT_FALSE(f.flashFired);
        EXPECT_TRUE(f.cameraModel.empty());
        EXPECT_FALSE(f.note.empty()) << p;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

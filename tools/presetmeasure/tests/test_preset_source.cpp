/*
 * Exercises PresetsFromFile on small XML files written to a temporary folder. One test checks that
 * the profiles come back in file order with their values converted by the reader, and the other
 * that unusable input throws an error naming the file. Each test keeps its own Scratch alive while
 * the paths are in use, because the folder is deleted with it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tools/presetmeasure/PresetSource.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("presetmeasure-source-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller reads the file.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
};

TEST(PresetsFromFile, ReadsEveryProfileThroughTheReader) {
    Scratch s;
    const std::string path = s.Write("p.xml",
                                     "<profiles selectedprofile=\"B\">"
                                     "<profile><name>A</name><ZVVersion>2</ZVVersion><correction>"
                                     "<tintOn>true</tintOn><tintScale>150</tintScale><zvOpacity>40</zvOpacity>"
                                     "</correction></profile>"
                                     "<profile><name>B</name><correction><strength>999</strength></correction></profile>"
                                     "</profiles>");
    const auto c = PresetsFromFile(path);
    ASSERT_EQ(c.size(), 2u);
    // The selected profile is B, yet A stays first: selection neither reorders nor filters the
    // result.
    EXPECT_EQ(c[0].name, "A");
    EXPECT_EQ(c[0].record.bTint, 1);
    EXPECT_FLOAT_EQ(c[0].record.fTintScale, 1.5f);
    EXPECT_EQ(c[0].record.iOpacity, 40);
    EXPECT_EQ(c[1].name, "B");
    EXPECT_EQ(c[1].record.iOpacity, 100);   // version 0: full opacity
    EXPECT_EQ(c[1].record.iStrength, 150);  // clamped by the reader
    EXPECT_TRUE(c[0].correct && c[1].correct);
}

TEST(PresetsFromFile, RefusesWhatHoldsNoPresetsNamingTheFile) {
    Scratch s;
    const std::string cases[] = {
        (s.dir / "missing.xml").string(),
        s.Write("broken.xml", "<profiles><profile>"),
        s.Write("empty.xml", "<profiles selectedprofile=\"\"/>"),
    };
    for (const std::string& path : cases) {
        try {
            PresetsFromFile(path);
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(fs::path(path).filename().string()), std::string::npos) << e.what();
        }
    }
}

}  // namespace

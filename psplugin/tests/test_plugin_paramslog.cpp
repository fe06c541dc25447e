// The parameter dump for diagnosing replays.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "psplugin/Plugin.h"

namespace {

// Prints into a temporary file and reads it back as lines without their newlines.
std::vector<std::string> Dump(const char* title, const ParametersZV* p) {
    std::FILE* f = std::tmpfile();
    NSLog_PrintParams(title, p, f);
    // A stream must be repositioned between writing and reading, and reading has to start at the
    // top.
    std::rewind(f);
    std::vector<std::string> lines;
    // A printed line of more than 255 characters would come back as two entries and shift the line
    // numbers the test relies on.
    char buf[256];
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        std::string line = buf;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    std::fclose(f);
    return lines;
}

}  // namespace

TEST(ParamsLog, EveryFieldInItsOrderWithItsValue) {
    ParametersZV p;
    p.SetToDefault();
    p.bReadOnly = true;
    p.iStrength = 77;
    p.fContrast = 0.25f;
    // The record's field is a pointer to char that is not const, so the text lives in a local
    // array that outlasts the dump.
    char camera[] = "Canon EOS 5D";
    p.sCameraModel = camera;
    p.iContrastMode = 1;
    p.iSkinDepthMode = 2;
    p.fbCatchlightMode = 3;
    p.iDynamicRangeMode = 4;
    const std::vector<std::string> lines = Dump("Replayed", &p);
    // These are the printed labels, which differ from some field names: iSkinDepthMode prints as
    // "skindepth curve". Spelling and order are part of the expected output.
    const char* names[] = {"bReadOnly", "bASS", "bTint", "iTintMethod", "fTintScale", "bTCC", "iTCC", "bExposure",
                           "iAggressive", "iGovernor", "iStrength", "bContrast", "fContrast", "bSharpen",
                           "shrp_scal_1", "bSkinToneCorr", "eSkinToneVersion", "fSkinToneScale", "bDCF", "eDCFMode",
                           "bLightDiffusion", "bNoiseRemoval", "iPresetNumber", "iNoiseStrength", "iNoiseDetail",
                           "iNoiseSensitivity", "iISO", "eRedEye", "sCameraModel", "contrastMode", "skindepth curve",
                           "catchligntMode", "iDynamicRangeMode"};
    // One title line plus the 33 labels; ASSERT, because the checks below index the lines.
    ASSERT_EQ(lines.size(), std::size(names) + 1);
    EXPECT_EQ(lines[0], "### Replayed");
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(lines[i + 1].rfind(std::string("### ") + names[i] + " = ", 0), 0u) << lines[i + 1];
    const struct {
        size_t line;
        const char* text;
    } values[] = {{1, "### bReadOnly = 1"},          {11, "### iStrength = 77"},
                  {13, "### fContrast = 0.250000"},  {29, "### sCameraModel = Canon EOS 5D"},
                  {30, "### contrastMode = 1"},      {31, "### skindepth curve = 2"},
                  {32, "### catchligntMode = 3"},    {33, "### iDynamicRangeMode = 4"}};
    for (const auto& v : values) EXPECT_EQ(lines[v.line], v.text);

    // Without a camera model and without a record.
    p.sCameraModel = nullptr;
    EXPECT_EQ(Dump("x", &p)[29], "### sCameraModel = (null)");
    // A null record prints the title alone.
    EXPECT_EQ(Dump("Nothing", nullptr), std::vector<std::string>{"### Nothing"});
}

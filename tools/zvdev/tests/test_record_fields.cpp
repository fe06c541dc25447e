// The development command's field names and values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/zvdev/RecordFields.h"

namespace {

// Whether every numeric field of a holds what it holds in b.
bool SameFields(const ParametersZV& a, const ParametersZV& b) {
    // Comparing field by field leaves out padding and the entries RecordFields omits. The
    // comparison is by bytes, so a NaN would equal an identical NaN, while 0.0 and -0.0 would
    // differ.
    for (const ZVField* f : RecordFields())
        if (std::memcmp(reinterpret_cast<const char*>(&a) + f->offset, reinterpret_cast<const char*>(&b) + f->offset,
                        ZVFieldSize(f->kind)) != 0)
            return false;
    return true;
}

TEST(RecordFields, EverySettingOfTheTableByName) {
    std::vector<std::string> names;
    for (const ZVField* f : RecordFields()) names.emplace_back(f->name);
    // The four names subtracted here are the ones looked for below, so the size and the absence
    // checks together show that nothing else was dropped.
    EXPECT_EQ(names.size(), ZVFields().size() - 4);  // the three borrowed pointers, the state marker
    EXPECT_EQ(names.front(), "bReadOnly");
    EXPECT_EQ(names.back(), "colorLipLiner");
    for (const char* absent : {"sCameraModel", "inLUTPtr", "outLUTPtr", "invalidParams"})
        EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
}

TEST(RecordFields, RefusedValuesNameTheFieldAndChangeNothing) {
    struct Case {
        const char* assignment;
        const char* message;  // the start of the error
    };
    // Two kinds of refusal are kept apart. A value that parses but lies outside the limits gets
    // the range message, while one that does not parse as the field's type gets "bad value". So
    // 2147483647 fits an int and is out of range, but twenty nines overflow even 64 bits. Colours
    // are hexadecimal: 100000000 is one more than FFFFFFFF.
    const Case cases[] = {
        {"shrp_scal_1=nan", "shrp_scal_1=nan is outside the field's range 0 .. 2"},
        {"fContrast=nan", "fContrast=nan is outside the field's range 0 .. 1"},
        {"fContrast=-inf", "fContrast=-inf is outside"},
        {"iStrength=2147483647", "iStrength=2147483647 is outside the field's range 0 .. 150"},
        {"iUber=-2147483648", "iUber=-2147483648 is outside the field's range 0 .. 200"},
        {"iUber=201", "iUber=201 is outside"},
        {"iAggressive=99", "iAggressive=99 is outside the field's range 0 .. 2"},
        {"bTint=2", "bTint=2 is outside the field's range 0 .. 1"},
        {"fSkinDepth=-1", "fSkinDepth=-1 is outside"},
        {"iTeeth=101", "iTeeth=101 is outside"},
        {"iNoiseDetail=-6", "iNoiseDetail=-6 is outside the field's range -5 .. 5"},
        {"iBlackEnhance=0", "iBlackEnhance=0 is outside the field's range 1 .. 254"},
        {"colorBlush=100000000", "colorBlush=100000000 is outside the field's range 00000000 .. FFFFFFFF"},
        {"iStrength=99999999999999999999", "bad value for iStrength"},
        {"iStrength=12.5", "bad value for iStrength"},
        {"colorBlush=-1", "bad value for colorBlush"},
        {"colorBlush=", "bad value for colorBlush"},
        {"iUber", "expected name=value"},
        {"sCameraModel=EOS", "no such field: sCameraModel"},
        {"invalidParams=0", "no such field: invalidParams"},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so a change made by one refused value cannot hide in the
        // next comparison.
        ParametersZV p;
        const ParametersZV before;
        std::string error;
        EXPECT_FALSE(SetRecordField(p, c.assignment, &error)) << c.assignment;
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_TRUE(SameFields(p, before)) << c.assignment;
    }
}

TEST(RecordFields, TheEndsOfEachRangeAreAccepted) {
    ParametersZV p;
    std::string error;
    // All assignments go to the same record, so the later iUber=200 replaces iUber=0 and is the
    // value checked below. Colours are accepted with or without the 0x prefix.
    for (const char* a : {"iUber=0", "iUber=200", "shrp_scal_1=2", "fContrast=0", "iNoiseStrength=-30",
                          "iNoiseSensitivity=-1", "colorBlush=FFFFFFFF", "colorLipstick=0x00123456", "fSkinDepth=1",
                          "iAggressive=2", "iISO=-1"})
        EXPECT_TRUE(SetRecordField(p, a, &error)) << a << ": " << error;
    EXPECT_EQ(p.iUber, 200);
    EXPECT_EQ(p.colorBlush, 0xFFFFFFFFu);
    EXPECT_EQ(p.colorLipstick, 0x00123456u);
    EXPECT_TRUE(p.fSkinDepth);
    // Colours are printed as eight hexadecimal digits, padded with zeros and without the prefix
    // they were given with.
    EXPECT_EQ(FormatRecordField(*FindZVField("colorLipstick"), p), "00123456");
    EXPECT_EQ(FormatRecordField(*FindZVField("shrp_scal_1"), p), "2");
    EXPECT_EQ(FormatRecordField(*FindZVField("iNoiseStrength"), p), "-30");
}

TEST(RecordFields, ParamsCommandRefusesBeforePrinting) {
    for (const char* bad : {"iUber=-2147483648", "shrp_scal_1=nan"}) {
        // A good assignment precedes the bad one, so a command that printed while still parsing
        // would leave text on standard output.
        std::vector<std::string> args = {"iTeeth=40", bad};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // As with DevelopCommand, the list holds only what follows the subcommand name. Both
        // captures must be running before this call and are ended right after it, before any
        // expectation can fail.
        const int code = ParamsCommand(static_cast<int>(argv.size()), argv.data());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 2) << bad;
        EXPECT_EQ(out, "") << bad;
        EXPECT_NE(err.find(bad), std::string::npos) << err;
    }
}

}  // namespace

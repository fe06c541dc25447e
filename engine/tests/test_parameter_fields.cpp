// The field table of ParametersZV against the declared record, and the record
// functions derived from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/ParametersFields.h"
#include "engine/Zentrova.h"

namespace {

struct Gap {
    // A run of bytes given by its first offset and its length, so {1, 3} means bytes 1, 2 and 3.
    size_t start, length;
    bool operator==(const Gap&) const = default;
};

// Lets gtest print a failed comparison of runs as offsets and lengths instead of raw bytes.
void PrintTo(const Gap& g, std::ostream* os) { *os << "{" << g.start << ", " << g.length << "}"; }

// The byte runs that no entry of `counts` covers exactly once.
std::vector<Gap> Uncovered(const std::vector<int>& counts) {
    // A count of 0 (no row) and a count above 1 (overlapping rows) are both reported, and
    // neighbours of either sort merge into one run. Counts of 1, 0, 0, 1, 2 give {1, 2} and {4,
    // 1}.
    std::vector<Gap> gaps;
    for (size_t i = 0; i < counts.size();) {
        if (counts[i] == 1) {
            ++i;
            continue;
        }
        // The count at i is not 1 here, so j ends at least one past i; the run is not empty and
        // the outer loop always moves on.
        size_t j = i;
        while (j < counts.size() && counts[j] != 1) ++j;
        gaps.push_back({i, j - i});
        i = j;
    }
    return gaps;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture. The sorted set makes
// the comparison with an expected list independent of the table's order.
std::set<std::string> NamesWhere(bool (*pick)(const ZVField&)) {
    std::set<std::string> names;
    for (const ZVField& f : ZVFields())
        if (pick(f)) names.insert(f.name);
    return names;
}

// A value of the field's range other than `than` (one past the range for a field
// of one value, a non-null pointer for the borrowed pointers).
void SetOther(ParametersZV& p, const ZVField& f, double than) {
    if (!ZVFieldIsNumber(f.kind)) {
        // Static, because the record keeps only the address and is read after this function
        // returns. The bytes of the pointer are copied in at the row's offset, and `than` plays no
        // part.
        static char text[] = "other";
        void* v = text;
        std::memcpy(reinterpret_cast<char*>(&p) + f.offset, &v, sizeof v);
        return;
    }
    // For a 0 to 1 flag, a `than` of 1 gives 0 and a `than` of 0 gives 1. With equal ends, the
    // result is deliberately out of range, as no other value exists inside it.
    SetZVFieldValue(p, f, f.lo == f.hi ? f.hi + 1 : than != f.lo ? f.lo : f.hi);
}

TEST(ParameterFields, EveryMemberOnceInDeclarationOrder) {
    std::vector<int> counts(sizeof(ParametersZV), 0);
    size_t last = 0;
    std::set<std::string> names;
    for (const ZVField& f : ZVFields()) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        // The first row is exempt because its offset may be 0, which is not above the starting
        // value of `last`. Later rows must rise strictly, so two rows cannot share an offset.
        EXPECT_TRUE(names.size() == 1 || f.offset > last) << f.name << " out of declaration order";
        last = f.offset;
        // Fatal on purpose: the loop below indexes `counts` up to this end, and a row reaching
        // past the record would write outside the vector.
        ASSERT_LE(f.offset + ZVFieldSize(f.kind), sizeof(ParametersZV)) << f.name;
        for (size_t i = 0; i < ZVFieldSize(f.kind); ++i) ++counts[f.offset + i];
        // Compares addresses, so the lookup has to return the table's own row and not merely one
        // with the same name.
        EXPECT_EQ(FindZVField(f.name), &f);
    }
    EXPECT_EQ(FindZVField("noSuchField"), nullptr);
    // What no row covers is the padding after the one-byte flags, before the camera
    // model pointer and at the end; a member missing from the table, or a row whose
    // kind is narrower than its member, leaves bytes outside these runs.
    const std::vector<Gap> padding = {
        {1, 3},   {108, 4}, {133, 3}, {145, 3}, {161, 3}, {169, 3}, {177, 3}, {185, 3},
        {193, 3}, {201, 3}, {210, 2}, {217, 3}, {233, 3}, {249, 3}, {257, 3}, {301, 3},
        {309, 3}, {317, 3}, {325, 3}, {333, 3}, {341, 3}, {401, 7},
    };
    // The list holds for 8-byte pointers: {108, 4} brings the next member to offset 112, a
    // multiple of 8, and {401, 7} fills the record up to 408.
    EXPECT_EQ(Uncovered(counts), padding);
}

TEST(ParameterFields, LibraryRecordCoveredOnce) {
    std::vector<int> counts(sizeof(ZVFParams), 0);
    for (const ZVField& f : ZVFields()) {
        if (f.carry == ZVCarry::No) {
            // A row that does not travel must hold the marker value as its offset; it is skipped
            // here because that value is no position in the library record.
            EXPECT_EQ(f.libraryOffset, kZVNotCarried) << f.name;
            continue;
        }
        // Both flag kinds take a single byte in the library record and the other carried kinds
        // take four, so the sizes from ZVFieldSize, which describe ParametersZV, are not used
        // here.
        const bool flag = f.kind == ZVFieldKind::Bool || f.kind == ZVFieldKind::Switch;
        for (size_t i = 0; i < (flag ? 1u : 4u); ++i) ++counts[f.libraryOffset + i];
    }
    // These two presence flags have no row of their own in the table, so they are counted by hand;
    // otherwise their bytes would show up as gaps.
    ++counts[offsetof(ZVFParams, hasInLUT)];
    ++counts[offsetof(ZVFParams, hasOutLUT)];
    const std::vector<Gap> padding = {
        {2, 2},     {13, 3},    {21, 3},    {37, 3},    {45, 3},    {53, 3},    {65, 3},    {74, 2},
        {105, 3},   {117, 3},   {129, 3},   {137, 3},   {145, 3},   {153, 3},   {161, 3},   {169, 3},
        {177, 3},   {185, 3},   {201, 3},   {217, 3},   {225, 3},   {237, 3},   {249, 3},   {257, 3},
        {281, 3},   {289, 3},   {297, 3},   {305, 3},   {313, 3},
    };
    EXPECT_EQ(Uncovered(counts), padding);
    // Spelled out by name so that a row whose carry mode changes has to be changed here too.
    EXPECT_EQ(NamesWhere([](const ZVField& f) { return f.carry == ZVCarry::No; }),
              (std::set<std::string>{"bReadOnly", "iISO", "sCameraModel", "iUber", "bSupportedVersion", "zvversion",
                                     "inLUTPtr", "outLUTPtr", "invalidParams"}));
    EXPECT_EQ(NamesWhere([](const ZVField& f) { return f.carry == ZVCarry::Special; }),
              (std::set<std::string>{"inLUT", "outLUT"}));
}

TEST(ParameterFields, DefaultsLieInTheirRanges) {
    for (const ZVField& f : ZVFields()) {
        if (!ZVFieldIsNumber(f.kind)) {
            EXPECT_EQ(f.def, 0.0) << f.name;  // null
            continue;
        }
        EXPECT_LE(f.lo, f.hi) << f.name;
        EXPECT_TRUE(ZVFieldInRange(f, f.def)) << f.name;
        if (f.kind == ZVFieldKind::Bool || f.kind == ZVFieldKind::Switch) {
            EXPECT_EQ(f.lo, 0.0) << f.name;
            EXPECT_EQ(f.hi, 1.0) << f.name;
        }
    }
}

TEST(ParameterFields, SetToDefaultWritesEveryDefaultButTheAutomaticExposureSwitch) {
    const ParametersZV fresh;
    // Settles first that a new record equals the table's defaults, before the same defaults are
    // used to judge the reset.
    for (const ZVField& f : ZVFields()) EXPECT_EQ(ZVFieldValue(fresh, f), f.def) << f.name;

    ParametersZV p;
    for (const ZVField& f : ZVFields()) SetOther(p, f, f.def);
    // Guards the check below: the switch defaults to 0, so only a record in which it now holds 1
    // can show that the reset left it alone.
    ASSERT_EQ(p.bASS, 1);
    p.SetToDefault();
    for (const ZVField& f : ZVFields()) {
        // Such a field must still hold the non-default value written by SetOther.
        if (f.flags & kZVKeptByReset)
            EXPECT_NE(ZVFieldValue(p, f), f.def) << f.name << " is kept by a reset";
        else
            EXPECT_EQ(ZVFieldValue(p, f), f.def) << f.name;
    }
    EXPECT_EQ(NamesWhere([](const ZVField& f) { return (f.flags & kZVKeptByReset) != 0; }),
              (std::set<std::string>{"bASS"}));
}

TEST(ParameterFields, IsEqualSeesExactlyThePlainRows) {
    EXPECT_EQ(NamesWhere([](const ZVField& f) { return f.compare == ZVCompare::Ignored; }),
              (std::set<std::string>{"iUber", "bSupportedVersion", "zvversion", "inLUTPtr", "outLUTPtr",
                                     "invalidParams"}));
    EXPECT_EQ(NamesWhere([](const ZVField& f) { return f.compare == ZVCompare::Special; }),
              (std::set<std::string>{"bASS", "iAggressive", "iGovernor", "iStrength", "sCameraModel"}));
    ParametersZV base;
    // Copying a record onto itself clears the invalid marker it was built with; until then IsEqual
    // answers false whatever the fields hold.
    base.CopyParams(&base);
    for (const ZVField& f : ZVFields()) {
        // Whether these rows count depends on another field or on the text behind a pointer, so
        // changing one alone has no single expected answer.
        if (f.compare == ZVCompare::Special) continue;
        ParametersZV other;
        other.CopyParams(&base);
        // Each round starts from a new copy, so the two records differ in this one field and the
        // result can be put down to it.
        SetOther(other, f, ZVFieldValue(base, f));
        EXPECT_EQ(base.IsEqual(&other), f.compare == ZVCompare::Ignored) << f.name;
    }
}

TEST(ParameterFields, LibraryRecordCarriesEveryCarriedRow) {
    // Every carried field away from its default, and every field not carried too,
    // so that the round trip shows which ones travel.
    ParametersZV src;
    for (const ZVField& f : ZVFields()) SetOther(src, f, f.def);
    ZVFParams z;
    src.ToZVFParams(&z);
    // Starts out with the defaults, so a field that the library record does not bring along is
    // recognised by still holding its default.
    ParametersZV dst;
    dst.FromZVFParams(&z);
    for (const ZVField& f : ZVFields()) {
        if (f.carry == ZVCarry::No)
            EXPECT_EQ(ZVFieldValue(dst, f), f.def) << f.name << " is not carried";
        else
            EXPECT_EQ(ZVFieldValue(dst, f), ZVFieldValue(src, f)) << f.name;
    }
}

TEST(ParameterFields, MasterStrengthKeepsARecordInItsRanges) {
    // The maxima of the master strength are the tops of the ranges, so a record
    // set within its ranges stays within them under any master strength.
    for (const char* name : {"iStrength", "iTCC", "fTintScale", "iNoiseSensitivity", "fSkinToneScale", "fContrast",
                             "iSkinDepth", "shrp_scal_1", "iTeeth", "iLipliner"})
        EXPECT_EQ(FindZVField(name)->hi, static_cast<double>(ParametersZV::GetMax(name))) << name;
    // Three source records are tried: every number at its lower end, every number at its upper
    // end, and every number at its default. Pointer fields are left as built.
    for (int corner = 0; corner < 3; ++corner) {
        ParametersZV src;
        for (const ZVField& f : ZVFields())
            if (ZVFieldIsNumber(f.kind))
                SetZVFieldValue(src, f, corner == 0 ? f.lo : corner == 1 ? f.hi : f.def);
        for (int s : {-100, -37, 0, 1, 50, 100}) {
            // Built anew for each strength, so nothing from an earlier scaling can carry over into
            // the next.
            ParametersZV p;
            p.CopyWithUberStrength(&src, s);
            for (const ZVField& f : ZVFields()) {
                if (!ZVFieldIsNumber(f.kind)) continue;
                EXPECT_TRUE(ZVFieldInRange(f, ZVFieldValue(p, f)))
                    << f.name << " = " << ZVFieldValue(p, f) << " at s=" << s << " corner " << corner;
            }
        }
    }
}

TEST(ParameterFields, RangeRefusesNaNFractionsAndTheEnds) {
    const ZVField& sharpen = *FindZVField("shrp_scal_1");
    const ZVField& uber = *FindZVField("iUber");
    const ZVField& colour = *FindZVField("colorLipstick");
    EXPECT_TRUE(ZVFieldInRange(sharpen, 1.25));
    EXPECT_FALSE(ZVFieldInRange(sharpen, std::nan("")));
    EXPECT_FALSE(ZVFieldInRange(sharpen, INFINITY));
    EXPECT_FALSE(ZVFieldInRange(sharpen, 2.0001));
    EXPECT_TRUE(ZVFieldInRange(uber, 0));
    EXPECT_TRUE(ZVFieldInRange(uber, 200));
    EXPECT_FALSE(ZVFieldInRange(uber, 200.5));
    EXPECT_FALSE(ZVFieldInRange(uber, -1));
    EXPECT_FALSE(ZVFieldInRange(uber, -2147483648.0));
    // A double holds every 32-bit unsigned value exactly, so 4294967295 (0xFFFFFFFF) is accepted
    // and the next whole number, which no longer fits in 32 bits, is refused.
    EXPECT_TRUE(ZVFieldInRange(colour, 4294967295.0));
    EXPECT_FALSE(ZVFieldInRange(colour, 4294967296.0));
}

}  // namespace

// Preset file format: the key table, value conversions, versions, the writer's
// treatment of existing elements, and refusal of damaged or hostile documents.
#include "editor/PresetFile.h"

#include "editor/ZentrovaParams.h"

#include <gtest/gtest.h>

#include "HostilePresetFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <climits>
#include <cmath>
#include <vector>
#include <set>
#include <string>

namespace {

// A document holding one profile whose "correction" has the given children.
QByteArray Profile(const QString& header, const QString& correction) {
    // Both arguments are pasted in as raw markup, so they must already be well-formed XML with
    // their own escapes. The header children stand beside "correction", directly under "profile",
    // which is where the version, the name and "redeye" are looked for.
    return (QStringLiteral("<profiles selectedprofile=\"A\"><profile>") + header + QStringLiteral("<correction>") +
            correction + QStringLiteral("</correction></profile></profiles>"))
        .toUtf8();
}

// EXPECT is used because ASSERT needs a function returning void. A refused document is therefore
// recorded as a failure, and the caller goes on with default values instead of dereferencing an
// empty result. Only the first profile is read.
PresetValues ReadOne(const QByteArray& data) {
    auto doc = ParsePresetDocument(data, QStringLiteral("test.xml"));
    EXPECT_TRUE(doc.has_value());
    if (!doc || doc->profiles.empty()) return {};
    return ReadPresetValues(doc->profiles.front());
}

// The name must be one that FindZVField knows, since the result is dereferenced unchecked. Going
// through double lets a single case table check integer, float and boolean fields alike.
double Field(const ParametersZV& p, const char* name) { return ZVFieldValue(p, *FindZVField(name)); }

// A QDomElement is a handle to a shared node, so whatever is later written through the returned
// element appears in doc.
QDomElement NewProfile(QDomDocument& doc) {
    QDomElement e = doc.createElement(QStringLiteral("profile"));
    doc.documentElement().appendChild(e);
    return e;
}

// The fallback text keeps a missing child apart from one that is present but empty, so a failed
// comparison shows which of the two happened.
QString CorrectionText(const QDomElement& profile, const char* child) {
    return PresetChildText(profile.firstChildElement(QStringLiteral("correction")), QString::fromLatin1(child))
        .value_or(QStringLiteral("<missing>"));
}

}  // namespace

// insert().second is false for a name already in the set, so a child or field used by two rows
// fails here. Two rows with one child would overwrite each other on writing, and two with one
// field would do so on reading.
TEST(PresetFile, KeyTableNamesEachFieldOnceAndEveryRowResolves) {
    std::set<std::string> children, fields;
    for (const PresetKey& k : PresetKeys()) {
        ASSERT_NE(FindZVField(k.field), nullptr) << k.field;
        EXPECT_EQ(&PresetKeyField(k), FindZVField(k.field));
        EXPECT_TRUE(children.insert(k.child).second) << k.child;
        EXPECT_TRUE(fields.insert(k.field).second) << k.field;
        // "redeye" is a child of the profile itself, next to the name and version, so a row for it
        // in the "correction" table would put it in the wrong place.
        EXPECT_NE(std::string(k.child), "redeye");
    }
    // A row added to or removed from the table has to be matched by a change to this number.
    EXPECT_EQ(PresetKeys().size(), 60u);
    // The field must be found from what the row contains and not from its address or position in
    // the table, so a copy has to resolve to the same ZVField.
    const PresetKey copy = PresetKeys()[5];  // not a row of the table itself
    EXPECT_EQ(&PresetKeyField(copy), FindZVField(copy.field));
    // The older noise names are not written, so they are not rows.
    EXPECT_FALSE(children.count(kOldNoiseStrength));
    // The writer walks the table, so a row for an old name would make it write that name again.
    EXPECT_FALSE(children.count(kOldNoiseDetail));
}

// Every case is read as version 2, because under an older version "zvOpacity" would be ignored and
// the last row would give 100.
TEST(PresetFile, ReadConversions) {
    struct Case {
        const char* correction;
        const char* field;
        double expected;
    };
    // Percent values are divided by 100 with their fraction kept, so 25.9 gives 0.259. Only the
    // exact text "true" switches a boolean on. Modes and types counted from one in the file lose
    // one on reading, so 2 gives 1, while 0 stays 0. A missing "fbSmoothType" gives 2, which no
    // clamp to the low end would produce. The dynamic range mode falls back to 0 when outside 0 to
    // 2, whereas the catchlight mode is raised to at least 1.
    const Case cases[] = {
        {"<tintScale>150</tintScale>", "fTintScale", 1.5},
        {"<contrast>25</contrast>", "fContrast", 0.25},
        {"<contrast>25.9</contrast>", "fContrast", 0.259},
        {"<shrp_scal_1>1.25</shrp_scal_1>", "shrp_scal_1", 1.25},
        {"<tintOn>true</tintOn>", "bTint", 1},
        {"<tintOn>TRUE</tintOn>", "bTint", 0},
        {"<tintOn>1</tintOn>", "bTint", 0},
        {"<tintOn> true</tintOn>", "bTint", 0},
        {"<fbSmoothOn>true</fbSmoothOn>", "fSilkora", 1},
        {"<fbSmoothMode>2</fbSmoothMode>", "iSilkoraMode", 1},
        {"<fbSmoothMode>0</fbSmoothMode>", "iSilkoraMode", 0},
        {"", "iSilkoraType", 2},  // missing: below one
        {"<fbSmoothType>1</fbSmoothType>", "iSilkoraType", 0},
        {"", "iSkinToningType", 2},
        {"<fbSkinToningType>4</fbSkinToningType>", "iSkinToningType", 3},
        {"", "iLipSharpenType", 0},
        {"", "fbCatchlightMode", 1},
        {"<fbCatchlightMode>0</fbCatchlightMode>", "fbCatchlightMode", 1},
        {"<fbCatchlightMode>3</fbCatchlightMode>", "fbCatchlightMode", 3},
        {"<iDynamicRangeMode>2</iDynamicRangeMode>", "iDynamicRangeMode", 2},
        {"<iDynamicRangeMode>3</iDynamicRangeMode>", "iDynamicRangeMode", 0},
        {"<iDynamicRangeMode>-1</iDynamicRangeMode>", "iDynamicRangeMode", 0},
        {"<TCC>  42 and more</TCC>", "iTCC", 42},
        {"<TCC>+7</TCC>", "iTCC", 7},
        {"<TCC>seven</TCC>", "iTCC", 0},
        {"<skinDepthBias>3</skinDepthBias>", "iSkinDepthMode", 3},
        {"<zvOpacity>40</zvOpacity>", "iOpacity", 40},
    };
    for (const Case& c : cases) {
        const PresetValues v = ReadOne(Profile("<ZVVersion>2</ZVVersion>", c.correction));
        EXPECT_NEAR(Field(v.params, c.field), c.expected, 1e-6) << c.correction;
    }
}

TEST(PresetFile, ValuesOutsideTheirRangeAreClamped) {
    struct Case {
        const char* correction;
        const char* field;
        double expected;
    };
    // The limits apply to the converted value, not to the text: a "tintScale" of 1e9 is first
    // divided by 100 and then cut to 1.5, and a skin toning type of 99 becomes 98 and then 4.
    // Numbers too large for a double end at the limit on their own side, so 1e999 gives 1.5 and
    // -1e999 gives 0.
    const Case cases[] = {
        {"<TCC>5000</TCC>", "iTCC", 200},
        {"<strength>-5</strength>", "iStrength", 0},
        {"<strength>99999999999999</strength>", "iStrength", 150},
        {"<tintScale>1e9</tintScale>", "fTintScale", 1.5},
        {"<tintScale>1e999</tintScale>", "fTintScale", 1.5},
        {"<tintScale>-1e999</tintScale>", "fTintScale", 0},
        {"<tintScale>nan</tintScale>", "fTintScale", 0},  // not a number: reads 0
        {"<contrast>-30</contrast>", "fContrast", 0},
        {"<noiseStrength>-80</noiseStrength>", "iNoiseStrength", -30},
        {"<noiseDetails>9</noiseDetails>", "iNoiseDetail", 5},
        {"<presetNumber>7</presetNumber>", "iPresetNumber", 4},
        {"<fbCatchlightMode>40</fbCatchlightMode>", "fbCatchlightMode", 5},
        {"<fbSkinToningType>99</fbSkinToningType>", "iSkinToningType", 4},
        {"<aggressive>9</aggressive>", "iAggressive", 2},
        {"<zvOpacity>400</zvOpacity>", "iOpacity", 100},
        {"<fbTeeth>-1</fbTeeth>", "iTeeth", 0},
    };
    for (const Case& c : cases) {
        const PresetValues v = ReadOne(Profile("<ZVVersion>2</ZVVersion>", c.correction));
        EXPECT_NEAR(Field(v.params, c.field), c.expected, 1e-6) << c.correction;
        // The expected numbers above are written by hand; this second check compares the result
        // with the range in the field table, so the two cannot drift apart unnoticed.
        const ZVField& f = *FindZVField(c.field);
        EXPECT_TRUE(ZVFieldInRange(f, Field(v.params, c.field))) << c.correction;
    }
    // The red eye setting is passed in the header argument because it is not a child of
    // "correction". It too is limited on reading: 12 becomes 1.
    const PresetValues red = ReadOne(Profile("<redeye>12</redeye><ZVVersion>2</ZVVersion>", ""));
    EXPECT_EQ(red.params.eRedEye, 1);
}

TEST(PresetFile, TextToNumber) {
    struct IntCase {
        const char* text;
        int expected;
    };
    // Leading white space is skipped, one sign may follow, and digits are taken up to the first
    // other character. The sign must touch the digits, so "- 1" gives 0. Text without digits gives
    // 0, and a number beyond the int range stops at INT_MAX or INT_MIN instead of wrapping round.
    const IntCase ints[] = {{"12", 12},       {"  -3x", -3},           {"+0", 0},  {"", 0}, {"x1", 0},
                            {"- 1", 0},       {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
                            {"\n\t 8", 8},    {"3.9", 3}};
    for (const IntCase& c : ints) EXPECT_EQ(ParsePresetInteger(QString::fromLatin1(c.text)), c.expected) << c.text;

    struct NumCase {
        const char* text;
        double expected;
    };
    // The longest leading part that forms a decimal number counts. An exponent without digits is
    // dropped, so "1e+" gives 1; "0x10" stops at the x and gives 0; and a comma ends the number,
    // so "1,5" gives 1. Words such as "inf" are not accepted as numbers.
    const NumCase nums[] = {{"1.25", 1.25}, {" -0.5kg", -0.5}, {"+2", 2},    {".5", 0.5}, {"5.", 5},
                            {"1e2", 100},   {"1e", 1},         {"1e+", 1},   {".", 0},    {"", 0},
                            {"inf", 0},     {"0x10", 0},       {"1,5", 1},   {"1e-999", 0}};
    for (const NumCase& c : nums) EXPECT_DOUBLE_EQ(ParsePresetNumber(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(PresetFile, VersionsDecideOpacityAndNoiseNames) {
    struct Case {
        const char* version;  // null: no ZVVersion child
        const char* correction;
        int opacity, strength, detail;
    };
    // The opacity is taken from the file only from version 2 on; older presets get 100 even when
    // the child is there. The older noise names are read at version 0 only, and there they win
    // over the new ones: 7 and not 3. From version 1 on only the new names count, with no falling
    // back, so a version 2 preset carrying just "filterNoiseStrength" reads strength 0.
    const Case cases[] = {
        {"1", "<zvOpacity>40</zvOpacity>", 100, 0, 0},
        {"2", "<zvOpacity>40</zvOpacity>", 40, 0, 0},
        {nullptr, "<zvOpacity>40</zvOpacity>", 100, 0, 0},
        {"0", "<filterNoiseStrength>7</filterNoiseStrength><noiseStrength>3</noiseStrength>", 100, 7, 0},
        // A current-version preset without "zvOpacity" reads opacity 0, as any missing integer.
        {"2", "<filterNoiseStrength>7</filterNoiseStrength><noiseStrength>3</noiseStrength>", 0, 3, 0},
        {"2", "<filterNoiseStrength>7</filterNoiseStrength>", 0, 0, 0},
        {"1", "<filterNoiseDetails>-2</filterNoiseDetails><noiseDetails>4</noiseDetails>", 100, 0, 4},
        {"0", "<filterNoiseDetails>-2</filterNoiseDetails><noiseDetails>4</noiseDetails>", 100, 0, -2},
    };
    for (const Case& c : cases) {
        // The null version leaves the child out altogether. Such a profile reports version 0 and
        // gets the opacity of an old preset.
        const QString header = c.version ? QStringLiteral("<ZVVersion>%1</ZVVersion>").arg(c.version) : QString();
        const PresetValues v = ReadOne(Profile(header, QString::fromLatin1(c.correction)));
        EXPECT_EQ(v.params.iOpacity, c.opacity) << c.correction;
        EXPECT_EQ(v.params.iNoiseStrength, c.strength) << c.correction;
        EXPECT_EQ(v.params.iNoiseDetail, c.detail) << c.correction;
        EXPECT_EQ(v.header.version, c.version ? std::atoi(c.version) : 0);
    }
}

TEST(PresetFile, HeaderAndUnreadSettings) {
    const PresetValues v = ReadOne(Profile(
        "<name>Soft</name><uid>305</uid><readonly>true</readonly><ZVVersion>2</ZVVersion>", "<TCC>10</TCC>"));
    EXPECT_EQ(v.header.name, "Soft");
    EXPECT_EQ(v.header.description, "");
    EXPECT_EQ(v.header.uid, 305);
    EXPECT_TRUE(v.header.readOnly);
    // What the file does not carry keeps the defaults of a new record.
    const ParametersZV fresh;
    // These fields are compared with a newly made record and not with literal numbers, so a
    // changed default does not break the test.
    EXPECT_EQ(v.params.iISO, fresh.iISO);
    EXPECT_EQ(v.params.iBlackEnhance, fresh.iBlackEnhance);
    EXPECT_EQ(v.params.colorBlush, fresh.colorBlush);
    EXPECT_EQ(v.params.iUber, 100);

    // As with the switches in "correction", case, a leading blank or an empty element is enough to
    // make the text something other than "true", and the preset is then editable.
    for (const char* text : {"True", "1", "yes", " true", ""}) {
        const PresetValues r = ReadOne(Profile(QStringLiteral("<readonly>%1</readonly>").arg(text), ""));
        EXPECT_FALSE(r.header.readOnly) << text;
    }
}

TEST(PresetFile, WriteForms) {
    QDomDocument doc = NewPresetDocument();
    QDomElement profile = NewProfile(doc);
    ParametersZV p;
    // Percent values are cut to whole numbers on writing, not rounded: 0.257 becomes 25.7 and is
    // written as "25". Plain decimals are rounded to two places instead, so 1.256 is written as
    // "1.26".
    p.fContrast = 0.257f;
    p.fTintScale = 0.29f;  // 0.29 x 100 in double is 28.999..., in the field's precision 29
    p.iSilkoraMode = 1;
    p.iSilkoraType = 0;
    p.shrp_scal_1 = 1.256f;
    p.bTint = 1;
    p.fTeeth = true;
    p.iTeeth = 33;
    WritePresetSettings(profile, p);
    EXPECT_EQ(CorrectionText(profile, "contrast"), "25");
    EXPECT_EQ(CorrectionText(profile, "tintScale"), "29");
    // Writing adds back the one that reading takes off, so mode 1 stands in the file as "2" and
    // type 0 as "1".
    EXPECT_EQ(CorrectionText(profile, "fbSmoothMode"), "2");
    EXPECT_EQ(CorrectionText(profile, "fbSmoothType"), "1");
    EXPECT_EQ(CorrectionText(profile, "shrp_scal_1"), "1.26");
    EXPECT_EQ(CorrectionText(profile, "tintOn"), "true");
    EXPECT_EQ(CorrectionText(profile, "fbTeethOn"), "true");
    EXPECT_EQ(CorrectionText(profile, "fbTeeth"), "33");
    EXPECT_EQ(CorrectionText(profile, "contrastOn"), p.bContrast ? "true" : "false");

    // The children stand in table order, and read back as written.
    const QDomElement correction = profile.firstChildElement(QStringLiteral("correction"));
    // The element and the table are walked side by side. The null check inside the loop catches a
    // row that was not written, and the one after it catches a child that has no row.
    QDomElement child = correction.firstChildElement();
    for (const PresetKey& k : PresetKeys()) {
        ASSERT_FALSE(child.isNull());
        EXPECT_EQ(child.tagName(), QString::fromLatin1(k.child));
        child = child.nextSiblingElement();
    }
    EXPECT_TRUE(child.isNull());

    // This is a second handle to the same node, not a copy. The contrast comes back as 0.25
    // because the part below one percent was lost on writing. No version was set on this profile,
    // so the fields compared are ones whose reading does not depend on it.
    QDomElement readBack = profile;
    ParametersZV q;
    ReadPresetSettings(readBack, q);
    EXPECT_FLOAT_EQ(q.fContrast, 0.25f);
    EXPECT_FLOAT_EQ(q.fTintScale, 0.29f);
    EXPECT_EQ(q.iSilkoraMode, 1);
    EXPECT_EQ(q.iSilkoraType, 0);
}

TEST(PresetFile, WriteThenReadKeepsEveryCarriedField) {
    // Every carried field at a value other than its default (floats on the
    // written precision), written, read back: each must come back.
    ParametersZV p;
    for (const PresetKey& k : PresetKeys()) {
        const ZVField& f = PresetKeyField(k);
        // The upper limit is used unless it is the default, in which case the lower one is. A
        // field that was never written or never read back would then show its default and fail.
        double v = f.hi != f.def ? f.hi : f.lo;
        // In these two forms some values do not survive a read, such as a catchlight mode of 0,
        // which comes back as 1. The upper limit does survive, so it is used even where it equals
        // the default.
        if (k.form == PresetForm::AtLeastOne || k.form == PresetForm::DynamicRange) v = f.hi;
        SetZVFieldValue(p, f, v);
    }
    // "redeye" has no row in the key table, so the loops pass it by and it is set and compared by
    // hand.
    p.eRedEye = 0;
    QDomDocument doc = NewPresetDocument();
    QDomElement profile = NewProfile(doc);
    // The version has to be there before reading. Without it the profile counts as version 0, and
    // the noise values would be looked for under the old names, which the writer does not produce.
    SetPresetIntValue(profile, QStringLiteral("ZVVersion"), kPresetVersion);
    WritePresetSettings(profile, p);
    ParametersZV q;
    ReadPresetSettings(profile, q);
    for (const PresetKey& k : PresetKeys()) {
        const ZVField& f = PresetKeyField(k);
        EXPECT_NEAR(ZVFieldValue(q, f), ZVFieldValue(p, f), 1e-6) << k.child;
    }
    EXPECT_EQ(q.eRedEye, 0);
}

TEST(PresetFile, WriterKeepsExistingChildrenInPlace) {
    // The profile mixes what the writer must update (a switch, a number and the version) with what
    // it must leave alone: an unknown child and an old noise name.
    auto doc = ParsePresetDocument(
        Profile("<name>Mine</name><extra>kept</extra><ZVVersion>1</ZVVersion>",
                "<fbTeeth>10</fbTeeth><filterNoiseStrength>7</filterNoiseStrength><tintOn>false</tintOn>"),
        QStringLiteral("test.xml"));
    ASSERT_TRUE(doc);
    QDomElement profile = doc->profiles.front();
    ParametersZV p;
    p.iTeeth = 70;
    p.bTint = 1;
    // Children that exist are changed where they stand, so "fbTeeth", "filterNoiseStrength" and
    // "tintOn" remain the first three in this order. Table order holds only for a "correction"
    // that starts empty.
    WritePresetSettings(profile, p);
    WritePresetHeader(profile, {QStringLiteral("Mine"), QStringLiteral("d"), 4, false, kPresetVersion});

    const QDomElement correction = profile.firstChildElement(QStringLiteral("correction"));
    QDomElement first = correction.firstChildElement();
    EXPECT_EQ(first.tagName(), "fbTeeth");
    EXPECT_EQ(first.text(), "70");
    EXPECT_EQ(first.nextSiblingElement().tagName(), "filterNoiseStrength");
    EXPECT_EQ(first.nextSiblingElement().text(), "7");  // never rewritten, never removed
    EXPECT_EQ(first.nextSiblingElement().nextSiblingElement().text(), "true");
    // A count of one shows that the old element was overwritten and that no second one was
    // appended, which a check of the first child alone would miss.
    EXPECT_EQ(correction.elementsByTagName(QStringLiteral("fbTeeth")).size(), 1);
    EXPECT_EQ(profile.firstChildElement(QStringLiteral("extra")).text(), "kept");
    EXPECT_EQ(profile.firstChildElement().tagName(), "name");
    EXPECT_EQ(PresetIntValue(profile, QStringLiteral("ZVVersion")), 2);
    EXPECT_EQ(profile.elementsByTagName(QStringLiteral("ZVVersion")).size(), 1);
}

// Reading can change the document: a profile without "correction" gets an empty one, which is why
// the element passed in must not be const. The settings are then read as if each child were
// missing.
TEST(PresetFile, MissingCorrectionIsAdded) {
    auto doc = ParsePresetDocument("<profiles><profile><name>x</name></profile></profiles>", QStringLiteral("t.xml"));
    ASSERT_TRUE(doc);
    QDomElement profile = doc->profiles.front();
    ParametersZV p;
    ReadPresetSettings(profile, p);
    EXPECT_FALSE(profile.firstChildElement(QStringLiteral("correction")).isNull());
    EXPECT_EQ(p.iSilkoraType, 2);  // the read rules still apply to the missing children
    EXPECT_EQ(p.fbCatchlightMode, 1);
    EXPECT_EQ(p.bExposure, 0);
}

// Profiles are found at any depth and kept in document order, so the one inside "group" comes
// second. A root without profiles is a valid, empty document and not an error.
TEST(PresetFile, DocumentFindsProfilesAnywhereAndTheSelectedName) {
    auto doc = ParsePresetDocument(
        "<?xml version=\"1.0\"?><profiles selectedprofile=\"B\"><profile><name>A</name></profile>"
        "<group><profile><name>B</name></profile></group></profiles>",
        QStringLiteral("t.xml"));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->hasSelectedProfile);
    EXPECT_EQ(doc->selectedProfile, "B");
    ASSERT_EQ(doc->profiles.size(), 2u);
    EXPECT_EQ(ReadPresetHeader(doc->profiles[1]).name, "B");

    auto none = ParsePresetDocument("<profiles/>", QStringLiteral("t.xml"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->hasSelectedProfile);
    EXPECT_TRUE(none->profiles.empty());
}

TEST(PresetFile, DamagedAndHostileDocumentsAreRefusedWithTheFileName) {
    struct Case {
        const char* what;
        QByteArray data;
    };
    std::vector<Case> cases;
    // Samples marked as well formed are skipped, since refusal is not expected of them here.
    for (const HostilePresetFile& f : HostilePresetFiles())
        if (!f.wellFormed) cases.push_back({f.what, f.data});
    // One byte over the limit is the smallest size that must be refused.
    cases.push_back({"too large", QByteArray(kMaxPresetFileBytes + 1, ' ')});
    for (const Case& c : cases) {
        QString error;
        auto doc = ParsePresetDocument(c.data, QStringLiteral("/some/UserPresets.xml"), &error);
        EXPECT_FALSE(doc.has_value()) << c.what;
        // The path stands first in the message, followed by a colon and a blank, so a user can
        // tell which file was refused.
        EXPECT_TRUE(error.startsWith("/some/UserPresets.xml: ")) << c.what << ": " << error.toStdString();
        EXPECT_FALSE(error.contains("root:")) << c.what;  // nothing of /etc/passwd
    }
}

TEST(PresetFile, FileRoundTripIsAtomicAndReadable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("UserPresets.xml"));

    QDomDocument doc = NewPresetDocument();
    doc.documentElement().setAttribute(QStringLiteral("selectedprofile"), QStringLiteral("Mine"));
    QDomElement profile = NewProfile(doc);
    // The description holds letters outside ASCII as well as XML markup characters, so the round
    // trip depends on both UTF-8 encoding and escaping.
    WritePresetHeader(profile, {QStringLiteral("Mine"), QStringLiteral("Ünïcode & <tags>"), 7, false, 2});
    ParametersZV p;
    p.iTeeth = 61;
    WritePresetSettings(profile, p);
    QString error;
    ASSERT_TRUE(WritePresetDocument(doc, path, &error)) << error.toStdString();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The declaration must be there with its encoding, and the count below makes sure it is not
    // written twice.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profiles"));
    EXPECT_TRUE(text.contains("\n  <profile>\n    <name>Mine</name>\n")) << text.toStdString();
    EXPECT_EQ(text.count("<?xml"), 1);

    auto values = ReadPresetFile(path, &error);
    ASSERT_TRUE(values) << error.toStdString();
    ASSERT_EQ(values->size(), 1u);
    EXPECT_EQ((*values)[0].header.description, "Ünïcode & <tags>");
    EXPECT_EQ((*values)[0].header.uid, 7);
    EXPECT_EQ((*values)[0].params.iTeeth, 61);

    // A target that cannot be written leaves the old file and says where.
    const QString blocked = dir.filePath(QStringLiteral("folder"));
    // A directory already stands at the target path, so the file cannot be put there. The write
    // has to report this and leave the directory as it was.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    EXPECT_FALSE(WritePresetDocument(doc, blocked, &error));
    EXPECT_TRUE(error.startsWith(blocked)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(blocked).isDir());

    EXPECT_FALSE(ReadPresetFile(dir.filePath(QStringLiteral("missing.xml")), &error));
    EXPECT_TRUE(error.contains("missing.xml"));
}

// ---- Presets read into the parameter model ----

namespace {

// The returned QDomDocument shares the parsed tree, so the tree outlives the local result. A
// refused document is recorded as a failure and gives a null document.
QDomDocument ParsedFixture(const QByteArray& data) {
    auto doc = ParsePresetDocument(data, QStringLiteral("t.xml"));
    EXPECT_TRUE(doc);
    return doc ? doc->document : QDomDocument();
}

}  // namespace

// A preset just read starts at strength 100, in the object and in its record alike, with neither
// the modified nor the updated mark set. Saving it at this point would therefore change nothing.
TEST(PresetFile, PresetFromElementKeepsADetachedElement) {
    QDomDocument file = ParsedFixture(
        Profile("<name>Soft</name><description>d</description><uid>302</uid><readonly>true</readonly>"
                "<ZVVersion>2</ZVVersion>",
                "<ASSOn>true</ASSOn><fbTeeth>40</fbTeeth><zvOpacity>60</zvOpacity>"));
    QDomElement profile = file.documentElement().firstChildElement(QStringLiteral("profile"));
    auto preset = PresetFromElement(profile);
    EXPECT_EQ(preset->name(), "Soft");
    EXPECT_EQ(preset->description(), "d");
    EXPECT_EQ(preset->uid(), 302);
    EXPECT_TRUE(preset->readOnly());
    EXPECT_EQ(preset->presetVersion(), 2);
    EXPECT_TRUE(preset->autoExposure());
    EXPECT_EQ(preset->params()->iTeeth, 40);
    EXPECT_EQ(preset->params()->iOpacity, 60);
    EXPECT_EQ(preset->uber(), 100);
    EXPECT_EQ(preset->params()->iUber, 100);
    EXPECT_FALSE(preset->isModified());
    EXPECT_FALSE(preset->isUpdated());
    // The file's document can change or go; the preset's element stays.
    SetPresetIntValue(profile, QStringLiteral("uid"), 1);
    file = QDomDocument();
    // The uid in the file's element was set to 1 before the document was let go, so 302 can come
    // only from a copy that the preset made for itself.
    EXPECT_EQ(PresetIntValue(preset->element(), QStringLiteral("uid")), 302);
}

// Two things decide whether the settings reach the element: the preset must be editable and must
// be marked updated. Changing a value alone does neither.
TEST(PresetFile, ElementIsRewrittenOnlyForAnUpdatedEditablePreset) {
    const QByteArray xml = Profile("<name>Mine</name><uid>4</uid><readonly>true</readonly><ZVVersion>2</ZVVersion>",
                                   "<fbTeeth>40</fbTeeth>");
    QDomDocument file = ParsedFixture(xml);
    auto preset = PresetFromElement(file.documentElement().firstChildElement(QStringLiteral("profile")));
    preset->setTeeth(70);
    preset->setUpdated();
    // Read-only: answered as read, whatever changed.
    QDomElement e = ElementWithSettings(*preset);
    EXPECT_EQ(CorrectionText(e, "fbTeeth"), "40");
    EXPECT_TRUE(preset->isUpdated());

    // Editable but not marked updated: unchanged too.
    auto editable = PresetFromElement(file.documentElement().firstChildElement(QStringLiteral("profile")));
    // This changes only the preset. Its element still says "true" until it is rewritten, which is
    // why the text of "readonly" is checked again further down.
    editable->setReadOnly(false);
    editable->setTeeth(70);
    EXPECT_EQ(CorrectionText(ElementWithSettings(*editable), "fbTeeth"), "40");

    // Marked updated: rewritten, marks cleared.
    editable->setName(QStringLiteral("Renamed"));
    editable->setUpdated();
    e = ElementWithSettings(*editable);
    EXPECT_EQ(CorrectionText(e, "fbTeeth"), "70");
    EXPECT_EQ(PresetChildText(e, QStringLiteral("name")).value_or(""), "Renamed");
    EXPECT_EQ(PresetChildText(e, QStringLiteral("readonly")).value_or(""), "false");
    EXPECT_FALSE(editable->isUpdated());
    EXPECT_FALSE(editable->isModified());
    // The rewrite also reaches the element kept by the preset, not just the one returned, so later
    // calls start from the saved values.
    EXPECT_EQ(CorrectionText(editable->element(), "fbTeeth"), "70");

    // A preset made from a record gets a whole new element.
    ParametersZV values;
    values.iTeeth = 12;
    // A preset built from a record has no element to fall back on. It answers with a null element
    // until it is marked updated, so callers must check for that.
    ZentrovaParams fresh(values);
    fresh.setName(QStringLiteral("New"));
    fresh.setUid(9);
    EXPECT_TRUE(ElementWithSettings(fresh).isNull());  // nothing to write yet
    fresh.setUpdated();
    e = ElementWithSettings(fresh);
    ASSERT_FALSE(e.isNull());
    EXPECT_EQ(e.tagName(), "profile");
    QStringList order;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) order << c.tagName();
    // For a new element the whole order is fixed: the header children first, with "redeye" among
    // them, and "correction" last.
    EXPECT_EQ(order, (QStringList{"name", "description", "uid", "redeye", "readonly", "ZVVersion", "correction"}));
    EXPECT_EQ(CorrectionText(e, "fbTeeth"), "12");
    EXPECT_EQ(PresetIntValue(e, QStringLiteral("ZVVersion")), 2);
}

TEST(PresetFile, RestoreDropsUnsavedChangesOnly) {
    QDomDocument file = ParsedFixture(Profile("<name>Mine</name><uid>4</uid><ZVVersion>2</ZVVersion>",
                                              "<fbTeeth>40</fbTeeth><fbSmooth>30</fbSmooth><zvOpacity>70</zvOpacity>"));
    auto preset = PresetFromElement(file.documentElement().firstChildElement(QStringLiteral("profile")));
    // A strength other than 100 is set before the edit so that the edit also alters fields nobody
    // touched directly. Restoring has to bring those back too, hence the check that iSilkora is 30
    // again.
    preset->setUber(150);
    preset->setTeeth(90);  // bakes: iSilkora now holds its value under +50
    preset->setName(QStringLiteral("Other"));
    ASSERT_TRUE(preset->isModified());
    // Taken after the edit and just before restoring, so the later comparison shows that restoring
    // leaves the strength in the record alone.
    const int recordUber = preset->params()->iUber;
    RestoreFromXMLFile(*preset);
    EXPECT_FALSE(preset->isModified());
    EXPECT_EQ(preset->params()->iTeeth, 40);
    EXPECT_EQ(preset->params()->iSilkora, 30);
    EXPECT_EQ(preset->params()->iOpacity, 70);
    EXPECT_EQ(preset->name(), "Other");  // identity and strength stay
    EXPECT_EQ(preset->uber(), 150);
    EXPECT_EQ(preset->params()->iUber, recordUber);

    // Unmodified: left alone, even when the element says otherwise.
    QDomElement e = preset->element();
    // This is a handle into the preset's own element, so the 5 is really there to be read. The
    // first restore cleared the modified mark, and without that mark the second call does not read
    // the element, so the value stays 40.
    QDomElement correction = e.firstChildElement(QStringLiteral("correction"));
    SetPresetIntValue(correction, QStringLiteral("fbTeeth"), 5);
    RestoreFromXMLFile(*preset);
    EXPECT_EQ(preset->params()->iTeeth, 40);
}

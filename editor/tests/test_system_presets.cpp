// The built-in presets of the edition, as the build ships them (found through the
// resources lookup next to the test binary), and the test fixture checked the
// same way. Values are checked as the file holds them, before the reader would
// clamp them: a built-in preset must need no clamping.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

#include <set>

#include "editor/PresetFile.h"
#include "editor/ProductDefines.h"
#include "engine/ParametersFields.h"
#include "platform/Resources.h"

namespace {

// The value a child's text stands for, with the read rules of its form but no
// clamping; false when the text is not written as the form writes it.
bool RawValue(const PresetKey& k, const QString& text, double* v) {
    static const QRegularExpression integer(QStringLiteral("^-?[0-9]+$"));
    static const QRegularExpression real(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    switch (k.form) {
        case PresetForm::Boolean:
            *v = text == u"true" ? 1 : 0;
            return text == u"true" || text == u"false";
        case PresetForm::Integer: *v = ParsePresetInteger(text); return integer.match(text).hasMatch();
        case PresetForm::Percent: *v = ParsePresetNumber(text) / 100; return integer.match(text).hasMatch();
        case PresetForm::Real: *v = ParsePresetNumber(text); return real.match(text).hasMatch();
        case PresetForm::Shifted:
        case PresetForm::AtLeastOne:
        case PresetForm::DynamicRange: {
            // Written values are never the fallbacks: a shifted field is written n + 1 >= 1.
            const int n = ParsePresetInteger(text);
            *v = k.form == PresetForm::Shifted ? n - 1 : n;
            return integer.match(text).hasMatch() && (k.form != PresetForm::Shifted || n >= 1);
        }
    }
    return false;
}

void CheckBuiltInFile(const QString& path, int firstUid, int lastUid) {
    SCOPED_TRACE(path.toStdString());
    QString error;
    auto doc = ReadPresetDocument(path, &error);
    ASSERT_TRUE(doc) << error.toStdString();
    ASSERT_FALSE(doc->profiles.empty());

    std::set<int> uids;
    std::set<QString> names;
    for (QDomElement& e : doc->profiles) {
        const PresetHeader h = ReadPresetHeader(e);
        SCOPED_TRACE(h.name.toStdString());
        EXPECT_FALSE(h.name.isEmpty());
        EXPECT_TRUE(names.insert(h.name).second) << "name twice";
        EXPECT_TRUE(uids.insert(h.uid).second) << "uid twice: " << h.uid;
        EXPECT_EQ(PresetChildText(e, QStringLiteral("readonly")).value_or(""), "true");
        EXPECT_EQ(h.version, kPresetVersion);
        EXPECT_FALSE(h.description.isEmpty());

        const QDomElement correction = e.firstChildElement(QStringLiteral("correction"));
        ASSERT_FALSE(correction.isNull());
        for (const PresetKey& k : PresetKeys()) {
            const auto text = PresetChildText(correction, QString::fromLatin1(k.child));
            // Every setting is stated: a missing one would read as 0 or off (a
            // missing opacity, for one, would switch the correction off).
            ASSERT_TRUE(text.has_value()) << k.child;
            double v = 0;
            EXPECT_TRUE(RawValue(k, *text, &v)) << k.child << " = '" << text->toStdString() << "'";
            EXPECT_TRUE(ZVFieldInRange(PresetKeyField(k), v)) << k.child << " = " << v;
        }
        const auto redEye = PresetChildText(e, QStringLiteral("redeye"));
        ASSERT_TRUE(redEye.has_value());
        EXPECT_TRUE(ZVFieldInRange(*FindZVField("eRedEye"), ParsePresetInteger(*redEye)));

        // And read through the reader, nothing changes.
        const PresetValues read = ReadPresetValues(e);
        for (const PresetKey& k : PresetKeys()) {
            double v = 0;
            RawValue(k, *PresetChildText(correction, QString::fromLatin1(k.child)), &v);
            EXPECT_NEAR(ZVFieldValue(read.params, PresetKeyField(k)), v, 1e-6) << k.child;
        }
    }
    for (int uid = firstUid; uid <= lastUid; ++uid) EXPECT_TRUE(uids.count(uid)) << "no preset with uid " << uid;
    EXPECT_TRUE(doc->hasSelectedProfile);
    EXPECT_TRUE(names.count(doc->selectedProfile)) << "selected: " << doc->selectedProfile.toStdString();
}

}  // namespace

TEST(SystemPresets, TheFixtureIsAValidBuiltInFile) {
    CheckBuiltInFile(QStringLiteral(ORCADA_TEST_DATA "/resources/orcada/SystemPresets.xml"), 301, 317);
}
TEST(SystemPresets, TheEditionFileLoadsAndEveryValueIsInRange) {
    qunsetenv("ORCADA_RESOURCES_DIR");
    for (const char* bundle : {kOrcadaLRBundleID, kOrcadaPSBundleID}) {
        const QString path = ResourcePath(QString::fromLatin1(bundle), QStringLiteral("SystemPresets"), QStringLiteral("xml"));
        ASSERT_FALSE(path.isEmpty()) << "no SystemPresets.xml for " << bundle << " under " << ResourcesRoot().toStdString();
        CheckBuiltInFile(path, 301, 317);
    }
}

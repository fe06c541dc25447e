// A preset library over the fixture presets (uids 301..317, descriptions
// "Fixture preset N", "Portrait" selected) in a temporary home, with a resources
// folder of the test's own: the fixture's SystemPresets.xml, a string table and
// solid-colour button images whose colours tell them apart.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/StringTable.h"
#include "editor/ZentrovaParams.h"
#include "editor/tests/WidgetTestApp.h"

namespace presets_ui {

inline constexpr int kButtonImageSize = 24;

// The colour of button image "skinbnNN" (sel: its twin). Distinct for every
// number and between the two twins.
inline QRgb ImageColour(int number, bool sel) {
    return QColor::fromHsv((number * 37) % 360, 200, sel ? 120 : 240).rgb();
}

// The colour a button's icon paints (its centre pixel), or 0 (transparent) for
// an icon without a picture.
inline QRgb IconColour(const QIcon& icon) {
    if (icon.isNull()) return 0;
    const QImage img = icon.pixmap(QSize(kButtonImageSize, kButtonImageSize)).toImage();
    if (img.isNull()) return 0;
    return img.pixel(img.width() / 2, img.height() / 2);
}

inline const char* const kFixtureTable =
    "IDS_CUSTOM = Custom\n"
    "IDD_PRESETNEW_CAPTION = Preset name\n"
    "IDD_PRESETNEW_LTEXT_IDC_STATIC_ENTERNAME = Name:\n"
    "IDD_PRESETNEW_LTEXT_IDC_STATIC_DESCRIPTION = Description:\n"
    "IDD_PRESETNEW_PUSHBUTTON_IDCANCEL = Cancel\n"
    "IDD_PRESETNEW_DEFPUSHBUTTON_IDOK = OK\n"
    "IDS_PRESET_ALREADY_EXISTS = A preset of that name exists.\n"
    "IDD_ASSIGN_PRESET_CAPTION = Assign preset\n"
    "IDS_ASSIGN_PRESET_STATUS = This button holds %1.\n"
    "IDS_ASSIGN_PRESET_STATUS_EMPTY = This button holds no preset.\n"
    "IDS_ASSIGN_PRESET_CHOOSE_NOPRESETS = There are no presets to assign.\n"
    "IDS_ASSIGN_PRESET_CHOOSE = Choose a preset for the button.\n"
    "IDS_DEFAULT = Default\n"
    "IDS_PORTRAIT = Portrait noise\n"
    "IDS_ZV_NOISECOMBO_NIGHTSCENE = Night scene\n"
    "IDS_ZV_NOISECOMBO_CAMERAPHONE = Camera phone\n"
    "IDS_ZV_NOISECOMBO_STRONGEST = Strongest\n"
    "IDS_ZV_STATICTEXT_NOISEDETECTED = Noise detected\n"
    "IDS_ZV_STATICTEXT_NOISENOTDETECTED = No noise detected\n";

class PresetsUiTest : public ::testing::Test {
protected:
    // Images skinbn01..17 and their sel twins, except those the test leaves out.
    static constexpr int kMissingImage = 17;  // skinbn17 and skinbn17sel are not there

    void SetUp() override {
        WidgetTestApp();
        ASSERT_TRUE(home_.isValid());
        qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
        qputenv("HOME", home_.path().toUtf8());
        const QString edition = home_.filePath(QStringLiteral("resources/orcada"));
        ASSERT_TRUE(QDir().mkpath(edition));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORCADA_TEST_DATA "/resources/orcada/SystemPresets.xml"),
                                edition + QStringLiteral("/SystemPresets.xml")));
        for (int n = 1; n <= 17; ++n) {
            if (n == kMissingImage) continue;
            for (bool sel : {false, true}) {
                QImage img(kButtonImageSize, kButtonImageSize, QImage::Format_RGB32);
                img.fill(QColor::fromRgb(ImageColour(n, sel)));
                const QString name = QStringLiteral("%1/skinbn%2%3.png")
                                         .arg(edition)
                                         .arg(n, 2, 10, QLatin1Char('0'))
                                         .arg(sel ? QStringLiteral("sel") : QString());
                ASSERT_TRUE(img.save(name, "PNG"));
            }
        }
        qputenv("ORCADA_RESOURCES_DIR", home_.filePath(QStringLiteral("resources")).toUtf8());
        table_ = StringTable::fromText(QString::fromUtf8(kFixtureTable));
        lookup_ = [t = table_](const QString& key) { return t.text(key); };

        controller = std::make_unique<PresetsController>();
        presets = std::make_unique<Presets>(
            ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaLRBundleID)), controller.get());
        presets->setTextLookup(lookup_);
        presets->load();
        presets->setNumPresetsModes(2);
        presets->setPresetsMode(0);
    }
    void TearDown() override {
        presets.reset();
        controller.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("ORCADA_RESOURCES_DIR");
    }

    ZentrovaParams* WithUid(int uid) const {
        for (const auto& p : controller->content())
            if (p->uid() == uid) return p.get();
        return nullptr;
    }
    ZentrovaParams* Named(const QString& name) const {
        for (const auto& p : controller->content())
            if (p->name() == name) return p.get();
        return nullptr;
    }
    // An editable preset of the current format added to the list (selected, as
    // the list selects what is added).
    ZentrovaParams* AddUserPreset(const QString& name, int uid, int version = ZentrovaParams::kCurrentPresetVersion) {
        auto p = std::make_shared<ZentrovaParams>();
        p->setName(name);
        p->setUid(uid);
        p->setReadOnly(false);
        p->setPresetVersion(version);
        controller->addObject(p);
        return p.get();
    }

    QTemporaryDir home_;
    StringTable table_;
    Presets::TextLookup lookup_;
    std::unique_ptr<PresetsController> controller;
    std::unique_ptr<Presets> presets;
};

}  // namespace presets_ui

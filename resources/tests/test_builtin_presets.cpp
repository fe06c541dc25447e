// What the edition's built-in presets offer: every face effect and every noise
// preset in at least one preset, and no two presets that correct alike. (The form
// of the file, its ranges and its uids are checked with the preset file tests.)
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "editor/PresetFile.h"
#include "engine/ParametersFields.h"
#include "platform/Resources.h"

namespace {

std::vector<PresetValues> BuiltInPresets() {
    const QString path = ResourcePath(QStringLiteral("com.kestrelon.orcada.LRplugin"), QStringLiteral("SystemPresets"),
                                      QStringLiteral("xml"));
    EXPECT_FALSE(path.isEmpty()) << "no SystemPresets.xml in the edition's resources";
    QString error;
    auto presets = ReadPresetFile(path, &error);
    EXPECT_TRUE(presets.has_value()) << error.toStdString();
    return presets ? std::move(*presets) : std::vector<PresetValues>{};
}

TEST(BuiltInPresets, EveryFaceEffectIsOnInSomePreset) {
    const auto presets = BuiltInPresets();
    ASSERT_EQ(presets.size(), 17u);
    // Each face effect of the preset file (its switch and its strength), and skin depth.
    const std::pair<const char*, const char*> effects[] = {
        {"fSilkora", "iSilkora"},   {"fTeeth", "iTeeth"},         {"fFaceslim", "iFaceslim"},
        {"fEyeenh", "iEyeenh"},     {"fEyeenl", "iEyeenl"},       {"fEyecirc", "iEyecirc"},
        {"fCatchlight", "iCatchlight"}, {"fBlemish", "iBlemish"}, {"fDeflash", "iDeflash"},
        {"fSkinToning", "iSkinToning"}, {"fBlush", "iBlush"},     {"fLipSharpen", "iLipSharpen"},
        {"fSkinDepth", "iSkinDepth"},   {"fComplexionAdjustment", nullptr},
    };
    for (const auto& [flag, strength] : effects) {
        int on = 0;
        for (const PresetValues& p : presets) {
            const bool set = ZVFieldValue(p.params, *FindZVField(flag)) != 0;
            const bool strong = strength == nullptr || ZVFieldValue(p.params, *FindZVField(strength)) > 0;
            on += set && strong;
        }
        EXPECT_GT(on, 0) << flag << " is on in no built-in preset";
    }
}

TEST(BuiltInPresets, EveryNoisePresetIsUsedWithNoiseRemovalOn) {
    std::set<int> used;
    for (const PresetValues& p : BuiltInPresets())
        if (p.params.bNoiseRemoval) used.insert(p.params.iPresetNumber);
    EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3, 4}));
}

TEST(BuiltInPresets, NoTwoPresetsCorrectAlike) {
    const auto presets = BuiltInPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        for (size_t j = i + 1; j < presets.size(); ++j)
            // A copy compares (a record read over a new one still carries its invalid mark).
            EXPECT_FALSE(ParametersZV(&presets[i].params).IsEqual(&presets[j].params))
                << presets[i].header.name.toStdString() << " and " << presets[j].header.name.toStdString();
}

TEST(BuiltInPresets, EveryPresetCorrectsSomething) {
    for (const PresetValues& p : BuiltInPresets())
        EXPECT_TRUE(p.params.doZV() || p.params.doFB()) << p.header.name.toStdString();
}

}  // namespace

// The preview layouts and the moves between them.
#include "editor/PreviewLayouts.h"

#include <gtest/gtest.h>

namespace {

// Pins how the stored preview types 0 to 4 map to a model, a split state and button states, and
// how the orientation toggle moves between them. The first test reads a type's layout, then goes
// through its button choice and an orientation back to the same type. The second flips the
// orientation and checks which choice is reselected and which type results. Orientation 0 leads to
// types 2 and 4, non-zero to 1 and 3.
TEST(PreviewLayouts, EachTypeGivesItsModelSplitAndButtons) {
    using M = PreviewModel;
    const struct {
        int type;
        M model;
        // An empty optional differs from false: types 1 and 2 give no split value at all, and type
        // 0 turns the split off without naming a splitter direction.
        std::optional<bool> split, splitterHor;
        bool single, dual, splitButton, toggle;
    } cases[] = {
        {0, M::Original, false, std::nullopt, true, false, false, false},
        {1, M::Vertical, std::nullopt, std::nullopt, false, true, false, true},
        {2, M::Horizontal, std::nullopt, std::nullopt, false, true, false, true},
        {3, M::Original, true, false, false, false, true, true},
        {4, M::Original, true, true, false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto l = previewLayout(c.type);
        // Must stop the test on failure, since the checks below dereference the optional.
        ASSERT_TRUE(l.has_value());
        EXPECT_EQ(l->type, c.type);
        EXPECT_EQ(l->model, c.model);
        EXPECT_EQ(l->splitView, c.split);
        EXPECT_EQ(l->splitterHor, c.splitterHor);
        EXPECT_EQ(l->singleOn, c.single);
        EXPECT_EQ(l->dualOn, c.dual);
        EXPECT_EQ(l->splitOn, c.splitButton);
        EXPECT_EQ(l->toggleVisible, c.toggle);
        // The layout a type shows is the one its button gives with the type's orientation.
        const int orientation = (c.type == 2 || c.type == 4) ? 0 : 1;
        EXPECT_EQ(previewTypeFor(choiceForStoredType(c.type), orientation), c.type);
    }
    for (int bad : {-1, 5, 7}) {
        EXPECT_FALSE(previewLayout(bad).has_value()) << bad;
        EXPECT_EQ(choiceForStoredType(bad), PreviewChoice::None) << bad;
    }
    EXPECT_FALSE(previewTypeFor(PreviewChoice::None, 1).has_value());
    EXPECT_EQ(previewTypeFor(PreviewChoice::Dual, 5), 1) << "any non-zero orientation counts as 1";
}

TEST(PreviewLayouts, ToggleFlipsTheOrientationAndReselectsDualAndSplit) {
    const struct {
        int type, orientation;
        int expectOrientation;
        PreviewChoice expectChoice;
        // Type 3 at orientation 1 flips to 0, where Split means type 4. With nothing to reselect
        // the type comes back as given, so even the unknown 7 stays 7 while its orientation flips.
        int expectType;
    } cases[] = {
        {0, 1, 0, PreviewChoice::None, 0},
        {0, 0, 1, PreviewChoice::None, 0},
        {1, 1, 0, PreviewChoice::Dual, 2},
        {2, 0, 1, PreviewChoice::Dual, 1},
        {3, 1, 0, PreviewChoice::Split, 4},
        {4, 0, 1, PreviewChoice::Split, 3},
        {7, 1, 0, PreviewChoice::None, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const HorVerToggle t = toggleHorVer(c.type, c.orientation);
        EXPECT_EQ(t.splitterOrientation, c.expectOrientation);
        EXPECT_EQ(t.reselect, c.expectChoice);
        EXPECT_EQ(t.previewType, c.expectType);
    }
    // In the single view the toggle changes no view, but the next dual view uses the other model.
    const HorVerToggle t = toggleHorVer(0, 1);
    EXPECT_EQ(previewTypeFor(PreviewChoice::Dual, t.splitterOrientation), 2);
    EXPECT_EQ(previewLayout(2)->model, PreviewModel::Horizontal);
}

}  // namespace

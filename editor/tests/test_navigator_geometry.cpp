// The navigator's maths: the red frame, clicks outside it, drags inside it, and the
// same drag with the image turned.
#include "editor/NavigatorGeometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr SizeD kView{100, 75};

// A 400 x 300 pane and a 100 x 75 navigator showing an 800 x 600 image.
PreviewRects Model(float zoom, int quarterTurns = 0) {
    PreviewRects m;
    m.setPreviewFrameRect({0, 0, 400, 300});
    m.setNavigatorFrameRect({0, 0, kView.width, kView.height});
    m.setImageSize({800, 600});
    m.setCropSettings(CropSettings(quarterTurns));
    m.setPreviewZoom(zoom);
    return m;
}

TEST(NavigatorGeometry, RedFrameOnlyAboveTheFit) {
    EXPECT_FALSE(navigator::redFrameToDraw(Model(1.0f), kView).has_value());
    EXPECT_FALSE(navigator::redFrameToDraw(Model(0.5f), kView).has_value());
    // At 1.5 the image is 600 x 450 in the pane, the thumbnail 100 wide: the pane at a
    // sixth is 67 x 50, centred on the view.
    const auto frame = navigator::redFrameToDraw(Model(1.5f), kView);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, (RectD{16.5, 12.5, 67, 50}));
    EXPECT_EQ(navigator::kRedFrameLineWidth, 2.0);
    // The hit-test rectangle exists whatever the zoom and follows the offset.
    PreviewRects m = Model(2.0f);
    m.setNavigatorOffset({10, -5});
    EXPECT_EQ(navigator::drawingRect(m, kView), (RectD{35, 13.5, 50, 38}));
}

TEST(NavigatorGeometry, OpenHandCursorRect) {
    const PreviewRects m = Model(4.0f);
    // The red frame at 4x: 25 x 19 about the centre.
    EXPECT_EQ(navigator::openHandCursorRect(m, kView, {0, 0, 100, 75}), (RectD{37.5, 28, 25, 19}));
    EXPECT_EQ(navigator::openHandCursorRect(m, kView, {0, 0, 40, 30}), (RectD{37.5, 28, 2.5, 2}));
    EXPECT_FALSE(navigator::openHandCursorRect(m, kView, {0, 0, 20, 20}).has_value());
}

TEST(NavigatorGeometry, ClickOutsideCentresOnThePoint) {
    struct Case { PointD click; PointD offset; };
    const Case cases[] = {
        {{80, 37.5}, {30, 0}},      // 30 points right of the centre
        {{50, 17.5}, {0, -20}},     // 20 points below
        {{99, 74}, {38, 28.5}},     // past the thumbnail's corner: bounded by the model
    };
    for (const Case& c : cases) {
        PreviewRects m = Model(4.0f);
        navigator::Drag drag;
        const navigator::Outcome out = drag.press(m, kView, c.click);
        EXPECT_EQ(out, (navigator::Outcome{.redraw = true, .broadcast = true})) << c.click.x << "," << c.click.y;
        EXPECT_FALSE(drag.dragging());
        EXPECT_EQ(m.navigatorOffset(), c.offset);
        // A drag or a release after a click outside changes nothing.
        EXPECT_EQ(drag.drag(m, kView, {10, 10}), navigator::Outcome{});
        EXPECT_EQ(drag.release(), navigator::Outcome{});
        EXPECT_EQ(m.navigatorOffset(), c.offset);
    }
}

TEST(NavigatorGeometry, DragWithoutPressChangesNothing) {
    PreviewRects m = Model(4.0f);
    m.setNavigatorOffset({5, 5});
    navigator::Drag drag;
    EXPECT_EQ(drag.drag(m, kView, {90, 10}), navigator::Outcome{});
    EXPECT_EQ(drag.release(), navigator::Outcome{});
    EXPECT_EQ(m.navigatorOffset(), (PointD{5, 5}));
}

// A press at the red frame's centre, drag steps to `steps` relative to it, a release.
// Returns the navigator offsets after each step and the number of broadcasts.
struct DragRun {
    std::vector<PointD> offsets;
    int broadcasts = 0;
};

DragRun RunDrag(PreviewRects& m, const std::vector<PointD>& steps) {
    DragRun run;
    navigator::Drag drag;
    const RectD frame = navigator::drawingRect(m, kView);
    const PointD start{frame.x + frame.width / 2, frame.y + frame.height / 2};
    const navigator::Outcome pressed = drag.press(m, kView, start);
    EXPECT_EQ(pressed, (navigator::Outcome{.pushClosedHand = true}));
    EXPECT_TRUE(drag.dragging());
    EXPECT_EQ(drag.correction(), m.navigatorOffset());
    for (PointD s : steps) {
        const navigator::Outcome out = drag.drag(m, kView, {start.x + s.x, start.y + s.y});
        EXPECT_TRUE(out.redraw);
        run.broadcasts += out.broadcast;
        run.offsets.push_back(m.navigatorOffset());
    }
    const navigator::Outcome released = drag.release();
    EXPECT_EQ(released, (navigator::Outcome{.redraw = true, .broadcast = true, .popCursor = true, .resetCursorRects = true}));
    run.broadcasts += released.broadcast;
    EXPECT_FALSE(drag.dragging());
    EXPECT_EQ(drag.correction(), (PointD{0, 0}));
    return run;
}

TEST(NavigatorGeometry, DragMovesByThePointerMovement) {
    for (int turns : {0, 1, 2, 3}) {
        SCOPED_TRACE(turns);
        PreviewRects m = Model(4.0f, turns);
        m.setNavigatorOffset({2, 3});
        const DragRun run = RunDrag(m, {{5, -2}, {10, -5}, {14, -5}});
        EXPECT_EQ(run.broadcasts, 4);  // three steps and the release, not the press
        ASSERT_EQ(run.offsets.size(), 3u);
        const PointD expected[] = {{7, 1}, {12, -2}, {16, -2}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(run.offsets[i].x, expected[i].x, 1e-6) << i;
            EXPECT_NEAR(run.offsets[i].y, expected[i].y, 1e-6) << i;
        }
    }
}

TEST(NavigatorGeometry, DragIsBoundedByTheModel) {
    // Unturned at 4x the red frame (25 wide at 37) moves at most 38 right on the 100-wide thumbnail.
    PreviewRects m = Model(4.0f);
    const DragRun run = RunDrag(m, {{200, 0}, {-200, 0}});
    ASSERT_EQ(run.offsets.size(), 2u);
    EXPECT_EQ(run.offsets[0], (PointD{38, 0}));
    EXPECT_EQ(run.offsets[1], (PointD{-37, 0}));
}

TEST(NavigatorGeometry, ClickMovesThePreviewAgainstTheFrame) {
    PreviewRects m = Model(4.0f);
    navigator::Drag drag;
    drag.press(m, kView, {80, 37.5});
    // Thumbnail 100 wide over the image's 1600: the preview moves 16 times as far, the other way.
    EXPECT_EQ(m.previewOffset(), (PointD{-480, 0}));
}

} // namespace

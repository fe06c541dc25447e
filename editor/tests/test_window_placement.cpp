// The editor window's placement: the frame rule as a table of window and
// available-area frames, and the widget-side call on the primary screen of the
// offscreen platform.
#include "editor/ScreenPlacement.h"
#include "editor/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// An available area like a desktop's with a top panel of 28 pixels and a dock of
// 40 at the bottom: y from 28 to 1039 inclusive.
const QRect kArea(0, 28, 1920, 1012);

struct Case {
    const char* what;
    QRect frame, available, expected;
};

const Case kCases[] = {
    {"inside stays", {100, 200, 800, 600}, kArea, {100, 200, 800, 600}},
    {"top on the area's top stays", {0, 28, 1920, 1012}, kArea, {0, 28, 1920, 1012}},
    {"top inside, bottom below the area stays", {50, 900, 800, 600}, kArea, {50, 900, 800, 600}},
    {"top below the area stays", {50, 1200, 800, 600}, kArea, {50, 1200, 800, 600}},
    {"one pixel above the top moves down one", {10, 27, 800, 600}, kArea, {10, 28, 800, 600}},
    {"above the top moves down to it", {300, 0, 800, 600}, kArea, {300, 28, 800, 600}},
    {"far above the top, off the screen", {300, -2000, 800, 600}, kArea, {300, 28, 800, 600}},
    {"taller than the area ends inside, its height reduced", {40, -100, 900, 1300}, kArea,
     {40, 28, 900, 1012}},
    {"exactly as tall as the area keeps its height", {40, 0, 900, 1012}, kArea, {40, 28, 900, 1012}},
    // x and width are not the rule's: a window over the left or right edge keeps them.
    {"over the left edge keeps x", {-300, 100, 800, 600}, kArea, {-300, 100, 800, 600}},
    {"wider than the area and above it keeps x and width", {-50, -20, 2500, 600}, kArea,
     {-50, 28, 2500, 600}},
    {"right of the area, above it: only y moves", {1800, 5, 800, 600}, kArea, {1800, 28, 800, 600}},
    // A second screen's area, away from the origin.
    {"area not at the origin", {2000, 100, 800, 600}, {1920, 300, 1280, 700}, {2000, 300, 800, 600}},
    {"area not at the origin, taller window", {2000, 100, 800, 900}, {1920, 300, 1280, 700},
     {2000, 300, 800, 700}},
    // No screen (an empty area) or nothing to place: left as it is.
    {"no available area", {100, -50, 800, 600}, QRect(), {100, -50, 800, 600}},
    {"zero-height area", {100, -50, 800, 600}, {0, 0, 1920, 0}, {100, -50, 800, 600}},
    {"empty frame", {100, -50, 0, 0}, kArea, {100, -50, 0, 0}},
};

}  // namespace

TEST(WindowPlacement, FramesTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const QRect got = FittedWindowFrame(c.frame, c.available);
        EXPECT_EQ(got, c.expected) << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
    }
}

// Whatever is placed ends with its top inside the area, and only y and height ever
// change: over a grid of frames around an area.
TEST(WindowPlacement, TopAlwaysInsideAfterwards) {
    for (int y = -1500; y <= 1500; y += 125)
        for (int h : {1, 300, 1011, 1012, 1013, 3000}) {
            const QRect frame(-20, y, 700, h);
            const QRect got = FittedWindowFrame(frame, kArea);
            SCOPED_TRACE(testing::Message() << "y " << y << " h " << h);
            EXPECT_EQ(got.x(), frame.x());
            EXPECT_EQ(got.width(), frame.width());
            EXPECT_GE(got.top(), kArea.top());
            if (frame.top() < kArea.top()) {
                EXPECT_EQ(got.top(), kArea.top());
                EXPECT_LE(got.bottom(), kArea.bottom());
                EXPECT_GT(got.height(), 0);
            } else {
                EXPECT_EQ(got, frame);
            }
        }
}

// The widget-side call reads the primary screen's available area: a window above
// it is moved down to its top and shrunk to it; a window inside is left alone.
TEST(ScreenPlacement, PrimaryScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    ASSERT_FALSE(area.isEmpty());

    QWidget inside;
    const QRect fits(area.x() + 10, area.y() + 10, area.width() / 2, area.height() / 2);
    inside.setGeometry(fits);
    EXPECT_FALSE(PlaceOnPrimaryScreen(&inside));
    EXPECT_EQ(inside.frameGeometry(), fits);

    QWidget above;
    above.setGeometry(area.x() + 5, area.y() - 200, area.width() / 2, area.height() + 400);
    EXPECT_TRUE(PlaceOnPrimaryScreen(&above));
    const QRect frame = above.frameGeometry();
    EXPECT_EQ(frame.top(), area.top());
    EXPECT_EQ(frame.height(), area.height());
    EXPECT_EQ(frame.x(), area.x() + 5);
    EXPECT_EQ(frame.width(), area.width() / 2);
    EXPECT_FALSE(above.isVisible());

    EXPECT_FALSE(PlaceOnPrimaryScreen(nullptr));
}

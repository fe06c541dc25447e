// The y-up <-> Qt y-down conversion.
#include "editor/YUpGeometry.h"

#include <gtest/gtest.h>

namespace {

TEST(YUpGeometry, PointsAndRectsFlipAboutTheViewHeight) {
    struct Case { RectD yUp; double height; QRectF qt; };
    const Case cases[] = {
        {{10, 20, 30, 40}, 100, {10, 40, 30, 40}},
        {{0, 0, 100, 75}, 75, {0, 0, 100, 75}},      // the whole view
        {{0, 0, 10, 5}, 75, {0, 70, 10, 5}},         // lower-left corner -> bottom of the widget
        {{-5, 80, 10, 10}, 75, {-5, -15, 10, 10}},   // above the view
        {{1.5, 2.25, 0, 0}, 10, {1.5, 7.75, 0, 0}},  // empty rectangles keep their place
    };
    for (const Case& c : cases) {
        EXPECT_EQ(yup::toQt(c.yUp, c.height), c.qt);
        EXPECT_EQ(yup::fromQt(c.qt, c.height), c.yUp);
    }
    EXPECT_EQ(yup::toQt(PointD{10, 20}, 100), QPointF(10, 80));
    EXPECT_EQ(yup::fromQt(QPointF(10, 80), 100), (PointD{10, 20}));
    EXPECT_EQ(yup::toQt(PointD{3, 0}, 75), QPointF(3, 75));
    EXPECT_EQ(yup::fromQt(yup::toQt(SizeD{4, 5})), (SizeD{4, 5}));
}

} // namespace

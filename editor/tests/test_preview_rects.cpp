// Pane geometry: the class operations, the single-pane model's rectangles and
// offsets, the two-pane models, and degenerate frames.
#include "editor/PreviewRects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

void ExpectRect(RectD actual, RectD expected, double tolerance = 0) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}


// A model with the pane, the navigator and the image given, in the order the window
// prepares a layout.
template <class Model = PreviewRects>
Model Prepared(RectD pane, RectD navigator, SizeD image, int quarterTurns = 0) {
    Model m;
    m.setPreviewFrameRect(pane);
    m.setNavigatorFrameRect(navigator);
    m.setImageSize(image);
    m.setCropSettings(CropSettings(quarterTurns));
    return m;
}

// ---------------------------------------------------------------- class operations

TEST(PreviewRectsScale, SourceScaleFactor) {
    struct Case { SizeD full; float expected; };
    const Case cases[] = {
        {{1200, 800}, 1.0f},
        {{800, 1200}, 1.0f},
        {{1200, 1200}, 1.0f},
        {{2400, 1200}, 0.5f},
        {{100, 2400}, 0.5f},
        {{1201, 100}, float(1200.0 / 1201.0)},
        {{6000, 4000}, 0.2f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewRects::sourceScaleFactor(c.full), c.expected) << c.full.width << "x" << c.full.height;
}

TEST(PreviewRectsScale, ScaleFactorForSizeNeverEnlarges) {
    struct Case { SizeD size; RectD rect; float expected; };
    const Case cases[] = {
        {{400, 300}, {0, 0, 400, 600}, 1.0f},    // min(1.0, 2.0)
        {{400, 300}, {0, 0, 401, 301}, 1.0f},    // strictly larger: never enlarged
        {{400, 300}, {0, 0, 400, 300}, 1.0f},    // exactly as large: the ratio
        {{100, 100}, {0, 0, 1000, 100}, 1.0f},   // as tall only: the ratio, 1.0
        {{800, 600}, {0, 0, 400, 600}, 0.5f},
        {{300, 300}, {7, 9, 100, 100}, float(1.0 / 3.0)},  // rounded to single precision
        {{600, 800}, {0, 0, 400, 300}, 0.375f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewRects::scaleFactorForSize(c.size, c.rect), c.expected)
            << c.size.width << "x" << c.size.height << " in " << c.rect.width << "x" << c.rect.height;
}

TEST(PreviewRectsScale, CenteredRectsRoundToWholePoints) {
    // 101 points wide in 200: origin floor(99 x 0.5 + 0.5) = 50.
    ExpectRect(PreviewRects::centeredRectForSize({101, 50}, 1.0f, {0, 0, 200, 100}), {50, 25, 101, 50});
    // Frame-relative: the rectangle's origin is not added.
    ExpectRect(PreviewRects::centeredRectForSize({101, 50}, 1.0f, {10, 20, 200, 100}), {50, 25, 101, 50});
    // The scaled size rounds half up, the margin too: 0.5 x 101 = 50.5 -> 51, (200 - 51) / 2 -> 75.
    ExpectRect(PreviewRects::centeredRectForSize({101, 50}, 0.5f, {0, 0, 200, 100}), {75, 38, 51, 25});
    // Larger than the rectangle: a negative origin, rounded towards minus infinity.
    ExpectRect(PreviewRects::centeredRectForSize({301, 100}, 1.0f, {0, 0, 200, 100}), {-50, 0, 301, 100});
    // rectForSize is in the rectangle's coordinates: centre (110, 70) minus the rounded half size.
    ExpectRect(PreviewRects::rectForSize({101, 50}, 1.0f, {10, 20, 200, 100}), {59, 45, 101, 50});
    ExpectRect(PreviewRects::rectForSize({50, 37.5}, 1.0f, {0, 0, 100, 75}), {25, 18.5, 50, 38});
}

TEST(PreviewRectsPrint, CopiesPerPage) {
    const int expected[] = {1, 2, 4, 6, 9, 16, 1};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(PreviewRects::numRectsForCopiesPerPageIndex(i), expected[i]) << i;
    EXPECT_EQ(PreviewRects::numRectsForCopiesPerPageIndex(-1), 1);
}

TEST(PreviewRectsPrint, RectNumberCells) {
    struct Case { int copy; int index; RectD expected; };
    const RectD page{0, 0, 120, 90};
    const Case cases[] = {
        {0, 1, {0, 0, 120, 45}},
        {1, 1, {0, 45, 120, 45}},
        {3, 1, {0, 45, 120, 45}},       // past the last cell: the last cell
        {1, 2, {60, 0, 60, 45}},
        {2, 2, {0, 45, 60, 45}},        // row 1 is above row 0 (y up)
        {5, 3, {60, 60, 60, 30}},
        {4, 4, {40, 30, 40, 30}},
        {15, 5, {90, 67.5, 30, 22.5}},
        {6, 5, {60, 22.5, 30, 22.5}},
        {-3, 2, {0, 0, 60, 45}},        // a negative copy number: the first cell
    };
    for (const Case& c : cases)
        ExpectRect(PreviewRects::rectNumber(c.copy, page, c.index), c.expected);
    // Copy 7 of 4 per page is copy 3, the top right cell, moved by the page's origin.
    ExpectRect(PreviewRects::rectNumber(7, {10, 20, 200, 100}, 2), {110, 70, 100, 50});
    // Index 0 or any unknown index: the whole page for every copy.
    for (int index : {0, 6})
        for (int copy : {0, 3, 7}) ExpectRect(PreviewRects::rectNumber(copy, {10, 20, 200, 100}, index), {10, 20, 200, 100});
}

TEST(PreviewRectsPrint, FitSizes) {
    struct Case { RectD rect; double aspect; bool autorotate; SizeD expected; };
    const Case cases[] = {
        {{0, 0, 300, 200}, 0.5, false, {100, 200}},
        {{0, 0, 300, 200}, 2.0, false, {300, 150}},
        {{0, 0, 300, 200}, 0.5, true, {300, 150}},   // upright image in a wide cell: turned, aspect 2
        {{0, 0, 300, 200}, 2.0, true, {300, 150}},   // same orientation: not turned
        {{0, 0, 200, 300}, 2.0, true, {150, 300}},   // wide image in an upright cell: turned
        {{0, 0, 200, 200}, 2.0, true, {100, 200}},   // a square cell counts as upright
        {{0, 0, 200, 200}, 0.5, true, {100, 200}},
        {{0, 0, 100, 100}, 1.0 / 3.0, false, {double(float(1.0 / 3.0)) * 100, 100}},  // aspect in single precision
    };
    for (const Case& c : cases) {
        const SizeD s = c.autorotate ? PreviewRects::sizeAutorotatedFitToRect(c.rect, c.aspect)
                                     : PreviewRects::sizeFitToRect(c.rect, c.aspect);
        EXPECT_EQ(s, c.expected) << c.rect.width << "x" << c.rect.height << " aspect " << c.aspect
                                 << (c.autorotate ? " turned" : "");
    }
}

TEST(PreviewRectsPrint, ApplyTransformQuarterTurnsAndScales) {
    struct Case { AffineTransform t; RectD rect; RectD expected; };
    const Case cases[] = {
        {AffineTransform::rotationDegrees(90), {0, 0, 40, 10}, {-10, 0, 10, 40}},
        {AffineTransform::rotationDegrees(-90), {0, 0, 40, 10}, {0, -40, 10, 40}},
        {AffineTransform::rotationDegrees(180), {0, 0, 40, 10}, {-40, -10, 40, 10}},
        {AffineTransform::rotationDegrees(270), {5, 0, 40, 10}, {0, -45, 10, 40}},
        {AffineTransform::scale(2, 3), {1, 1, 2, 2}, {2, 3, 4, 6}},
        {AffineTransform::translation(5, -7), {1, 1, 2, 2}, {6, -6, 2, 2}},
        {AffineTransform::scale(0, 1), {1, 2, 3, 4}, {1, 2, 3, 4}},  // a zero side: unchanged
    };
    for (const Case& c : cases) ExpectRect(PreviewRects::applyTransform(c.t, c.rect), c.expected);
}

// ---------------------------------------------------------------- one pane

// A 400 x 300 pane and a 100 x 75 navigator showing an 800 x 600 image: fit scale 0.5.
PreviewRects Landscape(int quarterTurns = 0) {
    return Prepared({0, 0, 400, 300}, {0, 0, 100, 75}, {800, 600}, quarterTurns);
}

TEST(PreviewRectsModel, ResetDefaults) {
    PreviewRects m = Landscape();
    m.setPreviewZoom(2.0f);
    m.setPreviewOffset({100, 50});
    m.setSplitView(true);
    m.setSplitterHor(true);
    m.toggleShows();
    m.setCropSettings(CropSettings(3));
    m.reset();
    EXPECT_EQ(m.previewZoom(), 1.0f);
    // The red frame of the 75-point-high thumbnail is placed at 37.5 - floor(38) = -0.5,
    // half a point below the thumbnail, so the navigator offset is held half a point up.
    // Scaled to the pane that would move the fitting image 2 points down; the pane's
    // bounding keeps it centred. Computed in the unturned frame: the old quarter turns
    // play no part.
    EXPECT_EQ(m.navigatorOffset(), (PointD{0, 0.5}));
    EXPECT_EQ(m.previewOffset(), (PointD{0, 0}));
    EXPECT_TRUE(m.showsPreview());
    EXPECT_FALSE(m.showsOriginal());
    EXPECT_FALSE(m.isSplitView());
    EXPECT_FALSE(m.isSplitterHor());
    EXPECT_EQ(m.cropSettings().canvas_orientation, 0);
    EXPECT_TRUE(m.cropSettings().isFullCrop());
    EXPECT_EQ(m.topTitleStringID(), QStringLiteral("IDS_ZV_STATICTEXT_CLICKONPREVIEW"));
    EXPECT_EQ(m.zoomToFit(), 1.0f);
    m.toggleShows();
    EXPECT_FALSE(m.showsPreview());
    EXPECT_TRUE(m.showsOriginal());
}

TEST(PreviewRectsModel, RectanglesAtFitAndZoomed) {
    PreviewRects m = Landscape();
    EXPECT_EQ(m.previewScale(), 0.5f);
    EXPECT_EQ(m.navigatorScale(), 0.125f);
    ExpectRect(m.previewImageRectRotated(), {0, 0, 400, 300});
    ExpectRect(m.navigatorImageRect(), {0, 0, 100, 75});
    EXPECT_EQ(m.redFrameScale(), 0.25f);
    ExpectRect(m.redFrameRect(), {0, -0.5, 100, 75});

    m.setPreviewZoom(2.0f);
    ExpectRect(m.previewImageRectRotated(), {-200, -150, 800, 600});
    ExpectRect(m.previewDrawingRect(), {-200, -150, 800, 600});
    ExpectRect(m.originalDrawingRect(), m.previewDrawingRect());
    EXPECT_EQ(m.redFrameScale(), 0.125f);
    // The pane at thumbnail scale: 50 x 37.5, rounded to 50 x 38 and centred.
    ExpectRect(m.redFrameRect(), {25, 18.5, 50, 38});
    ExpectRect(m.redOffsetRect(), {-25, -19, 50, 38});
    ExpectRect(m.imageFrameRect(), {0, 0, 800, 600});
}

TEST(PreviewRectsModel, CropAndQuarterTurnSizes) {
    PreviewRects m = Landscape(1);
    CropSettings crop(1);
    crop.crop_w = 0.5f;
    crop.crop_h = 0.25f;
    crop.crop_center_x = 0.25f;
    crop.crop_center_y = 0.75f;
    m.setCropSettings(crop);
    EXPECT_EQ(m.imageSize(), (SizeD{400, 150}));
    EXPECT_EQ(m.imageSizeRotated(), (SizeD{150, 400}));
    // Pane 400 x 300 holds the turned 150 x 400 at 0.75: 112.5 -> 113 x 300.
    EXPECT_EQ(m.previewScale(), 0.75f);
    ExpectRect(m.previewImageRectRotated(), {144, 0, 113, 300});
    ExpectRect(m.previewImageRect(), {50, 94, 300, 113});
    // The source rectangle is the crop in y-up pixels: rows 375..525 from the top are
    // 75..225 from the bottom.
    ExpectRect(m.imageFrameRect(), {0, 75, 400, 150});
}

TEST(PreviewRectsModel, PreviewOffsetBounds) {
    // Zoom 2 in x and y: the image (800 x 600) is wider and taller than the pane.
    PreviewRects m = Landscape();
    m.setPreviewZoom(2.0f);
    struct Case { float wanted; float x; float y; };
    const Case cases[] = {
        {0, 0, 0}, {100, 100, 100}, {150, 150, 150}, {199.5f, 199.5f, 150}, {1000, 200, 150}, {-1000, -200, -150},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.previewBoundedXOffset(c.wanted), c.x) << c.wanted;
        EXPECT_EQ(m.previewBoundedYOffset(c.wanted), c.y) << c.wanted;
    }
    // Dragged right, the image stops with its left edge at the pane's left edge.
    m.setPreviewOffset({5000, -5000});
    EXPECT_EQ(m.previewDrawingRect().x, 0);
    EXPECT_EQ(m.previewDrawingRect().y + m.previewDrawingRect().height, 300);

    // A 200 x 300 image zoomed 2x: 400 x 600, as wide as the pane, so x is held at 0.
    PreviewRects narrow = Prepared({0, 0, 400, 300}, {0, 0, 100, 75}, {200, 300});
    narrow.setPreviewZoom(2.0f);
    for (float x : {-300.0f, -1.0f, 1.0f, 300.0f}) EXPECT_EQ(narrow.previewBoundedXOffset(x), 0.0f) << x;
    EXPECT_EQ(narrow.previewBoundedYOffset(100.0f), 100.0f);
}

TEST(PreviewRectsModel, NavigatorOffsetBounds) {
    PreviewRects m = Landscape();
    // At the fit the red frame covers the thumbnail: every offset is 0.
    for (float x : {-30.0f, 30.0f}) EXPECT_EQ(m.boundedXOffset(x), 0.0f);
    m.setPreviewZoom(0.5f);  // red frame larger than the thumbnail
    EXPECT_EQ(m.boundedXOffset(30.0f), 0.0f);
    m.setPreviewZoom(2.0f);  // red frame (25, 18.5, 50, 38) on the thumbnail (0, 0, 100, 75)
    struct Case { float wanted; float x; float y; };
    const Case cases[] = {{10, 10, 10}, {30, 25, 18.5f}, {-10, -10, -10}, {-30, -25, -18.5f}};
    for (const Case& c : cases) {
        EXPECT_EQ(m.boundedXOffset(c.wanted), c.x) << c.wanted;
        EXPECT_EQ(m.boundedYOffset(c.wanted), c.y) << c.wanted;
    }
}

TEST(PreviewRectsModel, OffsetsStaySynchronised) {
    PreviewRects m = Landscape();
    m.setPreviewZoom(2.0f);
    // Thumbnail width 100 over image width 800: the red frame moves an eighth, against the image.
    m.setPreviewOffset({100, 50});
    EXPECT_EQ(m.previewOffset(), (PointD{100, 50}));
    EXPECT_EQ(m.navigatorOffset(), (PointD{-12.5, -6.25}));
    m.setNavigatorOffset({-12.5, -6.25});
    EXPECT_EQ(m.previewOffset(), (PointD{100, 50}));
    // A navigator offset past the thumbnail is bounded first, then carried over.
    m.setNavigatorOffset({40, 0});
    EXPECT_EQ(m.navigatorOffset(), (PointD{25, 0}));
    EXPECT_EQ(m.previewOffset(), (PointD{-200, 0}));
    // Zooming back to the fit bounds the navigator offset again and recentres the image.
    m.setPreviewZoom(1.0f);
    EXPECT_EQ(m.navigatorOffset(), (PointD{0, 0.5}));  // the half point of ResetDefaults
    EXPECT_EQ(m.previewOffset(), (PointD{0, 0}));       // held centred by the pane
}

TEST(PreviewRectsModel, QuarterTurnNavigatorOffset) {
    // Upright pane and navigator for the turned 600 x 800 image: fit scale 0.5, thumbnail 75 x 100.
    PreviewRects m = Prepared({0, 0, 300, 400}, {0, 0, 75, 100}, {800, 600}, 1);
    EXPECT_EQ(m.imageSizeRotated(), (SizeD{600, 800}));
    m.setPreviewZoom(2.0f);
    ExpectRect(m.navigatorImageRect(), {0, 0, 75, 100});
    m.setPreviewOffset({80, 40});
    EXPECT_EQ(m.previewOffset(), (PointD{80, 40}));
    // (80, 40) scaled by 75 / 600 is (10, 5); turned back a quarter (-90 deg) it is
    // (5, -10); negated (-5, 10).
    EXPECT_NEAR(m.navigatorOffset().x, -5, 1e-9);
    EXPECT_NEAR(m.navigatorOffset().y, 10, 1e-9);
    m.setNavigatorOffset(m.navigatorOffset());
    EXPECT_NEAR(m.previewOffset().x, 80, 1e-9);
    EXPECT_NEAR(m.previewOffset().y, 40, 1e-9);
}

TEST(PreviewRectsModel, TurnedOffsetsAreHeldAlongTheAxesOnShow) {
    // The 800 x 600 image turned in a 400 x 300 pane shows 600 x 800 at 0.375; at zoom
    // 1.5 it is 338 x 450: it fits the pane's width, and overflows its height by 75 on
    // each side. The offset is in the unturned frame; the pane holds the turned one.
    struct Case {
        int turns;
        PointD wanted, held;
    };
    const Case cases[] = {
        {1, {100, 100}, {75, 0}},    // shown as (100, -100): x fits, y held at -75
        {3, {100, 100}, {75, 0}},    // shown as (-100, 100): y held at 75
        {1, {-30, 50}, {-30, 0}},    // shown as (50, 30): only y is free
        // Upright in shape, 600 x 450 at 0.5 x 1.5: shown as (-100, -100), y held at -75.
        {2, {100, 100}, {100, 75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turns);
        PreviewRects m = Prepared({0, 0, 400, 300}, {0, 0, 100, 75}, {800, 600}, c.turns);
        m.setPreviewZoom(1.5f);
        m.setPreviewOffset(c.wanted);
        EXPECT_NEAR(m.previewOffset().x, c.held.x, 1e-9);
        EXPECT_NEAR(m.previewOffset().y, c.held.y, 1e-9);
        // The navigator describes the same place, and hands it back unchanged.
        const PointD before = m.previewOffset();
        m.setNavigatorOffset(m.navigatorOffset());
        EXPECT_NEAR(m.previewOffset().x, before.x, 1e-6);
        EXPECT_NEAR(m.previewOffset().y, before.y, 1e-6);
    }
}

// ---------------------------------------------------------------- two panes

TEST(TwoPaneRects, ResetShowsBothAndHalvesTheFrame) {
    HorizontalRects h;
    VerticalRects v;
    for (PreviewRects* m : {static_cast<PreviewRects*>(&h), static_cast<PreviewRects*>(&v)}) {
        m->toggleShows();
        m->reset();
        EXPECT_TRUE(m->showsPreview());
        EXPECT_TRUE(m->showsOriginal());
        m->toggleShows();
        EXPECT_TRUE(m->showsPreview());
        EXPECT_TRUE(m->showsOriginal());
        EXPECT_TRUE(m->topTitleStringID().isEmpty());
        EXPECT_EQ(m->previewZoom(), 1.0f);
        EXPECT_FALSE(m->isSplitView());
    }
    EXPECT_TRUE(h.isHorizontal());
    EXPECT_FALSE(v.isHorizontal());
    EXPECT_FALSE(PreviewRects().isHorizontal());
    h.setPreviewFrameRect({3, 4, 400, 301});
    v.setPreviewFrameRect({3, 4, 401, 300});
    ExpectRect(h.previewFrameRect(), {3, 4, 400, 150});
    ExpectRect(v.previewFrameRect(), {3, 4, 200, 300});
}

TEST(TwoPaneRects, ZoomToFitAndPaneCentres) {
    // One above the other: pane 400 x 300 (of 400 x 601), the 600 x 600 image at 0.5 is
    // 300 x 300; it fills the width at 4/3.
    auto h = Prepared<HorizontalRects>({0, 0, 400, 601}, {0, 0, 100, 100}, {600, 600});
    EXPECT_EQ(h.zoomToFit(), float(400.0 / 300.0));
    EXPECT_EQ(h.getCenterScreenOriginal(), (PointD{200, 150}));
    EXPECT_EQ(h.getCenterScreenCorrected(), (PointD{200, 451}));
    // Side by side: pane 400 x 300 (of 801 x 300), the 800 x 400 image at 0.5 is 400 x 200;
    // it fills the height at 1.5.
    auto v = Prepared<VerticalRects>({0, 0, 801, 300}, {0, 0, 100, 100}, {800, 400});
    EXPECT_EQ(v.zoomToFit(), 1.5f);
    EXPECT_EQ(v.getCenterScreenOriginal(), (PointD{200, 150}));
    EXPECT_EQ(v.getCenterScreenCorrected(), (PointD{601, 150}));
    // Taken at the current zoom.
    v.setPreviewZoom(1.5f);
    EXPECT_EQ(v.zoomToFit(), 1.0f);
}

TEST(TwoPaneRects, DrawingAndSourceCutToThePane) {
    // Side by side, pane 400 x 300, the 800 x 600 image at 1:1 overhangs by a quarter on each side.
    auto v = Prepared<VerticalRects>({0, 0, 800, 300}, {0, 0, 100, 75}, {800, 600});
    v.setPreviewZoom(2.0f);
    ExpectRect(v.getCroppedRelativeMargins(), {0.25, 0.25, 0.25, 0.25});
    ExpectRect(v.originalDrawingRect(), {0, 0, 400, 300});
    ExpectRect(v.previewDrawingRect(), {0, 0, 400, 300});
    ExpectRect(v.imageFrameRect(), {200, 150, 400, 300});
    // Moved right by 100: the pane shows image columns 100..500.
    v.setPreviewOffset({100, 0});
    ExpectRect(v.getCroppedRelativeMargins(), {0.125, 0.25, 0.375, 0.25});
    ExpectRect(v.originalDrawingRect(), {0, 0, 400, 300});
    ExpectRect(v.imageFrameRect(), {100, 150, 400, 300});
}

TEST(TwoPaneRects, DrawingCutWithAQuarterTurn) {
    // Pane 300 x 400 holds the turned image (600 x 800 at 1:1); the unturned drawing
    // rectangle is turned about the pane's centre (150, 200), cut, and turned back.
    auto v = Prepared<VerticalRects>({0, 0, 600, 400}, {0, 0, 75, 100}, {800, 600}, 1);
    v.setPreviewZoom(2.0f);
    v.setPreviewOffset({60, 0});
    ExpectRect(v.getCroppedRelativeMargins(), {0.175, 0.25, 0.325, 0.25}, 1e-12);
    ExpectRect(v.originalDrawingRect(), {-50, 50, 400, 300}, 1e-9);
    ExpectRect(v.imageFrameRect(), {140, 150, 400, 300}, 1e-9);
}

// ---------------------------------------------------------------- degenerate frames

bool Finite(RectD r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

TEST(PreviewRectsDegenerate, EmptyFramesAndImagesGiveEmptyResults) {
    struct Case { const char* name; RectD pane; RectD navigator; SizeD image; };
    const Case cases[] = {
        {"nothing set", {}, {}, {}},
        {"empty pane", {}, {0, 0, 100, 75}, {800, 600}},
        {"pane without height", {0, 0, 400, 0}, {0, 0, 100, 75}, {800, 600}},
        {"empty navigator", {0, 0, 400, 300}, {}, {800, 600}},
        {"empty image", {0, 0, 400, 300}, {0, 0, 100, 75}, {}},
        {"image without width", {0, 0, 400, 300}, {0, 0, 100, 75}, {0, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewRects single = Prepared(c.pane, c.navigator, c.image);
        auto h = Prepared<HorizontalRects>(c.pane, c.navigator, c.image, 1);
        auto v = Prepared<VerticalRects>(c.pane, c.navigator, c.image, 1);
        for (PreviewRects* m : {&single, static_cast<PreviewRects*>(&h), static_cast<PreviewRects*>(&v)}) {
            for (float zoom : {1.0f, 2.0f}) {
                m->setPreviewZoom(zoom);
                m->setPreviewOffset({50, -50});
                EXPECT_TRUE(std::isfinite(m->previewOffset().x) && std::isfinite(m->previewOffset().y));
                EXPECT_TRUE(std::isfinite(m->navigatorOffset().x) && std::isfinite(m->navigatorOffset().y));
                m->setNavigatorOffset({5, -5});
                EXPECT_TRUE(std::isfinite(m->previewOffset().x) && std::isfinite(m->previewOffset().y));
                EXPECT_TRUE(std::isfinite(m->redFrameScale()));
                EXPECT_TRUE(std::isfinite(m->zoomToFit()));
                for (RectD r : {m->previewImageRect(), m->previewDrawingRect(), m->originalDrawingRect(),
                                m->imageFrameRect(), m->navigatorImageRect(), m->redFrameRect(),
                                m->redOffsetRect(), m->getCroppedRelativeMargins()})
                    EXPECT_TRUE(Finite(r));
            }
        }
    }
}

TEST(PreviewRectsDegenerate, SpecificEmptyResults) {
    // An empty pane: no fit scale, an empty image rectangle, no offsets, no red frame scale.
    PreviewRects m = Prepared({}, {0, 0, 100, 75}, {800, 600});
    m.setPreviewZoom(2.0f);
    EXPECT_EQ(m.previewScale(), 0.0f);
    ExpectRect(m.previewImageRectRotated(), {0, 0, 0, 0});
    EXPECT_EQ(m.redFrameScale(), 0.0f);
    m.setNavigatorOffset({10, 10});
    EXPECT_EQ(m.previewOffset(), (PointD{0, 0}));
    // An empty navigator: the preview offset is kept, the navigator offset is zero.
    PreviewRects n = Prepared({0, 0, 400, 300}, {}, {800, 600});
    n.setPreviewZoom(2.0f);
    n.setPreviewOffset({100, 50});
    EXPECT_EQ(n.previewOffset(), (PointD{100, 50}));
    EXPECT_EQ(n.navigatorOffset(), (PointD{0, 0}));
    // Two panes without an image: no fit zoom, no margins.
    auto h = Prepared<HorizontalRects>({0, 0, 400, 600}, {0, 0, 100, 75}, {});
    EXPECT_EQ(h.zoomToFit(), 0.0f);
    ExpectRect(h.getCroppedRelativeMargins(), {0, 0, 0, 0});
    // Fit sizes of an empty cell or a zero aspect; the scale of an empty image.
    EXPECT_EQ(PreviewRects::sizeFitToRect({0, 0, 300, 0}, 0.5), (SizeD{}));
    EXPECT_EQ(PreviewRects::sizeAutorotatedFitToRect({0, 0, 300, 200}, 0), (SizeD{}));
    EXPECT_EQ(PreviewRects::sizeFitToRect({0, 0, 0, 0}, 1.0), (SizeD{}));
    EXPECT_EQ(PreviewRects::scaleFactorForSize({0, 0}, {0, 0, 0, 0}), 0.0f);
    EXPECT_EQ(PreviewRects::scaleFactorForSize({800, 600}, {0, 0, 0, 0}), 0.0f);
    EXPECT_EQ(PreviewRects::scaleFactorForSize({0, 0}, {0, 0, 10, 10}), 1.0f);
}

} // namespace

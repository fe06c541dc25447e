// The preview widget on the offscreen platform. The "before" image is one colour and
// the installed corrected bitmap another, so every pixel of a rendering tells which
// image (or the white split line, or the background) is there.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QSlider>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/Preview.h"
#include "editor/PresetsController.h"
#include "editor/PreviewHost.h"
#include "editor/PreviewRects.h"
#include "editor/ZentrovaParams.h"
#include "editor/tests/WidgetTestApp.h"
#include "pipeline/PrecalcParams.h"
#include "pipeline/Stages.h"

#include <thread>
#include <condition_variable>
#include <mutex>

namespace {

const QColor kBefore(30, 60, 200);
const QColor kAfter(40, 200, 60);
const QColor kFullAfter(220, 120, 20);

Bitmap Solid(int w, int h, const QColor& c) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.pixels.resize(b.ByteCount());
    for (size_t i = 0; i < b.pixels.size(); i += 4) {
        b.pixels[i] = static_cast<uint8_t>(c.red());
        b.pixels[i + 1] = static_cast<uint8_t>(c.green());
        b.pixels[i + 2] = static_cast<uint8_t>(c.blue());
        b.pixels[i + 3] = 255;
    }
    return b;
}

struct ZoomCall {
    float factor;
    bool stepIn;
    bool operator==(const ZoomCall&) const = default;
};

struct FakeHost : PreviewHost {
    std::vector<ZoomCall> zooms;
    int next = 0, prev = 0;
    // What the print's crop-and-turn saw.
    int createCalls = 0;
    bool paintingWhenCreated = true;
    bool busyCursorWhenCreated = false;
    const QImage* page = nullptr;

    void zoomRelative(float factor, bool stepIn) override { zooms.push_back({factor, stepIn}); }
    QString stringFromStringTableID(const QString& key) const override { return QStringLiteral("text of ") + key; }
    void toNext() override { ++next; }
    void toPrev() override { ++prev; }
    std::unique_ptr<Bitmap> createCropRotatedBitmapImageRepWithCurrentSettings(const Bitmap& source) override {
        ++createCalls;
        paintingWhenCreated = page && page->paintingActive();
        const QCursor* c = QGuiApplication::overrideCursor();
        busyCursorWhenCreated = c && c->shape() == Qt::WaitCursor;
        return std::make_unique<Bitmap>(source);
    }
};

enum class Layout { Single, Split, SideBySide, OneAboveTheOther };

class PreviewViewTest : public ::testing::Test {
protected:
    // A view of `vw` x `vh` points showing an image of `iw` x `ih` pixels.
    void init(Layout layout, int vw, int vh, int iw, int ih, bool splitterHor = false) {
        view.resize(vw, vh);
        view.setPlugin(&host);
        ASSERT_TRUE(view.driver()->initImage(Solid(iw, ih, kBefore)));
        view.driver()->setCorrectedImage(std::make_shared<const Bitmap>(Solid(iw, ih, kAfter)));
        switch (layout) {
        case Layout::Single:
        case Layout::Split: model = std::make_unique<PreviewRects>(); break;
        case Layout::SideBySide: model = std::make_unique<VerticalRects>(); break;
        case Layout::OneAboveTheOther: model = std::make_unique<HorizontalRects>(); break;
        }
        model->setPreviewFrameRect({0, 0, double(vw), double(vh)});
        model->setNavigatorFrameRect({0, 0, 100, 100});
        model->setImageSize({double(iw), double(ih)});
        model->setSplitView(layout == Layout::Split);
        model->setSplitterHor(splitterHor);
        view.setModel(model.get());
    }

    QImage render() { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    void mouse(QEvent::Type type, QPointF qtPos, Qt::MouseButtons buttons) {
        QMouseEvent e(type, qtPos, view.mapToGlobal(qtPos), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &e);
    }
    void press(QPointF p) { mouse(QEvent::MouseButtonPress, p, Qt::LeftButton); }
    void move(QPointF p) { mouse(QEvent::MouseMove, p, Qt::LeftButton); }
    void release(QPointF p) { mouse(QEvent::MouseButtonRelease, p, Qt::NoButton); }

    FakeHost host;
    std::unique_ptr<PreviewRects> model;
    Preview view;
};

// "#rrggbb", so that a failure names both colours.
std::string Describe(QColor c) { return c.name().toStdString(); }

#define EXPECT_PIXEL(image, x, y, colour) \
    EXPECT_EQ(Describe((image).pixelColor((x), (y))), Describe(colour)) << "at " << (x) << ", " << (y)

// ---------------------------------------------------------------- layouts

struct Probe {
    int x, y;
    QColor colour;
};
struct LayoutCase {
    const char* name;
    Layout layout;
    int vw, vh;
    bool splitterHor;
    std::vector<Probe> probes;
};

TEST_F(PreviewViewTest, EachLayoutDrawsBeforeAndAfterWhereTheyBelong) {
    const QColor white(255, 255, 255);
    const std::vector<LayoutCase> cases = {
        // The vertical line at 0.5 of 200 points covers column 100.
        {"vertical split", Layout::Split, 200, 200, false,
         {{0, 0, kBefore}, {99, 100, kBefore}, {100, 0, white}, {100, 199, white}, {101, 100, kAfter},
          {199, 199, kAfter}}},
        // The horizontal line lies at y = 100 up, row 99 from the top.
        {"horizontal split", Layout::Split, 200, 200, true,
         {{100, 0, kBefore}, {100, 98, kBefore}, {0, 99, white}, {199, 99, white}, {100, 100, kAfter},
          {100, 199, kAfter}}},
        // The second pane starts one point after the first one's 200.
        {"side by side", Layout::SideBySide, 400, 200, false,
         {{0, 100, kBefore}, {199, 100, kBefore}, {201, 100, kAfter}, {399, 100, kAfter}}},
        {"one above the other", Layout::OneAboveTheOther, 200, 400, false,
         {{100, 0, kBefore}, {100, 150, kBefore}, {100, 200, kAfter}, {100, 399, kAfter}}},
        {"single", Layout::Single, 200, 200, false, {{0, 0, kAfter}, {100, 100, kAfter}, {199, 199, kAfter}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        init(c.layout, c.vw, c.vh, 200, 200, c.splitterHor);
        const QImage image = render();
        for (const Probe& p : c.probes) EXPECT_PIXEL(image, p.x, p.y, p.colour);
    }
}

TEST_F(PreviewViewTest, TheSingleViewShowsBeforeWhilePressedAndAfterOnRelease) {
    init(Layout::Single, 200, 200, 200, 200);
    EXPECT_PIXEL(render(), 50, 50, kAfter);
    press({50, 50});
    EXPECT_PIXEL(render(), 50, 50, kBefore);
    EXPECT_TRUE(view.isPanning());
    release({50, 50});
    EXPECT_PIXEL(render(), 50, 50, kAfter);
    EXPECT_FALSE(view.isPanning());
    // A release without a press of its own toggles nothing.
    release({50, 50});
    EXPECT_PIXEL(render(), 50, 50, kAfter);

    // Zoomed in, a drag pans by the mouse's way (y up), announcing each step and the end.
    view.setPreviewZoom(2.0f);
    QSignalSpy nav(&view, &Preview::navChanged);
    press({100, 100});
    EXPECT_EQ(nav.count(), 0);
    move({110, 95});
    move({120, 90});
    EXPECT_EQ(model->previewOffset(), (PointD{20, 10}));
    release({120, 90});
    EXPECT_EQ(nav.count(), 3);
    EXPECT_EQ(model->previewOffset(), (PointD{20, 10}));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------- mouse on the split line

TEST_F(PreviewViewTest, APressWithinTenPointsOfTheLineDragsItFartherAwayPans) {
    struct Case {
        bool hor;
        QPointF at;  // Qt coordinates; the line is at x = 100, or y = 100 up (row 100 from the top)
        bool splitter;
    };
    const std::vector<Case> cases = {
        {false, {109, 50}, true}, {false, {110, 50}, false}, {false, {91, 50}, true}, {false, {90, 50}, false},
        {true, {50, 91}, true},   {true, {50, 90}, false},   {true, {50, 109}, true}, {true, {50, 110}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hor ? "horizontal" : "vertical") + " line, press at " +
                     std::to_string(c.at.x()) + ", " + std::to_string(c.at.y()));
        init(Layout::Split, 200, 200, 200, 200, c.hor);
        const Qt::CursorShape split = c.hor ? Qt::SizeVerCursor : Qt::SizeHorCursor;
        // Hovering shows the split cursor exactly where a press would grab the line.
        mouse(QEvent::MouseMove, c.at, Qt::NoButton);
        EXPECT_EQ(view.cursor().shape(), c.splitter ? split : Qt::ArrowCursor);
        press(c.at);
        EXPECT_EQ(view.isDraggingSplitter(), c.splitter);
        EXPECT_EQ(view.isPanning(), !c.splitter);
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        const Qt::CursorShape expected = c.splitter ? split : Qt::ClosedHandCursor;
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), expected);
        release(c.at);
        EXPECT_FALSE(view.isDraggingSplitter());
        EXPECT_FALSE(view.isPanning());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(PreviewViewTest, DraggingTheLinePastTheImageStopsAtItsEdge) {
    // A 100-pixel image in a 200-point view lies between 50 and 150.
    init(Layout::Split, 200, 200, 100, 100);
    QSignalSpy nav(&view, &Preview::navChanged);
    press({100, 100});
    ASSERT_TRUE(view.isDraggingSplitter());
    move({190, 100});
    EXPECT_DOUBLE_EQ(view.getSplitterPos().x, 0.75);
    QImage image = render();
    EXPECT_PIXEL(image, 149, 100, kBefore);
    move({-20, 100});
    EXPECT_DOUBLE_EQ(view.getSplitterPos().x, 0.25);
    move({120, 100});
    EXPECT_DOUBLE_EQ(view.getSplitterPos().x, 0.6);
    image = render();
    EXPECT_PIXEL(image, 119, 100, kBefore);
    EXPECT_PIXEL(image, 120, 100, QColor(255, 255, 255));
    EXPECT_PIXEL(image, 121, 100, kAfter);
    EXPECT_EQ(nav.count(), 3);
    release({120, 100});
    EXPECT_EQ(view.getSplitterPos().y, 0.5);
}

TEST_F(PreviewViewTest, ATurnedSplitDrawsTurnedAndSnapMovesTheLineToTheImagesLeftEdge) {
    // A 200 x 100 image in a 200 x 200 view, turned a quarter: 100 wide and 200 high,
    // from x = 50 to 150.
    init(Layout::Split, 200, 200, 200, 100);
    model->setCropSettings(CropSettings(1));
    view.snapSplitter();
    EXPECT_DOUBLE_EQ(view.getSplitterPos().x, 0.25);

    QImage image = render();
    EXPECT_EQ(model->cropSettings().canvas_orientation, 1);  // drawing keeps the turn
    const QColor background = image.pixelColor(25, 10);
    EXPECT_NE(Describe(background), Describe(kAfter));
    EXPECT_NE(Describe(background), Describe(kBefore));
    EXPECT_PIXEL(image, 25, 100, background);
    EXPECT_PIXEL(image, 50, 100, QColor(255, 255, 255));
    EXPECT_PIXEL(image, 100, 100, kAfter);
    EXPECT_PIXEL(image, 100, 2, kAfter);    // the turned image is the view's height
    EXPECT_PIXEL(image, 100, 197, kAfter);
    EXPECT_PIXEL(image, 175, 100, background);  // and no wider than 100

    // The line in the middle of the turned image: "before" left of it, on the image.
    view.setSplitterPos({0.5, 0.5});
    image = render();
    EXPECT_PIXEL(image, 75, 20, kBefore);
    EXPECT_PIXEL(image, 100, 20, QColor(255, 255, 255));
    EXPECT_PIXEL(image, 125, 180, kAfter);
    EXPECT_PIXEL(image, 40, 100, background);

    // Zoomed in so far that the image starts left of the view: the line goes to 0
    // and the negative edge is reported.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler old = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg) warnings << text;
        });
    view.setPreviewZoom(3.0f);
    view.snapSplitter();
    qInstallMessageHandler(old);
    EXPECT_EQ(view.getSplitterPos().x, 0.0);
    EXPECT_TRUE(warnings.contains(QStringLiteral("visibleImageRect.x negative"))) << warnings.join('|').toStdString();
}

// ---------------------------------------------------------------- quarter turns

// Four quadrants of distinct colours (top left, top right, bottom left, bottom right),
// so that each quarter turn of the picture looks different.
using Quads = std::array<QColor, 4>;
const Quads kAfterQuads{QColor(220, 40, 40), QColor(40, 200, 60), QColor(40, 60, 220), QColor(230, 220, 40)};
const Quads kBeforeQuads{QColor(40, 220, 220), QColor(210, 40, 210), QColor(150, 150, 150), QColor(20, 20, 20)};

Bitmap Quadrants(int w, int h, const Quads& c) {
    Bitmap b = Solid(w, h, c[0]);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QColor& q = c[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            uint8_t* p = b.Row(y) + x * 4;
            p[0] = uint8_t(q.red());
            p[1] = uint8_t(q.green());
            p[2] = uint8_t(q.blue());
        }
    return b;
}

QImage QuadrantsImage(int w, int h, const Quads& c) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixelColor(x, y, c[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)]);
    return image;
}

// Where a `w` x `h` picture turned `turns` quarters fits in `pane` (Qt coordinates),
// centred, as a whole-pixel rectangle.
QRect FitTurned(int w, int h, int turns, QRectF pane) {
    if (turns % 2) std::swap(w, h);
    const double k = std::min(pane.width() / w, pane.height() / h);
    const QSizeF size(std::round(w * k), std::round(h * k));
    return QRectF(pane.center() - QPointF(size.width() / 2, size.height() / 2), size).toAlignedRect();
}

// The mean difference per channel between `shot` inside `part` and `picture` turned
// `turns` quarters clockwise and scaled onto `shown` (both in the shot's coordinates).
double MeanDifference(const QImage& shot, QRect part, const QImage& picture, int turns, QRect shown) {
    const QImage expected = picture.transformed(QTransform().rotate(90.0 * turns))
                                .scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    part &= shown;
    double sum = 0;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x) {
            const QColor a = shot.pixelColor(x, y), b = expected.pixelColor(x - shown.x(), y - shown.y());
            sum += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        }
    const double n = 3.0 * part.width() * part.height();
    return n > 0 ? sum / n : 1e9;
}

// Where the colour along a row (or a column) of `shot` first changes from what it is
// at `from`: the quadrants' meeting line.
int FirstChange(const QImage& shot, bool alongRow, int line, int from) {
    const auto at = [&](int i) { return alongRow ? shot.pixelColor(i, line) : shot.pixelColor(line, i); };
    const QColor start = at(from);
    const int end = alongRow ? shot.width() : shot.height();
    for (int i = from + 1; i < end; ++i)
        if (at(i) != start) return i;
    return -1;
}

TEST_F(PreviewViewTest, EveryLayoutShowsBothImagesTurnedByTheGeometrysQuarterTurns) {
    constexpr int kVW = 240, kVH = 200, kIW = 300, kIH = 200;
    const QImage after = QuadrantsImage(kIW, kIH, kAfterQuads), before = QuadrantsImage(kIW, kIH, kBeforeQuads);
    // One part of the view compared with one image; `pane` is where that image fits.
    struct Part {
        bool before;
        QRectF pane;
        QRect keep;  // the part of the fitted picture to compare (inset from cuts and edges)
    };
    struct Case {
        const char* name;
        Layout layout;
        bool splitterHor;
        bool pressed;  // the single view while the mouse is held on it
        std::vector<Part> parts;
    };
    const QRect all(0, 0, kVW, kVH);
    const Case cases[] = {
        {"single", Layout::Single, false, false, {{false, all, all}}},
        {"single, held", Layout::Single, false, true, {{true, all, all}}},
        // The line at x = 120: "before" on its left, the corrected image on its right.
        {"split", Layout::Split, false, false, {{true, all, QRect(0, 0, 117, kVH)}, {false, all, QRect(123, 0, 117, kVH)}}},
        // The line at row 99: "before" above, the corrected image below.
        {"split across", Layout::Split, true, false,
         {{true, all, QRect(0, 0, kVW, 96)}, {false, all, QRect(0, 103, kVW, 97)}}},
        {"side by side", Layout::SideBySide, false, false,
         {{true, QRectF(0, 0, 120, kVH), all}, {false, QRectF(121, 0, 120, kVH), all}}},
        {"one above the other", Layout::OneAboveTheOther, false, false,
         {{true, QRectF(0, -1, kVW, 100), all}, {false, QRectF(0, 100, kVW, 100), all}}},
    };
    for (const Case& c : cases) {
        for (int turns = 0; turns < 4; ++turns) {
            SCOPED_TRACE(std::string(c.name) + ", turns " + std::to_string(turns));
            init(c.layout, kVW, kVH, kIW, kIH, c.splitterHor);
            ASSERT_TRUE(view.driver()->initImage(Quadrants(kIW, kIH, kBeforeQuads)));
            view.driver()->setCorrectedImage(std::make_shared<const Bitmap>(Quadrants(kIW, kIH, kAfterQuads)));
            model->setCropSettings(CropSettings(turns));
            if (c.pressed) press({120, 100});
            const QImage shot = render();
            if (c.pressed) release({120, 100});
            for (const Part& part : c.parts) {
                const QRect shown = FitTurned(kIW, kIH, turns, part.pane);
                const QRect keep = (part.keep & shown).adjusted(3, 3, -3, -3);
                ASSERT_FALSE(keep.isEmpty());
                const QImage& picture = part.before ? before : after;
                for (int k = 0; k < 4; ++k) {
                    const double d = MeanDifference(shot, keep, picture, k, shown);
                    if (k == turns)
                        EXPECT_LT(d, 8.0) << (part.before ? "before" : "after") << " as turned";
                    else
                        EXPECT_GT(d, 40.0) << (part.before ? "before" : "after") << " looks turned " << k;
                }
                // The other image is not what is shown there.
                EXPECT_GT(MeanDifference(shot, keep, part.before ? after : before, turns, shown), 40.0);
            }
        }
    }
}

TEST_F(PreviewViewTest, ADragMovesTheTurnedPictureWithTheMouse) {
    for (int turns = 0; turns < 4; ++turns) {
        SCOPED_TRACE(turns);
        init(Layout::Single, 240, 200, 300, 200);
        ASSERT_TRUE(view.driver()->initImage(Quadrants(300, 200, kBeforeQuads)));
        view.driver()->setCorrectedImage(std::make_shared<const Bitmap>(Quadrants(300, 200, kAfterQuads)));
        model->setCropSettings(CropSettings(turns));
        view.setPreviewZoom(3.0f);
        // The quadrants meet in the middle of the view.
        QImage shot = render();
        EXPECT_NEAR(FirstChange(shot, true, 30, 0), 120, 1);
        EXPECT_NEAR(FirstChange(shot, false, 30, 0), 100, 1);

        press({100, 100});
        move({115, 90});
        move({130, 80});  // 30 right and 20 up on the screen
        release({130, 80});
        shot = render();
        EXPECT_NEAR(FirstChange(shot, true, 30, 0), 150, 1);
        EXPECT_NEAR(FirstChange(shot, false, 30, 0), 80, 1);

        // Dragged far past the edge, the picture's edge stops at the view's edge.
        press({100, 100});
        move({1100, 1100});
        release({1100, 1100});
        shot = render();
        const QColor corner = shot.pixelColor(0, 0);
        EXPECT_EQ(Describe(shot.pixelColor(1, 1)), Describe(corner));
        EXPECT_TRUE(std::find(kAfterQuads.begin(), kAfterQuads.end(), corner) != kAfterQuads.end())
            << Describe(corner);
        // The top-left corner of the view shows the turned picture's top-left quadrant.
        const QImage turned = QuadrantsImage(300, 200, kAfterQuads).transformed(QTransform().rotate(90.0 * turns));
        EXPECT_EQ(Describe(corner), Describe(turned.pixelColor(0, 0)));
    }
}

TEST_F(PreviewViewTest, TheSplitLineAndItsGrabFollowTheTurnedPicture) {
    // A 300 x 200 picture in a 240 x 200 view turned a quarter: 133 wide, from x = 53.
    init(Layout::Split, 240, 200, 300, 200);
    model->setCropSettings(CropSettings(1));
    view.snapSplitter();
    const RectD visible = view.getVisibleRect();
    EXPECT_NEAR(visible.x, 53.5, 1);
    EXPECT_NEAR(visible.width, 133, 1);
    EXPECT_NEAR(visible.height, 200, 1);
    EXPECT_NEAR(view.getSplitterPos().x * 240, visible.x, 1e-9);
    // Dragging the line past the turned picture's right edge stops it there.
    const double x = view.getSplitterPos().x * 240;
    press({x + 2, 100});
    ASSERT_TRUE(view.isDraggingSplitter());
    move({230, 100});
    release({230, 100});
    EXPECT_NEAR(view.getSplitterPos().x * 240, visible.x + visible.width, 1e-9);
}

// ---------------------------------------------------------------- zoom, wheel, gestures

TEST_F(PreviewViewTest, ZoomUpdatesTheLabelTheSliderAndTheNavigator) {
    init(Layout::Single, 200, 200, 200, 200);
    view.driver()->setOriginalScalingFactor(0.5f);  // the full size is 400 pixels wide
    QLabel title, zoom;
    QSlider slider;
    view.setTopTitle(&title);
    view.setZoomLabel(&zoom);
    view.setModel(model.get(), &slider);
    EXPECT_EQ(title.text(), QStringLiteral("text of ") + model->topTitleStringID());
    EXPECT_EQ(slider.maximum(), 4);  // 2 / (1 x 0.5)

    QSignalSpy nav(&view, &Preview::navChanged);
    view.setPreviewZoom(2.0f);
    EXPECT_EQ(zoom.text(), QStringLiteral("100.0% "));
    EXPECT_EQ(nav.count(), 1);
    EXPECT_FLOAT_EQ(view.getActualZoom(), 1.0f);
    EXPECT_FLOAT_EQ(view.getPreviewZoomForActualZoom(0.5f), 1.0f);

    // The fit frame keeps the "before" image's aspect, turned or not.
    init(Layout::Single, 200, 200, 200, 100);
    EXPECT_EQ(view.getFitToWindowImageFrame(CropSettings(0)), (RectD{0, 50, 200, 100}));
    EXPECT_EQ(view.getFitToWindowImageFrame(CropSettings(1)), (RectD{50, 0, 100, 200}));

    // Zooming in keeps the split line on the part of the image on show.
    init(Layout::Split, 200, 200, 200, 200);
    view.setSplitterPos({0.45, 0.55});
    view.setPreviewZoom(3.0f);
    EXPECT_EQ(view.getSplitterPos(), (PointD{0.45, 0.55}));
    view.setSplitterPos({0.1, 0.5});
    view.setPreviewZoom(3.0f);
    // The centre of the shown third, up to the thumbnail's rounding to whole points.
    EXPECT_NEAR(view.getSplitterPos().x, 0.5, 0.01);
    EXPECT_NEAR(view.getSplitterPos().y, 0.5, 0.01);

    // The two-pane layouts have no title.
    VerticalRects sideBySide;
    view.setModel(&sideBySide);
    EXPECT_TRUE(title.text().isEmpty());
}

TEST_F(PreviewViewTest, WheelNotchesZoomByStepsPinchesByTheirFactorAndHorizontalBurstsSwipe) {
    struct Step {
        QPoint angle;
        Qt::ScrollPhase phase = Qt::NoScrollPhase;
        double pinch = 0;  // non-zero: a pinch of this magnification instead of a wheel event
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<ZoomCall> zooms;
        int next, prev;
    };
    const std::vector<Case> cases = {
        {"notch up", {{{0, 120}}}, {{0, true}}, 0, 0},
        {"notch down", {{{0, -120}}}, {{0, false}}, 0, 0},
        {"two notches at once", {{{0, 240}}}, {{0, true}, {0, true}}, 0, 0},
        {"a fine wheel adds up to one notch", {{{0, 40}}, {{0, 40}}, {{0, 40}}}, {{0, true}}, 0, 0},
        {"a turn of direction starts afresh", {{{0, 60}}, {{0, -60}}, {{0, 60}}}, {}, 0, 0},
        {"pinch", {{{}, Qt::NoScrollPhase, 0.25}}, {{1.25f, false}}, 0, 0},
        {"swipe right",
         {{{0, 0}, Qt::ScrollBegin}, {{90, 5}, Qt::ScrollUpdate}, {{80, 0}, Qt::ScrollUpdate}, {{0, 0}, Qt::ScrollEnd}},
         {},
         1,
         0},
        {"swipe left",
         {{{0, 0}, Qt::ScrollBegin}, {{-90, 0}, Qt::ScrollUpdate}, {{0, 0}, Qt::ScrollEnd}},
         {},
         0,
         1},
        {"a vertical burst zooms and does not swipe",
         {{{0, 0}, Qt::ScrollBegin}, {{10, 130}, Qt::ScrollUpdate}, {{0, 0}, Qt::ScrollEnd}},
         {{0, true}},
         0,
         0},
        {"horizontal wheel without phases", {{{120, 0}}}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost fresh;
        Preview local;  // no remainder of an earlier case
        local.resize(200, 200);
        local.setPlugin(&fresh);
        for (const Step& s : c.steps) {
            if (s.pinch != 0) {
                QNativeGestureEvent e(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                                      QPointF(50, 50), QPointF(50, 50), QPointF(50, 50), s.pinch, QPointF());
                QCoreApplication::sendEvent(&local, &e);
            } else {
                QWheelEvent e(QPointF(50, 50), QPointF(50, 50), QPoint(), s.angle, Qt::NoButton, Qt::NoModifier,
                              s.phase, false);
                QCoreApplication::sendEvent(&local, &e);
            }
        }
        EXPECT_EQ(fresh.zooms.size(), c.zooms.size());
        for (size_t i = 0; i < std::min(fresh.zooms.size(), c.zooms.size()); ++i) {
            EXPECT_FLOAT_EQ(fresh.zooms[i].factor, c.zooms[i].factor);
            EXPECT_EQ(fresh.zooms[i].stepIn, c.zooms[i].stepIn);
        }
        EXPECT_EQ(fresh.next, c.next);
        EXPECT_EQ(fresh.prev, c.prev);
    }
}

// ---------------------------------------------------------------- the full-size images

constexpr int kToneDelta = 30;

// A stand-in tone stage that raises every red sample, so the corrected colour of
// each image is known.
int RaiseRed(ZentrovaImageTransfer* image, void*, float, int, TINTCORRECTION, float, int, int, int, AGGRESSIVENESS,
             int, int*, int, float, CONTRASTMODE, int, BIASCURVE, float, int, float, int, SKINTONEVERSION, float, int,
             DCFMODE, int, int) {
    for (int y = 0; y < image->height; ++y) {
        auto* row = static_cast<uint8_t*>(image->data[0]) + static_cast<size_t>(y) * image->rowBytes;
        for (int x = 0; x < image->width; ++x) {
            uint8_t& r = row[static_cast<size_t>(x) * image->columnBytes];
            r = static_cast<uint8_t>(std::min(255, r + kToneDelta));
        }
    }
    return 0;
}

QColor Raised(const QColor& c) { return QColor(std::min(255, c.red() + kToneDelta), c.green(), c.blue()); }

TEST_F(PreviewViewTest, PastTheThresholdTheFullSizeImagesAreDrawnAndAHeldRunFallsBackToThePreviewSize) {
    const QColor fullBefore(120, 30, 150);
    const ToneEngineEntry oldTone = SetToneEngineForTesting(RaiseRed);
    Bitmap preview = Solid(100, 100, kBefore);
    init(Layout::Split, 100, 100, 100, 100);
    ZentrovaImageTransfer t{};
    t.width = t.height = 100;
    t.rowBytes = static_cast<int32_t>(preview.BytesPerRow());
    t.columnBytes = 4;
    for (int i = 0; i < 3; ++i) t.data[i] = preview.pixels.data() + i;
    PrecalcParams cache;
    ASSERT_TRUE(cache.precalculateParams(&t, &t, -1, nullptr, true, nullptr, true, false, false, false));
    PresetsController controller;
    auto preset = std::make_shared<ZentrovaParams>();
    preset->setName(QStringLiteral("Manual"));
    preset->setUsesExposure(true);
    preset->setExposure(5);
    preset->setOpacity(100);
    controller.addObject(preset);
    PreviewDriver& driver = *view.driver();
    driver.setPresetsController(&controller);
    driver.setPrecalcParams(&cache);
    ASSERT_TRUE(driver.initImage(preview));
    ASSERT_TRUE(driver.initImageFull(Solid(200, 200, fullBefore)));
    driver.setOriginalScalingFactor(0.5f);
    driver.applyCorrection(true);

    // Twice the preview size: beyond zoom 2 the full-size run starts.
    view.setPreviewZoom(3.0f);
    driver.waitForWorker();
    driver.deliverFinishedRuns();
    ASSERT_TRUE(driver.corrFullReady());
    QImage image = render();
    // The line at 50 splits the full-size "before" from the full-size corrected image.
    EXPECT_PIXEL(image, 25, 50, fullBefore);
    EXPECT_PIXEL(image, 50, 50, QColor(255, 255, 255));
    EXPECT_PIXEL(image, 75, 50, Raised(fullBefore));

    // While another thread holds the full-size mutex, the paint does not wait: it
    // shows the preview-size images.
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    std::thread holder([&] {
        std::lock_guard full(driver.mutexAccessToFullImage());
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return held; });
    }
    image = render();
    {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    }
    holder.join();
    EXPECT_PIXEL(image, 25, 50, kBefore);
    EXPECT_PIXEL(image, 75, 50, Raised(kBefore));

    // A print on a page larger than the preview-size bitmap waits for the full-size
    // run it queued and prints that run's result: with opacity 0 the unprocessed
    // colour, where the bitmap installed before shows the raised one.
    preset->setOpacity(0);
    view.setImageToPrint(driver.getCorrectedImage());
    view.startPreparingFullResForPrint();
    QImage page(400, 400, QImage::Format_RGB32);
    page.fill(Qt::white);
    host.page = &page;
    QString error;
    ASSERT_TRUE(view.printPage(page, QRectF(0, 0, 400, 400), QSizeF(400, 400), PrintOptions{}, &error))
        << error.toStdString();
    EXPECT_EQ(host.createCalls, 1);
    EXPECT_FALSE(host.paintingWhenCreated);
    EXPECT_PIXEL(page, 200, 200, fullBefore);

    view.setModel(nullptr);
    driver.shutdown();
    SetToneEngineForTesting(oldTone);
}

// ---------------------------------------------------------------- lifecycle

TEST_F(PreviewViewTest, NothingIsDrawnAfterShutdownOrWithoutAnImage) {
    init(Layout::Split, 200, 200, 200, 200);
    const auto countImagePixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c == kBefore || c == kAfter || c == QColor(Qt::white)) ++n;
            }
        return n;
    };
    EXPECT_EQ(countImagePixels(render()), 200 * 200);
    view.driver()->shutdown();
    EXPECT_EQ(countImagePixels(render()), 0);

    // An empty view (no size) or no geometry draws nothing and does not divide by zero.
    init(Layout::Split, 200, 200, 200, 200);
    view.setModel(nullptr);
    EXPECT_EQ(countImagePixels(render()), 0);
    EXPECT_EQ(view.getVisibleRect(), RectD{});
    model->setPreviewFrameRect({});
    view.setModel(model.get());
    EXPECT_EQ(countImagePixels(render()), 0);
}

// ---------------------------------------------------------------- printing

TEST_F(PreviewViewTest, PrintingDrawsTheCorrectedImageAndMakesTheFullSizeOneOutsideThePaint) {
    init(Layout::Single, 200, 200, 200, 200);
    view.setImageToPrint(view.driver()->getCorrectedImage());
    view.driver()->setCorrectedImageFull(std::make_shared<const Bitmap>(Solid(400, 400, kFullAfter)));

    // A page smaller than the preview-size bitmap prints that bitmap.
    QImage small(150, 150, QImage::Format_RGB32);
    small.fill(Qt::white);
    host.page = &small;
    QString error;
    ASSERT_TRUE(view.printPage(small, QRectF(0, 0, 150, 150), QSizeF(150, 150), PrintOptions{}, &error))
        << error.toStdString();
    EXPECT_PIXEL(small, 75, 75, kAfter);
    EXPECT_EQ(host.createCalls, 0);

    // A larger page prints the full-size bitmap, made before the page is painted on,
    // under the busy cursor.
    view.startPreparingFullResForPrint();
    EXPECT_TRUE(view.driver()->forceFullresProcessing());
    QImage large(400, 400, QImage::Format_RGB32);
    large.fill(Qt::white);
    host.page = &large;
    ASSERT_TRUE(view.printPage(large, QRectF(0, 0, 400, 400), QSizeF(400, 400), PrintOptions{}, &error))
        << error.toStdString();
    EXPECT_EQ(host.createCalls, 1);
    EXPECT_FALSE(host.paintingWhenCreated);
    EXPECT_TRUE(host.busyCursorWhenCreated);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(view.driver()->forceFullresProcessing());
    EXPECT_PIXEL(large, 200, 200, kFullAfter);
    ASSERT_NE(view.imageToPrintFull(), nullptr);
    view.freeImagesForPrint();
    EXPECT_EQ(view.imageToPrintFull(), nullptr);

    // Nothing to print: a clear error and an untouched page.
    view.setImageToPrint(nullptr);
    view.driver()->setCorrectedImageFull(nullptr);
    QImage empty(100, 100, QImage::Format_RGB32);
    empty.fill(Qt::white);
    host.page = &empty;
    EXPECT_FALSE(view.printPage(empty, QRectF(0, 0, 100, 100), QSizeF(100, 100), PrintOptions{}, &error));
    EXPECT_EQ(error, QStringLiteral("there is no image to print"));
    EXPECT_PIXEL(empty, 50, 50, QColor(Qt::white));
}

}  // namespace

// The navigator widget: its red frame in pixels, clicks and drags through synthesised
// mouse events, the cursor over the frame, and the shut-down view.
#include "editor/Navigator.h"
#include "editor/Preview.h"
#include "editor/PreviewRects.h"
#include "editor/YUpGeometry.h"
#include "editor/tests/WidgetTestApp.h"
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kW = 120, kH = 90;
const QColor kThumb(60, 120, 60);

Bitmap Uniform(int w, int h, const QColor& c, int bits = 8) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.bitsPerSample = bits;
    b.pixels.resize(b.ByteCount());
    const int s[4] = {c.red(), c.green(), c.blue(), 255};
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.Row(y);
        for (int x = 0; x < w * 4; ++x) {
            if (bits == 16) {
                const uint16_t v = static_cast<uint16_t>(s[x % 4] * 257);
                std::memcpy(row + x * 2, &v, 2);
            } else {
                row[x] = static_cast<uint8_t>(s[x % 4]);
            }
        }
    }
    return b;
}

// A 400 x 300 pane and a 120 x 90 navigator showing an 800 x 600 image: the thumbnail
// fills the navigator, and at zoom z the red frame is (120 / z) x (90 / z).
struct NavigatorFixture {
    PreviewRects model;
    Navigator nav;

    explicit NavigatorFixture(float zoom, int quarterTurns = 0) {
        WidgetTestApp();
        nav.resize(kW, kH);
        model.setPreviewFrameRect({0, 0, 400, 300});
        model.setNavigatorFrameRect({0, 0, kW, kH});
        nav.setModel(&model);
        nav.setImageRep(Uniform(800, 600, kThumb));
        model.setCropSettings(CropSettings(quarterTurns));
        nav.setPreviewZoom(zoom);
    }

    // Qt's y-down widget coordinates.
    void mouse(QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, p, nav.mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&nav, &e);
    }
    void press(QPointF p) { mouse(QEvent::MouseButtonPress, p, Qt::LeftButton); }
    void move(QPointF p, Qt::MouseButtons buttons = Qt::LeftButton) { mouse(QEvent::MouseMove, p, buttons); }
    void release(QPointF p) { mouse(QEvent::MouseButtonRelease, p, Qt::NoButton); }
};

bool IsRed(const QColor& c) { return c == QColor(Qt::red); }

int RedPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += IsRed(img.pixelColor(x, y));
    return n;
}

// The red run crossing `img` along a row (or a column) from `from` onwards:
// {start, length}, length 0 when there is none.
std::pair<int, int> RedRun(const QImage& img, bool alongRow, int line, int from) {
    const int end = alongRow ? img.width() : img.height();
    auto red = [&](int i) { return IsRed(alongRow ? img.pixelColor(i, line) : img.pixelColor(line, i)); };
    int i = from;
    while (i < end && !red(i)) ++i;
    const int start = i;
    while (i < end && red(i)) ++i;
    return {start, i - start};
}

TEST(NavigatorView, RedFrameOnlyAboveTheFitTwoPointsWideWhereTheModelPutsIt) {
    NavigatorFixture f(1.0f);
    QImage shot = f.nav.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(kW, kH));
    EXPECT_EQ(shot.pixelColor(60, 45), kThumb);
    EXPECT_EQ(RedPixels(shot), 0);

    // At 1.5 the frame is 80 x 60; moved 10 points up (y-up) it spans y-up 25..85,
    // which is 5..65 from the widget's top.
    f.nav.setPreviewZoom(1.5f);
    f.model.setNavigatorOffset({0, 10});
    ASSERT_EQ(f.nav.getDrawingRect(), (RectD{20, 25, 80, 60}));
    shot = f.nav.grab().toImage();
    EXPECT_GT(RedPixels(shot), 0);
    struct Edge {
        const char* name;
        bool alongRow;
        int line, from, near;
    };
    const Edge edges[] = {
        {"left", true, 35, 0, 20},    {"right", true, 35, 40, 100},
        {"top", false, 60, 0, 5},     {"bottom", false, 60, 20, 65},
    };
    for (const Edge& e : edges) {
        const auto [start, length] = RedRun(shot, e.alongRow, e.line, e.from);
        EXPECT_EQ(length, 2) << e.name;
        EXPECT_GE(start, e.near - 1) << e.name;
        EXPECT_LE(start + length, e.near + 1) << e.name;
    }
    // Inside and outside the frame the thumbnail shows.
    EXPECT_EQ(shot.pixelColor(60, 35), kThumb);
    EXPECT_EQ(shot.pixelColor(10, 35), kThumb);
    EXPECT_EQ(shot.pixelColor(60, 80), kThumb);
}

TEST(NavigatorView, SixteenBitImagesShowTheSameThumbnail) {
    NavigatorFixture f(1.0f);
    f.nav.setImageRep(Uniform(80, 60, kThumb, 16));
    EXPECT_EQ(f.model.fullImageSize(), (SizeD{80, 60}));
    EXPECT_EQ(f.nav.grab().toImage().pixelColor(60, 45), kThumb);
}

TEST(NavigatorView, ClickOutsideTheFrameCentresOnThePointAndTellsThePreviewOnce) {
    NavigatorFixture f(4.0f);  // the frame: 30 x 22.5 about the centre
    QSignalSpy told(&f.nav, &Navigator::viewChanged);
    f.press({90, 45});  // 30 points right of the centre
    EXPECT_EQ(f.model.navigatorOffset(), (PointD{30, 0}));
    EXPECT_EQ(told.count(), 1);
    EXPECT_FALSE(f.nav.isDragging());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Moving and releasing after a click outside changes nothing and tells nothing.
    f.move({20, 20});
    f.release({20, 20});
    EXPECT_EQ(f.model.navigatorOffset(), (PointD{30, 0}));
    EXPECT_EQ(told.count(), 1);
}

TEST(NavigatorView, DragInsideTheFrameMovesItByThePointerWhateverTheTurns) {
    for (int turns = 0; turns < 4; ++turns) {
        SCOPED_TRACE(turns);
        NavigatorFixture f(4.0f, turns);
        ASSERT_EQ(f.model.navigatorOffset(), (PointD{0, 0}));
        QSignalSpy told(&f.nav, &Navigator::viewChanged);
        f.press({60, 45});
        EXPECT_TRUE(f.nav.isDragging());
        EXPECT_EQ(told.count(), 0);
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);

        // (10, -5) in y-up points is (10, +5) on the widget, in two steps.
        f.move({65, 47.5});
        EXPECT_EQ(f.model.navigatorOffset(), (PointD{5, -2.5}));
        EXPECT_EQ(told.count(), 1);
        f.move({70, 50});
        EXPECT_EQ(f.model.navigatorOffset(), (PointD{10, -5}));
        EXPECT_EQ(told.count(), 2);
        f.release({70, 50});
        EXPECT_EQ(told.count(), 3);
        EXPECT_FALSE(f.nav.isDragging());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(f.model.navigatorOffset(), (PointD{10, -5}));
    }
}

TEST(NavigatorView, TheThumbnailIsTurnedLikeThePreviewAndTheFrameStaysOnIt) {
    // The 800 x 600 image's thumbnail: 120 x 90 upright, 68 x 90 (67.5, centred) after
    // an odd number of quarter turns, which the red frame never leaves.
    const QColor background(Qt::blue);
    for (int turns = 0; turns < 4; ++turns) {
        SCOPED_TRACE(turns);
        NavigatorFixture f(2.0f, turns);
        f.nav.setBackgroundColor(background);
        // A picture that shows the turn: the top-left quarter differs from the rest.
        Bitmap marked = Uniform(800, 600, kThumb);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                uint8_t* p = marked.Row(y) + x * 4;
                p[0] = 250, p[1] = 250, p[2] = 0;
            }
        f.nav.setImageRep(marked);
        QImage shot = f.nav.grab().toImage();
        // The thumbnail's extent along the middle row and column.
        int left = kW, right = -1, top = kH, bottom = -1;
        for (int x = 0; x < kW; ++x)
            if (shot.pixelColor(x, kH / 2) != background) left = std::min(left, x), right = std::max(right, x);
        for (int y = 0; y < kH; ++y)
            if (shot.pixelColor(kW / 2, y) != background) top = std::min(top, y), bottom = std::max(bottom, y);
        const int width = right - left + 1, height = bottom - top + 1;
        EXPECT_NEAR(width, turns % 2 ? 68 : 120, 1);
        EXPECT_EQ(height, 90);
        // The marked quarter lands where the turn takes the top-left corner: clockwise
        // to the top right, the bottom right, the bottom left.
        const QPoint corner[] = {{left + 5, top + 5}, {right - 5, top + 5}, {right - 5, bottom - 5}, {left + 5, bottom - 5}};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(shot.pixelColor(corner[k]) == QColor(250, 250, 0), k == turns) << "corner " << k;

        // Clicks at the view's corners move the frame as far as it goes: onto the
        // thumbnail's edge, never past it.
        for (const QPointF click : {QPointF(0, 0), QPointF(kW - 1, 0), QPointF(0, kH - 1), QPointF(kW - 1, kH - 1)}) {
            f.press(click);
            f.release(click);
            const QRectF frame = yup::toQt(f.nav.getDrawingRect(), kH);
            EXPECT_GE(frame.left(), left - 0.5) << frame.left();
            EXPECT_LE(frame.right(), right + 1.5) << frame.right();
            EXPECT_GE(frame.top(), top - 0.5) << frame.top();
            EXPECT_LE(frame.bottom(), bottom + 1.5) << frame.bottom();
            shot = f.nav.grab().toImage();
            EXPECT_GT(RedPixels(shot), 0);
            // Nothing red outside the thumbnail.
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    if (x < left - 1 || x > right + 1 || y < top - 1 || y > bottom + 1) {
                        ASSERT_FALSE(IsRed(shot.pixelColor(x, y))) << x << ", " << y;
                    }
                }
            }
        }
    }
}

TEST(NavigatorView, ADragPastTheThumbnailIsHeldOnItByTheModel) {
    NavigatorFixture f(4.0f);  // x offset at most (120 - 30) / 2
    f.press({60, 45});
    f.move({200, 45});
    f.release({200, 45});
    EXPECT_EQ(f.model.navigatorOffset(), (PointD{45, 0}));
}

TEST(NavigatorView, AfterShutdownNothingIsDrawnUntilANewImage) {
    NavigatorFixture f(1.5f);
    f.nav.setBackgroundColor(Qt::blue);
    // Rendered without the window background over a sentinel colour: only what
    // paintEvent draws changes it.
    auto render = [&] {
        QImage img(kW, kH, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::magenta);
        f.nav.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
        return img;
    };
    auto untouched = [](const QImage& img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) != QColor(Qt::magenta)) return false;
        return true;
    };
    QImage img = render();
    EXPECT_EQ(img.pixelColor(60, 45), kThumb);

    f.nav.shutdown();
    EXPECT_TRUE(f.nav.isShutDown());
    EXPECT_TRUE(untouched(render()));
    f.nav.setPreviewZoom(2.0f);
    EXPECT_TRUE(untouched(render()));

    f.nav.setImageRep(Uniform(400, 300, kThumb));
    EXPECT_FALSE(f.nav.isShutDown());
    img = render();
    EXPECT_EQ(img.pixelColor(60, 45), kThumb);
    EXPECT_GT(RedPixels(img), 0);

    // An empty bitmap leaves the background only, which is still drawn.
    f.nav.setImageRep(Bitmap{});
    img = render();
    EXPECT_EQ(img.pixelColor(60, 45), QColor(Qt::blue));
}

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST(NavigatorView, ThePreviewsNotificationRedrawsAndTheOpenHandShowsOverTheFrame) {
    NavigatorFixture f(4.0f);
    PaintCounter counter;
    f.nav.installEventFilter(&counter);
    f.nav.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.nav));
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000));
    QCoreApplication::processEvents();
    counter.paints = 0;
    QCoreApplication::processEvents();
    ASSERT_EQ(counter.paints, 0);

    Preview preview;
    QObject::connect(&preview, &Preview::navChanged, &f.nav, &Navigator::handleNotify);
    preview.broadcast();
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000));

    // Hovering without a button: the open hand inside the frame, the view's own
    // cursor outside it, whatever the zoom.
    f.move({60, 45}, Qt::NoButton);
    EXPECT_EQ(f.nav.cursor().shape(), Qt::OpenHandCursor);
    f.move({5, 5}, Qt::NoButton);
    EXPECT_EQ(f.nav.cursor().shape(), Qt::ArrowCursor);
    f.nav.setPreviewZoom(1.0f);
    f.move({60, 45}, Qt::NoButton);
    EXPECT_EQ(f.nav.cursor().shape(), Qt::OpenHandCursor);
    f.nav.hide();
}

}  // namespace

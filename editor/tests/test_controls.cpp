// The custom controls: the slider's keys and value pushes, the right-click button,
// the hover button's images, the pop-up's title and the turned image view.
#include "editor/FakeImageView.h"
#include "editor/MyNSPopUpButton.h"
#include "editor/MySlider.h"
#include "editor/RightClickButton.h"
#include "editor/ZVHoverButton.h"
#include "editor/tests/WidgetTestApp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <optional>

namespace {

// Counts the key events it receives, as the window controller would see them.
class KeyTarget : public QObject {
public:
    int presses = 0, releases = 0;
    // Counts first and then passes the event on, so the target otherwise behaves like a plain
    // QObject.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress) ++presses;
        if (e->type() == QEvent::KeyRelease) ++releases;
        return QObject::event(e);
    }
};

// sendEvent delivers before it returns and does not take ownership, so the event can live on the
// stack and the caller can check the result at once.
void sendKey(QWidget* w, QEvent::Type type, int key, Qt::KeyboardModifiers mods, const QString& text) {
    QKeyEvent e(type, key, mods, text);
    QCoreApplication::sendEvent(w, &e);
}

struct ArrowCase {
    const char* name;
    int maximum;
    double start;
    int key;
    Qt::KeyboardModifiers mods;
    double expectValue;
    // Empty means that nothing may be pushed, which is a different expectation from pushing an
    // unchanged value.
    std::optional<double> expectPushed;
};

// The fraction is dropped before the step: from 10.7 the right arrow gives 10 + 1 = 11 and the
// left one 10 - 1 = 9, where rounding first would give 12 and 10. A maximum of 50 keeps the
// slider's own step, 20 to 25, and so does an arrow with Ctrl, 10 to 15. In those cases, and at
// the end of the range, no value is pushed.
TEST(MySlider, ArrowsStepByOneOnWideRangesAndPushTheValue) {
    WidgetTestApp();
    // The slider's own step is 5, so a step of 1 can only come from the wide-range rule.
    const ArrowCase cases[] = {
        {"max 100 at 100, right: base, no push", 100, 100, Qt::Key_Right, {}, 100, std::nullopt},
        {"max 100 at 100, left: one down", 100, 100, Qt::Key_Left, {}, 99, 99.0},
        {"max 50, right: base step", 50, 20, Qt::Key_Right, {}, 25, std::nullopt},
        {"max 50, left: base step", 50, 20, Qt::Key_Left, {}, 15, std::nullopt},
        {"max 200 at 10.7, right: 11", 200, 10.7, Qt::Key_Right, {}, 11, 11.0},
        {"max 200 at 10.7, left: 9", 200, 10.7, Qt::Key_Left, {}, 9, 9.0},
        {"max 200 at the minimum, left: base", 200, 0, Qt::Key_Left, {}, 0, std::nullopt},
        {"max 200, right with Ctrl: base", 200, 10, Qt::Key_Right, Qt::ControlModifier, 15, std::nullopt},
    };
    for (const ArrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        MySlider slider(Qt::Horizontal);
        slider.setRange(0, c.maximum);
        slider.setSingleStep(5);
        slider.setDoubleValue(c.start);
        QObject model;
        // The model starts without a valid value, so a valid one after the key press can only have
        // come from the slider.
        model.setProperty("strength", QVariant());
        slider.bind(QStringLiteral("value"), &model, "strength");
        sendKey(&slider, QEvent::KeyPress, c.key, c.mods, QString());
        EXPECT_DOUBLE_EQ(slider.doubleValue(), c.expectValue);
        const QVariant pushed = model.property("strength");
        if (c.expectPushed) {
            ASSERT_TRUE(pushed.isValid());
            EXPECT_EQ(pushed.typeId(), QMetaType::Double);
            EXPECT_DOUBLE_EQ(pushed.toDouble(), *c.expectPushed);
        } else {
            EXPECT_FALSE(pushed.isValid()) << pushed.toString().toStdString();
        }
    }
}

TEST(MySlider, PushesThroughTheReverseTransformAndSetsNothingWithoutAModel) {
    WidgetTestApp();
    MySlider slider(Qt::Horizontal);
    slider.setRange(0, 200);
    slider.setDoubleValue(10.7);
    QObject model;
    // The function turns the slider's value into the model's: the right arrow moves 10.7 to 11,
    // and 11 / 100 arrives as 0.11.
    slider.bind(QStringLiteral("value"), &model, "strength",
                [](const QVariant& v) { return QVariant(v.toDouble() / 100.0); });
    sendKey(&slider, QEvent::KeyPress, Qt::Key_Right, {}, QString());
    EXPECT_DOUBLE_EQ(model.property("strength").toDouble(), 0.11);

    // A binding whose model is gone, one without a key and an unknown binding set nothing.
    auto gone = std::make_unique<QObject>();
    // Binding the same name again replaces the earlier binding. Had that one survived, the next
    // key press would push 12 / 100 = 0.12 into the first model.
    slider.bind(QStringLiteral("value"), gone.get(), "strength");
    gone.reset();
    sendKey(&slider, QEvent::KeyPress, Qt::Key_Right, {}, QString());
    // The slider still moves from 11 to 12 although there is no model left to receive the value.
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 12.0);
    slider.bind(QStringLiteral("value"), &model, QByteArray());
    slider.propagateValue(5.0, QStringLiteral("value"));
    slider.propagateValue(6.0, QStringLiteral("maxValue"));
    // The model is still alive, so a push that reached it from any of the steps above would have
    // replaced 0.11.
    EXPECT_DOUBLE_EQ(model.property("strength").toDouble(), 0.11);
}

TEST(MySlider, SpaceGoesToTheTargetUnlessControlIsHeld) {
    WidgetTestApp();
    struct SpaceCase {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        bool forwarded;
    };
    const SpaceCase cases[] = {
        {"space", Qt::Key_Space, {}, " ", true},
        {"shift space", Qt::Key_Space, Qt::ShiftModifier, " ", true},
        {"ctrl space", Qt::Key_Space, Qt::ControlModifier, " ", false},
        {"a letter", Qt::Key_A, {}, "a", false},
    };
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        MySlider slider(Qt::Horizontal);
        slider.setRange(0, 100);
        slider.setValue(40);
        KeyTarget target;
        slider.setTarget(&target);
        sendKey(&slider, QEvent::KeyPress, c.key, c.mods, QString::fromLatin1(c.text));
        // Press and release are both sent because the target has to receive the pair, not just the
        // press.
        sendKey(&slider, QEvent::KeyRelease, c.key, c.mods, QString::fromLatin1(c.text));
        EXPECT_EQ(target.presses, c.forwarded ? 1 : 0);
        EXPECT_EQ(target.releases, c.forwarded ? 1 : 0);
        // The value must stay at 40 in every case, whether the key was forwarded or left to the
        // slider.
        EXPECT_EQ(slider.value(), 40);
    }
    // Without a target the slider handles the space itself.
    MySlider alone(Qt::Horizontal);
    // There is no target to count events, so these two sends only have to get through the handler
    // without one.
    sendKey(&alone, QEvent::KeyPress, Qt::Key_Space, {}, QStringLiteral(" "));
    sendKey(&alone, QEvent::KeyRelease, Qt::Key_Space, {}, QStringLiteral(" "));
}

void sendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button) {
    const QPointF p(5, 5);
    // Qt reports the buttons still held after the event, so a release must not list the button
    // that was just let go.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, p, w->mapToGlobal(p), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

TEST(RightClickButton, ARightPressIsReportedAndDoesNotPressTheButton) {
    WidgetTestApp();
    RightClickButton button(QStringLiteral("Preset"));
    button.resize(80, 24);
    int right = 0, clicks = 0;
    RightClickButton* reported = nullptr;
    QObject::connect(&button, &RightClickButton::rightClicked, [&](RightClickButton* b) {
        ++right;
        reported = b;
    });
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });

    sendMouse(&button, QEvent::MouseButtonPress, Qt::RightButton);
    EXPECT_FALSE(button.isDown());
    sendMouse(&button, QEvent::MouseButtonRelease, Qt::RightButton);
    EXPECT_EQ(right, 1);
    EXPECT_EQ(reported, &button);
    EXPECT_EQ(clicks, 0);

    // The left click shows that the button still works after a right click, and that a left press
    // does not add to the right-click count.
    sendMouse(&button, QEvent::MouseButtonPress, Qt::LeftButton);
    EXPECT_TRUE(button.isDown());
    sendMouse(&button, QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(right, 1);
}

// An edition folder holding the button images, found through ResourcePath.
class HoverButtonTest : public ::testing::Test {
protected:
    static constexpr const char* kBundle = "com.kestrelon.orcada.LRplugin";
    void SetUp() override {
        WidgetTestApp();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("orcada")));
        write("btn_normal", Qt::darkGray);
        write("btn_hover", Qt::yellow);
        // Read before the variable is overwritten, so that TearDown can put the earlier state
        // back.
        saved = qgetenv("ORCADA_RESOURCES_DIR");
        qputenv("ORCADA_RESOURCES_DIR", dir.path().toLocal8Bit());
    }
    void TearDown() override {
        // qgetenv returns a null array for an unset variable and an empty one for a variable set
        // to nothing. Testing for null keeps the two apart, so an empty value is restored rather
        // than removed.
        if (saved.isNull()) qunsetenv("ORCADA_RESOURCES_DIR");
        else qputenv("ORCADA_RESOURCES_DIR", saved);
    }
    // Each image is one solid colour, so a single pixel is enough to tell which one was loaded.
    void write(const char* name, QColor colour) {
        QPixmap p(16, 12);
        p.fill(colour);
        ASSERT_TRUE(p.save(dir.path() + QStringLiteral("/orcada/%1.png").arg(QLatin1String(name)), "PNG"));
    }
    // The event is made by hand, so the result does not depend on where the real pointer is.
    static void enter(QWidget* w) {
        QEnterEvent e(QPointF(3, 3), QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)));
        QCoreApplication::sendEvent(w, &e);
    }
    static void leave(QWidget* w) {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(w, &e);
    }
    QTemporaryDir dir;
    QByteArray saved;
};

TEST_F(HoverButtonTest, TheImagesFollowTheTable) {
    using S = ZVHoverButton::Shown;
    struct Row {
        bool active, pressed;
        S inside, outside;
    };
    // An inactive button keeps the normal image throughout. An active one shows the hover image
    // when exactly one of two things holds, the mouse being inside or the button being pressed; a
    // pressed button therefore looks normal inside and hovered outside.
    const Row rows[] = {
        {true, false, S::Hover, S::Normal},
        {true, true, S::Normal, S::Hover},
        {false, false, S::Normal, S::Normal},
        {false, true, S::Normal, S::Normal},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "active " << r.active << " pressed " << r.pressed);
        ZVHoverButton b;
        b.setNormalImageName(QStringLiteral("btn_normal"), QStringLiteral("btn_hover"), QLatin1String(kBundle));
        ASSERT_FALSE(b.normalImage().isNull());
        ASSERT_FALSE(b.hoverImage().isNull());
        EXPECT_EQ(b.normalImage().toImage().pixelColor(0, 0), QColor(Qt::darkGray));
        EXPECT_EQ(b.hoverImage().toImage().pixelColor(0, 0), QColor(Qt::yellow));
        b.setIsActive(r.active);
        b.setIsPressed(r.pressed);
        EXPECT_EQ(b.shown(), S::Normal);  // setting the flags changes no image
        enter(&b);
        EXPECT_EQ(b.shown(), r.inside);
        leave(&b);
        EXPECT_EQ(b.shown(), r.outside);
        // Only the active and pressed row arrives here with the hover image, so that row is the
        // one where reset has something to undo.
        b.reset();
        EXPECT_EQ(b.shown(), S::Normal);
    }
}

TEST_F(HoverButtonTest, TheFirstPaintShowsTheStartingImageAndAMissingImageKeepsTheShownOne) {
    using S = ZVHoverButton::Shown;
    ZVHoverButton pressed;
    pressed.setNormalImageName(QStringLiteral("btn_normal"), QStringLiteral("btn_hover"), QLatin1String(kBundle));
    pressed.setIsPressed(true);
    pressed.resize(20, 16);
    // grab renders the widget without a window on screen, and that is the first paint that picks
    // the starting image.
    pressed.grab();
    EXPECT_EQ(pressed.shown(), S::Hover);
    enter(&pressed);
    pressed.grab();  // later paints leave the image to the mouse
    EXPECT_EQ(pressed.shown(), S::Normal);

    ZVHoverButton missing;
    missing.setNormalImageName(QStringLiteral("btn_normal"), QStringLiteral("no_such_image"), QLatin1String(kBundle));
    EXPECT_TRUE(missing.hoverImage().isNull());
    enter(&missing);
    // Entering would normally switch to the hover image; with none loaded the normal one has to
    // stay, not a blank button.
    EXPECT_EQ(missing.shown(), S::Normal);

    ZVHoverButton none;
    none.setNormalImageName(QStringLiteral("btn_normal"), QStringLiteral("btn_hover"), QStringLiteral("com.example.none"));
    EXPECT_TRUE(none.normalImage().isNull());
    enter(&none);
    // With neither image loaded there is nothing to keep, so the state stays None even after the
    // mouse enters.
    EXPECT_EQ(none.shown(), S::None);
}

TEST(MyNSPopUpButton, TheTitleIsShownAsGivenTheEmptyOneEmpty) {
    WidgetTestApp();
    MyNSPopUpButton popup;
    popup.addItems({QStringLiteral("Default"), QStringLiteral("Portrait")});
    struct Row {
        QString title;
        int index;
    };
    // The order matters because one pop-up serves all rows: the titles without an item come after
    // a selected one, so a stale index would be noticed. Both a null and an empty string are
    // tried.
    const Row rows[] = {{QStringLiteral("Portrait"), 1}, {QString(), -1}, {QStringLiteral("Custom"), -1},
                        {QStringLiteral("Default"), 0}, {QStringLiteral(""), -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.title.toStdString());
        popup.setTitle(r.title);
        EXPECT_EQ(popup.currentIndex(), r.index);
        EXPECT_EQ(popup.title(), r.title);
        // A title such as "Custom" is shown but belongs to no item, so title returns it while
        // titleOfSelectedItem is empty.
        EXPECT_EQ(popup.titleOfSelectedItem(), r.index >= 0 ? r.title : QString());
    }
}

// Left half red, right half blue.
QImage halves(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h, Qt::red);
    // The right part takes w - w / 2 columns, so an odd width leaves no column unpainted.
    p.fillRect(w / 2, 0, w - w / 2, h, Qt::blue);
    return img;
}

TEST(FakeImageView, AQuarterTurnFitsTheTurnedImageInTheView) {
    WidgetTestApp();
    FakeImageView view;
    view.resize(100, 100);
    view.setImage(halves(400, 200));
    view.setCropSettings(CropSettings(1));
    const QImage shot = view.grab().toImage();
    // The probes are given in view coordinates, which match image pixels only when the grab is
    // exactly 100 x 100.
    ASSERT_EQ(shot.size(), QSize(100, 100));
    // k = 0.25: a 100 x 50 copy, turned clockwise: x 25..75, the image's left half on top.
    struct Probe {
        int x, y;
        QColor colour;
    };
    // The points keep a few pixels away from the edges at x 25 and 75 and from the seam at y 50,
    // where smoothing could mix colours. Those at x 22 and 78 show that the picture is no wider
    // than expected.
    const Probe probes[] = {{50, 5, Qt::red},   {30, 45, Qt::red},   {70, 5, Qt::red},  {50, 95, Qt::blue},
                            {30, 55, Qt::blue}, {70, 95, Qt::blue},  {10, 50, Qt::black}, {90, 50, Qt::black},
                            {22, 5, Qt::black}, {78, 95, Qt::black}};
    for (const Probe& p : probes)
        EXPECT_EQ(shot.pixelColor(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST(FakeImageView, WithoutCropSettingsOrImageOnlyTheBackgroundShows) {
    WidgetTestApp();
    FakeImageView view;
    view.resize(40, 30);
    // Green does not occur in the test image, so a view that is green everywhere has drawn no part
    // of it.
    view.setBackgroundColor(Qt::green);
    view.setImage(halves(40, 30));
    auto allGreen = [](const QImage& img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) != QColor(Qt::green)) return false;
        return true;
    };
    EXPECT_TRUE(allGreen(view.grab().toImage()));
    view.setCropSettings(CropSettings(0));
    EXPECT_FALSE(allGreen(view.grab().toImage()));
    view.shutdown();
    EXPECT_TRUE(allGreen(view.grab().toImage()));

    // A degenerate crop draws the background only.
    CropSettings empty(0);
    empty.crop_w = 0;
    // The image is set again after shutdown, so that only the zero-width crop can account for an
    // empty view.
    view.setImage(halves(40, 30));
    view.setCropSettings(empty);
    EXPECT_TRUE(allGreen(view.grab().toImage()));
}

TEST(FakeImageView, StretchFillsTheViewAndACropShowsItsPart) {
    WidgetTestApp();
    FakeImageView view;
    view.resize(60, 20);
    view.setImage(halves(400, 200));
    // A proportional fit of 400 x 200 into 60 x 20 would cover just x 10..50. Red at x 1 and blue
    // at x 58 therefore prove the stretch.
    view.setImageScaling(FakeImageView::StretchToView);
    view.setCropSettings(CropSettings(0));
    QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(58, 18), QColor(Qt::blue));

    // The image's right half (200 x 200) fitted in a 100 x 50 view: 50 x 50, centred
    // at x 25..75, all blue.
    CropSettings right(0);
    // A centre of 0.75 and a width of 0.5 select 0.5 to 1.0 of the image, its columns 200 to 399.
    right.crop_center_x = 0.75f;
    right.crop_w = 0.5f;
    view.resize(100, 50);
    view.setImageScaling(FakeImageView::ProportionalFit);
    view.setCropSettings(right);
    shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(50, 25), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(27, 25), QColor(Qt::blue));
    // The uncropped image would fill this 100 x 50 view completely, so black at x 20 and 80 shows
    // that the fit is worked out from the cropped size.
    EXPECT_EQ(shot.pixelColor(20, 25), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(80, 25), QColor(Qt::black));
}

}  // namespace

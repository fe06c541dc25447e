// The keyboard map, the zoom steps, the 1:1/fit toggle and the space bar's quick
// look.
#include "editor/KeyboardMap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the zoom and keyboard functions by tables: a row holds the arguments and the expected
// answer, and a loop adds the row's name or input to a failure message. Two tests instead carry
// state from call to call, so the order of their lines matters. One feeds zoomRelative's result
// back in as the next current zoom; the other walks a single BeforeAfterToggle through presses and
// releases.
struct KeyCase {
    const char* name;
    int key;
    // What the key typed, kept apart from the key code because the two can disagree: Ctrl and M
    // types the same "\r" as Return, yet only Return may answer Ok.
    QString text;
    Qt::KeyboardModifiers modifiers;
    // Switches the map off: keys that act elsewhere, such as space and Return, must answer None.
    bool cropView;
    KeyAction expect;
};

// On macOS Qt reports the Command key as ControlModifier by default, so there these rows stand for
// Command shortcuts.
const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kNone = Qt::NoModifier;

TEST(KeyboardMap, EachRowAndWhatMatchesNoRow) {
    // Bindings sit beside their near misses: + needs Ctrl, while f must not have it. Empty text
    // cancels the + key but not the arrows, which type nothing and still answer LogOnly rather
    // than None.
    const KeyCase cases[] = {
        {"Ctrl and +", Qt::Key_Plus, "+", kCtrl, false, KeyAction::ZoomIn},
        {"Ctrl, Shift and = types +", Qt::Key_Plus, "+", kCtrl | Qt::ShiftModifier, false, KeyAction::ZoomIn},
        {"Ctrl and keypad +", Qt::Key_Plus, "+", kCtrl | Qt::KeypadModifier, false, KeyAction::ZoomIn},
        {"Ctrl and the + key typing a control character", Qt::Key_Plus, "\x1d", kCtrl, false, KeyAction::ZoomIn},
        {"Ctrl and =", Qt::Key_Equal, "=", kCtrl, false, KeyAction::ZoomIn},
        {"Ctrl and -", Qt::Key_Minus, "-", kCtrl, false, KeyAction::ZoomOut},
        {"+ without Ctrl", Qt::Key_Plus, "+", kNone, false, KeyAction::None},
        {"= without Ctrl", Qt::Key_Equal, "=", kNone, false, KeyAction::None},
        {"- without Ctrl", Qt::Key_Minus, "-", kNone, false, KeyAction::None},
        {"space", Qt::Key_Space, " ", kNone, false, KeyAction::BeforeAfter},
        {"space with Shift", Qt::Key_Space, " ", Qt::ShiftModifier, false, KeyAction::BeforeAfter},
        {"Ctrl and space", Qt::Key_Space, " ", kCtrl, false, KeyAction::None},
        {"Return", Qt::Key_Return, "\r", kNone, false, KeyAction::Ok},
        {"keypad Enter", Qt::Key_Enter, "\r", Qt::KeypadModifier, false, KeyAction::Ok},
        {"Ctrl and Return", Qt::Key_Return, "\r", kCtrl, false, KeyAction::None},
        {"Ctrl and M types a carriage return", Qt::Key_M, "\r", kCtrl, false, KeyAction::None},
        {"f", Qt::Key_F, "f", kNone, false, KeyAction::WindowZoom},
        {"F", Qt::Key_F, "F", Qt::ShiftModifier, false, KeyAction::WindowZoom},
        {"Ctrl and F", Qt::Key_F, "\x06", kCtrl, false, KeyAction::None},
        {"z", Qt::Key_Z, "z", kNone, false, KeyAction::ToggleOneToOneFit},
        {"Z", Qt::Key_Z, "Z", Qt::ShiftModifier, false, KeyAction::ToggleOneToOneFit},
        {"Ctrl and 0", Qt::Key_0, "0", kCtrl, false, KeyAction::Fit},
        {"Ctrl and 1", Qt::Key_1, "1", kCtrl, false, KeyAction::OneToOne},
        {"0 without Ctrl", Qt::Key_0, "0", kNone, false, KeyAction::None},
        {"1 without Ctrl", Qt::Key_1, "1", kNone, false, KeyAction::None},
        {"up arrow", Qt::Key_Up, "", kNone, false, KeyAction::LogOnly},
        {"down arrow", Qt::Key_Down, "", Qt::KeypadModifier, false, KeyAction::LogOnly},
        {"left arrow", Qt::Key_Left, "", kNone, false, KeyAction::LogOnly},
        {"right arrow", Qt::Key_Right, "", kNone, false, KeyAction::LogOnly},
        {"Ctrl and an arrow", Qt::Key_Left, "", kCtrl, false, KeyAction::None},
        {",", Qt::Key_Comma, ",", kNone, false, KeyAction::PrevFile},
        {".", Qt::Key_Period, ".", kNone, false, KeyAction::NextFile},
        {"<", Qt::Key_Less, "<", Qt::ShiftModifier, false, KeyAction::FirstFile},
        {">", Qt::Key_Greater, ">", Qt::ShiftModifier, false, KeyAction::LastFile},
        {"Ctrl and .", Qt::Key_Period, ".", kCtrl, false, KeyAction::None},
        {"Ctrl and S", Qt::Key_S, "\x13", kCtrl, false, KeyAction::None},
        {"Ctrl and O", Qt::Key_O, "\x0f", kCtrl, false, KeyAction::None},
        {"Ctrl and C", Qt::Key_C, "\x03", kCtrl, false, KeyAction::None},
        {"Ctrl and V", Qt::Key_V, "\x16", kCtrl, false, KeyAction::None},
        {"Ctrl and W", Qt::Key_W, "\x17", kCtrl, false, KeyAction::None},
        {"a letter", Qt::Key_A, "a", kNone, false, KeyAction::None},
        {"a dead key", Qt::Key_Dead_Acute, "", kNone, false, KeyAction::None},
        {"a dead key with Ctrl", Qt::Key_Dead_Circumflex, "", kCtrl, false, KeyAction::None},
        {"Shift alone", Qt::Key_Shift, "", Qt::ShiftModifier, false, KeyAction::None},
        {"the + key typing nothing", Qt::Key_Plus, "", kCtrl, false, KeyAction::None},
        {"crop view: Ctrl and +", Qt::Key_Plus, "+", kCtrl, true, KeyAction::None},
        {"crop view: space", Qt::Key_Space, " ", kNone, true, KeyAction::None},
        {"crop view: Return", Qt::Key_Return, "\r", kNone, true, KeyAction::None},
        {"crop view: arrow", Qt::Key_Up, "", kNone, true, KeyAction::None},
    };
    for (const KeyCase& c : cases) {
        // Comparing names makes a failure readable, but two actions that shared a name would pass
        // for each other.
        EXPECT_STREQ(keyActionName(keyboardAction(c.key, c.text, c.modifiers, c.cropView)), keyActionName(c.expect))
            << c.name;
    }
}

struct ZoomCase {
    const char* name;
    // A factor of 0 asks for one step; the other factors here multiply the current zoom.
    double current, factor;
    // The direction counts only for steps: 2.0 times 1.5 gives 3.0 with either value.
    bool in;
    double minimum, maximum, expect;
};

TEST(KeyboardMap, ZoomStepsAndFactorsStayInsideTheSlider) {
    // On 1..5 a step is (5 - 1) / 20 = 0.2, so 1.0 goes to 1.2, and 4.9 would reach 5.1 but is
    // held at 5.0.
    const ZoomCase cases[] = {
        {"step in: a twentieth of the range", 1.0, 0, true, 1.0, 5.0, 1.2},
        {"step out", 3.0, 0, false, 1.0, 5.0, 2.8},
        {"step in stops at the maximum", 4.9, 0, true, 1.0, 5.0, 5.0},
        {"step out stops at the minimum", 1.1, 0, false, 1.0, 5.0, 1.0},
        {"factor multiplies", 2.0, 1.5, true, 1.0, 5.0, 3.0},
        {"factor ignores the direction", 2.0, 1.5, false, 1.0, 5.0, 3.0},
        {"factor clamped above", 4.0, 2.0, true, 1.0, 5.0, 5.0},
        {"factor clamped below", 2.0, 0.25, true, 1.0, 5.0, 1.0},
        {"a zoom outside the slider comes back in", 9.0, 0, false, 1.0, 5.0, 5.0},
        {"crossed limits still bound", 9.0, 0, true, 5.0, 1.0, 5.0},
    };
    // The tolerance is needed because steps such as 0.2 have no exact binary form.
    for (const ZoomCase& c : cases)
        EXPECT_NEAR(zoomRelative(c.current, c.factor, c.in, c.minimum, c.maximum), c.expect, 1e-12) << c.name;
}

TEST(KeyboardMap, RepeatedStepsReachTheLimitsAndStay) {
    // Steps of 0.5 on 0..10: exact in binary, so the count is exact too.
    double z = 0.0;
    int steps = 0;
    // The cap of 100 ends the loop if the zoom stalls below 10, so the checks below fail instead
    // of the test hanging.
    while (z < 10.0 && steps < 100) {
        z = zoomRelative(z, 0, true, 0.0, 10.0);
        ++steps;
    }
    EXPECT_EQ(z, 10.0);
    EXPECT_EQ(steps, 20);
    EXPECT_EQ(zoomRelative(z, 0, true, 0.0, 10.0), 10.0);
    // Twenty steps lead from 10 back to 0; the other five push against the minimum.
    for (int i = 0; i < 25; ++i) z = zoomRelative(z, 0, false, 0.0, 10.0);
    EXPECT_EQ(z, 0.0);
}

TEST(KeyboardMap, ZTogglesBetweenOneToOneAndFit) {
    const struct {
        double actual;
        double expect;
    } cases[] = {
        {0.5, 3.25}, {0.9899, 3.25}, {0.99, 1.0}, {1.0, 1.0}, {1.01, 1.0}, {1.0101, 3.25}, {4.0, 3.25},
    };
    // Both 0.99 and 1.01 count as 1:1. Testing fabs(actual - 1.0) <= 0.01 instead would lose both,
    // as the difference in doubles comes out slightly above 0.01.
    for (const auto& c : cases) EXPECT_EQ(toggleOneToOneFit(c.actual, 3.25), c.expect) << c.actual;
}

// Both press and release return whether the call changed the state, so a caller can tell when
// something has to be redrawn.
TEST(KeyboardMap, SpaceShowsTheOtherImageOnceUntilAKeyIsReleased) {
    BeforeAfterToggle t;
    EXPECT_FALSE(t.release(false)) << "a release with nothing toggled does nothing";
    EXPECT_TRUE(t.press());
    EXPECT_TRUE(t.isToggled());
    EXPECT_FALSE(t.press()) << "repeated presses while held change nothing";
    // Qt sends release and press pairs while a key is held down; true marks such a release. The
    // press after it must still return false, which shows that the toggle survived.
    EXPECT_FALSE(t.release(true)) << "an auto-repeat release is no release";
    EXPECT_FALSE(t.press());
    EXPECT_TRUE(t.release(false));
    EXPECT_FALSE(t.isToggled());
    EXPECT_FALSE(t.release(false));
    EXPECT_TRUE(t.press()) << "a new press toggles again";
}

}  // namespace

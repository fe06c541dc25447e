// The keyboard map and the zoom arithmetic (see KeyboardMap.h).
#include "editor/KeyboardMap.h"

#include <algorithm>

namespace {

// The characters a key types, as the map reads them: the typed text, except that
// the arrow keys type the function-key characters U+F700..U+F703.
QString typedCharacters(int key, const QString& text) {
    switch (key) {
        case Qt::Key_Up: return QString(QChar(0xF700));
        case Qt::Key_Down: return QString(QChar(0xF701));
        case Qt::Key_Left: return QString(QChar(0xF702));
        case Qt::Key_Right: return QString(QChar(0xF703));
        default: return text;
    }
}

// Both ends are inclusive, so the range takes in the four characters that typedCharacters()
// produces for the arrow keys.
bool isArrow(QChar c) { return c.unicode() >= 0xF700 && c.unicode() <= 0xF703; }

}  // namespace

KeyAction keyboardAction(int key, const QString& text, Qt::KeyboardModifiers modifiers, bool cropView) {
    if (cropView) return KeyAction::None;
    const QString chars = typedCharacters(key, text);
    // This check must come before chars.at(0), which needs at least one character. It also means a
    // key with empty text never reaches the key-code tests below.
    if (chars.isEmpty()) return KeyAction::None;
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const QChar c = chars.at(0);

    // This branch returns in every case, so the rows after it hold only without Ctrl: Ctrl with
    // "f" gives None, not WindowZoom.
    if (ctrl) {
        if (chars == u"+" || key == Qt::Key_Plus) return KeyAction::ZoomIn;
        if (chars == u"=") return KeyAction::ZoomIn;
        if (chars == u"-" || key == Qt::Key_Minus) return KeyAction::ZoomOut;
        if (chars == u"0") return KeyAction::Fit;
        if (chars == u"1") return KeyAction::OneToOne;
        return KeyAction::None;
    }
    if (chars == u" ") return KeyAction::BeforeAfter;
    // Only the first character is compared here, while the other rows compare the whole text.
    if (c.unicode() == 13) return KeyAction::Ok;
    if (chars == u"F" || chars == u"f") return KeyAction::WindowZoom;
    if (chars == u"Z" || chars == u"z") return KeyAction::ToggleOneToOneFit;
    if (isArrow(c)) return KeyAction::LogOnly;
    if (chars == u",") return KeyAction::PrevFile;
    if (chars == u".") return KeyAction::NextFile;
    if (chars == u"<") return KeyAction::FirstFile;
    if (chars == u">") return KeyAction::LastFile;
    return KeyAction::None;
}

const char* keyActionName(KeyAction action) {
    switch (action) {
        case KeyAction::None: return "None";
        case KeyAction::ZoomIn: return "ZoomIn";
        case KeyAction::ZoomOut: return "ZoomOut";
        case KeyAction::Fit: return "Fit";
        case KeyAction::OneToOne: return "OneToOne";
        case KeyAction::ToggleOneToOneFit: return "ToggleOneToOneFit";
        case KeyAction::BeforeAfter: return "BeforeAfter";
        case KeyAction::Ok: return "Ok";
        case KeyAction::WindowZoom: return "WindowZoom";
        case KeyAction::PrevFile: return "PrevFile";
        case KeyAction::NextFile: return "NextFile";
        case KeyAction::FirstFile: return "FirstFile";
        case KeyAction::LastFile: return "LastFile";
        case KeyAction::LogOnly: return "LogOnly";
    }
    return "?";
}

double zoomRelative(double current, double factor, bool stepIn, double minimum, double maximum) {
    double z;
    // The comparison is exact: only a factor of zero selects the step. With limits 1 and 5 a step
    // is 0.2, so stepping in from 4.9 gives 5.1, which is clamped to 5; factor 2 from 3 gives 6,
    // also clamped to 5.
    if (factor != 0.0) {
        z = factor * current;
    } else {
        const double step = (maximum - minimum) / 20.0;
        z = stepIn ? current + step : current - step;
    }
    // A slider whose limits come reversed still bounds the zoom.
    return std::clamp(z, std::min(minimum, maximum), std::max(minimum, maximum));
}

double toggleOneToOneFit(double actualZoom, double oneToOneZoom) {
    // The band includes both its ends, so a computed zoom of 1.005 counts as 1:1 and goes to fit,
    // while 0.5 goes to oneToOneZoom.
    if (actualZoom < 0.99 || actualZoom > 1.01) return oneToOneZoom;
    return 1.0;
}

bool BeforeAfterToggle::press() {
    // Auto-repeated presses stop here, otherwise a held key would flip the preview back and forth.
    if (m_toggled) return false;
    m_toggled = true;
    return true;
}

bool BeforeAfterToggle::release(bool autoRepeat) {
    // For a held key the order press, repeat release, repeat press, real release answers true,
    // false, false, true. A release with no press before it also answers false.
    if (autoRepeat || !m_toggled) return false;
    m_toggled = false;
    return true;
}

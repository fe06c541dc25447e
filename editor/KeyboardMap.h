// The editor window's keyboard map and the zoom arithmetic it drives, as pure
// functions: the window's keyPressEvent asks keyboardAction() what a key means and
// does it; the zoom functions say where the preview's zoom goes.
//
// The map sees a key as Qt delivers it: the key code, the typed text and the
// modifiers. Ctrl is the command key. Rows are tried in order and the first that
// matches acts:
//
//   "+" typed, or the + key                Ctrl held      ZoomIn
//   "=" typed                              Ctrl held      ZoomIn
//   "-" typed, or the - key                Ctrl held      ZoomOut
//   space                                  Ctrl not held  BeforeAfter (while held)
//   Return (first typed character 13)      Ctrl not held  Ok
//   "F" or "f"                             Ctrl not held  WindowZoom
//   "Z" or "z"                             Ctrl not held  ToggleOneToOneFit
//   "0"                                    Ctrl held      Fit
//   "1"                                    Ctrl held      OneToOne
//   up, down, left, right arrow            Ctrl not held  LogOnly
//   "," "." "<" ">"                        Ctrl not held  PrevFile, NextFile, FirstFile, LastFile
//   anything else                                         None
//
// A key whose typed text is empty (a dead key, a lone modifier) matches no row;
// the four arrow keys, which type nothing under Qt, count as typing their
// function-key characters, so their row stays reachable. Other modifiers than Ctrl
// are not looked at. With a crop view over the window no key does anything.
// The window swallows every key the map sees, whether a row matched or not.
#pragma once

#include <QString>
#include <Qt>

enum class KeyAction {
    None,
    ZoomIn,             // one zoom step in (zoomRelative(0, in))
    ZoomOut,            // one zoom step out
    Fit,                // zoom 1.0: the image fits the pane
    OneToOne,           // the zoom that shows one image pixel per screen pixel
    ToggleOneToOneFit,  // 1:1 when not at 1:1, else fit (toggleOneToOneFit)
    BeforeAfter,        // show the other image until a key is released
    Ok,                 // the OK button
    WindowZoom,         // maximise or restore the window
    PrevFile,
    NextFile,
    FirstFile,
    LastFile,
    LogOnly,            // arrows: a diagnostic log line, nothing visible
};

// What the key means. `key` is QKeyEvent::key(), `text` QKeyEvent::text().
KeyAction keyboardAction(int key, const QString& text, Qt::KeyboardModifiers modifiers, bool cropView);

// The name of an action ("ZoomIn"), for logs and test messages.
const char* keyActionName(KeyAction action);

// One zoom step or a zoom by a factor: factor != 0 gives factor x current, factor
// 0 gives current +/- (maximum - minimum) / 20 (in or out); the result is clamped
// to the zoom slider's minimum..maximum.
double zoomRelative(double current, double factor, bool stepIn, double minimum, double maximum);

// The Z key: when the actual zoom is below 0.99 or above 1.01 the answer is the
// preview zoom that shows 1:1 (`oneToOneZoom`), otherwise 1.0 (fit).
double toggleOneToOneFit(double actualZoom, double oneToOneZoom);

// The space bar's quick look at the other image: a press shows it (once, however
// often the key repeats), the release of any key switches back. Releases that Qt
// reports for a key's auto-repeat are not releases.
class BeforeAfterToggle {
public:
    // A space press: true when the preview must toggle now.
    bool press();
    // A key release: true when the preview must toggle back now.
    bool release(bool autoRepeat);
    bool isToggled() const { return m_toggled; }

private:
    bool m_toggled = false;
};

// A script of window actions that the stand-alone application plays on its own
// windows, so that tests can drive the real program end to end (see main.cpp).
//
// One action per line; blank lines and lines starting with '#' are skipped:
//   preset N     click built-in preset button N (1..) of the presets panel
//   first | prev | next | last
//                click that navigation button of the file bar
//   left | right turn the current photograph a quarter turn
//   ok | cancel  click OK or Cancel
//   alert        dismiss the open alert (a message box) with its first button; its
//                text goes to stdout as "alert: TEXT"
//   state        print the file bar to stdout: "window: counter=... file=...
//                first=0|1 prev=... next=... last=... turn=Q" (1: the button can be
//                clicked; Q the current photograph's quarter turns)
//   shot PATH    save a picture of the editor window as PNG to PATH
//   wait MS      let MS milliseconds (at most 10000) pass with the window shown
//   click NAME   click the window's button of that object name
//   about        close the modal About window; "about: TITLE" goes to stdout
//   key KEYS     press and release KEYS (a key sequence such as Ctrl++, Ctrl+= or +)
//                on the window's focused widget, through the application's filters
//   preview PATH save the unprocessed image as the preview puts it on the screen
//                (colour-managed by the host, if one does) as PNG to PATH;
//                "preview: zoom=Z bits=B full=F" goes to stdout (B the bitmap's bits
//                per sample; F 1 when the view shows a full-size correction), after
//                the preview's worker has finished what it was given
// Every action waits until it can be done: an alert for "alert", the About window
// for "about", otherwise the
// editor window shown with nothing modal over it; "preset" then waits until the
// preset is selected. A step that cannot be done within kStepTimeoutMs, a button
// hidden or disabled, or a failed picture ends the process with exit code 3 and a
// line on stderr naming the step.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

struct WindowScriptStep {
    enum Action { Preset, First, Prev, Next, Last, Left, Right, Ok, Cancel, Alert, State, Shot, About, Click, Wait, Key, Preview } action;
    int number = 0;  // Preset: the button; Wait: milliseconds
    QString path;    // Shot, Preview: the picture; Click: the button's object name; Key: the keys
    int line = 0;    // 1-based line of the script
    QString text;    // the line as written
};

// The steps of `script`; false with `error` ("line N: ...") for the first bad line.
bool ParseWindowScript(const QString& script, std::vector<WindowScriptStep>* steps, QString* error);

// Plays the steps on the GUI thread by a polling timer; started once, never stops
// before the last step (or the process end).
class WindowScriptPlayer : public QObject {
    Q_OBJECT
public:
    static constexpr int kStepTimeoutMs = 30000;
    explicit WindowScriptPlayer(std::vector<WindowScriptStep> steps, QObject* parent = nullptr);
    void start();

private:
    void tick();
    [[noreturn]] void fail(const QString& why);

    std::vector<WindowScriptStep> steps_;
    size_t next_ = 0;
    bool acted_ = false;  // the current step acted and waits for its effect
    int waitedMs_ = 0;
    int wantedUid_ = -1;
    QTimer timer_;
};

/*
 * Plays a text script of user actions against the editor window and prints what it finds, so the
 * application can be driven without a person. ParseWindowScript checks the whole text and yields
 * steps; WindowScriptPlayer then tries the current step at each timer tick. A step whose window or
 * alert is not there yet is tried again at the next tick, until a time limit ends the process.
 * Results go to standard output, and a failure goes to standard error with exit code 3.
 */
#include "editor/app/WindowScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <cstdio>
#include <unistd.h>

#include "editor/BitmapImage.h"
#include "editor/Preview.h"
#include "editor/PreviewDriver.h"
#include "editor/PreviewRects.h"
#include "editor/Presets.h"
#include "editor/PresetsPanel.h"
#include "editor/ZentrovaParams.h"
#include "editor/ZentrovaPluginWindow.h"

namespace {

// Both the timer interval and the amount added to the waiting time per tick, so waits and the time
// limit are counted in ticks rather than read from a clock.
constexpr int kTickMs = 50;

struct Word {
    const char* name;
    WindowScriptStep::Action action;
    const char* button;  // the object name of the button it clicks, if any
};
// Serves both the parser, which looks up names, and the player, which looks up buttons. An action
// without a button needs its own branch in tick(), because the default branch there uses the
// button name unchecked.
constexpr Word kWords[] = {
    {"preset", WindowScriptStep::Preset, nullptr}, {"first", WindowScriptStep::First, "bntofirst"},
    {"prev", WindowScriptStep::Prev, "bntoprev"},  {"next", WindowScriptStep::Next, "bntonext"},
    {"last", WindowScriptStep::Last, "bntolast"},  {"left", WindowScriptStep::Left, "turnleft"},
    {"right", WindowScriptStep::Right, "turnright"}, {"ok", WindowScriptStep::Ok, "okButton"},
    {"cancel", WindowScriptStep::Cancel, "cancelButton"}, {"alert", WindowScriptStep::Alert, nullptr},
    {"state", WindowScriptStep::State, nullptr},   {"shot", WindowScriptStep::Shot, nullptr},
    {"about", WindowScriptStep::About, nullptr},   {"click", WindowScriptStep::Click, nullptr},
    {"wait", WindowScriptStep::Wait, nullptr},     {"key", WindowScriptStep::Key, nullptr},
    {"preview", WindowScriptStep::Preview, nullptr},
};

// The fallback to the first entry only satisfies the return type as long as every action has a row
// in the table.
const Word& WordOf(WindowScriptStep::Action a) {
    for (const Word& w : kWords)
        if (w.action == a) return w;
    return kWords[0];
}

void Print(FILE* to, const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    // Flushed line by line so that a reader of the output can follow the run, and because fail()
    // leaves through _exit, which does not write out buffered text.
    std::fflush(to);
}

ZentrovaPluginWindow* ShownEditor() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* editor = qobject_cast<ZentrovaPluginWindow*>(w); editor && editor->isVisible()) return editor;
    return nullptr;
}

QMessageBox* ShownAlert() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// isVisible is also false when a parent is hidden, so a button on a hidden panel does not count as
// clickable.
bool Clickable(const QWidget* w) { return w && w->isVisible() && w->isEnabled(); }

// The click happens in an event of its own: what it runs (a modal run, an alert)
// leaves the player's timer free to go on with the next steps.
void Click(QAbstractButton* button) {
    // With the button as context object, the click is dropped if the button is destroyed before
    // the event runs.
    QTimer::singleShot(0, button, [button] { button->click(); });
}

}  // namespace

// Stops at the first bad line; the steps before it stay in the vector, so only the return value
// tells whether the script may be played. Both pointers must be valid, and a script of blank lines
// and comments succeeds with no steps.
bool ParseWindowScript(const QString& script, std::vector<WindowScriptStep>* steps, QString* error) {
    steps->clear();
    const QStringList lines = script.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        auto bad = [&](const QString& why) {
            *error = QStringLiteral("line %1: %2: %3").arg(i + 1).arg(line, why);
            return false;
        };
        const QString word = line.section(QLatin1Char(' '), 0, 0);
        // Takes everything after the first space, so "shot /tmp/my picture.png" keeps the space in
        // its path.
        const QString rest = line.section(QLatin1Char(' '), 1).trimmed();
        const Word* found = nullptr;
        for (const Word& w : kWords)
            if (word == QLatin1String(w.name)) found = &w;
        if (!found) return bad(QStringLiteral("unknown action (preset N, first, prev, next, last, left, right, ok, "
                                              "cancel, alert, state, shot PATH, about, click NAME, wait MS, key KEYS, "
                                              "preview PATH)"));
        // The line number counts from 1 and includes blank lines and comments, so that messages
        // point at the line an editor shows.
        WindowScriptStep step{found->action, 0, QString(), i + 1, line};
        if (step.action == WindowScriptStep::Preset) {
            bool ok = false;
            step.number = rest.toInt(&ok);
            if (!ok || step.number < 1) return bad(QStringLiteral("needs a preset button number from 1"));
        } else if (step.action == WindowScriptStep::Shot || step.action == WindowScriptStep::Preview) {
            if (rest.isEmpty()) return bad(QStringLiteral("needs the path of the picture"));
            step.path = rest;
        } else if (step.action == WindowScriptStep::Wait) {
            bool ok = false;
            step.number = rest.toInt(&ok);
            if (!ok || step.number < 0 || step.number > 10000)
                return bad(QStringLiteral("needs a time from 0 to 10000 milliseconds"));
        } else if (step.action == WindowScriptStep::Key) {
            const QKeySequence keys = QKeySequence::fromString(rest, QKeySequence::PortableText);
            // A sequence such as "Ctrl+K, Ctrl+C" has a count of 2 and is refused. This check is
            // what allows the player to take element 0 without looking.
            if (rest.isEmpty() || keys.count() != 1 || keys[0].key() == Qt::Key_unknown)
                return bad(QStringLiteral("needs one key combination, such as Ctrl++"));
            step.path = rest;
        } else if (step.action == WindowScriptStep::Click) {
            if (rest.isEmpty()) return bad(QStringLiteral("needs the object name of a button"));
            step.path = rest;
        } else if (!rest.isEmpty()) {
            return bad(QStringLiteral("takes no argument"));
        }
        steps->push_back(step);
    }
    error->clear();
    return true;
}

WindowScriptPlayer::WindowScriptPlayer(std::vector<WindowScriptStep> steps, QObject* parent)
    : QObject(parent), steps_(std::move(steps)) {
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &WindowScriptPlayer::tick);
}

void WindowScriptPlayer::start() { timer_.start(); }

// Does not return: the process ends at once, with no destructors or exit handlers run. Callers
// rely on this and go on to use pointers they have just tested. It reads the current step, so it
// may only be called while one is left.
void WindowScriptPlayer::fail(const QString& why) {
    const WindowScriptStep& s = steps_[next_];
    Print(stderr, QStringLiteral("OrcadaLR: window script line %1 (%2): %3").arg(s.line).arg(s.text, why));
    ::_exit(3);
}

// Handles at most one step per tick. A plain return leaves the step current for another try, and
// advance() moves on and resets the state that belongs to a step.
void WindowScriptPlayer::tick() {
    if (next_ >= steps_.size()) {
        timer_.stop();
        return;
    }
    const WindowScriptStep& step = steps_[next_];
    waitedMs_ += kTickMs;
    if (waitedMs_ > kStepTimeoutMs)
        fail(QStringLiteral("not possible within %1 s (%2)")
                 .arg(kStepTimeoutMs / 1000)
                 .arg(step.action == WindowScriptStep::Alert ? "no alert" : "no editor window free for input"));
    auto advance = [&] {
        ++next_;
        acted_ = false;
        waitedMs_ = 0;
    };
    // Alert and about steps come before the test for the editor, since such a window is the active
    // modal one and the editor would not count as free while it is open.
    if (step.action == WindowScriptStep::Alert) {
        QMessageBox* box = ShownAlert();
        if (!box) return;
        Print(stdout, QStringLiteral("alert: %1").arg(box->text()));
        // An alert without buttons is only reported. The click is queued, so the box may still be
        // open when this tick ends.
        if (!box->buttons().isEmpty()) Click(box->buttons().first());
        advance();
        return;
    }
    if (step.action == WindowScriptStep::About) {
        QWidget* about = QApplication::activeModalWidget();
        if (!about || about->objectName() != QLatin1String("aboutWindow") || !about->isVisible()) return;
        Print(stdout, QStringLiteral("about: %1").arg(about->windowTitle()));
        // Closing is left to an event of its own for the same reason as in Click: the modal run
        // that ends here must not continue inside the timer's handler.
        if (auto* dialog = qobject_cast<QDialog*>(about)) QTimer::singleShot(0, dialog, [dialog] { dialog->done(0); });
        advance();
        return;
    }
    ZentrovaPluginWindow* window = ShownEditor();
    // The editor must be the active modal window itself. While an alert or another dialog lies
    // over it, the steps below wait instead of acting behind that dialog.
    if (!window || QApplication::activeModalWidget() != window) return;
    Presets* presets = window->presets();
    if (step.action == WindowScriptStep::Wait) {
        // Time is counted in whole ticks: "wait 120" passes at the third, with 150 counted. Ticks
        // spent waiting for the editor to become free count as well.
        if (waitedMs_ >= step.number) advance();
        return;
    }
    if (acted_) {  // a preset click: its selection follows the double-click interval
        const ZentrovaParams* current = presets->current();
        // The next step may depend on the new preset, so this one ends only when the selection has
        // really changed to the wanted one; if it never does, the time limit applies.
        if (current && current->uid() == wantedUid_) advance();
        return;
    }
    const Word& word = WordOf(step.action);
    switch (step.action) {
    case WindowScriptStep::Preset: {
        PresetButton* button = window->presetsPanel()->presetButton(step.number);
        if (!Clickable(button)) fail(QStringLiteral("no preset button %1 can be clicked").arg(step.number));
        // Looked up before the click is queued, so later ticks compare with the preset the button
        // stood for at that moment.
        wantedUid_ = presets->getPresetUidFromPresetButtonTag(step.number);
        Click(button);
        acted_ = true;
        return;
    }
    case WindowScriptStep::State: {
        // The counts are 1 only for buttons a user could press now; a hidden and a disabled button
        // both print 0.
        auto on = [&](const char* name) { return Clickable(window->outlet(name)) ? 1 : 0; };
        Print(stdout, QStringLiteral("window: counter=\"%1\" file=\"%2\" first=%3 prev=%4 next=%5 last=%6 turn=%7")
                          .arg(window->selectImageFromText()->text(), window->fileNameText()->text())
                          .arg(on("bntofirst"))
                          .arg(on("bntoprev"))
                          .arg(on("bntonext"))
                          .arg(on("bntolast"))
                          .arg(window->getCropSettings().canvas_orientation));
        break;
    }
    case WindowScriptStep::Shot:
        if (!window->grab().save(step.path, "PNG")) fail(QStringLiteral("the picture could not be saved"));
        break;
    case WindowScriptStep::Key: {
        const QKeyCombination combination = QKeySequence::fromString(step.path, QKeySequence::PortableText)[0];
        // Keys go to the widget that has the focus, as typed ones would, and to the window itself
        // when none has it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        const Qt::Key key = combination.key();
        // What the key types: "+" for Ctrl++, "=" for Ctrl+=, nothing for other keys.
        const QString text = (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) ? QString(QChar(int(key))) : QString();
        // Posted rather than sent, so a shortcut that opens a dialog runs outside this handler.
        // The event queue takes ownership of the events.
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, combination.keyboardModifiers(), text));
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, combination.keyboardModifiers(), text));
        break;
    }
    case WindowScriptStep::Preview: {
        PreviewDriver* driver = window->preview()->driver();
        // What the worker is correcting first, so "full" tells what the view uses.
        driver->waitForWorker();
        // Has to follow the wait and precede the reads below, so that runs which finished during
        // the wait are handed over before the image and the ready flag are looked at.
        driver->deliverFinishedRuns();
        const std::shared_ptr<const Bitmap> original = driver->getOriginalImageRep();
        if (!original || original->Empty()) fail(QStringLiteral("the preview has no image"));
        const Bitmap& shown = window->preview()->originalForDisplay(original);
        if (!ImageOfBitmap(shown).save(step.path, "PNG")) fail(QStringLiteral("the picture could not be saved"));
        const PreviewRects* model = window->currentModel();
        // Without a current model the zoom is printed as 1.000. The bits are those of the original
        // image, not of the picture just saved.
        Print(stdout, QStringLiteral("preview: zoom=%1 bits=%2 full=%3")
                          .arg(double(model ? model->previewZoom() : 1.0f), 0, 'f', 3)
                          .arg(original->bitsPerSample)
                          .arg(driver->corrFullReady() ? 1 : 0));
        break;
    }
    case WindowScriptStep::Click: {
        auto* button = window->findChild<QAbstractButton*>(step.path);
        if (!Clickable(button)) fail(QStringLiteral("the button %1 is hidden or disabled").arg(step.path));
        Click(button);
        break;
    }
    // First, prev, next, last, left, right, ok and cancel arrive here, and each has a button name
    // in the table.
    default: {
        auto* button = window->outlet<QAbstractButton>(word.button);
        if (!Clickable(button)) fail(QStringLiteral("the button %1 is hidden or disabled").arg(QLatin1String(word.button)));
        Click(button);
        break;
    }
    }
    // Reached once the action is done or its click is queued, without waiting for what the click
    // brings about. A preset step returns earlier and advances through the check of its selection.
    advance();
}

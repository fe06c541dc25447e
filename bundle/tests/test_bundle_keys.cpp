// The key monitor of the editor inside a filter host: which keys it takes from the
// host (handed to the window's handler, never delivered) and which it lets pass.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "bundle/BundleKeys.h"

namespace {

// Stands for the host's own key receiver.
class HostReceiver : public QWidget {
public:
    int presses = 0, releases = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        ++presses;
        e->accept();
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        ++releases;
        e->accept();
    }
};

// The key code and the typed text are set separately, so a case can have a plus key that types
// nothing.
struct KeyCase {
    const char* what;
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
    bool taken;
};

}  // namespace

// Each case sends one event to a fresh receiver while the filter is installed, and expects exactly
// one side to have seen it: the handler when the key is taken, the receiver otherwise. The release
// of Ctrl with plus belongs to the receiver, because only presses count as zoom keys.
TEST(BundleKeys, CtrlPlusAndCtrlEqualsGoToTheWindowAndNothingElseIsTaken) {
    const KeyCase cases[] = {
        {"Ctrl with the plus key", QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier, "+", true},
        {"Ctrl+Shift typing +", QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "+", true},
        {"Ctrl with keypad +", QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, "+", true},
        {"Ctrl+=", QEvent::KeyPress, Qt::Key_Equal, Qt::ControlModifier, "=", true},
        {"Ctrl with plus, no text", QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier, "", true},
        {"+ alone", QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, "+", false},
        {"= alone", QEvent::KeyPress, Qt::Key_Equal, Qt::NoModifier, "=", false},
        {"Ctrl+-", QEvent::KeyPress, Qt::Key_Minus, Qt::ControlModifier, "-", false},
        {"Ctrl+Alt++", QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier | Qt::AltModifier, "+", false},
        {"Ctrl++ released", QEvent::KeyRelease, Qt::Key_Plus, Qt::ControlModifier, "+", false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        HostReceiver host;
        int handled = 0;
        BundleKeyFilter filter([&](QKeyEvent* e) {
            ++handled;
            EXPECT_EQ(e->key(), c.key);
        });
        // Filters on the application object run before the receiver gets the event, which is what
        // lets this one keep it away.
        qApp->installEventFilter(&filter);
        QKeyEvent event(c.type, c.key, c.mods, QString::fromLatin1(c.text));
        // sendEvent delivers before it returns, so both counts are final when they are checked.
        QApplication::sendEvent(&host, &event);
        qApp->removeEventFilter(&filter);
        EXPECT_EQ(handled, c.taken ? 1 : 0);
        // Presses and releases are summed because the last case arrives as a release.
        EXPECT_EQ(host.presses + host.releases, c.taken ? 0 : 1);
    }
}

// Sends the same key press twice, once with the filter installed and once after its removal. One
// handled and one received press together show that the first was swallowed and the second
// delivered.
TEST(BundleKeys, OnceRemovedTheMonitorTakesNothing) {
    HostReceiver host;
    int handled = 0;
    {
        BundleKeyFilter filter([&](QKeyEvent*) { ++handled; });
        qApp->installEventFilter(&filter);
        QKeyEvent during(QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier, QStringLiteral("+"));
        QApplication::sendEvent(&host, &during);
        qApp->removeEventFilter(&filter);
    }
    QKeyEvent after(QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier, QStringLiteral("+"));
    QApplication::sendEvent(&host, &after);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(host.presses, 1);
}

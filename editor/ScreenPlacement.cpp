/*
 * Feeds a window's outer frame to FittedWindowFrame and converts the answer back to client
 * geometry, since that is what setGeometry takes.
 */
#include "editor/ScreenPlacement.h"

#include "editor/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

bool PlaceOnPrimaryScreen(QWidget* window) {
    if (!window) return false;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QRect frame = window->frameGeometry();
    const QRect fitted = FittedWindowFrame(frame, available);
    if (fitted == frame) return false;
    // The frame's decorations above and around the client area stay as they are.
    const QRect client = window->geometry();
    const int above = client.top() - frame.top();
    const int decorations = frame.height() - client.height();
    // With frame top -30, client top 0 and area top 25, the client lands at 25 + 30 = 55.
    window->setGeometry(client.x(), fitted.top() + above, client.width(), fitted.height() - decorations);
    return true;
}

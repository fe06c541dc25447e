/*
 * Catches Ctrl with plus or equals in an event filter and hands it to a handler before the watched
 * object sees it.
 */
#include "bundle/BundleKeys.h"

#include <QKeyEvent>

bool IsBundleZoomKey(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress) return false;
    // Shift and keypad flags are masked out, so Ctrl+Shift+= matches; Ctrl+Alt+= does not.
    const Qt::KeyboardModifiers mods = event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (mods != Qt::ControlModifier) return false;
    return event.key() == Qt::Key_Plus || event.key() == Qt::Key_Equal || event.text() == QLatin1String("+") ||
           event.text() == QLatin1String("=");
}

bool BundleKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (IsBundleZoomKey(*key)) {
            // Without a handler the key is still consumed.
            if (m_handler) m_handler(key);
            key->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

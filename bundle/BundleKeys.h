// The editor's key monitor inside a filter host: an event filter on the
// application object, installed around the window's modal run. Ctrl with "+"
// (typed, or the plus key unmodified by Shift) and Ctrl+= are the zoom-in keys: they
// go to the window's key handler and are swallowed, so the host never sees them.
// Every other event passes.
#pragma once

#include <QObject>

#include <functional>

class QKeyEvent;

// True for a key press that is Ctrl with "+" or "=".
bool IsBundleZoomKey(const QKeyEvent& event);

class BundleKeyFilter : public QObject {
public:
    using Handler = std::function<void(QKeyEvent*)>;
    explicit BundleKeyFilter(Handler handler, QObject* parent = nullptr)
        : QObject(parent), m_handler(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler m_handler;
};

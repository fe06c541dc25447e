#include "editor/ZVHoverButton.h"

#include "platform/Resources.h"

#include <QEnterEvent>

ZVHoverButton::ZVHoverButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setAttribute(Qt::WA_Hover, true);
}

void ZVHoverButton::setNormalImageName(const QString& normalName, const QString& hoverName,
                                       const QString& bundleID) {
    auto load = [&](const QString& name) {
        const QString path = ResourcePath(bundleID, name, QStringLiteral("png"));
        QPixmap p;
        if (!path.isEmpty()) p.load(path, "PNG");
        return p;
    };
    setImages(load(normalName), load(hoverName));
}

void ZVHoverButton::setImages(const QPixmap& normal, const QPixmap& hover) {
    m_normal = normal;
    m_hover = hover;
    // The images shown before are gone: show the new normal one where there is one.
    m_shown = Shown::None;
    setIcon(QIcon());
    show(Shown::Normal);
}

void ZVHoverButton::reset() { show(Shown::Normal); }

bool ZVHoverButton::show(Shown which) {
    const QPixmap& p = which == Shown::Hover ? m_hover : m_normal;
    if (which == Shown::None || p.isNull()) return false;
    m_shown = which;
    setIcon(QIcon(p));
    setIconSize(p.deviceIndependentSize().toSize());
    update();
    return true;
}

void ZVHoverButton::enterEvent(QEnterEvent* event) {
    show(m_isActive && !m_isPressed ? Shown::Hover : Shown::Normal);
    QPushButton::enterEvent(event);
}

void ZVHoverButton::leaveEvent(QEvent* event) {
    show(m_isActive && m_isPressed ? Shown::Hover : Shown::Normal);
    QPushButton::leaveEvent(event);
}

void ZVHoverButton::paintEvent(QPaintEvent* event) {
    if (m_isActive) {
        if (m_firstTime && show(m_isPressed ? Shown::Hover : Shown::Normal)) m_firstTime = false;
    } else if (show(Shown::Normal)) {
        m_firstTime = false;
    }
    QPushButton::paintEvent(event);
}

#include "editor/ZVHoverButton.h"

#include "platform/Resources.h"

#include <QEnterEvent>
#include <QPainter>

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
    // Disabled, the image is dimmed: Qt's own disabled form of a dark image is a
    // light grey one, which on the black window stands out more than the enabled.
    QPixmap dimmed(p.size());
    dimmed.setDevicePixelRatio(p.devicePixelRatio());
    dimmed.fill(Qt::transparent);
    {
        QPainter painter(&dimmed);
        painter.setOpacity(0.3);
        painter.drawPixmap(0, 0, p);
    }
    QIcon icon(p);
    icon.addPixmap(dimmed, QIcon::Disabled);
    setIcon(icon);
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

/*
 * Keeps a double beside the integer position of QSlider and pushes key-driven changes into bound
 * object properties. Setting a value stores the double first and then moves the slider; the
 * valueChanged handler decides whether the double survives. Arrow steps go through the same setter
 * and are then pushed through the binding named "value". Space is handed as a copied key event to
 * the target, if there is one.
 */
#include "editor/MySlider.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLoggingCategory>

#include <cmath>
#include <limits>

namespace {
Q_LOGGING_CATEGORY(lcSlider, "orcada.controls.slider")

// Command on macOS, Control elsewhere: Qt reports both as ControlModifier.
bool commandHeld(const QKeyEvent* e) { return e->modifiers().testFlag(Qt::ControlModifier); }
}  // namespace

MySlider::MySlider(QWidget* parent) : QSlider(parent) { init(); }

MySlider::MySlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    init();
}

void MySlider::init() {
    m_value = value();
    // A move of the slider itself (mouse, page keys) makes the position the value;
    // a position that is only the truncation of the held value keeps the value.
    connect(this, &QAbstractSlider::valueChanged, this, [this](int v) {
        // After setDoubleValue(3.7) the slider reports 3, which equals the truncated value, so 3.7
        // stays. A drag to 5 differs from 3, so the value becomes 5.0.
        if (integerValue() != v) m_value = v;
    });
}

void MySlider::setTarget(QObject* target) { m_target = target; }

int MySlider::integerValue() const {
    // Converting a double outside the range of int is undefined, so NaN and infinities give 0 and
    // large values saturate: 3e9 gives the largest int, while -3.7 simply gives -3.
    if (!std::isfinite(m_value)) return 0;
    const double t = std::trunc(m_value);
    if (t >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (t <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(t);
}

void MySlider::setDoubleValue(double value) {
    // The double must be stored before setValue(), because the valueChanged handler runs inside
    // that call and compares the new position with it.
    m_value = value;
    setValue(integerValue());
}

void MySlider::setIntegerValue(int value) { setDoubleValue(static_cast<double>(value)); }

void MySlider::bind(const QString& binding, QObject* object, const QByteArray& keyPath,
                    ReverseTransform reverse) {
    // Removing the old entry first keeps at most one binding per name.
    unbind(binding);
    // A QPointer reads null both when it was set to null and when its object has died; the extra
    // flag lets the later warning tell the two apart.
    m_bindings.push_back(Binding{binding, object, object != nullptr, keyPath, std::move(reverse)});
}

void MySlider::unbind(const QString& binding) {
    m_bindings.removeIf([&](const Binding& b) { return b.name == binding; });
}

void MySlider::propagateValue(const QVariant& value, const QString& binding) {
    if (binding.isEmpty()) {
        qCWarning(lcSlider) << "propagateValue: no binding named, nothing set";
        return;
    }
    const Binding* info = nullptr;
    for (const Binding& b : m_bindings)
        if (b.name == binding) info = &b;
    if (info == nullptr) return;

    QVariant v = value;
    // The transform runs before the object and key checks, so it is called even when the push is
    // then dropped. It must not bind or unbind on this slider, since info points into the list.
    if (info->reverse) v = info->reverse(v);
    if (info->object.isNull()) {
        qCWarning(lcSlider).noquote() << "ERROR: the observed object was"
                                      << (info->hadObject ? "destroyed" : "null") << "for binding"
                                      << binding << "in propagateValue";
        return;
    }
    if (info->keyPath.isEmpty()) {
        qCWarning(lcSlider).noquote() << "ERROR: the observed key was empty for binding" << binding
                                      << "in propagateValue";
        return;
    }
    info->object->setProperty(info->keyPath.constData(), v);
}

bool MySlider::forwardsSpace(const QKeyEvent* e) const {
    return e->text() == QLatin1String(" ") && !commandHeld(e);
}

bool MySlider::sendToTarget(QKeyEvent* e) {
    if (m_target.isNull()) return false;
    // The target gets its own copy, so accepting or ignoring it leaves the original event
    // untouched. sendEvent() delivers before it returns, so a copy on the stack lives long enough.
    QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->text(), e->isAutoRepeat(),
                   static_cast<ushort>(e->count()));
    QCoreApplication::sendEvent(m_target.data(), &copy);
    return true;
}

void MySlider::keyPressEvent(QKeyEvent* e) {
    qCDebug(lcSlider) << "keyDown" << e->key() << e->modifiers() << "target" << m_target.data();
    if (forwardsSpace(e)) {
        if (sendToTarget(e)) {
            e->accept();
            return;
        }
        QSlider::keyPressEvent(e);
        return;
    }
    // Ranges with a maximum below 100 keep the stepping of QSlider. Here a step starts from the
    // truncated value: from 41.7, Right gives 42 and Left gives 40. At the limit the key falls
    // through to QSlider.
    if (!commandHeld(e) && maximum() >= 100) {
        const int iv = integerValue();
        if (e->key() == Qt::Key_Right && iv < maximum()) {
            setIntegerValue(iv + 1);
            propagateValue(doubleValue(), QStringLiteral("value"));
            e->accept();
            return;
        }
        if (e->key() == Qt::Key_Left && iv > minimum()) {
            setIntegerValue(iv - 1);
            propagateValue(doubleValue(), QStringLiteral("value"));
            e->accept();
            return;
        }
    }
    QSlider::keyPressEvent(e);
}

void MySlider::keyReleaseEvent(QKeyEvent* e) {
    // Unlike the press, the release goes on to QSlider even when the target has received it.
    if (forwardsSpace(e)) sendToTarget(e);
    QSlider::keyReleaseEvent(e);
}

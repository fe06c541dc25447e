// A slider that lets the window controller see the space bar while it has the
// keyboard focus, and steps by exactly 1 with the arrow keys on wide ranges.
//
// The slider keeps its value in double precision, as the model key it is bound to
// does; the integer position of the QSlider is the value truncated.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QSlider>
#include <QVariant>

#include <functional>

class MySlider : public QSlider {
    Q_OBJECT
public:
    // Turns a value of the control into the model's value (the reverse of the
    // binding's value transformer).
    using ReverseTransform = std::function<QVariant(const QVariant&)>;

    explicit MySlider(QWidget* parent = nullptr);
    explicit MySlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The object that sees the space bar (the window controller). Key events
    // reach it through its event() handler; null forwards nothing.
    void setTarget(QObject* target);
    QObject* target() const { return m_target; }

    void setDoubleValue(double value);
    double doubleValue() const { return m_value; }
    // The value truncated towards zero.
    int integerValue() const;
    void setIntegerValue(int value);

    // Binds `binding` (the name the pushes use, "value" for the slider's value) to
    // the property `keyPath` of `object`. A null object or an empty property keeps
    // the binding but logs an error on each push and sets nothing.
    void bind(const QString& binding, QObject* object, const QByteArray& keyPath,
              ReverseTransform reverse = {});
    void unbind(const QString& binding);

    // Pushes `value` into the model through `binding`, as a user's change of the
    // control would: the reverse transform when there is one, then the bound
    // object's property. An unknown binding does nothing.
    void propagateValue(const QVariant& value, const QString& binding);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    struct Binding {
        QString name;
        QPointer<QObject> object;
        bool hadObject = false;
        QByteArray keyPath;
        ReverseTransform reverse;
    };

    void init();
    bool forwardsSpace(const QKeyEvent* event) const;
    bool sendToTarget(QKeyEvent* event);

    QPointer<QObject> m_target;
    double m_value = 0.0;
    QList<Binding> m_bindings;
};

// A button whose right press is reported as rightClicked (the preset buttons use
// it to open their menu) instead of being handled as a press.
#pragma once

#include <QPushButton>

class RightClickButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

signals:
    void rightClicked(RightClickButton* button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

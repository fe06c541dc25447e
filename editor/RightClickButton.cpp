#include "editor/RightClickButton.h"

#include <QMouseEvent>

void RightClickButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // Nothing else happens on a right press: the button neither goes down nor clicks.
        emit rightClicked(this);
        event->accept();
        return;
    }
    QPushButton::mousePressEvent(event);
}

/*
 * Selects the item whose text equals the given title, or clears the selection and keeps the title
 * as placeholder text, which title() then reads back.
 */
#include "editor/MyNSPopUpButton.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcPopUp, "orcada.controls.popup")
}

void MyNSPopUpButton::setTitle(const QString& title) {
    qCDebug(lcPopUp) << "setTitle:" << title << "titleOfSelectedItem:" << titleOfSelectedItem()
                     << "indexOfSelectedItem:" << currentIndex();
    // An empty title skips the search, so it never selects an item whose text is empty.
    const int index = title.isEmpty() ? -1 : findText(title, Qt::MatchExactly);
    if (index >= 0) {
        setCurrentIndex(index);
        return;
    }
    // No item of that title: show the title itself, the empty one as empty.
    setPlaceholderText(title);
    setCurrentIndex(-1);
}

QString MyNSPopUpButton::title() const {
    return currentIndex() >= 0 ? currentText() : placeholderText();
}

QString MyNSPopUpButton::titleOfSelectedItem() const {
    return currentIndex() >= 0 ? itemText(currentIndex()) : QString();
}

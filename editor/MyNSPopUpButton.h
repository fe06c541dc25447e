// A pop-up button whose title can be set apart from its items: a title that names
// an item selects it, any other title (the empty one among them) is shown as it is
// with no item selected. Title changes are logged.
#pragma once

#include <QComboBox>

class MyNSPopUpButton : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void setTitle(const QString& title);
    // The text the button shows.
    QString title() const;
    QString titleOfSelectedItem() const;
};

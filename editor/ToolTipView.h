// A tip bubble drawn from the edition's PNG images: the tip text, a close button and
// a box for not showing the tip again. Closing it with the box ticked stores "1"
// under "Zentrova_dont_show_tip". Nothing in the editor shows a bubble yet.
// Main thread only.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

class ToolTipView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kDontShowKey = "Zentrova_dont_show_tip";

    // initWithFrame:andText: — the bubble at `origin` of `parent`, as big as its
    // background image ("tooltip_bkg"); images and the box's label from the
    // resources of `bundleID`.
    ToolTipView(const QPoint& origin, const QString& text, const QString& bundleID, QWidget* parent = nullptr);

    bool dontShow() const { return bDontShow_; }
    QPushButton* checkBox() const { return checkBox_; }
    QPushButton* closeButton() const { return closeBtn_; }
    QLabel* textLabel() const { return text_; }
    QLabel* boxLabel() const { return boxLabel_; }

    // The box's action: flips the choice and its image.
    void clickedDontshow();
    // The close button's action: stores the choice when ticked, then the bubble goes
    // (deleteLater).
    void closeTip();

private:
    QString bundleID_;
    QLabel* background_ = nullptr;
    QLabel* text_ = nullptr;
    QLabel* boxLabel_ = nullptr;
    QPushButton* checkBox_ = nullptr;
    QPushButton* closeBtn_ = nullptr;
    bool bDontShow_ = false;
};

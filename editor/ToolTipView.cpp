#include "editor/ToolTipView.h"

#include "editor/StringTable.h"
#include "platform/Resources.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>

namespace {

// The frames of the subviews in the bubble, top-down, in points.
constexpr QRect kTextFrame(5, 100, 245, 87);
constexpr QRect kBoxLabelFrame(38, 256, 190, 20);
constexpr QRect kCheckBoxFrame(20, 255, 15, 15);
constexpr QRect kCloseFrame(62, 210, 118, 30);

// <name>.png of the edition (with <name>@2x.png for dense screens) and its size in
// points; an empty icon and size when the file is missing or unreadable.
QIcon LoadImage(const QString& bundleID, const QString& name, QSize* size = nullptr) {
    const QString path = ResourcePath(bundleID, name, QStringLiteral("png"));
    if (path.isEmpty()) return {};
    const QPixmap base(path, "PNG");
    if (base.isNull()) return {};
    if (size) *size = base.deviceIndependentSize().toSize();
    QIcon icon;
    icon.addFile(path);  // picks up name@2x.png beside it
    return icon;
}

// A label of the bubble: black text on no background, wrapping, `pixels` high
// (the design's points are the screen's logical pixels).
QLabel* TextField(QWidget* parent, const QRect& frame, int pixels, const QString& text) {
    auto* label = new QLabel(parent);
    label->setGeometry(frame);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(pal);
    QFont f = QApplication::font("QMessageBox");
    f.setPixelSize(pixels);
    label->setFont(f);
    return label;
}

// A button that shows another image while it is held down (and the mouse is on
// it), as the close button is pushed in.
class PressedImageButton : public QPushButton {
public:
    PressedImageButton(const QIcon& normal, const QIcon& pressed, QWidget* parent)
        : QPushButton(parent), normal_(normal), pressed_(pressed) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        QPushButton::mousePressEvent(e);
        sync();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        QPushButton::mouseMoveEvent(e);
        sync();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        QPushButton::mouseReleaseEvent(e);
        sync();
    }

private:
    void sync() {
        const bool pressed = isDown() && !pressed_.isNull();
        if (pressed == showsPressed_) return;
        showsPressed_ = pressed;
        setIcon(pressed ? pressed_ : normal_);
    }

    QIcon normal_, pressed_;
    bool showsPressed_ = false;
};

QPushButton* ImageButton(QPushButton* button, const QRect& frame, const QIcon& icon) {
    button->setGeometry(frame);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(icon);
    button->setIconSize(frame.size());
    // The image is the whole button: no frame, no padding.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; margin: 0px; }"));
    return button;
}

}  // namespace

ToolTipView::ToolTipView(const QPoint& origin, const QString& text, const QString& bundleID, QWidget* parent)
    : QWidget(parent), bundleID_(bundleID) {
    QSize bkgSize;
    const QIcon bkg = LoadImage(bundleID_, QStringLiteral("tooltip_bkg"), &bkgSize);
    // Without its background the bubble still holds every subview.
    if (bkgSize.isEmpty()) {
        const QRect all = kTextFrame | kBoxLabelFrame | kCheckBoxFrame | kCloseFrame;
        bkgSize = QSize(all.right() + 1, all.bottom() + 1);
    }
    setGeometry(QRect(origin, bkgSize));
    setAttribute(Qt::WA_TranslucentBackground);

    background_ = new QLabel(this);
    background_->setGeometry(QRect(QPoint(0, 0), bkgSize));
    if (!bkg.isNull()) background_->setPixmap(bkg.pixmap(bkgSize, devicePixelRatioF()));

    text_ = TextField(this, kTextFrame, 12, text);
    const StringTable strings = StringTable::forEdition(bundleID_);
    boxLabel_ = TextField(this, kBoxLabelFrame, 10, strings.text(QStringLiteral("IDS_DONTSHOW_AGAIN")));

    checkBox_ = ImageButton(new QPushButton(this), kCheckBoxFrame,
                            LoadImage(bundleID_, QStringLiteral("tooltip-check-off")));
    connect(checkBox_, &QPushButton::clicked, this, &ToolTipView::clickedDontshow);

    const QIcon closeIcon = LoadImage(bundleID_, QStringLiteral("tooltip-close"));
    const QIcon pressedIcon = LoadImage(bundleID_, QStringLiteral("tooltip-close-pressed"));
    closeBtn_ = ImageButton(new PressedImageButton(closeIcon, pressedIcon, this), kCloseFrame, closeIcon);
    connect(closeBtn_, &QPushButton::clicked, this, &ToolTipView::closeTip);
}

void ToolTipView::clickedDontshow() {
    bDontShow_ = !bDontShow_;
    checkBox_->setIcon(
        LoadImage(bundleID_, bDontShow_ ? QStringLiteral("tooltip-check-on") : QStringLiteral("tooltip-check-off")));
}

void ToolTipView::closeTip() {
    if (bDontShow_) {
        QSettings settings;
        settings.setValue(QString::fromLatin1(kDontShowKey), QStringLiteral("1"));
        settings.sync();
    }
    hide();
    deleteLater();
}

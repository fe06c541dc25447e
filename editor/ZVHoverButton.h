// An image button with a normal and a hover image from the edition's resources,
// swapped as the mouse enters and leaves:
//
//   active  pressed  | mouse inside   mouse outside
//   yes     no       | hover image    normal image
//   yes     yes      | normal image   hover image
//   no      either   | normal image   normal image
//
// A missing image leaves the button showing what it shows.
#pragma once

#include <QPixmap>
#include <QPushButton>

class ZVHoverButton : public QPushButton {
    Q_OBJECT
public:
    enum class Shown { None, Normal, Hover };

    explicit ZVHoverButton(QWidget* parent = nullptr);

    // Loads <name>.png of the edition of `bundleID` (ResourcePath) as the normal and
    // the hover image, replacing the previous ones; a missing file leaves that image
    // empty. Shows the normal image when there is one.
    void setNormalImageName(const QString& normalName, const QString& hoverName,
                            const QString& bundleID);
    void setImages(const QPixmap& normal, const QPixmap& hover);

    const QPixmap& normalImage() const { return m_normal; }
    const QPixmap& hoverImage() const { return m_hover; }

    // Setting these changes no image until the next mouse event or the first paint.
    bool isPressed() const { return m_isPressed; }
    void setIsPressed(bool pressed) { m_isPressed = pressed; }
    bool isActive() const { return m_isActive; }
    void setIsActive(bool active) { m_isActive = active; }

    // Shows the normal image.
    void reset();
    // Which image the button shows.
    Shown shown() const { return m_shown; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Shows `which` when that image exists; answers whether it did.
    bool show(Shown which);

    QPixmap m_normal;
    QPixmap m_hover;
    Shown m_shown = Shown::None;
    bool m_firstTime = true;
    bool m_isPressed = false;
    bool m_isActive = true;
};

// A read-only text field whose rich text may carry links (<a href="…">). Every link is
// clickable: the pointing hand shows over it, a press and a release on the same link
// open it, and, when canCopyURLs() is on, a right click offers "Copy URL".
//
// Links are found through the label's own text layout (a QTextDocument laid out like
// the label's text), at the press and at the release, so that a release elsewhere or
// on a second link opens nothing. Only http and https links open; anything else is
// logged and ignored. Main thread only.
#pragma once

#include <QLabel>
#include <QUrl>

#include <functional>
#include <memory>

class QMenu;
class QTextDocument;

class ZVURLTextField : public QLabel {
    Q_OBJECT
public:
    explicit ZVURLTextField(QWidget* parent = nullptr);
    ~ZVURLTextField() override;

    // The text as rich text, with its links; setStringValue() as plain text.
    void setAttributedStringValue(const QString& html);
    void setStringValue(const QString& text);

    void setCanCopyURLs(bool on) { canCopyURLs_ = on; }
    bool canCopyURLs() const { return canCopyURLs_; }

    // The link at `pos` (widget coordinates), or an empty URL.
    QUrl urlAt(const QPoint& pos) const;
    // The link under the last press; empty otherwise.
    QUrl clickedURL() const { return clickedURL_; }

    // Asked before a link opens (the delegate's textField:openURL:): true when it has
    // opened the link itself. Without one, or when it answers false, the desktop opens it.
    using OpenHandler = std::function<bool(ZVURLTextField*, const QUrl&)>;
    void setOpenHandler(OpenHandler handler) { openHandler_ = std::move(handler); }

    // The context menu for a point, or null (no menu at all); the caller owns it.
    QMenu* menuForPoint(const QPoint& pos);
    // Puts `url` on the clipboard as a URL and as its address text.
    static void copyURL(const QUrl& url);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The rectangle QLabel lays its text out in (contents less margin and indent).
    QRect documentRect() const;
    // The label's text laid out as QLabel lays it out, and in `textRect` the
    // rectangle it is drawn in (widget coordinates); null for an empty text.
    QTextDocument* layoutDocument(QRect* textRect) const;

    bool canCopyURLs_ = false;
    QUrl clickedURL_;
    OpenHandler openHandler_;
    // The copy of the text laid out for hit-testing, made on the first query that
    // finds text and refreshed when the text changes.
    mutable std::unique_ptr<QTextDocument> urlDocument_;
    mutable QString laidOutText_;
};

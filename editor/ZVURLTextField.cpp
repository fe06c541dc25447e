#include "editor/ZVURLTextField.h"

#include "editor/ProductDefines.h"
#include "editor/StringTable.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

Q_LOGGING_CATEGORY(lcUrlField, "orcada.controls.urlfield")

namespace {

bool OpensOnDesktop(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

ZVURLTextField::ZVURLTextField(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    // No text interaction: QLabel neither selects nor opens links itself; the clicks
    // are ours.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setOpenExternalLinks(false);
    setMouseTracking(true);
}

ZVURLTextField::~ZVURLTextField() = default;

void ZVURLTextField::setAttributedStringValue(const QString& html) {
    setTextFormat(Qt::RichText);
    setText(html);
    unsetCursor();
}

void ZVURLTextField::setStringValue(const QString& text) {
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    setAttributedStringValue(QStringLiteral("<span style=\"white-space:pre-wrap\">%1</span>").arg(html));
}

QRect ZVURLTextField::documentRect() const {
    // QLabel's own rule: the contents less the margin, and the indent (or, with a
    // frame and no indent, half an 'x') on the sides the text is aligned to.
    QRect cr = contentsRect();
    const int m = margin();
    cr.adjust(m, m, -m, -m);
    const Qt::Alignment align =
        QStyle::visualAlignment(text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment());
    int ind = indent();
    if (ind < 0 && frameWidth()) ind = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - m;
    if (ind > 0) {
        if (align & Qt::AlignLeft) cr.setLeft(cr.left() + ind);
        if (align & Qt::AlignRight) cr.setRight(cr.right() - ind);
        if (align & Qt::AlignTop) cr.setTop(cr.top() + ind);
        if (align & Qt::AlignBottom) cr.setBottom(cr.bottom() - ind);
    }
    return cr;
}

QTextDocument* ZVURLTextField::layoutDocument(QRect* textRect) const {
    if (text().isEmpty()) return nullptr;
    if (!urlDocument_) {
        urlDocument_ = std::make_unique<QTextDocument>();
        urlDocument_->setUndoRedoEnabled(false);
    }
    QTextDocument* doc = urlDocument_.get();
    if (doc->defaultFont() != font()) doc->setDefaultFont(font());
    if (laidOutText_ != text()) {
        laidOutText_ = text();
        doc->setHtml(laidOutText_);
    }
    // The label's layout: its alignment, word wrap or none (a single line is never
    // broken and may run past the width), no document margin, and the width of the
    // text rectangle. A wrapping field grows downwards without bound.
    QTextOption opt = doc->defaultTextOption();
    opt.setAlignment(alignment());
    opt.setWrapMode(wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    doc->setDefaultTextOption(opt);
    QTextFrameFormat fmt = doc->rootFrame()->frameFormat();
    if (fmt.margin() != 0) {
        fmt.setMargin(0);
        doc->rootFrame()->setFrameFormat(fmt);
    }
    const QRect cr = documentRect();
    doc->setTextWidth(cr.width());
    // The rectangle QLabel draws the text in: the text rectangle, moved down for a
    // vertically centred or bottom-aligned text shorter than it.
    const qreal rh = doc->documentLayout()->documentSize().height();
    qreal yo = 0;
    if (alignment() & Qt::AlignVCenter)
        yo = std::max((cr.height() - rh) / 2, qreal(0));
    else if (alignment() & Qt::AlignBottom)
        yo = std::max(cr.height() - rh, qreal(0));
    *textRect = QRectF(cr.x(), cr.y() + yo, cr.width(), cr.height()).toAlignedRect();
    return doc;
}

QUrl ZVURLTextField::urlAt(const QPoint& pos) const {
    QRect t;
    QTextDocument* doc = layoutDocument(&t);
    if (!doc || !t.contains(pos)) return {};
    const QPointF p = QPointF(pos) - QPointF(t.topLeft());
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const QString href = layout->anchorAt(p);
    const int c = layout->hitTest(p, Qt::ExactHit);
    if (href.isEmpty() || c < 0) return {};

    // The run of that link from the character under the point on, and the
    // rectangles of its glyphs clipped to the text rectangle: the point must lie in
    // one of them (the layout also answers for points beside a line's glyphs).
    const QRectF clip(QPointF(0, 0), QSizeF(t.size()));
    for (QTextBlock block = doc->findBlock(c); block.isValid(); block = block.next()) {
        bool runEnds = false;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid()) continue;
            const int fs = frag.position(), fe = frag.position() + frag.length();
            if (fe <= c) continue;
            if (!frag.charFormat().isAnchor() || frag.charFormat().anchorHref() != href) {
                runEnds = true;
                break;
            }
            const int s = std::max(fs, c) - block.position(), e = fe - block.position();
            const QTextLayout* tl = block.layout();
            for (int i = 0; i < tl->lineCount(); ++i) {
                const QTextLine line = tl->lineAt(i);
                const int a = std::max(s, line.textStart());
                const int b = std::min(e, line.textStart() + line.textLength());
                if (a >= b) continue;
                const qreal x1 = line.cursorToX(a), x2 = line.cursorToX(b);
                QRectF r(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height());
                r.translate(tl->position());
                r = r.intersected(clip);
                if (r.contains(p)) {
                    const QUrl url(href, QUrl::StrictMode);
                    return url.isValid() ? url : QUrl();
                }
            }
        }
        if (runEnds) break;
    }
    return {};
}

void ZVURLTextField::mousePressEvent(QMouseEvent* event) {
    // The base press handling does not run: the label takes no part in clicks.
    if (event->button() == Qt::LeftButton) clickedURL_ = urlAt(event->position().toPoint());
    event->accept();
}

void ZVURLTextField::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QUrl u = urlAt(event->position().toPoint());
        if (!u.isEmpty() && u == clickedURL_) {
            if (!OpensOnDesktop(u)) {
                qCWarning(lcUrlField).noquote() << "link not opened, only http and https open:" << u.toString();
            } else if (!(openHandler_ && openHandler_(this, u))) {
                if (!QDesktopServices::openUrl(u))
                    qCWarning(lcUrlField).noquote() << "the desktop could not open" << u.toString();
            }
        }
        clickedURL_ = QUrl();
    }
    QLabel::mouseReleaseEvent(event);
    event->accept();
}

void ZVURLTextField::mouseMoveEvent(QMouseEvent* event) {
    const bool overLink = !urlAt(event->position().toPoint()).isEmpty();
    const Qt::CursorShape shape = overLink ? Qt::PointingHandCursor : Qt::ArrowCursor;
    if (cursor().shape() != shape) setCursor(shape);
    event->accept();
}

QMenu* ZVURLTextField::menuForPoint(const QPoint& pos) {
    if (!canCopyURLs_) return nullptr;
    const QUrl url = urlAt(pos);
    if (url.isEmpty()) return nullptr;
    const QString title = QStringLiteral("Copy URL");
    auto* menu = new QMenu(title, this);
    const StringTable strings =
        StringTable::forEdition(QString::fromLatin1(kOrcadaLRBundleID), StringTable::kLocalizable);
    QAction* item = menu->addAction(strings.text(title));
    item->setData(url);
    connect(item, &QAction::triggered, this, [url] { copyURL(url); });
    return menu;
}

void ZVURLTextField::copyURL(const QUrl& url) {
    auto* mime = new QMimeData;
    mime->setUrls({url});
    mime->setText(url.toString());
    QGuiApplication::clipboard()->setMimeData(mime);
}

void ZVURLTextField::contextMenuEvent(QContextMenuEvent* event) {
    // Over a link (with copying allowed) the copy menu; anywhere else no menu at
    // all, not even the label's or a parent's.
    event->accept();
    QMenu* menu = menuForPoint(event->pos());
    if (!menu) return;
    menu->exec(event->globalPos());
    delete menu;
}

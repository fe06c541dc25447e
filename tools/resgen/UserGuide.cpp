#include "tools/resgen/UserGuide.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPainter>
#include <QTextTable>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// Heading sizes in points by level; body text is 10 points.
qreal HeadingSize(int level) {
    switch (level) {
    case 1: return 20;
    case 2: return 13.5;
    case 3: return 11.5;
    default: return 10;
    }
}

}  // namespace

bool WriteUserGuide(const QString& markdownPath, const QString& imageFolder, const QString& pdfPath, QString* error) {
    QFile src(markdownPath);
    if (!src.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(markdownPath, src.errorString());
        return false;
    }
    const QString markdown = QString::fromUtf8(src.readAll());

    QPdfWriter pdf(pdfPath);
    pdf.setTitle(QStringLiteral("Orcada User Guide"));
    pdf.setCreator(QStringLiteral("Orcada"));
    // One device unit per point: the fonts' point sizes and the images' sizes in
    // points (their pixels at 1x) need no conversion.
    pdf.setResolution(72);
    const QMarginsF margins(56, 54, 56, 60);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, margins, QPageLayout::Point));
    const QRectF body = pdf.pageLayout().paintRect(QPageLayout::Point);

    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(&pdf);
    QFont bodyFont(QStringLiteral("DejaVu Sans"));
    bodyFont.setPointSizeF(10);
    doc.setDefaultFont(bodyFont);
    doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    doc.setDocumentMargin(0);

    // Every image the text names must be there (a broken picture is a build error,
    // not a blank square). The 2x drawing is used, at its size in points.
    const QRegularExpression imageRef(QStringLiteral("!\\[[^\\]]*\\]\\(([^)\\s]+)\\)"));
    for (auto it = imageRef.globalMatch(markdown); it.hasNext();) {
        const QString name = it.next().captured(1);
        QString file = imageFolder + QLatin1Char('/') + name;
        const QString file2x = QString(file).replace(QLatin1String(".png"), QLatin1String("@2x.png"));
        QImage img(QFileInfo::exists(file2x) ? file2x : file);
        if (img.isNull()) {
            *error = QStringLiteral("%1 names the image %2, which %3 lacks").arg(markdownPath, name, imageFolder);
            return false;
        }
        if (QFileInfo::exists(file2x)) img.setDevicePixelRatio(2.0);
        doc.addResource(QTextDocument::ImageResource, QUrl(name), img);
    }

    // Headings larger and set apart; paragraphs with room below; tables full width
    // with thin rules, except the grids of images, which have none.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QTextCursor c(b);
        QTextBlockFormat bf = b.blockFormat();
        const int level = bf.headingLevel();
        if (level > 0) {
            bf.setTopMargin(level == 1 ? 22 : 12);
            bf.setBottomMargin(level == 1 ? 10 : 4);
            bf.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
            c.setBlockFormat(bf);
            c.movePosition(QTextCursor::StartOfBlock);
            c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            QTextCharFormat cf;
            cf.setFontPointSize(HeadingSize(level));
            cf.setFontWeight(QFont::Bold);
            cf.setForeground(level == 1 ? QColor(16, 62, 96) : QColor(24, 24, 24));
            c.mergeCharFormat(cf);
        } else if (!b.textList() && !QTextCursor(b).currentTable()) {
            bf.setBottomMargin(std::max<qreal>(bf.bottomMargin(), 5));
            bf.setLineHeight(118, QTextBlockFormat::ProportionalHeight);
            c.setBlockFormat(bf);
        }
    }
    const QList<QTextFrame*> frames = doc.rootFrame()->childFrames();
    for (QTextFrame* f : frames) {
        auto* table = qobject_cast<QTextTable*>(f);
        if (!table) continue;
        bool images = true;
        for (int r = 0; r < table->rows() && images; ++r)
            for (int col = 0; col < table->columns() && images; ++col) {
                const QTextTableCell cell = table->cellAt(r, col);
                QTextCursor cc = cell.firstCursorPosition();
                cc.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
                images = cc.charFormat().isImageFormat();
            }
        QTextTableFormat tf = table->format();
        tf.setWidth(QTextLength(QTextLength::PercentageLength, images ? 62 : 100));
        tf.setBorderCollapse(true);
        tf.setCellSpacing(0);
        tf.setCellPadding(images ? 2 : 4);
        tf.setBorder(0);
        tf.setTopMargin(4);
        tf.setBottomMargin(8);
        tf.setHeaderRowCount(images ? 0 : 1);
        if (images) {
            tf.setAlignment(Qt::AlignHCenter);
            for (int r = 0; r < table->rows(); ++r)
                for (int col = 0; col < table->columns(); ++col) {
                    QTextCursor cc = table->cellAt(r, col).firstCursorPosition();
                    QTextBlockFormat centred = cc.blockFormat();
                    centred.setAlignment(Qt::AlignHCenter);
                    cc.setBlockFormat(centred);
                }
        }
        if (!images) {  // a shaded head row and every second row, for the eye to follow
            for (int r = 0; r < table->rows(); ++r) {
                if (r % 2 != 0 && r != 0) continue;
                for (int col = 0; col < table->columns(); ++col) {
                    QTextTableCell cell = table->cellAt(r, col);
                    QTextTableCellFormat cf = cell.format().toTableCellFormat();
                    cf.setBackground(r == 0 ? QColor(222, 230, 238) : QColor(243, 245, 247));
                    cell.setFormat(cf);
                }
            }
        }
        if (!images) {  // the text of a table a little smaller than the body
            QTextCursor all = table->firstCursorPosition();
            all.setPosition(table->lastCursorPosition().position(), QTextCursor::KeepAnchor);
            QTextCharFormat small;
            small.setFontPointSize(9);
            all.mergeCharFormat(small);
        }
        if (!images && table->columns() == 2)
            tf.setColumnWidthConstraints({QTextLength(QTextLength::PercentageLength, 30),
                                          QTextLength(QTextLength::PercentageLength, 70)});
        table->setFormat(tf);
    }

    // Pages: the layout breaks the text at the body's height; each page gets its
    // slice of the document and a footer with the title and the page number.
    doc.setPageSize(body.size());
    // No heading at the foot of a page: a chapter that would start in the lower
    // third of a page, or a section in the lowest sixth, moves to the next page.
    // Headings are taken in order, each after the layout has taken the moves above it.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const int level = b.blockFormat().headingLevel();
        if (level == 0 || b == doc.begin()) continue;
        const qreal top = doc.documentLayout()->blockBoundingRect(b).top();
        const qreal onPage = top - std::floor(top / body.height()) * body.height();
        if (onPage > body.height() * (level == 1 ? 0.66 : 0.83)) {
            QTextBlockFormat bf = b.blockFormat();
            bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            QTextCursor(b).setBlockFormat(bf);
            doc.setPageSize(body.size());  // lays the whole document out again
        }
    }
    doc.documentLayout()->documentSize();  // finishes the layout before drawing
    const int pages = doc.pageCount();
    QPainter painter;
    if (!painter.begin(&pdf)) {
        *error = QStringLiteral("cannot write %1").arg(pdfPath);
        return false;
    }
    QFont footFont(bodyFont);
    footFont.setPointSizeF(8);
    for (int i = 0; i < pages; ++i) {
        if (i > 0) pdf.newPage();
        painter.save();
        painter.translate(0, -i * body.height());
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.clip = QRectF(0, i * body.height(), body.width(), body.height());
        painter.setClipRect(ctx.clip);
        doc.documentLayout()->draw(&painter, ctx);
        painter.restore();
        painter.setFont(footFont);
        painter.setPen(QColor(110, 110, 110));
        const QRectF foot(0, body.height() + 18, body.width(), 14);
        painter.drawLine(QPointF(0, body.height() + 12), QPointF(body.width(), body.height() + 12));
        painter.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Orcada User Guide"));
        painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%1 / %2").arg(i + 1).arg(pages));
    }
    painter.end();
    if (!QFileInfo::exists(pdfPath) || QFileInfo(pdfPath).size() == 0) {
        *error = QStringLiteral("cannot write %1").arg(pdfPath);
        return false;
    }
    return true;
}

// Printing: the copies' cells, turning, fitting and filling on a page-sized image,
// the options, and one page printed to PDF and rasterised.
#include "editor/PrintLayout.h"
#include "editor/PrintOptionsPage.h"
#include "editor/StringTable.h"
#include "editor/tests/WidgetTestApp.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// A landscape picture: red left half, blue right half, with black bands of
// `band` pixels at the left and right edges.
QImage landscape(int w, int h, int band = 0) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h, Qt::red);
    p.fillRect(w / 2, 0, w - w / 2, h, Qt::blue);
    if (band > 0) {
        p.fillRect(0, 0, band, h, Qt::black);
        p.fillRect(w - band, 0, band, h, Qt::black);
    }
    return img;
}

QImage printPage(const QImage& image, const PrintOptions& o, QSize page = QSize(400, 600)) {
    QImage out(page, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    PrintLayout::printImage(p, QRectF(QPointF(0, 0), QSizeF(page)), image, o);
    return out;
}

// The nearest of white, red, blue and black.
char classify(QColor c) {
    if (c.red() > 200 && c.green() > 200 && c.blue() > 200) return 'w';
    if (c.red() > 150 && c.green() < 100 && c.blue() < 100) return 'r';
    if (c.blue() > 150 && c.red() < 100 && c.green() < 100) return 'b';
    if (c.red() < 60 && c.green() < 60 && c.blue() < 60) return 'k';
    return '?';
}

// A probe relative to a cell: fractions of its width and height from its top left.
struct Probe {
    double fx, fy;
    char colour;
};

void expectInEveryCell(const QImage& page, int cols, int rows, std::initializer_list<Probe> probes) {
    const double cw = double(page.width()) / cols, ch = double(page.height()) / rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (const Probe& p : probes) {
                const int x = int(c * cw + p.fx * cw), y = int(r * ch + p.fy * ch);
                EXPECT_EQ(classify(page.pixelColor(x, y)), p.colour)
                    << "cell " << c << "," << r << " at " << p.fx << "," << p.fy;
            }
}

PrintOptions fourCopies(bool autoRotate, bool scaleToFit, bool fit, double percent = 100) {
    PrintOptions o;
    o.iCopiesPerPage = 2;
    o.bAutoRotate = autoRotate;
    o.bScaleToFit = scaleToFit;
    o.bFit = fit;
    o.iScalePercent = percent;
    return o;
}

TEST(PrintLayout, CopiesPerPageAndTheirCellsTileThePage) {
    const int expected[] = {1, 2, 4, 6, 9, 16, 1, 1};
    const int indices[] = {0, 1, 2, 3, 4, 5, 6, -1};
    const QRectF page(10, 20, 360, 480);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(indices[i]);
        PrintOptions o;
        o.iCopiesPerPage = indices[i];
        const auto list = PrintLayout::placements(page, QSizeF(300, 200), o);
        ASSERT_EQ(list.size(), expected[i]);
        double area = 0;
        QRectF united;
        for (const auto& p : list) {
            area += p.cell.width() * p.cell.height();
            united = united.united(p.cell);
        }
        EXPECT_NEAR(area, page.width() * page.height(), 1e-6);
        EXPECT_EQ(united, page);
    }
    // Row 0 at the page's origin, y up; a copy number past the last cell gives the last.
    EXPECT_EQ(PrintLayout::rectNumber(7, QRectF(0, 0, 300, 300), 2), QRectF(150, 150, 150, 150));
    EXPECT_EQ(PrintLayout::rectNumber(2, QRectF(0, 0, 300, 300), 4), QRectF(200, 0, 100, 100));
    EXPECT_EQ(PrintLayout::rectNumber(5, QRectF(0, 0, 200, 300), 3), QRectF(100, 200, 100, 100));
    // The first copy of the y-up layout is the bottom-left cell of the page.
    PrintOptions four;
    four.iCopiesPerPage = 2;
    EXPECT_EQ(PrintLayout::placements(QRectF(0, 0, 400, 600), QSizeF(2, 1), four).front().cell,
              QRectF(0, 300, 200, 300));
}

TEST(PrintLayout, FitSizes) {
    struct Row {
        QRectF rect;
        double aspect;
        bool autorotated;
        QSizeF size;
    };
    const Row rows[] = {
        {QRectF(0, 0, 300, 200), 0.5, true, QSizeF(300, 150)},
        {QRectF(0, 0, 300, 200), 0.5, false, QSizeF(100, 200)},
        {QRectF(0, 0, 200, 200), 2.0, true, QSizeF(100, 200)},  // square counts as upright
        {QRectF(0, 0, 200, 300), 2.0, false, QSizeF(200, 100)},
        {QRectF(0, 0, 0, 300), 2.0, false, QSizeF()},
        {QRectF(0, 0, 200, 0), 2.0, true, QSizeF()},
        {QRectF(0, 0, 200, 300), 0.0, false, QSizeF()},
    };
    for (const Row& r : rows) {
        const QSizeF s = r.autorotated ? PrintLayout::sizeAutorotatedFitToRect(r.rect, r.aspect)
                                       : PrintLayout::sizeFitToRect(r.rect, r.aspect);
        EXPECT_NEAR(s.width(), r.size.width(), 1e-3) << r.rect.width() << "x" << r.rect.height() << " " << r.aspect;
        EXPECT_NEAR(s.height(), r.size.height(), 1e-3);
    }
}

TEST(PrintImage, FourCopiesFitInFourCellsUnturnedWithoutAutoRotate) {
    // 200 x 300 cells, a 2:1 image fitted to 200 x 100 in the middle of each.
    const QImage page = printPage(landscape(200, 100), fourCopies(false, true, true));
    expectInEveryCell(page, 2, 2,
                      {{0.25, 0.5, 'r'}, {0.75, 0.5, 'b'}, {0.05, 0.4, 'r'}, {0.95, 0.6, 'b'},
                       {0.5, 0.2, 'w'}, {0.5, 0.8, 'w'}});
}

TEST(PrintImage, ALandscapeImageIsTurnedIntoPortraitCellsWithAutoRotate) {
    // Turned clockwise: the left (red) half on top, fitted to 150 x 300 in each cell.
    const QImage page = printPage(landscape(200, 100), fourCopies(true, true, true));
    expectInEveryCell(page, 2, 2,
                      {{0.5, 0.25, 'r'}, {0.5, 0.75, 'b'}, {0.3, 0.05, 'r'}, {0.7, 0.95, 'b'},
                       {0.05, 0.5, 'w'}, {0.95, 0.5, 'w'}});
}

TEST(PrintImage, FillingCropsSymmetrically) {
    // Without fitting the image fills each cell; the black edge bands are cut away
    // equally, so the red-blue edge falls on each cell's centre line.
    const QImage page = printPage(landscape(200, 100, 20), fourCopies(false, true, false));
    expectInEveryCell(page, 2, 2,
                      {{0.02, 0.02, 'r'}, {0.02, 0.98, 'r'}, {0.98, 0.02, 'b'}, {0.98, 0.98, 'b'},
                       {0.47, 0.5, 'r'}, {0.53, 0.5, 'b'}});
    for (int y = 0; y < page.height(); y += 3)
        for (int x = 0; x < page.width(); x += 3) {
            const char c = classify(page.pixelColor(x, y));
            ASSERT_TRUE(c == 'r' || c == 'b') << x << "," << y << " " << c;
        }
    // Turned and filled: red fills the upper half of each cell.
    const QImage turned = printPage(landscape(200, 100, 20), fourCopies(true, true, false));
    expectInEveryCell(turned, 2, 2, {{0.02, 0.02, 'r'}, {0.98, 0.47, 'r'}, {0.02, 0.53, 'b'}, {0.98, 0.98, 'b'}});
}

TEST(PrintImage, UnscaledCopiesTakeTheScale) {
    // The fitted 200 x 100 at 50 %: 100 x 50 in the middle of each cell.
    const QImage page = printPage(landscape(200, 100), fourCopies(false, false, true, 50));
    expectInEveryCell(page, 2, 2,
                      {{0.3, 0.5, 'r'}, {0.7, 0.5, 'b'}, {0.2, 0.5, 'w'}, {0.8, 0.5, 'w'}, {0.5, 0.38, 'w'}, {0.5, 0.62, 'w'}});
    // Turned, at 100 %: the autorotated fit of a 2:1 image in 300 x 200 is 300 x 150,
    // turned upright into 150 x 300.
    const QImage turned = printPage(landscape(200, 100), fourCopies(true, false, true, 100));
    expectInEveryCell(turned, 2, 2, {{0.5, 0.1, 'r'}, {0.5, 0.9, 'b'}, {0.1, 0.5, 'w'}, {0.9, 0.5, 'w'}});
}

TEST(PrintImage, NothingIsPaintedWithoutAnImageOrPage) {
    const QImage page = printPage(QImage(), fourCopies(true, true, true));
    for (int y = 0; y < page.height(); y += 7)
        for (int x = 0; x < page.width(); x += 7) ASSERT_EQ(classify(page.pixelColor(x, y)), 'w');
    EXPECT_TRUE(PrintLayout::placements(QRectF(0, 0, 0, 600), QSizeF(20, 10), PrintOptions{}).isEmpty());
    EXPECT_TRUE(PrintLayout::placements(QRectF(0, 0, 400, 600), QSizeF(0, 10), PrintOptions{}).isEmpty());
}

TEST(PrintOptions, KeysRoundTripAndBadValuesKeepTheDefaults) {
    PrintOptions o = fourCopies(false, true, false, 75);
    const PrintOptions back = PrintOptions::fromMap(o.toMap());
    EXPECT_EQ(back.toMap(), o.toMap());
    EXPECT_EQ(o.toMap().keys(), (QStringList{"bAutoRotate", "bFit", "bScaleToFit", "iCopiesPerPage", "iScalePercent"}));

    const PrintOptions bad = PrintOptions::fromMap(
        {{"iScalePercent", "lots"}, {"iCopiesPerPage", "four"}, {"bFit", false}});
    EXPECT_EQ(bad.iScalePercent, 100.0);
    EXPECT_EQ(bad.iCopiesPerPage, 0);
    EXPECT_FALSE(bad.bFit);
    EXPECT_TRUE(bad.bAutoRotate);
    EXPECT_EQ(PrintOptions::fromMap({{"iScalePercent", -5}}).iScalePercent, 100.0);
}

TEST(PrintLayout, TheFullSizeImageIsNeededWhenThePageExceedsThePreview) {
    EXPECT_FALSE(PrintLayout::needsFullSizeImage(QSizeF(595, 842), QSize(1000, 700)));
    EXPECT_TRUE(PrintLayout::needsFullSizeImage(QSizeF(595, 842), QSize(600, 400)));
    EXPECT_TRUE(PrintLayout::needsFullSizeImage(QSizeF(595, 842), QSize()));
}

TEST(PrintOptionsPage, ShowsAndReturnsTheOptionsWithTheTableTexts) {
    WidgetTestApp();
    QString error;
    const StringTable strings = StringTable::forEdition(QStringLiteral("com.kestrelon.orcada.LRplugin"), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    for (const char* key : {"IDS_PRINT_TAB_TITLE", "IDS_PRINT_AUTOROTATE", "IDS_PRINT_SCALETOFIT", "IDS_PRINT_FIT",
                            "IDS_PRINT_SCALEPERCENT", "IDS_PRINT_COPIESPERPAGE", "IDS_PRINT_COPIES_1",
                            "IDS_PRINT_COPIES_2", "IDS_PRINT_COPIES_4", "IDS_PRINT_COPIES_6", "IDS_PRINT_COPIES_9",
                            "IDS_PRINT_COPIES_16"})
        EXPECT_TRUE(strings.contains(QLatin1String(key))) << key;

    PrintOptionsPage page(strings);
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Photo Layout"));
    for (int index = 0; index <= 5; ++index) {
        PrintOptions o = fourCopies(index % 2 == 0, index % 3 != 0, index < 3, 40 + index * 10);
        o.iCopiesPerPage = index;
        page.setOptions(o);
        EXPECT_EQ(page.options().toMap(), o.toMap());
    }
    const auto* combo = page.findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    PrintOptions six;
    six.iCopiesPerPage = 3;
    page.setOptions(six);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Six copies"));
    // An index outside the list shows one copy.
    six.iCopiesPerPage = 9;
    page.setOptions(six);
    EXPECT_EQ(page.options().iCopiesPerPage, 0);
}

TEST(StringTable, ReadsKeysAndNamesBadLines) {
    QString error;
    const StringTable t = StringTable::fromText(
        QStringLiteral("# comment\nIDS_A = One copy\n\nno separator here\n = empty key\nIDS_B = a = b\n"), &error);
    EXPECT_EQ(t.size(), 2);
    EXPECT_EQ(t.text(QStringLiteral("IDS_A")), QStringLiteral("One copy"));
    EXPECT_EQ(t.text(QStringLiteral("IDS_B")), QStringLiteral("a = b"));
    EXPECT_EQ(t.text(QStringLiteral("IDS_MISSING")), QStringLiteral("IDS_MISSING"));
    EXPECT_EQ(error, QStringLiteral("unreadable lines: 4, 5"));
    StringTable::fromFile(QStringLiteral("/nonexistent/stringtable.txt"), &error);
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot read"))) << error.toStdString();
}

TEST(PrintToPrinter, APdfPageRasterisedShowsTheCopiesInTheirCells) {
    WidgetTestApp();
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    ASSERT_FALSE(pdftoppm.isEmpty()) << "pdftoppm (poppler-utils, installed by scripts/setup) is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("page.pdf"));

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);

    // The preview-size image is too small for an A4 page: the full-size one is made,
    // once, before painting.
    int made = 0;
    auto makeFull = [&] {
        ++made;
        return landscape(600, 300);
    };
    QString error;
    ASSERT_TRUE(PrintToPrinter(printer, landscape(60, 30), makeFull, fourCopies(true, true, true), &error))
        << error.toStdString();
    EXPECT_EQ(made, 1);

    QProcess proc;
    proc.start(pdftoppm, {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-png"),
                          QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("page"))});
    ASSERT_TRUE(proc.waitForFinished(60000));
    ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
    const QImage page(dir.filePath(QStringLiteral("page.png")));
    ASSERT_FALSE(page.isNull());
    // A4 at 30 dpi.
    EXPECT_NEAR(page.width(), 248, 1);
    EXPECT_NEAR(page.height(), 351, 1);
    // Cells of 105 x 148.5 mm; the 2:1 image turned and fitted to 74 x 148 mm.
    expectInEveryCell(page, 2, 2,
                      {{0.5, 0.25, 'r'}, {0.5, 0.75, 'b'}, {0.35, 0.1, 'r'}, {0.65, 0.9, 'b'},
                       {0.08, 0.5, 'w'}, {0.92, 0.5, 'w'}});

    // A preview-size image larger than the page is printed as it is.
    QPrinter second(QPrinter::ScreenResolution);
    second.setOutputFormat(QPrinter::PdfFormat);
    second.setOutputFileName(dir.filePath(QStringLiteral("second.pdf")));
    ASSERT_TRUE(PrintToPrinter(second, landscape(2000, 1000), makeFull, PrintOptions{}, &error));
    EXPECT_EQ(made, 1);

    // No image at all: a clear error and no page.
    EXPECT_FALSE(PrintToPrinter(second, QImage(), [] { return QImage(); }, PrintOptions{}, &error));
    EXPECT_EQ(error, QStringLiteral("there is no image to print"));
}

}  // namespace

// previewdev --screenshots on a generated picture, on the offscreen platform: every
// layout is written, shows a picture (not a blank pane), the split line is white and
// in the middle with the corrected image on its right, and the navigator's red frame
// appears at 1:1 only, centred on the thumbnail.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <map>

namespace {

struct Entry {
    QImage image;
    QRect preview, navigator;
    double zoom = 0;
};

class PreviewDevScreenshots : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "previewdev_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        dir = new QTemporaryDir;
        ASSERT_TRUE(dir->isValid());
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir->filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir->filePath(QStringLiteral("config")));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral(PREVIEWDEV_PATH),
                  {QStringLiteral("--synthetic"), QStringLiteral("--preset"), QStringLiteral("Vivid"),
                   QStringLiteral("--size"), QStringLiteral("900x600"), QStringLiteral("--screenshots"),
                   dir->path(), QStringLiteral("--prefix"), QStringLiteral("t-"), QStringLiteral("--wait-seconds"),
                   QStringLiteral("240")});
        const bool finished = run.waitForFinished(280 * 1000);
        if (!finished) run.kill();
        output = new QString(QString::fromLocal8Bit(run.readAll()));
        exitCode = finished && run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;

        QFile index(dir->filePath(QStringLiteral("t-screenshots.txt")));
        if (!index.open(QIODevice::ReadOnly | QIODevice::Text)) return;
        QTextStream in(&index);
        while (!in.atEnd()) {
            const QStringList f = in.readLine().split(QLatin1Char(' '));
            if (f.size() != 13) continue;
            Entry e;
            e.image = QImage(dir->filePath(f[0])).convertToFormat(QImage::Format_RGB32);
            e.preview = QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
            e.navigator = QRect(f[7].toInt(), f[8].toInt(), f[9].toInt(), f[10].toInt());
            e.zoom = f[12].toDouble();
            (*shots)[f[0]] = e;
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        delete output;
        shots->clear();
    }
    void SetUp() override { ASSERT_EQ(exitCode, 0) << output->toStdString(); }

    static const Entry& shot(const char* name) { return (*shots)[QStringLiteral("t-") + QLatin1String(name)]; }

    static QTemporaryDir* dir;
    static QString* output;
    static int exitCode;
    static std::map<QString, Entry>* shots;
};

QTemporaryDir* PreviewDevScreenshots::dir = nullptr;
QString* PreviewDevScreenshots::output = nullptr;
int PreviewDevScreenshots::exitCode = -1;
std::map<QString, Entry>* PreviewDevScreenshots::shots = new std::map<QString, Entry>;

int DistinctColours(const QImage& img, const QRect& r) {
    QSet<QRgb> seen;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) seen.insert(img.pixel(x, y));
    return int(seen.size());
}

bool IsRed(QRgb c) { return qRed(c) == 255 && qGreen(c) == 0 && qBlue(c) == 0; }
bool IsWhite(QRgb c) { return c == qRgb(255, 255, 255); }

// The red pixels in `r`: how many and their bounding box.
std::pair<int, QRect> RedIn(const QImage& img, const QRect& r) {
    int n = 0;
    QRect box;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (IsRed(img.pixel(x, y))) {
                ++n;
                box |= QRect(x, y, 1, 1);
            }
    return {n, box};
}

TEST_F(PreviewDevScreenshots, EveryLayoutIsWrittenAndShowsAPicture) {
    for (const char* name : {"single.png", "side-by-side.png", "above-below.png", "split-vertical.png",
                             "split-horizontal.png", "one-to-one.png", "one-to-one-moved.png"}) {
        SCOPED_TRACE(name);
        const Entry& e = shot(name);
        ASSERT_FALSE(e.image.isNull());
        EXPECT_EQ(e.image.size(), QSize(900, 600));
        ASSERT_TRUE(e.image.rect().contains(e.preview));
        ASSERT_TRUE(e.image.rect().contains(e.navigator));
        EXPECT_GT(e.preview.width(), 300);
        EXPECT_GT(DistinctColours(e.image, e.preview), 200);
        EXPECT_GT(DistinctColours(e.image, e.navigator), 50);
    }
}

TEST_F(PreviewDevScreenshots, TheSplitLineIsWhiteInTheMiddleWithTheCorrectedImageOnItsRight) {
    const Entry& single = shot("single.png");
    const Entry& split = shot("split-vertical.png");
    ASSERT_EQ(split.preview, single.preview);
    const QRect p = split.preview;
    const int mid = p.x() + p.width() / 2;
    // The image fills the pane's width at the fit: the line crosses the whole image.
    int whiteAtMid = 0, whiteBeside = 0;
    for (int y = p.top(); y <= p.bottom(); ++y) {
        whiteAtMid += IsWhite(split.image.pixel(mid, y));
        whiteBeside += IsWhite(split.image.pixel(mid - 4, y)) + IsWhite(split.image.pixel(mid + 4, y));
    }
    EXPECT_GT(whiteAtMid, p.height() / 2);
    EXPECT_LT(whiteBeside, p.height() / 10);

    // Right of the line: the corrected image, as the single view shows it; left of it:
    // another picture (the unprocessed one).
    int sameRight = 0, sameLeft = 0, samples = 0;
    for (int y = p.top() + p.height() / 4; y < p.bottom() - p.height() / 4; y += 3)
        for (int dx = 10; dx < p.width() / 2 - 10; dx += 7) {
            ++samples;
            sameRight += split.image.pixel(mid + dx, y) == single.image.pixel(mid + dx, y);
            sameLeft += split.image.pixel(mid - dx, y) == single.image.pixel(mid - dx, y);
        }
    ASSERT_GT(samples, 100);
    EXPECT_GT(sameRight, samples * 95 / 100);
    EXPECT_LT(sameLeft, samples / 2);

    // The horizontal line lies across the middle (its one-point rectangle starts at
    // the middle in y-up points, so it covers the row just above it on the widget).
    const Entry& hor = shot("split-horizontal.png");
    const int midY = hor.preview.y() + hor.preview.height() / 2;
    auto whiteRow = [&](int y) {
        int n = 0;
        for (int x = hor.preview.left(); x <= hor.preview.right(); ++x) n += IsWhite(hor.image.pixel(x, y));
        return n;
    };
    EXPECT_GT(std::max({whiteRow(midY - 1), whiteRow(midY), whiteRow(midY + 1)}), hor.preview.width() / 2);
    EXPECT_LT(whiteRow(midY - 5) + whiteRow(midY + 5), hor.preview.width() / 10);
}

TEST_F(PreviewDevScreenshots, TheRedFrameShowsAtOneToOneOnlyAroundTheThumbnailsCentre) {
    const Entry& fit = shot("single.png");
    EXPECT_EQ(RedIn(fit.image, fit.navigator).first, 0);
    EXPECT_DOUBLE_EQ(fit.zoom, 1.0);

    const Entry& one = shot("one-to-one.png");
    EXPECT_GT(one.zoom, 1.0);
    const auto [n, box] = RedIn(one.image, one.navigator);
    EXPECT_GT(n, 40);
    const QPoint c = one.navigator.center(), b = box.center();
    EXPECT_LE(std::abs(b.x() - c.x()), 2) << b.x() << " " << c.x();
    EXPECT_LE(std::abs(b.y() - c.y()), 2) << b.y() << " " << c.y();
    EXPECT_LT(box.width(), one.navigator.width());
    EXPECT_LT(box.height(), one.navigator.height());
}

TEST_F(PreviewDevScreenshots, AClickOnTheNavigatorMovesTheFrameAndThePreviewShowsThatPart) {
    const Entry& centred = shot("one-to-one.png");
    const Entry& moved = shot("one-to-one-moved.png");
    EXPECT_EQ(moved.zoom, centred.zoom);
    // The click at a quarter of the width and of the height: the frame is centred on
    // it across (a quarter of the width leaves it on the thumbnail) and held at the
    // thumbnail's top edge upwards (the thumbnail of a 3:2 picture in a 4:3 view sits
    // between bands above and below, less than a quarter of the height from the top).
    const auto [n, box] = RedIn(moved.image, moved.navigator);
    const auto [n0, box0] = RedIn(centred.image, centred.navigator);
    ASSERT_GT(n, 40);
    EXPECT_EQ(box.size(), box0.size());
    ASSERT_LT(box.width() / 2, moved.navigator.width() / 4);
    const int quarter = moved.navigator.left() + moved.navigator.width() / 4;
    EXPECT_LE(std::abs(box.center().x() - quarter), 2) << box.center().x() << " " << quarter;
    const int band = (moved.navigator.height() - moved.navigator.width() * 2 / 3) / 2;
    EXPECT_LE(std::abs(box.top() - (moved.navigator.top() + band)), 2) << box.top();
    // The preview shows another part of the picture.
    int same = 0, samples = 0;
    const QRect p = moved.preview;
    for (int y = p.top(); y <= p.bottom(); y += 9)
        for (int x = p.left(); x <= p.right(); x += 9) {
            ++samples;
            same += moved.image.pixel(x, y) == centred.image.pixel(x, y);
        }
    EXPECT_LT(same, samples / 4);
}

}  // namespace

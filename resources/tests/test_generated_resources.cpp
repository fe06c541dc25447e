// The generated resources of the skin edition: the window's button images and the
// user guide, as the build wrote them into its resource copy, and the generator's
// handling of its inputs.
#include "editor/ProductDefines.h"
#include "editor/StringTable.h"
#include "platform/Resources.h"
#include "tools/resgen/ButtonImages.h"
#include "tools/resgen/UserGuide.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

const QString kEdition = QString::fromLatin1(kOrcadaLRBundleID);

// The images the window loads by name, with their size in points and whether a
// "sel" twin belongs to them; the images whose twin is named otherwise are in
// kOtherTwins.
struct Expected {
    const char* name;
    int w, h;
    bool twin;
};
constexpr Expected kImages[] = {
    {"bnabout", 32, 32, true},    {"bnhelp", 32, 32, true},    {"bntutorials", 32, 32, true},
    {"bntofirst", 32, 32, true},  {"bntoprev", 32, 32, true},  {"bntonext", 32, 32, true},
    {"bntolast", 32, 32, true},   {"bncancel", 96, 32, true},  {"bnsave", 96, 32, true},
    {"bnsaveall", 96, 32, true},  {"bnok", 96, 32, true},
    {"fileopen", 32, 32, true},   {"fileclose", 32, 32, true}, {"filecloseall", 32, 32, true},
    {"filecopy", 32, 32, true},   {"filepaste", 32, 32, true}, {"filepasteall", 32, 32, true},
    {"turnleft", 32, 32, true},   {"turnright", 32, 32, true}, {"presets_prev", 24, 24, false},
    {"presets_next", 24, 24, false},
    {"aboutCloseBtn", 24, 24, true},    {"tooltip_bkg", 256, 288, false},
    {"tooltip-check-off", 15, 15, false}, {"tooltip-check-on", 15, 15, false},
    {"tooltip-close", 118, 30, false},  {"tooltip-close-pressed", 118, 30, false},
};

// Pairs of a normal image and its twin (pressed, ticked) under another name.
constexpr std::pair<const char*, const char*> kOtherTwins[] = {
    {"tooltip-check-off", "tooltip-check-on"},
    {"tooltip-close", "tooltip-close-pressed"},
};

QString TwinOf(const QString& name) {
    for (const auto& [normal, twin] : kOtherTwins)
        if (name == QLatin1String(normal)) return QString::fromLatin1(twin);
    return name + QStringLiteral("sel");
}

QStringList AllNames() {
    QStringList names;
    for (const Expected& e : kImages) {
        names << QString::fromLatin1(e.name);
        if (e.twin) names << QString::fromLatin1(e.name) + QStringLiteral("sel");
    }
    for (int n = 1; n <= 17; ++n) {
        const QString base = QStringLiteral("skinbn%1").arg(n, 2, 10, QLatin1Char('0'));
        names << base << base + QStringLiteral("sel");
    }
    return names;
}

QSize ExpectedSize(const QString& name) {
    if (name.startsWith(QStringLiteral("skinbn"))) return {96, 72};
    for (const Expected& e : kImages)
        if (name == QLatin1String(e.name) || name == QLatin1String(e.name) + QStringLiteral("sel")) return {e.w, e.h};
    return {};
}

QImage Load(const QString& name, int scale) {
    const QString file = scale == 2 ? name + QStringLiteral("@2x") : name;
    const QString path = ResourcePath(kEdition, file, QStringLiteral("png"));
    QImage img(path);
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Mean absolute difference per channel (0..255) of two images of one size.
double MeanDiff(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; ++i) sum += std::abs(int(pa[i]) - int(pb[i]));
    }
    return sum / (double(a.width()) * a.height() * 4);
}

QByteArray Digest(const QImage& img) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (int y = 0; y < img.height(); ++y)
        h.addData(QByteArrayView(reinterpret_cast<const char*>(img.constScanLine(y)), img.width() * 4));
    return h.result();
}

QString RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

QList<BuiltInPreset> SeventeenPresets() {
    QList<BuiltInPreset> presets;
    for (int n = 1; n <= 17; ++n) presets.append({300 + n, QStringLiteral("Preset %1").arg(n)});
    return presets;
}

QImage Find(const QList<ButtonImage>& images, const QString& name) {
    for (const ButtonImage& b : images)
        if (b.name == name) return b.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return {};
}

}  // namespace

// Every image is there at 1x and at 2x, at its button's size.
TEST(ButtonImages, PresentAtBothScales) {
    for (const QString& name : AllNames()) {
        SCOPED_TRACE(name.toStdString());
        const QImage one = Load(name, 1);
        const QImage two = Load(name, 2);
        ASSERT_FALSE(one.isNull());
        ASSERT_FALSE(two.isNull());
        EXPECT_EQ(one.size(), ExpectedSize(name));
        EXPECT_EQ(two.size(), ExpectedSize(name) * 2);
    }
}

// No image is blank: most of a button is painted, and it has contrast (a
// pictogram or a word on a field) and many colours.
TEST(ButtonImages, NotBlank) {
    for (const QString& name : AllNames()) {
        SCOPED_TRACE(name.toStdString());
        const QImage img = Load(name, 2);
        ASSERT_FALSE(img.isNull());
        int painted = 0, minL = 255, maxL = 0;
        QSet<QRgb> colours;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                if (qAlpha(c) < 200) continue;
                ++painted;
                colours.insert(c);
                const int l = qGray(c);
                minL = std::min(minL, l);
                maxL = std::max(maxL, l);
            }
        EXPECT_GT(painted, img.width() * img.height() / 2);
        EXPECT_GE(maxL - minL, 120);
        EXPECT_GE(colours.size(), 24);
    }
}

// No image is a copy of another, at either scale.
TEST(ButtonImages, AllDistinct) {
    for (int scale : {1, 2}) {
        QHash<QByteArray, QString> seen;
        for (const QString& name : AllNames()) {
            const QByteArray d = Digest(Load(name, scale));
            EXPECT_FALSE(seen.contains(d)) << name.toStdString() << " equals " << seen.value(d).toStdString();
            seen.insert(d, name);
        }
    }
}

// The pressed (or hover) twin differs visibly from its normal image, and the 2x
// drawing is the 1x drawing in more pixels: scaled down it is nearer its own 1x
// image than any other image of the same size.
TEST(ButtonImages, TwinsDifferAndScalesAgree) {
    const QStringList names = AllNames();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        if (names.contains(TwinOf(name))) {
            EXPECT_GE(MeanDiff(Load(name, 2), Load(TwinOf(name), 2)), 6.0) << "twin " << TwinOf(name).toStdString();
        }
        const QImage down = Load(name, 2)
                                .scaled(ExpectedSize(name), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const double own = MeanDiff(down, Load(name, 1));
        EXPECT_LT(own, 12.0);
        for (const QString& other : names) {
            if (other != name && ExpectedSize(other) == ExpectedSize(name)) {
                EXPECT_LT(own, MeanDiff(down, Load(other, 1))) << "nearer to " << other.toStdString();
            }
        }
    }
}

namespace {

// Mean grey of the opaque pixels of `img` inside `r` (pixels), and how many there
// are.
double MeanGrey(const QImage& img, const QRect& r, int* opaque = nullptr) {
    double sum = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            if (qAlpha(c) < 250) continue;
            sum += qGray(c);
            ++n;
        }
    if (opaque) *opaque = n;
    return n ? sum / n : 0;
}

}  // namespace

// The About window's hover close button is lighter than the normal one; the tip
// bubble's pressed close button is darker, and its ticked box is not its empty box
// lit up but darker with a light tick.
TEST(ButtonImages, TwinsLighterOrDarker) {
    const struct {
        const char* normal;
        const char* twin;
        bool lighter;
    } cases[] = {{"aboutCloseBtn", "aboutCloseBtnsel", true},
                 {"tooltip-close", "tooltip-close-pressed", false},
                 {"tooltip-check-off", "tooltip-check-on", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.normal);
        const QImage a = Load(QString::fromLatin1(c.normal), 2), b = Load(QString::fromLatin1(c.twin), 2);
        ASSERT_FALSE(a.isNull());
        ASSERT_FALSE(b.isNull());
        const double ga = MeanGrey(a, a.rect()), gb = MeanGrey(b, b.rect());
        if (c.lighter)
            EXPECT_GT(gb, ga + 20) << ga << " -> " << gb;
        else
            EXPECT_LT(gb, ga - 20) << ga << " -> " << gb;
    }
}

// The two quarter-turn icons are mirror images of each other, hover twins too: the
// left turn's arrow runs the other way round the same photograph.
TEST(ButtonImages, TurnsAreMirrored) {
    for (const char* suffix : {"", "sel"}) {
        SCOPED_TRACE(suffix);
        const QImage left = Load(QStringLiteral("turnleft") + QLatin1String(suffix), 2);
        const QImage right = Load(QStringLiteral("turnright") + QLatin1String(suffix), 2);
        ASSERT_FALSE(left.isNull());
        ASSERT_FALSE(right.isNull());
        const QImage mirrored = right.mirrored(true, false).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_LT(MeanDiff(left, mirrored), 1.0);
        EXPECT_GT(MeanDiff(left, right), 2.0);
    }
}

// The tip bubble's background holds every frame the bubble puts on it, opaque and
// light under the black tip text, the close button and the box with its label, and
// has its pointer: the corners beside the pointer are clear.
TEST(ButtonImages, TipBubbleHoldsItsFrames) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const QImage bkg = Load(QStringLiteral("tooltip_bkg"), scale);
        ASSERT_FALSE(bkg.isNull());
        EXPECT_GE(bkg.width(), 250 * scale);
        EXPECT_GE(bkg.height(), 280 * scale);
        for (const QRect& frame : {QRect(5, 100, 245, 87), QRect(38, 256, 190, 20), QRect(20, 255, 15, 15),
                                   QRect(62, 210, 118, 30)}) {
            SCOPED_TRACE(frame.y());
            const QRect px(frame.topLeft() * scale, frame.size() * scale);
            ASSERT_TRUE(bkg.rect().contains(px));
            int opaque = 0;
            EXPECT_GT(MeanGrey(bkg, px, &opaque), 220);
            EXPECT_GT(opaque, px.width() * px.height() * 95 / 100);
        }
        EXPECT_LT(qAlpha(bkg.pixel(2 * scale, 2 * scale)), 10);
        EXPECT_LT(qAlpha(bkg.pixel(bkg.width() - 2 * scale, 2 * scale)), 10);
    }
}

// A preset button shows its preset's name: renaming one preset changes its two
// images and no other.
TEST(ButtonImages, PresetNameIsDrawn) {
    QList<BuiltInPreset> presets = SeventeenPresets();
    QString error;
    const QList<ButtonImage> before = DrawButtonImages(presets, 1, &error);
    ASSERT_FALSE(before.isEmpty()) << error.toStdString();
    presets[4].name = QStringLiteral("Renamed");
    const QList<ButtonImage> after = DrawButtonImages(presets, 1, &error);
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        const bool renamed = before[i].name.startsWith(QStringLiteral("skinbn05"));
        EXPECT_EQ(before[i].image == after[i].image, !renamed) << before[i].name.toStdString();
    }
    // The difference is in the name band at the bottom, not in the pictogram.
    const QImage a = Find(before, QStringLiteral("skinbn05")), b = Find(after, QStringLiteral("skinbn05"));
    EXPECT_EQ(a.copy(0, 0, 96, 40), b.copy(0, 0, 96, 40));
    EXPECT_NE(a.copy(0, 41, 96, 31), b.copy(0, 41, 96, 31));
}

// Bad input to the generator: a clear error and nothing drawn.
TEST(ButtonImages, GeneratorInputErrors) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const char* name, const char* text) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    struct Case {
        const char* file;
        const char* text;
        const char* message;
    } cases[] = {
        {"broken.xml", "<profiles><profile><name>A</name>", "line"},
        {"userOnly.xml",
         "<profiles><profile><name>Mine</name><uid>-3</uid><readonly>false</readonly></profile></profiles>",
         "no built-in preset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QList<BuiltInPreset> presets;
        QString error;
        EXPECT_FALSE(ReadBuiltInPresets(write(c.file, c.text), &presets, &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.message))) << error.toStdString();
    }
    QList<BuiltInPreset> presets;
    QString error;
    EXPECT_FALSE(ReadBuiltInPresets(dir.filePath(QStringLiteral("missing.xml")), &presets, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.xml"))) << error.toStdString();

    // A preset file without one of the button's uids draws nothing.
    QList<BuiltInPreset> sixteen = SeventeenPresets();
    sixteen.removeAt(9);
    EXPECT_TRUE(DrawButtonImages(sixteen, 1, &error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("310"))) << error.toStdString();
    EXPECT_FALSE(WriteButtonImages(sixteen, dir.filePath(QStringLiteral("out")), &error));
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files).isEmpty());

    // The edition's own file gives the seventeen presets, uids 301 .. 317 in order.
    ASSERT_TRUE(ReadBuiltInPresets(ResourcePath(kEdition, QStringLiteral("SystemPresets"), QStringLiteral("xml")),
                                   &presets, &error))
        << error.toStdString();
    ASSERT_EQ(presets.size(), 17);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(presets[i].uid, 301 + i);
    EXPECT_EQ(presets[0].name, QStringLiteral("Natural"));
}

// The help file the window opens: the edition's help name with type "pdf", A4
// pages, and the text of every chapter, every built-in preset and the label of
// every adjustment it describes, in the words the window shows.
TEST(UserGuide, BuiltWithItsChapters) {
    const ProductDefines product = ProductDefines::productDefinesForBundleID(kEdition);
    const QString pdf = ResourcePath(product.bundleID, product.pdfhelpfilename, QStringLiteral("pdf"));
    ASSERT_FALSE(pdf.isEmpty());
    const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_FALSE(info.isEmpty());
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    ASSERT_TRUE(pages.hasMatch()) << info.toStdString();
    EXPECT_GE(pages.captured(1).toInt(), 4);
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Orcada User Guide")));

    QString text = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_FALSE(text.isEmpty());
    // Compatibility forms: the ligatures the layout sets ("fl", "fi") read as letters.
    text = text.normalized(QString::NormalizationForm_KC).simplified();
    for (const char* heading : {"The window at a glance", "Ending your work: OK and Cancel", "The two preset pages",
                                "Orcada I", "Orcada II", "The master strength", "Adjustments", "Views", "Zoom",
                                "The keyboard", "Several photographs", "Opening photographs",
                                "Moving between photographs", "The file bar", "Turning photographs",
                                "Copying settings", "Printing", "What OK writes"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(heading))) << heading;

    QList<BuiltInPreset> presets;
    QString error;
    ASSERT_TRUE(ReadBuiltInPresets(ResourcePath(kEdition, QStringLiteral("SystemPresets"), QStringLiteral("xml")),
                                   &presets, &error));
    for (const BuiltInPreset& p : presets) EXPECT_TRUE(text.contains(p.name)) << p.name.toStdString();

    // The adjustments of this edition, named as their labels read.
    const StringTable strings = StringTable::forEdition(kEdition);
    for (const char* key : {"IDS_EXPOSURE", "IDS_AUTO_CORRECT", "IDS_CONTRAST", "IDS_LIGHT_DIFFUSION", "IDS_SHARPENING",
                            "IDS_INFRARED", "IDS_NOISE", "IDS_CHECK_SILKORA_STATIC", "IDS_SFBMODE_FACE",
                            "IDS_SFBMODE_BODY", "IDS_CHECK_SKINDEPTH_STATIC", "IDS_SKIN_TONING",
                            "IDS_CHECK_BLEMISH_STATIC", "IDS_CHECK_DEFLASH_STATIC", "IDS_FACE_CONTOURING",
                            "IDS_BLUSH", "IDS_LIPSHARPEN", "IDS_CHECK_TEETH_STATIC", "IDS_AUTO_RED_EYE",
                            "IDS_STRENGTH", "IDS_DETAILS", "IDS_DEFAULT", "IDS_CUSTOM"}) {
        const QString label = strings.text(QString::fromLatin1(key));
        EXPECT_NE(label, QString::fromLatin1(key));
        EXPECT_TRUE(text.contains(label, Qt::CaseInsensitive)) << key << " = " << label.toStdString();
    }
}

// A guide that names an image the folder lacks is refused, and no PDF is left.
TEST(UserGuide, MissingImageIsAnError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString md = dir.filePath(QStringLiteral("guide.md"));
    QFile f(md);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# Title\n\nText and ![a button](nothere.png).\n");
    f.close();
    const QString pdf = dir.filePath(QStringLiteral("guide.pdf"));
    QString error;
    EXPECT_FALSE(WriteUserGuide(md, dir.path(), pdf, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("nothere.png"))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(pdf));

    // The same text without the image makes a one-page guide.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("# Title\n\nText.\n");
    f.close();
    EXPECT_TRUE(WriteUserGuide(md, dir.path(), pdf, &error)) << error.toStdString();
    EXPECT_TRUE(RunTool(QStringLiteral("pdfinfo"), {pdf}).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b"))));
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

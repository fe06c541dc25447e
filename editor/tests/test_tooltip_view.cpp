// The tip bubble: its subviews at their frames over the background image, the
// check box's flag and image, what closing stores, and a bubble whose images are
// missing.
#include "editor/ToolTipView.h"

#include "editor/ProductDefines.h"
#include "editor/StringTable.h"
#include "editor/tests/WidgetTestApp.h"
#include "platform/Resources.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kLR = QString::fromLatin1(kOrcadaLRBundleID);
const QString kPS = QString::fromLatin1(kOrcadaPSBundleID);
const QString kTip = QStringLiteral("Drag the master strength slider to make every adjustment stronger or weaker.");

QImage ResourceImage(const QString& name) {
    return QImage(ResourcePath(kLR, name, QStringLiteral("png"))).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage IconImage(const QPushButton* b) {
    return b->icon().pixmap(b->iconSize(), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

class ToolTipViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        WidgetTestApp();
        ASSERT_TRUE(home_.isValid());
        UseUserFoldersIn(home_);
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    // Closes `tip` with the box clicked `ticks` times, and whether it was deleted.
    bool CloseAfterTicks(ToolTipView* tip, int ticks) {
        QPointer<ToolTipView> alive(tip);
        for (int i = 0; i < ticks; ++i) QTest::mouseClick(tip->checkBox(), Qt::LeftButton);
        QTest::mouseClick(tip->closeButton(), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return alive.isNull();
    }

    QTemporaryDir home_;
};

}  // namespace

// The bubble is as big as its background, and its subviews come in order at their
// frames: the background, the tip text (12 px, wrapping, black), the box's label
// (10 px, in the edition's words), the check box and the close button.
TEST_F(ToolTipViewTest, SubviewsAtTheirFrames) {
    const QImage bkg = ResourceImage(QStringLiteral("tooltip_bkg"));
    ASSERT_FALSE(bkg.isNull());
    QWidget parent;
    parent.resize(400, 400);
    auto* tip = new ToolTipView(QPoint(30, 12), kTip, kLR, &parent);
    EXPECT_EQ(tip->geometry(), QRect(QPoint(30, 12), bkg.size()));
    EXPECT_EQ(tip->parentWidget(), &parent);

    QList<QWidget*> subviews;
    for (QObject* o : tip->children())
        if (auto* w = qobject_cast<QWidget*>(o)) subviews << w;
    ASSERT_EQ(subviews.size(), 5);
    EXPECT_EQ(subviews[1], tip->textLabel());
    EXPECT_EQ(subviews[2], tip->boxLabel());
    EXPECT_EQ(subviews[3], tip->checkBox());
    EXPECT_EQ(subviews[4], tip->closeButton());
    const QRect frames[] = {QRect(QPoint(0, 0), bkg.size()), QRect(5, 100, 245, 87), QRect(38, 256, 190, 20),
                            QRect(20, 255, 15, 15), QRect(62, 210, 118, 30)};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(subviews[i]->geometry(), frames[i]) << i;

    auto* background = qobject_cast<QLabel*>(subviews[0]);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), bkg);

    EXPECT_EQ(tip->textLabel()->text(), kTip);
    EXPECT_TRUE(tip->textLabel()->wordWrap());
    EXPECT_EQ(tip->textLabel()->font().pixelSize(), 12);
    EXPECT_EQ(tip->textLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_FALSE(tip->textLabel()->autoFillBackground());
    const QString dontShow = StringTable::forEdition(kLR).text(QStringLiteral("IDS_DONTSHOW_AGAIN"));
    EXPECT_NE(dontShow, QStringLiteral("IDS_DONTSHOW_AGAIN"));
    EXPECT_EQ(tip->boxLabel()->text(), dontShow);
    EXPECT_EQ(tip->boxLabel()->font().pixelSize(), 10);

    EXPECT_EQ(IconImage(tip->checkBox()), ResourceImage(QStringLiteral("tooltip-check-off")));
    EXPECT_EQ(IconImage(tip->closeButton()), ResourceImage(QStringLiteral("tooltip-close")));
    EXPECT_FALSE(tip->dontShow());

    // The plug-in's identifier reads the same edition folder.
    ToolTipView ps(QPoint(0, 0), kTip, kPS);
    EXPECT_EQ(ps.size(), bkg.size());
    EXPECT_EQ(ps.boxLabel()->text(), dontShow);
}

// The box flips the flag and its image at every click; the close button shows its
// pressed image while held.
TEST_F(ToolTipViewTest, BoxAndCloseButtonImages) {
    ToolTipView tip(QPoint(0, 0), kTip, kLR);
    tip.show();
    const QImage off = ResourceImage(QStringLiteral("tooltip-check-off"));
    const QImage on = ResourceImage(QStringLiteral("tooltip-check-on"));
    ASSERT_NE(off, on);
    for (int i = 1; i <= 3; ++i) {
        QTest::mouseClick(tip.checkBox(), Qt::LeftButton);
        EXPECT_EQ(tip.dontShow(), i % 2 == 1);
        EXPECT_EQ(IconImage(tip.checkBox()), i % 2 == 1 ? on : off);
    }
    QTest::mousePress(tip.closeButton(), Qt::LeftButton);
    EXPECT_EQ(IconImage(tip.closeButton()), ResourceImage(QStringLiteral("tooltip-close-pressed")));
    // Released off the button: not closed, the normal image back.
    QTest::mouseRelease(tip.closeButton(), Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_EQ(IconImage(tip.closeButton()), ResourceImage(QStringLiteral("tooltip-close")));
    QSettings settings;
    EXPECT_FALSE(settings.contains(QString::fromLatin1(ToolTipView::kDontShowKey)));
}

// Closing stores "1" only when the box is ticked, and the bubble goes either way.
TEST_F(ToolTipViewTest, CloseStoresTheChoiceWhenTicked) {
    const struct Case {
        int ticks;
        bool stored;
    } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        QSettings().clear();
        QWidget parent;
        parent.show();
        EXPECT_TRUE(CloseAfterTicks(new ToolTipView(QPoint(0, 0), kTip, kLR, &parent), c.ticks));
        EXPECT_TRUE(parent.findChildren<ToolTipView*>().isEmpty());
        QSettings settings;
        EXPECT_EQ(settings.contains(QString::fromLatin1(ToolTipView::kDontShowKey)), c.stored);
        if (c.stored) {
            EXPECT_EQ(settings.value(QString::fromLatin1(ToolTipView::kDontShowKey)).toString(), "1");
        }
    }
}

// Without its images (an edition folder without them, or an identifier without an
// edition) the bubble still holds every subview, ticks and stores its choice.
TEST_F(ToolTipViewTest, MissingImagesAreTolerated) {
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    ASSERT_TRUE(QDir(resources.path()).mkpath(QStringLiteral("orcada")));
    const QByteArray before = qgetenv("ORCADA_RESOURCES_DIR");
    qputenv("ORCADA_RESOURCES_DIR", resources.path().toUtf8());
    for (const QString& id : {kLR, QStringLiteral("com.example.unknown")}) {
        SCOPED_TRACE(id.toStdString());
        QSettings().clear();
        QWidget parent;
        parent.show();
        auto* tip = new ToolTipView(QPoint(4, 5), kTip, id, &parent);
        EXPECT_EQ(tip->pos(), QPoint(4, 5));
        EXPECT_EQ(tip->size(), QSize(250, 276));
        EXPECT_TRUE(tip->checkBox()->icon().isNull());
        EXPECT_TRUE(tip->closeButton()->icon().isNull());
        EXPECT_EQ(tip->textLabel()->text(), kTip);
        EXPECT_EQ(tip->boxLabel()->text(), QStringLiteral("IDS_DONTSHOW_AGAIN"));
        QTest::mouseClick(tip->checkBox(), Qt::LeftButton);
        EXPECT_TRUE(tip->dontShow());
        EXPECT_TRUE(tip->checkBox()->icon().isNull());
        EXPECT_TRUE(CloseAfterTicks(tip, 0));
        EXPECT_EQ(QSettings().value(QString::fromLatin1(ToolTipView::kDontShowKey)).toString(), "1");
    }
    if (before.isNull())
        qunsetenv("ORCADA_RESOURCES_DIR");
    else
        qputenv("ORCADA_RESOURCES_DIR", before);
}

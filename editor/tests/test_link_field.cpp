// The link field: finding the link under a point as the label lays its text out
// (checked against the pixels the label paints), opening a link only on a press and
// a release over the same link, only http and https, the open handler, the cursor
// and the copy menu.
#include "editor/ZVURLTextField.h"

#include "editor/ProductDefines.h"
#include "editor/StringTable.h"
#include "editor/tests/WidgetTestApp.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <optional>

namespace {

// Records what the desktop was asked to open, for the schemes it is registered for.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

const char* const kCaughtSchemes[] = {"http", "https", "ftp", "file", "javascript", "mailto"};

// Links are drawn in pure blue, other text in black, on white: the tests find the
// painted links in a grab of the field.
const QString kLinkStyle = QStringLiteral("color:#0000ff; text-decoration:none");

QString Link(const QString& href, const QString& text) {
    return QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>").arg(href, kLinkStyle, text);
}

bool IsLinkInk(QRgb c) { return qBlue(c) > 150 && qRed(c) < 120 && qGreen(c) < 120; }
bool IsPlainInk(QRgb c) { return qBlue(c) < 100 && qRed(c) < 100 && qGreen(c) < 100; }

// A run of painted link pixels: one text line's rows and the columns from its
// first to its last link pixel.
struct InkLine {
    int top = 0, bottom = 0, left = 0, right = 0;
    int midY() const { return (top + bottom) / 2; }
};

// The lines of link ink in `image`: rows holding link pixels, rows less than four
// apart joined into one line.
QList<InkLine> LinkLines(const QImage& image) {
    QList<InkLine> lines;
    int lastRow = -100;
    for (int y = 0; y < image.height(); ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < image.width(); ++x)
            if (IsLinkInk(image.pixel(x, y))) {
                if (left < 0) left = x;
                right = x;
            }
        if (left < 0) continue;
        if (y - lastRow > 4 || lines.isEmpty()) {
            lines.append({y, y, left, right});
        } else {
            InkLine& l = lines.last();
            l.bottom = y;
            l.left = std::min(l.left, left);
            l.right = std::max(l.right, right);
        }
        lastRow = y;
    }
    return lines;
}

// The column ranges of link ink on row band `line`, split where more than `gap`
// columns have none.
QList<std::pair<int, int>> LinkRuns(const QImage& image, const InkLine& line, int gap) {
    QList<std::pair<int, int>> runs;
    int last = -1000;
    for (int x = 0; x < image.width(); ++x) {
        bool ink = false;
        for (int y = line.top; y <= line.bottom && !ink; ++y) ink = IsLinkInk(image.pixel(x, y));
        if (!ink) continue;
        if (x - last > gap)
            runs.append({x, x});
        else
            runs.last().second = x;
        last = x;
    }
    return runs;
}

// A column of plain (black) ink on row band `line`, or -1.
int PlainInkColumn(const QImage& image, const InkLine& line) {
    for (int x = 0; x < image.width(); ++x)
        for (int y = line.top; y <= line.bottom; ++y)
            if (IsPlainInk(image.pixel(x, y))) return x;
    return -1;
}

void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void Click(QWidget* w, const QPoint& press, const QPoint& release, Qt::MouseButton button = Qt::LeftButton) {
    SendMouse(w, QEvent::MouseButtonPress, press, button);
    SendMouse(w, QEvent::MouseButtonRelease, release, button);
}

class LinkFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        WidgetTestApp();
        for (const char* scheme : kCaughtSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher_, "open");
        host_.resize(520, 320);
        QPalette pal = host_.palette();
        pal.setColor(QPalette::Window, Qt::white);
        pal.setColor(QPalette::WindowText, Qt::black);
        host_.setPalette(pal);
        host_.setAutoFillBackground(true);
        field_ = new ZVURLTextField(&host_);
        QFont f = field_->font();
        f.setPixelSize(16);
        field_->setFont(f);
        field_->setGeometry(20, 20, 400, 40);
        host_.show();
    }
    void TearDown() override {
        for (const char* scheme : kCaughtSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    QImage Grab() { return field_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The two links of kTwoLinks on one line: the middle of each, and a point on
    // the plain text between them.
    struct TwoLinks {
        QPoint first, second, plain;
    };
    std::optional<TwoLinks> LayOutTwoLinks() {
        field_->setAttributedStringValue(Link(QStringLiteral("https://first.example/a"), QStringLiteral("First")) +
                                         QStringLiteral(" and then ") +
                                         Link(QStringLiteral("https://second.example/b"), QStringLiteral("Second")));
        const QImage img = Grab();
        const QList<InkLine> lines = LinkLines(img);
        if (lines.size() != 1) return std::nullopt;
        const QList<std::pair<int, int>> runs = LinkRuns(img, lines[0], 8);
        const int plainX = PlainInkColumn(img, lines[0]);
        if (runs.size() != 2 || plainX < 0) return std::nullopt;
        const int y = lines[0].midY();
        return TwoLinks{QPoint((runs[0].first + runs[0].second) / 2, y), QPoint((runs[1].first + runs[1].second) / 2, y),
                        QPoint(plainX + 2, y)};
    }

    UrlCatcher catcher_;
    QWidget host_;
    ZVURLTextField* field_ = nullptr;
};

}  // namespace

// A new field: rich text, no text interaction (the label opens nothing itself), no
// copy menu; no text gives no link anywhere.
TEST_F(LinkFieldTest, StartsReadOnlyWithoutLinks) {
    EXPECT_EQ(field_->textFormat(), Qt::RichText);
    EXPECT_EQ(field_->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_FALSE(field_->openExternalLinks());
    EXPECT_FALSE(field_->canCopyURLs());
    EXPECT_TRUE(field_->hasMouseTracking());
    for (const QPoint& p : {QPoint(0, 0), QPoint(10, 20), QPoint(399, 39)}) EXPECT_TRUE(field_->urlAt(p).isEmpty());
    Click(field_, QPoint(10, 20), QPoint(10, 20));
    EXPECT_TRUE(catcher_.opened.isEmpty());
}

// Where the links are: every point on a painted link line finds it, points beside,
// above and below the painted text find nothing, for wrapped and single-line fields
// of each alignment, with margins, indents and a frame, and after the text or the
// font changed.
TEST_F(LinkFieldTest, UrlAtFollowsTheLabelsLayout) {
    const QUrl url(QStringLiteral("https://www.example.com/orcada/manual"));
    const QString wrapped = QStringLiteral("Read the whole manual at once now, so the tools are known");
    const struct Case {
        const char* name;
        QSize size;
        bool wrap;
        Qt::Alignment align;
        int margin, indent;
        bool frame;
        QString text;
        int minLines;
        bool changeAfterQuery;  // first laid out with another text and font
    } cases[] = {
        {"wrapped, top left", {150, 200}, true, Qt::AlignLeft | Qt::AlignTop, 0, -1, false, wrapped, 3, false},
        {"wrapped, centred, margin", {170, 220}, true, Qt::AlignHCenter | Qt::AlignTop, 5, -1, false, wrapped, 3, false},
        {"wrapped, bottom right, frame", {160, 240}, true, Qt::AlignRight | Qt::AlignBottom, 2, 6, true, wrapped, 3,
         false},
        {"single line, left", {400, 40}, false, Qt::AlignLeft | Qt::AlignVCenter, 0, -1, false,
         QStringLiteral("Read the manual"), 1, false},
        {"single line, centred", {400, 40}, false, Qt::AlignCenter, 0, -1, false, QStringLiteral("Read the manual"), 1,
         false},
        {"single line, right, frame and indent", {400, 50}, false, Qt::AlignRight | Qt::AlignBottom, 3, 12, true,
         QStringLiteral("Read the manual"), 1, false},
        {"single line longer than the field", {120, 40}, false, Qt::AlignLeft | Qt::AlignVCenter, 0, -1, false,
         QStringLiteral("Read the whole manual at once now"), 1, false},
        {"text and font changed after a query", {400, 60}, false, Qt::AlignLeft | Qt::AlignTop, 0, -1, false,
         QStringLiteral("Read the manual"), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field_->resize(c.size);
        field_->setWordWrap(c.wrap);
        field_->setAlignment(c.align);
        field_->setMargin(c.margin);
        field_->setIndent(c.indent);
        field_->setFrameStyle(c.frame ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
        field_->setLineWidth(2);
        QFont f = field_->font();
        if (c.changeAfterQuery) {
            f.setPixelSize(11);
            field_->setFont(f);
            field_->setAttributedStringValue(Link(QStringLiteral("https://old.example/"), QStringLiteral("Old text")));
            EXPECT_EQ(field_->urlAt(QPoint(4, 6)), QUrl(QStringLiteral("https://old.example/")));
            f.setPixelSize(22);
        } else {
            f.setPixelSize(16);
        }
        field_->setFont(f);
        field_->setAttributedStringValue(Link(url.toString(), c.text));

        const QImage img = Grab();
        const QList<InkLine> lines = LinkLines(img);
        ASSERT_GE(lines.size(), c.minLines);
        if (!c.wrap) {
            ASSERT_EQ(lines.size(), 1);
        }
        const int space = field_->fontMetrics().horizontalAdvance(QLatin1Char(' '));
        for (const InkLine& l : lines) {
            SCOPED_TRACE(l.top);
            for (int x = l.left; x <= l.right; x += 2) EXPECT_EQ(field_->urlAt(QPoint(x, l.midY())), url) << x;
            EXPECT_EQ(field_->urlAt(QPoint((l.left + l.right) / 2, l.top)), url);
            EXPECT_EQ(field_->urlAt(QPoint((l.left + l.right) / 2, l.bottom)), url);
            // Beside the line's glyphs (past a trailing space) there is no link, also
            // where the text rectangle goes on.
            for (int x = l.right + space + 3; x < c.size.width(); x += 3)
                EXPECT_TRUE(field_->urlAt(QPoint(x, l.midY())).isEmpty()) << x;
            for (int x = 0; x < l.left - 3; x += 3) EXPECT_TRUE(field_->urlAt(QPoint(x, l.midY())).isEmpty()) << x;
        }
        // Above the first and below the last line.
        const int midX = (lines.first().left + lines.first().right) / 2;
        for (int y = 0; y < lines.first().top - 5; ++y) EXPECT_TRUE(field_->urlAt(QPoint(midX, y)).isEmpty()) << y;
        for (int y = lines.last().bottom + 8; y < c.size.height(); ++y)
            EXPECT_TRUE(field_->urlAt(QPoint(midX, y)).isEmpty()) << y;
        // Outside the field.
        EXPECT_TRUE(field_->urlAt(QPoint(-3, lines.first().midY())).isEmpty());
        EXPECT_TRUE(field_->urlAt(QPoint(c.size.width() + 3, lines.first().midY())).isEmpty());
    }
}

// Text set as plain text is shown as it is written, markup and all, and holds no
// link; an href that is no valid address gives no link either.
TEST_F(LinkFieldTest, PlainTextAndInvalidAddressesHaveNoLink) {
    field_->setStringValue(QStringLiteral("<a href=\"https://x.example/\">not a link</a> & more"));
    EXPECT_EQ(field_->text().contains(QStringLiteral("&lt;a href")), true);
    const QImage img = Grab();
    EXPECT_TRUE(LinkLines(img).isEmpty());
    for (int x = 0; x < 400; x += 4) EXPECT_TRUE(field_->urlAt(QPoint(x, 20)).isEmpty()) << x;

    field_->setAttributedStringValue(Link(QStringLiteral("https://bad host.example/"), QStringLiteral("Broken")));
    const QList<InkLine> lines = LinkLines(Grab());
    ASSERT_EQ(lines.size(), 1);
    const QPoint mid((lines[0].left + lines[0].right) / 2, lines[0].midY());
    EXPECT_TRUE(field_->urlAt(mid).isEmpty());
    Click(field_, mid, mid);
    EXPECT_TRUE(catcher_.opened.isEmpty());
}

// Press and release: a link opens only when both were on it, with the left button;
// the press's link is forgotten at every release.
TEST_F(LinkFieldTest, OpensOnlyWhenPressAndReleaseHitTheSameLink) {
    const std::optional<TwoLinks> at = LayOutTwoLinks();
    ASSERT_TRUE(at.has_value());
    const QUrl first(QStringLiteral("https://first.example/a")), second(QStringLiteral("https://second.example/b"));
    ASSERT_EQ(field_->urlAt(at->first), first);
    ASSERT_EQ(field_->urlAt(at->second), second);
    ASSERT_TRUE(field_->urlAt(at->plain).isEmpty());
    const QPoint outside(-15, -10);  // in the host, off the field

    const struct Case {
        const char* name;
        QPoint press, release;
        Qt::MouseButton button;
        QList<QUrl> opened;
    } cases[] = {
        {"press and release on the first", at->first, at->first, Qt::LeftButton, {first}},
        {"press and release on the second", at->second, at->second + QPoint(3, 1), Qt::LeftButton, {second}},
        {"release outside the field", at->first, outside, Qt::LeftButton, {}},
        {"release on the plain text", at->first, at->plain, Qt::LeftButton, {}},
        {"press on the first, release on the second", at->first, at->second, Qt::LeftButton, {}},
        {"press on the plain text, release on a link", at->plain, at->second, Qt::LeftButton, {}},
        {"the right button", at->first, at->first, Qt::RightButton, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catcher_.opened.clear();
        SendMouse(field_, QEvent::MouseButtonPress, c.press, c.button);
        if (c.button == Qt::LeftButton) {
            EXPECT_EQ(field_->clickedURL(), field_->urlAt(c.press));
        }
        SendMouse(field_, QEvent::MouseButtonRelease, c.release, c.button);
        EXPECT_EQ(catcher_.opened, c.opened);
        EXPECT_TRUE(field_->clickedURL().isEmpty());
    }
}

// The open handler is asked first: answering true it has opened the link itself,
// answering false the desktop opens it.
TEST_F(LinkFieldTest, OpenHandlerMayTakeTheLink) {
    const std::optional<TwoLinks> at = LayOutTwoLinks();
    ASSERT_TRUE(at.has_value());
    const QUrl first(QStringLiteral("https://first.example/a"));
    for (const bool handles : {false, true}) {
        SCOPED_TRACE(handles);
        catcher_.opened.clear();
        QList<QUrl> asked;
        field_->setOpenHandler([&](ZVURLTextField* f, const QUrl& u) {
            EXPECT_EQ(f, field_);
            asked.append(u);
            return handles;
        });
        Click(field_, at->first, at->first);
        EXPECT_EQ(asked, QList<QUrl>{first});
        EXPECT_EQ(catcher_.opened, handles ? QList<QUrl>{} : QList<QUrl>{first});
        // A release elsewhere asks nobody.
        asked.clear();
        Click(field_, at->first, at->second);
        EXPECT_TRUE(asked.isEmpty());
    }
    field_->setOpenHandler({});
}

// Only http and https links open: any other scheme is neither opened nor offered
// to the handler.
TEST_F(LinkFieldTest, OnlyHttpAndHttpsOpen) {
    const struct Case {
        const char* href;
        bool opens;
    } cases[] = {
        {"https://www.example.com/", true},   {"http://www.example.com/page", true},
        {"ftp://ftp.example.com/file", false}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},        {"mailto:someone@example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        catcher_.opened.clear();
        int asked = 0;
        field_->setOpenHandler([&](ZVURLTextField*, const QUrl&) {
            ++asked;
            return false;
        });
        field_->setAttributedStringValue(Link(QString::fromLatin1(c.href), QStringLiteral("The link")));
        const QList<InkLine> lines = LinkLines(Grab());
        ASSERT_EQ(lines.size(), 1);
        const QPoint mid((lines[0].left + lines[0].right) / 2, lines[0].midY());
        ASSERT_EQ(field_->urlAt(mid), QUrl(QString::fromLatin1(c.href)));
        Click(field_, mid, mid);
        EXPECT_EQ(catcher_.opened.size(), c.opens ? 1 : 0);
        EXPECT_EQ(asked, c.opens ? 1 : 0);
    }
    field_->setOpenHandler({});
}

// The pointing hand shows over links only.
TEST_F(LinkFieldTest, PointingHandOverLinksOnly) {
    const std::optional<TwoLinks> at = LayOutTwoLinks();
    ASSERT_TRUE(at.has_value());
    const struct Step {
        QPoint pos;
        Qt::CursorShape shape;
    } steps[] = {{at->first, Qt::PointingHandCursor}, {at->plain, Qt::ArrowCursor},
                 {at->second, Qt::PointingHandCursor}, {QPoint(395, 35), Qt::ArrowCursor},
                 {at->first, Qt::PointingHandCursor}};
    for (const Step& s : steps) {
        SendMouse(field_, QEvent::MouseMove, s.pos, Qt::NoButton);
        EXPECT_EQ(field_->cursor().shape(), s.shape) << s.pos.x();
    }
}

namespace {

// What a context menu event on the field showed: the popup's title and item texts,
// after choosing its first item when `choose` is set. A watchdog closes any popup
// left open.
struct ShownMenu {
    bool shown = false;
    QString title;
    QStringList items;
};

ShownMenu ContextMenuAt(QWidget* w, const QPoint& pos, bool choose) {
    ShownMenu result;
    QTimer look;
    look.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        result.shown = true;
        result.title = menu->title();
        for (QAction* a : menu->actions()) result.items << a->text();
        if (choose && !menu->actions().isEmpty()) menu->actions().first()->trigger();
        menu->close();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    look.start(0);
    watchdog.start(5000);
    QContextMenuEvent e(QContextMenuEvent::Mouse, pos, w->mapToGlobal(pos));
    QCoreApplication::sendEvent(w, &e);
    EXPECT_TRUE(e.isAccepted());
    QCoreApplication::processEvents();  // runs `look` when no menu ran an event loop
    return result;
}

}  // namespace

// The copy menu: only with canCopyURLs and over a link, one item "Copy URL" in the
// stand-alone edition's words; anywhere else no menu at all, not even the parent's.
TEST_F(LinkFieldTest, CopyMenuOnlyOverLinksWhenAllowed) {
    const std::optional<TwoLinks> at = LayOutTwoLinks();
    ASSERT_TRUE(at.has_value());
    host_.setContextMenuPolicy(Qt::CustomContextMenu);
    QSignalSpy parentMenu(&host_, &QWidget::customContextMenuRequested);
    const QString itemText = StringTable::forEdition(QString::fromLatin1(kOrcadaLRBundleID), StringTable::kLocalizable)
                                 .text(QStringLiteral("Copy URL"));
    ASSERT_FALSE(itemText.isEmpty());

    const struct Case {
        const char* name;
        bool canCopy;
        QPoint pos;
        bool menu;
    } cases[] = {
        {"not allowed, over a link", false, at->first, false},
        {"allowed, over a link", true, at->second, true},
        {"allowed, over plain text", true, at->plain, false},
        {"allowed, beside the text", true, QPoint(395, 35), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field_->setCanCopyURLs(c.canCopy);
        QPointer<QMenu> direct = field_->menuForPoint(c.pos);
        EXPECT_EQ(!direct.isNull(), c.menu);
        if (direct) {
            EXPECT_EQ(direct->title(), QStringLiteral("Copy URL"));
            ASSERT_EQ(direct->actions().size(), 1);
            EXPECT_EQ(direct->actions().first()->text(), itemText);
            delete direct.data();
        }
        const ShownMenu shown = ContextMenuAt(field_, c.pos, false);
        EXPECT_EQ(shown.shown, c.menu);
        if (c.menu) {
            EXPECT_EQ(shown.title, QStringLiteral("Copy URL"));
            EXPECT_EQ(shown.items, QStringList{itemText});
        }
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
    EXPECT_EQ(parentMenu.count(), 0);
    EXPECT_TRUE(field_->findChildren<QMenu*>().isEmpty());
}

// Choosing "Copy URL" puts the link on the clipboard as a URL and as its address.
TEST_F(LinkFieldTest, CopyPutsUrlAndTextOnTheClipboard) {
    const std::optional<TwoLinks> at = LayOutTwoLinks();
    ASSERT_TRUE(at.has_value());
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    ASSERT_EQ(clipboard->text(), QStringLiteral("before"));  // the platform keeps a clipboard

    field_->setCanCopyURLs(true);
    const ShownMenu shown = ContextMenuAt(field_, at->second, true);
    ASSERT_TRUE(shown.shown);
    const QMimeData* mime = clipboard->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->urls(), QList<QUrl>{QUrl(QStringLiteral("https://second.example/b"))});
    EXPECT_EQ(mime->text(), QStringLiteral("https://second.example/b"));
    EXPECT_TRUE(catcher_.opened.isEmpty());

    // The copy itself, for an address with characters that are encoded in a URL.
    const QUrl spaced(QStringLiteral("https://www.example.com/a%20page?q=1"));
    ZVURLTextField::copyURL(spaced);
    EXPECT_EQ(clipboard->mimeData()->urls(), QList<QUrl>{spaced});
    EXPECT_EQ(clipboard->text(), spaced.toString());
}

#include "test_link_field.moc"

/*
 * Reads the built-in presets from an XML file and paints a set of button and tip bubble images,
 * saved as PNG files in a normal and a double size. WriteButtonImages drives the work: for each
 * scale it takes a list of named images from DrawButtonImages and saves them one by one. Each
 * image passes through Render, which hands a scaled painter to one drawing function, so those
 * functions think in points and never see the scale. The preset list, in the form
 * ReadBuiltInPresets fills, must cover uids 301 to 317, or nothing is drawn. Failures come back as
 * false or an empty list, with the reason in `error`.
 */
#include "tools/resgen/ButtonImages.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QXmlStreamReader>

#include <cmath>
#include <functional>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Button sizes in points.
constexpr int kPresetW = 96, kPresetH = 72;   // a preset button of the 3 x 3 grid
// FileIconButton and IconButton mix this constant with fixed coordinates laid out for 32 points,
// such as the page at x 12.5. A new value would resize the field but leave those marks where they
// are.
constexpr int kIconSide = 32;                 // about, help, tutorials, file navigation, file bar
constexpr int kWideW = 96, kWideH = 32;       // OK, Save, Save All, Cancel
constexpr int kArrowSide = 24;                // the page arrows
constexpr int kAboutCloseSide = 24;           // the About window's close button
constexpr int kBubbleW = 256, kBubbleH = 288; // the tip bubble's background
constexpr int kCheckSide = 15;                // the tip bubble's check box
constexpr int kTipCloseW = 118, kTipCloseH = 30;  // the tip bubble's close button

using Draw = std::function<void(QPainter&)>;

// Runs `draw` at once, before returning, so callers may pass lambdas that capture their locals by
// reference. A 96 x 72 button at scale 2 becomes an image of 192 x 144 pixels; no device pixel
// ratio is set on it.
QImage Render(int w, int h, int scale, const Draw& draw) {
    QImage img(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before painting; what `draw`
    // leaves untouched, such as the area outside rounded corners, then stays transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // From here on one unit is one point, and strokes and text grow with the scale as well as
    // positions.
    p.scale(scale, scale);
    draw(p);
    // Painting has to finish before the image is handed out, since the painter refers to `img`.
    p.end();
    return img;
}

// A font `size` points high; the painter's scale turns points into pixels.
QFont UiFont(int size, bool bold) {
    QFont f(QStringLiteral("DejaVu Sans"));
    // A size in pixels, not in points, keeps the text independent of the screen's resolution
    // setting.
    f.setPixelSize(size);
    f.setBold(bold);
    // Without hinting the glyph widths grow evenly with the painter's scale, so text measured in
    // points also fits in the double-size image.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// The largest font from `maxSize` down to `minSize` at which `text` fits `box`
// in at most two word-wrapped lines.
QFont FittingFont(const QString& text, const QRectF& box, int maxSize, int minSize) {
    for (int size = maxSize; size > minSize; --size) {
        const QFont f = UiFont(size, true);
        const QFontMetricsF fm(f);
        const QRectF r = fm.boundingRect(box, Qt::TextWordWrap | Qt::AlignCenter, text);
        // The width test catches a single word too long to wrap. The factor 2.2 lets two lines
        // pass with a little slack and turns down three, even where the box is high enough for
        // them.
        if (r.width() <= box.width() && r.height() <= box.height() && r.height() <= 2.2 * fm.lineSpacing()) return f;
    }
    // The smallest size is returned unmeasured, so a very long text can still overrun the box.
    // With 13 and 9 as limits, sizes 13 to 10 are tried and 9 is the fallback.
    return UiFont(minSize, true);
}

// ---- Preset pictograms, each drawn in a 36 x 36 box at the origin ----------------

void Face(QPainter& p, const QColor& c, double cx, double cy, double rx, double ry) {
    p.setPen(QPen(c, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(cx, cy), rx, ry);
}

void Eye(QPainter& p, const QColor& c, double cx, double cy, double w, double h, bool star) {
    QPainterPath eye;
    // Each lid is a quadratic curve whose control point lies `h` from the centre line. Such a
    // curve reaches only half way to its control point, so the finished eye is `h` high: 7 above
    // and 7 below for h = 14.
    eye.moveTo(cx - w / 2, cy);
    eye.quadTo(cx, cy - h, cx + w / 2, cy);
    eye.quadTo(cx, cy + h, cx - w / 2, cy);
    p.setPen(QPen(c, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(eye);
    p.setBrush(c);
    // The 2-point pen is still set and widens the iris by one point all round: for h = 14 the
    // radius 5.88 looks like 6.88, just inside the lids.
    p.drawEllipse(QPointF(cx, cy), h * 0.42, h * 0.42);
    if (star) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255));
        p.drawEllipse(QPointF(cx + h * 0.18, cy - h * 0.18), h * 0.14, h * 0.14);
    }
}

void Sparkle(QPainter& p, const QColor& c, double cx, double cy, double r) {
    QPainterPath s;
    // All four curves use the centre as their control point, which pulls the sides inwards and
    // leaves a four-pointed star with tips at distance `r`.
    s.moveTo(cx, cy - r);
    s.quadTo(cx, cy, cx + r, cy);
    s.quadTo(cx, cy, cx, cy + r);
    s.quadTo(cx, cy, cx - r, cy);
    s.quadTo(cx, cy, cx, cy - r);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(s);
}

void Pictogram(QPainter& p, int n, const QColor& ink, const QColor& accent) {
    // Each case sets pen, brush and sometimes font as it likes; the save and restore pair keeps
    // those from reaching the caller.
    p.save();
    switch (n) {
    case 1: {  // Natural: a leaf
        QPainterPath leaf;
        leaf.moveTo(6, 30);
        leaf.cubicTo(6, 10, 20, 4, 31, 5);
        leaf.cubicTo(32, 18, 24, 31, 6, 30);
        p.setPen(QPen(ink, 2.0));
        p.setBrush(accent);
        p.drawPath(leaf);
        p.drawLine(QPointF(6, 30), QPointF(22, 14));
        break;
    }
    case 2: {  // Portrait: head and shoulders
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QPointF(18, 12), 7, 8);
        QPainterPath body;
        body.moveTo(4, 35);
        body.cubicTo(5, 22, 31, 22, 32, 35);
        body.closeSubpath();
        p.drawPath(body);
        break;
    }
    case 3: {  // Soft Skin: soft overlapping discs
        for (int i = 0; i < 3; ++i) {
            // The gradient shares centre and radius with the ellipse drawn below, so the colour
            // has faded to nothing at the rim and no edge shows. The centres are (11, 21), (18,
            // 13) and (25, 21); change both expressions together.
            QRadialGradient g(QPointF(11 + 7 * i, 18 + (i == 1 ? -5 : 3)), 11);
            QColor a = ink;
            a.setAlpha(220);
            QColor b = ink;
            b.setAlpha(0);
            g.setColorAt(0, a);
            g.setColorAt(1, b);
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawEllipse(QPointF(11 + 7 * i, 18 + (i == 1 ? -5 : 3)), 11, 11);
        }
        break;
    }
    case 4:  // Bright Eyes: an eye with a catch-light and a sparkle
        Eye(p, ink, 17, 20, 28, 14, true);
        Sparkle(p, accent, 30, 6, 5);
        break;
    case 5: {  // Bright Smile: a smile with teeth
        QPainterPath lips;
        lips.moveTo(4, 14);
        lips.quadTo(18, 18, 32, 14);
        lips.quadTo(18, 36, 4, 14);
        p.setPen(QPen(ink, 2.0));
        p.setBrush(accent);
        p.drawPath(lips);
        p.setBrush(QColor(255, 255, 255));
        p.setPen(Qt::NoPen);
        QPainterPath teeth;
        teeth.moveTo(8, 17);
        teeth.quadTo(18, 20, 28, 17);
        teeth.quadTo(18, 26, 8, 17);
        p.drawPath(teeth);
        break;
    }
    case 6:  // Slim Face: a narrow face between two inward arrows
        Face(p, ink, 18, 18, 7, 13);
        p.setPen(QPen(accent, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(1, 18), QPointF(8, 18));
        p.drawPolyline(QPolygonF({QPointF(5, 15), QPointF(8, 18), QPointF(5, 21)}));
        p.drawLine(QPointF(35, 18), QPointF(28, 18));
        p.drawPolyline(QPolygonF({QPointF(31, 15), QPointF(28, 18), QPointF(31, 21)}));
        break;
    case 7: {  // Flash Fix: a struck-out lightning bolt
        QPolygonF bolt({QPointF(20, 2), QPointF(8, 20), QPointF(17, 20), QPointF(13, 34), QPointF(28, 14),
                        QPointF(19, 14), QPointF(24, 2)});
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPolygon(bolt);
        p.setPen(QPen(accent, 3.0, Qt::SolidLine, Qt::RoundCap));
        // The stroke comes after the bolt so that it crosses over it.
        p.drawLine(QPointF(5, 5), QPointF(31, 31));
        break;
    }
    case 8: {  // Low Light: a crescent moon and a star
        QPainterPath moon;
        moon.addEllipse(QPointF(16, 19), 13, 13);
        QPainterPath bite;
        bite.addEllipse(QPointF(23, 14), 11, 11);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        // Subtracting the second circle really removes that part of the moon, so the button's
        // gradient shows through the cut. Painting over it would need a colour matching the
        // gradient.
        p.drawPath(moon.subtracted(bite));
        Sparkle(p, accent, 29, 27, 4.5);
        break;
    }
    case 9:  // Camera Phone: a phone with its lens
        p.setPen(QPen(ink, 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(10, 2, 16, 32), 3, 3);
        p.setBrush(accent);
        // The pen set for the body is still active, so the lens gets an ink outline round its
        // accent fill.
        p.drawEllipse(QPointF(18, 9), 3.2, 3.2);
        p.drawLine(QPointF(15, 29), QPointF(21, 29));
        break;
    case 10: {  // Warm Glow: a sun
        p.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            const double a = i * kPi / 4;
            // Eight rays 45 degrees apart run from radius 11 to 16. The disc drawn next has radius
            // 8, which leaves a gap between it and the rays.
            p.drawLine(QPointF(18 + 11 * std::cos(a), 18 + 11 * std::sin(a)),
                       QPointF(18 + 16 * std::cos(a), 18 + 16 * std::sin(a)));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(QPointF(18, 18), 8, 8);
        break;
    }
    case 11: {  // Vivid: three saturated colour discs
        // An alpha of 210 lets the discs mix where they overlap; the result depends on the order
        // in which they are drawn.
        const QColor cs[3] = {QColor(255, 60, 60, 210), QColor(60, 220, 90, 210), QColor(70, 110, 255, 210)};
        const QPointF cc[3] = {QPointF(18, 11), QPointF(11, 23), QPointF(25, 23)};
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 3; ++i) {
            p.setBrush(cs[i]);
            p.drawEllipse(cc[i], 9, 9);
        }
        break;
    }
    case 12: {  // Skin Depth: layered bands of tone
        for (int i = 0; i < 4; ++i) {
            // A factor of 100 leaves the accent as it is; the bands below get 135, 170 and 205,
            // each darker than the one above.
            QColor c = accent.darker(100 + 35 * i);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            QPainterPath wave;
            const double y = 8 + 7 * i;
            wave.moveTo(2, y);
            // The lower edge is this same curve moved down by 7 and run backwards. As the bands
            // also start 7 apart, the bottom of one is exactly the top of the next and no gap
            // opens.
            wave.cubicTo(12, y - 6, 24, y + 6, 34, y);
            wave.lineTo(34, y + 7);
            wave.cubicTo(24, y + 13, 12, y + 1, 2, y + 7);
            wave.closeSubpath();
            p.drawPath(wave);
        }
        p.setPen(QPen(ink, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(2, 4, 32, 30), 4, 4);
        break;
    }
    case 13:  // Glamour: sparkles
        Sparkle(p, ink, 15, 18, 13);
        Sparkle(p, accent, 29, 7, 6);
        Sparkle(p, accent, 29, 28, 4);
        break;
    case 14:  // Blemish Clean-up: spots, half of them wiped away
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        for (const QPointF& c : {QPointF(7, 9), QPointF(12, 22), QPointF(5, 30), QPointF(15, 13)})
            p.drawEllipse(c, 2.6, 2.6);
        p.setPen(QPen(ink, 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(26, 18), 9, 9);
        p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawPolyline(QPolygonF({QPointF(22, 18), QPointF(25, 21), QPointF(31, 14)}));
        break;
    case 15: {  // Strong Noise Removal: grain on the left, smooth on the right
        p.setPen(Qt::NoPen);
        // A fixed seed gives the same grain on every run, so the image doesn't change between
        // builds. The arithmetic relies on unsigned values wrapping round.
        unsigned v = 12345;
        for (int i = 0; i < 70; ++i) {
            v = v * 1103515245u + 12345u;
            // The upper bits are taken because the low bits of such a generator repeat after short
            // cycles. x falls in 2 to 16, so the grain, 1.6 wide, ends before the smooth panel at
            // 19.
            const double x = 2 + (v >> 16) % 15;
            v = v * 1103515245u + 12345u;
            const double y = 3 + (v >> 16) % 30;
            // Every third grain, starting with the first, takes the accent colour; the others are
            // ink.
            p.setBrush(i % 3 ? ink : accent);
            p.drawRect(QRectF(x, y, 1.6, 1.6));
        }
        QLinearGradient g(19, 0, 34, 0);
        g.setColorAt(0, accent);
        g.setColorAt(1, ink);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(19, 3, 15, 30), 3, 3);
        break;
    }
    case 16: {  // Exposure and Colour: half-dark, half-light disc with plus and minus
        p.setPen(QPen(ink, 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(18, 18), 15, 15);
        QPainterPath half;
        half.moveTo(18, 3);
        // Qt counts angles counter-clockwise from three o'clock, so starting at 90 and sweeping
        // 180 goes from the top through the left to the bottom. Closing the path adds the straight
        // diameter and gives the left half.
        half.arcTo(QRectF(3, 3, 30, 30), 90, 180);
        half.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPath(half);
        p.setPen(QPen(accent, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7, 18), QPointF(15, 18));
        p.drawLine(QPointF(11, 14), QPointF(11, 22));
        p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(21, 18), QPointF(29, 18));
        break;
    }
    case 17:  // Faces Only: a face inside a focus frame
        Face(p, ink, 18, 18, 9, 11);
        p.setPen(QPen(accent, 2.2, Qt::SolidLine, Qt::SquareCap));
        for (const QPointF& c : {QPointF(2, 2), QPointF(34, 2), QPointF(2, 34), QPointF(34, 34)}) {
            // Both arms have to point inwards: the corner at (34, 2) gets dx = -6 and dy = 6, so
            // its lines end at (28, 2) and (34, 8).
            const double dx = c.x() < 18 ? 6 : -6, dy = c.y() < 18 ? 6 : -6;
            p.drawLine(c, QPointF(c.x() + dx, c.y()));
            p.drawLine(c, QPointF(c.x(), c.y() + dy));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QPointF(14.5, 16), 1.6, 1.6);
        p.drawEllipse(QPointF(21.5, 16), 1.6, 1.6);
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        // drawArc takes sixteenths of a degree. The sweep from 200 to 340 degrees is centred on
        // 270, the bottom of the ellipse, which makes the mouth a smile.
        p.drawArc(QRectF(13, 17, 10, 7), 200 * 16, 140 * 16);
        break;
    default:  // a preset without a pictogram of its own: its number
        // DrawButtonImages asks for 1 to 17, all of which have a case above. This branch keeps a
        // further number readable until it gets its own drawing.
        p.setPen(ink);
        p.setFont(UiFont(18, true));
        p.drawText(QRectF(0, 0, 36, 36), Qt::AlignCenter, QString::number(n));
        break;
    }
    p.restore();
}

// A preset button: the pictogram on a tinted field, the preset's name below it.
// The pressed twin is lit: a lighter field, a bright frame and the content set
// one point lower, as pressed in.
void PresetButton(QPainter& p, int n, const QString& name, bool pressed) {
    // Each preset its own hue, chosen to suit it (green Natural, orange Warm Glow,
    // navy Low Light, ...), with neighbours on a page far apart.
    static constexpr int kHues[17] = {110, 205, 330, 185, 0, 165, 55, 232, 140, 28, 285, 15, 312, 80, 210, 45, 258};
    // The range test guards the table index. A number beyond the table still gets a hue: 18 gives
    // 846 % 360 = 126 degrees. Dividing by 360.0 brings the value into the 0 to 1 range that
    // fromHsvF expects.
    const double hue = (n >= 1 && n <= 17 ? kHues[n - 1] : (n * 47) % 360) / 360.0;
    const QColor base = QColor::fromHsvF(hue, 0.55, pressed ? 0.62 : 0.36);
    const QColor deep = QColor::fromHsvF(hue, 0.70, pressed ? 0.38 : 0.16);
    const QColor accent = QColor::fromHsvF(hue, 0.75, 1.0);
    const QColor ink(245, 245, 245);
    // The inset of one point leaves room for half of the 2-point pressed pen, which would
    // otherwise be cut off at the image's edge.
    const QRectF frame(1, 1, kPresetW - 2, kPresetH - 2);

    QLinearGradient g(0, 0, 0, kPresetH);
    // Normally the light tone is at the top; pressed swaps the two, so the shade falls at the top
    // as in a hollow.
    g.setColorAt(0, pressed ? deep : base);
    g.setColorAt(1, pressed ? base : deep);
    p.setPen(pressed ? QPen(accent.lighter(130), 2.0) : QPen(QColor(255, 255, 255, 70), 1.0));
    p.setBrush(g);
    p.drawRoundedRect(frame, 7, 7);

    // Only the pictogram, the band and the name move by this; the frame stays in place so that
    // both twins cover the same area.
    const double dy = pressed ? 1.0 : 0.0;
    p.save();
    // Centres the 36-point box: x runs from 30 to 66 and y from 3 to 39, two points above the name
    // band. The restore below takes the shift back, since the band is placed in button
    // coordinates.
    p.translate(kPresetW / 2.0 - 18, 3 + dy);
    Pictogram(p, n, ink, accent);
    p.restore();

    // The name on a darker band, white, in at most two lines.
    const QRectF band(4, 41 + dy, kPresetW - 8, kPresetH - 45);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, pressed ? 90 : 130));
    p.drawRoundedRect(band, 4, 4);
    // Leaves 84 x 27 points for the name, so two lines fit only at a font whose line spacing is at
    // most 13.5.
    const QRectF textBox = band.adjusted(2, 0, -2, 0);
    p.setFont(FittingFont(name, textBox, 13, 9));
    p.setPen(ink);
    p.drawText(textBox, Qt::TextWordWrap | Qt::AlignCenter, name);
}

// ---- Image buttons ------------------------------------------------------------

struct ImageButtonStyle {
    // `fill` is a middle tone that the drawing code spreads into a gradient, `edge` outlines the
    // field, and `ink` colours the symbol or text on it.
    QColor fill, edge, ink;
};

// Green marks a primary button and grey the others. In both families the hover set is lighter in
// all three colours, so a drawing function gets its lit twin just by passing `hover` on.
ImageButtonStyle Style(bool hover, bool primary) {
    if (primary)
        return hover ? ImageButtonStyle{QColor(46, 160, 120), QColor(150, 240, 200), QColor(255, 255, 255)}
                     : ImageButtonStyle{QColor(28, 92, 72), QColor(70, 150, 120), QColor(225, 240, 232)};
    return hover ? ImageButtonStyle{QColor(92, 100, 116), QColor(210, 218, 235), QColor(255, 255, 255)}
                 : ImageButtonStyle{QColor(44, 47, 54), QColor(105, 110, 122), QColor(200, 204, 212)};
}

// Leaves its own pen and brush set on the painter, so the caller has to choose new ones before
// drawing the symbol. Both gradient ends derive from `fill`: 1.25 times as bright at the top,
// divided by 1.15 at the bottom.
void RoundField(QPainter& p, const QRectF& r, const ImageButtonStyle& s, double radius) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, s.fill.lighter(125));
    g.setColorAt(1, s.fill.darker(115));
    p.setPen(QPen(s.edge, 1.2));
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
}

// About and Help are drawn as letters on a round field, the others as shapes on a rounded square.
enum class Glyph { About, Help, Tutorials, First, Prev, Next, Last };

// The file bar's icons, drawn in ink on the icon buttons' field.
enum class FileGlyph { Open, Close, CloseAll, Copy, Paste, PasteAll, TurnLeft, TurnRight };

// A page with a folded top-right corner, its top-left at (x, y); filled with
// `fill` so that a page drawn over another hides it.
void Page(QPainter& p, const QColor& ink, const QColor& fill, double x, double y, double w, double h) {
    // Sized by the shorter side, so a narrow page keeps a fold in proportion: 12 x 16 gives 3.84
    // points.
    const double fold = std::min(w, h) * 0.32;
    QPainterPath page;
    page.moveTo(x, y);
    page.lineTo(x + w - fold, y);
    page.lineTo(x + w, y + fold);
    page.lineTo(x + w, y + h);
    page.lineTo(x, y + h);
    page.closeSubpath();
    p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(fill);
    // The outline only cuts the corner off; the two lines drawn after it make the turned-down
    // flap.
    p.drawPath(page);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(x + w - fold, y), QPointF(x + w - fold, y + fold), QPointF(x + w, y + fold)}));
}

// A clipboard: the board with its clip on top, a sheet's lines on it.
void Clipboard(QPainter& p, const QColor& ink, const QColor& fill, double x, double y, double w, double h) {
    p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(x, y + 2, w, h - 2), 1.8, 1.8);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(x + w * 0.28, y, w * 0.44, 4.2), 1.2, 1.2);
    p.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap));
    // The last line must keep clear of the board's lower edge. With y = 6 and h = 20 the limit is
    // 23.5, so lines come at 15, 18.6 and 22.2.
    for (double ly = y + 9; ly < y + h - 2.5; ly += 3.6) p.drawLine(QPointF(x + 3, ly), QPointF(x + w - 3, ly));
}

// A cross of half-size `d` at (cx, cy) on a disc of the field's colour, so that it
// reads over what is under it.
void CrossMark(QPainter& p, const QColor& ink, const QColor& field, double cx, double cy, double d) {
    p.setPen(Qt::NoPen);
    p.setBrush(field);
    // The extra 2.4 covers the arms and their round ends. For d = 3.2 the arms reach about 4.5
    // from the centre plus 1 for the cap, and the disc's radius is 5.6.
    p.drawEllipse(QPointF(cx, cy), d + 2.4, d + 2.4);
    p.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(cx - d, cy - d), QPointF(cx + d, cy + d));
    p.drawLine(QPointF(cx - d, cy + d), QPointF(cx + d, cy - d));
}

// A quarter-turn arrow: an arc over the top of a small photograph, its head at the
// end the turn goes to. Drawn clockwise; `left` mirrors it.
void TurnArrow(QPainter& p, const ImageButtonStyle& s, bool left) {
    p.save();
    if (left) {
        // Together these two steps map x to 32 - x, a mirror about the icon's own middle. Scaling
        // alone would throw the drawing out to the left of the image.
        p.translate(kIconSide, 0);
        p.scale(-1, 1);
    }
    const double c = kIconSide / 2.0;
    // The photograph: a landscape frame with a horizon, under the arrow.
    p.setPen(QPen(s.ink, 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(c - 5, c + 0.5, 10, 7));
    p.drawPolyline(QPolygonF({QPointF(c - 5, c + 6), QPointF(c - 1.5, c + 3), QPointF(c + 1, c + 5),
                              QPointF(c + 3, c + 3.5), QPointF(c + 5, c + 5.5)}));
    // The arc from the left, over the top, down on the right (clockwise on screen).
    const double r = 8.5, cy = c + 1.5;
    const QRectF box(c - r, cy - r, 2 * r, 2 * r);
    // A negative sweep runs clockwise in Qt. From 195 degrees, slightly below the left end, it
    // passes over the top and stops at -5, slightly below the right end.
    const double start = 195, sweep = -200;
    QPainterPath arc;
    // Without this move arcTo would first draw a line from the path's origin to the start of the
    // arc.
    arc.arcMoveTo(box, start);
    arc.arcTo(box, start, sweep);
    p.setPen(QPen(s.ink, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(arc);
    // The head: along the clockwise tangent at the arc's end.
    const double end = (start + sweep) * kPi / 180.0;
    // The sine is subtracted because the angle counts counter-clockwise while y grows downwards.
    // At -5 degrees the point is about (24.5, 18.2).
    const QPointF tip(c + r * std::cos(end), cy - r * std::sin(end));
    const QPointF dir(std::sin(end), std::cos(end));  // clockwise on screen
    const QPointF perp(-dir.y(), dir.x());
    p.setPen(Qt::NoPen);
    p.setBrush(s.ink);
    // The point of the head lies 4 beyond the arc's end and its base 1.5 behind, so the head
    // covers the stroke's round cap.
    p.drawPolygon(QPolygonF({tip + dir * 4.0, tip - dir * 1.5 + perp * 4.0, tip - dir * 1.5 - perp * 4.0}));
    p.restore();
}

void FileIconButton(QPainter& p, FileGlyph glyph, bool hover) {
    const ImageButtonStyle s = Style(hover, false);
    const QRectF r(1.5, 1.5, kIconSide - 3, kIconSide - 3);
    RoundField(p, r, s, 6);
    // Pages and crosses are filled with the flat middle tone, which blends in with the gradient
    // that RoundField makes from it.
    const QColor field = s.fill;
    switch (glyph) {
    case FileGlyph::Open: {  // an open folder, its front flap tipped forward
        QPainterPath back;
        back.moveTo(6.5, 23.5);
        back.lineTo(6.5, 9.5);
        back.lineTo(12.5, 9.5);
        back.lineTo(14.5, 11.5);
        back.lineTo(23.5, 11.5);
        back.lineTo(23.5, 15);
        p.setPen(QPen(s.ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(back);
        // The pen for the back is kept, so the solid flap gets the same rounded outline and joins
        // the back without a seam.
        p.setBrush(s.ink);
        p.drawPolygon(QPolygonF({QPointF(10, 15.5), QPointF(26.5, 15.5), QPointF(23, 23.5), QPointF(6.5, 23.5)}));
        break;
    }
    case FileGlyph::Close:  // one page with a cross
        Page(p, s.ink, field, 9, 6.5, 13, 18);
        CrossMark(p, s.ink, field, 20.5, 21, 3.2);
        break;
    case FileGlyph::CloseAll:  // a stack of pages with a cross
        // Pages go from back to front, since each filled page hides the lines of those beneath it.
        // Every step is 3 to the left and 3 down, and the cross comes last to lie on top.
        Page(p, s.ink, field, 12.5, 5, 12, 16);
        Page(p, s.ink, field, 9.5, 8, 12, 16);
        Page(p, s.ink, field, 6.5, 11, 12, 16);
        CrossMark(p, s.ink, field, 21.5, 22.5, 3.2);
        break;
    case FileGlyph::Copy:  // two overlapping sheets
        Page(p, s.ink, field, 12, 6.5, 12, 15);
        Page(p, s.ink, field, 8, 10.5, 12, 15);
        break;
    case FileGlyph::Paste:  // a clipboard
        Clipboard(p, s.ink, field, 9.5, 6, 13, 20);
        break;
    case FileGlyph::PasteAll: {  // a clipboard handing out to a stack of pages
        Clipboard(p, s.ink, field, 5.5, 6, 11, 19);
        // The same back-to-front rule holds here: the front page, lowest and furthest left, has to
        // be drawn last.
        Page(p, s.ink, field, 19.5, 9, 7, 9);
        Page(p, s.ink, field, 18, 12.5, 7, 9);
        Page(p, s.ink, field, 16.5, 16, 7, 9);
        break;
    }
    case FileGlyph::TurnLeft:
        TurnArrow(p, s, true);
        break;
    case FileGlyph::TurnRight:
        TurnArrow(p, s, false);
        break;
    }
}

void IconButton(QPainter& p, Glyph glyph, bool hover) {
    const ImageButtonStyle s = Style(hover, false);
    const QRectF r(1.5, 1.5, kIconSide - 3, kIconSide - 3);
    if (glyph == Glyph::About || glyph == Glyph::Help) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, s.fill.lighter(125));
        g.setColorAt(1, s.fill.darker(115));
        p.setPen(QPen(s.edge, 1.2));
        p.setBrush(g);
        p.drawEllipse(r);
        p.setPen(s.ink);
        p.setFont(UiFont(glyph == Glyph::About ? 17 : 18, true));
        p.drawText(r.translated(0, glyph == Glyph::About ? 0.5 : 0), Qt::AlignCenter,
                   glyph == Glyph::About ? QStringLiteral("i") : QStringLiteral("?"));
        // These two are complete here, so the switch below meets only the five glyphs on the
        // rounded square.
        return;
    }
    RoundField(p, r, s, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(s.ink);
    const double c = kIconSide / 2.0;
    // Draws with whatever pen and brush are current, here no pen and solid ink. `left` puts the
    // base to the right of the tip: triangle(12, true) spans x 12 to 20.5 and y 10.5 to 21.5.
    auto triangle = [&](double tipX, bool left) {
        const double w = 8.5, h = 10;
        const double baseX = left ? tipX + w : tipX - w;
        p.drawPolygon(QPolygonF({QPointF(tipX, c), QPointF(baseX, c - h / 2 - 0.5), QPointF(baseX, c + h / 2 + 0.5)}));
    };
    switch (glyph) {
    case Glyph::Tutorials:  // a play symbol on a small screen
        p.setPen(QPen(s.ink, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(7, 8, 18, 13), 2, 2);
        p.drawLine(QPointF(12, 25), QPointF(20, 25));
        p.setPen(Qt::NoPen);
        p.setBrush(s.ink);
        p.drawPolygon(QPolygonF({QPointF(14, 11), QPointF(14, 18), QPointF(20, 14.5)}));
        break;
    case Glyph::First:
        p.drawRect(QRectF(9, c - 6, 2.2, 12));
        triangle(12, true);
        triangle(17, true);
        break;
    case Glyph::Prev:
        triangle(10.5, true);
        triangle(16.5, true);
        break;
    case Glyph::Next:
        triangle(21.5, false);
        triangle(15.5, false);
        break;
    case Glyph::Last:
        // Mirrors the First icon about x = 16: the bar at 9 to 11.2 there lies at 20.8 to 23 here,
        // and the tips at 12 and 17 move to 20 and 15.
        p.drawRect(QRectF(kIconSide - 11.2, c - 6, 2.2, 12));
        triangle(kIconSide - 12, false);
        triangle(kIconSide - 17, false);
        break;
    // About and Help have already returned above; this only completes the switch.
    default:
        break;
    }
}

enum class Action { Ok, Save, SaveAll, Cancel };

void WideButton(QPainter& p, Action action, bool hover) {
    // Decides both the colour family and the mark, so a new action counts as confirming unless it
    // is excluded here.
    const bool primary = action != Action::Cancel;
    const ImageButtonStyle s = Style(hover, primary);
    const QRectF r(1.5, 1.5, kWideW - 3, kWideH - 3);
    RoundField(p, r, s, 7);
    QString text;
    switch (action) {
    case Action::Ok: text = QStringLiteral("OK"); break;
    case Action::Save: text = QStringLiteral("Save"); break;
    case Action::SaveAll: text = QStringLiteral("Save All"); break;
    case Action::Cancel: text = QStringLiteral("Cancel"); break;
    }
    // A mark before the word: a tick for the confirming buttons, a cross for Cancel.
    const QFont f = UiFont(12, true);
    const QFontMetricsF fm(f);
    const double markW = 10, gap = 6;
    // Mark, gap and word are centred as one unit. A word 40 points wide gives a total of 56, so
    // the mark starts at x = 20 and the word at 36.
    const double total = markW + gap + fm.horizontalAdvance(text);
    const double x0 = (kWideW - total) / 2, cy = kWideH / 2.0;
    p.setPen(QPen(s.ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (primary)
        p.drawPolyline(QPolygonF({QPointF(x0, cy), QPointF(x0 + 3.5, cy + 4), QPointF(x0 + markW, cy - 4.5)}));
    else {
        p.drawLine(QPointF(x0 + 1, cy - 4), QPointF(x0 + markW - 1, cy + 4));
        p.drawLine(QPointF(x0 + 1, cy + 4), QPointF(x0 + markW - 1, cy - 4));
    }
    p.setFont(f);
    // The box runs past the right edge of the button on purpose: with left alignment only its
    // start matters, and the extra width keeps the word from being clipped.
    p.drawText(QRectF(x0 + markW + gap, 0, kWideW, kWideH), Qt::AlignVCenter | Qt::AlignLeft, text);
}

// Has a single look without a hover twin, so its colours are fixed here instead of coming from
// Style.
void PageArrow(QPainter& p, bool next) {
    const QRectF r(1, 1, kArrowSide - 2, kArrowSide - 2);
    p.setPen(QPen(QColor(120, 126, 138), 1.2));
    p.setBrush(QColor(40, 43, 50));
    p.drawEllipse(r);
    p.setPen(QPen(QColor(225, 228, 235), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double c = kArrowSide / 2.0;
    // The two chevrons mirror each other about the middle: the tip is at x = 15.5 for next and at
    // 8.5 for previous.
    if (next)
        p.drawPolyline(QPolygonF({QPointF(c - 2.5, c - 6), QPointF(c + 3.5, c), QPointF(c - 2.5, c + 6)}));
    else
        p.drawPolyline(QPolygonF({QPointF(c + 2.5, c - 6), QPointF(c - 3.5, c), QPointF(c + 2.5, c + 6)}));
}

// The About window's close button: a round button with a cross, the hover twin
// lit like the other image buttons.
void AboutCloseButton(QPainter& p, bool hover) {
    const ImageButtonStyle s = Style(hover, false);
    const QRectF r(1, 1, kAboutCloseSide - 2, kAboutCloseSide - 2);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, s.fill.lighter(125));
    g.setColorAt(1, s.fill.darker(115));
    p.setPen(QPen(s.edge, 1.2));
    p.setBrush(g);
    p.drawEllipse(r);
    // Set from the centre, so the cross follows a change of kAboutCloseSide, though its arm length
    // `d` stays the same.
    const double c = kAboutCloseSide / 2.0, d = 4.6;
    p.setPen(QPen(s.ink, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c - d, c - d), QPointF(c + d, c + d));
    p.drawLine(QPointF(c - d, c + d), QPointF(c + d, c - d));
}

// ---- The tip bubble ---------------------------------------------------------------

// The bubble: a light rounded body with a small pointer at its top left, a light
// bulb and the word "Tip" in its head, a rule under the head. The tip text goes
// at (5, 100, 245, 87), the close button at (62, 210, 118, 30) and the check box
// with its label along the bottom (y 255 .. 276): the body stays light there.
void TipBubble(QPainter& p) {
    // The body starts at y = 15.5 to leave the strip above it for the pointer, and ends 1.5 short
    // of the right and bottom edges so that the outline isn't cut.
    const QRectF body(1.5, 15.5, kBubbleW - 3, kBubbleH - 17);
    QPainterPath shape;
    shape.addRoundedRect(body, 12, 12);
    QPainterPath pointer;
    // The base lies at 16.5, one point inside the body's top edge, so that the two shapes truly
    // overlap when they are joined.
    pointer.moveTo(30, 16.5);
    pointer.lineTo(42, 1.5);
    pointer.lineTo(56, 16.5);
    pointer.closeSubpath();
    // One joined path gets one outline; drawn separately, the body's border would run across the
    // foot of the pointer.
    shape = shape.united(pointer);

    QLinearGradient g(0, 0, 0, kBubbleH);
    g.setColorAt(0, QColor(255, 253, 240));
    g.setColorAt(1, QColor(246, 240, 216));
    p.setPen(QPen(QColor(150, 138, 96), 1.2));
    p.setBrush(g);
    p.drawPath(shape);

    // The light bulb: a glowing glass, its base and two rays.
    const QPointF bulb(34, 50);
    QRadialGradient glow(bulb, 14);
    glow.setColorAt(0, QColor(255, 236, 120));
    glow.setColorAt(1, QColor(240, 190, 40));
    p.setPen(QPen(QColor(140, 100, 20), 1.4));
    p.setBrush(glow);
    QPainterPath glass;
    glass.addEllipse(bulb, 12, 12);
    QPainterPath neck;
    // Starts inside the glass and ends at y = 66, where the base strips begin. The union below
    // again avoids a line between the parts.
    neck.addRect(QRectF(bulb.x() - 6, bulb.y() + 6, 12, 10));
    p.drawPath(glass.united(neck));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 110, 120));
    // Three strips 2.8 high at steps of 3.6 leave gaps of 0.8, which look like the thread of the
    // bulb's base.
    for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(bulb.x() - 6.5, bulb.y() + 16 + 3.6 * i, 13, 2.8), 1.2, 1.2);
    p.setPen(QPen(QColor(220, 160, 30), 2.0, Qt::SolidLine, Qt::RoundCap));
    // Here the sine is added to y, which grows downwards, so negative angles point up: left,
    // straight up and right. The rays start at radius 16, outside the glass of radius 12.
    for (const double a : {-150.0, -90.0, -30.0}) {
        const double rad = a * kPi / 180;
        p.drawLine(QPointF(bulb.x() + 16 * std::cos(rad), bulb.y() + 16 * std::sin(rad)),
                   QPointF(bulb.x() + 21 * std::cos(rad), bulb.y() + 21 * std::sin(rad)));
    }

    p.setPen(QColor(70, 62, 36));
    p.setFont(UiFont(22, true));
    p.drawText(QRectF(62, 34, 150, 36), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tip"));

    p.setPen(QPen(QColor(200, 188, 140), 1.0));
    // A line one point wide centred on 90.5 covers exactly 90 to 91, so it falls on whole pixels
    // at both scales and stays sharp.
    p.drawLine(QPointF(14, 90.5), QPointF(kBubbleW - 14, 90.5));
}

// The bubble's check box, empty or ticked.
void TipCheckBox(QPainter& p, bool on) {
    // The inset of 0.75 holds half of the 1.2-point outline, which keeps the whole border inside
    // the small image.
    const QRectF r(0.75, 0.75, kCheckSide - 1.5, kCheckSide - 1.5);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    if (on) {
        g.setColorAt(0, QColor(62, 178, 134));
        g.setColorAt(1, QColor(30, 120, 88));
    } else {
        g.setColorAt(0, QColor(255, 255, 255));
        g.setColorAt(1, QColor(226, 226, 222));
    }
    p.setPen(QPen(on ? QColor(20, 84, 62) : QColor(96, 96, 96), 1.2));
    p.setBrush(g);
    p.drawRoundedRect(r, 3, 3);
    if (on) {
        p.setPen(QPen(QColor(255, 255, 255), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // These points are fixed for a 15-point box and don't follow kCheckSide.
        p.drawPolyline(QPolygonF({QPointF(3.6, 7.6), QPointF(6.4, 10.6), QPointF(11.6, 4.4)}));
    }
}

// The bubble's close button with the word "Close"; the pressed twin is darker and
// its word set one point lower, as pushed in.
void TipCloseButton(QPainter& p, bool pressed) {
    const QRectF r(1, 1, kTipCloseW - 2, kTipCloseH - 2);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    // Unpressed, the light end is at the top; pressed, the darker end is, which turns the raised
    // look into a sunken one.
    g.setColorAt(0, pressed ? QColor(160, 167, 182) : QColor(246, 247, 250));
    g.setColorAt(1, pressed ? QColor(196, 201, 212) : QColor(206, 210, 220));
    p.setPen(QPen(pressed ? QColor(84, 90, 104) : QColor(124, 130, 144), 1.2));
    p.setBrush(g);
    p.drawRoundedRect(r, 7, 7);
    p.setPen(QColor(36, 40, 48));
    p.setFont(UiFont(13, true));
    p.drawText(r.translated(0, pressed ? 1.0 : 0.0), Qt::AlignCenter, QStringLiteral("Close"));
}

}  // namespace

// Collects the `profile` elements directly below the root that are marked read-only and have a
// name and a non-zero uid. `presets` and `error` must both be valid pointers. If the file can't be
// opened the list is left as it was; after an XML error it holds the presets read up to that
// point, so use it only when the result is true.
bool ReadBuiltInPresets(const QString& path, QList<BuiltInPreset>* presets, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    presets->clear();
    QXmlStreamReader xml(&f);
    BuiltInPreset current;
    bool readOnly = false;
    // Counts the open elements: the root is 1, a profile 2 and its fields 3. This keeps a `name`
    // nested more deeply from being taken for the preset's own.
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (xml.name() == QLatin1String("profile") && depth == 2) {
                current = BuiltInPreset{};
                // The flag lives outside `current`, so it needs its own reset; otherwise a profile
                // without the field would inherit the answer of the one before.
                readOnly = false;
            } else if (depth == 3 && xml.name() == QLatin1String("name")) {
                current.name = xml.readElementText().trimmed();
                // readElementText also consumes the closing tag, so the end branch never sees it
                // and the count has to be lowered here. Without this the next field would count as
                // depth 4 and be skipped.
                --depth;
            } else if (depth == 3 && xml.name() == QLatin1String("uid")) {
                // Text that isn't a number becomes 0, which the test at the profile's end rejects.
                current.uid = xml.readElementText().trimmed().toInt();
                --depth;
            } else if (depth == 3 && xml.name() == QLatin1String("readonly")) {
                readOnly = xml.readElementText().trimmed() == QLatin1String("true");
                --depth;
            }
        } else if (xml.isEndElement()) {
            // The decision waits for the closing tag, so the fields may come in any order. If one
            // is repeated, the last value counts.
            if (depth == 2 && xml.name() == QLatin1String("profile") && readOnly && current.uid != 0 &&
                !current.name.isEmpty())
                presets->append(current);
            --depth;
        }
    }
    // atEnd also turns true on an error, so leaving the loop doesn't mean the document was
    // complete. This check tells the two apart.
    if (xml.hasError()) {
        *error = QStringLiteral("%1: %2 (line %3)").arg(path, xml.errorString()).arg(xml.lineNumber());
        return false;
    }
    if (presets->isEmpty()) {
        *error = QStringLiteral("%1 holds no built-in preset").arg(path);
        return false;
    }
    return true;
}

// Returns 81 images on success: 34 for presets, 14 icons, 16 file icons, 8 wide buttons and 9 for
// arrows, the About close button and the tip bubble. An empty list therefore always means failure.
// A preset beyond 17 needs the loop's limit raised, and a hue and a pictogram of its own if the
// fallbacks won't do.
QList<ButtonImage> DrawButtonImages(const QList<BuiltInPreset>& presets, int scale, QString* error) {
    QList<ButtonImage> out;
    for (int n = 1; n <= 17; ++n) {
        QString name;
        // The search runs on after a match, so the last of several presets with the same uid gives
        // the name. Presets with other uids are ignored.
        for (const BuiltInPreset& b : presets)
            if (b.uid == 300 + n) name = b.name;
        // One missing preset gives up the whole set instead of leaving a gap in it.
        if (name.isEmpty()) {
            *error = QStringLiteral("no built-in preset with uid %1").arg(300 + n);
            return {};
        }
        // Pads the number to two digits: 7 gives `skinbn07`, and its pressed twin becomes
        // `skinbn07sel`.
        const QString base = QStringLiteral("skinbn%1").arg(n, 2, 10, QLatin1Char('0'));
        for (bool pressed : {false, true})
            out.append({base + (pressed ? QStringLiteral("sel") : QString()),
                        Render(kPresetW, kPresetH, scale, [&](QPainter& p) { PresetButton(p, n, name, pressed); })});
    }
    const struct {
        const char* name;
        Glyph glyph;
    } icons[] = {{"bnabout", Glyph::About}, {"bnhelp", Glyph::Help},   {"bntutorials", Glyph::Tutorials},
                 {"bntofirst", Glyph::First}, {"bntoprev", Glyph::Prev}, {"bntonext", Glyph::Next},
                 {"bntolast", Glyph::Last}};
    // The names are plain char strings, turned into QString for each image; the suffix `sel` marks
    // the hover twin here as it marks the pressed one above.
    for (const auto& i : icons)
        for (bool hover : {false, true})
            out.append({QString::fromLatin1(i.name) + (hover ? QStringLiteral("sel") : QString()),
                        Render(kIconSide, kIconSide, scale, [&](QPainter& p) { IconButton(p, i.glyph, hover); })});
    const struct {
        const char* name;
        FileGlyph glyph;
    } fileIcons[] = {{"fileopen", FileGlyph::Open},         {"fileclose", FileGlyph::Close},
                     {"filecloseall", FileGlyph::CloseAll}, {"filecopy", FileGlyph::Copy},
                     {"filepaste", FileGlyph::Paste},       {"filepasteall", FileGlyph::PasteAll},
                     {"turnleft", FileGlyph::TurnLeft},     {"turnright", FileGlyph::TurnRight}};
    for (const auto& i : fileIcons)
        for (bool hover : {false, true})
            out.append({QString::fromLatin1(i.name) + (hover ? QStringLiteral("sel") : QString()),
                        Render(kIconSide, kIconSide, scale, [&](QPainter& p) { FileIconButton(p, i.glyph, hover); })});
    const struct {
        const char* name;
        Action action;
    } wide[] = {{"bnok", Action::Ok}, {"bnsave", Action::Save}, {"bnsaveall", Action::SaveAll},
                {"bncancel", Action::Cancel}};
    for (const auto& w : wide)
        for (bool hover : {false, true})
            out.append({QString::fromLatin1(w.name) + (hover ? QStringLiteral("sel") : QString()),
                        Render(kWideW, kWideH, scale, [&](QPainter& p) { WideButton(p, w.action, hover); })});
    out.append({QStringLiteral("presets_prev"),
                Render(kArrowSide, kArrowSide, scale, [](QPainter& p) { PageArrow(p, false); })});
    out.append({QStringLiteral("presets_next"),
                Render(kArrowSide, kArrowSide, scale, [](QPainter& p) { PageArrow(p, true); })});
    // The tables above add `sel` to a base name, while the pairs from here on spell out both
    // names, as the check box and the tip's close button don't use that suffix.
    for (bool hover : {false, true})
        out.append({hover ? QStringLiteral("aboutCloseBtnsel") : QStringLiteral("aboutCloseBtn"),
                    Render(kAboutCloseSide, kAboutCloseSide, scale, [&](QPainter& p) { AboutCloseButton(p, hover); })});
    out.append({QStringLiteral("tooltip_bkg"), Render(kBubbleW, kBubbleH, scale, [](QPainter& p) { TipBubble(p); })});
    for (bool on : {false, true})
        out.append({on ? QStringLiteral("tooltip-check-on") : QStringLiteral("tooltip-check-off"),
                    Render(kCheckSide, kCheckSide, scale, [&](QPainter& p) { TipCheckBox(p, on); })});
    for (bool pressed : {false, true})
        out.append({pressed ? QStringLiteral("tooltip-close-pressed") : QStringLiteral("tooltip-close"),
                    Render(kTipCloseW, kTipCloseH, scale, [&](QPainter& p) { TipCloseButton(p, pressed); })});
    return out;
}

// Creates the folder with its parents if needed and writes 162 files, 81 for each scale. `error`
// must be valid, as each failure writes to it. A failed save stops the work and leaves the files
// already written in place.
bool WriteButtonImages(const QList<BuiltInPreset>& presets, const QString& folder, QString* error) {
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    // Both sizes are drawn afresh from the same shapes, so the larger image is sharp and not an
    // enlarged copy.
    for (int scale : {1, 2}) {
        const QList<ButtonImage> images = DrawButtonImages(presets, scale, error);
        // `error` has already been filled by DrawButtonImages. A missing preset shows up at scale
        // 1, before the first file is saved.
        if (images.isEmpty()) return false;
        for (const ButtonImage& b : images) {
            const QString path =
                QDir(folder).filePath(b.name + (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png")));
            // The format is named outright, so it doesn't depend on the file's suffix.
            if (!b.image.save(path, "PNG")) {
                *error = QStringLiteral("cannot write %1").arg(path);
                return false;
            }
        }
    }
    return true;
}

/*
 * Draws each named icon at run time onto a 24×24 pixmap, with antialiasing, and wraps it in a
 * QIcon. The small helpers draw a page, an arrow, a magnifier and a floppy, and the icons are
 * built from them. Each helper leaves its pen and brush set on the painter, so any drawing after a
 * helper sets its own pen first. A name that matches no branch gives a blank, fully transparent
 * icon. Every call paints a new pixmap, and nothing is cached here.
 */
#include "app/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace
{

// An outlined rectangle with a dark grey pen, white unless a fill is given.
void Page(QPainter& p, const QRectF& r, const QColor& fill = Qt::white)
{
    p.setPen(QPen(QColor(60, 60, 60), 1.2));
    p.setBrush(fill);
    p.drawRect(r);
}

// A round-capped shaft with two head strokes, each going 5 px back along the shaft and 4 px to one
// side of it.
void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& c, double w = 2.5)
{
    p.setPen(QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    // A zero-length arrow has no direction, so it gets no head, and this also avoids dividing by
    // zero.
    if (len <= 0)
        return;
    // u is the unit direction and n is u turned a quarter turn. For (10,12) to (22,12), u = (1,0)
    // and n = (0,1), so the head strokes end at (17,16) and (17,8).
    const QPointF u = d / len, n(-u.y(), u.x());
    p.drawLine(to, to - u * 5 + n * 4);
    p.drawLine(to, to - u * 5 - n * 4);
}

// The lens is the circle at (3,3) with a size of 15, so its centre is (10.5,10.5). The minus bar
// and the optional plus bar are centred there, and the handle runs on from the lower right.
void Magnifier(QPainter& p, bool plus)
{
    p.setPen(QPen(QColor(40, 40, 40), 2.2));
    p.setBrush(QColor(220, 235, 255));
    p.drawEllipse(QRectF(3, 3, 15, 15));
    p.setPen(QPen(QColor(40, 40, 40), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 16), QPointF(22, 22));
    p.setPen(QPen(QColor(20, 60, 160), 2.2));
    p.drawLine(QPointF(6.5, 10.5), QPointF(14.5, 10.5));
    if (plus)
        p.drawLine(QPointF(10.5, 6.5), QPointF(10.5, 14.5));
}

// The label and the shutter are placed as fractions of r, so the same shape works at any size. The
// label covers 60% of the width and 38% of the height at the top, and the shutter sits at the
// bottom.
void Floppy(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(QColor(30, 50, 110), 1.2));
    p.setBrush(QColor(60, 100, 200));
    p.drawRoundedRect(r, 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(r.left() + r.width() * 0.2, r.top() + 1, r.width() * 0.6, r.height() * 0.38));
    p.setBrush(QColor(200, 200, 210));
    p.drawRect(QRectF(r.left() + r.width() * 0.25, r.bottom() - r.height() * 0.35, r.width() * 0.5, r.height() * 0.33));
}

} // namespace

QIcon KorvaneIcon(const QString& name)
{
    QPixmap pm(24, 24);
    // A new QPixmap's contents are undefined, so it is cleared so that only the drawn strokes
    // show.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (name == QLatin1String("open")) {
        p.setPen(QPen(QColor(150, 110, 20), 1.2));
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRectF(2, 7, 19, 13));
        p.setBrush(QColor(255, 225, 120));
        QPainterPath flap;
        flap.moveTo(4, 20);
        flap.lineTo(8, 11);
        flap.lineTo(23, 11);
        flap.lineTo(20, 20);
        flap.closeSubpath();
        p.drawPath(flap);
    } else if (name == QLatin1String("retry")) {
        p.setPen(QPen(QColor(20, 120, 40), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree. The arc starts at 60° and sweeps 280°,
        // which leaves an 80° gap near the top where the arrow head sits.
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
        Arrow(p, QPointF(16, 3), QPointF(17.5, 6.5), QColor(20, 120, 40));
    } else if (name == QLatin1String("saveas")) {
        Floppy(p, QRectF(2, 2, 16, 16));
        p.setPen(QPen(QColor(200, 80, 0), 2.5, Qt::SolidLine, Qt::RoundCap));
        // A diagonal stroke over the floppy's lower right corner.
        p.drawLine(QPointF(13, 21), QPointF(22, 12));
    } else if (name == QLatin1String("next")) {
        Page(p, QRectF(3, 3, 11, 16));
        Arrow(p, QPointF(10, 12), QPointF(22, 12), QColor(20, 90, 200));
    } else if (name == QLatin1String("split")) {
        Page(p, QRectF(2, 4, 9, 16));
        Page(p, QRectF(13, 4, 9, 16));
        p.setPen(QPen(Qt::red, 1.5, Qt::DashLine));
        p.drawLine(QPointF(12, 1), QPointF(12, 23));
    } else if (name == QLatin1String("glue")) {
        Page(p, QRectF(2, 4, 10, 16));
        Page(p, QRectF(12, 4, 10, 16));
        p.setPen(QPen(QColor(20, 120, 40), 2));
        p.drawLine(QPointF(9, 12), QPointF(15, 12));
    } else if (name == QLatin1String("exit")) {
        p.setPen(QPen(QColor(60, 60, 60), 1.2));
        p.setBrush(QColor(170, 120, 70));
        p.drawRect(QRectF(3, 2, 11, 20));
        Arrow(p, QPointF(10, 12), QPointF(22, 12), QColor(200, 30, 30));
    } else if (name == QLatin1String("gray")) {
        QLinearGradient g(2, 0, 22, 0);
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, Qt::white);
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(g);
        p.drawRect(QRectF(2, 4, 20, 16));
    } else if (name == QLatin1String("blackred")) {
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(Qt::black);
        p.drawRect(QRectF(2, 4, 10, 16));
        p.setBrush(QColor(220, 20, 20));
        p.drawRect(QRectF(12, 4, 10, 16));
    } else if (name == QLatin1String("delslit")) {
        Page(p, QRectF(3, 2, 18, 20));
        p.setPen(QPen(QColor(90, 90, 90), 1.5));
        p.drawLine(QPointF(9, 3), QPointF(9, 21));
        p.drawLine(QPointF(15, 3), QPointF(15, 21));
        p.setPen(QPen(Qt::red, 2));
        p.drawLine(QPointF(6, 8), QPointF(18, 16));
        p.drawLine(QPointF(18, 8), QPointF(6, 16));
    } else if (name == QLatin1String("round")) {
        // The page is rotated about the icon's centre. Its rectangle is given centred on the
        // origin, so it turns in place.
        p.translate(12, 12);
        p.rotate(-12);
        Page(p, QRectF(-7, -9, 14, 18));
        // The transform is reset before the baseline, so the dashed line stays level under the
        // tilted page.
        p.resetTransform();
        p.setPen(QPen(QColor(20, 90, 200), 1.5, Qt::DashLine));
        p.drawLine(QPointF(1, 21), QPointF(23, 21));
    } else if (name == QLatin1String("save") || name == QLatin1String("savenext")) {
        const bool next = name == QLatin1String("savenext");
        // With an arrow, the floppy moves up and left and shrinks, which leaves the bottom row
        // free for the arrow at y = 20.
        Floppy(p, next ? QRectF(1, 1, 16, 16) : QRectF(3, 3, 18, 18));
        if (next)
            Arrow(p, QPointF(11, 20), QPointF(23, 20), QColor(20, 140, 40));
    } else if (name == QLatin1String("zoomin") || name == QLatin1String("zoomout")) {
        Magnifier(p, name == QLatin1String("zoomin"));
    } else if (name == QLatin1String("undo")) {
        p.setPen(QPen(QColor(30, 80, 180), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // The arc starts at -90°, which is the bottom, and sweeps 250° counter-clockwise. The
        // arrow then points left at its open end.
        p.drawArc(QRectF(6, 6, 14, 14), -90 * 16, 250 * 16);
        Arrow(p, QPointF(11, 6.5), QPointF(5, 9.5), QColor(30, 80, 180));
    }
    // Painting is ended before the pixmap is handed to the icon.
    p.end();
    return QIcon(pm);
}

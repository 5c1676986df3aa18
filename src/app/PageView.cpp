#include "app/PageView.h"

#include "app/TForm1.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

TPageView::TPageView(TForm1& form, QWidget* parent) : QWidget(parent), form_(form)
{
    setObjectName(QStringLiteral("Image1"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void TPageView::UpdatePageRect(const QRect& pageRect)
{
    const double z = form_.Zoom;
    const int l = int(std::floor(pageRect.left() * z)) - 1;
    const int t = int(std::floor(pageRect.top() * z)) - 1;
    const int r = int(std::ceil((pageRect.left() + pageRect.width()) * z)) + 1;
    const int b = int(std::ceil((pageRect.top() + pageRect.height()) * z)) + 1;
    update(QRect(QPoint(l, t), QPoint(r, b)).intersected(rect()));
}

void TPageView::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    const QImage& img = form_.DisplayCopy;
    const QRect exposed = e->rect();
    if (img.isNull()) {
        painter.fillRect(exposed, palette().color(QPalette::Window));
        return;
    }
    // The source rectangle that covers the exposed view rectangle, whole page
    // pixels only; it is drawn onto exactly its own scaled place so that page
    // pixel i always lands on view pixels [i*z, (i+1)*z) whatever is exposed.
    const double z = form_.Zoom;
    int sx0 = std::max(0, int(std::floor(exposed.left() / z)));
    int sy0 = std::max(0, int(std::floor(exposed.top() / z)));
    int sx1 = std::min(img.width(), int(std::ceil((exposed.right() + 1) / z)) + 1);
    int sy1 = std::min(img.height(), int(std::ceil((exposed.bottom() + 1) / z)) + 1);
    if (sx1 <= sx0 || sy1 <= sy0) {
        painter.fillRect(exposed, palette().color(QPalette::Window));
        return;
    }
    painter.setClipRect(exposed);
    const QRectF target(sx0 * z, sy0 * z, (sx1 - sx0) * z, (sy1 - sy0) * z);
    painter.drawImage(target, img, QRectF(sx0, sy0, sx1 - sx0, sy1 - sy0));
    // Whatever lies beyond the page (rounding of the view size) stays plain.
    const QRegion rest = QRegion(exposed) - QRegion(target.toAlignedRect());
    for (const QRect& r : rest)
        painter.fillRect(r, palette().color(QPalette::Window));
}

void TPageView::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    form_.Image1MouseDown(e->button(), p.x(), p.y());
}

void TPageView::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    form_.Image1MouseMove(p.x(), p.y(), e->buttons());
}

void TPageView::mouseReleaseEvent(QMouseEvent* e)
{
    form_.Image1MouseUp(e->button());
}

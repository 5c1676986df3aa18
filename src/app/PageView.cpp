#include "app/PageView.h"

#include "app/TForm1.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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

QImage TPageView::RenderPage(const QRect& r) const
{
    const TVelDIB& page = form_.Session().Page;
    QImage tile(r.width(), r.height(), QImage::Format_RGB32);
    if (tile.isNull())
        return tile;
    // The page is held at 24 bits while shown; anything else is converted
    // on a copy of the rows shown.
    TVelDIB converted;
    const TVelDIB* src = &page;
    if (page.BitCount() != 24) {
        converted = page;
        converted.SetBitCount(24);
        src = &converted;
    }
    for (int y = 0; y < r.height(); ++y) {
        const std::uint8_t* s = src->ScanLine(r.top() + y) + 3 * std::size_t(r.left());
        auto* d = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < r.width(); ++x, s += 3)
            d[x] = 0xFF000000u | (QRgb(s[2]) << 16) | (QRgb(s[1]) << 8) | s[0];
    }
    form_.Overlay().PaintInto(tile, r.topLeft());
    return tile;
}

namespace
{

// Which source column (or row) each view column (row) 0 .. count - 1 shows
// when Qt's painter draws the source span [sourceStart, sourceStart +
// sourceLength) onto the view span [targetStart, targetStart + targetLength)
// without smoothing: -1 where it draws nothing.  Found by letting the painter
// draw a line of pixels that hold their own coordinates, so the view shows
// exactly the page pixels a single scaled drawing of the whole picture would.
std::vector<int> SampledSources(double targetStart, double targetLength, int sourceStart, int sourceLength, int count)
{
    std::vector<int> map(std::size_t(std::max(0, count)), -1);
    if (count <= 0)
        return map;
    const int sourceEnd = sourceStart + sourceLength;
    QImage coords(sourceEnd, 1, QImage::Format_RGB32);
    auto* c = reinterpret_cast<QRgb*>(coords.scanLine(0));
    for (int i = 0; i < sourceEnd; ++i)
        c[i] = 0xFF000000u | QRgb(i);
    constexpr QRgb kNothing = 0xFFFFFFFFu; // no coordinate reaches 2^24 - 1
    QImage out(count, 1, QImage::Format_RGB32);
    out.fill(kNothing);
    {
        QPainter p(&out);
        p.drawImage(QRectF(targetStart, 0, targetLength, 1), coords, QRectF(sourceStart, 0, sourceLength, 1));
    }
    const auto* o = reinterpret_cast<const QRgb*>(out.constScanLine(0));
    for (int i = 0; i < count; ++i)
        if (o[i] != kNothing)
            map[std::size_t(i)] = std::clamp(int(o[i] & 0xFFFFFFu), sourceStart, sourceEnd - 1);
    return map;
}

} // namespace

void TPageView::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    const TVelDIB& page = form_.Session().Page;
    const QRect exposed = e->rect();
    const int pw = page.Width(), ph = page.Height();
    if (pw <= 0 || ph <= 0) {
        painter.fillRect(exposed, palette().color(QPalette::Window));
        return;
    }
    // The source rectangle that covers the exposed view rectangle, whole page
    // pixels only, on exactly its own scaled place, so that page pixel i
    // always lands on view pixels [i*z, (i+1)*z) whatever is exposed.
    const double z = form_.Zoom;
    const int sx0 = std::max(0, int(std::floor(exposed.left() / z)));
    const int sy0 = std::max(0, int(std::floor(exposed.top() / z)));
    const int sx1 = std::min(pw, int(std::ceil((exposed.right() + 1) / z)) + 1);
    const int sy1 = std::min(ph, int(std::ceil((exposed.bottom() + 1) / z)) + 1);
    if (sx1 <= sx0 || sy1 <= sy0) {
        painter.fillRect(exposed, palette().color(QPalette::Window));
        return;
    }
    const QRectF target(sx0 * z, sy0 * z, (sx1 - sx0) * z, (sy1 - sy0) * z);
    // The page pixel under each view column and row of the exposed area, as
    // one scaled drawing of the source rectangle would choose them.
    const std::vector<int> col = SampledSources(target.x(), target.width(), sx0, sx1 - sx0, exposed.right() + 1);
    const std::vector<int> row = SampledSources(target.y(), target.height(), sy0, sy1 - sy0, exposed.bottom() + 1);
    int dx0 = exposed.right() + 1, dx1 = exposed.left() - 1, dy0 = exposed.bottom() + 1, dy1 = exposed.top() - 1;
    for (int x = exposed.left(); x <= exposed.right(); ++x)
        if (col[std::size_t(x)] >= 0) {
            dx0 = std::min(dx0, x);
            dx1 = std::max(dx1, x);
        }
    for (int y = exposed.top(); y <= exposed.bottom(); ++y)
        if (row[std::size_t(y)] >= 0) {
            dy0 = std::min(dy0, y);
            dy1 = std::max(dy1, y);
        }
    if (dx0 <= dx1 && dy0 <= dy1) {
        // The view pixels, taken from the page a band of page rows at a time:
        // no picture of the page's size is ever made for the screen.
        QImage shown(dx1 - dx0 + 1, dy1 - dy0 + 1, QImage::Format_RGB32);
        const int rx0 = col[std::size_t(dx0)], rx1 = col[std::size_t(dx1)] + 1;
        const int band = std::max(1, (1 << 20) / std::max(1, rx1 - rx0));
        int y = dy0;
        while (y <= dy1) {
            const int r0 = row[std::size_t(y)];
            const int r1 = std::min(ph, r0 + band);
            const QImage tile = RenderPage(QRect(rx0, r0, rx1 - rx0, r1 - r0));
            for (; y <= dy1 && row[std::size_t(y)] < r1; ++y) {
                const auto* src = reinterpret_cast<const QRgb*>(tile.constScanLine(row[std::size_t(y)] - r0));
                auto* dst = reinterpret_cast<QRgb*>(shown.scanLine(y - dy0));
                for (int x = dx0; x <= dx1; ++x)
                    dst[x - dx0] = src[col[std::size_t(x)] - rx0];
            }
        }
        painter.drawImage(QPoint(dx0, dy0), shown);
    }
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

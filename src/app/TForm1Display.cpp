// TForm1: the display (the page with its overlay), zoom, grid, caption and
// window fitting.
#include "app/AppSupport.h"
#include "app/PageView.h"
#include "app/PointerModes.h"
#include "app/TForm1.h"
#include "platform/FileNames.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace korvane_view
{

// Rounds to the nearest page pixel rather than truncating: at zoom 1.2, view x 10 gives 10 / 1.2 =
// 8.33, so page x 8.
int ViewToPage(int v, float zoom)
{
    return int(std::nearbyint(double(v) / double(zoom)));
}

// A 1000-pixel side at zoom 0.5 is shown 500 pixels long.
int ScaledSize(int pageSide, float zoom)
{
    return int(std::nearbyint(double(pageSide) * double(zoom)));
}

// Pens stay at least one page pixel wide on screen: zoom 2.5 gives 2, and zoom 0.4 gives int(2.5)
// + 1 = 3.
int PenWidthFor(float zoom)
{
    if (zoom == 1.0f)
        return 1;
    if (zoom > 1.0f)
        return int(zoom);
    return int(1.0f / zoom) + 1;
}

// A fixed reach of about four view pixels, expressed in page pixels and truncated: zoom 2 gives 2,
// zoom 0.5 gives 8.
int GrabToleranceFor(float zoom)
{
    return int(1.0f / zoom * 4.0f);
}

// Zoom steps are factors of 1.2, computed in long double and then narrowed back to float.
float ZoomedIn(float zoom)
{
    return float((long double)zoom * 1.2L);
}

float ZoomedOut(float zoom)
{
    return float((long double)zoom / 1.2L);
}

// Shrinks the side by 1.2 at a time, truncating each step, and counts the same steps into the
// scale. A side of 1500 in a client of 1000 goes 1250, 1041, 867, so the scale is 1/1.2³ ≈ 0.579.
// A client of zero or less runs until the side reaches 0.
static float FitOne(int side, int client)
{
    int a = side;
    float s = 1.0f;
    while (a > client && a > 0) {
        a = int((long double)a / 1.2L);
        s = float((long double)s / 1.2L);
    }
    return s;
}

// Takes the smaller scale, so both sides fit; the result is always a power of 1/1.2, the same
// ladder ZoomedOut walks.
float FitZoom(int pageW, int pageH, int clientW, int clientH)
{
    const float sh = FitOne(pageH, clientH);
    const float sw = FitOne(pageW, clientW);
    return sh < sw ? sh : sw;
}

// Shows one decimal, dropped when it is zero: 0.579 becomes 6 tenths, shown as "0.6"; 2.0 is shown
// as "2".
QString ZoomText(float zoom)
{
    const long long tenths = std::llround(std::nearbyint(double(zoom) * 10.0));
    const long long whole = tenths / 10, frac = std::llabs(tenths % 10);
    QString s = QString::number(whole);
    if (frac != 0)
        s += QLatin1Char('.') + QString::number(frac);
    return s;
}

// The middle third in both directions is 0. The rest is split by the two diagonals, with aspect as
// height*256/width (AspectValue), so d is the main diagonal's y at x. Then 1 is top, 3 left, 2
// bottom and 4 right. On a 300×300 page, (150, 10) gives d = 150, so it is above both diagonals
// and returns 1.
int EdgeRegion(int x, int y, int w, int h, int aspect)
{
    if (w / 3 < x && x < (w / 3) * 2 && h / 3 < y && y < (h / 3) * 2)
        return 0;
    const long long d = (long long)x * aspect / 256;
    const bool below = d <= y;
    const bool above = d < (long long)h - y;
    if (above && !below)
        return 1;
    if (above && below)
        return 3;
    if (!above && below)
        return 2;
    return 4;
}

// Move needs the point more than g inside every edge. Corners win over sides, and top is tested
// before bottom when a short frame puts both in reach.
int ChooseDragKind(const TRect& f, TPoint p, int g)
{
    const bool nearTop = std::abs(p.y - f.top) <= g;
    const bool nearBottom = std::abs(p.y - f.bottom) <= g;
    const bool nearLeft = std::abs(p.x - f.left) <= g;
    const bool nearRight = std::abs(p.x - f.right) <= g;
    if (f.left + g < p.x && p.x < f.right - g && f.top + g < p.y && p.y < f.bottom - g)
        return dkMove;
    if (nearTop)
        return nearLeft ? dkTopLeft : nearRight ? dkTopRight : dkTop;
    if (nearBottom)
        return nearLeft ? dkBottomLeft : nearRight ? dkBottomRight : dkBottom;
    if (nearLeft)
        return dkLeft;
    if (nearRight)
        return dkRight;
    return dkNewFrame;
}

// Below zoom 1 there is no +1, unlike PenWidthFor: zoom 0.5 gives 2 here, not 3.
int GuidePenWidth(float zoom)
{
    if (zoom >= 1.0f)
        return PenWidthFor(zoom);
    return std::max(1, int(1.0f / zoom));
}

// m is the smallest step that keeps shown guides at least 2 view pixels apart. At zoom 0.15, 10
// page pixels is 1.5 view pixels, so m = 2 and every second guide is kept.
std::vector<TLineSegment> ShownGuides(const std::vector<TLineSegment>& guides, float zoom)
{
    // Guides start every 10 page pixels along the top or left edge.
    int m = 1;
    while (double(10 * m) * double(zoom) < 2.0 && m < (1 << 20))
        ++m;
    if (m == 1)
        return guides;
    std::vector<TLineSegment> shown;
    for (const TLineSegment& s : guides) {
        // A guide starting on the top edge away from the corner is counted by its x; any other
        // guide is counted by its y.
        const int start = s.from.y == 0 && s.from.x != 0 ? s.from.x : s.from.y;
        if ((start / 10) % m == 0)
            shown.push_back(s);
    }
    return shown;
}

} // namespace korvane_view

using namespace korvane_view;

// ---------------------------------------------------------------------------

void TForm1::btn_ZoomUpClick()
{
    Zoom = ZoomedIn(Zoom);
    UpdateView();
}

void TForm1::btn_ZoomDownClick()
{
    Zoom = ZoomedOut(Zoom);
    UpdateView();
}

void TForm1::btn_AsSameClick()
{
    Zoom = 1.0f;
    UpdateView();
}

void TForm1::btn_FullClick()
{
    // Fitted to the page view itself: measured against the whole window
    // (tool bar, side panel and status bar included) the page would not be
    // shown whole.
    const TVelDIB& page = session_->Page;
    Zoom = FitZoom(page.Width(), page.Height(), ScrollBox1->width(), ScrollBox1->height());
    UpdateView();
}

void TForm1::ckb_GridClick()
{
    RefreshDisplay();
}

int TForm1::ClientW() const
{
    // The whole window width, menu bar not subtracted.
    return width();
}

int TForm1::ClientH() const
{
    return height() - (menuBar()->isVisible() ? menuBar()->height() : 0);
}

void TForm1::ShowPage()
{
    // UpdateView ends with the display refresh.
    UpdateView();
    const TVelDIB& page = session_->Page;
    // Integer fixed point for EdgeRegion: a 300×600 page gives 512. An empty page gives 256.
    AspectValue = page.Width() > 0 ? std::abs(page.Height() * 256 / page.Width()) : 256;
}

void TForm1::RefreshDisplay()
{
    // The view paints the page itself at paint time: a refresh only starts
    // the overlay afresh, with the mode's own frame and the grid.
    overlay_.Clear();
    Image1->update();
    if (PointerMode == pmFreeTrim)
        DrawTrimFrame(TrimFrame);
    else if (PointerMode == pmFixedTrim)
        DrawFixedTrimFrame();
    if (ckb_Grid->isChecked())
        overlay_.AddGrid(session_->Page.Width(), session_->Page.Height(), PenWidth);
    Mode().Draw(); // guides a mode keeps over the page
}

QImage TForm1::DisplayCopy() const
{
    const TVelDIB& page = session_->Page;
    return Image1->RenderPage(QRect(0, 0, page.Width(), page.Height()));
}

void TForm1::UpdateView()
{
    // Geometry comes first so the overlay is drawn with the pen width of the new zoom.
    UpdateViewGeometry();
    RefreshDisplay();
}

void TForm1::UpdateViewGeometry()
{
    PenWidth = PenWidthFor(Zoom);
    GrabTolerance = GrabToleranceFor(Zoom);
    UpdateCaption();
    const TVelDIB& page = session_->Page;
    const int vw = ScaledSize(page.Width(), Zoom), vh = ScaledSize(page.Height(), Zoom);
    Image1->resize(vw, vh);

    const QRect frame = frameGeometry();
    const int frameW = frame.width() - width(), frameH = frame.height() - height();
    const int extraW = frameW + pnl_Side->width();
    const int extraH = frameH + menuBar()->sizeHint().height() + toolbarH->height() + statusBar()->height();
    const int sb = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Never narrower than the window already is, so the maximum set next cannot force it to
    // shrink.
    maxWindowW_ = std::max(vw + extraW + 4, width() + frameW);
    maxWindowH_ = vh + extraH + 4;
    setMaximumSize(std::max(maxWindowW_ - frameW + sb, minimumWidth()),
                   std::max(maxWindowH_ - frameH + sb, minimumHeight()));

    // Without any screen the window keeps its size; only the maximum is updated.
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        int w = width(), h = height();
        // A dimension that does not fit shows a scroll bar across the other
        // one: the fitted size leaves room for it, or the view would need a
        // scroll bar's worth of scrolling the other way too.
        const bool fitsH = frame.top() + vh + extraH < avail.bottom() + 1;
        const bool fitsW = frame.left() + vw + extraW + (fitsH ? 0 : sb) < avail.right() + 1;
        if (fitsW)
            w = vw + extraW + 4 - frameW + (fitsH ? 0 : sb);
        if (fitsH)
            h = vh + extraH + statusBar()->height() + 4 - frameH + (fitsW ? 0 : sb);
        // Never past the screen's usable area: the status bar must stay in sight.
        w = std::min(w, avail.right() + 1 - frame.left() - frameW);
        h = std::min(h, avail.bottom() + 1 - frame.top() - frameH);
        // Resizes only on a real change, which avoids resize events when nothing moved.
        if (w != width() || h != height())
            resize(std::max(w, minimumWidth()), std::max(h, minimumHeight()));
    }
}

void TForm1::UpdateCaption()
{
    const TPageSession& s = *session_;
    if (!s.HasPage)
        return;
    // For example "-a.jpg-1200×1800(0.6倍)残3", where the last number is the count of waiting pages.
    setWindowTitle(QStringLiteral("-") + DisplayFileName(korvane_app::FileNameOf(s.CurrentSourceName)) +
                   QStringLiteral("-") + QString::number(s.Page.Width()) + QStringLiteral("×") +
                   QString::number(s.Page.Height()) + QStringLiteral("(") + ZoomText(Zoom) + QStringLiteral("倍)残") +
                   QString::number(s.LoadList.size()));
}

TPoint TForm1::MapToPage(QPoint view) const
{
    // Both axes use the same rounding, so a click maps to the page pixel nearest to it.
    return TPoint{ViewToPage(view.x(), Zoom), ViewToPage(view.y(), Zoom)};
}

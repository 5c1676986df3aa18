// TForm1: the pointer modes of the page view — mode entries, press, move and
// release dispatch, the outlines drawn by inversion, the auto-scroll timer and
// the command availability table.  The operations the modes hand over to are
// the virtual hand-over points at the end of this file.
#include "app/AppSupport.h"
#include "app/PageView.h"
#include "app/TForm1.h"
#include "image/Geometry.h"
#include "image/Tools.h"
#include "ops/TextPlacement.h"
#include "ops/Trimming.h"
#include "settings/Settings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace korvane_view;

namespace
{

// Outlines flip the top bit of every channel: each drawn pixel moves by 128
// levels, so an outline shows on any paper (the complement leaves a mid-grey
// of about 128 nearly unchanged), and drawing it again removes it.
constexpr QRgb kOutlineXor = 0x00808080u;

const char* const kManualDeskewPrompt = "水平（左→右）または垂直（上→下）の基準線を指定して下さい";
const char* const kSplitPrompt = "画像を分割する位置を指定して下さい（ドラッグで移動可／画像端縦横切替）";

} // namespace

// ---------------------------------------------------------------------------
// Mode entries

void TForm1::SetMode(int mode)
{
    if (PointerMode == pmFreeTrim && mode != pmFreeTrim && !worker_)
        mnFile->setEnabled(true);
    PointerMode = mode;
}

void TForm1::mnEPaintClick()
{
    ShowPage();
    PickColour = clWhite;
    SetMode(pmPaintRect);
    ShowPickColour();
}

void TForm1::ShowPickColour()
{
    SetStatusText(QStringLiteral("クリックでカーソル位置の色を取得します (R,G,B)=(") +
                  QString::number(RedOf(PickColour)) + QLatin1Char(',') + QString::number(GreenOf(PickColour)) +
                  QLatin1Char(',') + QString::number(BlueOf(PickColour)) + QLatin1Char(')'));
}

void TForm1::mnERoundClick()
{
    RefreshDisplay();
    if (AutoRd) {
        SetMode(pmAutoDeskew);
        SetStatusText(QStringLiteral("水平／垂直基準線をクリックして下さい"));
    } else {
        SetMode(pmManualDeskew);
        ScrollJumped = false;
        SetStatusText(QString::fromUtf8(kManualDeskewPrompt));
    }
}

void TForm1::mnETrimClick()
{
    TRect& f = TrimFrame;
    if (f.bottom < 1 || f.right < 1 || f.top > Page.Height() || f.left > Page.Width()) {
        const int w = f.right - f.left, h = f.bottom - f.top;
        f = TRect{5, 5, 5 + w, 5 + h};
    }
    SetMode(pmFreeTrim);
    DragKind = dkNone;
    ShowFrameSize(f);
    mnFile->setEnabled(false);
    UpdateView(); // draws the frame
}

void TForm1::ShowFrameSize(const TRect& r)
{
    SetStatusText(QString::number(std::abs(r.right - r.left)) + QLatin1Char('*') +
                  QString::number(std::abs(r.bottom - r.top)));
}

void TForm1::mnEchouseiClick()
{
    ShowPage();
    SetMode(pmRootTwoTrim);
    SetStatusText(QStringLiteral("画像の左右残したい方をクリックして下さい"));
}

void TForm1::mnEFTCClick()
{
    if (TrimFrame.right == TrimFrame.left)
        TrimFrame.right = TrimFrame.left + 1;
    if (TrimFrame.bottom == TrimFrame.top)
        TrimFrame.bottom = TrimFrame.top + 1;
    PositionNumber = 5;
    SetMode(pmFixedTrim);
    SetStatusText(QStringLiteral("右クリックで切出し位置の切替、左クリックで実行"));
    UpdateView(); // draws the frame
}

void TForm1::btn_CenteringClick()
{
    ShowPage();
    SetStatusText(QStringLiteral("右クリックで画像を寄せる方向の切替、左クリックで実行"));
    SetMode(pmCentering);
    PositionNumber = 5;
    CenteringCheck();
}

void TForm1::mnEWhiteClick()
{
    SetMode(pmShowThrough);
    SetStatusText(QStringLiteral("読みこみ原稿の白い部分で裏が写りこんでいる箇所を決定クリックして下さい"));
    StartTimer();
}

void TForm1::mnEWhiteLineClick()
{
    ShowPage();
    SetMode(pmWhiteLineH);
    SetStatusText(
        QStringLiteral("白く塗り潰したい領域の境界をカーソルで指定して下さい（ドラッグで移動可／画像端で縦横切替）"));
}

void TForm1::mnETextOutClick()
{
    SetStatusText(QStringLiteral("入力したい文字列を入力して下さい（改行有効）"));
    QString text;
    const QPoint at = ScrollBox1->viewport()->mapToGlobal(QPoint(0, 0));
    prompter_.InputString(this, at, true, text);
    PlaceTextString = TrimEnteredText(text);
    if (PlaceTextString.isEmpty()) {
        // Escape in the box (or nothing to place): no text mode at all.
        LeaveMode();
        return;
    }
    TextLineCount = LineCount(PlaceTextString);
    SetStatusText(QStringLiteral("文字を入力する領域を指定して下さい(横長で横書き／縦長で縦書)"));
    SetMode(pmText);
}

void TForm1::mnEDelSlitClick()
{
    SetMode(pmSlitSample);
    SetStatusText(QStringLiteral("サンプリング領域を矩形指定して下さい"));
    StartTimer();
}

void TForm1::bbtn_splitClick()
{
    ShowPage();
    SetStatusText(QString::fromUtf8(kSplitPrompt));
    SetMode(pmSplitH);
}

void TForm1::LeaveMode()
{
    if (worker_)
        return; // the page is being rotated or resized; nothing to leave
    StopTimer();
    if (PointerMode == pmFreeTrim && MouseDown)
        TrimFrame = FrameAtPress; // a drag in progress is dropped
    MouseDown = false;
    FirstMove = false;
    DragKind = dkNone;
    PressPoint = TPoint{-1, -1};
    SetMode(pmIdle);
    mnFile->setEnabled(true);
    if (HasPage)
        RefreshDisplay(); // outlines, frames and previews go with the mode
    SetStatusText(QString());
    CancelGlue();
}

// ---------------------------------------------------------------------------
// Pointer events

bool TForm1::PointerInView(QPoint& pos) const
{
    pos = Image1->mapFromGlobal(QCursor::pos());
    return true;
}

void TForm1::Image1MouseDown(Qt::MouseButton button, int x, int y)
{
    PressPoint = MapToPage(QPoint(x, y));
    const int W = Page.Width(), H = Page.Height();
    auto pixelAt = [&](TPoint p) {
        return TColor(Page.GetPixels(std::clamp(p.x, 0, W - 1), std::clamp(p.y, 0, H - 1)));
    };
    if (button == Qt::RightButton || button == Qt::MiddleButton) {
        const bool rightClickUse = PointerMode == pmPaintRect || PointerMode == pmFixedTrim ||
                                   PointerMode == pmCentering || PointerMode == pmFreeTrim;
        if (button == Qt::RightButton && !rightClickUse) {
            LeaveMode();
            return;
        }
        if (PointerMode == pmPaintRect) {
            PickColour = pixelAt(PressPoint);
            ShowPickColour();
        } else if (PointerMode == pmFixedTrim) {
            DrawFixedTrimFrame();
            PositionNumber = PositionNumber >= 9 ? 1 : PositionNumber + 1;
            DrawFixedTrimFrame();
        } else if (PointerMode == pmCentering) {
            CenteringPreview();
            PositionNumber = PositionNumber >= 9 ? 1 : PositionNumber + 1;
            CenteringCheck();
        }
        return;
    }
    if (button != Qt::LeftButton)
        return;
    if (PointerMode == pmText)
        PickColour = pixelAt(PressPoint);
    switch (PointerMode) {
    case pmAutoDeskew: {
        const int r = DetectReferenceLine(PressPoint);
        if (r == -2) {
            prompter_.Message(this, TMsgKind::Warning, QStringLiteral("傾きを検出できませんでした"), mbOK);
        } else if (r == -1) {
            prompter_.Message(this, TMsgKind::Warning, QStringLiteral("基準線の検出に失敗しました"), mbOK);
        } else if (r == 0) {
            SetMode(pmManualDeskew);
            ScrollJumped = false;
            SetStatusText(QString::fromUtf8(kManualDeskewPrompt));
        }
        return;
    }
    case pmFreeTrim:
        DragKind = ChooseDragKind(TrimFrame, PressPoint, GrabTolerance);
        if (DragKind == dkNewFrame) {
            DrawTrimFrame(TrimFrame); // the old frame disappears
            TrimFrame = TRect{PressPoint.x, PressPoint.y, PressPoint.x, PressPoint.y};
            DrawTrimFrame(TrimFrame);
        }
        FrameAtPress = TrimFrame;
        StartTimer();
        break;
    case pmRootTwoTrim:
        RootTwoTrim(PressPoint);
        return;
    case pmFixedTrim:
        FixedTrimExecute();
        return;
    case pmCentering:
        CenteringExecute();
        return;
    case pmShowThrough:
        ShowThroughSample(PressPoint);
        return;
    case pmPaintRect:
    case pmManualDeskew:
    case pmWhiteLineV:
    case pmWhiteLineH:
    case pmText:
    case pmSlitSample:
    case pmSplitH:
    case pmSplitV:
        StartTimer();
        break;
    default:
        break;
    }
    MouseDown = true;
    FirstMove = true;
}

void TForm1::Image1MouseMove(int x, int y, Qt::MouseButtons)
{
    QPoint vp;
    const bool ok = PointerInView(vp);
    TPoint p = MapToPage(vp);
    if (ok && PointerMode == pmManualDeskew && !ScrollJumped && PressPoint.x > 0) {
        const long long dx = p.x - PressPoint.x, dy = p.y - PressPoint.y;
        if (dx * dx + dy * dy > 1600) {
            if (std::llabs(dy) < std::llabs(dx))
                ScrollBox1->horizontalScrollBar()->setValue(Image1->width() - ClientW());
            else
                ScrollBox1->verticalScrollBar()->setValue(Image1->height() + statusBar()->height() - ClientH());
            ScrollJumped = true;
        }
    }
    if (PointerMode == pmFreeTrim) {
        if (MouseDown)
            FreeTrimDrag(x, y);
        else
            SetTrimCursor(x, y);
        return;
    }
    if (!MouseDown || !ok)
        return;
    p.x = std::clamp(p.x, 0, std::max(0, DisplayCopy.width() - 1));
    p.y = std::clamp(p.y, 0, std::max(0, DisplayCopy.height() - 1));
    switch (PointerMode) {
    case pmPaintRect:
    case 5:
    case pmSlitSample:
        if (!FirstMove)
            XorRect(PressPoint, LastPoint, PenWidth);
        FirstMove = false;
        XorRect(PressPoint, p, PenWidth);
        LastPoint = p;
        break;
    case pmManualDeskew:
    case pmWhiteLineV:
    case pmWhiteLineH:
    case pmSplitH:
    case pmSplitV:
        if (!FirstMove)
            DrawLineOutline(LastPoint);
        FirstMove = false;
        if (PointerMode != pmManualDeskew) {
            const int region = EdgeRegion(p.x, p.y, Page.Width(), Page.Height(), AspectValue);
            const bool white = PointerMode == pmWhiteLineV || PointerMode == pmWhiteLineH;
            if (region == 1 || region == 2)
                SetMode(white ? pmWhiteLineH : pmSplitH);
            else if (region == 3 || region == 4)
                SetMode(white ? pmWhiteLineV : pmSplitV);
        }
        DrawLineOutline(p);
        LastPoint = p;
        break;
    case pmText:
        if (!FirstMove)
            DrawTextBox(LastPoint);
        FirstMove = false;
        DrawTextBox(p);
        LastPoint = p;
        break;
    default:
        break;
    }
}

void TForm1::Image1MouseUp(Qt::MouseButton button)
{
    // A release hands over only what its own press started: the click that
    // turns one-click deskew into drawing by hand must not end as a line of
    // length zero the moment it is released.
    const bool pressed = MouseDown;
    MouseDown = false;
    if (button == Qt::RightButton && PointerMode == pmFreeTrim && DragKind == dkNone) {
        FreeTrimExecute();
    } else if (button == Qt::LeftButton && pressed) {
        QPoint vp;
        if (!PointerInView(vp))
            return;
        TPoint p = MapToPage(vp);
        const int m = PointerMode;
        if (m != pmManualDeskew && m != pmWhiteLineV && m != pmWhiteLineH) {
            p.x = std::clamp(p.x, 0, std::max(0, DisplayCopy.width() - 1));
            p.y = std::clamp(p.y, 0, std::max(0, DisplayCopy.height() - 1));
            if (m != pmSplitH && m != pmSplitV) {
                if (p.x < PressPoint.x)
                    std::swap(p.x, PressPoint.x);
                if (p.y < PressPoint.y)
                    std::swap(p.y, PressPoint.y);
            }
        }
        switch (m) {
        case pmPaintRect:
            PaintRectangle(p);
            break;
        case pmManualDeskew:
            ManualReferenceLine(p);
            break;
        case pmFreeTrim:
            FrameAtPress = TrimFrame;
            DragKind = dkNone;
            break;
        case pmWhiteLineV:
        case pmWhiteLineH:
            PaintWhiteStrip(p);
            break;
        case pmText:
            PlaceText(p);
            break;
        case pmSlitSample:
            SlitRelease(p);
            break;
        case pmSplitH:
        case pmSplitV:
            SplitPage(p);
            break;
        default:
            break;
        }
    }
    PressPoint = TPoint{-1, -1};
}

void TForm1::FreeTrimDrag(int x, int y)
{
    const TPoint p = MapToPage(QPoint(x, y));
    const int dx = p.x - PressPoint.x, dy = p.y - PressPoint.y;
    DrawTrimFrame(TrimFrame);
    TRect r = FrameAtPress;
    switch (DragKind) {
    case dkMove:
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
        break;
    case dkTop:
        r.top += dy;
        break;
    case dkBottom:
        r.bottom += dy;
        break;
    case dkLeft:
        r.left += dx;
        break;
    case dkRight:
        r.right += dx;
        break;
    case dkTopLeft:
        r.top += dy;
        r.left += dx;
        break;
    case dkTopRight:
        r.top += dy;
        r.right += dx;
        break;
    case dkBottomLeft:
        r.bottom += dy;
        r.left += dx;
        break;
    case dkBottomRight:
    case dkNewFrame:
        r.bottom += dy;
        r.right += dx;
        break;
    default:
        break;
    }
    ShowFrameSize(r);
    DrawTrimFrame(r);
    TrimFrame = r;
    FrameBuilt = r;
}

void TForm1::SetTrimCursor(int x, int y)
{
    const TPoint p = MapToPage(QPoint(x, y));
    const TRect& f = TrimFrame;
    const int g = GrabTolerance;
    const bool top = std::abs(p.y - f.top) <= g, bottom = std::abs(p.y - f.bottom) <= g;
    const bool left = std::abs(p.x - f.left) <= g, right = std::abs(p.x - f.right) <= g;
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (f.left + g < p.x && p.x < f.right - g && f.top + g < p.y && p.y < f.bottom - g)
        shape = Qt::SizeAllCursor;
    else if ((top && right) || (bottom && left))
        shape = Qt::SizeBDiagCursor;
    else if ((bottom && right) || (top && left))
        shape = Qt::SizeFDiagCursor;
    else if (top || bottom)
        shape = Qt::SizeVerCursor;
    else if (left || right)
        shape = Qt::SizeHorCursor;
    Image1->setCursor(shape);
}

void TForm1::Timer1Timer()
{
    if (!MouseDown)
        return;
    const QPoint p = mapFromGlobal(QCursor::pos());
    const int cw = ClientW(), ch = ClientH(), s = statusBar()->height();
    const int x = p.x(), y = p.y() - (height() - ClientH());
    QScrollBar* hb = ScrollBox1->horizontalScrollBar();
    QScrollBar* vb = ScrollBox1->verticalScrollBar();
    const int h0 = hb->value(), v0 = vb->value();
    if (x < 0)
        hb->setValue(hb->value() + x / 4 - 5);
    else if (x > cw)
        hb->setValue(hb->value() + (x - cw) / 4 + 5);
    if (y < 0)
        vb->setValue(vb->value() + y / 4 - 5);
    else if (y > ch - s)
        vb->setValue(vb->value() + (y + s - ch) / 4 + 5);
    // The page moved under a pointer that stands still: the outline follows
    // at once, not only at the pointer's next move.
    if (hb->value() != h0 || vb->value() != v0) {
        const QPoint vp = Image1->mapFromGlobal(QCursor::pos());
        Image1MouseMove(vp.x(), vp.y(), Qt::LeftButton);
    }
}

void TForm1::StartTimer()
{
    Timer1->start();
}

void TForm1::StopTimer()
{
    Timer1->stop();
}

// ---------------------------------------------------------------------------
// Outlines, drawn by inversion into the display copy (page pixels).  Every
// outline is a set of row spans that covers each pixel once, so drawing the
// same outline twice gives back exactly what was there.

void TForm1::XorSpans(int top, const std::vector<std::pair<int, int>>& spans)
{
    if (DisplayCopy.isNull())
        return;
    const int w = DisplayCopy.width(), h = DisplayCopy.height();
    int minX = w, maxX = -1, minY = h, maxY = -1;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const int y = top + int(i);
        if (y < 0 || y >= h)
            continue;
        const int a = std::max(0, spans[i].first), b = std::min(w - 1, spans[i].second);
        if (a > b)
            continue;
        auto* row = reinterpret_cast<QRgb*>(DisplayCopy.scanLine(y));
        for (int x = a; x <= b; ++x)
            row[x] ^= kOutlineXor;
        minX = std::min(minX, a);
        maxX = std::max(maxX, b);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    if (maxX >= 0)
        Image1->UpdatePageRect(QRect(minX, minY, maxX - minX + 1, maxY - minY + 1));
}

void TForm1::XorRect(TPoint a, TPoint b, int pen)
{
    // The four sides of the closed outline (a)-(b), each pen pixels wide and
    // centred on the side as a wide pen is.
    const int l = std::min(a.x, b.x), r = std::max(a.x, b.x);
    const int t = std::min(a.y, b.y), bt = std::max(a.y, b.y);
    const int h = pen / 2;
    const int ox0 = l - h, ox1 = r - h + pen - 1; // outer, inclusive
    const int oy0 = t - h, oy1 = bt - h + pen - 1;
    const int ix0 = l - h + pen, ix1 = r - h - 1; // inner hole, inclusive
    const int iy0 = t - h + pen, iy1 = bt - h - 1;
    std::vector<std::pair<int, int>> spans;
    std::vector<std::pair<int, int>> second;
    spans.reserve(std::size_t(oy1 - oy0 + 1));
    for (int y = oy0; y <= oy1; ++y) {
        if (y >= iy0 && y <= iy1 && ix0 <= ix1) {
            spans.emplace_back(ox0, ix0 - 1);
            second.emplace_back(ix1 + 1, ox1);
        } else {
            spans.emplace_back(ox0, ox1);
            second.emplace_back(1, 0); // empty
        }
    }
    XorSpans(oy0, spans);
    XorSpans(oy0, second);
}

void TForm1::XorSegment(TPoint a, TPoint b, int pen)
{
    // A pen x pen square swept along the segment: convex, so one span per row.
    const int h = pen / 2;
    const int y0 = std::min(a.y, b.y) - h, y1 = std::max(a.y, b.y) - h + pen - 1;
    std::vector<std::pair<int, int>> spans(std::size_t(y1 - y0 + 1), {INT32_MAX, INT32_MIN});
    WalkLine(a.x, a.y, b.x, b.y, true, [&](int x, int y) {
        for (int k = 0; k < pen; ++k) {
            auto& s = spans[std::size_t(y - h + k - y0)];
            s.first = std::min(s.first, x - h);
            s.second = std::max(s.second, x - h + pen - 1);
        }
    });
    XorSpans(y0, spans);
}

void TForm1::DrawLineOutline(TPoint p)
{
    const int pen = PenWidth * 2;
    switch (PointerMode) {
    case pmManualDeskew:
        XorSegment(PressPoint, p, pen);
        break;
    case pmWhiteLineV:
    case pmSplitV:
        XorSegment(TPoint{p.x, 0}, TPoint{p.x, Page.Height()}, pen);
        break;
    case pmWhiteLineH:
    case pmSplitH:
        XorSegment(TPoint{0, p.y}, TPoint{Page.Width(), p.y}, pen);
        break;
    default:
        break;
    }
}

void TForm1::DrawTextBox(TPoint p)
{
    const int fh = FontPointsToPixels(TextFont.pointSize);
    const int n = std::min(TextLineCount, 120);
    TPoint a = PressPoint, b = p;
    if (std::abs(b.x - a.x) < fh) {
        if (b.x < a.x)
            b.x = a.x - fh;
        else
            a.x = b.x - fh;
    }
    if (std::abs(b.y - a.y) < fh) {
        if (b.y < a.y)
            b.y = a.y - fh;
        else
            a.y = b.y - fh;
    }
    XorRect(a, b, PenWidth);
    if (n < 2)
        return;
    const int left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    const int top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
    if (std::abs(b.y - a.y) < std::abs(b.x - a.x)) {
        const int s = (bottom - fh - top) / (n - 1);
        auto hline = [&](int y) { XorSegment(TPoint{left, y}, TPoint{right, y}, PenWidth); };
        hline(top + fh);
        for (int k = 1; k <= n - 2; ++k) {
            hline(top + k * s);
            hline(top + k * s + fh);
        }
        hline(bottom - fh);
    } else {
        const int s = (right - fh - left) / (n - 1);
        auto vline = [&](int x) { XorSegment(TPoint{x, top}, TPoint{x, bottom}, PenWidth); };
        vline(left + fh);
        for (int k = 1; k <= n - 2; ++k) {
            vline(left + k * s);
            vline(left + k * s + fh);
        }
        vline(right - fh);
    }
}

void TForm1::DrawTrimFrame(const TRect& r)
{
    XorRect(TPoint{r.left, r.top}, TPoint{r.right, r.bottom}, PenWidth);
}

void TForm1::DrawFixedTrimFrame()
{
    const int w = std::abs(TrimFrame.left - TrimFrame.right), h = std::abs(TrimFrame.top - TrimFrame.bottom);
    const TPoint at = FixedFramePosition(Page.Width(), Page.Height(), w, h, PositionNumber);
    XorRect(at, TPoint{at.x + w, at.y + h}, PenWidth);
}

// ---------------------------------------------------------------------------
// Command availability

void TForm1::UpdateCommandStates()
{
    int column;
    switch (BitsNeeded) {
    case 4:
        column = ColourPage ? 0 : 1;
        break;
    case 8:
        column = ColourPage ? 2 : 3;
        break;
    case 24:
        column = 4;
        break;
    default:
        return;
    }
    const struct {
        QPushButton* button;
        bool on[5]; // 4 colour, 4 gray, 8 colour, 8 gray, 24
    } table[] = {
        {bbtn_GrayScale, {true, false, true, false, true}}, {bbtn_BlackRed, {true, false, true, false, true}},
        {btn_ExpRed, {false, true, false, true, true}},     {bbtn_Round, {false, false, false, true, true}},
        {btn_PtFrame, {true, true, false, false, false}},   {btn_Centering, {true, true, false, false, false}},
        {btn_EWhite, {false, false, false, true, false}},   {btn_TextOut, {true, true, true, true, true}},
        {bbtn_DelSlit, {false, false, false, true, false}}, {btn_Ganma, {false, false, false, true, false}},
        {btn_Soft, {false, false, false, true, false}},     {btn_Sharp, {false, false, false, true, false}},
        {btn_Median, {false, false, false, true, false}},
    };
    for (const auto& row : table)
        row.button->setEnabled(row.on[column]);
    // the automatic deskew turns the pages the hand deskew turns
    mnAutoDeskew->setEnabled(bbtn_Round->isEnabled());
}

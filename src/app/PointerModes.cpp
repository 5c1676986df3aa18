// The pointer modes of the page view: the window's press, move and release
// dispatch, the auto-scroll timer, the outlines drawn by inversion, the
// command availability table, and the modes themselves.  The operations the
// modes hand over to are the window's virtual hand-over points
// (PageCommands.cpp).
#include "app/PointerModes.h"

#include "app/AppSupport.h"
#include "app/PageView.h"
#include "image/Geometry.h"
#include "image/Tools.h"
#include "ops/TextPlacement.h"
#include "ops/Trimming.h"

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

// Kept as a plain char string, unlike the other prompts, and turned into text with
// QString::fromUtf8 each time manual deskew is entered.
const char* const kManualDeskewPrompt = "水平（左→右）または垂直（上→下）の基準線を指定して下さい";
const char* const kSplitPrompt = "画像を分割する位置を指定して下さい（ドラッグで移動可／画像端縦横切替）";

// Reads the page's colour at a page point after pulling the point into the page, so a press just
// beyond the picture reads the nearest edge pixel. For a 100 x 50 page, (120, -3) reads pixel (99,
// 0).
TColor PixelAt(const TVelDIB& page, TPoint p)
{
    return TColor(page.GetPixels(std::clamp(p.x, 0, page.Width() - 1), std::clamp(p.y, 0, page.Height() - 1)));
}

// ---------------------------------------------------------------------------
// The modes without state of their own

// Mode 0: nothing happens, but a press still holds the button down.
class TIdleMode : public TPointerMode
{
public:
    using TPointerMode::TPointerMode;
};

// Modes 1 and 13: a rectangle rubber band; 1 fills it, 13 samples slits in it.
class TRectangleMode : public TPointerMode
{
public:
    // paint picks the job done with the same rubber band: true fills the rectangle (mode 1), false
    // samples slits in it (mode 13).
    TRectangleMode(TForm1& form, bool paint) : TPointerMode(form), paint_(paint) {}
    // Painting resets the picked colour to white on each entry, so a new fill does not start from
    // the colour picked last time. Slit sampling starts the auto-scroll timer at entry rather than
    // at the press.
    void Enter() override
    {
        if (paint_) {
            form_.ShowPage();
            Session().PickColour = clWhite;
            form_.SetMode(pmPaintRect);
            form_.ShowPickColour();
        } else {
            form_.SetMode(pmSlitSample);
            form_.SetStatusText(QStringLiteral("サンプリング領域を矩形指定して下さい"));
            form_.StartTimer();
        }
    }
    // Only painting uses a right or middle press, to pick the colour under the press. Returning
    // true keeps a right click from leaving the mode; slit sampling returns false, so a right
    // click leaves it.
    bool OtherPress(Qt::MouseButton) override
    {
        if (!paint_)
            return false;
        Session().PickColour = PixelAt(Session().Page, form_.PressPoint);
        form_.ShowPickColour();
        return true;
    }
    // Returning true makes the window set MouseDown and FirstMove, which the drag and the release
    // both depend on.
    bool LeftPress() override
    {
        form_.StartTimer();
        return true;
    }
    // The outline drawn at the last move is inverted away before the new one is drawn. Inverting
    // twice gives back the pixels, so only the current rectangle stays; FirstMove skips the erase
    // because nothing is drawn yet.
    void DragTo(TPoint p) override
    {
        if (!form_.FirstMove)
            form_.XorRect(form_.PressPoint, form_.LastPoint, form_.PenWidth);
        form_.FirstMove = false;
        form_.XorRect(form_.PressPoint, p, form_.PenWidth);
        form_.LastPoint = p;
    }
    // The release point arrives as the window prepared it; the press is still in form_.PressPoint,
    // which the window clears only after this call.
    void Released(TPoint p) override
    {
        if (paint_)
            form_.PaintRectangle(p);
        else
            form_.SlitRelease(p);
    }

private:
    bool paint_;
};

// Mode 2: the reference line found from one click.
class TAutoDeskewMode : public TPointerMode
{
public:
    using TPointerMode::TPointerMode;
    // A result of -2 or -1 warns, 0 hands over to hand-drawn deskew, other results need nothing
    // more here. Returning false leaves MouseDown unset, so the release of this same click hands
    // nothing to the manual mode just entered.
    bool LeftPress() override
    {
        const int r = form_.DetectReferenceLine(form_.PressPoint);
        if (r == -2) {
            form_.Prompter().Message(&form_, TMsgKind::Warning, QStringLiteral("傾きを検出できませんでした"), mbOK);
        } else if (r == -1) {
            form_.Prompter().Message(&form_, TMsgKind::Warning, QStringLiteral("基準線の検出に失敗しました"), mbOK);
        } else if (r == 0) {
            form_.ManualDeskewMode().Enter();
        }
        return false;
    }
};

// Modes 6, 7, 8 and 9: one click does it.
class TClickMode : public TPointerMode
{
public:
    // mode_ holds one of the four mode numbers it is registered under; Enter, OtherPress and
    // LeftPress switch on it.
    TClickMode(TForm1& form, int mode) : TPointerMode(form), mode_(mode) {}
    void Enter() override
    {
        switch (mode_) {
        case pmRootTwoTrim:
            form_.ShowPage();
            form_.SetMode(pmRootTwoTrim);
            form_.SetStatusText(QStringLiteral("画像の左右残したい方をクリックして下さい"));
            break;
        case pmFixedTrim: {
            // A frame of zero width or height is grown to one pixel so that it has a size to draw
            // and to place.
            TRect& f = form_.TrimFrame;
            if (f.right == f.left)
                f.right = f.left + 1;
            if (f.bottom == f.top)
                f.bottom = f.top + 1;
            // The place number starts at 5 on each entry; OtherPress then steps it through 1 to 9.
            // UpdateView below draws the frame at that place.
            form_.PositionNumber = 5;
            form_.SetMode(pmFixedTrim);
            form_.SetStatusText(QStringLiteral("右クリックで切出し位置の切替、左クリックで実行"));
            form_.UpdateView(); // draws the frame
            break;
        }
        case pmCentering:
            form_.ShowPage();
            form_.SetStatusText(QStringLiteral("右クリックで画像を寄せる方向の切替、左クリックで実行"));
            form_.SetMode(pmCentering);
            form_.PositionNumber = 5;
            form_.CenteringCheck();
            break;
        // The auto-scroll timer starts at entry here; the timer only scrolls while the button is
        // held.
        case pmShowThrough:
            form_.SetMode(pmShowThrough);
            form_.SetStatusText(
                QStringLiteral("読みこみ原稿の白い部分で裏が写りこんでいる箇所を決定クリックして下さい"));
            form_.StartTimer();
            break;
        default:
            break;
        }
    }
    bool OtherPress(Qt::MouseButton) override
    {
        // Steps the place number 1 to 9 and wraps: 5 becomes 6, 9 becomes 1, and any value above 9
        // also becomes 1.
        auto next = [this] { form_.PositionNumber = form_.PositionNumber >= 9 ? 1 : form_.PositionNumber + 1; };
        if (mode_ == pmFixedTrim) {
            // The frame at the old place is inverted away, the number stepped, and the frame drawn
            // at the new place; since inverting twice restores the view, only one frame stays on
            // screen.
            form_.DrawFixedTrimFrame();
            next();
            form_.DrawFixedTrimFrame();
            return true;
        }
        if (mode_ == pmCentering) {
            // CenteringPreview is called with the old place number and CenteringCheck with the new
            // one, the same erase, step, draw order as the fixed frame.
            form_.CenteringPreview();
            next();
            form_.CenteringCheck();
            return true;
        }
        return false;
    }
    // Each of these modes acts on the press itself and returns false, so no drag outline or
    // release hand-over follows.
    bool LeftPress() override
    {
        switch (mode_) {
        case pmRootTwoTrim:
            form_.RootTwoTrim(form_.PressPoint);
            break;
        case pmFixedTrim:
            form_.FixedTrimExecute();
            break;
        case pmCentering:
            form_.CenteringExecute();
            break;
        case pmShowThrough:
            form_.ShowThroughSample(form_.PressPoint);
            break;
        default:
            break;
        }
        return false;
    }

private:
    int mode_;
};

// Modes 10, 11 (the white strip) and 14, 15 (the split): a line across the
// page that turns vertical or horizontal with the triangle of the page the
// pointer is in.
class TLineAcrossMode : public TPointerMode
{
public:
    // split chooses the page split (modes 14 and 15) over the white strip (modes 10 and 11); one
    // object serves both numbers of its pair.
    TLineAcrossMode(TForm1& form, bool split) : TPointerMode(form), split_(split) {}
    void Enter() override
    {
        form_.ShowPage();
        if (split_) {
            form_.SetStatusText(QString::fromUtf8(kSplitPrompt));
            form_.SetMode(pmSplitH);
        } else {
            form_.SetMode(pmWhiteLineH);
            form_.SetStatusText(QStringLiteral(
                "白く塗り潰したい領域の境界をカーソルで指定して下さい（ドラッグで移動可／画像端で縦横切替）"));
        }
    }
    bool LeftPress() override
    {
        form_.StartTimer();
        return true;
    }
    void DragTo(TPoint p) override
    {
        // The old line is erased before SetMode below, because DrawLine picks the line's direction
        // from PointerMode: erasing after a switch would invert a different line and leave the old
        // one on screen.
        if (!form_.FirstMove)
            DrawLine(form_.LastPoint);
        form_.FirstMove = false;
        const TVelDIB& page = Session().Page;
        // EdgeRegion of the pointer, the page size and AspectValue decides the direction: regions
        // 1 and 2 give the horizontal number, 3 and 4 the vertical one, and any other value keeps
        // the current direction.
        const int region = EdgeRegion(p.x, p.y, page.Width(), page.Height(), form_.AspectValue);
        if (region == 1 || region == 2)
            form_.SetMode(split_ ? pmSplitH : pmWhiteLineH);
        else if (region == 3 || region == 4)
            form_.SetMode(split_ ? pmSplitV : pmWhiteLineV);
        DrawLine(p);
        form_.LastPoint = p;
    }
    // Only the split has its release point pulled into the page, and, with OrdersRelease false,
    // the press and release are never swapped.
    bool ClampsRelease() const override { return split_; }
    // The split lands where the line is shown.
    bool OrdersRelease() const override { return false; }
    void Released(TPoint p) override
    {
        if (split_)
            form_.SplitPage(p);
        else
            form_.PaintWhiteStrip(p);
    }

private:
    // A line right across the page through p, twice the pen wide: a vertical one at p.x in the
    // vertical modes, otherwise a horizontal one at p.y.
    void DrawLine(TPoint p)
    {
        const int pen = form_.PenWidth * 2;
        const TVelDIB& page = Session().Page;
        if (form_.PointerMode == pmWhiteLineV || form_.PointerMode == pmSplitV)
            form_.XorSegment(TPoint{p.x, 0}, TPoint{p.x, page.Height()}, pen);
        else
            form_.XorSegment(TPoint{0, p.y}, TPoint{page.Width(), p.y}, pen);
    }
    bool split_;
};

} // namespace

// ---------------------------------------------------------------------------
// Free trim (mode 4)

void TFreeTrimMode::Enter()
{
    // A frame lying wholly off the page is moved to (5, 5) with its width and height kept: {-300,
    // -200, -100, -50} becomes {5, 5, 205, 155}.
    TRect& f = form_.TrimFrame;
    const TVelDIB& page = Session().Page;
    if (f.bottom < 1 || f.right < 1 || f.top > page.Height() || f.left > page.Width()) {
        const int w = f.right - f.left, h = f.bottom - f.top;
        f = TRect{5, 5, 5 + w, 5 + h};
    }
    form_.SetMode(pmFreeTrim);
    // Nothing is grabbed until a press; RightRelease runs the trim only in this state.
    DragKind = dkNone;
    form_.ShowFrameSize(f);
    // The file menu stays off while the frame is edited; SetMode turns it back on when another
    // mode is set and no worker runs, LeaveMode in any case.
    form_.mnFile->setEnabled(false);
    form_.UpdateView(); // draws the frame
}

bool TFreeTrimMode::LeftPress()
{
    const TPoint p = form_.PressPoint;
    // ChooseDragKind decides from the frame, the press and GrabTolerance what the press holds: an
    // edge, a corner, the whole frame or a new frame.
    DragKind = ChooseDragKind(form_.TrimFrame, p, form_.GrabTolerance);
    if (DragKind == dkNewFrame) {
        form_.DrawTrimFrame(form_.TrimFrame); // the old frame disappears
        form_.TrimFrame = TRect{p.x, p.y, p.x, p.y};
        form_.DrawTrimFrame(form_.TrimFrame);
    }
    // Drag always offsets this frame by the pointer's distance from the press, so each move
    // computes the frame afresh rather than adding to the last step.
    FrameAtPress = form_.TrimFrame;
    form_.StartTimer();
    return true;
}

// Returns true for every move, so the window's clamped DragTo never runs for free trim: with the
// button down the frame follows the pointer, otherwise only the cursor shape changes.
bool TFreeTrimMode::RawMove(int x, int y)
{
    if (form_.MouseDown)
        Drag(x, y);
    else
        SetCursor(x, y);
    return true;
}

// A right release runs the trim only when nothing is grabbed; while a drag holds an edge or corner
// it returns false and the release does nothing.
bool TFreeTrimMode::RightRelease()
{
    if (DragKind != dkNone)
        return false;
    form_.FreeTrimExecute();
    return true;
}

// The frame as dragged becomes the base for the next press.
void TFreeTrimMode::Released(TPoint)
{
    FrameAtPress = form_.TrimFrame;
    DragKind = dkNone;
}

// Reached through LeaveMode, which calls it before clearing MouseDown: with the button still down
// the frame returns to what it was at the press.
void TFreeTrimMode::Abandon()
{
    if (form_.MouseDown)
        form_.TrimFrame = FrameAtPress; // a drag in progress is dropped
    DragKind = dkNone;
}

void TFreeTrimMode::Drag(int x, int y)
{
    const TPoint p = form_.MapToPage(QPoint(x, y));
    const int dx = p.x - form_.PressPoint.x, dy = p.y - form_.PressPoint.y;
    form_.DrawTrimFrame(form_.TrimFrame);
    // Only the grabbed sides move. Frame {10, 10, 110, 60} held at its right edge, pointer 30
    // pixels right of the press: {10, 10, 140, 60}. Sides may cross, which ShowFrameSize shows as
    // positive sizes.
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
    // A new frame starts as a point at the press and grows by its bottom-right corner: pressing at
    // (20, 20) and moving to (70, 50) gives {20, 20, 70, 50}.
    case dkNewFrame:
        r.bottom += dy;
        r.right += dx;
        break;
    default:
        break;
    }
    form_.ShowFrameSize(r);
    form_.DrawTrimFrame(r);
    form_.TrimFrame = r;
    FrameBuilt = r;
}

void TFreeTrimMode::SetCursor(int x, int y)
{
    const TPoint p = form_.MapToPage(QPoint(x, y));
    const TRect& f = form_.TrimFrame;
    const int g = form_.GrabTolerance;
    const bool top = std::abs(p.y - f.top) <= g, bottom = std::abs(p.y - f.bottom) <= g;
    const bool left = std::abs(p.x - f.left) <= g, right = std::abs(p.x - f.right) <= g;
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Strictly inside by more than the tolerance gives the move cursor; near two sides that meet,
    // a diagonal; near one, vertical or horizontal. With tolerance 4 and frame {10, 10, 110, 60},
    // the point (108, 12) is near top and right: SizeBDiagCursor.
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
    form_.View()->setCursor(shape);
}

// ---------------------------------------------------------------------------
// Manual deskew (mode 3)

void TManualDeskewMode::Enter()
{
    // Cleared on each entry, so the view jumps once per entry of the mode.
    form_.SetMode(pmManualDeskew);
    ScrollJumped = false;
    form_.SetStatusText(QString::fromUtf8(kManualDeskewPrompt));
}

bool TManualDeskewMode::LeftPress()
{
    form_.StartTimer();
    return true;
}

void TManualDeskewMode::Moved(TPoint p)
{
    // Once the line is longer than 40 page pixels the view jumps to its far
    // end, so that the line's other end can be reached.
    const TPoint press = form_.PressPoint;
    // The window calls Moved on every move, button held or not; PressPoint is (-1, -1) when no
    // press is held, which the x test turns away.
    if (ScrollJumped || press.x <= 0)
        return;
    const long long dx = p.x - press.x, dy = p.y - press.y;
    // 1600 is 40 squared: press (100, 100) and pointer (130, 130) give 900 + 900 = 1800, so the
    // view jumps.
    if (dx * dx + dy * dy <= 1600)
        return;
    QScrollArea* box = form_.ScrollBox();
    // The larger of the two offsets picks the scroll bar; equal offsets scroll vertically. The
    // vertical end includes the status bar's height.
    if (std::llabs(dy) < std::llabs(dx))
        box->horizontalScrollBar()->setValue(form_.View()->width() - form_.ClientW());
    else
        box->verticalScrollBar()->setValue(form_.View()->height() + form_.statusBar()->height() - form_.ClientH());
    ScrollJumped = true;
}

void TManualDeskewMode::DragTo(TPoint p)
{
    const int pen = form_.PenWidth * 2;
    if (!form_.FirstMove)
        form_.XorSegment(form_.PressPoint, form_.LastPoint, pen);
    form_.FirstMove = false;
    form_.XorSegment(form_.PressPoint, p, pen);
    form_.LastPoint = p;
}

void TManualDeskewMode::Released(TPoint p)
{
    form_.ManualReferenceLine(p);
}

// ---------------------------------------------------------------------------
// Text (mode 12)

void TTextMode::Enter()
{
    form_.SetStatusText(QStringLiteral("入力したい文字列を入力して下さい（改行有効）"));
    QString text;
    // The question box opens at the scroll area's top-left corner in screen coordinates; the
    // status text set above is shown while it waits.
    const QPoint at = form_.ScrollBox()->viewport()->mapToGlobal(QPoint(0, 0));
    form_.Prompter().InputString(&form_, at, true, text);
    PlaceTextString = TrimEnteredText(text);
    // PointerMode is set to text only below, after the text is accepted, so an empty answer leaves
    // the mode that was active unchanged when LeaveMode runs.
    if (PlaceTextString.isEmpty()) {
        // Escape in the box (or nothing to place): no text mode at all.
        form_.LeaveMode();
        return;
    }
    TextLineCount = LineCount(PlaceTextString);
    form_.SetStatusText(QStringLiteral("文字を入力する領域を指定して下さい(横長で横書き／縦長で縦書)"));
    form_.SetMode(pmText);
}

bool TTextMode::LeftPress()
{
    // The colour under the press is taken into PickColour at the press, before any drag.
    Session().PickColour = PixelAt(Session().Page, form_.PressPoint);
    form_.StartTimer();
    return true;
}

void TTextMode::DragTo(TPoint p)
{
    if (!form_.FirstMove)
        DrawBox(form_.LastPoint);
    form_.FirstMove = false;
    DrawBox(p);
    form_.LastPoint = p;
}

void TTextMode::Released(TPoint p)
{
    form_.PlaceText(p);
}

// Draws the box and, for two or more lines, the bands the lines take, all by inversion so the same
// call erases them; the line count is capped at 120 for drawing only.
void TTextMode::DrawBox(TPoint p)
{
    const int fh = FontPointsToPixels(form_.TextFont.pointSize);
    const int n = std::min(TextLineCount, 120);
    const int pen = form_.PenWidth;
    TPoint a = form_.PressPoint, b = p;
    // A side shorter than the font height fh is widened to fh toward the left or top, on local
    // copies so PressPoint is untouched. With fh 20, press x 100 and pointer x 110, the box spans
    // 90 to 110.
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
    form_.XorRect(a, b, pen);
    // With one line the rectangle alone is drawn.
    if (n < 2)
        return;
    const int left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    const int top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
    // A box wider than tall gets horizontal line bands; a tall or square one gets vertical
    // columns. Spacing s runs from one line's start to the next: top 0, bottom 100, fh 20, three
    // lines give s 40 and bands 0-20, 40-60, 80-100.
    if (std::abs(b.y - a.y) < std::abs(b.x - a.x)) {
        const int s = (bottom - fh - top) / (n - 1);
        auto hline = [&](int y) { form_.XorSegment(TPoint{left, y}, TPoint{right, y}, pen); };
        hline(top + fh);
        for (int k = 1; k <= n - 2; ++k) {
            hline(top + k * s);
            hline(top + k * s + fh);
        }
        hline(bottom - fh);
    } else {
        const int s = (right - fh - left) / (n - 1);
        auto vline = [&](int x) { form_.XorSegment(TPoint{x, top}, TPoint{x, bottom}, pen); };
        vline(left + fh);
        for (int k = 1; k <= n - 2; ++k) {
            vline(left + k * s);
            vline(left + k * s + fh);
        }
        vline(right - fh);
    }
}

// ---------------------------------------------------------------------------

TPointerModes::TPointerModes(TForm1& form)
{
    // Stores the mode under each listed number and keeps its ownership in owned_; moving a
    // unique_ptr keeps the object in place, so the stored pointers stay valid while this object
    // lives.
    auto add = [this](std::unique_ptr<TPointerMode> m, std::initializer_list<int> ids) {
        for (int id : ids)
            byId_[std::size_t(id)] = m.get();
        owned_.push_back(std::move(m));
    };
    auto freeTrim = std::make_unique<TFreeTrimMode>(form);
    auto manual = std::make_unique<TManualDeskewMode>(form);
    auto text = std::make_unique<TTextMode>(form);
    auto guides = std::make_unique<TDewarpGuidesMode>(form);
    // Raw pointers are taken before ownership moves into add, so the window can reach these four
    // modes by type.
    freeTrim_ = freeTrim.get();
    manualDeskew_ = manual.get();
    text_ = text.get();
    dewarpGuides_ = guides.get();
    // Modes 0, 5 (never entered, moved like 1 but with nothing to hand
    // over) and numbers without a mode do nothing.
    auto idle = std::make_unique<TIdleMode>(form);
    // Every number first points to the idle mode; add then overwrites the numbers that have one.
    for (auto& slot : byId_)
        slot = idle.get();
    owned_.push_back(std::move(idle));
    add(std::make_unique<TRectangleMode>(form, true), {pmPaintRect});
    add(std::make_unique<TAutoDeskewMode>(form), {pmAutoDeskew});
    add(std::move(manual), {pmManualDeskew});
    add(std::move(freeTrim), {pmFreeTrim});
    add(std::make_unique<TClickMode>(form, pmRootTwoTrim), {pmRootTwoTrim});
    add(std::make_unique<TClickMode>(form, pmFixedTrim), {pmFixedTrim});
    add(std::make_unique<TClickMode>(form, pmCentering), {pmCentering});
    add(std::make_unique<TClickMode>(form, pmShowThrough), {pmShowThrough});
    // The white strip and the split each serve both their numbers with one object, which switches
    // between them while dragging.
    add(std::make_unique<TLineAcrossMode>(form, false), {pmWhiteLineV, pmWhiteLineH});
    add(std::move(text), {pmText});
    add(std::make_unique<TRectangleMode>(form, false), {pmSlitSample});
    add(std::make_unique<TLineAcrossMode>(form, true), {pmSplitH, pmSplitV});
    add(std::move(guides), {pmDewarpGuides});
}

TPointerMode& TPointerModes::ById(int mode) const
{
    // A number outside the table falls back to slot 0, the idle mode; ById(-1) returns it.
    return *byId_[std::size_t(mode >= 0 && mode < int(byId_.size()) ? mode : 0)];
}

// ---------------------------------------------------------------------------
// The window's side

TPointerMode& TForm1::Mode() const
{
    // The handler follows PointerMode at each call, so a mode that calls SetMode changes which
    // object handles the next event.
    return modes_->ById(PointerMode);
}

TFreeTrimMode& TForm1::FreeTrimMode() const
{
    return modes_->FreeTrim();
}

TManualDeskewMode& TForm1::ManualDeskewMode() const
{
    return modes_->ManualDeskew();
}

TTextMode& TForm1::TextMode() const
{
    return modes_->Text();
}

TDewarpGuidesMode& TForm1::DewarpGuidesMode() const
{
    return modes_->DewarpGuides();
}

void TForm1::SetMode(int mode)
{
    // Leaving free trim turns the file menu back on unless a worker is running.
    if (PointerMode == pmFreeTrim && mode != pmFreeTrim && !WorkerRunning())
        mnFile->setEnabled(true);
    PointerMode = mode;
}

void TForm1::mnEPaintClick()
{
    // Entering goes through the mode object, whose Enter sets PointerMode and the status text.
    modes_->ById(pmPaintRect).Enter();
}

void TForm1::ShowPickColour()
{
    const TColor c = session_->PickColour;
    SetStatusText(QStringLiteral("クリックでカーソル位置の色を取得します (R,G,B)=(") + QString::number(RedOf(c)) +
                  QLatin1Char(',') + QString::number(GreenOf(c)) + QLatin1Char(',') + QString::number(BlueOf(c)) +
                  QLatin1Char(')'));
}

void TForm1::mnERoundClick()
{
    RefreshDisplay();
    // With automatic deskew in the applied settings a click finds the line; otherwise the line is
    // drawn by hand.
    if (session_->Applied.autoRd) {
        SetMode(pmAutoDeskew);
        SetStatusText(QStringLiteral("水平／垂直基準線をクリックして下さい"));
    } else {
        modes_->ManualDeskew().Enter();
    }
}

void TForm1::mnETrimClick()
{
    modes_->FreeTrim().Enter();
}

void TForm1::ShowFrameSize(const TRect& r)
{
    // Sizes are absolute, so a frame with crossed sides still reads positive: {10, 10, 140, 60}
    // shows "130*50".
    SetStatusText(QString::number(std::abs(r.right - r.left)) + QLatin1Char('*') +
                  QString::number(std::abs(r.bottom - r.top)));
}

void TForm1::mnEchouseiClick()
{
    modes_->ById(pmRootTwoTrim).Enter();
}

void TForm1::mnEFTCClick()
{
    modes_->ById(pmFixedTrim).Enter();
}

void TForm1::btn_CenteringClick()
{
    modes_->ById(pmCentering).Enter();
}

void TForm1::mnEWhiteClick()
{
    modes_->ById(pmShowThrough).Enter();
}

void TForm1::mnEWhiteLineClick()
{
    modes_->ById(pmWhiteLineH).Enter();
}

void TForm1::mnETextOutClick()
{
    modes_->Text().Enter();
}

void TForm1::mnEDelSlitClick()
{
    modes_->ById(pmSlitSample).Enter();
}

void TForm1::bbtn_splitClick()
{
    modes_->ById(pmSplitH).Enter();
}

// Does nothing while a worker runs; otherwise stops the timer, drops the mode's drag, clears the
// press state, returns to idle and clears the status text.
void TForm1::LeaveMode()
{
    if (WorkerRunning())
        return; // the page is being worked on; nothing to leave
    StopTimer();
    // Called before MouseDown is cleared, because TFreeTrimMode::Abandon reads it to tell a drag
    // in progress.
    Mode().Abandon();
    MouseDown = false;
    FirstMove = false;
    // (-1, -1) marks no press held; TManualDeskewMode::Moved depends on it.
    PressPoint = TPoint{-1, -1};
    SetMode(pmIdle);
    mnFile->setEnabled(true);
    if (session_->HasPage)
        RefreshDisplay(); // outlines, frames and previews go with the mode
    SetStatusText(QString());
    session_->CancelGlue();
}

// ---------------------------------------------------------------------------
// Pointer events

bool TForm1::PointerInView(QPoint& pos) const
{
    // Always reports true; pos is the cursor's current place in view coordinates, which may lie
    // outside the view.
    pos = Image1->mapFromGlobal(QCursor::pos());
    return true;
}

void TForm1::Image1MouseDown(Qt::MouseButton button, int x, int y)
{
    // Set for every button before the mode is asked, so OtherPress and LeftPress both read the
    // press in page pixels.
    PressPoint = MapToPage(QPoint(x, y));
    // A middle press goes to the mode too but never leaves it; any button other than left, right
    // or middle is ignored.
    if (button == Qt::RightButton || button == Qt::MiddleButton) {
        // A right click where the mode has no use for it leaves the mode.
        if (!Mode().OtherPress(button) && button == Qt::RightButton)
            LeaveMode();
        return;
    }
    if (button != Qt::LeftButton)
        return;
    // Only a mode that returns true arms the drag; the others act on the press alone.
    if (!Mode().LeftPress())
        return;
    MouseDown = true;
    FirstMove = true;
}

void TForm1::Image1MouseMove(int x, int y, Qt::MouseButtons)
{
    QPoint vp;
    const bool ok = PointerInView(vp);
    // The cursor's current place is used rather than the event's coordinates, so the timer's call
    // after scrolling sees where the pointer now is over the moved page.
    TPoint p = MapToPage(vp);
    if (ok)
        Mode().Moved(p);
    // A mode that handles raw view coordinates itself ends the move here, before the generic drag.
    if (Mode().RawMove(x, y))
        return;
    if (!MouseDown || !ok)
        return;
    const TVelDIB& page = session_->Page;
    // The drag point is kept inside the page: on a page 800 pixels wide, a pointer at page x 900
    // drags to 799.
    p.x = std::clamp(p.x, 0, std::max(0, page.Width() - 1));
    p.y = std::clamp(p.y, 0, std::max(0, page.Height() - 1));
    Mode().DragTo(p);
}

void TForm1::Image1MouseUp(Qt::MouseButton button)
{
    // A release hands over only what its own press started: the click that
    // turns one-click deskew into drawing by hand must not end as a line of
    // length zero the moment it is released.
    const bool pressed = MouseDown;
    MouseDown = false;
    // A right release goes first to the mode; a left release is handed over only when its own
    // press armed the drag.
    if (button == Qt::RightButton && Mode().RightRelease()) {
        // the mode used it
    } else if (button == Qt::LeftButton && pressed) {
        QPoint vp;
        if (!PointerInView(vp))
            return;
        TPoint p = MapToPage(vp);
        TPointerMode& mode = Mode();
        if (mode.ClampsRelease()) {
            const TVelDIB& page = session_->Page;
            p.x = std::clamp(p.x, 0, std::max(0, page.Width() - 1));
            p.y = std::clamp(p.y, 0, std::max(0, page.Height() - 1));
            // Ordering swaps so the press becomes the top-left and the release the bottom-right:
            // press (50, 80) and release (20, 100) give PressPoint (20, 80) and p (50, 100).
            if (mode.OrdersRelease()) {
                if (p.x < PressPoint.x)
                    std::swap(p.x, PressPoint.x);
                if (p.y < PressPoint.y)
                    std::swap(p.y, PressPoint.y);
            }
        }
        mode.Released(p);
    }
    // Cleared after every release, whatever the button, so the next Moved sees no press.
    PressPoint = TPoint{-1, -1};
}

void TForm1::Timer1Timer()
{
    // Scrolls only while a drag is armed.
    if (!MouseDown)
        return;
    const QPoint p = mapFromGlobal(QCursor::pos());
    const int cw = ClientW(), ch = ClientH(), s = statusBar()->height();
    // The pointer in the window's coordinates; y is shifted by the window's height above the
    // client area so that 0 is the client area's top.
    const int x = p.x(), y = p.y() - (height() - ClientH());
    QScrollBar* hb = ScrollBox1->horizontalScrollBar();
    QScrollBar* vb = ScrollBox1->verticalScrollBar();
    const int h0 = hb->value(), v0 = vb->value();
    // Each tick scrolls a quarter of the distance past the edge plus 5: a pointer 40 pixels left
    // of the client area moves the bar by -15. The bottom edge sits above the status bar, so 20
    // pixels past it moves by 10.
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
// Outlines, drawn by inversion over the view (page pixels).  Every outline is
// a set of row spans that covers each pixel once, so drawing the same outline
// twice gives back exactly what was there.

void TForm1::XorSpans(int top, const std::vector<std::pair<int, int>>& spans)
{
    const TVelDIB& page = session_->Page;
    // The spans start at row top, one inclusive (first, second) pair per row; a pair with first
    // above second is empty. Only the changed rectangle is repainted.
    const QRect changed = overlay_.Invert(top, spans, page.Width(), page.Height());
    if (!changed.isEmpty())
        Image1->UpdatePageRect(changed);
}

void TForm1::XorRect(TPoint a, TPoint b, int pen)
{
    // The four sides of the closed outline (a)-(b), each pen pixels wide and
    // centred on the side as a wide pen is.
    const int l = std::min(a.x, b.x), r = std::max(a.x, b.x);
    const int t = std::min(a.y, b.y), bt = std::max(a.y, b.y);
    const int h = pen / 2;
    // Pen 3 on sides at x 10 and 20 (half 1): outer 9 to 21, hole 12 to 18, so each side covers 3
    // pixels centred on it.
    const int ox0 = l - h, ox1 = r - h + pen - 1; // outer, inclusive
    const int oy0 = t - h, oy1 = bt - h + pen - 1;
    const int ix0 = l - h + pen, ix1 = r - h - 1; // inner hole, inclusive
    const int iy0 = t - h + pen, iy1 = bt - h - 1;
    std::vector<std::pair<int, int>> spans;
    std::vector<std::pair<int, int>> second;
    spans.reserve(std::size_t(oy1 - oy0 + 1));
    // Rows through the hole give two spans, left side in spans and right side in second; other
    // rows give one full span and an empty second, so each list holds one span per row and covers
    // each pixel once.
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
    // Each row starts empty (first above second) and widens as the walk passes it.
    std::vector<std::pair<int, int>> spans(std::size_t(y1 - y0 + 1), {INT32_MAX, INT32_MIN});
    // Each point of the walk covers a pen-by-pen square: pen 2 at (50, 30) covers rows 29 and 30,
    // columns 49 to 50.
    WalkLine(a.x, a.y, b.x, b.y, true, [&](int x, int y) {
        for (int k = 0; k < pen; ++k) {
            auto& s = spans[std::size_t(y - h + k - y0)];
            s.first = std::min(s.first, x - h);
            s.second = std::max(s.second, x - h + pen - 1);
        }
    });
    XorSpans(y0, spans);
}

void TForm1::DrawTrimFrame(const TRect& r)
{
    XorRect(TPoint{r.left, r.top}, TPoint{r.right, r.bottom}, PenWidth);
}

void TForm1::DrawFixedTrimFrame()
{
    const TVelDIB& page = session_->Page;
    // The frame keeps TrimFrame's size and FixedFramePosition places it on the page by
    // PositionNumber.
    const int w = std::abs(TrimFrame.left - TrimFrame.right), h = std::abs(TrimFrame.top - TrimFrame.bottom);
    const TPoint at = FixedFramePosition(page.Width(), page.Height(), w, h, PositionNumber);
    XorRect(at, TPoint{at.x + w, at.y + h}, PenWidth);
}

// ---------------------------------------------------------------------------
// Command availability

void TForm1::UpdateCommandStates()
{
    int column;
    // The column comes from the page's bit count and colour: 4-bit colour 0, 4-bit grey 1, 8-bit
    // colour 2, 8-bit grey 3, 24-bit 4 whatever the colour.
    switch (session_->BitsNeeded) {
    case 4:
        column = session_->ColourPage ? 0 : 1;
        break;
    case 8:
        column = session_->ColourPage ? 2 : 3;
        break;
    case 24:
        column = 4;
        break;
    // Any other bit count leaves every button as it was.
    default:
        return;
    }
    // One row per button, one flag per column. For an 8-bit grey page (column 3) all are on except
    // the two greyscale/black-red buttons, the frame and the centering.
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
    // Only the buttons in the table are touched.
    for (const auto& row : table)
        row.button->setEnabled(row.on[column]);
    // the automatic deskew turns the pages the hand deskew turns
    mnAutoDeskew->setEnabled(bbtn_Round->isEnabled());
}

// Mode 16, the guides of "手動ゆがみ補正" (PointerModes.h), and the window's
// hand-over point that flattens the page from them.
#include "app/PointerModes.h"

#include <QAction>

#include <algorithm>
#include <cmath>

using namespace korvane_view;

namespace
{

const char* const kGuidesPrompt = "四隅と上下の線の点をドラッグして下さい（線をクリックで点を追加、右クリックまたは "
                                  "Enter で補正、Esc で中止）";

using TPointD = TDewarpGuides::TPointD;

double Distance(TPointD a, TPointD b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The distance of p from the segment a-b.
double SegmentDistance(TPointD p, TPointD a, TPointD b)
{
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    return Distance(p, {a.x + t * dx, a.y + t * dy});
}

// The line from `from` to `to` through its points, in their order along it.
std::vector<TPointD> Polyline(TPointD from, TPointD to, std::vector<TPointD> points)
{
    const double dx = to.x - from.x, dy = to.y - from.y;
    std::sort(points.begin(), points.end(), [&](TPointD a, TPointD b) {
        return (a.x - from.x) * dx + (a.y - from.y) * dy < (b.x - from.x) * dx + (b.y - from.y) * dy;
    });
    points.insert(points.begin(), from);
    points.push_back(to);
    return points;
}

TPoint Rounded(TPointD p)
{
    return TPoint{int(std::lround(p.x)), int(std::lround(p.y))};
}

} // namespace

void TDewarpGuidesMode::Enter()
{
    const TVelDIB& page = Session().Page;
    if (!Session().HasPage || page.Width() < 2 || page.Height() < 2)
        return;
    // Guides placed on a page of this size before (the same page, undone)
    // come back; otherwise the corners start a little inside the page's and
    // each line has three points to drag onto its bend.
    const double w = page.Width(), h = page.Height();
    bool inside = Guides.corners[2].x > 0;
    for (const TPointD& c : Guides.corners)
        inside = inside && c.x >= 0 && c.y >= 0 && c.x <= w - 1 && c.y <= h - 1;
    if (!inside || !FitGuides(page.Width(), page.Height(), Guides).ok) {
        const double mx = std::round(w * 0.05), my = std::round(h * 0.05);
        Guides.corners = {TPointD{mx, my}, TPointD{w - 1 - mx, my}, TPointD{w - 1 - mx, h - 1 - my},
                          TPointD{mx, h - 1 - my}};
        Guides.top.clear();
        Guides.bottom.clear();
        for (double t : {0.25, 0.5, 0.75}) {
            Guides.top.push_back({std::round(mx + t * (w - 1 - 2 * mx)), my});
            Guides.bottom.push_back({std::round(mx + t * (w - 1 - 2 * mx)), h - 1 - my});
        }
    }
    grab_ = {};
    form_.SetMode(pmDewarpGuides);
    form_.SetStatusText(QString::fromUtf8(kGuidesPrompt));
    form_.RefreshDisplay();
}

TPointD* TDewarpGuidesMode::Grabbed()
{
    if (grab_.what >= 0 && grab_.what < 4)
        return &Guides.corners[std::size_t(grab_.what)];
    std::vector<TPointD>& line = grab_.what == 4 ? Guides.top : Guides.bottom;
    if ((grab_.what == 4 || grab_.what == 5) && grab_.index < line.size())
        return &line[grab_.index];
    return nullptr;
}

bool TDewarpGuidesMode::LeftPress()
{
    const TPointD p{double(form_.PressPoint.x), double(form_.PressPoint.y)};
    // a handle is grabbed within a few screen pixels of it
    const double reach = std::max(double(form_.GrabTolerance) * 2, 8.0 / form_.Zoom);
    grab_ = {};
    double best = reach;
    for (int k = 0; k < 4; ++k)
        if (const double d = Distance(p, Guides.corners[std::size_t(k)]); d <= best) {
            best = d;
            grab_ = {k, 0};
        }
    for (int which : {4, 5}) {
        const std::vector<TPointD>& line = which == 4 ? Guides.top : Guides.bottom;
        for (std::size_t i = 0; i < line.size(); ++i)
            if (const double d = Distance(p, line[i]); d < best) {
                best = d;
                grab_ = {which, i};
            }
    }
    if (grab_.what < 0) {
        // a press on a line, away from its points, adds one there
        for (int which : {4, 5}) {
            std::vector<TPointD>& line = which == 4 ? Guides.top : Guides.bottom;
            const auto& c = Guides.corners;
            const std::vector<TPointD> poly = which == 4 ? Polyline(c[0], c[1], line) : Polyline(c[3], c[2], line);
            double d = 1e300;
            for (std::size_t i = 0; i + 1 < poly.size(); ++i)
                d = std::min(d, SegmentDistance(p, poly[i], poly[i + 1]));
            if (d <= 1.5 * reach && int(line.size()) < kMaxPoints) {
                line.push_back(p);
                grab_ = {which, line.size() - 1};
                break;
            }
        }
    }
    if (grab_.what < 0)
        return false;
    atPress_ = Guides;
    if (grab_.what >= 4)
        form_.RefreshDisplay(); // a point added shows at once
    return true;
}

void TDewarpGuidesMode::DragTo(TPoint p)
{
    if (TPointD* at = Grabbed()) {
        *at = {double(p.x), double(p.y)};
        form_.RefreshDisplay();
    }
}

void TDewarpGuidesMode::Released(TPoint)
{
    grab_ = {};
}

bool TDewarpGuidesMode::RightRelease()
{
    form_.DewarpGuidesExecute();
    return true;
}

void TDewarpGuidesMode::Abandon()
{
    if (form_.MouseDown)
        Guides = atPress_; // a drag in progress is dropped
    grab_ = {};
}

void TDewarpGuidesMode::Draw()
{
    const TVelDIB& page = Session().Page;
    const TGuideMap m = FitGuides(page.Width(), page.Height(), Guides);
    const int pen = GuidePenWidth(form_.Zoom);
    const auto& c = Guides.corners;
    if (m.ok) {
        // the two lines and the sides in red; in blue, lines between that
        // will come out straight and evenly spaced
        constexpr int kSteps = 48;
        std::vector<TLineSegment> frame, between;
        auto curve = [&](double v, std::vector<TLineSegment>& out) {
            for (int i = 0; i < kSteps; ++i)
                out.push_back({Rounded(m.At(double(i) / kSteps, v)), Rounded(m.At(double(i + 1) / kSteps, v))});
        };
        curve(0, frame);
        curve(1, frame);
        frame.push_back({Rounded(m.At(0, 0)), Rounded(m.At(0, 1))});
        frame.push_back({Rounded(m.At(1, 0)), Rounded(m.At(1, 1))});
        for (double v : {0.25, 0.5, 0.75})
            curve(v, between);
        for (double u : {0.25, 0.5, 0.75})
            for (int i = 0; i < 8; ++i)
                between.push_back({Rounded(m.At(u, i / 8.0)), Rounded(m.At(u, (i + 1) / 8.0))});
        form_.DrawGuideLines(std::move(between), QColor(0, 120, 255), pen);
        form_.DrawGuideLines(std::move(frame), QColor(230, 0, 0), pen);
        form_.SetStatusText(QString::fromUtf8(kGuidesPrompt));
    } else {
        // what cannot be a page is drawn plain, and the status bar says why
        std::vector<TLineSegment> lines;
        for (const auto& poly : {Polyline(c[0], c[1], Guides.top), Polyline(c[3], c[2], Guides.bottom)})
            for (std::size_t i = 0; i + 1 < poly.size(); ++i)
                lines.push_back({Rounded(poly[i]), Rounded(poly[i + 1])});
        lines.push_back({Rounded(c[0]), Rounded(c[3])});
        lines.push_back({Rounded(c[1]), Rounded(c[2])});
        form_.DrawGuideLines(std::move(lines), QColor(128, 128, 128), pen);
        form_.SetStatusText(DewarpGuidesRefusal(m.reason));
    }
    // the handles: corners red, points on the lines blue, a few screen
    // pixels a side whatever the zoom
    const int side = std::max(5, int(std::lround(9.0 / form_.Zoom)));
    auto handle = [&](TPointD at, QRgb colour) {
        const TPoint p = Rounded(at);
        form_.DrawGuideFill(TRect{p.x - side / 2, p.y - side / 2, p.x - side / 2 + side, p.y - side / 2 + side},
                            colour);
    };
    for (const TPointD& p : c)
        handle(p, 0xFFE60000u);
    for (const auto* line : {&Guides.top, &Guides.bottom})
        for (const TPointD& p : *line)
            handle(p, 0xFF0078FFu);
}

// ---------------------------------------------------------------------------
// The window's side

void TForm1::DrawGuideLines(std::vector<TLineSegment> lines, QColor colour, int pen)
{
    overlay_.AddLines(std::move(lines), colour, pen);
}

void TForm1::DrawGuideFill(const TRect& rect, QRgb colour)
{
    overlay_.AddFill(rect, colour);
}

void TForm1::mnADewarpGuidesClick()
{
    if (!AutoCommandAllowed())
        return;
    StopTimer();
    modes_->DewarpGuides().Enter();
}

void TForm1::DewarpGuidesExecute()
{
    if (PointerMode != pmDewarpGuides || WorkerRunning())
        return;
    const TVelDIB& page = session_->Page;
    const TDewarpGuides guides = modes_->DewarpGuides().Guides;
    const TGuideMap m = FitGuides(page.Width(), page.Height(), guides);
    if (!m.ok) {
        SetStatusText(DewarpGuidesRefusal(m.reason)); // the mode stays for the guides to be mended
        return;
    }
    StopTimer();
    MouseDown = false;
    SetMode(pmIdle);
    SetStatusText(QString());
    RefreshDisplay();
    session_->DewarpByGuides(guides);
}

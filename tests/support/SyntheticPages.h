// Pages made in the test with a known answer: text blocks (set type, or
// vertical lines of square glyphs), pictures, manga-like panels with
// screentone, and what a scanner adds to them (a dark surround, a turn, a
// gutter's soft shadow, lines curving into the gutter, noise).  Each maker
// returns where it put its ink, so a test knows the content's box, the
// paper's edges and the gutter's line without a person marking a scan.
#pragma once

#include "image/Geometry.h"
#include "image/VelDIB.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace synth
{

// The box of everything drawn so far (empty while nothing was).
struct TExtent {
    TRect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    bool Empty() const { return box.left > box.right; }
    void Add(const TRect& r)
    {
        if (r.right <= r.left || r.bottom <= r.top)
            return;
        box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
    }
    void Add(const TExtent& e)
    {
        if (!e.Empty())
            Add(e.box);
    }
};

inline TVelDIB Paper(int w, int h, TColor colour = clWhite)
{
    TVelDIB p = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* r = p.MutableScanLine(y);
        for (int x = 0; x < w; ++x) {
            r[3 * x] = std::uint8_t(BlueOf(colour));
            r[3 * x + 1] = std::uint8_t(GreenOf(colour));
            r[3 * x + 2] = std::uint8_t(RedOf(colour));
        }
    }
    return p;
}

// Fills r cut to the page; returns the part filled.
inline TRect Fill(TVelDIB& p, TRect r, TColor colour)
{
    r = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, p.Width()), std::min(r.bottom, p.Height())};
    for (int y = r.top; y < r.bottom; ++y) {
        std::uint8_t* row = p.MutableScanLine(y);
        for (int x = r.left; x < r.right; ++x) {
            row[3 * x] = std::uint8_t(BlueOf(colour));
            row[3 * x + 1] = std::uint8_t(GreenOf(colour));
            row[3 * x + 2] = std::uint8_t(RedOf(colour));
        }
    }
    return r;
}

inline int LumaAt(const TVelDIB& p, int x, int y)
{
    const std::uint8_t* q = p.ScanLine(y) + std::size_t(x) * 3;
    return LumaRGB(q[2], q[1], q[0]);
}

struct TTextStyle {
    int pitch = 22;         // baseline to baseline (column to column for vertical text)
    int xHeight = 9;        // a letter's body; a vertical glyph is 1.6 times as wide and tall
    int extender = 4;       // ascenders and descenders
    int stroke = 2;         // stem width
    int letter = 7;         // letter width
    int letterGap = 2;      // paper between the letters of a word
    int wordGap = 8;        // paper between words
    int paragraphLines = 8; // mean lines of a paragraph; 0: one paragraph
    int paragraphGap = 0;   // blank lines between paragraphs
    bool vertical = false;  // lines are columns of square glyphs, read right to left
    TColor ink = GrayColor(25);
};

// One letter-like glyph in the cell at (x, top of the x-height) of the
// given width; returns its ink.
inline TExtent DrawLetter(TVelDIB& p, int x, int top, int width, const TTextStyle& s, std::mt19937& rng)
{
    TExtent e;
    const int kind = int(rng() % 8);
    const int up = kind == 1 || kind == 5 ? s.extender : 0;   // b, d, h, k, l
    const int down = kind == 2 || kind == 6 ? s.extender : 0; // p, q, g, y
    const int bottom = top + s.xHeight;
    e.Add(Fill(p, {x, top - up, x + s.stroke, bottom + down}, s.ink));
    if (kind % 2 == 0 || kind == 3)
        e.Add(Fill(p, {x + width - s.stroke, top, x + width, bottom}, s.ink));
    if (kind != 4)
        e.Add(Fill(p, {x, top, x + width, top + s.stroke}, s.ink));
    if (kind % 3 == 0)
        e.Add(Fill(p, {x, bottom - s.stroke, x + width, bottom}, s.ink));
    return e;
}

// A square glyph of a few strokes (a stand-in for a kanji or kana).
inline TExtent DrawSquareGlyph(TVelDIB& p, int x, int y, int size, const TTextStyle& s, std::mt19937& rng)
{
    TExtent e;
    const int bars = 2 + int(rng() % 3);
    for (int i = 0; i < bars; ++i) {
        const int at = int(rng() % unsigned(size - s.stroke));
        if (rng() % 2)
            e.Add(Fill(p, {x, y + at, x + size, y + at + s.stroke}, s.ink));
        else
            e.Add(Fill(p, {x + at, y, x + at + s.stroke, y + size}, s.ink));
    }
    e.Add(Fill(p, {x + size / 2, y, x + size / 2 + s.stroke, y + size}, s.ink));
    return e;
}

// Justified text filling the block: every full line ends exactly at the
// block's far edge, a paragraph's last line earlier.  Returns the ink.
inline TExtent DrawText(TVelDIB& p, const TRect& block, const TTextStyle& s, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    TExtent ink;
    auto paragraphEnds = [&](int line) {
        return s.paragraphLines > 0 && line > 0 && int(rng() % unsigned(s.paragraphLines)) == 0;
    };
    if (s.vertical) {
        const int size = s.xHeight * 8 / 5;
        int line = 0;
        for (int right = block.right; right - size >= block.left; right -= s.pitch, ++line) {
            const bool last = paragraphEnds(line);
            const int end = last ? block.top + int((block.bottom - block.top) * (20 + rng() % 60) / 100) : block.bottom;
            for (int y = block.top; y + size <= end; y += size + s.letterGap)
                ink.Add(DrawSquareGlyph(p, right - size, y, size, s, rng));
            if (last)
                right -= s.pitch * s.paragraphGap;
        }
        return ink;
    }
    int line = 0;
    for (int top = block.top + s.extender; top + s.xHeight + s.extender <= block.bottom; top += s.pitch, ++line) {
        const bool last = paragraphEnds(line + 1);
        const int end = last ? block.left + (block.right - block.left) * int(20 + rng() % 60) / 100 : block.right;
        int x = block.left;
        while (x < end) {
            const int letters = 1 + int(rng() % 8);
            for (int i = 0; i < letters && x < end; ++i) {
                const int w = std::min(s.letter, end - x);
                if (w >= s.stroke)
                    ink.Add(DrawLetter(p, x, top, w, s, rng));
                x += s.letter + s.letterGap;
            }
            x += s.wordGap - s.letterGap;
            // A full line is set to the measure: its last word reaches the edge.
            if (!last && end - x < s.letter * 3 && x < end) {
                const int w = end - x;
                if (w >= s.stroke)
                    ink.Add(DrawLetter(p, x, top, w, s, rng));
                break;
            }
        }
        if (last)
            top += s.pitch * s.paragraphGap;
    }
    return ink;
}

// A picture: a shaded field with shapes and a frame line.
inline TExtent DrawPicture(TVelDIB& p, const TRect& r, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const int v = 90 + (x - r.left) * 100 / std::max(1, r.right - r.left) +
                          (y - r.top) * 40 / std::max(1, r.bottom - r.top);
            std::uint8_t* q = p.MutableScanLine(y) + 3 * x;
            q[0] = std::uint8_t(std::min(255, v + 20));
            q[1] = std::uint8_t(v);
            q[2] = std::uint8_t(std::max(0, v - 30));
        }
    for (int i = 0; i < 12; ++i) {
        const int w = 4 + int(rng() % unsigned(std::max(5, (r.right - r.left) / 3)));
        const int h = 4 + int(rng() % unsigned(std::max(5, (r.bottom - r.top) / 3)));
        const int x = r.left + int(rng() % unsigned(std::max(1, r.right - r.left - w)));
        const int y = r.top + int(rng() % unsigned(std::max(1, r.bottom - r.top - h)));
        Fill(p, {x, y, x + w, y + h}, GrayColor(int(rng() % 200)));
    }
    TExtent e;
    e.Add(r);
    return e;
}

// A screentone: round dots on a square lattice.
inline void DrawTone(TVelDIB& p, const TRect& r, int pitch, double radius, TColor ink = GrayColor(20))
{
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const double dx = (x % pitch) - pitch / 2.0 + 0.5, dy = (y % pitch) - pitch / 2.0 + 0.5;
            if (dx * dx + dy * dy <= radius * radius)
                Fill(p, {x, y, x + 1, y + 1}, ink);
        }
}

// Manga-like panels: a grid of framed panels in the area, gutters between
// them, each holding tone, hatching or shapes.  Returns the ink (the
// frames' outer box).
inline TExtent DrawPanels(TVelDIB& p, const TRect& area, std::uint32_t seed, int frame = 3)
{
    std::mt19937 rng(seed);
    TExtent ink;
    const int rows = 3 + int(rng() % 2);
    const int gap = std::max(4, (area.right - area.left) / 40);
    int top = area.top;
    for (int i = 0; i < rows; ++i) {
        const int bottom = i + 1 == rows ? area.bottom : top + (area.bottom - area.top) / rows;
        const int cols = 1 + int(rng() % 2);
        int left = area.left;
        for (int j = 0; j < cols; ++j) {
            const int right = j + 1 == cols ? area.right : left + (area.right - area.left) * int(35 + rng() % 30) / 100;
            const TRect panel{left, top, right, bottom - gap};
            for (const TRect& side : {TRect{panel.left, panel.top, panel.right, panel.top + frame},
                                      TRect{panel.left, panel.bottom - frame, panel.right, panel.bottom},
                                      TRect{panel.left, panel.top, panel.left + frame, panel.bottom},
                                      TRect{panel.right - frame, panel.top, panel.right, panel.bottom}})
                ink.Add(Fill(p, side, clBlack));
            const TRect inside{panel.left + frame + 6, panel.top + frame + 6, panel.right - frame - 6,
                               panel.bottom - frame - 6};
            switch (rng() % 3) {
            case 0:
                DrawTone(p, {inside.left, (inside.top + inside.bottom) / 2, inside.right, inside.bottom}, 6, 1.6);
                break;
            case 1:
                for (int x = inside.left; x < inside.right; x += 5)
                    Fill(p, {x, inside.top, x + 1, (inside.top + inside.bottom) / 2}, GrayColor(40));
                break;
            default:
                DrawPicture(p, {inside.left + 10, inside.top + 10, inside.right - 20, inside.bottom - 15},
                            seed + 17 * i + j);
                break;
            }
            left = right + gap;
        }
        top = bottom;
    }
    return ink;
}

// Two pages side by side with no gap: a spread as the scanner saw it.
inline TVelDIB SideBySide(const TVelDIB& left, const TVelDIB& right)
{
    const int h = std::max(left.Height(), right.Height());
    TVelDIB p = Paper(left.Width() + right.Width(), h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* r = p.MutableScanLine(y);
        if (y < left.Height())
            std::copy_n(left.ScanLine(y), 3 * left.Width(), r);
        if (y < right.Height())
            std::copy_n(right.ScanLine(y), 3 * right.Width(), r + 3 * left.Width());
    }
    return p;
}

// The page resampled through a map from each output pixel to the source
// position it shows (bilinear; outside the source: `outside`).
inline TVelDIB Remap(const TVelDIB& src, int w, int h, const std::function<void(double, double, double&, double&)>& map,
                     TColor outside = clWhite)
{
    TVelDIB out = Paper(w, h, outside);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* o = out.MutableScanLine(y);
        for (int x = 0; x < w; ++x) {
            double sx = 0, sy = 0;
            map(x + 0.5, y + 0.5, sx, sy);
            sx -= 0.5, sy -= 0.5;
            if (sx < -0.5 || sy < -0.5 || sx > src.Width() - 0.5 || sy > src.Height() - 0.5)
                continue;
            const int x0 = std::clamp(int(std::floor(sx)), 0, src.Width() - 1);
            const int y0 = std::clamp(int(std::floor(sy)), 0, src.Height() - 1);
            const int x1 = std::min(x0 + 1, src.Width() - 1), y1 = std::min(y0 + 1, src.Height() - 1);
            const double fx = std::clamp(sx - x0, 0.0, 1.0), fy = std::clamp(sy - y0, 0.0, 1.0);
            const std::uint8_t* a = src.ScanLine(y0);
            const std::uint8_t* b = src.ScanLine(y1);
            for (int c = 0; c < 3; ++c) {
                const double top = a[3 * x0 + c] * (1 - fx) + a[3 * x1 + c] * fx;
                const double bot = b[3 * x0 + c] * (1 - fx) + b[3 * x1 + c] * fx;
                o[3 * x + c] = std::uint8_t(std::lround(top * (1 - fy) + bot * fy));
            }
        }
    }
    return out;
}

// Lines curving into a gutter at x = gutter: within `reach` of it the page
// is foreshortened (the source runs 1 + squeeze times faster at the gutter)
// and its lines bend away from the middle height by up to `bend` pixels.
inline TVelDIB CurlTowardGutter(const TVelDIB& page, double gutter, double reach, double squeeze, double bend)
{
    const double mid = page.Height() / 2.0;
    return Remap(page, page.Width(), page.Height(), [&](double x, double y, double& sx, double& sy) {
        const double d = std::abs(x - gutter);
        sx = x, sy = y;
        if (d >= reach)
            return;
        const double near = 1 - d / reach;
        sx = gutter + (x < gutter ? -1 : 1) * d * (1 + squeeze * near);
        sy = y - bend * near * near * (y - mid) / mid;
    });
}

// A soft shadow along x = gutter: the page darkened by up to `depth` (0..1)
// with a bell of the given half-width.
inline void GutterShadow(TVelDIB& page, double gutter, double halfWidth, double depth)
{
    for (int y = 0; y < page.Height(); ++y) {
        std::uint8_t* r = page.MutableScanLine(y);
        for (int x = 0; x < page.Width(); ++x) {
            const double t = (x + 0.5 - gutter) / halfWidth;
            const double keep = 1 - depth * std::exp(-t * t);
            for (int c = 0; c < 3; ++c)
                r[3 * x + c] = std::uint8_t(std::lround(r[3 * x + c] * keep));
        }
    }
}

// Gaussian noise of the given strength on every channel.
inline void AddNoise(TVelDIB& page, double sigma, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, sigma);
    for (int y = 0; y < page.Height(); ++y) {
        std::uint8_t* r = page.MutableScanLine(y);
        for (int x = 0; x < 3 * page.Width(); ++x)
            r[x] = std::uint8_t(std::clamp<long>(std::lround(r[x] + n(rng)), 0, 255));
    }
}

// Where a turned page's paper lies in the picture TurnOnSurround makes.
struct TTurn {
    double cx = 0, cy = 0, c = 1, s = 0, w = 0, h = 0;
    // The page pixel position a picture position shows.
    void ToPage(double x, double y, double& px, double& py) const
    {
        const double dx = x - cx, dy = y - cy;
        px = w / 2 + dx * c + dy * s;
        py = h / 2 - dx * s + dy * c;
    }
    // How far a picture position lies inside the paper (below 0: outside).
    double Inside(double x, double y) const
    {
        double px = 0, py = 0;
        ToPage(x, y, px, py);
        return std::min({px, w - px, py, h - py});
    }
    // The paper's edge as the depth from a picture edge (0 left, 1 right, 2
    // top, 3 bottom; the picture is W x H) at position t along that edge.
    double EdgeDepth(int edge, double t, int W, int H) const
    {
        // The paper's corners in the picture: top-left, top-right,
        // bottom-right, bottom-left.
        double X[4], Y[4];
        const double px[4] = {0, w, w, 0}, py[4] = {0, 0, h, h};
        for (int i = 0; i < 4; ++i) {
            const double dx = px[i] - w / 2, dy = py[i] - h / 2;
            X[i] = cx + dx * c - dy * s, Y[i] = cy + dx * s + dy * c;
        }
        auto at = [](double a0, double b0, double a1, double b1, double v) {
            return b0 + (b1 - b0) * (v - a0) / (a1 - a0);
        };
        switch (edge) {
        case 0:
            return at(Y[0], X[0], Y[3], X[3], t);
        case 1:
            return W - at(Y[1], X[1], Y[2], X[2], t);
        case 2:
            return at(X[0], Y[0], X[1], Y[1], t);
        default:
            return H - at(X[3], Y[3], X[2], Y[2], t);
        }
    }
};

// The page turned by `degrees` (clockwise on the screen) about its centre and
// laid on a surround of the given colour that extends `margin` pixels beyond
// the turned page's box on every side; `turn` tells where the paper went.
inline TVelDIB TurnOnSurround(const TVelDIB& page, double degrees, int margin, TColor surround, TTurn* turn = nullptr)
{
    const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    const double w = page.Width(), h = page.Height();
    const double bw = std::abs(w * c) + std::abs(h * s), bh = std::abs(w * s) + std::abs(h * c);
    const int W = int(std::ceil(bw)) + 2 * margin, H = int(std::ceil(bh)) + 2 * margin;
    const TTurn t{W / 2.0, H / 2.0, c, s, w, h};
    if (turn)
        *turn = t;
    return Remap(
        page, W, H, [&](double x, double y, double& sx, double& sy) { t.ToPage(x, y, sx, sy); }, surround);
}

} // namespace synth

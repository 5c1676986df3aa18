// A small book as a scanner gives it: single pages and two-page spreads of
// justified text on yellowed paper, some turned by a few degrees on a dark
// surround, spreads with a soft gutter shadow, and one landscape picture
// page that is no spread.  Each scan says what it holds, so a test knows how
// many pages a book run must make of it and how much ink it had.
#pragma once

#include "support/SyntheticPages.h"

#include <QString>
#include <vector>

namespace synth
{

struct TBookScan {
    QString name;  // file name, in reading order
    TVelDIB scan;  // what the scanner saw
    int pages = 1; // pages a book run makes of it
    long ink = 0;  // pixels darker than 128 on the flat pages before the scanner
    bool picture = false;
};

inline const TColor kYellowPaper = RGBColor(236, 224, 190);

inline long CountInk(const TVelDIB& p)
{
    long n = 0;
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
            n += LumaAt(p, x, y) < 128;
    return n;
}

// One page of text: the block at the same place on every page, as a printer
// sets a book.
inline TVelDIB BookPage(int w, int h, std::uint32_t seed)
{
    TVelDIB p = Paper(w, h, kYellowPaper);
    TTextStyle s;
    s.ink = GrayColor(30);
    s.paragraphLines = 6;
    DrawText(p, {w / 8, h / 10, w - w / 8, h - h / 9}, s, seed);
    return p;
}

inline std::vector<TBookScan> MakeBook()
{
    const int W = 520, H = 740;
    std::vector<TBookScan> book;
    auto add = [&](const char* name, TVelDIB scan, int pages, long ink, bool picture = false) {
        book.push_back({QString::fromLatin1(name), std::move(scan), pages, ink, picture});
    };
    // A single page, turned on a dark surround.
    {
        const TVelDIB page = BookPage(W, H, 1);
        add("scan01.png", TurnOnSurround(page, 2.0, 30, GrayColor(25)), 1, CountInk(page));
    }
    // A spread with a soft gutter, turned the other way on the surround.
    {
        const TVelDIB l = BookPage(W, H, 2), r = BookPage(W, H, 3);
        TVelDIB spread = SideBySide(l, r);
        const long ink = CountInk(spread);
        GutterShadow(spread, W, 18, 0.35);
        add("scan02.png", TurnOnSurround(spread, -1.5, 24, GrayColor(20)), 2, ink);
    }
    // A straight single page, no surround.
    {
        const TVelDIB page = BookPage(W, H, 4);
        add("scan03.png", page, 1, CountInk(page));
    }
    // A straight spread with a gutter shadow.
    {
        const TVelDIB l = BookPage(W, H, 5), r = BookPage(W, H, 6);
        TVelDIB spread = SideBySide(l, r);
        const long ink = CountInk(spread);
        GutterShadow(spread, W, 14, 0.3);
        add("scan04.png", spread, 2, ink);
    }
    // A single page turned further.
    {
        const TVelDIB page = BookPage(W, H, 7);
        add("scan05.png", TurnOnSurround(page, -3.0, 28, GrayColor(30)), 1, CountInk(page));
    }
    // A landscape picture across the middle: no spread, left whole.
    {
        TVelDIB page = Paper(2 * W, H, kYellowPaper);
        DrawPicture(page, {W / 4, H / 5, 2 * W - W / 4, H - H / 5}, 8);
        add("scan06.png", page, 1, 0, true);
    }
    return book;
}

} // namespace synth

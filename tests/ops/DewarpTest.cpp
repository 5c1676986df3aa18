// Flattening curved and photographed pages: pages warped by known surfaces
// come back to their flat originals up to a similarity, real curved pages
// get straight lines, and pages with nothing to go by or nothing to do are
// left alone.
#include "ops/Dewarp.h"
#include "ops/PageFixtures.h"
#include "ops/PicRound.h"
#include "support/RealScans.h"
#include "support/Straightness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace
{

using straightness::TPt;

// A page of text: words of dark strokes with ascenders and descenders, in
// lines of a fixed pitch, inside a text block of the middle four fifths.
TVelDIB TextPage(int w, int h, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    TVelDIB page = pagetest::Page(w, h, RGBColor(236, 230, 214));
    const int pitch = 30, xh = 12;
    for (int top = h / 10; top + 2 * xh < h - h / 10; top += pitch) {
        int x = w / 10;
        while (x < w - w / 10) {
            const int word = 24 + int(rng() % 90);
            for (int gx = x; gx < std::min(x + word, w - w / 10); gx += 7) {
                const int kind = int(rng() % 8);
                const int y0 = kind == 0 ? top - 6 : top, y1 = kind == 1 ? top + xh + 6 : top + xh;
                pagetest::Fill(page, TRect{gx, y0, gx + 3, y1}, GrayColor(25));
            }
            x += word + 14;
        }
    }
    return page;
}

// A page like a comic's: three tiers of panels with black frames, a drawing
// of hatched strokes and blobs in each panel, and no text lines.
TVelDIB PanelPage(int w, int h, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    TVelDIB page = pagetest::Page(w, h, clWhite);
    const int mx = w / 12, my = h / 14, gap = 18, tiers = 3;
    const int tierH = (h - 2 * my - (tiers - 1) * gap) / tiers;
    for (int t = 0; t < tiers; ++t) {
        const int y0 = my + t * (tierH + gap), y1 = y0 + tierH;
        const int split = mx + int((w - 2 * mx) * (0.35 + 0.3 * (rng() % 100) / 100.0));
        const int xs[3] = {mx, split, w - mx};
        for (int p = 0; p < 2; ++p) {
            const int x0 = xs[p] + (p ? gap / 2 : 0), x1 = xs[p + 1] - (p ? 0 : gap / 2);
            pagetest::Fill(page, TRect{x0, y0, x1, y1}, clBlack);
            pagetest::Fill(page, TRect{x0 + 4, y0 + 4, x1 - 4, y1 - 4}, clWhite);
            for (int k = 0; k < 14; ++k) {
                const int bx = x0 + 20 + int(rng() % std::max(1, x1 - x0 - 60)),
                          by = y0 + 20 + int(rng() % std::max(1, y1 - y0 - 60));
                const int bw = 10 + int(rng() % 30), bh = 10 + int(rng() % 30);
                if (k % 2)
                    pagetest::Fill(page, TRect{bx, by, bx + bw, by + bh}, GrayColor(60 + int(rng() % 100)));
                else
                    for (int d = 0; d < bw; d += 4)
                        pagetest::Fill(page, TRect{bx + d, by + d / 2, bx + d + 2, by + d / 2 + bh}, clBlack);
            }
        }
    }
    return page;
}

// A sheet lifted along its left edge (a book's gutter) seen by a camera
// above the middle: a point of the flat page at height z(x) moves away from
// the middle by (y - cy) k z(x) and down by e z(x).  The warped page shows
// the flat one at Flat(x', y').
struct TCurl {
    int w, h;
    double e, k, reach;
    // and a sideways push of the top of the page by side pixels at its top
    // edge, fading out at its middle (bends lines running down the page)
    double side = 0;
    double Z(double x) const
    {
        const double t = std::max(0.0, 1.0 - x / (reach * w));
        return t * t;
    }
    double Side(double y) const
    {
        const double t = std::max(0.0, 1.0 - y / (0.5 * h));
        return side * t * t;
    }
    TPt Flat(TPt q) const
    {
        const double z = Z(q.x);
        return {q.x - Side(q.y), (q.y - e * z + h / 2.0 * k * z) / (1 + k * z)};
    }
};

// The page seen through map: pixel (x, y) shows src at map(x, y), bilinear,
// paper outside.
TVelDIB Resample(const TVelDIB& src, int w, int h, const std::function<TPt(TPt)>& map, TColor paper)
{
    TVelDIB out = pagetest::Page(w, h, paper);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TPt s = map({double(x), double(y)});
            if (s.x < 0 || s.y < 0 || s.x > src.Width() - 1 || s.y > src.Height() - 1)
                continue;
            const int x0 = std::min(int(s.x), src.Width() - 2), y0 = std::min(int(s.y), src.Height() - 2);
            const double fx = s.x - x0, fy = s.y - y0;
            int c[3];
            for (int ch = 0; ch < 3; ++ch) {
                auto at = [&](int xx, int yy) { return (src.GetPixels(xx, yy) >> (8 * ch)) & 255; };
                const double v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                                 (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
                c[ch] = int(std::lround(v));
            }
            out.SetPixels(x, y, c[0] | c[1] << 8 | c[2] << 16);
        }
    return out;
}

// How far the dewarped page is from the flat original after the best
// similarity: each result pixel of a grid over the flat page's inner box is
// followed through the map (result pixel -> warped page) and the known warp
// back to the flat page.
double RegistrationRms(const std::function<TPt(double, double)>& source, int outW, int outH,
                       const std::function<TPt(TPt)>& toFlat, int w, int h, double* affineRms = nullptr,
                       double* aspect = nullptr)
{
    std::vector<TPt> out, flat;
    for (int y = 0; y < outH; y += 8)
        for (int x = 0; x < outW; x += 8) {
            const TPt f = toFlat(source(x, y));
            if (f.x < w * 0.12 || f.x > w * 0.88 || f.y < h * 0.12 || f.y > h * 0.88)
                continue;
            out.push_back({double(x), double(y)});
            flat.push_back(f);
        }
    EXPECT_GT(out.size(), 1000u);
    if (affineRms)
        *affineRms = straightness::AffineRms(out, flat, aspect);
    return straightness::SimilarityRms(out, flat);
}

double RegistrationRms(const TDewarpModel& m, const std::function<TPt(TPt)>& toFlat, int w, int h,
                       double* affineRms = nullptr, double* aspect = nullptr)
{
    return RegistrationRms(
        [&m](double x, double y) {
            const auto s = m.Source(x, y);
            return TPt{s.x, s.y};
        },
        m.width, m.height, toFlat, w, h, affineRms, aspect);
}

// A flat page photographed at a slant: page pixel (u, v) of a w x h page
// lies at Photo(u, v) in the photograph, the projective map that takes the
// page's corners to corner[]; Page inverts it by Newton's method.
struct TSlant {
    int w, h;
    TPt corner[4];
    TPt Photo(double u, double v) const
    {
        const double a = u / w, b = v / h;
        const double dx1 = corner[1].x - corner[2].x, dx2 = corner[3].x - corner[2].x,
                     sx = corner[0].x - corner[1].x + corner[2].x - corner[3].x;
        const double dy1 = corner[1].y - corner[2].y, dy2 = corner[3].y - corner[2].y,
                     sy = corner[0].y - corner[1].y + corner[2].y - corner[3].y;
        const double den = dx1 * dy2 - dx2 * dy1;
        const double g = (sx * dy2 - dx2 * sy) / den, hh = (dx1 * sy - sx * dy1) / den;
        const double a11 = corner[1].x - corner[0].x + g * corner[1].x,
                     a12 = corner[3].x - corner[0].x + hh * corner[3].x;
        const double a21 = corner[1].y - corner[0].y + g * corner[1].y,
                     a22 = corner[3].y - corner[0].y + hh * corner[3].y;
        const double ww = g * a + hh * b + 1;
        return TPt{(a11 * a + a12 * b + corner[0].x) / ww, (a21 * a + a22 * b + corner[0].y) / ww};
    }
    TPt Page(TPt p) const
    {
        double u = w / 2.0, v = h / 2.0;
        for (int it = 0; it < 30; ++it) {
            const TPt f = Photo(u, v), fu = Photo(u + 0.5, v), fv = Photo(u, v + 0.5);
            const double j11 = (fu.x - f.x) / 0.5, j21 = (fu.y - f.y) / 0.5, j12 = (fv.x - f.x) / 0.5,
                         j22 = (fv.y - f.y) / 0.5;
            const double det = j11 * j22 - j12 * j21, ex = p.x - f.x, ey = p.y - f.y;
            u += (j22 * ex - j12 * ey) / det;
            v += (-j21 * ex + j11 * ey) / det;
        }
        return TPt{u, v};
    }
};

TEST(Dewarp, PagesWarpedByKnownSurfacesComeBackFlat)
{
    struct TCase {
        const char* name;
        TVelDIB flat;
        TCurl curl;
    };
    const int w = 1000, h = 1400;
    const TCase cases[] = {
        {"text, gutter on the left", TextPage(w, h, 1), {w, h, 26, 30.0 / h, 0.5}},
        {"text, gentle lift", TextPage(w, h, 2), {w, h, 12, 14.0 / h, 0.6}},
        {"panels, gutter on the left", PanelPage(w, h, 3), {w, h, 24, 30.0 / h, 0.5}},
        {"panels, top pushed sideways", PanelPage(w, h, 7), {w, h, 0, 0, 0.5, 14}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TCurl curl = c.curl;
        const TVelDIB warped = Resample(
            c.flat, w, h, [&](TPt p) { return curl.Flat(p); }, clWhite);
        const auto toFlat = [&](TPt p) { return curl.Flat(p); };
        // before: the warped page itself is far from the flat one
        TDewarpModel identity;
        identity.width = identity.rectWidth = identity.srcWidth = w;
        identity.height = identity.rectHeight = identity.srcHeight = h;
        const double before = RegistrationRms(identity, toFlat, w, h);
        EXPECT_GT(before, 1.5);

        const TDewarpResult r = FindDewarp(warped);
        ASSERT_TRUE(r.changed) << r.reason << " lines " << r.lines << " residual " << r.residual;
        EXPECT_FALSE(r.transposed);
        EXPECT_FALSE(r.perspective);
        EXPECT_GT(r.bend, 2.0);
        EXPECT_LT(RegistrationRms(r.model, toFlat, w, h), 1.0) << "before " << before;
    }
}

TEST(Dewarp, LeavesPagesWithNothingToDoAsTheyAre)
{
    std::mt19937 rng(5);
    // smooth blobs of every shade: a photograph has no lines
    TVelDIB photo = pagetest::Page(800, 1000, GrayColor(128));
    for (int k = 0; k < 300; ++k) {
        const int x = int(rng() % 800), y = int(rng() % 1000), s = 10 + int(rng() % 120);
        pagetest::Fill(photo, TRect{x, y, x + s, y + s},
                       RGBColor(int(rng() % 256), int(rng() % 256), int(rng() % 256)));
    }
    struct TCase {
        const char* name;
        TVelDIB page;
        const char* reason;
    };
    const TCase cases[] = {
        {"blank", pagetest::Page(700, 900, clWhite), "nothing to go by"},
        {"photograph", photo, nullptr},
        {"flat text", TextPage(900, 1200, 4), "flat"},
        {"flat text turned 1.5 degrees", RotatePagePrecise(TextPage(900, 1200, 5), 1.5, clWhite, 1, 0), "flat"},
        {"flat panels", PanelPage(900, 1200, 6), "flat"},
        {"tiny", pagetest::Page(40, 40, clBlack), "page too small"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TVelDIB page = c.page;
        const TDewarpResult r = DewarpPage(page);
        EXPECT_FALSE(r.changed) << r.bend << " " << r.lines << " " << r.residual;
        EXPECT_FALSE(r.reason.empty());
        if (c.reason) {
            EXPECT_EQ(r.reason, c.reason);
        }
        EXPECT_TRUE(page.GetPixels(0, 0) == c.page.GetPixels(0, 0) && page.Width() == c.page.Width() &&
                    page.Height() == c.page.Height());
    }
}

TEST(Dewarp, PhotographedPageComesBackToItsRectangle)
{
    // a flat text page photographed at a slant, on a dark table
    const int w = 800, h = 1100, W = 1200, H = 1400;
    const TVelDIB flat = TextPage(w, h, 8);
    // corners of the page in the photograph
    const TSlant slant{w, h, {{230, 160}, {990, 210}, {1060, 1290}, {150, 1240}}};
    const auto toPage = [&](TPt p) { return slant.Page(p); };
    const TVelDIB photo = Resample(flat, W, H, toPage, GrayColor(40));
    const TDewarpResult r = FindDewarp(photo);
    ASSERT_TRUE(r.changed) << r.reason;
    EXPECT_TRUE(r.perspective);
    // four corners cannot tell the page's true proportions (that needs the
    // camera): lines come out straight and square, the sides' ratio within
    // a few per cent
    double affine = 0, aspect = 0;
    RegistrationRms(r.model, toPage, w, h, &affine, &aspect);
    EXPECT_LT(affine, 1.0);
    EXPECT_NEAR(aspect, 1.0, 0.08);
}

// Real curved pages: the baselines of their text come out straighter (the
// mean spread of the traced baselines about their straight fits), by at
// least the share the page allows: what is left on a straightened page is
// mostly the tracer's own noise (letters' shapes, compression), about half
// a pixel, so a page that was only slightly curved cannot lose 70 % of it.
TEST(Dewarp, StraightensTheLinesOfRealCurvedPages)
{
    struct TCase {
        const char* file;
        bool sideways;       // the lines run down the page
        bool mustChange;     // the page is clearly curved
        double minReduction; // of the baselines' spread; 0: the tracer cannot read the page's small print
    };
    const TCase cases[] = {
        {"leptonica/cat.035.jpg", false, true, 0.6},        {"page_dewarp/boston_cooking_a.jpg", true, true, 0.7},
        {"leptonica/lapide.052.100.jpg", false, true, 0.3}, {"leptonica/binding-example.45.jpg", false, true, 0},
        {"leptonica/colorpage.030.jpg", false, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        TVelDIB page = testdata::LoadRealScan(c.file);
        const straightness::TSpread before = straightness::PageSpread(page, c.sideways);
        const TDewarpResult r = DewarpPage(page);
        if (c.mustChange) {
            ASSERT_TRUE(r.changed) << r.reason;
            EXPECT_EQ(r.transposed, c.sideways);
        }
        const straightness::TSpread after = straightness::PageSpread(page, c.sideways);
        if (c.minReduction > 0) {
            EXPECT_GE(before.lines, 10);
            EXPECT_GE(after.lines, before.lines * 3 / 4);
        }
        const double limit = c.minReduction > 0 ? (1 - c.minReduction) * before.mean : before.mean * 1.1 + 0.05;
        // (a handful of traced lines on a page of small print measures nothing)
        if (after.lines >= 10 && before.lines >= 10) {
            EXPECT_LE(after.mean, limit) << before.mean << " px over " << before.lines << " lines before, "
                                         << after.mean << " px over " << after.lines << " after";
        }
    }
}

// A model that sends points nowhere (a homography's horizon runs through
// the result) or asks for an impossible size fills or refuses, never reads
// outside the page.
TEST(Dewarp, ApplyingAWildModelFillsOrRefuses)
{
    const TVelDIB page = pagetest::Page(120, 80, clBlack);
    TDewarpModel m;
    m.srcWidth = m.rectWidth = 120;
    m.srcHeight = m.rectHeight = 80;
    m.width = 300;
    m.height = 60;
    m.perspective = true;
    const double horizon[9] = {1, 0, 0, 0, 1, 0, 0.01, 0, -1}; // w = 0 at x = 100
    std::copy(horizon, horizon + 9, m.h);
    const TVelDIB out = ApplyDewarp(page, m, clWhite, 1, 1);
    ASSERT_EQ(out.Width(), 300);
    for (int y = 0; y < out.Height(); ++y)
        for (int x = 0; x < out.Width(); ++x) {
            const TColor c = TColor(out.GetPixels(x, y));
            ASSERT_TRUE(c == clWhite || c == clBlack) << x << "," << y;
        }
    m.width = 70000;
    EXPECT_THROW(ApplyDewarp(page, m, clWhite, 1, 1), EOutOfResources);
}

// Guides placed by hand: the corners of the text block and a few points of
// its top and bottom line, read off pages warped by known surfaces, bring
// the page back flat (up to its proportions, which corners cannot tell);
// straight guides take a photographed page back to its rectangle.
TEST(DewarpGuides, PagesWarpedByKnownSurfacesComeBackFlat)
{
    const int w = 1000, h = 1400;
    // the flat text block's corners and where the points along its lines are
    const double x0 = 0.1 * w, x1 = 0.9 * w, yt = 0.1 * h, yb = 0.9 * h;
    const double along[] = {0.15, 0.3, 0.5, 0.75};
    struct TCase {
        const char* name;
        TVelDIB flat;
        TCurl curl;
    };
    const TCase cases[] = {
        {"text, gutter on the left", TextPage(w, h, 11), {w, h, 26, 30.0 / h, 0.5}},
        {"panels, gentle lift", PanelPage(w, h, 12), {w, h, 12, 14.0 / h, 0.6}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TCurl curl = c.curl;
        // flat -> warped: a column keeps its x, and its y is stretched and
        // moved as the curl lifts it
        const auto warp = [&](double xf, double yf) {
            const double z = curl.Z(xf);
            return TDewarpModel::TPointD{xf, yf * (1 + curl.k * z) + curl.e * z - h / 2.0 * curl.k * z};
        };
        TVelDIB page = Resample(
            c.flat, w, h, [&](TPt p) { return curl.Flat(p); }, clWhite);
        TDewarpGuides g;
        g.corners = {warp(x0, yt), warp(x1, yt), warp(x1, yb), warp(x0, yb)};
        for (double a : along) {
            g.top.push_back(warp(x0 + a * (x1 - x0), yt));
            g.bottom.push_back(warp(x0 + a * (x1 - x0), yb));
        }
        const TGuideMap m = FitGuides(w, h, g);
        ASSERT_TRUE(m.ok) << m.reason;
        EXPECT_FALSE(m.perspective);
        const auto source = [&m](double x, double y) {
            const auto p = m.Source(x, y);
            return TPt{p.x, p.y};
        };
        const auto toFlat = [&](TPt p) { return curl.Flat(p); };
        double affine = 0;
        RegistrationRms(source, m.width, m.height, toFlat, w, h, &affine);
        EXPECT_LT(affine, 1.0);
        // the whole page is kept: its corners are within the result's map
        EXPECT_GE(m.width, w - 2);
        ASSERT_TRUE(DewarpPageByGuides(page, g));
        EXPECT_EQ(page.Width(), m.width);
        EXPECT_EQ(page.Height(), m.height);
    }

    // a photographed flat page: the page's corners, no bend
    const TSlant slant{800, 1100, {{230, 160}, {990, 210}, {1060, 1290}, {150, 1240}}};
    TDewarpGuides g;
    for (int k = 0; k < 4; ++k)
        g.corners[std::size_t(k)] = {slant.corner[k].x, slant.corner[k].y};
    const auto mid = slant.Photo(400, 0);
    g.top.push_back({mid.x, mid.y}); // a point on a straight line changes nothing
    const TGuideMap m = FitGuides(1200, 1400, g);
    ASSERT_TRUE(m.ok) << m.reason;
    EXPECT_TRUE(m.perspective);
    double affine = 0, aspect = 0;
    RegistrationRms(
        [&m](double x, double y) {
            const auto p = m.Source(x, y);
            return TPt{p.x, p.y};
        },
        m.width, m.height, [&](TPt p) { return slant.Page(p); }, 800, 1100, &affine, &aspect);
    EXPECT_LT(affine, 0.5);
    EXPECT_NEAR(aspect, 1.0, 0.08);
}

// Guides that cannot describe a page are refused with the reason, and the
// page is left as it was.
TEST(DewarpGuides, GuidesThatMakeNoSheetAreRefused)
{
    using P = TDewarpModel::TPointD;
    const TDewarpGuides good{{P{50, 40}, P{350, 50}, P{340, 460}, P{60, 450}}, {P{200, 60}}, {P{200, 470}}};
    struct TCase {
        const char* name;
        TDewarpGuides guides;
        const char* reason;
    };
    TDewarpGuides swapped = good;
    std::swap(swapped.corners[0], swapped.corners[1]);
    TDewarpGuides beyond = good;
    beyond.top = {P{420, 55}};
    TDewarpGuides crossing = good;
    crossing.top = {P{200, 520}}; // the top line dips below the bottom one
    TDewarpGuides tiny = good;
    tiny.corners = {P{10, 10}, P{14, 10}, P{14, 14}, P{10, 14}};
    tiny.top.clear();
    tiny.bottom.clear();
    const TCase cases[] = {
        {"corners out of order", swapped, "the corners do not make a quadrilateral in their order"},
        {"a point beyond its corners", beyond, "a point lies beyond the corners of its line"},
        {"lines that cross", crossing, "the guides would fold the page"},
        {"corners on top of each other", tiny, "the corners are too close together"},
    };
    const TVelDIB page = TextPage(400, 500, 13);
    {
        TVelDIB p = page;
        std::string why;
        ASSERT_TRUE(DewarpPageByGuides(p, good, {}, &why)) << why;
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TVelDIB p = page;
        std::string why;
        EXPECT_FALSE(DewarpPageByGuides(p, c.guides, {}, &why));
        EXPECT_EQ(why, c.reason);
        EXPECT_EQ(p.Width(), 400);
        EXPECT_EQ(p.Height(), 500);
        EXPECT_EQ(p.ScanLine(0), page.ScanLine(0)); // not even copied
    }
}

} // namespace

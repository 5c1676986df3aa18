// The view's arithmetic: coordinate mapping, pen and grab sizes, zoom steps,
// the fit, the caption's zoom text, the edge regions and the trim grabs.
#include "app/AppSupport.h"
#include "app/TForm1.h"
#include "dialogs/DialogSupport.h"

#include <gtest/gtest.h>

using namespace korvane_view;

// ViewToPage divides the view coordinate by the zoom and rounds halves to even: 1/2 = 0.5 gives 0,
// 3/2 = 1.5 gives 2, 5/2 = 2.5 gives 2, and -3/2 = -1.5 gives -2. A non-half such as 6/1.2 = 5
// comes out exact.
TEST(ViewMapping, DividesByZoomAndRoundsHalvesToEven)
{
    const struct {
        int view;
        float zoom;
        int page;
    } cases[] = {
        {5, 1.0f, 5}, {1, 2.0f, 0}, {3, 2.0f, 2}, {5, 2.0f, 2},   {7, 2.0f, 4},
        {3, 0.5f, 6}, {0, 1.2f, 0}, {6, 1.2f, 5}, {-3, 2.0f, -2}, {599, 0.25f, 2396},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ViewToPage(c.view, c.zoom), c.page) << c.view << " at " << c.zoom;
    EXPECT_EQ(ScaledSize(5, 0.5f), 2); // 2.5 goes to the even 2
    EXPECT_EQ(ScaledSize(7, 0.5f), 4); // 3.5 goes to 4
}

// The table fixes exact pen and grab sizes at each zoom; a new formula must still produce every
// pair, such as grab 8 at 0.5 and 1 at 3.5.
TEST(ViewMapping, PenWidthAndGrabToleranceFollowTheZoom)
{
    const struct {
        float zoom;
        int pen, grab;
    } cases[] = {
        {1.0f, 1, 4}, {1.2f, 1, 3}, {ZoomedOut(1.0f), 2, 4}, {2.0f, 2, 2}, {0.5f, 3, 8}, {3.5f, 3, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PenWidthFor(c.zoom), c.pen) << c.zoom;
        EXPECT_EQ(GrabToleranceFor(c.zoom), c.grab) << c.zoom;
    }
}

// Each ZoomedIn step multiplies by 1.2, so three steps give 1.728, shown as "1.7".
TEST(ViewZoom, StepsAccumulateInSinglePrecisionAndShowOneDecimal)
{
    float z = 1.0f;
    for (int i = 0; i < 3; ++i)
        z = ZoomedIn(z);
    EXPECT_NEAR(z, 1.728f, 1e-5f);
    EXPECT_EQ(ZoomText(z), QStringLiteral("1.7"));
    EXPECT_EQ(ZoomText(ZoomedOut(1.0f)), QStringLiteral("0.8"));

    // ZoomText shows one decimal with halves going to even: 0.25 gives "0.2" and 0.75 gives "0.8".
    // Whole zooms have no decimal.
    const struct {
        float zoom;
        const char* text;
    } texts[] = {{1.0f, "1"}, {0.8333f, "0.8"}, {1.44f, "1.4"}, {2.0f, "2"}, {0.25f, "0.2"}, {0.75f, "0.8"}};
    for (const auto& t : texts)
        EXPECT_EQ(ZoomText(t.zoom), QString::fromLatin1(t.text)) << t.zoom;
}

TEST(ViewZoom, FitTakesTheSmallerOfTheTwoSidesSteps)
{
    // Height: ten divisions (3400 ... 547), width: seven (2400 ... 668).
    float tenth = 1.0f;
    for (int i = 0; i < 10; ++i)
        tenth = ZoomedOut(tenth);
    // The floats are compared exactly, so the fit must land on the same value as ten chained
    // ZoomedOut steps from 1.0.
    EXPECT_EQ(FitZoom(2400, 3400, 800, 600), tenth);
    EXPECT_NEAR(tenth, 0.1615f, 1e-4f);
    EXPECT_EQ(FitZoom(500, 400, 800, 600), 1.0f); // fits already: no step
    // One pixel too wide costs one whole step.
    EXPECT_EQ(FitZoom(801, 10, 800, 600), ZoomedOut(1.0f));
}

// On a 300 by 300 page the central ninth is open at both ends: x 100 falls outside it and x 199
// falls inside.
TEST(ViewRegions, EdgeRegionSplitsThePageIntoNinthAndFourTriangles)
{
    const struct {
        int x, y, region;
    } cases[] = {
        {150, 150, 0}, {150, 10, 1},  {150, 290, 2},
        {10, 150, 3},  {290, 150, 4}, {100, 150, 3}, // on the central ninth's border: outside (strict)
        {199, 150, 0}, {200, 150, 4},
    };
    // Regions 1 to 4 are top, bottom, left and right, as the cases beside the central ninth show.
    for (const auto& c : cases)
        EXPECT_EQ(EdgeRegion(c.x, c.y, 300, 300, 256), c.region) << c.x << "," << c.y;
    // A tall page (aspect 512): the diagonals are steeper.
    EXPECT_EQ(EdgeRegion(90, 100, 100, 200, 512), 4);
    EXPECT_EQ(EdgeRegion(90, 190, 100, 200, 512), 2);
}

TEST(ViewRegions, DragKindByPressPosition)
{
    const TRect f{100, 100, 200, 200};
    const struct {
        int x, y, kind;
    } cases[] = {
        {150, 150, dkMove},        {150, 102, dkTop},     {150, 198, dkBottom},   {102, 150, dkLeft},
        {198, 150, dkRight},       {101, 101, dkTopLeft}, {199, 99, dkTopRight},  {100, 200, dkBottomLeft},
        {203, 197, dkBottomRight}, {500, 100, dkTop},     {150, 900, dkNewFrame}, {50, 50, dkNewFrame},
        {104, 150, dkLeft}, // on the tolerance band's inner edge: not inside yet
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseDragKind(f, TPoint{c.x, c.y}, 4), c.kind) << c.x << "," << c.y;
}

// Each Windows "description|patterns" pair becomes "description (patterns)", with the patterns
// separated by spaces and the pairs joined by ";;". The description's own bracketed list is
// replaced by the pattern list.
TEST(AppSupport, FiltersInQtForm)
{
    using korvane_app::QtFilterFromWindows;
    EXPECT_EQ(QtFilterFromWindows(QStringLiteral("画像ﾌｧｲﾙ(*.jpg,*.bmp,*.png)|*.bmp;*.jpeg;*.jpg;*.png")),
              QStringLiteral("画像ﾌｧｲﾙ (*.bmp *.jpeg *.jpg *.png)"));
    EXPECT_EQ(
        QtFilterFromWindows(QStringLiteral("PNG file(*.png)|*.png|JPEG File(*.jpg)|*.jpg|BITMAP file (*.bmp)|*.bmp")),
        QStringLiteral("PNG file (*.png);;JPEG File (*.jpg);;BITMAP file (*.bmp)"));
}

TEST(AppSupport, NamesAndExtensions)
{
    using namespace korvane_app;
    EXPECT_EQ(ReplaceExtension(QStringLiteral("/s/p001.jpg"), QStringLiteral(".png")), QStringLiteral("/s/p001.png"));
    EXPECT_EQ(ReplaceExtension(QStringLiteral("/s/p001"), QStringLiteral(".png")), QStringLiteral("/s/p001.png"));
    // A dot in a folder name is not taken as an extension, so the new one is appended.
    EXPECT_EQ(ReplaceExtension(QStringLiteral("/s.d/p001"), QStringLiteral(".bmp")), QStringLiteral("/s.d/p001.bmp"));
    EXPECT_EQ(FolderOf(QStringLiteral("/p.jpg")), QStringLiteral("/"));
    for (const char* yes : {"a.JPG", "b.jpeg", "c.Png", "/x/d.bmp"})
        EXPECT_TRUE(HasImageExtension(QString::fromLatin1(yes))) << yes;
    // The check is case-blind and looks only at the last extension of the file name itself.
    for (const char* no : {"c.gif", "jpg", "/x.jpg/readme", "e.jpg.txt"})
        EXPECT_FALSE(HasImageExtension(QString::fromLatin1(no))) << no;
}

// The one-click deskew guides below zoom 1: never wider than one screen
// pixel, never closer than two (at zoom 0.13 they used to paint the page red).
TEST(ViewGuides, AtSmallZoomTheyStayThinAndApart)
{
    const std::vector<TLineSegment> all = GuideLines(2000, 3000, TPoint{100, 1});
    for (float zoom : {1.0f, 0.5f, 0.2f, 0.13f, 0.05f}) {
        SCOPED_TRACE(zoom);
        const int pen = korvane_view::GuidePenWidth(zoom);
        EXPECT_GE(pen, 1);
        // The pen times the zoom gives the guide's width on screen, which must stay at most one
        // pixel.
        EXPECT_LE(double(pen) * zoom, 1.0 + 1e-6);
        const std::vector<TLineSegment> shown = korvane_view::ShownGuides(all, zoom);
        ASSERT_FALSE(shown.empty());
        // Only segments starting at x 0 are compared, by their y values, to measure the spacing
        // between guides.
        std::vector<int> starts;
        for (const TLineSegment& s : shown)
            if (s.from.x == 0)
                starts.push_back(s.from.y);
        for (std::size_t i = 1; i < starts.size(); ++i)
            EXPECT_GE(double(starts[i] - starts[i - 1]) * zoom, 2.0);
        // From zoom 0.2 up, no guide is thinned out.
        if (zoom >= 0.2f) {
            EXPECT_EQ(shown.size(), all.size());
        }
    }
    EXPECT_EQ(korvane_view::GuidePenWidth(2.0f), korvane_view::PenWidthFor(2.0f));
}

// The deskew question goes where it does not cover the clicked spot.
TEST(ViewGuides, TheQuestionBoxKeepsClearOfTheClickedSpot)
{
    const QRect screen(0, 0, 1600, 1200);
    const QSize box(400, 150);
    for (QPoint spot : {QPoint(800, 600), QPoint(10, 10), QPoint(800, 1150), QPoint(1590, 600), QPoint(800, 80)}) {
        const QPoint at = PlaceAwayFrom(box, screen, spot);
        const QRect placed(at, box);
        EXPECT_TRUE(screen.contains(placed)) << spot.x() << "," << spot.y();
        // The 50-pixel margin keeps the clicked spot clear of the box's edges as well as its
        // inside.
        EXPECT_FALSE(placed.adjusted(-50, -50, 50, 50).contains(spot)) << spot.x() << "," << spot.y();
    }
}

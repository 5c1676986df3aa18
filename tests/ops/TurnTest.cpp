// Quarter turns and the eight EXIF orientations against a per-pixel
// definition of each.
#include "ops/Turn.h"

#include "OpsTestUtil.h"
#include "image/Geometry.h"
#include "image/VelDIB.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

using opstest::RandomPage;

// The stored pixel that result pixel (x, y) shows, for a W x H page, written
// out once per orientation as the EXIF standard describes it.
TPoint Source(int orientation, int x, int y, int W, int H)
{
    switch (orientation) {
    case 2: // mirrored left-right
        return {W - 1 - x, y};
    case 3: // half a turn
        return {W - 1 - x, H - 1 - y};
    case 4: // mirrored top-bottom
        return {x, H - 1 - y};
    case 5: // mirrored along the main diagonal
        return {y, x};
    case 6: // a quarter turn right: the result's top row is the source's left column, read upwards
        return {y, H - 1 - x};
    case 7: // mirrored along the other diagonal
        return {W - 1 - y, H - 1 - x};
    case 8: // a quarter turn left: the result's top row is the source's right column, read downwards
        return {W - 1 - y, x};
    default:
        return {x, y};
    }
}

TEST(Turn, EveryOrientationMovesEachPixelWhereItsDefinitionSays)
{
    // Wider than a band of rows, taller than one, odd sizes.
    for (auto [W, H] : {std::pair{7, 5}, std::pair{37, 53}}) {
        const TVelDIB page = RandomPage(W, H, 11);
        for (int o = 0; o <= 9; ++o) {
            SCOPED_TRACE(testing::Message() << W << "x" << H << " orientation " << o);
            TVelDIB turned = page;
            OrientAsExif(turned, o);
            const bool swap = o >= 5 && o <= 8;
            ASSERT_EQ(turned.Width(), swap ? H : W);
            ASSERT_EQ(turned.Height(), swap ? W : H);
            int wrong = 0;
            for (int y = 0; y < turned.Height(); ++y)
                for (int x = 0; x < turned.Width(); ++x) {
                    const TPoint s = Source(o, x, y, W, H);
                    wrong += turned.GetPixels(x, y) != page.GetPixels(s.x, s.y);
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(Turn, QuarterTurnsAreTheirOrientationsAndFourMakeAWhole)
{
    const TVelDIB page = RandomPage(23, 17, 4);
    const std::pair<int, int> cases[] = {{1, 6}, {2, 3}, {3, 8}, {-1, 8}, {5, 6}};
    for (auto [quarters, orientation] : cases) {
        TVelDIB a = page, b = page;
        TurnPage(a, quarters);
        OrientAsExif(b, orientation);
        EXPECT_EQ(opstest::FirstDifference(a, b), std::make_pair(-1, -1)) << quarters;
    }
    TVelDIB round = page;
    for (int i = 0; i < 4; ++i)
        TurnPage(round, 1);
    EXPECT_EQ(opstest::FirstDifference(round, page), std::make_pair(-1, -1));
}

TEST(Turn, APageOfAnotherDepthIsRefusedUnchanged)
{
    TVelDIB gray = TVelDIB::Blank(6, 4, 8);
    EXPECT_THROW(OrientAsExif(gray, 6), EVelDIBBadDIBType);
    EXPECT_EQ(gray.Width(), 6);
}

} // namespace

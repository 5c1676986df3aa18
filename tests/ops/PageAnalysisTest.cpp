// The paper estimate every analysis measures against and the operations that
// add page area fill with.
#include "ops/PageAnalysis.h"

#include "support/SyntheticPages.h"

#include <gtest/gtest.h>

namespace
{

using namespace synth;

TEST(PaperEstimate, GivesThePapersColourWhateverLiesOnIt)
{
    const TColor cream = RGBColor(236, 226, 196);
    struct {
        const char* what;
        TVelDIB page;
    } cases[] = {
        {"blank paper", Paper(300, 400, cream)},
        {"text",
         [&] {
             TVelDIB p = Paper(600, 800, cream);
             DrawText(p, {60, 60, 540, 740}, {}, 3);
             return p;
         }()},
        // A dark surround round a third of the page and a picture over
        // another third: the paper is still its lightest broad part.
        {"surround and picture",
         [&] {
             TVelDIB p = Paper(600, 800, GrayColor(15));
             Fill(p, {100, 100, 600, 800}, cream);
             DrawPicture(p, {150, 150, 550, 450}, 4);
             return p;
         }()},
        {"noisy",
         [&] {
             TVelDIB p = Paper(600, 800, cream);
             DrawText(p, {60, 60, 540, 740}, {}, 5);
             AddNoise(p, 6, 2);
             return p;
         }()},
    };
    for (const auto& c : cases) {
        const TPaperEstimate paper = EstimatePaper(c.page);
        EXPECT_NEAR(RedOf(paper.colour), 236, 3) << c.what;
        EXPECT_NEAR(GreenOf(paper.colour), 226, 3) << c.what;
        EXPECT_NEAR(BlueOf(paper.colour), 196, 3) << c.what;
        // The level is the 90th percentile: the paper's own, or a little
        // above it where noise spreads the paper's levels.
        EXPECT_GE(paper.level, Luma(cream) - 1) << c.what;
        EXPECT_LE(paper.level, Luma(cream) + 10) << c.what;
    }
    // A page with no paper at all still gives its lightest broad level.
    EXPECT_EQ(EstimatePaper(Paper(50, 50, GrayColor(40))).colour, GrayColor(40));
    EXPECT_THROW(EstimatePaper(TVelDIB::Blank(8, 8, 8)), EVelDIBError);
}

} // namespace

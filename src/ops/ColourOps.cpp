#include "ops/ColourOps.h"

#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/RedPlane.h"

#include <vector>

void GrayscalePage(TVelDIB& page, bool dropRed, TPageClass& cls)
{
    Require24Bit(page, "GrayscalePage");
    const auto rows = WriteRows(page);
    const int w = page.Width();
    // Red alone goes through a plane that stays in the first-level cache;
    // either way taking the channels apart and spreading the gray again are
    // byte shuffles, and each row is read and written once from memory.
    ParallelRows(page.Height(), [&](int a, int b) {
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(w));
        ForRowsInMemoryOrder(rows, a, b, [&](int y) {
            std::uint8_t* row = rows[std::size_t(y)];
            if (dropRed) {
                RedPlaneOfRow(row, plane.data(), w);
                GrayFromPlane(plane.data(), row, 0, w);
            } else {
                LumaGrayRow(row, w);
            }
        });
    });
    cls.ColourPage = false;
    cls.BitsNeeded = 8;
}

void GrayPlusRedPage(TVelDIB& page)
{
    Require24Bit(page, "GrayPlusRedPage");
    const auto rows = WriteRows(page);
    const int w = page.Width();
    ParallelRows(page.Height(), [&](int a, int b) {
        ForRowsInMemoryOrder(rows, a, b, [&](int y) { GrayPlusRedRow(rows[std::size_t(y)], w); });
    });
}

#include "ops/ColourOps.h"

#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/RedPlane.h"

#include <array>

void GrayscalePage(TVelDIB& page, bool dropRed, TPageClass& cls)
{
    Require24Bit(page, "GrayscalePage");
    const auto rows = WriteRows(page);
    const int w = page.Width();
    // Red alone is the table lookup of the levels with every level kept as it
    // is; either way each row is read and written once from memory.
    std::array<std::uint8_t, 256> same{};
    for (int c = 0; c < 256; ++c)
        same[std::size_t(c)] = std::uint8_t(c);
    ParallelRows(page.Height(), [&](int a, int b) {
        ForRowsInMemoryOrder(rows, a, b, [&](int y) {
            if (dropRed)
                LookUpGrayRow(same.data(), -1, rows[std::size_t(y)], w);
            else
                LumaGrayRow(rows[std::size_t(y)], w);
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

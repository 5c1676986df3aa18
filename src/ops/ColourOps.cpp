#include "ops/ColourOps.h"

#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"

namespace {

// Pixels are B, G, R bytes in the stored rows.
KORVANE_ROW_KERNEL void LumaRow(std::uint8_t* p, int width)
{
    for (int x = 0; x < width; ++x, p += 3) {
        const unsigned v = (77u * p[2] + 150u * p[1] + 29u * p[0]) >> 8;
        p[0] = p[1] = p[2] = std::uint8_t(v);
    }
}

KORVANE_ROW_KERNEL void RedRow(std::uint8_t* p, int width)
{
    for (int x = 0; x < width; ++x, p += 3)
        p[0] = p[1] = p[2];
}

KORVANE_ROW_KERNEL void GrayPlusRedRow(std::uint8_t* p, int width)
{
    for (int x = 0; x < width; ++x, p += 3) {
        const unsigned v = (215u * p[1] + 41u * p[0]) >> 8;
        const unsigned r = p[2];
        p[0] = p[1] = std::uint8_t(v);
        p[2] = std::uint8_t(r > v ? r : v);
    }
}

} // namespace

void GrayscalePage(TVelDIB& page, bool dropRed, TPageClass& cls)
{
    Require24Bit(page, "GrayscalePage");
    const auto rows = WriteRows(page);
    const int w = page.Width();
    ParallelRows(page.Height(), [&](int a, int b) {
        for (int y = a; y < b; ++y) {
            if (dropRed)
                RedRow(rows[std::size_t(y)], w);
            else
                LumaRow(rows[std::size_t(y)], w);
        }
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
        for (int y = a; y < b; ++y)
            GrayPlusRedRow(rows[std::size_t(y)], w);
    });
}

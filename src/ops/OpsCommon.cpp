/*
 * Checks a page's pixel format, and returns row pointers to read or write it, which the page
 * operations use.
 */
#include "ops/OpsCommon.h"

#include <string>

void Require24Bit(const TVelDIB& page, const char* operation)
{
    if (page.BitCount() != 24 || page.Compression() != BI_RGB)
        throw EVelDIBBadDIBType(std::string(operation) + ": Bad DIB Type");
}

std::vector<const std::uint8_t*> ReadRows(const TVelDIB& page)
{
    std::vector<const std::uint8_t*> rows(std::size_t(page.Height()));
    for (int y = 0; y < page.Height(); ++y)
        rows[std::size_t(y)] = page.ScanLine(y);
    return rows;
}

std::vector<std::uint8_t*> WriteRows(TVelDIB& page)
{
    // Makes the store private before any pointer is taken, so the writable pointers all point into
    // the page's own copy.
    page.MakeUnique();
    std::vector<std::uint8_t*> rows(std::size_t(page.Height()));
    for (int y = 0; y < page.Height(); ++y)
        rows[std::size_t(y)] = page.MutableScanLine(y);
    return rows;
}

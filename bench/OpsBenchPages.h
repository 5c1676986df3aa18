// The benchmark pages of BenchPages.h, built once per run, and a raw dump of
// them so a peer library can load exactly the same pixels.
#pragma once

#include "BenchPages.h"

#include <cstdio>
#include <string>

namespace benchpages
{

inline const TVelDIB& GrayA4()
{
    static const TVelDIB page = MakeGrayA4Page600();
    return page;
}

inline const TVelDIB& ColourA4()
{
    static const TVelDIB page = MakeColourA4Page400();
    return page;
}

// Top row first, raw B, G, R bytes, no row padding.
inline bool DumpRaw(const TVelDIB& page, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    const std::size_t n = std::size_t(3 * page.Width());
    for (int y = 0; y < page.Height() && ok; ++y)
        ok = std::fwrite(page.ScanLine(y), 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

} // namespace benchpages

// libFuzzer target for the PNG reader.  A picture that decodes is written
// again with our encoder and must read back to the same pixels.
#include "image/ImageFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TVelDIB page;
    try {
        page = DecodePngMemory(data, size);
    } catch (const std::exception&) {
        return 0;
    }
    if (page.PixelFormat() != TPixelFormat::pf24Bit)
        __builtin_trap();
    ClassifyPage(page);
    if (std::int64_t(page.Width()) * page.Height() <= 1 << 16) {
        const std::vector<std::uint8_t> again = EncodePng(page, int(size % 11) - 1, false);
        const TVelDIB back = DecodePngMemory(again.data(), again.size());
        if (back.Width() != page.Width() || back.Height() != page.Height())
            __builtin_trap();
        for (int y = 0; y < page.Height(); ++y)
            if (std::memcmp(back.ScanLine(y), page.ScanLine(y), std::size_t(page.Width()) * 3) != 0)
                __builtin_trap();
    }
    return 0;
}

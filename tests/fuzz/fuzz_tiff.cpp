// libFuzzer target for the TIFF reader: any input either reads or raises an
// error; every page that reads is a 24-bit page, and a black-and-white one
// survives the G4 coding the PDF writer uses.
#include "formats/TiffCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        // Pages of at most 4 M pixels, so a legal but huge page stays below
        // the fuzzer's memory limit.
        TTiffReader reader(data, size, std::int64_t(1) << 22);
        const int pages = reader.PageCount();
        for (int i = 0; i < pages && i < 3; ++i) {
            TTiffPage p;
            try {
                p = reader.ReadPage(i);
            } catch (const EVelDIBError&) {
                continue;
            }
            if (p.page.PixelFormat() != TPixelFormat::pf24Bit)
                __builtin_trap();
            if (IsBilevelPage(p.page)) {
                const std::vector<std::uint8_t> g4 = EncodeCcittG4(p.page);
                const TVelDIB back = DecodeCcitt(g4.data(), g4.size(), p.page.Width(), p.page.Height(), -1, false);
                for (int y = 0; y < back.Height(); ++y)
                    if (std::memcmp(back.ScanLine(y), p.page.ScanLine(y), std::size_t(back.Width()) * 3) != 0)
                        __builtin_trap();
            }
        }
    } catch (const EVelDIBError&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}

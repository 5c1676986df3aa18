// libFuzzer target for the JPEG reader: any input either decodes to a sane
// picture or raises an exception; nothing else (no crash, no leak, no huge
// allocation beyond the size rules).
#include "image/ImageFiles.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        TVelDIB page = DecodeJpegMemory(data, size);
        if (page.Width() < 1 || page.Height() < 1 || (page.BitCount() != 8 && page.BitCount() != 24))
            __builtin_trap();
        page.SetPixelFormat(TPixelFormat::pf24Bit);
        const TPageClass cls = ClassifyPage(page);
        if (cls.BitsNeeded != 4 && cls.BitsNeeded != 8 && cls.BitsNeeded != 24)
            __builtin_trap();
    } catch (const std::exception&) {
    }
    return 0;
}

// libFuzzer target for the BMP reader: any input either loads or raises an
// image error; what loads must convert to 24 bits, write and read back.
#include "image/VelDIB.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TVelDIB page;
    try {
        // Through a stream: the stream reader's own length handling is covered too.
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        page.LoadFromStream(in);
    } catch (const EVelDIBError&) {
        return 0;
    }
    try {
        TDecodedBitmap decoded;
        page.AssignTo(decoded);
        page.SetPixelFormat(TPixelFormat::pf24Bit);
    } catch (const EVelDIBInvalidDIB&) {
        return 0; // bad RLE data
    } catch (const EVelDIBInvalidDIBPara&) {
        return 0;
    }
    const std::vector<std::uint8_t> written = page.SaveToMemory();
    TVelDIB again;
    again.LoadFromMemory(written.data(), written.size());
    if (again.SaveToMemory() != written)
        std::abort();
    if (std::int64_t(page.Width()) * page.Height() <= 1 << 16) {
        page.SetPixelFormat(TPixelFormat::pf8Bit);
        page.SetPixelFormat(TPixelFormat::pf24Bit);
        page.SetPixelFormat(TPixelFormat::pf4Bit);
    }
    return 0;
}

// libFuzzer target for the PDF reader: any input either reads or raises an
// error; pages are read at a low resolution and within a small page limit,
// so rendering stays quick.  qpdf and poppler read files, so each input goes
// through one file of this process.
#include "formats/PdfReader.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString path = QStringLiteral("/tmp/korvane-fuzz-pdf-%1.pdf").arg(::getpid());
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        TPdfReader reader(path, std::int64_t(1) << 20);
        for (int i = 0; i < reader.PageCount() && i < 2; ++i) {
            try {
                const TPdfPage p = reader.ReadPage(i, 18);
                if (p.page.PixelFormat() != TPixelFormat::pf24Bit)
                    __builtin_trap();
            } catch (const EVelDIBError&) {
            }
        }
    } catch (const EVelDIBError&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}

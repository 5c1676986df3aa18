// libFuzzer target for the archive reader: any input either lists and reads
// or raises an error, within the limits it is given.  libarchive reads
// files, so each input goes through one file of this process.
#include "formats/ArchiveReader.h"
#include "image/VelDIB.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString path = QStringLiteral("/tmp/korvane-fuzz-archive-%1.cbz").arg(::getpid());
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    TArchiveLimits limits;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 4 << 20;
    limits.maxEntries = 1000;
    try {
        TArchiveReader reader(path, limits);
        for (const QString& entry : reader.Images())
            if (std::int64_t(reader.Read(entry).size()) > limits.maxEntryBytes)
                __builtin_trap();
    } catch (const EVelDIBError&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}

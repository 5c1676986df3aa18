// Page size limits and the texts of refusals that the user acts on: the size
// asked for and the limit, memory that is not there, a file that cannot be
// written to the end.
#include "image/ImageFiles.h"
#include "image/VelDIBStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{

std::string OutOfResourcesText(int w, int h)
{
    try {
        TVelDIB::Blank(w, h, 24);
    } catch (const EOutOfResources& e) {
        return e.what();
    }
    return "no refusal";
}

#if !defined(__SANITIZE_ADDRESS__)
// Virtual memory of this process in bytes (VmSize).
long long VirtualSize()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long long kb = 0;
    while (status >> key) {
        if (key == "VmSize:" && status >> kb)
            return kb * 1024;
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// In a child process: caps the address space a little above what is in use
// and asks for a 1.2 GB page.
[[noreturn]] void AskForAPageBeyondTheAddressSpace()
{
    const rlim_t cap = rlim_t(VirtualSize() + (256LL << 20));
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    std::fputs(OutOfResourcesText(20000, 20000).c_str(), stderr);
    std::exit(0);
}
#endif

// In a child process: writes a 60 kB BMP under a 4 kB file size limit.
[[noreturn]] void WriteBmpPastTheFileSizeLimit(const QString& path)
{
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    TVelDIB page = TVelDIB::Blank(200, 100, 24);
    try {
        WriteBmpFile(page, path, 24);
    } catch (const std::exception& e) {
        std::fputs(e.what(), stderr);
        std::exit(QFile::exists(path) ? 2 : 0);
    }
    std::exit(1);
}

} // namespace

TEST(PageLimits, ASideOrAPixelCountBeyondTheLimitsIsRefusedNamingBoth)
{
    EXPECT_NO_THROW(CheckImageSize(32768, 32768)); // 2^30 pixels, a 1200-dpi A3 scan is 278 M
    EXPECT_NO_THROW(CheckImageSize(14032, 19843));
    EXPECT_THROW(CheckImageSize(32768, 32769), EOutOfResources);
    EXPECT_EQ(OutOfResourcesText(70000, 1),
              "GetMemory: Cannot Make File Mapping Object (70000 x 1 pixels; a page may have at most 65535 pixels a "
              "side and 1073741824 pixels in all)");
    EXPECT_EQ(OutOfResourcesText(40000, 30000),
              "GetMemory: Cannot Make File Mapping Object (40000 x 30000 pixels; a page may have at most 65535 "
              "pixels a side and 1073741824 pixels in all)");
}

// A page within the limits that the memory cannot hold is refused with what
// it needs, never left to the kernel to end the program.
TEST(PageLimits, APageThatDoesNotFitInMemoryIsRefusedWithWhatItNeeds)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves its own memory beyond any address-space limit";
#else
    EXPECT_EXIT(
        AskForAPageBeyondTheAddressSpace(), ::testing::ExitedWithCode(0),
        "^GetMemory: Cannot Make File Mapping Object \\(a 20000 x 20000 page of 24 bits per pixel needs 1145 MiB");
#endif
}

// A BMP write that fails half way names the file and the system's reason
// after the writer's own text, and leaves no file behind.
TEST(PageLimits, ABmpWriteThatFailsNamesThePathAndTheReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.bmp"));
    EXPECT_EXIT(WriteBmpPastTheFileSizeLimit(path), ::testing::ExitedWithCode(0),
                "^TVelDIB.SaveToStream: Write Error \\(cannot write .*/page.bmp: .+\\)$");
}

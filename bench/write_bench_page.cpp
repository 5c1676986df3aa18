// Writes the benchmarks' 600-dpi gray A4 page (4960 x 7016) as a gray JPEG of
// quality 80, for the script benchmarks that run whole programs on files.
//
//   korvane_bench_page OUT.jpg
#include "BenchPages.h"
#include "image/ImageFiles.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane_bench_page OUT.jpg\n");
        return 2;
    }
    try {
        WriteJpegFile(benchpages::MakeGrayA4Page600(), QString::fromLocal8Bit(argv[1]), 80, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

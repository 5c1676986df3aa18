/*
 * Sums MemAvailable and SwapFree from /proc/meminfo, turning their kibibyte values into bytes;
 * gives -1 off Linux or when either line is missing.
 */
#include "platform/Memory.h"

#include <fstream>
#include <string>

std::int64_t AvailableMemoryBytes()
{
#if defined(__linux__)
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::int64_t value = 0, total = 0;
    int found = 0;
    // Reading stops once both lines are found; a line that does not start with a key and a number
    // ends the stream, and the answer is then -1.
    while (found < 2 && meminfo >> key >> value) {
        if (key == "MemAvailable:" || key == "SwapFree:") {
            total += value * 1024;
            ++found;
        }
        meminfo.ignore(1 << 10, '\n');
    }
    return found == 2 ? total : -1;
#else
    return -1;
#endif
}

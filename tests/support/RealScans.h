// Loading the real scans the repository holds (see TestData.h).
#pragma once

#include "TestData.h"
#include "image/ImageFiles.h"
#include "image/VelDIB.h"

namespace testdata
{

// The scan as the window loads it (24-bit); a scan that cannot be read fails
// the test with the reader's message, since the repository always holds it.
inline TVelDIB LoadRealScan(const char* relative)
{
    TVelDIB page;
    ReadPageFile(RealScan(relative), page);
    return page;
}

} // namespace testdata

// Stand-ins for image-layer functions while their implementations are not
// part of this tree.  Each disappears as soon as the image library's own
// source is present, so the tests then run against the real ones.
#include "image/ImageFiles.h"
#include "image/VelDIBCanvas.h"

#include <stdexcept>

#if !__has_include("../../src/image/VelDIBCanvas.cpp")
QString ResolveFontFamily(const QString& name)
{
    return name;
}
#endif

#if !__has_include("../../src/image/ImageFiles.cpp")
void ReadPageFile(const QString&, TVelDIB&)
{
    throw std::runtime_error("ReadPageFile: not available in this test");
}

bool IsSupportedBmp(const QString&)
{
    return false;
}
#endif

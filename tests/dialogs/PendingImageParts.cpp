// Stand-ins for image-layer functions whose implementations live in
// files this test does not otherwise need.  They are weak: wherever the
// image library's own definitions are linked in, those win.
#include "image/ImageFiles.h"
#include "image/VelDIBCanvas.h"

#include <stdexcept>

__attribute__((weak)) QString ResolveFontFamily(const QString& name)
{
    return name;
}

__attribute__((weak)) void ReadPageFile(const QString&, TVelDIB&)
{
    throw std::runtime_error("ReadPageFile: not available in this test");
}

__attribute__((weak)) bool IsSupportedBmp(const QString&)
{
    return false;
}

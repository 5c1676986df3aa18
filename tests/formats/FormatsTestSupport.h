// Pages and fixture files for the format tests: libtiff, libarchive and qpdf
// write the fixtures, so each test shows what it feeds the readers.
#pragma once

#include "image/CodecTestSupport.h"
#include "image/ImageFiles.h"
#include "image/VelDIB.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace formatstest
{

using codectest::Bytes;
using codectest::MakePage;
using codectest::PixelAt;
using codectest::SamePixels;

// Black text-like marks on white: every pixel pure black or pure white.
inline TVelDIB BilevelPage(int w, int h, int seed = 1)
{
    return MakePage(w, h, [&](int x, int y) {
        const bool ink =
            ((x / 3 + y / 5 + seed) % 7 == 0) || ((x * 7 + y * 3 + seed) % 29 == 0) || (y % 37 == seed % 37);
        return ink ? TColor(clBlack) : TColor(clWhite);
    });
}

// Gray levels of every value, in gradients and noise.
inline TVelDIB GrayPage(int w, int h, int seed = 1)
{
    return MakePage(w, h, [&](int x, int y) { return GrayColor((x * 3 + y * 5 + seed * 17 + (x * y) % 11) & 0xFF); });
}

inline TVelDIB ColourPage(int w, int h, int seed = 1)
{
    return MakePage(w, h, [&](int x, int y) {
        return RGBColor((x * 5 + seed) & 0xFF, (y * 3 + x) & 0xFF, (x * y + seed * 31) & 0xFF);
    });
}

inline Bytes ReadBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return Bytes(b.begin(), b.end());
}

inline void WriteBytes(const QString& path, const Bytes& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

// The largest difference of any channel of any pixel (the pages must have
// the same size).
inline int MaxDifference(const TVelDIB& a, const TVelDIB& b)
{
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y) {
        const std::uint8_t* p = a.ScanLine(y);
        const std::uint8_t* q = b.ScanLine(y);
        for (int i = 0; i < a.Width() * 3; ++i)
            worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
    return worst;
}

// The gray page a gray writer stores: every pixel its Luma.
inline TVelDIB LumaOf(const TVelDIB& page)
{
    return MakePage(page.Width(), page.Height(), [&](int x, int y) { return GrayColor(Luma(PixelAt(page, x, y))); });
}

} // namespace formatstest

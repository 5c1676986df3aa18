// korvane-cli orient: the EXIF orientation of a photo and the quarter turns,
// chained with "+" like every other operation.
#include "image/ImageFiles.h"
#include "ops/Turn.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <vector>

namespace
{

// The tool under test, started once per call.
const QString kCli = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");

// The function returns -1 on a timeout and -2 on a crash. Standard error is collected only when
// err is given.
int RunCli(const QStringList& args, QString* err = nullptr)
{
    QProcess p;
    p.start(kCli, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

// Red rises along x and green along y, so every quarter turn gives a different pixel layout. A
// 40×24 page also shows a quarter turn in its width.
TVelDIB Stripes(int w, int h)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            page.SetPixels(x, y, int(RGBColor(x * 255 / w, y * 255 / h, 40)));
    return page;
}

// The page as a PNG with an EXIF segment can only be a JPEG: a JPEG written
// by the program gets the segment spliced in after its start marker.
void WriteJpegWithOrientation(const TVelDIB& page, const QString& path, int orientation)
{
    // The encoded stream is only spliced, never decoded again here, so the pixels stay those of
    // the program's own JPEG.
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(page, 95, false);
    // The segment's bytes are fixed except for one, which takes the orientation passed in.
    const std::uint8_t app1[] = {0xFF,
                                 0xE1,
                                 0x00,
                                 34,
                                 'E',
                                 'x',
                                 'i',
                                 'f',
                                 0,
                                 0,
                                 'I',
                                 'I',
                                 42,
                                 0,
                                 8,
                                 0,
                                 0,
                                 0,
                                 1,
                                 0,
                                 0x12,
                                 0x01,
                                 3,
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,
                                 std::uint8_t(orientation),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The two-byte start marker is written first, then the segment, then the rest of the stream.
    f.write(reinterpret_cast<const char*>(jpeg.data()), 2);
    f.write(reinterpret_cast<const char*>(app1), sizeof app1);
    f.write(reinterpret_cast<const char*>(jpeg.data()) + 2, qint64(jpeg.size()) - 2);
}

TEST(CliOrient, TurnsByExifOrByQuarters)
{
    QTemporaryDir dir;
    const TVelDIB page = Stripes(40, 24);
    const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
    WriteJpegWithOrientation(page, photo, 6);
    TVelDIB decoded;
    ReadPageFile(photo, decoded); // loading never applies the orientation
    // A width of 40 shows the decoded page is still as stored, so it can serve as the base that
    // every expected result is built from.
    ASSERT_EQ(decoded.Width(), 40);

    const struct {
        QStringList op;
        // The expected page is built with OrientAsExif from the same decoded pixels. The cases
        // hold that orient 90 matches 6, 180 matches 3 and 270 matches 8, and that 90 followed by
        // 270 matches 1, the page left unturned.
        int orientation; // what the result must equal
    } cases[] = {
        {{QStringLiteral("orient"), QStringLiteral("exif")}, 6},
        {{QStringLiteral("orient"), QStringLiteral("90")}, 6},
        {{QStringLiteral("orient"), QStringLiteral("180")}, 3},
        {{QStringLiteral("orient"), QStringLiteral("270")}, 8},
        {{QStringLiteral("orient"), QStringLiteral("90"), QStringLiteral("+"), QStringLiteral("orient"),
          QStringLiteral("270")},
         1},
    };
    for (const auto& c : cases) {
        const QString out = dir.filePath(QStringLiteral("out.png"));
        QFile::remove(out);
        ASSERT_EQ(RunCli(c.op + QStringList{photo, out}), 0) << c.op.join(' ').toStdString();
        TVelDIB expected = decoded, got;
        OrientAsExif(expected, c.orientation);
        ReadPageFile(out, got);
        // Stopping on a width mismatch keeps the pixel loop from comparing pages of different
        // shapes.
        ASSERT_EQ(got.Width(), expected.Width()) << c.op.join(' ').toStdString();
        int wrong = 0;
        for (int y = 0; y < got.Height(); ++y)
            for (int x = 0; x < got.Width(); ++x)
                wrong += got.GetPixels(x, y) != expected.GetPixels(x, y);
        EXPECT_EQ(wrong, 0) << c.op.join(' ').toStdString();
    }
    QString err;
    // An angle other than the listed ones is refused as a bad argument, with a message naming the
    // accepted values.
    EXPECT_EQ(
        RunCli({QStringLiteral("orient"), QStringLiteral("45"), photo, dir.filePath(QStringLiteral("x.png"))}, &err),
        2);
    EXPECT_TRUE(err.contains(QStringLiteral("exif, 90, 180 or 270"))) << err.toStdString();
}

} // namespace

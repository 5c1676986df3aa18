/*
 * Checks the image file layer: page classification, BMP detection, reading chosen by file
 * extension, replace-on-success writing of PNG, JPEG and BMP, and the combined read-and-write-PNG
 * conversion. Pages are built in memory with MakePage, written into a QTemporaryDir and then read
 * back. Results are compared by pixels, by the full BMP bytes, or by PNG chunks with tIME removed.
 * ClassifyOracle computes the classification a second, independent way, and both fixed and random
 * pages are checked against it. The failure cases use truncated files, missing folders and a
 * lowered RLIMIT_FSIZE, and confirm that the old file and the caller's page stay as they were and
 * that no temporary file remains.
 */
#include "image/ImageFiles.h"

#include "image/BmpTestUtil.h"
#include "image/CodecTestSupport.h"
#include "support/RealScans.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <sys/resource.h>

using namespace codectest;

namespace
{

// An ASSERT here only returns from this helper, so the calling test goes on even when the file
// could not be opened.
void WriteBytes(const QString& path, const Bytes& b)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
}

// A file that cannot be opened reads as empty bytes.
Bytes ReadBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray a = f.readAll();
    return Bytes(a.begin(), a.end());
}

// The classification exactly as described: column by column over every
// third column and row, a linear table that stops at 257 entries.
TPageClass ClassifyOracle(const TVelDIB& page)
{
    bool colour = false;
    // The table is seeded with pixel (0,0), which is also the first pixel sampled, so that colour
    // is never added twice.
    std::vector<TColor> table{PixelAt(page, 0, 0)};
    // x is the outer loop and y the inner one, both in steps of 3; a 10x10 page samples x and y in
    // {0, 3, 6, 9}, which is 16 pixels.
    for (int x = 0; x <= page.Width() - 1; x += 3)
        for (int y = 0; y <= page.Height() - 1; y += 3) {
            const TColor c = PixelAt(page, x, y);
            if (!colour && (RedOf(c) != GreenOf(c) || RedOf(c) != BlueOf(c)))
                colour = true;
            // The table stops growing at 257 entries, which is enough to show there are more than
            // 256 colours; the colour test still runs over every sample.
            if (table.size() <= 256 && std::find(table.begin(), table.end(), c) == table.end())
                table.push_back(c);
        }
    const int count = int(table.size());
    // Up to 16 colours need 4 bits, up to 256 need 8, and more need 24; for example, 17 distinct
    // grays give 8.
    return TPageClass{colour, count <= 16 ? 4 : count <= 256 ? 8 : 24};
}

} // namespace

TEST(ImageFilesClassify, Cases)
{
    struct Case {
        const char* name;
        TVelDIB page;
        TPageClass expected;
    } cases[] = {
        {"16 grays", MakePage(48, 30, [](int x, int) { return GrayColor((x / 3) * 17); }), {false, 4}},
        {"17 grays", MakePage(51, 30, [](int x, int) { return GrayColor((x / 3) * 15); }), {false, 8}},
        {"256 grays", MakePage(768, 3, [](int x, int) { return GrayColor(x / 3); }), {false, 8}},
        {"more than 256 colours", MakePage(90, 90, [](int x, int y) { return RGBColor(x, y, 7); }), {true, 24}},
        {"unsampled colour pixel stays gray",
         MakePage(10, 10, [](int x, int y) { return x == 1 && y == 1 ? RGBColor(255, 0, 0) : clWhite; }),
         {false, 4}},
        {"sampled colour pixel makes a colour page",
         MakePage(10, 10, [](int x, int y) { return x == 3 && y == 9 ? RGBColor(255, 0, 0) : clWhite; }),
         {true, 4}},
        {"colour found after the table is full",
         MakePage(771, 4, [](int x, int y) { return x == 768 && y == 3 ? RGBColor(1, 2, 3) : GrayColor(x / 3); }),
         {true, 24}},
        {"one pixel", MakePage(1, 1, [](int, int) { return RGBColor(0, 0, 1); }), {true, 4}},
        {"white 255 first", MakePage(7, 7, [](int x, int) { return GrayColor(x < 3 ? 255 : 254); }), {false, 4}},
    };
    // Worked cases: 48 columns sampled every 3 give x/3 = 0..15, so 16 grays; 51 columns give 17.
    // Pixel (1,1) is never sampled, but (3,9) is. The red at (768,3) is only reached after the
    // earlier columns have given 256 grays. RGB(0,0,1) on its own is one colour entry, and it is
    // colour because blue differs from red.
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyPage(c.page), c.expected) << c.name;
        EXPECT_EQ(ClassifyOracle(c.page), c.expected) << c.name << " (oracle)";
    }
}

TEST(ImageFilesClassify, MatchesTheColumnOrderOracleOnRandomPages)
{
    // The fixed seed keeps the run repeatable; palettes of 1 to 400 entries fall on both sides of
    // the 16 and 256 limits.
    std::mt19937 rng(3);
    for (int i = 0; i < 60; ++i) {
        const int w = 1 + int(rng() % 120), h = 1 + int(rng() % 120);
        const int colours = 1 + int(rng() % 400);
        const bool gray = rng() % 2;
        std::vector<TColor> pal;
        for (int k = 0; k < colours; ++k)
            pal.push_back(gray ? GrayColor(int(rng() % 256)) : TColor(rng() & 0xFFFFFF));
        const TVelDIB page = MakePage(w, h, [&](int, int) { return pal[rng() % pal.size()]; });
        EXPECT_EQ(ClassifyPage(page), ClassifyOracle(page)) << i;
    }
}

TEST(ImageFilesBmp, IsSupportedBmp)
{
    QTemporaryDir dir;
    auto bmp = [](int bits) {
        bmptest::BmpSpec s;
        s.width = 4;
        s.height = 2;
        s.bitCount = bits;
        if (bits <= 8)
            s.palette = bmptest::GrayPalette(1 << bits);
        // BMP rows are padded to a multiple of 4 bytes: 4 pixels at 4 bits give (16+31)/32*4 = 4
        // bytes per row, times 2 rows.
        s.pixels.assign(std::size_t((4 * bits + 31) / 32 * 4 * 2), 0);
        return bmptest::MakeBmp(s);
    };
    struct Case {
        const char* name;
        Bytes file;
        bool supported;
    } cases[] = {
        {"x.bmp", bmp(24), true},
        {"y.bmp", bmp(8), true},
        {"z.bmp", bmp(4), true},
        {"one.bmp", bmp(1), false},
        {"p.bmp", {'P', 'K', 3, 4}, false},
        {"empty.bmp", {}, false},
        {"x.gif", bmp(24), true},
    };
    // The verdict depends on the file's contents, not its extension: 1-bit, non-BMP and empty
    // files are refused, while a BMP named .gif is accepted.
    for (const auto& c : cases) {
        WriteBytes(dir.filePath(c.name), c.file);
        EXPECT_EQ(IsSupportedBmp(dir.filePath(c.name)), c.supported) << c.name;
    }
    EXPECT_FALSE(IsSupportedBmp(dir.filePath("missing.bmp")));

    // A BMP named .gif goes through the BMP reader and loads.
    TVelDIB page;
    ReadPageFile(dir.filePath("x.gif"), page);
    EXPECT_EQ(page.Width(), 4);
    EXPECT_EQ(page.PixelFormat(), TPixelFormat::pf24Bit);
}

TEST(ImageFilesRead, ExtensionChoosesTheReaderAndResultIs24Bit)
{
    QTemporaryDir dir;
    const TVelDIB ramp = MakePage(64, 16, [](int x, int) { return GrayColor(x * 4); });
    const Bytes jpeg = EncodeJpeg(ramp, 95, true);
    const Bytes png = EncodePng(ramp, 6, false);
    WriteBytes(dir.filePath("a.JPEG"), jpeg);
    WriteBytes(dir.filePath("b.Png"), png);
    WriteBytes(dir.filePath("c.jpg"), png); // a PNG named .jpg goes to the JPEG reader

    TVelDIB page;
    // The extension is matched without regard to case, as .JPEG and .Png show.
    ReadPageFile(dir.filePath("a.JPEG"), page);
    ASSERT_EQ(page.PixelFormat(), TPixelFormat::pf24Bit);
    std::set<TColor> levels;
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x) {
            const TColor c = PixelAt(page, x, y);
            EXPECT_EQ(c, GrayColor(RedOf(c)));
            levels.insert(c);
        }
    // Every pixel must be gray (all three channels equal), with no more than 236 distinct levels,
    // so the page classifies as gray.
    EXPECT_LE(levels.size(), 236u);
    EXPECT_EQ(ClassifyPage(page).ColourPage, false);

    ReadPageFile(dir.filePath("b.Png"), page);
    EXPECT_TRUE(SamePixels(page, ramp));
    // The reader is picked by extension alone, so PNG bytes under .jpg fail in the JPEG reader.
    EXPECT_THROW(ReadPageFile(dir.filePath("c.jpg"), page), std::exception);
}

TEST(ImageFilesRead, FailureLeavesThePageUnchanged)
{
    QTemporaryDir dir;
    const TVelDIB source = MakePage(120, 90, [](int x, int y) { return RGBColor(x, y, x ^ y); });
    const Bytes jpeg = EncodeJpeg(source, 90, false);
    const Bytes png = EncodePng(source, 6, false);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2))},
        {"cut.png", Bytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2))},
        {"bad.bmp", {'B', 'M', 0, 0, 0}},
        {"empty.jpeg", {}},
    };
    const TVelDIB before = MakePage(7, 5, [](int x, int y) { return RGBColor(x, y, 9); });
    for (const auto& c : cases) {
        WriteBytes(dir.filePath(c.name), c.file);
        TVelDIB page = before;
        EXPECT_THROW(ReadPageFile(dir.filePath(c.name), page), std::exception) << c.name;
        // A failed read must not replace the caller's page; it still shares its store with before.
        EXPECT_TRUE(page.SharesStoreWith(before)) << c.name;
    }
    TVelDIB page = before;
    // A file that does not exist must raise std::runtime_error in particular.
    EXPECT_THROW(ReadPageFile(dir.filePath("nothing.png"), page), std::runtime_error);
    EXPECT_TRUE(page.SharesStoreWith(before));
}

TEST(ImageFilesWrite, AtomicWriteReplacesOnlyWhenComplete)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.png");
    const Bytes old = {1, 2, 3};
    WriteBytes(path, old);
    const TVelDIB page = MakePage(30, 20, [](int x, int y) { return RGBColor(x * 8, y * 12, 77); });
    // The old 3-byte file is replaced by a complete PNG that decodes to the same pixels.
    WritePngFile(page, path, 6, false);
    const Bytes written = ReadBytes(path);
    EXPECT_TRUE(SamePixels(DecodePngMemory(written.data(), written.size()), page));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.png"}); // no temporary left

    // A folder that does not exist: the system's text, nothing written.
    try {
        // The error text must name the target file.
        WriteJpegFile(page, dir.filePath("no/such/folder/x.jpg"), 90, false);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("x.jpg"), std::string::npos) << e.what();
    }
    // The target is a folder: the write fails and the folder stays.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.png"));
    EXPECT_THROW(WritePngFile(page, dir.filePath("taken.png"), 6, false), std::runtime_error);
    EXPECT_TRUE(QFileInfo(dir.filePath("taken.png")).isDir());
}

TEST(ImageFilesWrite, JpegFileReadsBack)
{
    QTemporaryDir dir;
    const TVelDIB page = MakePage(40, 24, [](int x, int y) { return RGBColor(x * 6, 250 - y * 4, 128); });
    WriteJpegFile(page, dir.filePath("p.jpg"), 95, false);
    TVelDIB back;
    ReadPageFile(dir.filePath("p.jpg"), back);
    EXPECT_NEAR(RedOf(PixelAt(back, 20, 12)), 120, 6);
    EXPECT_NEAR(GreenOf(PixelAt(back, 20, 12)), 202, 6);
}

TEST(ImageFilesWrite, BmpByBitsNeededAndBackTo24Bits)
{
    QTemporaryDir dir;
    const TVelDIB gray16 = MakePage(32, 8, [](int x, int) { return GrayColor((x / 2) * 17); });
    for (int bits : {4, 8, 24}) {
        TVelDIB page = gray16;
        const QString path = dir.filePath(QString("p%1.bmp").arg(bits));
        // 16 grays fit in 4 bits, so every bit count stores the same pixels; the page passed by
        // reference must be 24-bit again after the write.
        WriteBmpFile(page, path, bits);
        EXPECT_EQ(page.PixelFormat(), TPixelFormat::pf24Bit);
        const Bytes file = ReadBytes(path);
        ASSERT_GT(file.size(), 30u);
        // Byte 28 is the bit count: 14 bytes of file header plus 14 bytes into the info header.
        EXPECT_EQ(file[28], bits) << "bit count in the file";
        TVelDIB back;
        ReadPageFile(path, back);
        EXPECT_TRUE(SamePixels(back, page)) << bits; // the page holds what was written
    }
    // A failed write still returns the page to 24 bits.
    TVelDIB page = gray16;
    // Even when the write fails, the page must come back as 24 bits.
    EXPECT_THROW(WriteBmpFile(page, dir.filePath("no/such/dir/p.bmp"), 8), std::runtime_error);
    EXPECT_EQ(page.PixelFormat(), TPixelFormat::pf24Bit);
}

// The real scans: every file loads with its own size and a sane class.
TEST(ImageFilesRealScans, LoadAndClassify)
{
    struct Expect {
        const char* name;
        int w, h;
        bool colour;
        int bits;
    };
    // Named files are also checked for size and class; any other file found is checked only
    // against the oracle and the gray rule below.
    const Expect expected[] = {
        {"binding-example.45.jpg", 722, 482, false, 8}, // one-component JPEG: 236 dithered levels
        {"contrast-orig-60.jpg", 506, 660, false, 8},   {"lucasta.047.jpg", 1065, 1879, false, 8},
        {"shearer.148.png", 2264, 2997, false, 4}, // 1-bit PNG: two grays
        {"8071_093.3B.png", 3312, 2550, false, 4},      {"boxedpage.jpg", 412, 486, true, 24},
        {"colorpage.030.jpg", 577, 777, true, 24},      {"boston_cooking_a.jpg", 3264, 2448, true, 24},
        {"notesA1.jpg", 2081, 2531, true, 24},
    };
    const QString root = testdata::RealScansDir();
    int seen = 0;
    QDirIterator it(root, {"*.jpg", "*.png"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        TVelDIB page;
        ASSERT_NO_THROW(ReadPageFile(path, page)) << path.toStdString();
        ASSERT_EQ(page.PixelFormat(), TPixelFormat::pf24Bit);
        const TPageClass cls = ClassifyPage(page);
        EXPECT_EQ(cls, ClassifyOracle(page)) << path.toStdString();
        for (const auto& e : expected)
            if (QFileInfo(path).fileName() == e.name) {
                EXPECT_EQ(page.Width(), e.w) << e.name;
                EXPECT_EQ(page.Height(), e.h) << e.name;
                EXPECT_EQ(cls, (TPageClass{e.colour, e.bits})) << e.name;
            }
        // A gray page can have at most 256 distinct colours, so it can never need 24 bits.
        EXPECT_TRUE(cls.ColourPage || cls.BitsNeeded != 24) << path.toStdString();
        ++seen;
    }
    // Makes sure the scan folder really held files.
    EXPECT_GE(seen, 10);
}

// A disk that fills up while the new file is written (simulated with the file
// size limit) must fail the save and leave the old file as it was, for every
// writer.
TEST(ImageFilesWrite, FullDiskFailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    // At 300x200 the 24-bit pixels alone are 180000 bytes, far above the 4096-byte limit set
    // below.
    const TVelDIB page = MakePage(300, 200, [](int x, int y) { return RGBColor(x, y, (x * y) & 255); });
    const Bytes old = {1, 2, 3};
    struct TWriter {
        const char* name;
        std::function<void(const QString&)> write;
    };
    const TWriter writers[] = {
        {"out.png", [&](const QString& p) { WritePngFile(page, p, 0, false); }},
        {"out.jpg", [&](const QString& p) { WriteJpegFile(page, p, 100, false); }},
        {"out.bmp",
         [&](const QString& p) {
             // A copy, because WriteBmpFile changes the page it is given.
             TVelDIB copy = page;
             WriteBmpFile(copy, p, 24);
         }},
        {"raw.bmp", [&](const QString& p) { page.SaveToFile(p); }},
        {"conv.png",
         [&](const QString& p) {
             TVelDIB read;
             ReadPageWritePng(dir.filePath("in.jpg"), read, p, 0);
         }},
    };
    // The conversion input is written before the size limit is lowered.
    WriteJpegFile(page, dir.filePath("in.jpg"), 90, false);
    for (const TWriter& w : writers) {
        const QString path = dir.filePath(w.name);
        WriteBytes(path, old);
        struct rlimit saved {
        };
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default, writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process; ignoring
        // it makes the write fail with an error, which the writer has to report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool threw = false;
        try {
            w.write(path);
        } catch (const std::exception&) {
            threw = true;
        }
        // The limit and handler are restored before the checks, so the following write and read
        // run normally.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(threw) << w.name;
        EXPECT_EQ(ReadBytes(path), old) << w.name;
    }
    // Six files: in.jpg and the five targets, each still holding the old bytes.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 6); // no temporary left
}

namespace
{

// The whole store as a BMP file: size, colour table, pixels and row padding.
Bytes BmpBytes(const TVelDIB& page)
{
    std::ostringstream os;
    page.SaveToStream(os);
    const std::string s = os.str();
    return Bytes(s.begin(), s.end());
}

// The chunks of a PNG file but its time stamp.
std::vector<std::pair<std::string, Bytes>> ChunksButTime(const Bytes& file)
{
    // tIME differs from one write to the next, so it is dropped before comparing.
    std::vector<std::pair<std::string, Bytes>> out;
    for (const auto& c : ParseChunks(file))
        if (c.type != "tIME")
            out.emplace_back(c.type, c.data);
    return out;
}

} // namespace

// A grayscale JPEG decoded straight to 24 bits gives exactly what converting
// the 8-bit picture gives: pixels, colour table, padding.
TEST(ImageFilesRead, GrayJpegPageIsTheConvertedPicture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("g.jpg");
    // The last argument true writes a one-component JPEG, which decodes to an 8-bit picture.
    WriteJpegFile(MakePage(1001, 77, [](int x, int y) { return GrayColor((x * 3 + y * 7) % 256); }), path, 80, true);
    TVelDIB picture = DecodeJpegFile(path);
    ASSERT_EQ(picture.BitCount(), 8);
    picture.SetPixelFormat(TPixelFormat::pf24Bit);
    TVelDIB page;
    ReadPageFile(path, page);
    // ColorsUsed is compared on its own because a difference in the colour table is easier to see
    // this way than in the byte dump.
    EXPECT_EQ(page.ColorsUsed(), picture.ColorsUsed());
    EXPECT_EQ(BmpBytes(page), BmpBytes(picture));
}

// Reading and writing in one go gives the page, the class and the file that
// reading, classifying and writing in turn give; for a JPEG the rows are
// compressed while decoding goes on (several slices here), including a
// colour JPEG whose page turns out gray.
TEST(ImageFilesConvert, ReadPageWritePngMatchesReadingThenWriting)
{
    QTemporaryDir dir;
    const auto grayAt = [](int x, int y) { return GrayColor((x * 5 + y * 3 + (x * y) % 7) % 256); };
    const auto colourAt = [](int x, int y) { return RGBColor(x % 256, (y * 3) % 256, (x + y) % 256); };
    const TVelDIB gray = MakePage(1003, 2600, grayAt);
    const TVelDIB colour = MakePage(901, 1700, colourAt);
    WriteJpegFile(gray, dir.filePath("gray.jpg"), 85, true);     // one component
    WriteJpegFile(gray, dir.filePath("grayrgb.jpg"), 85, false); // three, all gray
    WriteJpegFile(colour, dir.filePath("colour.jpg"), 85, false);
    WriteJpegFile(colour, dir.filePath("colour.jpeg"), 60, false);
    WritePngFile(colour, dir.filePath("colour.png"), 6, false);
    colour.SaveToFile(dir.filePath("colour.bmp"));
    for (const char* name : {"gray.jpg", "grayrgb.jpg", "colour.jpg", "colour.jpeg", "colour.png", "colour.bmp"}) {
        // Levels 1 and 6 are both tried, so the comparison does not hold at a single compression
        // level only.
        for (int level : {1, 6}) {
            const QString in = dir.filePath(name);
            TVelDIB expectedPage;
            ReadPageFile(in, expectedPage);
            const TPageClass expectedClass = ClassifyPage(expectedPage);
            // The expected file is written as gray exactly when the page is not a colour page, so
            // the conversion has to choose the same way.
            const Bytes expectedFile = EncodePng(expectedPage, level, !expectedClass.ColourPage);

            TVelDIB page;
            // The same output path is written every time, replacing the previous result.
            const QString out = dir.filePath("out.png");
            const TPageClass cls = ReadPageWritePng(in, page, out, level);
            EXPECT_EQ(cls, expectedClass) << name;
            EXPECT_EQ(BmpBytes(page), BmpBytes(expectedPage)) << name;
            EXPECT_EQ(ChunksButTime(ReadBytes(out)), ChunksButTime(expectedFile)) << name << " level " << level;
        }
    }
}

TEST(ImageFilesConvert, ADamagedJpegWritesNothingAndLeavesThePage)
{
    QTemporaryDir dir;
    WriteJpegFile(MakePage(800, 3000, [](int x, int y) { return RGBColor(x % 256, y % 256, 9); }),
                  dir.filePath("full.jpg"), 85, false);
    Bytes cut = ReadBytes(dir.filePath("full.jpg"));
    // Cutting to two thirds lets the early rows decode and be compressed before the JPEG error is
    // reached.
    cut.resize(cut.size() * 2 / 3); // rows missing: decoding fails after slices were compressed
    WriteBytes(dir.filePath("cut.jpg"), cut);
    const QString out = dir.filePath("out.png");
    // Earlier contents of the output, which must survive the failed conversion.
    WriteBytes(out, {7, 7, 7});
    TVelDIB page = MakePage(2, 2, [](int, int) { return clWhite; });
    const Bytes before = BmpBytes(page);
    EXPECT_THROW(ReadPageWritePng(dir.filePath("cut.jpg"), page, out, 6), EVelDIBInvalidDIBFile);
    EXPECT_EQ(ReadBytes(out), (Bytes{7, 7, 7}));
    EXPECT_EQ(BmpBytes(page), before);
    // Three files: full.jpg, cut.jpg and the untouched out.png.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3); // no temporary left
}

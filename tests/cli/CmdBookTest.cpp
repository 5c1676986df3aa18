// korvane-cli book over a made book, its report, and the volume file it
// writes: read back, the same pages again; one decision changed, one page
// changed; damaged volume files refused.
#include "image/ImageFiles.h"
#include "support/FileBytes.h"
#include "support/SyntheticBook.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

namespace
{

const QString kCli = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");

struct TRun {
    int code = -1;
    QString out, err;
};

// The box of the pixels darker than 128 (empty when none).
TRect InkBox(const TVelDIB& p)
{
    synth::TExtent e;
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
            if (synth::LumaAt(p, x, y) < 128)
                e.Add(TRect{x, y, x + 1, y + 1});
    return e.Empty() ? TRect{} : e.box;
}

int LumaPercentile(const TVelDIB& p, double share)
{
    std::vector<int> v;
    for (int y = 0; y < p.Height(); y += 2)
        for (int x = 0; x < p.Width(); x += 2)
            v.push_back(synth::LumaAt(p, x, y));
    std::sort(v.begin(), v.end());
    return v[std::size_t(share * double(v.size() - 1))];
}

// The darkest pixel of a corner's square.
int CornerMin(const TVelDIB& p, int corner, int side = 24)
{
    const int x0 = corner % 2 ? p.Width() - side : 0, y0 = corner / 2 ? p.Height() - side : 0;
    int m = 255;
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x)
            m = std::min(m, synth::LumaAt(p, x, y));
    return m;
}

class CmdBook : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        book = new std::vector<synth::TBookScan>(synth::MakeBook());
        QDir().mkpath(dir->filePath(QStringLiteral("scans")));
        for (const synth::TBookScan& s : *book)
            WritePngFile(s.scan, dir->filePath(QStringLiteral("scans/") + s.name), 1, false);
        QFile ini(dir->filePath(QStringLiteral("korvane.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    }
    static void TearDownTestSuite()
    {
        delete book;
        delete dir;
    }
    static TRun Cli(QStringList args)
    {
        args.prepend(dir->filePath(QStringLiteral("korvane.ini")));
        args.prepend(QStringLiteral("--ini"));
        QProcess p;
        p.start(kCli, args);
        TRun r;
        if (!p.waitForFinished(240000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    static QString Path(const char* name) { return dir->filePath(QString::fromLatin1(name)); }
    static TVelDIB Read(const QString& path)
    {
        TVelDIB p;
        ReadPageFile(path, p);
        return p;
    }
    static QStringList Files(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }
    static QTemporaryDir* dir;
    static std::vector<synth::TBookScan>* book;
};

QTemporaryDir* CmdBook::dir = nullptr;
std::vector<synth::TBookScan>* CmdBook::book = nullptr;

// The whole book in colour (so the paper can be measured): every page one
// size, numbered in reading order with the spreads split, white paper to the
// corners (no wedge from the turns, no surround), the ink all there and
// nowhere near an edge, and the text block at one place on facing pages.
TEST_F(CmdBook, MakesOneSizeOfWhitePagesWithTheInkKeptAndSpreadsSplit)
{
    const QString out = Path("colour");
    const TRun r = Cli({QStringLiteral("book"), QStringLiteral("--mode"), QStringLiteral("colour"), Path("scans"),
                        QStringLiteral("-o"), out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList names{"0001.png",  "0002a.png", "0002b.png", "0003.png",
                            "0004a.png", "0004b.png", "0005.png",  "0006.png"};
    ASSERT_EQ(Files(out), names);
    std::vector<TVelDIB> pages;
    for (const QString& n : names)
        pages.push_back(Read(out + QLatin1Char('/') + n));
    // Ink per scan: the pages made of it together.
    const int ofScan[] = {0, 1, 1, 2, 3, 3, 4, 5};
    std::vector<long> ink(book->size(), 0);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const TVelDIB& p = pages[i];
        SCOPED_TRACE(names[int(i)].toStdString());
        EXPECT_EQ(p.Width(), pages[0].Width());
        EXPECT_EQ(p.Height(), pages[0].Height());
        for (int c = 0; c < 4; ++c)
            EXPECT_GE(CornerMin(p, c), 235) << "corner " << c;
        EXPECT_GE(LumaPercentile(p, 0.9), 250);
        ink[std::size_t(ofScan[i])] += synth::CountInk(p);
        if (!(*book)[std::size_t(ofScan[i])].picture) {
            const TRect box = InkBox(p);
            EXPECT_GE(box.left, 20);
            EXPECT_GE(box.top, 20);
            EXPECT_LE(box.right, p.Width() - 20);
            EXPECT_LE(box.bottom, p.Height() - 20);
        }
    }
    for (std::size_t s = 0; s < book->size(); ++s)
        if (!(*book)[s].picture) {
            SCOPED_TRACE((*book)[s].name.toStdString());
            // Two turns (the scanner's and back) thin 2-pixel strokes a little.
            EXPECT_GT(ink[s], (*book)[s].ink * 75 / 100);
            EXPECT_LT(ink[s], (*book)[s].ink * 125 / 100);
        }
    // Facing pages (a spread's two halves, and a page with the next one)
    // hold their text block at one place within 1 % of the page.
    for (const auto& [a, b] : {std::pair{1, 2}, std::pair{4, 5}, std::pair{2, 3}}) {
        const TRect ba = InkBox(pages[std::size_t(a)]), bb = InkBox(pages[std::size_t(b)]);
        EXPECT_LE(std::abs(ba.left - bb.left), pages[0].Width() / 100) << a << " " << b;
        EXPECT_LE(std::abs(ba.top - bb.top), pages[0].Height() / 100) << a << " " << b;
    }
}

// The report: one entry per page with its source and part, the decisions of
// the automatic steps, flags where a person should look, and their count on
// the terminal.  --rtl puts the right page of a spread first.
TEST_F(CmdBook, ReportsEveryPagesDecisionsAndFlags)
{
    const QString out = Path("rtl"), report = Path("rtl.json");
    const TRun r = Cli({QStringLiteral("book"), QStringLiteral("--rtl"), Path("scans"), QStringLiteral("-o"), out,
                        QStringLiteral("--report"), report});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(Slurp(report)).object();
    ASSERT_EQ(doc.value(QStringLiteral("format")).toString(), QStringLiteral("korvane-report"));
    const QJsonArray entries = doc.value(QStringLiteral("pages")).toArray();
    ASSERT_EQ(entries.size(), 8);
    const QJsonObject a = entries[1].toObject(), b = entries[2].toObject();
    EXPECT_TRUE(a.value(QStringLiteral("source")).toString().endsWith(QStringLiteral("scan02.png")));
    EXPECT_EQ(a.value(QStringLiteral("part")).toString(), QStringLiteral("a"));
    EXPECT_EQ(b.value(QStringLiteral("part")).toString(), QStringLiteral("b"));
    const QJsonObject split =
        a.value(QStringLiteral("decisions")).toObject().value(QStringLiteral("split-spread")).toObject();
    EXPECT_TRUE(split.value(QStringLiteral("split")).toBool());
    EXPECT_EQ(split.value(QStringLiteral("why")).toString(), QStringLiteral("split"));
    const QJsonObject deskew =
        entries[0].toObject().value(QStringLiteral("decisions")).toObject().value(QStringLiteral("deskew")).toObject();
    EXPECT_TRUE(deskew.value(QStringLiteral("found")).toBool());
    EXPECT_NEAR(deskew.value(QStringLiteral("angle")).toDouble(), 2.0, 0.3);
    const QJsonObject layout =
        entries[0].toObject().value(QStringLiteral("decisions")).toObject().value(QStringLiteral("layout")).toObject();
    EXPECT_EQ(layout.value(QStringLiteral("box")).toArray().size(), 4);
    EXPECT_EQ(layout.value(QStringLiteral("size")).toArray().size(), 2);

    // --rtl: the spread's right page comes first, as "a".
    const double xa = a.value(QStringLiteral("decisions"))
                          .toObject()
                          .value(QStringLiteral("layout"))
                          .toObject()
                          .value(QStringLiteral("page"))
                          .toArray()[0]
                          .toDouble();
    EXPECT_GT(xa, 0);
    EXPECT_LT(std::abs(split.value(QStringLiteral("x")).toDouble() - 2 * 520 / 2.0 - 24), 40);
    // The landscape picture is left whole and flagged; the flags are counted
    // on the terminal.
    const QJsonArray flags = entries[7].toObject().value(QStringLiteral("flags")).toArray();
    EXPECT_TRUE(flags.contains(QStringLiteral("landscape-left-whole")));
    EXPECT_GE(doc.value(QStringLiteral("summary"))
                  .toObject()
                  .value(QStringLiteral("flags"))
                  .toObject()
                  .value(QStringLiteral("landscape-left-whole"))
                  .toInt(),
              1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("landscape-left-whole"))) << r.err.toStdString();
    // The text pages carry no flag.
    for (int i : {0, 1, 2, 3})
        EXPECT_TRUE(entries[i].toObject().value(QStringLiteral("flags")).toArray().isEmpty()) << i;
}

// The volume file a book run writes makes the same pages again, all or one
// alone (BMP: PNG files carry the time they were written); a decision set
// for one page changes that page only, and the scans are never touched.
TEST_F(CmdBook, AVolumeFileMakesTheSamePagesAgainAndADecisionChangesOnlyItsPage)
{
    const QString volume = Path("scans/book.korvane");
    std::vector<QByteArray> scans;
    for (const synth::TBookScan& b : *book)
        scans.push_back(Slurp(Path("scans/") + b.name));
    const TRun first = Cli({QStringLiteral("--kind"), QStringLiteral("bmp"), QStringLiteral("book"), Path("scans"),
                            QStringLiteral("-o"), Path("v1"), QStringLiteral("--volume-out"), volume});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    const QStringList names = Files(Path("v1"));
    ASSERT_EQ(names.size(), 8);

    const TRun again = Cli({QStringLiteral("--kind"), QStringLiteral("bmp"), QStringLiteral("--volume"), volume,
                            QStringLiteral("-o"), Path("v2")});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(Files(Path("v2")), names);
    for (const QString& n : names)
        EXPECT_EQ(Slurp(Path("v1/") + n), Slurp(Path("v2/") + n)) << n.toStdString();
    const TRun one = Cli({QStringLiteral("--kind"), QStringLiteral("bmp"), QStringLiteral("--volume"), volume,
                          QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("-o"), Path("v3")});
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    ASSERT_EQ(Files(Path("v3")), (QStringList{"0002a.bmp", "0002b.bmp"}));
    EXPECT_EQ(Slurp(Path("v3/0002b.bmp")), Slurp(Path("v1/0002b.bmp")));

    // The third scan made gray instead of black and white.
    QString text = QString::fromUtf8(Slurp(volume));
    ASSERT_TRUE(text.contains(QStringLiteral("\npage scan03.png\n")));
    text.replace(QStringLiteral("\npage scan03.png\n"), QStringLiteral("\npage scan03.png\n  set mode gray\n"));
    Spit(volume, text.toUtf8());
    const TRun changed = Cli({QStringLiteral("--kind"), QStringLiteral("bmp"), QStringLiteral("--volume"), volume,
                              QStringLiteral("-o"), Path("v4")});
    ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
    for (const QString& n : names)
        EXPECT_EQ(Slurp(Path("v1/") + n) == Slurp(Path("v4/") + n), n != QLatin1String("0003.bmp")) << n.toStdString();
    for (std::size_t i = 0; i < book->size(); ++i)
        EXPECT_EQ(Slurp(Path("scans/") + (*book)[i].name), scans[i]);
}

// A volume file of a newer format, or damaged, is refused with a message
// naming it, and nothing is made.
TEST_F(CmdBook, RefusesANewerOrDamagedVolumeFile)
{
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"korvane-volume 9\nrecipe\n  normalize\nend\n", "newer Korvane"},
        {"korvane-volume 1\nrecipe\n  normalize\n", "no \"end\""},
        {"\x89PNG\r\n\x1a\n", "not UTF-8"},
    };
    for (const auto& c : cases) {
        const QString volume = Path("bad.korvane");
        Spit(volume, QByteArray(c.text));
        const TRun r = Cli({QStringLiteral("--volume"), volume, QStringLiteral("-o"), Path("bad-out")});
        EXPECT_EQ(r.code, 2) << c.says;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says)) && r.err.contains(volume)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Path("bad-out"))) << c.says;
    }
}

} // namespace

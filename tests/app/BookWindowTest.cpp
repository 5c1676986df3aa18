// The window with files of many pages: a TIFF's pages in the queue, saved by
// their page; the export of saved pages or a folder into one book, answered
// by script; the resolution PDF pages are drawn at.
#include "AppFixture.h"

#include "formats/BookWriter.h"
#include "formats/PageSource.h"
#include "formats/ReplacingFile.h"
#include "formats/ZipWriter.h"
#include "platform/FileNames.h"
#include "support/FileBytes.h"

#include <QMimeData>
#include <QUrl>

namespace
{

bool SamePixels(const TVelDIB& a, const TVelDIB& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), std::size_t(a.Width()) * 3) != 0)
            return false;
    return true;
}

class BookWindowTest : public WindowTest
{
protected:
    void Drop(const QStringList& paths)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls.append(QUrl::fromLocalFile(p));
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(200, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        QDropEvent drop(QPointF(200, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
    }
    // A TIFF of gray pages 40 x 30 at the given levels.
    QString WriteTiff(const QString& name, std::initializer_list<int> levels)
    {
        const QString path = Scan(name);
        std::unique_ptr<TBookWriter> w = TBookWriter::Open(path);
        for (int level : levels) {
            const TVelDIB page = SolidPage(40, 30, GrayColor(level));
            w->AddPage(page, ClassifyPage(page), 300, 300);
        }
        w->Finish();
        return path;
    }
    QString Current() const { return QFileInfo(form->Session().CurrentSourceName).fileName(); }
    int PageLevel() const { return form->Session().Page.GetPixels(5, 5) & 0xFF; }
};

} // namespace

// A dropped TIFF joins the queue as its pages, named after them in the title
// and the status bar; a page is saved as name#NNNN.png, its split halves with
// their letters after the number.
TEST_F(BookWindowTest, TheQueueTakesATiffsPagesAndSavesThemByPage)
{
    Setting("AutoLoad", QStringLiteral("OFF"));
    Open();
    const QString tif = WriteTiff(QStringLiteral("book.tif"), {10, 120, 240});
    const QString plain = WriteGrayScan(QStringLiteral("plain.png"));
    Drop({plain, tif});
    EXPECT_EQ(form->Session().CurrentSourceName, tif + QStringLiteral("#1"));
    EXPECT_EQ(PageLevel(), 10);
    EXPECT_TRUE(form->windowTitle().contains(QStringLiteral("book.tif#1"))) << form->windowTitle().toStdString();
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("残3"))) << form->windowTitle().toStdString();

    Click("bbtn_Next");
    EXPECT_EQ(form->Session().CurrentSourceName, tif + QStringLiteral("#2"));
    EXPECT_EQ(PageLevel(), 120);
    ASSERT_TRUE(form->Session().SavePage());
    const QString saved = Scan(QStringLiteral("png/book#0002.png"));
    ASSERT_TRUE(QFileInfo::exists(saved));
    TVelDIB back;
    ReadPageFile(saved, back);
    back.SetBitCount(24);
    EXPECT_TRUE(SamePixels(back, form->Session().Page));

    // Split: "a" stays, "b" waits next; both saved after the page number.
    ASSERT_TRUE(form->Session().Split(TPoint{20, 15}, false, true));
    EXPECT_EQ(form->Session().CurrentSourceName, tif + QStringLiteral("#2a"));
    ASSERT_TRUE(form->Session().SavePage());
    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("png/book#0002a.png"))));
    Click("bbtn_Next");
    EXPECT_EQ(form->Session().CurrentSourceName, tif + QStringLiteral("#2b"));
    ASSERT_TRUE(form->Session().SavePage());
    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("png/book#0002b.png"))));

    Click("bbtn_Next");
    EXPECT_EQ(Current(), QStringLiteral("book.tif#3"));
    Click("bbtn_Next");
    EXPECT_EQ(Current(), QStringLiteral("plain.png"));
    // What the save wrote is what an export takes, in order.
    EXPECT_EQ(form->Session().SavedFiles(),
              (QStringList{AbsolutePath(saved), AbsolutePath(Scan(QStringLiteral("png/book#0002a.png"))),
                           AbsolutePath(Scan(QStringLiteral("png/book#0002b.png")))}));
}

// A TIFF named on the command line, and an archive handed over by a second
// start, come in as their pages; a damaged file is said with its cause and
// adds nothing.
TEST_F(BookWindowTest, ManyPageFilesFromTheCommandLineAndASecondStart)
{
    const QString tif = WriteTiff(QStringLiteral("start.tif"), {30, 60});
    Open(tif);
    EXPECT_EQ(Current(), QStringLiteral("start.tif#1"));
    EXPECT_EQ(form->LoadList, QStringList{tif + QStringLiteral("#2")});

    const QString cbz = Scan(QStringLiteral("vol.cbz"));
    {
        TReplacingFile file(cbz);
        TZipWriter zip(file, QDateTime::currentDateTime());
        for (const auto& [name, level] : {std::pair{"p10.png", 100}, std::pair{"p2.png", 20}}) {
            const std::vector<std::uint8_t> png = EncodePng(SolidPage(40, 30, GrayColor(level)), 1, true);
            zip.Add(name, png.data(), png.size(), TZipWriter::TMethod::Store);
        }
        zip.Finish();
        file.Commit();
    }
    QFile q(Base(QStringLiteral("addfile.dat")));
    ASSERT_TRUE(q.open(QIODevice::WriteOnly));
    q.write((cbz + "\r\n").toUtf8());
    q.close();
    Click("bbtn_Next");
    EXPECT_EQ(Current(), QStringLiteral("vol.cbz#p2.png"));
    EXPECT_EQ(PageLevel(), 20);
    Click("bbtn_Next");
    EXPECT_EQ(Current(), QStringLiteral("vol.cbz#p10.png"));
    Click("bbtn_Next");
    EXPECT_EQ(Current(), QStringLiteral("start.tif#2"));

    const QString broken = Scan(QStringLiteral("broken.tif"));
    Spit(broken, "II*\0 not a real directory");
    prompter.messages.clear();
    Drop({broken});
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::Error);
    EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("broken.tif")))
        << prompter.messages[0].text.toStdString();
    EXPECT_TRUE(form->LoadList.isEmpty());
    EXPECT_EQ(Current(), QStringLiteral("start.tif#2"));
}

// "書き出し…" puts the pages saved in this run into one book, in the order
// they were saved; an older book goes to .bak; a cancelled dialog, and a
// folder with a page that cannot be read, write nothing.
TEST_F(BookWindowTest, TheExportWritesTheSavedPagesIntoOneBook)
{
    Setting("AutoLoad", QStringLiteral("OFF"));
    Open();
    Drop({WriteGrayScan(QStringLiteral("p1.png"), 40, 30, 50), WriteGrayScan(QStringLiteral("p2.png"), 40, 30, 150)});
    ASSERT_TRUE(form->Session().SavePage());
    Click("bbtn_Next");
    ASSERT_TRUE(form->Session().SavePage());

    const QString book = Scan(QStringLiteral("vol.cbz"));
    prompter.exportAnswer = TExportChoice{0, true, QString(), book, QStringLiteral("Vol"), true};
    form->mnAExportClick();
    ASSERT_EQ(prompter.exportRequests.size(), 1u);
    EXPECT_EQ(prompter.exportRequests[0].savedPages, 2);
    ASSERT_TRUE(QFileInfo::exists(book));
    const std::vector<TPageRef> pages = ExpandPages(book);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(ReadSourcePage(pages[0]).page.GetPixels(1, 1) & 0xFF, 50);
    EXPECT_EQ(ReadSourcePage(pages[1]).page.GetPixels(1, 1) & 0xFF, 150);
    ASSERT_FALSE(prompter.messages.empty());
    EXPECT_EQ(prompter.messages.back().kind, TMsgKind::Information);
    EXPECT_TRUE(prompter.messages.back().text.contains(QStringLiteral("2 ページ")));

    // Again: the older book is kept as .bak.
    const QByteArray first = Slurp(book);
    form->mnAExportClick();
    EXPECT_EQ(Slurp(book + QStringLiteral(".bak")), first);
    EXPECT_TRUE(QFileInfo::exists(book));

    // Cancelled: nothing happens.
    prompter.exportAnswer.reset();
    const std::size_t messages = prompter.messages.size();
    form->mnAExportClick();
    EXPECT_EQ(prompter.messages.size(), messages);

    // A folder with a damaged page: nothing is written, and the page is named.
    QDir().mkpath(Scan(QStringLiteral("folder")));
    WriteGrayScan(QStringLiteral("folder/a.png"));
    Spit(Scan(QStringLiteral("folder/b.jpg")), "\xFF\xD8\xFF\xE0 not really");
    const QString pdf = Scan(QStringLiteral("folder.pdf"));
    prompter.exportAnswer = TExportChoice{0, false, Scan(QStringLiteral("folder")), pdf, QString(), false};
    form->mnAExportClick();
    EXPECT_FALSE(QFileInfo::exists(pdf));
    ASSERT_FALSE(prompter.messages.empty());
    EXPECT_EQ(prompter.messages.back().kind, TMsgKind::Error);
    EXPECT_TRUE(prompter.messages.back().text.contains(QStringLiteral("b.jpg")))
        << prompter.messages.back().text.toStdString();
    QStringList left = QDir(scans.path()).entryList(QDir::Hidden | QDir::Files);
    EXPECT_TRUE(left.filter(QStringLiteral(".korvane")).isEmpty()) << left.join(' ').toStdString();
}

// The resolution PDF pages are drawn at is written only once it differs from
// the one in effect.
TEST_F(BookWindowTest, ThePdfResolutionIsWrittenOnlyWhenChanged)
{
    Open();
    prompter.numberAnswer = 300;
    form->mnAPdfDpiClick();
    ASSERT_EQ(prompter.numberAsked, std::vector<int>{300});
    EXPECT_TRUE(ReadIni("PdfDpi").isEmpty());
    prompter.numberAnswer = 150;
    form->mnAPdfDpiClick();
    EXPECT_EQ(ReadIni("PdfDpi"), QStringLiteral("150"));
    prompter.numberAnswer.reset();
    form->mnAPdfDpiClick();
    EXPECT_EQ(prompter.numberAsked.back(), 150);
    EXPECT_EQ(ReadIni("PdfDpi"), QStringLiteral("150"));
}

// The batch runs over the waiting pages of a TIFF as over page files: each
// is saved by its page, and the pages saved are the export's.
TEST_F(BookWindowTest, TheBatchRunsOverATiffsPages)
{
    Setting("AutoLoad", QStringLiteral("OFF"));
    Open(WriteGrayScan(QStringLiteral("current.png")));
    const QString tif = WriteTiff(QStringLiteral("book.tif"), {40, 80, 160});
    form->EnqueueImages({tif});
    ASSERT_EQ(form->LoadList.size(), 3);
    prompter.recipeAnswer = QStringLiteral("levels 200 50 100 S16\n");
    form->findChild<QAction*>(QStringLiteral("mnABatch"))->trigger();
    EXPECT_TRUE(form->LoadList.isEmpty()) << form->LoadList.join(' ').toStdString();
    QStringList saved;
    for (int page = 1; page <= 3; ++page) {
        const QString out = Scan(QStringLiteral("png/book#%1.png").arg(page, 4, 10, QChar('0')));
        EXPECT_TRUE(QFileInfo::exists(out)) << out.toStdString();
        saved.append(AbsolutePath(out));
    }
    EXPECT_EQ(form->Session().SavedFiles(), saved);
}

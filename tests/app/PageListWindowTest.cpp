// "ページ一覧" driven headless with the scripted prompter: a made volume of
// a few synthetic scans (single pages, spreads, turned pages, a landscape
// picture) opened from the menu, its flags and "要確認だけ", a change
// applied to the odd pages with 適用範囲, undo and redo by the keys, the
// volume file saved and read back, damaged and newer files refused, the
// window answering while fifty pages are made, and the main window's edits
// taken as a page's decisions.
#include "app/PageListWindow.h"
#include "AppFixture.h"
#include "app/PageListPanel.h"
#include "app/PageListView.h"
#include "support/FileBytes.h"
#include "support/SyntheticBook.h"
#include "support/TestData.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QTimer>

#include <map>

namespace
{

const QStringList kPlainRecipe{QStringLiteral("border cut"), QStringLiteral("deskew auto --bg white"),
                               QStringLiteral("split-spread"), QStringLiteral("mode mixed")};

class PageListWindowTest : public WindowTest
{
protected:
    // The synthetic book's scans in the scans folder.
    QStringList WriteBook()
    {
        QStringList paths;
        for (const synth::TBookScan& s : synth::MakeBook())
            paths.append(WriteScan(s.name, s.scan, false));
        return paths;
    }
    QString WriteVolume(const QStringList& recipe)
    {
        const QString path = Scan(QStringLiteral("book.korvane"));
        TVolume::Make(recipe, WriteBook(), scans.path()).Save(path);
        return path;
    }
    TPageListWindow& OpenList()
    {
        Open();
        form->mnAPageList->trigger();
        TPageListWindow* w = form->PageListWindow();
        EXPECT_NE(w, nullptr);
        return *w;
    }
    TPageListWindow& OpenListWith(const QString& volume)
    {
        TPageListWindow& w = OpenList();
        prompter.openAnswers.push_back({volume});
        w.findChild<QAction*>(QStringLiteral("actOpen"))->trigger();
        EXPECT_TRUE(w.List().WaitIdle(120000));
        return w;
    }
    static std::map<QString, QByteArray> Outputs(const TPageList& list)
    {
        std::map<QString, QByteArray> out;
        for (int i = 0; i < list.Count(); ++i)
            for (const auto& [suffix, path] : list.Outputs(i))
                out[QString::number(i) + suffix] = Slurp(path);
        return out;
    }
    static void Choose(QComboBox* box, const QVariant& data)
    {
        ASSERT_NE(box, nullptr);
        const int at = box->findData(data);
        ASSERT_GE(at, 0) << data.toString().toStdString();
        box->setCurrentIndex(at);
    }
    void TearDown() override
    {
        if (form && form->PageListWindow())
            form->PageListWindow()->List().Close();
        WindowTest::TearDown();
    }
};

// A made volume opened from the menu shows every page in reading order with
// the marks of its flags; "要確認だけ" keeps the flagged pages only.
TEST_F(PageListWindowTest, ShowsTheVolumeWithItsFlagsAndThePagesToLookAt)
{
    TPageListWindow& w = OpenListWith(WriteVolume(kPlainRecipe));
    EXPECT_EQ(w.ShownPages(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(w.windowTitle().contains(QStringLiteral("book.korvane")));
    const QModelIndex landscape = w.View()->model()->index(5, 0);
    EXPECT_TRUE(landscape.data(TPageListModel::MarksRole).toStringList().contains(QStringLiteral("見開き?")));
    EXPECT_TRUE(landscape.data(Qt::ToolTipRole).toString().contains(QStringLiteral("横長のページを分割していません")));
    EXPECT_FALSE(landscape.data(Qt::DecorationRole).value<QPixmap>().isNull());

    std::vector<int> toLook;
    for (int p = 0; p < w.List().Count(); ++p)
        if (w.List().NeedsLook(p))
            toLook.push_back(p);
    ASSERT_FALSE(toLook.empty());
    ASSERT_LT(toLook.size(), 6u);
    QTest::mouseClick(w.OnlyToLook(), Qt::LeftButton);
    EXPECT_EQ(w.ShownPages(), toLook);
    QTest::mouseClick(w.OnlyToLook(), Qt::LeftButton);
    EXPECT_EQ(w.ShownPages().size(), 6u);
}

// Every step's automatic decision reads as words in the panel, never as
// the report's raw keys ("black-point=0.04").
TEST_F(PageListWindowTest, ThePanelSaysWhatEachStepDecidedInWords)
{
    TPageListWindow& w = OpenListWith(
        WriteVolume({QStringLiteral("normalize"), QStringLiteral("dewarp"), QStringLiteral("deskew auto --bg white"),
                     QStringLiteral("split-spread"), QStringLiteral("despeckle"), QStringLiteral("mode mixed")}));
    w.SelectPages({0});
    QApplication::processEvents();
    const QRegularExpression raw(QStringLiteral("[a-z-]+="));
    int shown = 0;
    for (const QLabel* label : w.Panel()->findChildren<QLabel*>()) {
        shown += !label->text().isEmpty();
        EXPECT_FALSE(label->text().contains(raw)) << label->text().toStdString();
    }
    EXPECT_GT(shown, 6);
}

// A mode chosen for the odd pages (適用範囲) makes those again and leaves
// the even pages' outputs byte for byte; Ctrl+Z and Ctrl+Y walk back to the
// start and forth; the saved volume reads back as the list holds it.
TEST_F(PageListWindowTest, AChangeOnTheOddPagesIsUndoneAndSaved)
{
    const QString file = WriteVolume(kPlainRecipe);
    TPageListWindow& w = OpenListWith(file);
    const std::map<QString, QByteArray> start = Outputs(w.List());
    const QString startText = w.List().Volume().Text();

    w.SelectPages({2});
    Choose(w.Panel()->HowOf(QStringLiteral("mode")), QStringLiteral("gray"));
    Choose(w.Panel()->RangeBox(), int(TApplyRange::Odd));
    ASSERT_TRUE(w.Panel()->applyButton->isEnabled());
    QTest::mouseClick(w.Panel()->applyButton, Qt::LeftButton);
    for (int p = 0; p < 6; ++p)
        EXPECT_EQ(w.List().Volume().pages[std::size_t(p)].given.size(), p % 2 == 0 ? 1u : 0u) << p;
    ASSERT_TRUE(w.List().WaitIdle(120000));
    const std::map<QString, QByteArray> gray = Outputs(w.List());
    for (const auto& [key, bytes] : start)
        if (key.front().digitValue() % 2 == 1)
            EXPECT_EQ(gray.at(key), bytes) << key.toStdString();
        else
            EXPECT_NE(gray.at(key), bytes) << key.toStdString();
    EXPECT_TRUE(w.windowTitle().startsWith(QLatin1Char('*')));

    w.activateWindow();
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    for (const TVolumePage& p : w.List().Volume().pages)
        EXPECT_TRUE(p.given.empty());
    ASSERT_TRUE(w.List().WaitIdle(120000));
    EXPECT_EQ(Outputs(w.List()), start);
    EXPECT_EQ(w.List().Volume().Text(), startText);
    QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(w.List().WaitIdle(120000));
    EXPECT_EQ(Outputs(w.List()), gray);
    EXPECT_TRUE(w.actUndo->text().contains(QStringLiteral("奇数ページ")));

    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(w.List().Modified());
    EXPECT_EQ(TVolume::Load(file).Text(), w.List().Volume().Text());
    EXPECT_EQ(TVolume::Load(file).pages[4].given.size(), 1u);
}

// "本のファイルに書き出し…" puts every output page, in reading order, into
// one CBZ; a second export to that name replaces it only when the person
// says yes.
TEST_F(PageListWindowTest, ExportsTheVolumeIntoOneBook)
{
    TPageListWindow& w = OpenListWith(WriteVolume(kPlainRecipe));
    std::size_t pages = 0;
    for (int i = 0; i < w.List().Count(); ++i)
        pages += w.List().Outputs(i).size();
    const QString book = Scan(QStringLiteral("out/book.cbz"));
    QDir().mkpath(QFileInfo(book).absolutePath());
    prompter.saveAnswers.push_back({book, 0});
    w.findChild<QAction*>(QStringLiteral("actExportBook"))->trigger();
    ASSERT_TRUE(w.List().WaitIdle(120000));
    const QByteArray bytes = Slurp(book);
    ASSERT_TRUE(bytes.startsWith("PK"));
    // Every page and the book's description, one central directory entry each.
    EXPECT_EQ(std::size_t(bytes.count(QByteArray("PK\x01\x02", 4))), pages + 1);
    ASSERT_FALSE(prompter.messages.empty());
    EXPECT_TRUE(prompter.messages.back().text.contains(QStringLiteral("book.cbz")));

    prompter.saveAnswers.push_back({book, 0});
    prompter.answers.push_back(TModalResult::No);
    w.findChild<QAction*>(QStringLiteral("actExportBook"))->trigger();
    EXPECT_FALSE(w.List().Exporting());
    EXPECT_EQ(Slurp(book), bytes);
}

// Damaged and newer volume files are refused with a message that says so;
// the volume shown stays.
TEST_F(PageListWindowTest, RefusesDamagedAndNewerVolumeFiles)
{
    TPageListWindow& w = OpenListWith(WriteVolume(kPlainRecipe));
    const QString text = w.List().Volume().Text();
    const struct {
        QString content;
        const char* says;
    } cases[] = {
        {QStringLiteral("korvane-volume 1\nrecipe\n  border cut\nend\npage a.png\n  set border paper 1 2\n"),
         "壊れています（6 行目）"},
        {QStringLiteral("korvane-volume 7\n"), "新しい版"},
        {QStringLiteral("korvane-volume 0\n"), "古い形式"},
        {QStringLiteral("PNG...\n"), "ボリュームファイルではありません"},
    };
    for (const auto& c : cases) {
        const QString bad = Scan(QStringLiteral("bad.korvane"));
        Spit(bad, c.content.toUtf8());
        prompter.openAnswers.push_back({bad});
        w.findChild<QAction*>(QStringLiteral("actOpen"))->trigger();
        ASSERT_FALSE(prompter.messages.empty());
        EXPECT_TRUE(prompter.messages.back().text.contains(QString::fromUtf8(c.says)))
            << prompter.messages.back().text.toStdString();
        EXPECT_EQ(prompter.messages.back().kind, TMsgKind::Error);
        EXPECT_EQ(w.List().Volume().Text(), text);
    }
}

// Fifty pages are made off the window's thread: meanwhile the window's
// timers run and its list shows the pages that are done.
TEST_F(PageListWindowTest, TheWindowAnswersWhileFiftyPagesAreMade)
{
    const TVelDIB page = synth::BookPage(260, 370, 3);
    for (int i = 0; i < 50; ++i)
        WriteScan(QStringLiteral("many/p%1.png").arg(i, 2, 10, QLatin1Char('0')), page, false);
    TPageListWindow& w = OpenList();
    prompter.folderAnswers.push_back(Scan(QStringLiteral("many")));
    prompter.answers.push_back(TModalResult::No); // left to right
    w.findChild<QAction*>(QStringLiteral("actNewFolder"))->trigger();
    ASSERT_EQ(w.List().Count(), 50);
    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("many/many.korvane"))));
    int ticks = 0, shownWhileWorking = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!w.List().Working())
            return;
        ++ticks;
        for (int p = 0; p < 50; ++p)
            shownWhileWorking = std::max(shownWhileWorking, int(w.List().ThumbnailMade(p)) * (p + 1));
    });
    timer.start(5);
    ASSERT_TRUE(w.List().WaitIdle(240000));
    EXPECT_GT(ticks, 10);
    EXPECT_GT(shownWhileWorking, 0);
    for (int p = 0; p < 50; ++p)
        EXPECT_EQ(w.List().State(p), TPageState::Made) << p;
}

// A double click opens the scan in the main window; its trim and split
// there, taken when the person says yes, become the page's decisions and
// are one step of the page list's history.
TEST_F(PageListWindowTest, TheMainWindowsEditsBecomeThePagesDecisions)
{
    TPageListWindow& w = OpenListWith(WriteVolume(kPlainRecipe));
    w.SelectPages({3}); // the straight spread
    QTest::mouseClick(w.Panel()->openButton, Qt::LeftButton);
    const QString source = w.List().Volume().SourcePath(3);
    ASSERT_EQ(form->Session().CurrentLoadPath, source);
    EXPECT_TRUE(form->StatusText().contains(QStringLiteral("4/6")));

    form->Session().CropToFrame({4, 3, 1030, 737});
    ASSERT_TRUE(form->Session().Split({500, 300}, false, false));
    prompter.answers.push_back(TModalResult::Yes);
    QTest::mouseClick(w.Panel()->takeButton, Qt::LeftButton);
    EXPECT_TRUE(prompter.messages.back().text.contains(QStringLiteral("x = 500 で分割")))
        << prompter.messages.back().text.toStdString();
    const TGivenDecisions& given = w.List().Volume().pages[3].given;
    ASSERT_EQ(given.size(), 3u);
    std::map<QString, QStringList> by;
    for (const TGivenDecision& d : given)
        by[d.step] = d.words;
    EXPECT_EQ(by[QStringLiteral("border")], (QStringList{"paper", "4", "3", "1030", "737"}));
    EXPECT_EQ(by[QStringLiteral("deskew")], (QStringList{"angle", "0"}));
    EXPECT_EQ(by[QStringLiteral("split-spread")], (QStringList{"at", "500"}));
    EXPECT_TRUE(w.List().CanUndo());
    w.mnUndoClick();
    EXPECT_TRUE(w.List().Volume().pages[3].given.empty());

    // Another page than the one the main window shows has nothing to take.
    w.SelectPages({1});
    const std::size_t asked = prompter.messages.size();
    QTest::mouseClick(w.Panel()->takeButton, Qt::LeftButton);
    ASSERT_EQ(prompter.messages.size(), asked + 1);
    EXPECT_TRUE(prompter.messages.back().text.contains(QStringLiteral("表示されていません")));
    EXPECT_TRUE(w.List().Volume().pages[1].given.empty());
}

// Not a check: with KORVANE_PAGELIST_SHOT=path.png set, makes a volume of
// the real scans with the book's recipe and writes a picture of the window
// with a flagged page selected.
TEST_F(PageListWindowTest, PictureOfTheRealScans)
{
    const char* out = std::getenv("KORVANE_PAGELIST_SHOT");
    if (!out)
        GTEST_SKIP() << "set KORVANE_PAGELIST_SHOT to write the picture";
    QStringList real;
    for (const QString& sub : QDir(testdata::RealScansDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& f :
             QDir(testdata::RealScansDir() + QLatin1Char('/') + sub).entryList({"*.jpg", "*.png"}, QDir::Files)) {
            const QString to = Scan(QStringLiteral("real/") + sub + QLatin1Char('-') + f);
            QDir().mkpath(QFileInfo(to).absolutePath());
            QFile::copy(testdata::RealScansDir() + QLatin1Char('/') + sub + QLatin1Char('/') + f, to);
            real.append(to);
        }
    TPageListWindow& w = OpenList();
    prompter.folderAnswers.push_back(Scan(QStringLiteral("real")));
    prompter.answers.push_back(std::getenv("KORVANE_PAGELIST_RTL") ? TModalResult::Yes : TModalResult::No);
    w.findChild<QAction*>(QStringLiteral("actNewFolder"))->trigger();
    w.resize(1280, 860);
    w.show();
    if (const char* early = std::getenv("KORVANE_PAGELIST_EARLY")) {
        QTest::qWait(std::atoi(early));
        EXPECT_TRUE(w.grab().save(QString::fromLocal8Bit(out) + QStringLiteral(".early.png")));
    }
    ASSERT_TRUE(w.List().WaitIdle(600000));
    int flagged = 0;
    for (int p = 0; p < w.List().Count(); ++p)
        if (w.List().NeedsLook(p)) {
            flagged = p;
            break;
        }
    w.SelectPages({flagged});
    QTest::qWait(200);
    EXPECT_TRUE(w.grab().save(QString::fromLocal8Bit(out)));
    if (const char* root = std::getenv("KORVANE_PAGELIST_ROOT"))
        (void)std::system((QStringLiteral("import -window root ") + QString::fromLocal8Bit(root)).toLocal8Bit());
    w.Panel()->grab().save(QString::fromLocal8Bit(out) + QStringLiteral(".panel.png"));
    std::fprintf(stderr, "%s\n", qPrintable(w.List().Volume().Text()));
}

} // namespace

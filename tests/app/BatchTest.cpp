// The batch: a recipe over every waiting page, saved by the save rules without
// a question per page, cancellable between pages, never touching the current
// page or its undo step.
#include "AppFixture.h"

#include "dialogs/Frm_Batch.h"
#include "ops/Random.h"
#include "platform/Job.h"
#include "support/FileBytes.h"
#include "support/RealScans.h"

#include <QComboBox>
#include <QProcess>
#include <QProgressDialog>
#include <QTimer>

namespace
{

const QString kCli = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");

// A gray ramp, so the diffused mode draws for most pixels.
TVelDIB Ramp(int w, int h, int shift)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            page.SetPixels(x, y, int(GrayColor((x * 255 / (w - 1) + y + shift) % 256)));
    return page;
}

QByteArray Pixels(const QString& path)
{
    TVelDIB page;
    ReadPageFile(path, page);
    QByteArray bytes;
    for (int y = 0; y < page.Height(); ++y)
        bytes.append(reinterpret_cast<const char*>(page.ScanLine(y)), page.Width() * 3);
    return bytes;
}

QByteArray Pixels(const TVelDIB& page)
{
    QByteArray bytes;
    for (int y = 0; y < page.Height(); ++y)
        bytes.append(reinterpret_cast<const char*>(page.ScanLine(y)), page.Width() * 3);
    return bytes;
}

class BatchTest : public WindowTest
{
protected:
    void SetUp() override { Setting("AutoLoad", QStringLiteral("OFF")); }

    // Opens the window on a current page that has an undoable edit, then
    // queues the pages.
    void OpenWithEditedPage(const QStringList& queued)
    {
        Open(WriteScan(QStringLiteral("current.png"), Ramp(30, 20, 0)));
        form->Session().SaveUndo();
        form->Session().Page.SetPixels(1, 1, int(clBlack));
        for (const QString& q : queued)
            form->EnqueueImages({q});
    }
};

} // namespace

// Three pages, one of which cannot be saved (its output folder cannot be
// made): the other two are saved by the save rules, an old output is moved to
// ".bak", the failed page stays waiting with its source unchanged, and the
// summary names it.  The pixels are those korvane-cli gives for the recipe.
TEST_F(BatchTest, RunsTheRecipeOverTheQueueAndListsThePageThatFailed)
{
    const QString p1 = WriteScan(QStringLiteral("a/p1.png"), Ramp(60, 40, 0));
    const QString p2 = WriteScan(QStringLiteral("b/p2.png"), Ramp(61, 40, 7));
    const QString p3 = WriteScan(QStringLiteral("a/p3.png"), Ramp(62, 40, 19));
    Spit(Scan(QStringLiteral("b/png")), "a file where the output folder would go");
    QDir().mkpath(Scan(QStringLiteral("a/png")));
    Spit(Scan(QStringLiteral("a/png/p3.png")), "an earlier output");
    const QByteArray p2Bytes = Slurp(p2);

    OpenWithEditedPage({p1, p2, p3});
    const QByteArray pageBefore = Pixels(form->Session().Page);
    const QByteArray undoBefore = Pixels(form->Session().UndoImage);
    ASSERT_TRUE(form->Session().Modified);
    const std::uint32_t seedBefore = RandomSeed();

    prompter.recipeAnswer = QStringLiteral("# clean\nlevels 230 30 130 D16\nfilter sharp 30\n");
    QAction* item = form->findChild<QAction*>(QStringLiteral("mnABatch"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("一括処理…"));
    EXPECT_TRUE(form->mnAuto->actions().contains(item));
    item->trigger();

    EXPECT_EQ(Slurp(Scan(QStringLiteral("a/png/p3.png.bak"))), QByteArray("an earlier output"));
    ASSERT_TRUE(QFileInfo::exists(Scan(QStringLiteral("a/png/p1.png"))));
    ASSERT_TRUE(QFileInfo::exists(Scan(QStringLiteral("a/png/p3.png"))));
    EXPECT_EQ(Slurp(p2), p2Bytes);
    EXPECT_EQ(form->LoadList, QStringList{p2});
    EXPECT_EQ(form->NameList, QStringList{p2});

    ASSERT_EQ(prompter.messages.size(), 1u) << prompter.MessageTexts().join(QLatin1Char('|')).toStdString();
    const QString summary = prompter.messages[0].text;
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::Warning);
    EXPECT_TRUE(summary.contains(QStringLiteral("保存したページ: 2 / 3"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("失敗したページ: 1"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("\n") + p2 + QStringLiteral(": "))) << summary.toStdString();

    // The current page, its modified mark, its undo step and the window's
    // generator are as they were.
    EXPECT_EQ(Pixels(form->Session().Page), pageBefore);
    EXPECT_EQ(Pixels(form->Session().UndoImage), undoBefore);
    EXPECT_TRUE(form->Session().Modified);
    EXPECT_TRUE(Find<QPushButton>("bbtn_Undo")->isEnabled());
    EXPECT_EQ(RandomSeed(), seedBefore);

    // The same recipe through korvane-cli gives the same pixels.
    const QString recipe = Scan(QStringLiteral("clean.recipe"));
    Spit(recipe, prompter.recipeAnswer->toUtf8());
    QProcess cli;
    cli.start(kCli, {QStringLiteral("--ini"), Base(QStringLiteral("korvane.ini")), QStringLiteral("--recipe"), recipe,
                     p1, p3, QStringLiteral("-o"), Scan(QStringLiteral("cli"))});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    for (const char* name : {"p1.png", "p3.png"})
        EXPECT_EQ(Pixels(Scan(QStringLiteral("a/png/")) + QString::fromLatin1(name)),
                  Pixels(Scan(QStringLiteral("cli/")) + QString::fromLatin1(name)))
            << name;
}

// A cancel during the first page lets that page finish and be saved, and
// starts no other; the pages not reached stay waiting in their order.
TEST_F(BatchTest, CancellingStopsBetweenPagesAndKeepsWhatWasSaved)
{
    QStringList pages;
    for (int k = 1; k <= 3; ++k)
        pages.append(WriteScan(QStringLiteral("v/p%1.png").arg(k), Ramp(50, 30, k)));
    OpenWithEditedPage(pages);
    QObject::connect(form.get(), &TForm1::BatchPageFinished, form.get(), [this](int done, int) {
        if (done != 1)
            return;
        QProgressDialog* progress = form->BatchProgress();
        ASSERT_NE(progress, nullptr);
        QPushButton* cancel = progress->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    prompter.recipeAnswer = QStringLiteral("levels 230 30 130 S16\n");
    form->mnABatchClick();

    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("v/png/p1.png"))));
    EXPECT_FALSE(QFileInfo::exists(Scan(QStringLiteral("v/png/p2.png"))));
    EXPECT_FALSE(QFileInfo::exists(Scan(QStringLiteral("v/png/p3.png"))));
    EXPECT_EQ(form->LoadList, (QStringList{pages[2], pages[1]}));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("一括処理を中止しました。")));
    EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("未処理のページ: 2")));
    EXPECT_FALSE(form->BatchRunning());
}

// Old backups are not replaced page by page: one question for the batch, and
// on No every page that would replace one fails and keeps its files.
TEST_F(BatchTest, OneQuestionForOldBackupsAndNoKeepsThem)
{
    QStringList pages;
    QDir().mkpath(Scan(QStringLiteral("w/png")));
    for (int k = 1; k <= 2; ++k) {
        pages.append(WriteScan(QStringLiteral("w/p%1.png").arg(k), Ramp(40, 20, k)));
        Spit(Scan(QStringLiteral("w/png/p%1.png").arg(k)), "output");
        Spit(Scan(QStringLiteral("w/png/p%1.png.bak").arg(k)), "backup");
    }
    OpenWithEditedPage(pages);
    prompter.answers = {TModalResult::No};
    prompter.recipeAnswer = QStringLiteral("grayscale\n");
    form->mnABatchClick();
    const QStringList texts = prompter.MessageTexts();
    ASSERT_EQ(texts.size(), 2) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(texts[0], QStringLiteral("既にバックアップファイルがあります。上書きしてよろしいですか？"));
    EXPECT_TRUE(texts[1].contains(QStringLiteral("失敗したページ: 2")));
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(Slurp(Scan(QStringLiteral("w/png/p%1.png").arg(k))), QByteArray("output"));
        EXPECT_EQ(Slurp(Scan(QStringLiteral("w/png/p%1.png.bak").arg(k))), QByteArray("backup"));
    }
    EXPECT_EQ(form->LoadList.size(), 2);
}

// The window offers exactly the page operations korvane-cli lists, so no
// operation's registration was left out when the library was linked.
TEST_F(BatchTest, TheBatchDialogOffersEveryOperationOfTheTool)
{
    QProcess cli;
    cli.start(kCli, {QStringLiteral("--help")});
    ASSERT_TRUE(cli.waitForFinished(60000));
    const QString help = QString::fromUtf8(cli.readAllStandardOutput());
    const qsizetype from = help.indexOf(QStringLiteral("Page operations"));
    const qsizetype to = help.indexOf(QStringLiteral("\nCommands:"));
    ASSERT_GT(from, 0);
    ASSERT_GT(to, from);
    QStringList listed;
    for (const QString& line : help.mid(from, to - from).split(QLatin1Char('\n')).mid(1))
        if (line.startsWith(QStringLiteral("  ")))
            listed.append(line.trimmed().section(QLatin1Char(' '), 0, 0));
    listed.sort();
    ASSERT_GE(listed.size(), 10);

    TFrm_Batch dialog;
    QStringList offered;
    for (int i = 0; i < dialog.cmb_Op->count(); ++i)
        offered.append(dialog.cmb_Op->itemText(i));
    offered.sort();
    EXPECT_EQ(offered, listed);
}

namespace
{

// Lets Qt's event loops run again after a test ended them as a termination
// signal does (exec resets what exit set).
void LetEventLoopsRunAgain()
{
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

} // namespace

// A termination signal during the batch stops it after the page in hand:
// the pages not reached stay waiting, and the batch asks nothing more.
TEST_F(BatchTest, ATerminationSignalStopsTheBatchBetweenPages)
{
    QStringList pages;
    for (int k = 1; k <= 3; ++k)
        pages.append(WriteScan(QStringLiteral("t/p%1.png").arg(k), Ramp(50, 30, k)));
    OpenWithEditedPage(pages);
    QObject::connect(form.get(), &TForm1::BatchPageFinished, form.get(), [this](int done, int) {
        if (done == 1)
            form->CloseForSignal();
    });
    prompter.recipeAnswer = QStringLiteral("levels 230 30 130 S16\n");
    form->mnABatchClick();
    LetEventLoopsRunAgain();

    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("t/png/p1.png"))));
    EXPECT_FALSE(QFileInfo::exists(Scan(QStringLiteral("t/png/p2.png"))));
    EXPECT_FALSE(QFileInfo::exists(Scan(QStringLiteral("t/png/p3.png"))));
    EXPECT_EQ(form->LoadList, (QStringList{pages[2], pages[1]}));
    EXPECT_TRUE(prompter.messages.empty()) << prompter.MessageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(form->BatchRunning());
    EXPECT_TRUE(QFileInfo::exists(form->Session().RecoveryPagePath())); // the page on screen, by the window's own path
}

// Every page a step makes is saved: a spread split in the batch gives both
// pages, named as the window names split parts, and the summary counts them.
TEST_F(BatchTest, BothPagesOfASplitSpreadAreSaved)
{
    const QString spread = Scan(QStringLiteral("s/spread.jpg"));
    QDir().mkpath(Scan(QStringLiteral("s")));
    ASSERT_TRUE(QFile::copy(testdata::RealScan("leptonica/binding-example.45.jpg"), spread));
    OpenWithEditedPage({spread});
    prompter.recipeAnswer = QStringLiteral("split-spread\n");
    form->mnABatchClick();
    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("s/png/spreada.png"))));
    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("s/png/spreadb.png"))));
    EXPECT_TRUE(form->LoadList.isEmpty());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("書き出したファイル: 2")))
        << prompter.messages[0].text.toStdString();
}

// Two waiting pages that the save rules give one name (a.jpg and a.png in
// one folder): the second is refused before any page is written and named
// in the summary, never saved over the first.
TEST_F(BatchTest, TwoPagesOfOneOutputNameAreNeverSavedOverEachOther)
{
    const QString jpg = Scan(QStringLiteral("c/a.jpg"));
    QDir().mkpath(Scan(QStringLiteral("c")));
    WriteJpegFile(Ramp(40, 20, 3), jpg, 90, false);
    const QString png = WriteScan(QStringLiteral("c/a.png"), Ramp(40, 20, 9));
    OpenWithEditedPage({jpg, png});
    prompter.recipeAnswer = QStringLiteral("grayscale\n");
    form->mnABatchClick();
    ASSERT_EQ(prompter.messages.size(), 1u);
    const QString summary = prompter.messages[0].text;
    EXPECT_TRUE(summary.contains(QStringLiteral("保存したページ: 1 / 2"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("同じ名前"))) << summary.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Scan(QStringLiteral("c/png/a.png.bak"))));
    EXPECT_EQ(form->LoadList.size(), 1);
}

// The dialog is told which pages the batch takes and the page's levels as
// a recipe line; the page on screen, taken on request, is saved as it is
// on screen (edits included) while the window keeps it unchanged.
TEST_F(BatchTest, ThePageOnScreenIsOfferedAndTakenWhenAsked)
{
    const QString waiting = WriteScan(QStringLiteral("d/w.png"), Ramp(40, 20, 5));
    OpenWithEditedPage({waiting});
    form->Session().LevelsParams = TLevelsParams{229, 31, 140, glDiffused16};
    const QByteArray shown = Pixels(form->Session().Page);
    prompter.recipeAnswer = QStringLiteral("grayscale\n");
    prompter.takeCurrentAnswer = true;
    form->mnABatchClick();
    EXPECT_TRUE(prompter.batchShown.canTakeCurrent);
    EXPECT_TRUE(prompter.batchShown.pages.contains(QStringLiteral("待機中の 1 枚")))
        << prompter.batchShown.pages.toStdString();
    EXPECT_EQ(prompter.batchShown.levelsLine, QStringLiteral("levels 229 31 140 D16"));
    const QString current = Scan(QStringLiteral("png/current.png"));
    ASSERT_TRUE(QFileInfo::exists(current));
    TVelDIB saved;
    ReadPageFile(current, saved);
    EXPECT_EQ(saved.GetPixels(1, 1), int(clBlack)); // the edit made on screen
    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("d/png/w.png"))));
    EXPECT_EQ(Pixels(form->Session().Page), shown);
    EXPECT_TRUE(form->Session().Modified);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("保存したページ: 2 / 2")))
        << prompter.messages[0].text.toStdString();
}

// The recipe file of the last batch is offered again after a restart; no
// setting is written before a batch runs one.
TEST_F(BatchTest, TheLastRecipeFileComesBackAfterARestart)
{
    const QString waiting = WriteScan(QStringLiteral("r/p.png"), Ramp(30, 20, 1));
    const QString recipe = Scan(QStringLiteral("vol.recipe"));
    Spit(recipe, "grayscale\n");
    OpenWithEditedPage({waiting});
    prompter.recipeAnswer.reset();
    form->mnABatchClick();
    EXPECT_TRUE(ReadSetting(Base(QStringLiteral("korvane.ini")), QStringLiteral("BatchRecipe")).isEmpty());
    TearDown();
    Setting("BatchRecipe", recipe);
    Open();
    prompter.recipeAnswer.reset();
    form->mnABatchClick();
    EXPECT_EQ(prompter.recipeShown, QStringLiteral("grayscale\n"));
}

// The batch runs on a TJob; when the system refuses it a thread, the work
// runs on the window's thread, and what it asks the window (the backup
// question, each finished page) is answered there, not waited for.
TEST_F(BatchTest, ABatchWhoseThreadIsRefusedRunsOnTheWindowsThread)
{
    QStringList pages;
    QDir().mkpath(Scan(QStringLiteral("j/png")));
    for (int k = 1; k <= 2; ++k)
        pages.append(WriteScan(QStringLiteral("j/p%1.png").arg(k), Ramp(40, 20, k)));
    Spit(Scan(QStringLiteral("j/png/p1.png")), "output");
    Spit(Scan(QStringLiteral("j/png/p1.png.bak")), "backup");
    OpenWithEditedPage(pages);
    int finished = 0;
    QObject::connect(form.get(), &TForm1::BatchPageFinished, form.get(), [&](int, int) { ++finished; });
    prompter.answers = {TModalResult::Yes};
    prompter.recipeAnswer = QStringLiteral("grayscale\n");
    TJob::FailThreadStartsForTest(1);
    form->mnABatchClick();
    TJob::FailThreadStartsForTest(0);
    EXPECT_EQ(finished, 2);
    const QStringList texts = prompter.MessageTexts();
    ASSERT_EQ(texts.size(), 2) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(texts[0], QStringLiteral("既にバックアップファイルがあります。上書きしてよろしいですか？"));
    EXPECT_TRUE(texts[1].contains(QStringLiteral("保存したページ: 2 / 2"))) << texts[1].toStdString();
    EXPECT_EQ(Slurp(Scan(QStringLiteral("j/png/p1.png.bak"))), QByteArray("output"));
    EXPECT_TRUE(form->LoadList.isEmpty());
}

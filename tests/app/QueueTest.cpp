// The image queue and loading: drops, the open dialog, handed-over names,
// refused and unreadable files, the start-up argument, a second start.
#include "AppFixture.h"

#include "platform/FileNames.h"
#include "support/FileBytes.h"

#include <QImage>

#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <filesystem>

namespace
{

class QueueTest : public WindowTest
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
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(200, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
    }
    QString Current() const { return QFileInfo(form->Session().CurrentSourceName).fileName(); }
    // Clicks "next" until the queue runs dry; returns the file names loaded.
    QStringList DrainQueue()
    {
        QStringList seen{Current()};
        for (int guard = 0; guard < 20 && !form->LoadList.isEmpty(); ++guard) {
            Click("bbtn_Next");
            seen.append(Current());
        }
        return seen;
    }
};

TEST_F(QueueTest, BatchesComeOutAfterWaitingEntriesAndHandedOverNamesFirst)
{
    Open();
    for (const char* n : {"w/w3.png", "w/w1.png", "w/w2.png", "x/x2.png", "x/x1.png", "s.png", "t.png"})
        WriteGrayScan(QString::fromLatin1(n));
    Drop({Scan("w")});
    EXPECT_EQ(Current(), QStringLiteral("w1.png")); // the first batch loads at once
    Drop({Scan("x")});
    EXPECT_EQ(Current(), QStringLiteral("w1.png")); // later batches wait
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("残4"))) << form->windowTitle().toStdString();

    // A second start handed two names over, s then t.
    QFile q(Base(QStringLiteral("addfile.dat")));
    ASSERT_TRUE(q.open(QIODevice::WriteOnly));
    q.write(("  " + Scan("s.png") + "\r\n\r\n" + Scan("t.png") + "\r\n").toUtf8());
    q.close();

    const QStringList order = DrainQueue();
    EXPECT_EQ(order, (QStringList{"w1.png", "t.png", "s.png", "w2.png", "w3.png", "x1.png", "x2.png"}));
    EXPECT_FALSE(QFileInfo::exists(Base(QStringLiteral("addfile.dat"))));
    EXPECT_EQ(form->LoadList.size(), form->NameList.size());

    prompter.messages.clear();
    Click("bbtn_Next");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("次の画像はありません"));
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::Plain);
    EXPECT_EQ(Current(), QStringLiteral("x2.png")); // the last page stays with its names
}

TEST_F(QueueTest, TextOrderPutsP10BeforeP2AndEachDroppedItemIsABatch)
{
    Open();
    const QString p2 = WriteGrayScan(QStringLiteral("p2.png"));
    const QString p10 = WriteGrayScan(QStringLiteral("p10.png"));
    Drop({p2, p10, p2});
    EXPECT_EQ(DrainQueue(), (QStringList{"p10.png", "p2.png", "p2.png"})); // duplicates stay

    // The open dialog hands one batch, sorted the same way; its filter and
    // preview flag come from the program.
    const QString p1 = WriteGrayScan(QStringLiteral("P1.png"));
    prompter.openAnswers.push_back({p2, p10, p1});
    Click("bbtn_OPen");
    ASSERT_EQ(prompter.openCalls.size(), 1u);
    // The page files come first, as they always did; files of many pages
    // have entries of their own after them.
    EXPECT_TRUE(prompter.openCalls[0].filter.startsWith(QStringLiteral("画像ﾌｧｲﾙ (*.bmp *.jpeg *.jpg *.png);;")))
        << prompter.openCalls[0].filter.toStdString();
    EXPECT_TRUE(prompter.openCalls[0].filter.contains(QStringLiteral("*.tif *.tiff *.pdf *.cbz")));
    EXPECT_TRUE(prompter.openCalls[0].preview);
    EXPECT_EQ(prompter.openCalls[0].startDir, scans.path()); // "IniDir" from the last load
    EXPECT_EQ(DrainQueue(), (QStringList{"p2.png", "P1.png", "p10.png", "p2.png"}));
}

TEST_F(QueueTest, FolderDropTakesImageFilesOnlyWithoutSubfoldersOrHiddenFiles)
{
    Open();
    for (const char* n : {"f/a.JPG", "f/B.png", "f/.hidden.png", "f/sub/d.png"})
        WriteGrayScan(QString::fromLatin1(n));
    WriteGrayScan(QStringLiteral("f/c.gif")); // a BMP by content, but not listed from a folder
    Drop({Scan("f"), Scan("missing"), Scan("f/readme.txt")});
    EXPECT_EQ(DrainQueue(), (QStringList{"a.JPG", "B.png"}));
}

TEST_F(QueueTest, RefusedAndUnreadableFilesKeepThePageAndItsNames)
{
    QImage mono(16, 8, QImage::Format_Mono);
    mono.fill(1);
    ASSERT_TRUE(mono.save(Scan(QStringLiteral("one.bmp")), "BMP"));
    QFile broken(Scan(QStringLiteral("broken.jpg")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\xFF\xD8\xFF\xE0 not really a jpeg");
    broken.close();
    const QString first = WriteGrayScan(QStringLiteral("a.png"), 40, 30);

    Open(first);
    ASSERT_EQ(form->Session().Page.Width(), 40);
    form->EnqueueImages({Scan(QStringLiteral("one.bmp"))});
    form->EnqueueImages({Scan(QStringLiteral("broken.jpg"))});

    Click("bbtn_Next"); // the 1-bit BMP
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::Warning);
    // the box's text, then the file that was refused; the status bar names it too
    EXPECT_EQ(prompter.messages[0].text,
              QStringLiteral("サポートされていない形式のファイルです\n") + Scan(QStringLiteral("one.bmp")));
    EXPECT_EQ(form->StatusText(), QStringLiteral("読み込めませんでした: one.bmp"));
    EXPECT_EQ(form->Session().CurrentSourceName, first);
    EXPECT_EQ(form->Session().Page.Width(), 40);

    Click("bbtn_Next"); // the damaged JPEG
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[1].kind, TMsgKind::Error);
    EXPECT_TRUE(prompter.messages[1].text.endsWith(QStringLiteral("\n") + Scan(QStringLiteral("broken.jpg"))));
    EXPECT_EQ(form->StatusText(), QStringLiteral("読み込めませんでした: broken.jpg"));
    EXPECT_EQ(form->Session().CurrentSourceName, first);
    EXPECT_EQ(form->Session().Page.Width(), 40);
    EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("-a.png-40×30(")));
}

// The file is decoded on another thread: the window's own thread keeps
// running its events (here a timer) meanwhile, under the busy cursor.
TEST_F(QueueTest, APageDecodesOffTheWindowThreadUnderTheBusyCursor)
{
    Open(WriteGrayScan(QStringLiteral("a.png")));
    form->EnqueueImages({WriteScan(QStringLiteral("big.png"), SolidPage(3000, 2000, GrayColor(90)))});
    bool ranDuringLoad = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QTimer::singleShot(0, form.get(), [&] {
        ranDuringLoad = form->Session().Page.Width() != 3000;
        if (const QCursor* c = QApplication::overrideCursor())
            cursor = c->shape();
    });
    form->LoadNextImage();
    EXPECT_TRUE(ranDuringLoad);
    EXPECT_EQ(cursor, Qt::WaitCursor);
    EXPECT_EQ(form->Session().Page.Width(), 3000);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QueueTest, ABmpNamedGifLoadsAndPagesAreClassified)
{
    TVelDIB colour = SolidPage(30, 20, RGBColor(200, 10, 10));
    const QString gif = WriteScan(QStringLiteral("x.gif"), colour);
    Open(gif);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(form->Session().Page.Width(), 30);
    EXPECT_TRUE(form->Session().ColourPage);
    EXPECT_EQ(form->Session().BitsNeeded, 4);

    form->EnqueueImages({WriteGrayScan(QStringLiteral("g.jpg"), 48, 48, 128)});
    Click("bbtn_Next");
    EXPECT_FALSE(form->Session().ColourPage);
    EXPECT_EQ(form->Session().Page.BitCount(), 24);
}

TEST_F(QueueTest, EmptyStartUpArgumentLoadsNothingAndAsksNothing)
{
    Open();
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_TRUE(form->Session().CurrentLoadPath.isEmpty());
    EXPECT_TRUE(form->LoadList.isEmpty());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Korvane"));
    EXPECT_EQ(form->StatusText(), QStringLiteral("ファイル／フォルダのドロップができます"));
    EXPECT_FALSE(Find<QPushButton>("bbtn_Retry")->isEnabled());

    // Ctrl+N works before any page: nothing is queued.
    QTest::keyClick(form.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(prompter.MessageTexts(), QStringList{QStringLiteral("次の画像はありません")});
}

// A folder named at start-up stands for its images, as when it is dropped
// (queued as it stands, it would only be refused as an unknown format).
TEST_F(QueueTest, FolderStartUpArgumentQueuesItsImages)
{
    WriteGrayScan(QStringLiteral("p2.png"));
    WriteGrayScan(QStringLiteral("p10.png"));
    Open(scans.path());
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(QFileInfo(form->Session().CurrentLoadPath).fileName(), QStringLiteral("p10.png"));
    ASSERT_EQ(form->LoadList.size(), 1);
    EXPECT_EQ(QFileInfo(form->LoadList.last()).fileName(), QStringLiteral("p2.png"));
}

TEST_F(QueueTest, ASecondStartHandsItsFileOverAndEnds)
{
    const QString file = WriteGrayScan(QStringLiteral("h.png"));
    {
        QFile stale(Base(QStringLiteral("addfile.dat")));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("/left/over.png\r\n");
    }
    Open();
    EXPECT_FALSE(form->Ending());
    EXPECT_FALSE(QFileInfo::exists(Base(QStringLiteral("addfile.dat")))); // dropped at start

    const struct {
        QString argument;
        bool handedOver;
    } starts[] = {{Scan(QStringLiteral("none.png")), false}, {QString(), false}, {scans.path(), true}, {file, true}};
    for (const auto& s : starts) {
        RecordingPrompter quiet;
        TForm1 second(quiet, base.path(), s.argument);
        EXPECT_TRUE(second.Ending()) << s.argument.toStdString();
        QFile q(Base(QStringLiteral("addfile.dat")));
        EXPECT_EQ(q.exists(), s.handedOver) << s.argument.toStdString();
    }
    QFile q(Base(QStringLiteral("addfile.dat")));
    ASSERT_TRUE(q.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(q.readAll()), scans.path() + QStringLiteral("\r\n") + file + QStringLiteral("\r\n"));
    q.close();
    // Every second start, with a file or without, asked for the running
    // window, which says at once how many names wait.
    for (int i = 0; i < 50 && form->Activations() < 4; ++i)
        QTest::qWait(10);
    EXPECT_EQ(form->Activations(), 4);
    EXPECT_EQ(form->StatusText(), QStringLiteral("2 件を受け取りました"));
    Click("bbtn_Next");
    EXPECT_EQ(form->Session().CurrentSourceName, file);
    // The folder stands for its images, as when it is dropped.
    EXPECT_EQ(form->LoadList, QStringList{file});
}

// A second start with several names (a file manager's selection) hands
// every one over, and they come out in the order given.
TEST_F(QueueTest, ASecondStartHandsOverEveryNameInItsOrder)
{
    const QString a = WriteGrayScan(QStringLiteral("a.png")), b = WriteGrayScan(QStringLiteral("b.png"));
    Open();
    RecordingPrompter quiet;
    TForm1 second(quiet, base.path(), b, {a});
    EXPECT_TRUE(second.Ending());
    Click("bbtn_Next");
    EXPECT_EQ(form->Session().CurrentSourceName, b);
    Click("bbtn_Next");
    EXPECT_EQ(form->Session().CurrentSourceName, a);
}

// Scans with Latin-1 or Shift-JIS names: a dropped folder queues them, the
// start-up argument opens one, and saving writes the output under the same
// bytes.
TEST_F(QueueTest, NamesThatAreNotUtf8AreQueuedOpenedAndSaved)
{
    Setting("AutoLoad", QStringLiteral("OFF"));
    const QString plain = WriteGrayScan(QStringLiteral("plain.png"), 24, 12);
    const QByteArray folder = QFile::encodeName(Scan(QStringLiteral("in"))) + '/';
    ASSERT_TRUE(QDir().mkdir(Scan(QStringLiteral("in"))));
    const QList<QByteArray> names = {"caf\xE9.png", "\x83\x79\x81\x5B\x83\x57.png"};
    for (const QByteArray& n : names)
        SpitRaw(folder + n, Slurp(plain));

    Open();
    Drop({Scan(QStringLiteral("in"))});
    QStringList loaded{form->Session().CurrentSourceName};
    Click("bbtn_Next");
    loaded.append(form->Session().CurrentSourceName);
    EXPECT_TRUE(prompter.messages.empty()) << prompter.MessageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(form->Session().Page.Width(), 24);
    QList<QByteArray> bytes;
    for (const QString& l : loaded)
        bytes.append(EncodeFileName(l));
    std::sort(bytes.begin(), bytes.end());
    QList<QByteArray> expected{folder + names[0], folder + names[1]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bytes, expected);

    TearDown();
    Open(DecodeFileName(folder + names[1]));
    EXPECT_TRUE(prompter.messages.empty()) << prompter.MessageTexts().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(form->Session().Page.Width(), 24);
    form->Session().SaveUndo();
    Click("bbtn_Save");
    EXPECT_FALSE(form->Session().Modified);
    EXPECT_TRUE(IsFilePath(DecodeFileName(folder + "png/" + names[1])));
    TearDown();
    std::filesystem::remove_all(QFile::encodeName(scans.path()).toStdString()); // Qt cannot see these names
}

} // namespace

namespace
{

// The caption's count of waiting images after a refused and a failed load.
TEST_F(QueueTest, WaitingCountStaysRightAfterRefusedAndFailedLoads)
{
    QDir().mkpath(Scan(QStringLiteral("in")));
    Spit(Scan(QStringLiteral("in/a0.jpg")), "\xFF\xD8\xFF\xE0 not really a jpeg");
    QImage mono(16, 8, QImage::Format_Mono);
    mono.fill(1);
    ASSERT_TRUE(mono.save(Scan(QStringLiteral("in/a1.bmp")), "BMP"));
    for (int i = 2; i <= 8; ++i)
        WriteGrayScan(QStringLiteral("in/a%1.png").arg(i));
    Open(WriteGrayScan(QStringLiteral("first.png")));
    Drop({Scan(QStringLiteral("in"))});
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("残9")));
    Click("bbtn_Next"); // failed
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("残8"))) << form->windowTitle().toStdString();
    Click("bbtn_Next"); // refused
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("残7"))) << form->windowTitle().toStdString();
    Click("bbtn_Next");
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("残6"))) << form->windowTitle().toStdString();
}

} // namespace

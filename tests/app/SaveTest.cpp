// Saving: output kind, folder and name; the ".bak" chain; failures that must
// write nothing; "AutoLoad"; Save As; the questions before losing changes.
#include "AppFixture.h"

#include <cerrno>
#include <cstring>

namespace
{

// Returns up to n leading bytes, or an empty array when the file cannot be opened, so each
// signature check below is false for a missing output instead of failing in some other way.
QByteArray Head(const QString& path, int n = 4)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}
bool IsPng(const QString& p)
{
    // PNG files open with the byte 0x89 followed by "PNG"; the explicit length keeps the
    // comparison to exactly those four bytes.
    return Head(p) == QByteArray("\x89PNG", 4);
}
bool IsJpeg(const QString& p)
{
    // JPEG files open with the start-of-image marker FF D8.
    return Head(p, 2) == QByteArray("\xFF\xD8", 2);
}
bool IsBmp(const QString& p)
{
    return Head(p, 2) == QByteArray("BM");
}

// Every case starts with "AutoLoad" off, so a save stays on the current page; tests that need the
// next image loaded turn it back on themselves.
class SaveTest : public WindowTest
{
protected:
    void SetUp() override { Setting("AutoLoad", QStringLiteral("OFF")); }
};

// Colour pages follow "CFile" and gray pages "File", and the output goes into a lower-case kind
// folder beside the source. For example, the colour "c/p001.png" with "CFile" = "Jpg" ends as
// "c/jpg/p001.jpg". An empty "File" and a "CFile" of "GIF" both end as PNG here.
TEST_F(SaveTest, KindFolderAndNameFollowTheSettings)
{
    const struct {
        bool colour;
        const char* source;
        const char* file;  // "File"
        const char* cfile; // "CFile"
        const char* expected;
    } cases[] = {
        {true, "p001.jpg", "PNG", "JPG", "jpg/p001.jpg"},     {false, "p001.jpg", "PNG", "JPG", "png/p001.png"},
        {true, "c/p001.png", "PNG", "Jpg", "c/jpg/p001.jpg"}, {true, "p002.png", "PNG", "GIF", "png/p002.png"},
        {false, "p003.png", "", "JPG", "png/p003.png"},       {false, "p004.png", "bmp", "JPG", "bmp/p004.bmp"},
        {false, "p005", "PNG", "JPG", "png/p005.png"}, // a BMP without extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Setting("File", QString::fromLatin1(c.file));
        Setting("CFile", QString::fromLatin1(c.cfile));
        const QString src = WriteScan(QString::fromLatin1(c.source),
                                      SolidPage(24, 16, c.colour ? RGBColor(10, 200, 30) : GrayColor(90)), !c.colour);
        Open(src);
        form->Session().SaveUndo(); // marks the page modified
        Click("bbtn_Save");
        const QString out = Scan(QString::fromLatin1(c.expected));
        ASSERT_TRUE(QFileInfo::exists(out));
        // Checks the written bytes by signature, so a file that only carries the right extension
        // does not pass.
        EXPECT_TRUE(out.endsWith(".png") ? IsPng(out) : out.endsWith(".jpg") ? IsJpeg(out) : IsBmp(out));
        EXPECT_FALSE(form->Session().Modified);
        // A successful save leaves nothing to undo or retry.
        EXPECT_FALSE(Find<QPushButton>("bbtn_Undo")->isEnabled());
        EXPECT_FALSE(Find<QPushButton>("bbtn_Retry")->isEnabled());
        EXPECT_TRUE(prompter.messages.empty());
        // Each case tears the window down, so the next Open reads the settings just written.
        TearDown();
    }
}

TEST_F(SaveTest, ChosenSaveFolderIsMadeWithEveryLevel)
{
    for (const char* folder : {"out/vol1", "out2/vol2/"}) {
        SCOPED_TRACE(folder);
        // With "SaveDef" off the output goes straight into "SaveDir", not into a kind folder.
        Setting("SaveDef", QStringLiteral("OFF"));
        Setting("SaveDir", Scan(QString::fromLatin1(folder)));
        Open(WriteGrayScan(QStringLiteral("p001.png")));
        Click("bbtn_Save");
        // The second folder ends in a slash; stripping it gives "out2/vol2/p001.png", so both
        // spellings must name the same place, and every missing level must be created.
        const QString out = Scan(QString::fromLatin1(folder)).remove(QRegularExpression("/$")) + "/p001.png";
        EXPECT_TRUE(IsPng(out)) << out.toStdString();
        EXPECT_TRUE(prompter.messages.empty());
        TearDown();
    }
}

TEST_F(SaveTest, AFolderThatCannotBeMadeWritesNothingAndStaysOnThePage)
{
    Setting("AutoLoad", QStringLiteral("ON"));
    Setting("SaveDef", QStringLiteral("OFF"));
    QFile blocker(Scan(QStringLiteral("plain.txt")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString first = WriteGrayScan(QStringLiteral("a.png"));
    const QString next = WriteGrayScan(QStringLiteral("b.png"));
    // An empty "SaveDir" and a folder under a plain file both fail the same way. Save-and-next
    // must then neither load the waiting image nor clear the modified flag.
    for (const QString& dir : {QString(), Scan(QStringLiteral("plain.txt/sub"))}) {
        SCOPED_TRACE(dir.toStdString());
        Setting("SaveDir", dir);
        Open(first);
        form->EnqueueImages({next});
        form->Session().SaveUndo();
        Click("bbtn_SavNxt");
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].kind, TMsgKind::Error);
        EXPECT_EQ(prompter.messages[0].text,
                  QStringLiteral("指定位置のフォルダ作成に失敗しました。保存場所を確認して下さい"));
        EXPECT_EQ(form->Session().CurrentSourceName, first); // the next image is not loaded
        EXPECT_TRUE(form->Session().Modified);
        prompter.messages.clear();
        TearDown();
    }
}

// The first save writes fresh, and the second moves the old output to ".bak" without asking. Only
// when a ".bak" already exists is a question asked.
TEST_F(SaveTest, SavingAgainMovesTheOldFileToBakAndAsksBeforeReplacingABackup)
{
    Open(WriteGrayScan(QStringLiteral("p001.png"), 20, 10));
    const QString out = Scan(QStringLiteral("png/p001.png")), bak = out + QStringLiteral(".bak");
    Click("bbtn_Save");
    EXPECT_TRUE(IsPng(out));
    EXPECT_FALSE(QFileInfo::exists(bak));
    Click("bbtn_Save");
    EXPECT_TRUE(IsPng(bak));
    EXPECT_TRUE(prompter.messages.empty());

    // Third save: the backup exists. No keeps everything as it is.
    QFile::remove(out);
    // The 3×3 marker is much smaller than the real output, so its size tells which file ended
    // where.
    WriteScan(QStringLiteral("png/p001.png"), SolidPage(3, 3, GrayColor(1))); // a marker file
    const qint64 markerSize = QFileInfo(out).size();
    form->Session().SaveUndo();
    prompter.answers = {TModalResult::No};
    Click("bbtn_Save");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::Confirmation);
    EXPECT_EQ(prompter.messages[0].text,
              QStringLiteral("既にバックアップファイルがあります。上書きしてよろしいですか？"));
    EXPECT_EQ(prompter.messages[0].buttons, mbYes | mbNo | mbDefaultNo); // Yes destroys a backup
    // Answering No writes nothing: the marker is still the output and the page stays modified.
    EXPECT_EQ(QFileInfo(out).size(), markerSize);
    EXPECT_TRUE(form->Session().Modified);

    prompter.answers = {TModalResult::Yes};
    Click("bbtn_Save");
    // After Yes, the old backup is replaced by the marker and a new PNG takes the output's name.
    EXPECT_EQ(QFileInfo(bak).size(), markerSize); // the marker became the backup
    EXPECT_TRUE(IsPng(out));
    EXPECT_NE(QFileInfo(out).size(), markerSize);
    EXPECT_FALSE(form->Session().Modified);
}

TEST_F(SaveTest, AnOutputThatCannotBeMovedAsideIsNotOverwritten)
{
    Open(WriteGrayScan(QStringLiteral("p001.png")));
    const QString out = Scan(QStringLiteral("png/p001.png"));
    Click("bbtn_Save");
    // Reading up to 1 MiB takes the whole small output, so any later change to it shows.
    const QByteArray before = Head(out, 1 << 20);
    // A backup name that is a non-empty folder: it cannot be removed or replaced.
    QDir().mkpath(out + QStringLiteral(".bak/keep"));
    form->Session().SaveUndo();
    // Yes answers the backup question, which is the first message. The second message must be the
    // error for the move that could not be done.
    prompter.answers = {TModalResult::Yes};
    Click("bbtn_Save");
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[1].kind, TMsgKind::Error);
    EXPECT_EQ(Head(out, 1 << 20), before);
    EXPECT_TRUE(form->Session().Modified);
}

TEST_F(SaveTest, AWriteErrorIsReportedAndKeepsTheChanges)
{
    const QString src = WriteGrayScan(QStringLiteral("p001.png"));
    // A plain file named "png" makes creating the kind folder fail with EEXIST.
    QFile blocker(Scan(QStringLiteral("png"))); // a file where the kind folder would go
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Open(src);
    form->Session().SaveUndo();
    Click("bbtn_Save");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::Error);
    // The folder's own failure, with the system's reason.
    EXPECT_EQ(prompter.messages[0].text,
              QStringLiteral("Cannot make the folder %1: %2")
                  .arg(Scan(QStringLiteral("png")), QString::fromLocal8Bit(std::strerror(EEXIST))));
    EXPECT_TRUE(form->Session().Modified);
    // After a failed save the changes stay, so undo and retry remain available.
    EXPECT_TRUE(Find<QPushButton>("bbtn_Undo")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("bbtn_Retry")->isEnabled());
}

TEST_F(SaveTest, AutoLoadChoosesTheButtonAndLoadsTheNextImageAfterSaving)
{
    const QString a = WriteGrayScan(QStringLiteral("a.png")), b = WriteGrayScan(QStringLiteral("b.png"));
    for (bool autoLoad : {false, true}) {
        SCOPED_TRACE(autoLoad);
        Setting("AutoLoad", autoLoad ? QStringLiteral("ON") : QStringLiteral("OFF"));
        Open(a);
        form->EnqueueImages({b});
        QPushButton* savNxt = Find<QPushButton>("bbtn_SavNxt");
        QPushButton* save = Find<QPushButton>("bbtn_Save");
        // Only one of the two buttons shows, and both sit at x = 313, so the other takes the same
        // place.
        EXPECT_EQ(savNxt->isVisible(), autoLoad);
        EXPECT_EQ(save->isVisible(), !autoLoad);
        EXPECT_EQ((autoLoad ? savNxt : save)->x(), 313);
        // Ctrl+S works through whichever save button is visible. With "AutoLoad" on it goes on to
        // load b.
        QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(form->Session().CurrentSourceName, autoLoad ? b : a);
        EXPECT_EQ(Find<QPushButton>("bbtn_Retry")->isEnabled(), autoLoad);
        TearDown();
    }
}

TEST_F(SaveTest, SaveAsTakesTheExtensionOfTheChosenFilter)
{
    Setting("File", QStringLiteral("BMP"));
    Open(WriteGrayScan(QStringLiteral("p001.jpg")));
    prompter.saveAnswers.push_back({Scan(QStringLiteral("cover.bmp")), 1});
    Click("bbtn_AsSave");
    ASSERT_EQ(prompter.saveCalls.size(), 1u);
    // The index handed in is 1-based over the filter below, so "File" = BMP selects entry 3.
    EXPECT_EQ(prompter.saveCalls[0].filterIndex, 3); // "File" = BMP
    EXPECT_EQ(prompter.saveCalls[0].startName, Scan(QStringLiteral("p001")));
    EXPECT_EQ(prompter.saveCalls[0].filter, QStringLiteral("PNG file (*.png);;JPEG File (*.jpg);;BITMAP file (*.bmp)"));
    // Answering index 1 (PNG) with the name "cover.bmp" writes "cover.png": the chosen filter
    // decides the extension, not the typed name.
    EXPECT_TRUE(IsPng(Scan(QStringLiteral("cover.png"))));
    EXPECT_FALSE(QFileInfo::exists(Scan(QStringLiteral("cover.bmp"))));

    // "SaveDef" off with an empty save folder: Save As starts in the source's folder
    // and remembers it for the run.
    TearDown();
    // In this part the answer has index 2 (JPEG), so "x.png" is written as "x.jpg".
    Setting("SaveDef", QStringLiteral("OFF"));
    Setting("SaveDir", QString());
    Open(Scan(QStringLiteral("p001.jpg")));
    prompter.saveAnswers.push_back({Scan(QStringLiteral("x.png")), 2});
    Click("bbtn_AsSave");
    EXPECT_TRUE(IsJpeg(Scan(QStringLiteral("x.jpg"))));
    // The session remembers the source's folder, while the ini value stays empty.
    EXPECT_EQ(form->Session().Applied.saveDir, scans.path());
    EXPECT_EQ(ReadIni("SaveDir"), QString()); // not written back
}

// Cancel stays open. Yes with a cancelled Save As also stays, because the changes would be lost.
// Only Yes with a written file closes. Every attempt asks exactly once.
TEST_F(SaveTest, ClosingAModifiedPageAsksAndOnlyASavedPageMayClose)
{
    Open(WriteGrayScan(QStringLiteral("p001.png")));
    form->Session().SaveUndo();
    const struct {
        TModalResult answer;
        bool saveAsWrites;
        bool closes;
    } cases[] = {
        {TModalResult::Cancel, false, false},
        {TModalResult::Yes, false, false}, // Save As cancelled: the changes stay on screen
        {TModalResult::Yes, true, true},
    };
    for (const auto& c : cases) {
        prompter.messages.clear();
        prompter.answers = {c.answer};
        if (c.saveAsWrites)
            prompter.saveAnswers.push_back({Scan(QStringLiteral("final.png")), 1});
        EXPECT_EQ(form->close(), c.closes);
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, QStringLiteral("画像は変更されています。保存しますか？"));
        EXPECT_EQ(prompter.messages[0].buttons, mbYes | mbNo | mbCancel);
    }
    EXPECT_TRUE(IsPng(Scan(QStringLiteral("final.png"))));
    // The closed window is destroyed before the next Open builds a new one.
    form.reset();

    Open(Scan(QStringLiteral("p001.png")));
    form->Session().SaveUndo();
    prompter.messages.clear();
    // No discards the changes, and the window may close without saving.
    prompter.answers = {TModalResult::No};
    EXPECT_TRUE(form->close());
}

TEST_F(SaveTest, NextAsksToSaveAModifiedPage)
{
    const QString a = WriteGrayScan(QStringLiteral("a.png")), b = WriteGrayScan(QStringLiteral("b.png"));
    Open(a);
    form->EnqueueImages({b});
    form->Session().SaveUndo();
    // Cancel to the save question keeps page a and its changes.
    prompter.answers = {TModalResult::Cancel};
    Click("bbtn_Next");
    EXPECT_EQ(form->Session().CurrentSourceName, a);
    prompter.answers = {TModalResult::Yes};
    // Yes saves into the default kind folder and then goes on to b.
    Click("bbtn_Next");
    EXPECT_TRUE(IsPng(Scan(QStringLiteral("png/a.png"))));
    EXPECT_EQ(form->Session().CurrentSourceName, b);
}

} // namespace

// Two sources that differ only in extension, saved into their own folder:
// saving a.jpg as PNG must not push the waiting a.png aside (the queue would
// then load the output as a.png, and a later "Yes" would delete the original).
TEST_F(SaveTest, AWaitingOrCurrentSourceIsNeverReplacedOrMovedAside)
{
    // Saving into the sources' own folder means the PNG output of a.jpg would be named exactly
    // like the waiting a.png.
    Setting("SaveDef", QStringLiteral("OFF"));
    Setting("SaveDir", scans.path());
    const QString a = WriteGrayScan(QStringLiteral("a.jpg"), 20, 10, 100);
    const QString aPng = WriteGrayScan(QStringLiteral("a.png"), 30, 10, 200);
    QFile orig(aPng);
    ASSERT_TRUE(orig.open(QIODevice::ReadOnly));
    const QByteArray original = orig.readAll();
    orig.close();
    Open(a);
    form->EnqueueImages({aPng});
    form->Session().SaveUndo();
    Click("bbtn_Save");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::Error);
    // The save is refused with an error whose text must contain 元画像, and a.png is neither moved to
    // ".bak" nor changed.
    EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("元画像")));
    EXPECT_FALSE(QFileInfo::exists(aPng + QStringLiteral(".bak")));
    EXPECT_TRUE(form->Session().Modified);

    // The current source itself is refused too (Save As onto its own name).
    prompter.messages.clear();
    // Index 2 (JPEG) makes this name a.jpg, the page's own source, which must be refused the same
    // way.
    prompter.saveAnswers.push_back({a, 2});
    Click("bbtn_AsSave");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::Error);
    EXPECT_FALSE(QFileInfo::exists(a + QStringLiteral(".bak")));

    // Going on loads the untouched original.
    prompter.answers = {TModalResult::No};
    Click("bbtn_Next");
    EXPECT_EQ(form->Session().CurrentSourceName, aPng);
    // A width of 30 shows that a.png itself was loaded and not an output of a.jpg, which is 20
    // wide.
    EXPECT_EQ(form->Session().Page.Width(), 30);
    orig.open(QIODevice::ReadOnly);
    // Comparing every byte with the copy read before the first save shows the waiting source was
    // never touched.
    EXPECT_EQ(orig.readAll(), original);
}

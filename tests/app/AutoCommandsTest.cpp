// The automatic commands of the "自動(&A)" menu in the window: each one undo
// step, nothing changed (nor marked modified) when the analysis finds nothing.
#include "AppFixture.h"
#include "ops/Turn.h"

#include "image/ImageFiles.h"
#include "support/TestData.h"

#include <QAction>
#include <QFile>

namespace
{

class AutoCommandsTest : public WindowTest
{
protected:
    // The commands run on a worker: triggered, then waited for.
    void Run(QAction* command)
    {
        // trigger() starts the worker and the wait ends when it stops; an ASSERT failure here
        // returns only from Run, and the calling test goes on.
        command->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->WorkerRunning(); }, 20000));
    }
    QString CopyScan(const char* real)
    {
        const QString from = testdata::RealScan(real);
        const QString to = Scan(QFileInfo(from).fileName());
        // A copy in the scans folder, so the files the commands write beside the page land in the
        // temporary folder.
        QFile::copy(from, to);
        return to;
    }
};

TEST_F(AutoCommandsTest, SpreadSplitQueuesTheLeftPageAndUndoTakesItBack)
{
    const QString spread = CopyScan("leptonica/binding-example.45.jpg");
    ASSERT_TRUE(QFileInfo::exists(spread));
    Open(spread);
    const TVelDIB before = form->Session().Page;
    const QString name = form->Session().CurrentSourceName;
    Run(form->mnASpread); // right page first, by default
    // Half the spread's width plus a 20-pixel slack bounds the page that is kept.
    EXPECT_LT(form->Session().Page.Width(), before.Width() / 2 + 20);
    ASSERT_EQ(form->LoadList.size(), 1);
    // The page kept takes the "a" name, and the queued one, read back from LoadList, takes the "b"
    // name.
    EXPECT_TRUE(form->Session().CurrentSourceName.endsWith(QStringLiteral("binding-example.45a.jpg")));
    EXPECT_TRUE(form->NameList.last().endsWith(QStringLiteral("binding-example.45b.jpg")));
    TVelDIB queued;
    ReadPageFile(form->LoadList.last(), queued);
    EXPECT_LT(queued.Width(), before.Width() / 2 + 20);
    EXPECT_TRUE(form->Session().Modified);

    // One undo step takes back the page, the queue entry, the source name and the modified flag
    // together.
    form->mnEundoClick();
    EXPECT_EQ(form->Session().Page.Width(), before.Width());
    EXPECT_TRUE(form->LoadList.isEmpty());
    EXPECT_EQ(form->Session().CurrentSourceName, name);
    EXPECT_FALSE(form->Session().Modified);
}

TEST_F(AutoCommandsTest, BorderRemovalIsOneUndoStepAndASinglePageIsNoSpread)
{
    const QString scan = CopyScan("leptonica/contrast-orig-60.jpg");
    ASSERT_TRUE(QFileInfo::exists(scan));
    Open(scan);
    const int width = form->Session().Page.Width();
    Run(form->mnASpread);
    // Finding no spread changes nothing and records no undo step, so the undo button stays
    // disabled.
    EXPECT_EQ(form->StatusText(), QStringLiteral("見開きではありません"));
    EXPECT_FALSE(form->Session().Modified);
    EXPECT_FALSE(form->bbtn_Undo->isEnabled());

    Run(form->mnABorder);
    EXPECT_LT(form->Session().Page.Width(), width);
    EXPECT_EQ(form->StatusText(), QStringLiteral("枠を除去しました"));
    form->mnEundoClick();
    EXPECT_EQ(form->Session().Page.Width(), width);
    EXPECT_FALSE(form->Session().Modified);
}

// Writes the page as a JPEG whose EXIF segment gives the orientation.
void WriteJpegWithOrientation(const TVelDIB& page, const QString& path, int orientation)
{
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(page, 95, false);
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
    // The segment goes between the encoder's first two bytes and the rest of its output; the
    // orientation is the one byte taken from the parameter.
    f.write(reinterpret_cast<const char*>(jpeg.data()), 2);
    f.write(reinterpret_cast<const char*>(app1), sizeof app1);
    f.write(reinterpret_cast<const char*>(jpeg.data()) + 2, qint64(jpeg.size()) - 2);
}

TEST_F(AutoCommandsTest, TurnsAndTheCamerasOrientationAreOneUndoStepEach)
{
    // The gradient gives every pixel its own colour, so two sampled pixels tell the turns apart.
    TVelDIB stripes = SolidPage(40, 24, clWhite);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x)
            stripes.SetPixels(x, y, int(RGBColor(x * 6, y * 10, 40)));
    const QString photo = Scan(QStringLiteral("photo.jpg"));
    WriteJpegWithOrientation(stripes, photo, 8);
    Open(photo);
    const TVelDIB loaded = form->Session().Page; // loading applies no orientation
    ASSERT_EQ(loaded.Width(), 40);
    const struct {
        QAction* command;
        int orientation;
    } cases[] = {{form->mnATurnRight, 6}, {form->mnATurnLeft, 8}, {form->mnATurnHalf, 3}, {form->mnATurnExif, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command->text().toStdString());
        ASSERT_TRUE(c.command->isEnabled());
        Run(c.command);
        TVelDIB expected = loaded;
        OrientAsExif(expected, c.orientation);
        // Width is checked first, as an ASSERT: a 40 by 24 page turned a quarter is 24 wide, and
        // the sampled points (3,5) and (20,1) lie inside both shapes.
        ASSERT_EQ(form->Session().Page.Width(), expected.Width());
        EXPECT_EQ(form->Session().Page.GetPixels(3, 5), expected.GetPixels(3, 5));
        EXPECT_EQ(form->Session().Page.GetPixels(20, 1), expected.GetPixels(20, 1));
        EXPECT_TRUE(form->Session().Modified);
        // Undo after each case, so every command starts from the loaded page.
        form->mnEundoClick();
        EXPECT_EQ(form->Session().Page.Width(), 40);
        EXPECT_FALSE(form->Session().Modified);
    }
    // A page with no orientation stays as it is, and says so.
    TearDown();
    // TearDown closed the first window after clearing its modified flag; Open makes a new one in
    // the same folders.
    Open(WriteGrayScan(QStringLiteral("plain.png")));
    Run(form->mnATurnExif);
    EXPECT_EQ(form->StatusText(), QStringLiteral("画像ファイルに向きの情報がありません"));
    EXPECT_FALSE(form->Session().Modified);
}

// The frequent commands of the 自動 menu have keys of their own, which no
// other command of the window uses, and the keys work with the menu closed.
TEST_F(AutoCommandsTest, FrequentAutoCommandsHaveKeysNoOtherCommandUses)
{
    Open(WriteGrayScan(QStringLiteral("page.png"), 60, 40));
    const struct {
        const char* action;
        QKeySequence key;
    } keys[] = {
        {"mnAutoDeskew", QKeySequence(Qt::CTRL | Qt::Key_D)},
        {"mnABorder", QKeySequence(Qt::CTRL | Qt::Key_B)},
        {"mnASpread", QKeySequence(Qt::CTRL | Qt::Key_E)},
        {"mnATurnRight", QKeySequence(Qt::CTRL | Qt::Key_BracketRight)},
        {"mnATurnLeft", QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)},
        {"mnANormalize", QKeySequence(Qt::CTRL | Qt::Key_W)},
        {"mnABinarize", QKeySequence(Qt::CTRL | Qt::Key_K)},
        {"mnADespeckle", QKeySequence(Qt::CTRL | Qt::Key_G)},
        {"mnADewarp", QKeySequence(Qt::CTRL | Qt::Key_Y)},
        {"mnADewarpGuides", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Y)},
    };
    for (const auto& k : keys)
        EXPECT_EQ(Find<QAction>(k.action)->shortcut(), k.key) << k.action;
    QMap<QKeySequence, QString> used;
    // Then checks that every shortcut in the window is held at most once, naming both holders of a
    // duplicate.
    for (QAction* a : form->findChildren<QAction*>()) {
        if (a->shortcut().isEmpty())
            continue;
        EXPECT_FALSE(used.contains(a->shortcut()))
            << a->objectName().toStdString() << " and " << used.value(a->shortcut()).toStdString();
        used.insert(a->shortcut(), a->objectName());
    }
    // Sent to the window with no menu open: Ctrl+] turns the 60 by 40 page right, so it ends 40
    // wide.
    QTest::keyClick(form.get(), Qt::Key_BracketRight, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->WorkerRunning(); }, 20000));
    EXPECT_EQ(form->Session().Page.Width(), 40);
}

} // namespace

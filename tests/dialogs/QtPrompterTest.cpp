/*
 * Tests for TQtPrompter, the Qt side of message boxes, text entry, file opening with a preview
 * pane, the resize and levels questions, and font and filter conversion. Each modal call is
 * answered by a zero-delay timer on qApp. The timer finds the active modal widget and clicks,
 * types or rejects, which lets the blocking call return. Every prompter is given a settings file
 * inside a temporary folder.
 */
#include "dialogs/QtPrompter.h"
#include "dialogs/QtTranslations.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

namespace
{

QString SettingsPath()
{
    // The static temporary folder lasts until the program ends. All tests in this file share it,
    // and the user's own settings are never touched.
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("korvane.ini"));
}

// Closes the message box that is about to open, either by Escape (the box's
// close) or by clicking the button with the given text.
void AnswerNextBox(const QString& buttonText = QString())
{
    // The timer fires after Message has opened its box, so activeModalWidget is the box.
    QTimer::singleShot(0, qApp, [buttonText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (buttonText.isEmpty()) {
            // reject is what Escape or the title-bar close does, which is the "closed" answer
            // under test.
            box->reject();
            return;
        }
        // Removing '&' mnemonic markers lets "&Yes" match the plain text "Yes".
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove(QLatin1Char('&')) == buttonText) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << buttonText.toStdString();
        // Rejecting even after a failure lets Message return, so the test does not hang on an open
        // box.
        box->reject();
    });
}

TEST(QtPrompterTest, ClosingAMessageBoxAnswersCancelOrNoOrOk)
{
    TQtPrompter prompter(SettingsPath());
    const struct {
        int buttons;
        // The case shows which answer closing gives: OK alone gives OK, Yes/No gives No, and any
        // set with Cancel gives Cancel.
        TModalResult closed;
    } cases[] = {{mbOK, TModalResult::OK},
                 {mbYes | mbNo, TModalResult::No},
                 {mbYes | mbNo | mbCancel, TModalResult::Cancel},
                 {mbOK | mbCancel, TModalResult::Cancel}};
    for (const auto& c : cases) {
        AnswerNextBox();
        EXPECT_EQ(prompter.Message(nullptr, TMsgKind::Confirmation, QStringLiteral("?"), c.buttons), c.closed)
            << c.buttons;
    }
    // Clicking a real button returns that button's answer rather than the close answer.
    AnswerNextBox(QStringLiteral("Yes"));
    EXPECT_EQ(prompter.Message(nullptr, TMsgKind::Confirmation, QStringLiteral("?"), mbYes | mbNo | mbCancel),
              TModalResult::Yes);
}

TEST(QtPrompterTest, MessageBoxesCarryTheTextAndTheKindsIcon)
{
    TQtPrompter prompter(SettingsPath());
    QTimer::singleShot(0, qApp, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("次の画像はありません"));
        // A Warning kind with mbOK shows the warning icon and exactly one button.
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->buttons().size(), 1);
        box->reject();
    });
    prompter.Message(nullptr, TMsgKind::Warning, QStringLiteral("次の画像はありません"), mbOK);
}

TEST(QtPrompterTest, StandardButtonsSpeakJapaneseWhateverTheLocale)
{
    // The C locale ensures that the Japanese texts come only from the installed translator and not
    // from the machine's locale.
    QLocale::setDefault(QLocale::c());
    QTranslator* japanese = InstallJapaneseQtTexts(*qApp);
    ASSERT_NE(japanese, nullptr) << "Qt's Japanese catalogue (qt6-translations-l10n) is not installed";
    TQtPrompter prompter(SettingsPath());
    QTimer::singleShot(0, qApp, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->button(QMessageBox::Yes)->text().startsWith(QStringLiteral("はい")));
        EXPECT_TRUE(box->button(QMessageBox::No)->text().startsWith(QStringLiteral("いいえ")));
        box->reject();
    });
    prompter.Message(nullptr, TMsgKind::Confirmation, QStringLiteral("?"), mbYes | mbNo);
    // The translator is removed and freed here, so it does not outlive this test.
    QCoreApplication::removeTranslator(japanese);
    delete japanese;
}

TEST(QtPrompterTest, BothFilterNotationsBecomeQtFilters)
{
    // In the bar notation, description and pattern alternate. Semicolon-separated patterns become
    // space-separated patterns in parentheses after the description. A list in Qt's ";;" notation
    // passes through unchanged.
    EXPECT_EQ(TQtPrompter::FilterList(QStringLiteral("PNG(*.png)|*.png|画像|*.jpg;*.jpeg")),
              QStringList({"PNG(*.png) (*.png)", "画像 (*.jpg *.jpeg)"}));
    EXPECT_EQ(TQtPrompter::FilterList(QStringLiteral("PNG (*.png);;BMP (*.bmp)")),
              QStringList({"PNG (*.png)", "BMP (*.bmp)"}));
    EXPECT_TRUE(TQtPrompter::FilterList(QString()).isEmpty());
}

TEST(QtPrompterTest, FontChoiceMapsToQFont)
{
    // Style 1|2|4|8 turns on all four of bold, italic, underline and strike-out, and a name
    // starting with '@' is accepted.
    const QFont f = TQtPrompter::ToQFont({QStringLiteral("@Serif"), 1 | 2 | 4 | 8, 14});
    EXPECT_EQ(f.pointSize(), 14);
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic());
    EXPECT_TRUE(f.underline());
    EXPECT_TRUE(f.strikeOut());
    const QFont plain = TQtPrompter::ToQFont({QStringLiteral("Serif"), 0, 9});
    // Style 0 leaves every decoration off.
    EXPECT_FALSE(plain.bold() || plain.italic() || plain.underline() || plain.strikeOut());
}

TEST(QtPrompterTest, TheTextEntryBoxIsAskedThroughThePrompter)
{
    TQtPrompter prompter(SettingsPath());
    QTimer::singleShot(0, qApp, [] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        // The entry field is found by object name inside the modal box, and Return confirms it.
        auto* memo = box->findChild<QWidget*>(QStringLiteral("mm_Inarea"));
        ASSERT_NE(memo, nullptr);
        QTest::keyClicks(memo, QStringLiteral("folder"));
        QTest::keyClick(memo, Qt::Key_Return);
    });
    QString text = QStringLiteral("NewFolder");
    // On confirmation the typed text replaces the initial "NewFolder" in text.
    prompter.InputString(nullptr, QPoint(10, 10), false, text);
    EXPECT_EQ(text, QStringLiteral("folder"));
}

TEST(QtPrompterTest, OpenWithPreviewHasItsOwnPaneAndCancelGivesNoFiles)
{
    TQtPrompter prompter(SettingsPath());
    QTemporaryDir dir;
    // A file with a .png name but no PNG content tests how the preview handles a file it cannot
    // decode.
    QFile notAnImage(dir.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("not a png");
    notAnImage.close();
    QTimer::singleShot(0, qApp, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        // The preview dialog must allow several existing files to be chosen.
        EXPECT_EQ(dlg->fileMode(), QFileDialog::ExistingFiles);
        auto* pane = dlg->findChild<QLabel*>(QStringLiteral("PreviewPane"));
        ASSERT_NE(pane, nullptr);
        // A file that cannot be decoded leaves the pane empty, without harm.
        Q_EMIT dlg->currentChanged(notAnImage.fileName());
        QTest::qWait(200); // the preview is decoded on a worker
        EXPECT_TRUE(pane->pixmap().isNull());
        dlg->reject();
    });
    // Rejecting the dialog must give an empty list rather than the previously highlighted file.
    EXPECT_TRUE(prompter.OpenFiles(nullptr, dir.path(), QStringLiteral("PNG|*.png"), true).isEmpty());
}

TEST(QtPrompterTest, ResizeAndLevelsQuestionsCarryTheirValuesBothWays)
{
    TQtPrompter prompter(SettingsPath());
    QTimer::singleShot(0, qApp, [] {
        QWidget* dlg = QApplication::activeModalWidget();
        ASSERT_NE(dlg, nullptr);
        // The last two numbers of the request are what the fields show first.
        EXPECT_EQ(dlg->findChild<QLineEdit*>(QStringLiteral("ed_X"))->text(), QStringLiteral("800"));
        EXPECT_EQ(dlg->findChild<QLineEdit*>(QStringLiteral("ed_Y"))->text(), QStringLiteral("600"));
        auto* y = dlg->findChild<QLineEdit*>(QStringLiteral("ed_Y"));
        y->selectAll();
        QTest::keyClicks(y, QStringLiteral("700"));
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("btn_OK")), Qt::LeftButton);
    });
    TResizeAnswer answer;
    ASSERT_TRUE(prompter.RunResize(nullptr, {1000, 500, 800, 600, false}, answer));
    EXPECT_EQ(answer.width, 800);
    EXPECT_EQ(answer.height, 700);
    // The request's false comes back unchanged, because the check box is not touched.
    EXPECT_FALSE(answer.keepAspect);

    QTimer::singleShot(0, qApp, [] {
        QWidget* dlg = QApplication::activeModalWidget();
        ASSERT_NE(dlg, nullptr);
        // Only black is changed, so the other three values must come back exactly as given.
        dlg->findChild<QSlider*>(QStringLiteral("Tb_Black"))->setValue(40);
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("btn_OK")), Qt::LeftButton);
    });
    TLevelsParams params{200, 10, 120, 0};
    ASSERT_TRUE(prompter.ShowLevels(nullptr, {}, 0, params));
    EXPECT_EQ(params, (TLevelsParams{200, 40, 120, 0}));
}

TEST(QtPrompterTest, PreviewShowsAThumbnailOfThePageInItsColours)
{
#if !__has_include("../../src/image/ImageFiles.cpp")
    // The page reader is needed to decode the saved PNG into a preview.
    GTEST_SKIP() << "the page readers are not part of this tree";
#endif
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("page.png"));
    // The page is 400×100, with its left half one colour and its right half another, so the
    // thumbnail shows whether sides and colours survive.
    QImage page(400, 100, QImage::Format_RGB32);
    page.fill(qRgb(200, 30, 10));
    for (int y = 0; y < 100; ++y)
        for (int x = 200; x < 400; ++x)
            page.setPixel(x, y, qRgb(10, 40, 220));
    ASSERT_TRUE(page.save(file, "PNG"));

    TQtPrompter prompter(SettingsPath());
    QTimer::singleShot(0, qApp, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        auto* pane = dlg->findChild<QLabel*>(QStringLiteral("PreviewPane"));
        ASSERT_NE(pane, nullptr);
        Q_EMIT dlg->currentChanged(file);
        // decoded on a worker, shown when it is done
        EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->pixmap().isNull(); }, 10000));
        const QImage thumb = pane->pixmap().toImage();
        // The thumbnail is half size, 200×50. x 10 falls in the left half and x 190 in the right
        // half, which is page x 380.
        EXPECT_EQ(thumb.size(), QSize(200, 50));
        // The guard stops pixel reads on an empty image when the wait has timed out.
        if (!thumb.isNull()) {
            EXPECT_EQ(thumb.pixel(10, 25) & 0xFFFFFF, qRgb(200, 30, 10) & 0xFFFFFF);
            EXPECT_EQ(thumb.pixel(190, 25) & 0xFFFFFF, qRgb(10, 40, 220) & 0xFFFFFF);
        }
        dlg->reject();
    });
    prompter.OpenFiles(nullptr, dir.path(), QString(), true);
}

} // namespace

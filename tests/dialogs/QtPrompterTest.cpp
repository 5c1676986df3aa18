#include "dialogs/QtPrompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

QString SettingsPath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("korvane.ini"));
}

// Closes the message box that is about to open, either by Escape (the box's
// close) or by clicking the button with the given text.
void AnswerNextBox(const QString& buttonText = QString())
{
    QTimer::singleShot(0, qApp, [buttonText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (buttonText.isEmpty()) {
            box->reject();
            return;
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove(QLatin1Char('&')) == buttonText) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << buttonText.toStdString();
        box->reject();
    });
}

TEST(QtPrompterTest, ClosingAMessageBoxAnswersCancelOrNoOrOk)
{
    TQtPrompter prompter(SettingsPath());
    const struct {
        int buttons;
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
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->buttons().size(), 1);
        box->reject();
    });
    prompter.Message(nullptr, TMsgKind::Warning, QStringLiteral("次の画像はありません"), mbOK);
}

TEST(QtPrompterTest, BothFilterNotationsBecomeQtFilters)
{
    EXPECT_EQ(TQtPrompter::FilterList(QStringLiteral("PNG(*.png)|*.png|画像|*.jpg;*.jpeg")),
              QStringList({"PNG(*.png) (*.png)", "画像 (*.jpg *.jpeg)"}));
    EXPECT_EQ(TQtPrompter::FilterList(QStringLiteral("PNG (*.png);;BMP (*.bmp)")),
              QStringList({"PNG (*.png)", "BMP (*.bmp)"}));
    EXPECT_TRUE(TQtPrompter::FilterList(QString()).isEmpty());
}

TEST(QtPrompterTest, FontChoiceMapsToQFont)
{
    const QFont f = TQtPrompter::ToQFont({QStringLiteral("@Serif"), 1 | 2 | 4 | 8, 14});
    EXPECT_EQ(f.pointSize(), 14);
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic());
    EXPECT_TRUE(f.underline());
    EXPECT_TRUE(f.strikeOut());
    const QFont plain = TQtPrompter::ToQFont({QStringLiteral("Serif"), 0, 9});
    EXPECT_FALSE(plain.bold() || plain.italic() || plain.underline() || plain.strikeOut());
}

TEST(QtPrompterTest, TheTextEntryBoxIsAskedThroughThePrompter)
{
    TQtPrompter prompter(SettingsPath());
    QTimer::singleShot(0, qApp, [] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        auto* memo = box->findChild<QWidget*>(QStringLiteral("mm_Inarea"));
        ASSERT_NE(memo, nullptr);
        QTest::keyClicks(memo, QStringLiteral("folder"));
        QTest::keyClick(memo, Qt::Key_Return);
    });
    QString text = QStringLiteral("NewFolder");
    prompter.InputString(nullptr, QPoint(10, 10), false, text);
    EXPECT_EQ(text, QStringLiteral("folder"));
}

TEST(QtPrompterTest, OpenWithPreviewHasItsOwnPaneAndCancelGivesNoFiles)
{
    TQtPrompter prompter(SettingsPath());
    QTemporaryDir dir;
    QFile notAnImage(dir.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("not a png");
    notAnImage.close();
    QTimer::singleShot(0, qApp, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->fileMode(), QFileDialog::ExistingFiles);
        auto* pane = dlg->findChild<QLabel*>(QStringLiteral("PreviewPane"));
        ASSERT_NE(pane, nullptr);
        // A file that cannot be decoded leaves the pane empty, without harm.
        Q_EMIT dlg->currentChanged(notAnImage.fileName());
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        EXPECT_TRUE(pane->pixmap().isNull());
        dlg->reject();
    });
    EXPECT_TRUE(prompter.OpenFiles(nullptr, dir.path(), QStringLiteral("PNG|*.png"), true).isEmpty());
}

} // namespace

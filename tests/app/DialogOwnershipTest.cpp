// The real dialogs with the real window, as the program makes them: every
// dialog opened and closed once, then the window closed and everything
// destroyed in the program's order.  A dialog with two owners (a parent
// widget and the prompter) is deleted twice at the end; the sanitizer build
// reports it, and Qt itself stops the program.
#include "AppFixture.h"

#include "dialogs/QtPrompter.h"

#include <QDialog>
#include <QTimer>

namespace
{

// Closes every modal window as soon as it shows, until stopped.
class TCloser
{
public:
    TCloser()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                ++closed_;
                if (auto* d = qobject_cast<QDialog*>(w))
                    d->reject();
                else
                    w->close();
            }
        });
        timer_.start();
    }
    int Closed() const { return closed_; }

private:
    QTimer timer_;
    int closed_ = 0;
};

TEST(DialogOwnership, EveryDialogOpensAndClosesThenTheWindowGoesCleanly)
{
    QTemporaryDir base;
    const QString ini = base.filePath(QStringLiteral("korvane.ini"));
    {
        TQtPrompter prompter(ini);
        TForm1 form(prompter, base.path(), QString());
        prompter.CreateDialogs();
        form.show();
        TCloser closer;
        prompter.Message(&form, TMsgKind::Information, QStringLiteral("x"), mbOK);
        (void)prompter.OpenFiles(&form, base.path(), QStringLiteral("画像 (*.png)"), true);
        int filter = 1;
        (void)prompter.SaveFile(&form, base.filePath(QStringLiteral("a")), QStringLiteral("PNG (*.png)"), filter);
        TFontChoice font{QStringLiteral("IPAMincho"), 0, 10};
        (void)prompter.ChooseFont(&form, font);
        std::array<int, 256> counts{};
        TLevelsParams levels;
        (void)prompter.ShowLevels(&form, counts, 0, levels);
        TResizeAnswer size;
        (void)prompter.RunResize(&form, TResizeRequest{100, 100, 50, 50, true}, size);
        QString text;
        prompter.InputString(&form, QPoint(0, 0), true, text);
        prompter.ShowSettings(&form);
        (void)prompter.SelectFolder(&form, base.path());
        QString recipe, path;
        (void)prompter.EditRecipe(&form, recipe, path);
        TEReaderChoice choice;
        (void)prompter.RunEReader(&form, SolidPage(20, 30, GrayColor(200)), 0, choice);
        EXPECT_EQ(closer.Closed(), 11);
        form.close();
    }
    SUCCEED(); // reaching here without a double deletion is the check
}

} // namespace

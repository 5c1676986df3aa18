// The program: application title, the main window and the dialogs in their
// order, the message loop.
#include "app/TForm1.h"
#include "settings/AppPaths.h"
#include "dialogs/Frm_ImgOpt.h"
#include "dialogs/QtPrompter.h"
#include "dialogs/QtTranslations.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // No display name: Qt would append it to every window title, and each title
    // must read exactly as the program sets it.
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.korvane.Korvane"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.korvane.Korvane")));
    InstallJapaneseQtTexts(app);
    const QStringList args = QApplication::arguments();
    // The window's creation writes the settings defaults; the dialogs, made
    // right after it, read them.
    SetBaseFolder(QString());
    TQtPrompter prompter(SettingsPath());
    TForm1 form(prompter, QString(), args.size() > 1 ? args[1] : QString());
    if (form.Ending())
        return 0; // a second start handed its argument over, or the display is unusable
    prompter.CreateDialogs();
    QObject::connect(&prompter.SettingsDialog(), &TFrm_ImgOpt::TextFontChanged, &form,
                     [&form](const TFontChoice& font) { form.TextFont = font; });
    form.show();
    // A file manager hands over every selected file at once: the first is the
    // start-up argument, the rest join the queue as a drop of them would.
    if (args.size() > 2)
        form.DropPaths(args.mid(2));
    return app.exec();
}

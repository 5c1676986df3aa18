// The program: application title, the main window and the dialogs in their
// order, the message loop.
#include "app/TForm1.h"
#include "settings/AppPaths.h"
#include "dialogs/Frm_ImgOpt.h"
#include "dialogs/QtPrompter.h"
#include "platform/FileNames.h"
#include "platform/TerminationSignals.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvane"));
    // The argument as the bytes it is (QApplication has taken its own options
    // out of argv): a name that is not valid UTF-8 must still name its file.
    const QString argument = argc > 1 ? DecodeFileName(QByteArray(argv[1])) : QString();
    // The window's creation writes the settings defaults; the dialogs, made
    // right after it, read them.
    SetBaseFolder(QString());
    TQtPrompter prompter(SettingsPath());
    TForm1 form(prompter, QString(), argument);
    if (form.Ending())
        return 0; // a second start handed its argument over, or the display is unusable
    prompter.CreateDialogs();
    QObject::connect(&prompter.SettingsDialog(), &TFrm_ImgOpt::TextFontChanged, &form,
                     [&form](const TFontChoice& font) { form.TextFont = font; });
    // A termination signal closes the window as its own close does, keeping a
    // modified page for the next start.
    WatchTerminationSignals(&form, [&form](int) { form.CloseForSignal(); });
    form.show();
    return app.exec();
}

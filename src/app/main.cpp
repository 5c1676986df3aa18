// The program: application title, the main window and the dialogs in their
// order, the message loop.
#include "app/TForm1.h"
#include "dialogs/Frm_ImgOpt.h"
#include "dialogs/QtPrompter.h"
#include "dialogs/QtTranslations.h"
#include "platform/FileNames.h"
#include "platform/Job.h"
#include "platform/TerminationSignals.h"
#include "settings/AppPaths.h"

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
    // The arguments as the bytes they are (QApplication has taken its own
    // options out of argv): a name that is not valid UTF-8 must still name
    // its file.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(DecodeFileName(QByteArray(argv[i])));
    const QString argument = args.isEmpty() ? QString() : args.first();
    // A file manager hands over every selected file at once: the first is the
    // start-up argument, the rest join the queue as a drop of them would (or
    // are all handed to a window already running).
    const QStringList more = args.mid(1);
    // The window's creation writes the settings defaults; the dialogs, made
    // right after it, read them.
    SetBaseFolder(QString());
    TQtPrompter prompter(SettingsPath());
    TForm1 form(prompter, QString(), argument, more);
    if (form.Ending())
        return 0; // a second start handed its argument over, or the display is unusable
    prompter.CreateDialogs();
    QObject::connect(&prompter.SettingsDialog(), &TFrm_ImgOpt::TextFontChanged, &form,
                     [&form](const TFontChoice& font) { form.TextFont = font; });
    // A termination signal closes the window as its own close does, keeping a
    // modified page for the next start.
    WatchTerminationSignals(&form, [&form](int) { form.CloseForSignal(); });
    form.show();
    const int code = app.exec();
    // Work nobody waits for (a preview still being decoded) ends before the
    // program does.
    TJob::WaitForDetachedJobs();
    return code;
}

// The program: application title, the main window and the dialogs in their
// order, the message loop.
#include "app/TForm1.h"
#include "settings/AppPaths.h"
#include "dialogs/Frm_ImgOpt.h"
#include "dialogs/QtPrompter.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvane"));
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
    return app.exec();
}

// The program: application title, the main window, the message loop.
#include "app/TForm1.h"

#include <QApplication>

#if __has_include("dialogs/TQtPrompter.h")
#include "dialogs/TQtPrompter.h"
using TProgramPrompter = TQtPrompter;
#elif __has_include("dialogs/QtPrompter.h")
#include "dialogs/QtPrompter.h"
using TProgramPrompter = TQtPrompter;
#else
#include "app/BasicPrompter.h"
using TProgramPrompter = TBasicPrompter;
#endif

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvane"));
    const QStringList args = QApplication::arguments();
    TProgramPrompter prompter;
    TForm1 form(prompter, QString(), args.size() > 1 ? args[1] : QString());
    if (form.Ending())
        return 0;  // a second start handed its argument over, or the display is unusable
    form.show();
    return app.exec();
}

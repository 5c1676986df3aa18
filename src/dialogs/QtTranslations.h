// Qt's own texts (standard buttons, the file and font dialogs, the context
// menus of text fields) in Japanese, whatever the machine's locale: the
// program's own captions are Japanese, and English buttons beside them read
// as a half-translated program.  Runs on the window thread, before the first
// window is made.
#pragma once

class QCoreApplication;
class QTranslator;

// Loads Qt's Japanese catalogue (qtbase_ja, from Qt's translations folder)
// into the application and returns it (owned by the application).  Null when
// it is not installed: Qt's texts then stay English and nothing else changes.
QTranslator* InstallJapaneseQtTexts(QCoreApplication& app);

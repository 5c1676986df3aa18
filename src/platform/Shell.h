// Opening a document or web address with the program the desktop associates
// with it.  The platform layer links Qt Core only; the window installs a
// handler that uses the desktop services of Qt Gui.  Without a handler the
// freedesktop opener "xdg-open" is started when it is installed.
#pragma once

#include <QString>

using TOpenDocumentHandler = bool (*)(const QString& pathOrUrl);

// Installs the handler (nullptr: back to the built-in behaviour).
void SetOpenWithAssociationHandler(TOpenDocumentHandler handler);

// True when a program was asked to open the document; false when nothing is
// associated (or no opener exists).  Never waits for the program.
bool OpenWithAssociation(const QString& pathOrUrl);

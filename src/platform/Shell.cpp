/*
 * Opens a path or web address through the installed handler when one is set, and otherwise by
 * starting xdg-open detached. The handler lives in an atomic pointer, and each call reads it once.
 */
#include "platform/Shell.h"

#include <QProcess>
#include <QStandardPaths>

#include <atomic>

namespace
{
std::atomic<TOpenDocumentHandler> g_handler{nullptr};
}

void SetOpenWithAssociationHandler(TOpenDocumentHandler handler)
{
    g_handler = handler;
}

bool OpenWithAssociation(const QString& pathOrUrl)
{
    if (pathOrUrl.isEmpty())
        return false;
    if (TOpenDocumentHandler h = g_handler.load())
        return h(pathOrUrl);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return false;
    return QProcess::startDetached(opener, {pathOrUrl});
}

/*
 * Returns the version text that the build defines as KORVANE_VERSION.
 */
#include "platform/Version.h"

QString GetExeVersion()
{
    return QStringLiteral(KORVANE_VERSION);
}

// The program's version, as the build gives it (the stand-in for a version
// resource).
#pragma once

#include <QString>

QString GetExeVersion();

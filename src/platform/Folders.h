// Folder helpers.
#pragma once

#include <QString>

// Makes the folder with every missing level above it.  A trailing "/" is
// ignored.  True when the folder exists at the end (also when it existed
// before); false for an empty path or when a level cannot be made (a file
// standing in the way, no permission).
bool ForceFolders(const QString& folder);

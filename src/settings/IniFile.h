// The settings file: "key=value" lines, UTF-8, CR LF.  Keys match ignoring
// case, values are exact.  The last occurrence of a key wins on read; a write
// replaces every occurrence (or appends one line) and replaces the file
// atomically, so the old file survives any failure.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The value of key, or "" when the file or the key is absent.  Never fails.
QString ReadSetting(const QString& path, const QString& key);
// Sets key to value, creating the file when absent.  Returns false (and leaves
// the old file as it was) when the new file could not be written.
bool WriteSetting(const QString& path, const QString& key, const QString& value);
// The same as WriteSetting for each entry in turn, in one rewrite of the file.
bool WriteSettings(const QString& path, const QList<QPair<QString, QString>>& entries);

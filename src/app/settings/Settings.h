// The settings the program keeps in "korvane.ini": the key table with its
// defaults, and typed reads that never let an odd value reach the code that
// uses it (a value that is not a number, or lies outside what the dialogs
// allow, reads as the nearest allowed value or the default).
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

struct TSettingKey {
    const char* key;
    const char* defaultValue;
};

// Every key from "IniDir" to "RdMethod", in the order in which start-up
// appends missing ones ("Ver" comes first and is handled apart).
const std::vector<TSettingKey>& SettingKeys();

class TSettingsFile {
public:
    explicit TSettingsFile(QString path);
    const QString& Path() const { return path_; }

    QString Read(const QString& key) const;
    bool Write(const QString& key, const QString& value);

    // A switch is on only when its value is exactly "ON".
    bool Switch(const QString& key) const;
    // The value as a decimal integer clipped to lo..hi; fallback when it is not a number.
    int Int(const QString& key, int lo, int hi, int fallback) const;

    // "Ver" and every missing default, in table order.  Returns false when the
    // file could not be written.
    bool WriteDefaults(const QString& version);

    // Overrides for one run (the command-line tool's --set); never written.
    void SetOverride(const QString& key, const QString& value);

private:
    QString path_;
    QStringList overrideKeys_;
    QStringList overrideValues_;
};

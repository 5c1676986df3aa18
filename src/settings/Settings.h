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
// The default of a key of the table ("" for keys outside it).
QString SettingDefault(const QString& key);
// A stored number: surrounding blanks ignored, then a decimal integer with an
// optional sign.  out := the value clipped to lo..hi, or fallback when the text
// is not such a number (also when it does not fit 64 bits).  Returns true only
// when the text was a number already within lo..hi.
bool ParseSettingInt(const QString& text, int lo, int hi, int fallback, int& out);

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
    // Read gives the last override of a key before looking at the file.
    void SetOverride(const QString& key, const QString& value);
    // Overrides every key of the table whose stored value is empty with its
    // default: the values the program sees after its start-up, without
    // writing the file.
    void UseDefaultsForEmptyKeys();

private:
    QString path_;
    QStringList overrideKeys_;
    QStringList overrideValues_;
};

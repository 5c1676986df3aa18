// The settings the program keeps in "korvane.ini": the key table with its
// defaults, and typed reads that never let an odd value reach the code that
// uses it (a value that is not a number, or lies outside what the dialogs
// allow, reads as the nearest allowed value or the default).
#pragma once

#include "settings/IniFile.h"

#include <QList>
#include <QPair>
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

// The settings file as the program sees it.  Every Read outside a TUse reads
// the file afresh, so a change made with an editor while the program runs
// counts from the next use on; the reads inside a TUse share one reading.
// A file that is there but cannot be read (or is too large to be a settings
// file) reads as if every key held its default, is never replaced, and
// Problem() says so.
class TSettingsFile
{
public:
    explicit TSettingsFile(QString path);
    const QString& Path() const { return path_; }

    // One use of the settings (start-up, one command, a run of the
    // command-line tool): the file is read at the first Read within it and
    // kept, with this object's own writes applied, until the last TUse ends.
    class TUse
    {
    public:
        explicit TUse(const TSettingsFile& s);
        ~TUse();
        TUse(const TUse&) = delete;
        TUse& operator=(const TUse&) = delete;

    private:
        const TSettingsFile& s_;
    };

    QString Read(const QString& key) const;
    bool Write(const QString& key, const QString& value);
    // Several keys in one rewrite of the file, each as Write would set it.
    bool Write(const QList<QPair<QString, QString>>& entries);

    // A switch is on only when its value is exactly "ON".
    bool Switch(const QString& key) const;
    // The value as a decimal integer clipped to lo..hi; fallback when it is not a number.
    int Int(const QString& key, int lo, int hi, int fallback) const;

    // How the file was found by the current (or last) reading.
    TIniContents::TState State() const;
    // A line for the user when the file cannot be read ("" otherwise), in
    // the language of the window or of the command-line tool.
    QString ProblemNotice() const;
    QString ProblemMessage() const;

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
    // The pinned reading inside a TUse, else a fresh one kept in last_.
    const TIniContents& Contents() const;

    QString path_;
    QStringList overrideKeys_;
    QStringList overrideValues_;
    mutable int uses_ = 0;
    mutable bool pinned_ = false;
    mutable TIniContents last_;
};

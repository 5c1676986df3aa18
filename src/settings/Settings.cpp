/*
 * Maps the key table to defaults and turns the settings file into reads and writes that respect
 * per-run overrides, a pinned reading and unreadable files. Contents() is the one place the file
 * is loaded. Outside any TUse each call loads it afresh. Inside one, the first load is pinned in
 * last_ until the use count drops back to zero. Read checks overrides first, then the reading.
 * Write rereads the file through WriteSettings and, when pinned, adopts what was written.
 * WriteDefaults and UseDefaultsForEmptyKeys each open their own TUse so that their many lookups
 * share one load.
 */
#include "settings/Settings.h"

#include "settings/IniFile.h"

#include <QDir>

const std::vector<TSettingKey>& SettingKeys()
{
    // Built once, on the first call.
    static const std::vector<TSettingKey> keys = {
        {"IniDir", ""},      {"File", "PNG"},   {"PngOpt", "6"},      {"JpgOpt", "80"},      {"Font", "ＭＳ 明朝"},
        {"Style", "0"},      {"Size", "10"},    {"AuTrim", "OFF"},    {"TrimW", "0"},        {"TrimH", "0"},
        {"Preview", "ON"},   {"SaveDir", ""},   {"SaveDef", "ON"},    {"AutoLoad", "ON"},    {"WhiteLimit", "255"},
        {"BlackLimit", "0"}, {"Ganma", "130"},  {"GrayLevel", "256"}, {"PassYellow", "OFF"}, {"Soft", "50"},
        {"Sharp", "50"},     {"BgColor", "1"},  {"AutoRd", "OFF"},    {"Resize_X", "1200"},  {"Resize_Y", "1697"},
        {"Resize_P", "ON"},  {"ConfRot", "ON"}, {"CFile", "JPG"},     {"RdMethod", "0"},
    };
    return keys;
}

QString SettingDefault(const QString& key)
{
    // A linear, case-insensitive search, so "pngopt" finds "PngOpt"; keys outside the table, such
    // as "Ver" or "PdfDpi", give an empty string.
    for (const TSettingKey& k : SettingKeys())
        if (key.compare(QLatin1String(k.key), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(k.defaultValue);
    return {};
}

bool ParseSettingInt(const QString& text, int lo, int hi, int fallback, int& out)
{
    bool ok = false;
    // toLongLong fails on empty text, on anything but an optional sign and digits, and on values
    // past 64 bits; all of these take the fallback.
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    if (!ok) {
        out = fallback;
        return false;
    }
    // The value is clipped in 64 bits before narrowing: "300" with 0..255 gives out 255 and
    // returns false, while " 7 " gives 7 and returns true.
    out = v < lo ? lo : (v > hi ? hi : int(v));
    return out == v;
}

TSettingsFile::TSettingsFile(QString path) : path_(std::move(path)) {}

TSettingsFile::TUse::TUse(const TSettingsFile& s) : s_(s)
{
    ++s_.uses_;
}

TSettingsFile::TUse::~TUse()
{
    // Only the last use to end unpins and drops the reading, so nested uses (RunSettingsStartup
    // around ReadLevelsParams) keep one load.
    if (--s_.uses_ == 0) {
        s_.pinned_ = false;
        s_.last_ = TIniContents();
    }
}

const TIniContents& TSettingsFile::Contents() const
{
    if (!pinned_) {
        last_ = TIniContents::Load(path_);
        // Pins only inside a use; outside one, the next call loads again, so an edit made
        // elsewhere counts at once.
        pinned_ = uses_ > 0;
    }
    return last_;
}

QString TSettingsFile::Read(const QString& key) const
{
    // The last override of a key wins, as the last line does in the file.
    for (qsizetype i = overrideKeys_.size() - 1; i >= 0; --i)
        if (overrideKeys_[i].compare(key, Qt::CaseInsensitive) == 0)
            return overrideValues_[i];
    const TIniContents& c = Contents();
    switch (c.State()) {
    case TIniContents::TState::Unreadable:
    case TIniContents::TState::TooLarge:
        // A missing file keeps empty values here and leaves defaults to the callers' fallbacks; an
        // unreadable or oversized file gives the table default instead, or an empty string for
        // keys outside the table.
        return SettingDefault(key);
    default:
        return c.Value(key);
    }
}

bool TSettingsFile::Write(const QString& key, const QString& value)
{
    return Write(QList<QPair<QString, QString>>{{key, value}});
}

bool TSettingsFile::Write(const QList<QPair<QString, QString>>& entries)
{
    // Inside a use the reading kept is what was just written; the file itself
    // is read again for the write, so a line changed elsewhere meanwhile is
    // kept.
    TIniContents written;
    const bool ok = WriteSettings(path_, entries, &written);
    // Outside a use last_ is left alone, since the next Contents() reloads anyway; on failure the
    // old reading stays.
    if (ok && pinned_)
        last_ = std::move(written);
    return ok;
}

bool TSettingsFile::Switch(const QString& key) const
{
    return Read(key) == QLatin1String("ON");
}

int TSettingsFile::Int(const QString& key, int lo, int hi, int fallback) const
{
    int v = fallback;
    ParseSettingInt(Read(key), lo, hi, fallback, v);
    return v;
}

TIniContents::TState TSettingsFile::State() const
{
    return Contents().State();
}

QString TSettingsFile::ProblemNotice() const
{
    const TIniContents& c = Contents();
    const QString path = QDir::toNativeSeparators(path_);
    switch (c.State()) {
    case TIniContents::TState::Unreadable:
        return QStringLiteral("設定ファイル %1 を読めないため、既定の設定で動作します（%2）").arg(path, c.Problem());
    case TIniContents::TState::TooLarge:
        return QStringLiteral("設定ファイル %1 が大きすぎるため（%2 バイト、上限 %3 バイト）、既定の設定で動作します")
            .arg(path)
            .arg(c.Size())
            .arg(kMaxSettingsBytes);
    default:
        return {};
    }
}

QString TSettingsFile::ProblemMessage() const
{
    const TIniContents& c = Contents();
    const QString path = QDir::toNativeSeparators(path_);
    switch (c.State()) {
    case TIniContents::TState::Unreadable:
        return QStringLiteral("cannot read the settings file %1 (%2); using the defaults").arg(path, c.Problem());
    case TIniContents::TState::TooLarge:
        return QStringLiteral("the settings file %1 is too large (%2 bytes, at most %3); using the defaults")
            .arg(path)
            .arg(c.Size())
            .arg(kMaxSettingsBytes);
    default:
        return {};
    }
}

bool TSettingsFile::WriteDefaults(const QString& version)
{
    // The writes start-up makes one after another, applied in one rewrite:
    // the result is the same, and a failure leaves the file as it was.
    const TUse use(*this);
    const TIniContents& c = Contents();
    // An unreadable or oversized file is never replaced, so no write is tried.
    if (c.State() != TIniContents::TState::Read && c.State() != TIniContents::TState::Missing)
        return false;
    QList<QPair<QString, QString>> writes;
    const QString ver = QStringLiteral("Ver");
    // A new file always gets Ver, even when version is empty.
    if (c.State() == TIniContents::TState::Missing || c.Value(ver) != version)
        writes.append({ver, version});
    for (const TSettingKey& k : SettingKeys()) {
        const QString key = QString::fromUtf8(k.key);
        if (c.Value(key).isEmpty())
            writes.append({key, QString::fromUtf8(k.defaultValue)});
    }
    // No write at all when nothing is missing, and that counts as success.
    return writes.isEmpty() || Write(writes);
}

void TSettingsFile::SetOverride(const QString& key, const QString& value)
{
    overrideKeys_.append(key);
    overrideValues_.append(value);
}

void TSettingsFile::UseDefaultsForEmptyKeys()
{
    const TUse use(*this);
    for (const TSettingKey& k : SettingKeys()) {
        const QString key = QString::fromUtf8(k.key);
        // Read already sees earlier overrides, so a --set override to "" reads as empty and is
        // then followed by the default, which is appended after it and wins.
        if (Read(key).isEmpty())
            SetOverride(key, QString::fromUtf8(k.defaultValue));
    }
}

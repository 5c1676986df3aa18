#include "settings/Settings.h"

#include "settings/IniFile.h"

#include <QFileInfo>

const std::vector<TSettingKey>& SettingKeys()
{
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
    for (const TSettingKey& k : SettingKeys())
        if (key.compare(QLatin1String(k.key), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(k.defaultValue);
    return {};
}

bool ParseSettingInt(const QString& text, int lo, int hi, int fallback, int& out)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    if (!ok) {
        out = fallback;
        return false;
    }
    out = v < lo ? lo : (v > hi ? hi : int(v));
    return out == v;
}

TSettingsFile::TSettingsFile(QString path) : path_(std::move(path)) {}

QString TSettingsFile::Read(const QString& key) const
{
    // The last override of a key wins, as the last line does in the file.
    for (qsizetype i = overrideKeys_.size() - 1; i >= 0; --i)
        if (overrideKeys_[i].compare(key, Qt::CaseInsensitive) == 0)
            return overrideValues_[i];
    return ReadSetting(path_, key);
}

bool TSettingsFile::Write(const QString& key, const QString& value)
{
    return WriteSetting(path_, key, value);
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

bool TSettingsFile::WriteDefaults(const QString& version)
{
    // The writes start-up makes one after another, applied in one rewrite:
    // the result is the same, and a failure leaves the file as it was.
    QList<QPair<QString, QString>> writes;
    const QString ver = QStringLiteral("Ver");
    const bool exists = QFileInfo::exists(path_);
    if (!exists || ReadSetting(path_, ver) != version)
        writes.append({ver, version});
    for (const TSettingKey& k : SettingKeys()) {
        const QString key = QString::fromUtf8(k.key);
        if (ReadSetting(path_, key).isEmpty())
            writes.append({key, QString::fromUtf8(k.defaultValue)});
    }
    return writes.isEmpty() || WriteSettings(path_, writes);
}

void TSettingsFile::SetOverride(const QString& key, const QString& value)
{
    overrideKeys_.append(key);
    overrideValues_.append(value);
}

void TSettingsFile::UseDefaultsForEmptyKeys()
{
    for (const TSettingKey& k : SettingKeys()) {
        const QString key = QString::fromUtf8(k.key);
        if (Read(key).isEmpty())
            SetOverride(key, QString::fromUtf8(k.defaultValue));
    }
}

#include "settings/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <vector>

namespace
{

// The lines of the file as stored, without their line ends (CR LF, or LF
// alone).  Lines are kept as bytes so that a line this program never touches
// is written back exactly as it was, whatever its encoding.  Returns false
// when the file cannot be read.
bool ReadLines(const QString& path, std::vector<QByteArray>& lines)
{
    // A settings file is a few hundred bytes; anything this large is not one
    // and is neither read into memory nor replaced.
    constexpr qint64 kMaxSettingsBytes = 16 << 20;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxSettingsBytes)
        return false;
    const QByteArray text = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    lines.clear();
    // A byte-order mark left by an editor is not part of the first key.
    qsizetype start = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QByteArray line = text.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

// Whether the line's key (its text before the first "=") is the wanted key,
// ignoring case.  A line without "=" has an empty key and never matches.
bool LineHasKey(const QByteArray& line, const QString& key)
{
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0 || key.isEmpty())
        return false;
    return QString::fromUtf8(line.constData(), eq).compare(key, Qt::CaseInsensitive) == 0;
}

} // namespace

QString ReadSetting(const QString& path, const QString& key)
{
    std::vector<QByteArray> lines;
    if (!ReadLines(path, lines))
        return {};
    QString result;
    for (const QByteArray& line : lines)
        if (LineHasKey(line, key))
            result = QString::fromUtf8(line.mid(line.indexOf('=') + 1));
    return result;
}

bool WriteSettings(const QString& path, const QList<QPair<QString, QString>>& entries)
{
    std::vector<QByteArray> lines;
    // A file that exists but cannot be read must not be replaced by one holding
    // a single line: that would lose every other setting.
    if (!ReadLines(path, lines) && QFileInfo::exists(path))
        return false;

    for (const auto& [key, value] : entries) {
        const QByteArray entry = key.toUtf8() + '=' + value.toUtf8();
        bool replaced = false;
        for (QByteArray& line : lines) {
            if (LineHasKey(line, key)) {
                line = entry;
                replaced = true;
            }
        }
        if (!replaced)
            lines.push_back(entry);
    }

    // The new text goes to a file beside the old one, which is renamed over it
    // only when it was written completely: the old settings survive a crash or
    // a full disk.  Unbuffered, so that a short write shows here: a failure
    // met while a buffer is flushed does not stop QSaveFile::commit.
    QByteArray bytes;
    for (const QByteArray& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool WriteSetting(const QString& path, const QString& key, const QString& value)
{
    return WriteSettings(path, {{key, value}});
}

#include "settings/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace
{

// The key of a line (its text before the first "="), case-folded so that one
// hash lookup matches it ignoring case; empty for a line without "=" or with
// nothing before it, which never matches.
QString FoldedKeyOf(const QByteArray& line, qsizetype eq)
{
    return eq <= 0 ? QString() : QString::fromUtf8(line.constData(), eq).toCaseFolded();
}

} // namespace

TIniContents TIniContents::Load(const QString& path)
{
    TIniContents c;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path))
            return c;
        c.state_ = TState::Unreadable;
        c.problem_ = f.errorString();
        return c;
    }
    c.size_ = f.size();
    if (c.size_ > kMaxSettingsBytes) {
        c.state_ = TState::TooLarge;
        return c;
    }
    const QByteArray text = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        c.state_ = TState::Unreadable;
        c.problem_ = f.errorString();
        return c;
    }
    c.state_ = TState::Read;
    // Lines are kept as bytes so that a line this program never touches is
    // written back exactly as it was, whatever its encoding.  A byte-order
    // mark left by an editor is not part of the first key.
    qsizetype start = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    c.bom_ = text.left(start);
    const qsizetype n = text.size();
    bool endSeen = false;
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != '\n' && text[end] != '\r')
            ++end;
        c.lines_.push_back(text.mid(start, end - start));
        const bool crlf = end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n';
        if (end < n && !endSeen) {
            // The file's line end is the first one in it: a rewrite keeps the
            // style of whoever wrote the file.
            c.lineEnd_ = crlf ? QByteArray("\r\n") : QByteArray(1, text[end]);
            endSeen = true;
        }
        if (crlf)
            ++end;
        start = end + 1;
    }
    for (const QByteArray& line : c.lines_) {
        const qsizetype eq = line.indexOf('=');
        if (const QString key = FoldedKeyOf(line, eq); !key.isEmpty())
            c.values_.insert(key, QString::fromUtf8(line.mid(eq + 1)));
    }
    return c;
}

QString TIniContents::Value(const QString& key) const
{
    return key.isEmpty() ? QString() : values_.value(key.toCaseFolded());
}

bool TIniContents::Apply(const QList<QPair<QString, QString>>& entries)
{
    bool changed = false;
    // The keys of the lines, folded once for all entries.
    std::vector<QString> keys;
    keys.reserve(lines_.size());
    for (const QByteArray& line : lines_)
        keys.push_back(FoldedKeyOf(line, line.indexOf('=')));
    for (const auto& [key, value] : entries) {
        const QString folded = key.toCaseFolded();
        const QByteArray entry = key.toUtf8() + '=' + value.toUtf8();
        bool replaced = false;
        for (std::size_t i = 0; i < lines_.size() && !folded.isEmpty(); ++i) {
            if (keys[i] == folded) {
                changed = changed || lines_[i] != entry;
                lines_[i] = entry;
                replaced = true;
            }
        }
        if (!replaced) {
            lines_.push_back(entry);
            keys.push_back(folded);
            changed = true;
        }
        if (!folded.isEmpty())
            values_.insert(folded, value);
    }
    changed = changed || state_ != TState::Read;
    state_ = TState::Read;
    return changed;
}

QByteArray TIniContents::Text() const
{
    QByteArray bytes = bom_;
    for (const QByteArray& line : lines_) {
        bytes += line;
        bytes += lineEnd_;
    }
    return bytes;
}

QString ReadSetting(const QString& path, const QString& key)
{
    return TIniContents::Load(path).Value(key);
}

bool WriteSettings(const QString& path, const QList<QPair<QString, QString>>& entries, TIniContents* written)
{
    TIniContents contents = TIniContents::Load(path);
    // A file that exists but cannot be read must not be replaced by one holding
    // a single line: that would lose every other setting.
    if (contents.State() != TIniContents::TState::Read && contents.State() != TIniContents::TState::Missing)
        return false;
    if (!contents.Apply(entries)) {
        // Nothing to change: the file is left as it is (a start that finds
        // every key in place rewrites nothing).
        if (written)
            *written = std::move(contents);
        return true;
    }

    // The new text goes to a file beside the old one, which is renamed over it
    // only when it was written completely: the old settings survive a crash or
    // a full disk.  Unbuffered, so that a short write shows here: a failure
    // met while a buffer is flushed does not stop QSaveFile::commit.
    const QByteArray bytes = contents.Text();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit())
        return false;
    if (written)
        *written = std::move(contents);
    return true;
}

bool WriteSetting(const QString& path, const QString& key, const QString& value)
{
    return WriteSettings(path, {{key, value}});
}

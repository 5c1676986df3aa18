// The settings file: "key=value" lines, UTF-8, CR LF.  Keys match ignoring
// case, values are exact.  The last occurrence of a key wins on read; a write
// replaces every occurrence (or appends one line) and replaces the file
// atomically, so the old file survives any failure.  Lines may end in CR LF,
// LF or CR alone (files edited elsewhere): a write keeps the file's own line
// end (the first one in it; CR LF for a new file) and a byte-order mark at
// its start, and a write that changes no line leaves the file untouched.
#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <vector>

// A settings file is a few hundred bytes; a larger one than this is not read
// into memory, nor replaced.
constexpr qint64 kMaxSettingsBytes = 16 << 20;

// One reading of the file: its lines and the value of every key, so that a
// use of many settings costs one reading however large the file is.
class TIniContents
{
public:
    enum class TState {
        Missing,    // no file: every key is absent
        Read,       // read whole
        Unreadable, // there, but could not be read (Problem() says why)
        TooLarge,   // over kMaxSettingsBytes (Size() gives its size)
    };

    static TIniContents Load(const QString& path);

    TState State() const { return state_; }
    // The system's reason for an unreadable file.
    const QString& Problem() const { return problem_; }
    qint64 Size() const { return size_; }
    // The value of the last line with the key, "" when there is none.
    QString Value(const QString& key) const;

    // Sets each key in turn, as WriteSetting does it, in memory.  Returns
    // true when a line changed or was added.
    bool Apply(const QList<QPair<QString, QString>>& entries);
    // The lines, each followed by the file's line end, after its byte-order
    // mark when it had one.
    QByteArray Text() const;

private:
    TState state_ = TState::Missing;
    QString problem_;
    qint64 size_ = 0;
    QByteArray bom_;                 // the byte-order mark the file began with, if any
    QByteArray lineEnd_ = "\r\n";    // the file's own: its first line end
    std::vector<QByteArray> lines_;  // as stored, without their line ends
    QHash<QString, QString> values_; // case-folded key -> last value
};

// The value of key, or "" when the file or the key is absent.  Never fails.
QString ReadSetting(const QString& path, const QString& key);
// Sets key to value, creating the file when absent.  Returns false (and leaves
// the old file as it was) when the new file could not be written.
bool WriteSetting(const QString& path, const QString& key, const QString& value);
// The same as WriteSetting for each entry in turn, in one rewrite of the file.
// written (when given) receives what the file holds afterwards.
bool WriteSettings(const QString& path, const QList<QPair<QString, QString>>& entries, TIniContents* written = nullptr);

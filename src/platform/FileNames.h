// File names as the bytes they are.
//
// A file name on this system is a string of bytes; scans copied from older
// systems often carry Latin-1 or Shift-JIS names that are not valid UTF-8.
// Qt decodes names as UTF-8 and drops (in folder listings) or garbles (in
// every other call) the bytes it cannot decode, so such files could not be
// listed, opened or written at all.
//
// The program keeps every path as a QString in which a byte that is not part
// of a valid UTF-8 sequence is held as the lone surrogate U+DC80 + (byte -
// 0x80).  DecodeFileName and EncodeFileName convert both ways without loss;
// for names that are valid UTF-8 they give what QFile::decodeName and
// QFile::encodeName give.  Every file access of a path that may hold such
// bytes goes through the helpers below, which call the system with the bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QFile;

QString DecodeFileName(const QByteArray& bytes);
QByteArray EncodeFileName(const QString& name);
// True when the name holds bytes that Qt's own file calls cannot pass on.
bool HasRawBytes(const QString& name);
// The name as a person reads it: raw bytes shown as U+FFFD.
QString DisplayFileName(const QString& name);

bool PathExists(const QString& path); // follows links
bool IsFilePath(const QString& path); // a regular file (links followed)
bool IsFolderPath(const QString& path);
// The same file (device and inode) under both names; false when either is missing.
bool SameFile(const QString& a, const QString& b);
// The path made absolute against the working folder, without resolving links.
QString AbsolutePath(const QString& path);

bool RemoveFilePath(const QString& path);
bool RenamePath(const QString& from, const QString& to);
bool MakeFolder(const QString& path); // one level

// The regular files (links followed) of a folder that are not hidden (names
// beginning with "."), in the order the file system lists them; names only.
QStringList ListFolderFiles(const QString& folder);

// Opens path for reading into f (through a descriptor, so any name works).
// On failure returns false and sets error to the system's reason.
bool OpenForReading(QFile& f, const QString& path, QString* error);

// A destination for QSaveFile.  For a name Qt can pass on, QtPath() is the
// name itself and Finish() does nothing.  Otherwise QtPath() names a
// temporary file in the destination's folder, reached through the folder's
// descriptor, and Finish() renames it to the real name in one step.  A
// temporary file that was not finished is removed.
class TSaveTarget
{
public:
    explicit TSaveTarget(const QString& path);
    ~TSaveTarget();
    TSaveTarget(const TSaveTarget&) = delete;
    TSaveTarget& operator=(const TSaveTarget&) = delete;

    const QString& QtPath() const { return qtPath_; }
    // False with the system's reason when the last rename fails.
    bool Finish(QString* error);

private:
    QString qtPath_;
    QByteArray leaf_, tempLeaf_;
    int dirFd_ = -1;
    bool finished_ = false;
};

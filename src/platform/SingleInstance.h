// One running instance per user: a lock of our own on a file in the user's
// runtime folder.  The lock belongs to the open file, so the kernel releases
// it whenever the holding process ends, also when it crashes or is killed: a
// dead first instance never blocks a later start.
//
// Second starts hand their argument to the running instance through the
// queue file ("addfile.dat"), one path per line.
#pragma once

#include <QString>
#include <QStringList>

class TSingleInstance
{
public:
    // Takes the lock named name (a file name without folder).  Never throws:
    // when no lock can be made at all the instance counts as the first, since
    // refusing to start would be worse than a second window.
    explicit TSingleInstance(const QString& name = QStringLiteral("korvane"));
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // False when another process holds the lock.
    bool IsFirst() const { return first_; }
    const QString& LockPath() const { return lockPath_; }

    // The folder that holds the lock files: $XDG_RUNTIME_DIR when it is a
    // folder, else a folder "korvane-<uid>" in the temporary folder, made with
    // mode 0700 and used only when it is ours and not a link.
    static QString LockFolder();

private:
    QString lockPath_;
    int fd_ = -1;
    bool first_ = true;
};

// The start-up rule.  First instance: deletes a queue file left from before
// and returns true (go on).  Second instance: when argument names an existing
// file (not a folder), appends its absolute path as one CR LF line to the
// queue file (created when absent); returns false (end now).
bool RunSingleInstanceRule(const TSingleInstance& instance, const QString& argument, const QString& queueFilePath);

// Appends one path to the queue file as described above; false when the
// argument is not an existing file, holds a line break, or the write failed.
bool AppendToQueueFile(const QString& queueFilePath, const QString& argument);

// The running instance's side: reads the queue file and deletes it, as one
// step that no concurrent append can slip through (the file is renamed away
// first; an append holds a lock on the file and checks, once it has the
// lock, that it still writes the file under the queue's name).  Returns the
// lines in file order, blanks at the start of a line removed and blank lines
// skipped; empty when there is no queue file.
QStringList TakeQueuedFiles(const QString& queueFilePath);

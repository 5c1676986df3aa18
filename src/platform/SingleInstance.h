// One running instance per queue file: a lock of our own on a file in the
// user's runtime folder, named after the folder that holds the queue file,
// so that a second start always hands its name to the instance that reads
// that queue file (two installs side by side each run their own window).
// The lock belongs to the open file, so the kernel releases it whenever the
// holding process ends, also when it crashes or is killed: a dead first
// instance never blocks a later start.
//
// Second starts hand their arguments to the running instance through the
// queue file ("addfile.dat"), one path per line, and then ask it, through a
// local socket beside the lock, to come to the front.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;

class TSingleInstance
{
public:
    // Takes the lock named name (a file name without folder).  Never throws:
    // when no lock can be made at all the instance counts as the first, since
    // refusing to start would be worse than a second window.
    //
    // With a queue file, a first instance also drops the names left in it
    // from before, holding the queue file's own lock from before it takes the
    // instance lock until the file is gone: a second start that sees this
    // instance waits for that lock, so no name it hands over is dropped.
    explicit TSingleInstance(const QString& name = QStringLiteral("korvane"), const QString& queueFilePath = QString());
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // The lock name for the queue file of a folder: "korvane-" and a digest
    // of the folder's absolute path with links resolved.
    static QString NameForFolder(const QString& folder);

    // False when another process holds the lock.
    bool IsFirst() const { return first_; }
    const QString& Name() const { return name_; }
    const QString& LockPath() const { return lockPath_; }
    // True when the constructor dropped the names left from before.
    bool DroppedOldQueue() const { return droppedQueue_; }

    // First instance: onActivate runs (on this thread's event loop) whenever
    // a later start asks for the running window.  False when no socket could
    // be made.
    bool ListenForStarts(std::function<void()> onActivate);
    // Second instance: asks the running instance of name to come to the
    // front; false when no running instance listens.
    static bool ActivateRunning(const QString& name);

    // The folder that holds the lock files: $XDG_RUNTIME_DIR when it is a
    // folder, else a folder "korvane-<uid>" in the temporary folder, made with
    // mode 0700 and used only when it is ours and not a link.
    static QString LockFolder();

private:
    QString name_, lockPath_;
    int fd_ = -1;
    bool first_ = true;
    bool droppedQueue_ = false;
    std::unique_ptr<QLocalServer> server_;
};

// The start-up rule.  First instance: deletes a queue file left from before
// (unless the instance did so when it took the lock) and returns true (go
// on).  Second instance: hands every argument that names an existing file or
// folder over through the queue file (AppendToQueueFile), then asks the
// running instance to come to the front; returns false (end now).
bool RunSingleInstanceRule(const TSingleInstance& instance, const QStringList& arguments, const QString& queueFilePath);

// Appends the names that are existing files or folders to the queue file
// (created when absent), as absolute paths, in one locked write: the last
// name first, since the running instance takes the file's last line first,
// so that the names of one start come out in the order given.  A name's line
// holds its bytes; a name with a line break (or one that begins with "%") is
// written as "%" and its percent-encoded bytes instead.  Returns the number
// of names written (0 also when the write failed).
int AppendToQueueFile(const QString& queueFilePath, const QStringList& arguments);

// The running instance's side: reads the queue file and deletes it, as one
// step that no concurrent append can slip through (the file is renamed away
// first; an append holds a lock on the file and checks, once it has the
// lock, that it still writes the file under the queue's name).  Returns the
// names in file order, blanks at the start of a line removed and blank lines
// skipped; empty when there is no queue file.
QStringList TakeQueuedFiles(const QString& queueFilePath);
// The number of names waiting in the queue file, without taking them.
int CountQueuedFiles(const QString& queueFilePath);

/*
 * Checks an output name and then puts a finished page there without leaving a half-written file
 * under that name. PlanOutput looks at what the output name holds now. It refuses folders,
 * devices, an input of the run and an existing file the rules keep, and returns a plan with the
 * path and any backup name. CommitOutput then has the caller write into a hidden temporary beside
 * that path, and moves it in by the plan: in place with a backup, never replacing, replacing, or
 * moving the old file to NAME.bak. TInputSet holds the inputs by device and inode, so any name
 * that reaches an input is found. Failures are std::runtime_error messages naming the files, and
 * after the write they remove the temporary first.
 */
#include "pipeline/SafeWrite.h"

#include "platform/FileNames.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace
{

[[noreturn]] void Fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// lstat looks at the name itself, so a symbolic link is seen as a link; Stat below follows it to
// its target, and PlanOutput needs both.
bool LStat(const QString& path, struct stat& st)
{
    return ::lstat(EncodeFileName(path).constData(), &st) == 0;
}

bool Stat(const QString& path, struct stat& st)
{
    return ::stat(EncodeFileName(path).constData(), &st) == 0;
}

// Device and inode name a file whatever path reaches it, links followed; false when the path
// reaches nothing.
bool FileId(const QString& path, std::pair<unsigned long long, unsigned long long>& id)
{
    struct stat st;
    if (!Stat(path, st))
        return false;
    id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    return true;
}

// Called only for a path that reaches something other than a regular file, so the last answer
// covers any remaining kind.
QString KindOfFile(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("a device");
    return QStringLiteral("no regular file");
}

// The link's target made absolute, every link on the way resolved.
QString Resolved(const QString& path)
{
    // realpath allocates the result when given null; a path it cannot resolve is returned as
    // given.
    char* real = ::realpath(EncodeFileName(path).constData(), nullptr);
    if (!real)
        return path;
    const QString out = DecodeFileName(QByteArray(real));
    std::free(real);
    return out;
}

// A hidden name beside path, unique in this process and among processes.
QString TemporaryName(const QString& path)
{
    // The process id keeps processes apart and the atomic counter keeps threads of one process
    // apart: "out/p1.png" in process 1234 with counter 0 becomes
    // "out/.p1.png.korvane-1234-0.tmp.png". The leaf is cut to 40 characters to bound the name's
    // length.
    static std::atomic<unsigned> counter{0};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : path.left(slash + 1);
    const QString leaf = slash < 0 ? path : path.mid(slash + 1);
    const QString ext = QFileInfo(leaf).suffix();
    return folder + QStringLiteral(".%1.korvane-%2-%3.tmp%4")
                        .arg(leaf.left(40))
                        .arg(::getpid())
                        .arg(counter.fetch_add(1))
                        .arg(ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
}

// lstat, so a link to nothing still counts as an existing name.
bool Exists(const QString& path)
{
    struct stat st;
    return LStat(path, st);
}

// A second name for the file at from; a copy of its bytes where the file
// system has no hard links.  The copy never replaces anything.
bool KeepBytesAs(const QString& from, const QString& to, int& error)
{
    const QByteArray f = EncodeFileName(from), t = EncodeFileName(to);
    // A hard link copies no bytes; EEXIST means the name is taken and is returned as it is, so
    // nothing there is replaced.
    if (::link(f.constData(), t.constData()) == 0)
        return true;
    error = errno;
    if (error == EEXIST)
        return false;
    const int in = ::open(f.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = errno;
        return false;
    }
    // O_EXCL makes the copy fail rather than open a file that appeared under that name.
    const int out = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        error = errno;
        ::close(in);
        return false;
    }
    // 64 KiB reads; reads and writes cut short by a signal (EINTR) are retried, and a short write
    // goes on from where it stopped.
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    // The copy reaches the disk before CommitOutput lets the input be replaced by the new page.
    if (ok && ::fsync(out) != 0)
        ok = false;
    error = ok ? 0 : errno;
    ::close(in);
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // A failed copy is removed, so no partial backup is left to be taken for the old file.
    if (!ok)
        ::unlink(t.constData());
    return ok;
}

// Renames from to to only while to does not exist.
bool RenameNoReplace(const QString& from, const QString& to, int& error)
{
    const QByteArray f = EncodeFileName(from), t = EncodeFileName(to);
#ifdef RENAME_NOREPLACE
    // With RENAME_NOREPLACE the rename fails with EEXIST when the name is taken; EINVAL or ENOSYS
    // mean the flag is not supported here, and the link way below is tried.
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    if (error != EINVAL && error != ENOSYS)
        return false;
#endif
    // A file system without the flag: a hard link is refused just as well
    // when the name is taken.
    if (::link(f.constData(), t.constData()) != 0) {
        error = errno;
        return false;
    }
    ::unlink(f.constData());
    return true;
}

} // namespace

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A path that does not exist yet gives no id and is not added.
TInputSet::TInputSet(const QStringList& paths)
{
    for (const QString& p : paths)
        Add(p);
}

void TInputSet::Add(const QString& path)
{
    std::pair<unsigned long long, unsigned long long> id;
    if (FileId(path, id))
        ids_.push_back(id);
}

bool TInputSet::Contains(const QString& path) const
{
    std::pair<unsigned long long, unsigned long long> id;
    // Found by device and inode, so another spelling, a hard link or a symbolic link to an input
    // all match.
    return FileId(path, id) && std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

TOutputPlan PlanOutput(const QString& out, const QString& in, const TInputSet& inputs, const TWriteRules& rules)
{
    TOutputPlan plan;
    plan.path = out;
    struct stat lst, st;
    if (!LStat(out, lst))
        return plan; // a new name
    const bool link = S_ISLNK(lst.st_mode);
    const bool reaches = Stat(out, st); // false for a link to nothing
    // A link is judged by its target: a link to a folder is refused like the folder.
    if (reaches && !S_ISREG(st.st_mode))
        Fail(QStringLiteral("the output %1 is %2%3; only regular files are written")
                 .arg(out, KindOfFile(st), link ? QStringLiteral(" (through a symbolic link)") : QString()));

    if (reaches && SameFile(in, out)) {
        if (!rules.inPlace)
            Fail(QStringLiteral("the output %1 is this input itself; name another output, or give --in-place to "
                                "replace it and keep the old file as %1.bak")
                     .arg(out));
        // Through a link the file replaced is the input itself, and its
        // backup lies beside it, holding its bytes.
        plan.inPlace = true;
        // Through a link, the plan names the real file, so the rename replaces that file and not
        // the link, and the backup sits beside it.
        plan.path = link ? Resolved(out) : out;
        plan.backup = plan.path + QStringLiteral(".bak");
        struct stat bst;
        // A backup that is another name of the input is reused by CommitOutput; any other file
        // there is refused so it is not lost.
        if (LStat(plan.backup, bst) && !SameFile(plan.backup, plan.path))
            Fail(QStringLiteral("%1 exists already, perhaps the original kept by an earlier --in-place run; %2 is "
                                "not replaced.  Move %1 away (or delete it if that original is no longer needed) "
                                "and run again")
                     .arg(plan.backup, plan.path));
        return plan;
    }
    if (reaches && inputs.Contains(out))
        Fail(QStringLiteral("the output %1 is another input of this run, which it would replace before it is read; "
                            "name another output")
                 .arg(out));

    // Fail never returns, so Refuse does not run on into Replace. CommitOutput checks Refuse
    // again, since a file may appear between plan and commit.
    switch (rules.existing) {
    case TExisting::Refuse:
        Fail(QStringLiteral("the output %1 exists already; it is kept (give --overwrite to replace it)").arg(out));
    case TExisting::Replace:
        break; // a link is replaced by the new file, its target left alone
    case TExisting::KeepAsBackup:
        plan.backup = out + QStringLiteral(".bak");
        break;
    }
    return plan;
}

void CommitOutput(const TOutputPlan& plan, const TWriteRules& rules,
                  const std::function<void(const QString& tempPath)>& write)
{
    const QString temp = TemporaryName(plan.path);
    const QByteArray tempBytes = EncodeFileName(temp);
    try {
        // The caller writes the whole page to temp; if it throws, the temporary is removed and the
        // exception goes on.
        write(temp);
    } catch (...) {
        ::unlink(tempBytes.constData());
        throw;
    }
    const auto fail = [&](const QString& message) {
        ::unlink(tempBytes.constData());
        Fail(message);
    };
    int error = 0;

    if (plan.inPlace) {
        // The old file gets its second name before the new one replaces it,
        // so the input exists under one of its names at every moment.  A
        // backup that is already a second name of the input (left by a run
        // that failed) serves as it is.
        bool made = false;
        if (!SameFile(plan.backup, plan.path)) {
            if (!KeepBytesAs(plan.path, plan.backup, error))
                fail(QStringLiteral("cannot keep %1 as %2: %3; %1 is not replaced")
                         .arg(plan.path, plan.backup, SystemReason(error)));
            made = true;
        }
        // rename replaces the old name in one step; a backup made just above is taken away again
        // when it fails, and one that was already there stays.
        if (::rename(tempBytes.constData(), EncodeFileName(plan.path).constData()) != 0) {
            error = errno;
            if (made)
                ::unlink(EncodeFileName(plan.backup).constData());
            fail(QStringLiteral("cannot replace %1: %2").arg(plan.path, SystemReason(error)));
        }
        return;
    }

    switch (rules.existing) {
    case TExisting::Refuse:
        // A file that appeared since PlanOutput is kept and reported with EEXIST's own message.
        if (!RenameNoReplace(temp, plan.path, error))
            fail(error == EEXIST ? QStringLiteral("the output %1 appeared while the page was made; it is kept "
                                                  "(give --overwrite to replace it)")
                                       .arg(plan.path)
                                 : QStringLiteral("cannot write %1: %2").arg(plan.path, SystemReason(error)));
        return;
    case TExisting::Replace:
        if (::rename(tempBytes.constData(), EncodeFileName(plan.path).constData()) != 0) {
            error = errno;
            fail(QStringLiteral("cannot write %1: %2").arg(plan.path, SystemReason(error)));
        }
        return;
    case TExisting::KeepAsBackup:
        break;
    }

    // The window's rule: an old output moves to NAME.bak; an older backup
    // is replaced only when the caller was told it may.
    const bool old = Exists(plan.path);
    // Example: out.png and out.png.bak exist and replaceOldBackup is false: the commit fails, the
    // temporary is removed, and both files stay as they were.
    if (old) {
        const QString backup = plan.backup.isEmpty() ? plan.path + QStringLiteral(".bak") : plan.backup;
        if (Exists(backup)) {
            if (!rules.replaceOldBackup)
                fail(QStringLiteral("%1 exists already; it is kept, and %2 is not replaced").arg(backup, plan.path));
            if (::unlink(EncodeFileName(backup).constData()) != 0) {
                error = errno;
                fail(QStringLiteral("cannot remove the old backup %1: %2").arg(backup, SystemReason(error)));
            }
        }
        if (!RenamePath(plan.path, backup)) {
            error = errno;
            fail(QStringLiteral("cannot move %1 to %2: %3").arg(plan.path, backup, SystemReason(error)));
        }
        if (::rename(tempBytes.constData(), EncodeFileName(plan.path).constData()) != 0) {
            error = errno;
            // The old output goes back under its own name before the failure is reported.
            RenamePath(backup, plan.path); // the old output comes back
            fail(QStringLiteral("cannot write %1: %2").arg(plan.path, SystemReason(error)));
        }
        return;
    }
    // No old output: the no-replace rename keeps a file that appears meanwhile.
    if (!RenameNoReplace(temp, plan.path, error))
        fail(QStringLiteral("cannot write %1: %2").arg(plan.path, SystemReason(error)));
}

/*
 * Makes one temporary folder per object, named with the process id and a random suffix that
 * QTemporaryDir fills in, and hands out page-file names inside it. PagePath is the fixed first
 * page name, and MakePartPath counts up from 2, so split parts never take Tmp1.TMP.
 * RemoveStaleFolders works without an object: it reads the process id back out of each matching
 * folder name and deletes this user's folders whose process has ended.
 */
#include "platform/TempFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// "korvane-<pid>-XXXXXX": the process id tells a later run whether the
// folder's owner is still alive.
QString Prefix()
{
    return QStringLiteral("korvane-");
}

} // namespace

TPrivateTempFolder::TPrivateTempFolder()
    : dir_(std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + Prefix() +
                                           QString::number(::getpid()) + QStringLiteral("-XXXXXX")))
{
    // QTemporaryDir makes the folder with mode 0700 itself (mkdtemp).
    dir_->setAutoRemove(true);
}

TPrivateTempFolder::~TPrivateTempFolder() = default;

bool TPrivateTempFolder::IsValid() const
{
    return dir_->isValid();
}

QString TPrivateTempFolder::Path() const
{
    return dir_->isValid() ? dir_->path() : QString();
}

QString TPrivateTempFolder::PagePath() const
{
    return IsValid() ? Path() + QStringLiteral("/Tmp1.TMP") : QString();
}

QString TPrivateTempFolder::MakePartPath()
{
    if (!IsValid())
        return {};
    for (;;) {
        // next_ only rises, so a name handed out earlier is not given again even before its file
        // exists; a name whose file is already present is passed over.
        const QString name = Path() + QStringLiteral("/Tmp") + QString::number(next_++) + QStringLiteral(".TMP");
        if (!QFileInfo::exists(name))
            return name;
    }
}

int TPrivateTempFolder::RemoveStaleFolders()
{
    int removed = 0;
    const QDir temp(QDir::tempPath());
    const QStringList names =
        temp.entryList({Prefix() + QStringLiteral("*-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names) {
        const QStringList parts = name.split(QLatin1Char('-'));
        // "korvane-1234-aB3xY9" splits into "korvane", "1234" and "aB3xY9"; a name of any other
        // shape is left alone.
        if (parts.size() != 3 || parts[2].size() != 6)
            continue;
        bool ok = false;
        const qlonglong pid = parts[1].toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        const QString path = temp.filePath(name);
        struct stat st {
        };
        // lstat does not follow links, so a link named like one of our folders is not taken for a
        // folder.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        // Alive, or not ours to ask about: leave it.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        if (QDir(path).removeRecursively())
            ++removed;
    }
    return removed;
}

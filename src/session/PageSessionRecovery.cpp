// TPageSession: the recovery of a page left modified by a termination
// signal, and the end of the run.
//
// Each running window keeps its own recovery under a name of its own
// ("korvane-recovery-<id>.bmp" and ".txt" for the source name) in the
// settings folder, so two windows of one install never write over each
// other's page.  A start offers every recovery it finds that no running
// window holds: a window holds the lock of each recovery it took (and of the
// one it writes) for as long as it runs, so a recovery is offered again only
// once its holder has ended without saving the page.
#include "session/PageSession.h"

#include "image/ImageFiles.h"
#include "platform/FileNames.h"
#include "session/PageNames.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace
{

const QString kRecoveryPrefix = QStringLiteral("korvane-recovery");

} // namespace

QString TPageSession::RecoveryPagePath(const QString& id) const
{
    return paths_.recoveryFolder + QLatin1Char('/') + kRecoveryPrefix +
           (id.isEmpty() ? QString() : QLatin1Char('-') + id) + QStringLiteral(".bmp");
}

QString TPageSession::RecoveryNamePath(const QString& id) const
{
    return RecoveryPagePath(id).chopped(3) + QStringLiteral("txt");
}

QString TPageSession::RecoveryPagePath() const
{
    return RecoveryPagePath(recoveryId_);
}

void TPageSession::MakeRecoveryId()
{
    // The process and the moment: unique among the windows that share the
    // settings folder, also across machines sharing a home folder.
    recoveryId_ =
        QStringLiteral("%1-%2").arg(qint64(::getpid())).arg(QString::number(QDateTime::currentMSecsSinceEpoch(), 36));
}

bool TPageSession::WriteRecovery()
{
    const QString page = RecoveryPagePath(recoveryId_), name = RecoveryNamePath(recoveryId_);
    try {
        const QByteArray bytes = EncodeFileName(CurrentSourceName) + '\n';
        // The name first: a start that finds the page finds its name too.
        WriteFileAtomically(name, reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
        ownRecoveryLock_.TryLock(name);
        TVelDIB copy(Page);
        copy.SaveToFile(page);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane: the modified page could not be kept: %s\n", e.what());
        return false;
    }
    // The page this one was recovered from is in the new recovery now.
    if (currentRecovery_ && *currentRecovery_ != recoveryId_)
        ForgetRecoveredPage();
    return true;
}

QStringList TPageSession::RecoveryIds() const
{
    // "korvane-recovery.bmp" (a run before names of their own) and
    // "korvane-recovery-<id>.bmp".
    QStringList ids;
    for (const QString& file : ListFolderFiles(paths_.recoveryFolder)) {
        if (!file.startsWith(kRecoveryPrefix) || !file.endsWith(QLatin1String(".bmp")))
            continue;
        const QString middle = file.mid(kRecoveryPrefix.size(), file.size() - kRecoveryPrefix.size() - 4);
        if (middle.isEmpty())
            ids.append(QString());
        else if (middle.startsWith(QLatin1Char('-')) && middle.size() > 1)
            ids.append(middle.mid(1));
    }
    ids.sort();
    return ids;
}

bool TPageSession::OfferRecovery()
{
    bool queued = false;
    for (const QString& id : RecoveryIds()) {
        if (heldRecoveries_.count(id))
            continue;
        const QString pagePath = RecoveryPagePath(id), namePath = RecoveryNamePath(id);
        // Held by a running window (which took it, or is writing it): not ours.
        TFileLock lock;
        const bool hasName = PathExists(namePath);
        if (hasName && !lock.TryLock(namePath))
            continue;
        if (!hasName && !lock.TryLock(pagePath))
            continue;
        QString name;
        QString nameProblem;
        if (QFile f; hasName && OpenForReading(f, namePath, nullptr)) {
            QByteArray bytes = f.read(1 << 16);
            if (bytes.endsWith('\n'))
                bytes.chop(1);
            // A file name never holds a NUL byte: such a name was damaged,
            // and cut at the NUL it would name another file.
            if (bytes.contains('\0'))
                nameProblem = QStringLiteral("（元のファイル名が壊れているため、復元用ファイルの名前で保存します）");
            else
                name = DecodeFileName(bytes);
        }
        if (name.isEmpty())
            name = pagePath;
        const TModalResult r = host_.Message(
            TMsgKind::Confirmation,
            QStringLiteral("前回は保存されずに終了した画像があります。開きますか？（いいえ：次回の起動時にもう"
                           "一度確認します）\n") +
                DisplayFileName(name) + nameProblem,
            mbYes | mbNo);
        if (r != TModalResult::Yes)
            continue;
        // Held until this run ends or the page is saved or discarded: killed
        // again before that, the next start still finds it.
        heldRecoveries_[id] = std::move(lock);
        LoadList.append(pagePath);
        NameList.append(name);
        queued = true;
    }
    return queued;
}

void TPageSession::ForgetRecoveredPage()
{
    const std::optional<QString> id = std::exchange(currentRecovery_, std::nullopt);
    if (!id)
        return;
    RemoveFilePath(RecoveryPagePath(*id));
    RemoveFilePath(RecoveryNamePath(*id));
    heldRecoveries_.erase(*id);
}

void TPageSession::Close()
{
    if (job_)
        CancelJob();
    Page.AssignNothing();
    UndoImage.AssignNothing();
    for (const QString& f : std::as_const(TempFiles))
        if (PathExists(f))
            RemoveFilePath(f);
    if (PathExists(paths_.tempPage))
        RemoveFilePath(paths_.tempPage);
    TempFiles.clear();
    LoadList.clear();
    NameList.clear();
    // The recoveries taken and not saved stay for the next start.
    heldRecoveries_.clear();
}

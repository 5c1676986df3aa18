// TForm1: the batch.  A recipe runs over every waiting page of the queue; each
// result is saved by the save rules (kind, folder, name, ".bak" backup)
// without a question per page.  Loading, the operations and writing run off
// the window's thread, one page after another; the window's thread only
// decides the output path and the backup between them, so a cancel takes
// effect between pages and nothing is half done.
#include "app/AppSupport.h"
#include "app/TForm1.h"
#include "cli/Recipe.h"
#include "image/ImageFiles.h"
#include "ops/Random.h"
#include "platform/FileNames.h"
#include "settings/Settings.h"
#include "settings/StartupSettings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>

#include <algorithm>
#include <cmath>

using namespace korvane_app;

namespace
{

const char* const kBackupQuestion = "既にバックアップファイルがあります。上書きしてよろしいですか？";

// Runs work on a thread of its own while the window's events go on.
void RunOffThread(const std::function<void()>& work)
{
    QEventLoop loop;
    QThread* thread = QThread::create(work);
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
    delete thread;
}

QString TimeLeft(double seconds)
{
    const long s = std::lround(std::max(0.0, seconds));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

struct TBatchFailure {
    QString name;
    QString reason;
};

} // namespace

void TForm1::mnABatchClick()
{
    if (worker_ || batchRunning_)
        return;
    SetStatusText(QString());
    QString text = BatchRecipeText, path = BatchRecipePath;
    if (!prompter_.EditRecipe(this, text, path))
        return;
    BatchRecipeText = text;
    BatchRecipePath = path;
    TRecipe recipe;
    try {
        recipe = ParseRecipe(text, path.isEmpty() ? QStringLiteral("レシピ") : QFileInfo(path).fileName());
    } catch (const ERecipeError& e) {
        prompter_.Message(this, TMsgKind::Error, QString::fromUtf8(e.what()), mbOK);
        return;
    }
    if (LoadList.isEmpty()) {
        prompter_.Message(this, TMsgKind::Plain, QStringLiteral("次の画像はありません"), mbOK);
        return;
    }
    RunBatch(recipe);
}

void TForm1::RunBatch(const TRecipe& recipe)
{
    if (worker_ || batchRunning_ || LoadList.isEmpty())
        return;
    batchRunning_ = true;
    batchCancel_ = false;

    // The waiting entries in the order they would be loaded: the last first.
    // Each is known by its distance from the end of the lists, which batches
    // added meanwhile (they go in front) do not change.
    struct TEntry {
        QString load, name;
        int fromEnd;
    };
    std::vector<TEntry> todo;
    for (qsizetype i = LoadList.size() - 1; i >= 0; --i)
        todo.push_back({LoadList[i], NameList[i], int(LoadList.size() - 1 - i)});
    const int count = int(todo.size());

    QProgressDialog progress(this);
    progress.setObjectName(QStringLiteral("dlg_BatchProgress"));
    progress.setWindowTitle(QStringLiteral("一括処理"));
    progress.setCancelButtonText(QStringLiteral("中止"));
    progress.setRange(0, count);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::WindowModal);
    connect(&progress, &QProgressDialog::canceled, this, [this] { batchCancel_ = true; });
    batchProgress_ = &progress;
    progress.show();

    const std::vector<TCliPageOp> ops = recipe.Ops();
    TCliContext ctx{*settings_, 1, 0, false, QString()};
    std::vector<int> saved; // fromEnd of every page saved
    std::vector<TBatchFailure> failures;
    int askedBackup = 0; // 0 not asked, 1 replace old backups, -1 keep them
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    for (const TEntry& entry : todo) {
        if (batchCancel_)
            break;
        QString label = QStringLiteral("%1 (%2/%3)").arg(FileNameOf(entry.name)).arg(done + 1).arg(count);
        if (done > 0)
            label += QStringLiteral("\n残り %1").arg(TimeLeft(clock.elapsed() / 1000.0 / done * (count - done)));
        progress.setLabelText(label);
        progress.setValue(done);

        // 1. Load and run the recipe, off the window's thread.  Each page
        //    draws from a generator of its own from seed 0, as korvane-cli
        //    does: the window's own generator is left where it was.
        TCliPage page;
        QString error;
        RunOffThread([&] {
            TRandomStream stream(0);
            try {
                page = CliLoadPage(entry.load);
                for (const TCliPageOp& op : ops)
                    op(page, ctx);
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            } catch (...) {
                error = QStringLiteral("unknown failure");
            }
        });

        // 2. Where it goes, by the save rules; an old output moves aside.
        const QString kind = ReadSaveKind(*settings_, page.ColourPage);
        QString target, backup;
        bool movedAside = false;
        if (error.isEmpty() && !SaveTarget(entry.name, kind, target))
            error = QStringLiteral("指定位置のフォルダ作成に失敗しました。保存場所を確認して下さい");
        // An output named like a waiting or current source (a.jpg saved as
        // PNG beside a.png) must neither replace it nor push it aside.
        if (error.isEmpty() && (IsQueuedSource(target) || IsQueuedSource(target + QStringLiteral(".bak"))))
            error = QStringLiteral("保存先が処理待ちの画像と同じ名前のため保存しませんでした");
        if (error.isEmpty() && PathExists(target)) {
            backup = target + QStringLiteral(".bak");
            if (PathExists(backup)) {
                // One question for the whole batch, not one per page.
                if (askedBackup == 0)
                    askedBackup = prompter_.Message(this, TMsgKind::Confirmation, QString::fromUtf8(kBackupQuestion),
                                                    mbYes | mbNo) == TModalResult::Yes
                                      ? 1
                                      : -1;
                if (askedBackup < 0)
                    error = QStringLiteral("バックアップファイルが既にあるため保存しませんでした");
                else if (!RemoveFilePath(backup))
                    error = QStringLiteral("古いバックアップファイルを削除できませんでした");
            }
            if (error.isEmpty()) {
                if (RenamePath(target, backup))
                    movedAside = true;
                else
                    error = QStringLiteral("既存のファイルをバックアップに移せませんでした");
            }
        }

        // 3. Write, off the window's thread (the writers replace files whole).
        if (error.isEmpty()) {
            const int pngLevel = ReadPngLevel(*settings_), jpegQuality = ReadJpegQuality(*settings_);
            RunOffThread([&] {
                try {
                    if (kind == QLatin1String("bmp"))
                        WriteBmpFile(page.page, target, page.BitsNeeded);
                    else if (kind == QLatin1String("jpg"))
                        WriteJpegFile(page.page, target, jpegQuality, !page.ColourPage);
                    else
                        WritePngFile(page.page, target, pngLevel, !page.ColourPage);
                } catch (const std::exception& e) {
                    error = QString::fromUtf8(e.what());
                    if (error.isEmpty())
                        error = QStringLiteral("Write error: ") + target;
                }
            });
            // Nothing is lost: the old output comes back when the new one failed.
            if (!error.isEmpty() && movedAside && !PathExists(target))
                RenamePath(backup, target);
        }

        if (error.isEmpty())
            saved.push_back(entry.fromEnd);
        else
            failures.push_back({entry.name, error});
        ++done;
        progress.setValue(done);
        Q_EMIT BatchPageFinished(done, count);
    }
    const bool cancelled = done < count;
    batchProgress_ = nullptr;
    progress.close();

    // Saved pages leave the queue; the others keep their places.
    std::vector<qsizetype> positions;
    for (int fromEnd : saved)
        positions.push_back(LoadList.size() - 1 - fromEnd);
    std::sort(positions.rbegin(), positions.rend());
    for (qsizetype p : positions) {
        LoadList.removeAt(p);
        NameList.removeAt(p);
    }
    UpdateCaption();
    batchRunning_ = false;

    QString summary =
        cancelled ? QStringLiteral("一括処理を中止しました。") : QStringLiteral("一括処理が終わりました。");
    summary += QStringLiteral("\n保存したページ: %1 / %2").arg(saved.size()).arg(count);
    if (cancelled)
        summary += QStringLiteral("\n未処理のページ: %1（待機画像に残っています）").arg(count - done);
    if (!failures.empty()) {
        summary += QStringLiteral("\n失敗したページ: %1（待機画像に残っています）").arg(failures.size());
        for (const TBatchFailure& f : failures)
            summary += QStringLiteral("\n%1: %2").arg(f.name, f.reason);
    }
    prompter_.Message(this, failures.empty() ? TMsgKind::Information : TMsgKind::Warning, summary, mbOK);
}

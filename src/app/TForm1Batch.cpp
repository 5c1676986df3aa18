// TForm1: the batch.  A recipe runs over every waiting page of the queue (and
// the page on screen when the user asks for it); each page the recipe makes
// is saved by the session's save rules (kind, folder, name, ".bak" backup)
// without a question per page, and written the one safe way (SafeWrite.h).
// The pipeline's runner does the work on a TJob, one page after another;
// the window's thread names each output (the save rules and their one
// question) and hears of each finished page, so a cancel, or a termination
// signal, takes effect between pages and nothing is half done.
#include "app/AppSupport.h"
#include "app/TForm1.h"
#include "image/ImageFiles.h"
#include "ops/SplitGlue.h"
#include "pipeline/Recipe.h"
#include "pipeline/Run.h"
#include "platform/FileNames.h"
#include "platform/Job.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

using namespace korvane_app;

namespace
{

// The recipe file the last batch ran, written only once a batch runs one.
const char* const kLastRecipeKey = "BatchRecipe";
const char* const kBackupQuestion = "既にバックアップファイルがあります。上書きしてよろしいですか？";

// Runs fn on the window's thread (that of context) and waits for it: the
// run's worker asks the window this way.  Called on the window's thread
// itself (a worker the system refused to start runs there) it simply runs.
void OnThreadOf(QObject* context, const std::function<void()>& fn)
{
    if (QThread::currentThread() == context->thread())
        fn();
    else
        QMetaObject::invokeMethod(context, fn, Qt::BlockingQueuedConnection);
}

// Runs work on a TJob while the window's events go on.  When the window's
// event loops are ended from outside (a termination signal closes the
// window), onStop is called and events are still served until the work
// ends, so that what the work asks of the window's thread is answered.
// Returns how the work ended (an exception's text as the error).
TJobResult RunOffThread(const std::function<void()>& work, const std::function<void()>& onStop)
{
    QEventLoop loop;
    TJob job([&work](TJobControl&) { work(); });
    bool ended = false;
    job.Start(&loop, [&](const TJobResult&) {
        ended = true;
        loop.quit();
    });
    if (!ended)
        loop.exec();
    if (job.Running()) {
        onStop();
        while (job.Running())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    job.Wait();
    return job.Result();
}

QString TimeLeft(double seconds)
{
    const long s = std::lround(std::max(0.0, seconds));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString WithSuffix(const QString& name, const QString& suffix)
{
    QString out = name;
    for (QChar c : suffix)
        out = SplitPartName(out, c);
    return out;
}

// The window's save rules as the runner's namer.  The names depend on the
// page (its kind follows its colour), so they are reserved by folder and
// base name; everything that touches the window runs on its thread.
class TWindowNamer : public TOutputNamer
{
public:
    struct TEntry {
        QString name;       // the source name the save rules name the output after
        QString reserveKey; // folder and base name, without the kind
    };
    // On the window's thread: the output of a page named name (its colour
    // given) by the save rules, with the rules for it; an error text to
    // refuse it.
    using TDecide = std::function<QString(const QString& name, bool colour, QString& target, TWriteRules& rules)>;
    TWindowNamer(TForm1& form, std::map<QString, TEntry> entries, const std::atomic<bool>& stopped, TDecide decide)
        : form_(form), entries_(std::move(entries)), stopped_(stopped), decide_(std::move(decide))
    {
    }

    QString ReserveKey(const TRunItem& item, const QString& suffix) const override
    {
        return entries_.at(item.display).reserveKey + suffix;
    }
    QString Refusal(TRefusal kind, const QString&, const QString& other) const override
    {
        return kind == TRefusal::GivenTwice
                   ? QStringLiteral("同じ画像が二度指定されています（%1）").arg(other)
                   : QStringLiteral("保存先が %1 と同じ名前になるため保存しませんでした").arg(other);
    }
    QString Target(const TRunItem& item, const TPipelinePage* page, const QString& suffix, TWriteRules& rules) override
    {
        if (!page)
            return {}; // the kind follows the page's colour
        if (stopped_.load())
            throw std::runtime_error("一括処理を中止しました");
        QString target, error;
        const QString name = WithSuffix(entries_.at(item.display).name, suffix);
        const bool colour = page->ColourPage;
        OnThreadOf(&form_, [&] { error = decide_(name, colour, target, rules); });
        if (!error.isEmpty())
            throw std::runtime_error(error.toStdString());
        return target;
    }

private:
    TForm1& form_;
    std::map<QString, TEntry> entries_;
    const std::atomic<bool>& stopped_;
    TDecide decide_;
};

} // namespace

void TForm1::mnABatchClick()
{
    if (worker_ || batchRunning_)
        return;
    SetStatusText(QString());
    // The recipe file of the last batch comes back after a restart.
    if (BatchRecipeText.isEmpty() && BatchRecipePath.isEmpty()) {
        const QString last = settings_->Read(QString::fromLatin1(kLastRecipeKey));
        QFile f;
        if (!last.isEmpty() && OpenForReading(f, last, nullptr) && f.size() <= (1 << 20)) {
            BatchRecipeText = QString::fromUtf8(f.readAll());
            BatchRecipePath = last;
        }
    }
    TPrompter::TBatchRequest request;
    request.text = BatchRecipeText;
    request.path = BatchRecipePath;
    request.canTakeCurrent = session_->HasPage && !session_->CurrentSourceName.isEmpty();
    request.pages = QStringLiteral("処理するページ: 待機中の %1 枚").arg(LoadList.size());
    if (request.canTakeCurrent)
        request.pages +=
            QStringLiteral("（表示中のページ %1 は含めることもできます）").arg(FileNameOf(session_->CurrentSourceName));
    request.levelsLine = QStringLiteral("levels %1 %2 %3 %4")
                             .arg(session_->LevelsParams.WhiteLimit)
                             .arg(session_->LevelsParams.BlackLimit)
                             .arg(session_->LevelsParams.Ganma)
                             .arg(QString::fromLatin1(GrayLevelName(session_->LevelsParams.GrayLevel)));
    if (!prompter_.EditBatch(this, request))
        return;
    BatchRecipeText = request.text;
    if (!request.path.isEmpty() && request.path != settings_->Read(QString::fromLatin1(kLastRecipeKey)))
        settings_->Write(QString::fromLatin1(kLastRecipeKey), request.path);
    BatchRecipePath = request.path;
    TRecipe recipe;
    try {
        recipe = ParseRecipe(request.text,
                             request.path.isEmpty() ? QStringLiteral("レシピ") : QFileInfo(request.path).fileName());
    } catch (const ERecipeError& e) {
        prompter_.Message(this, TMsgKind::Error, QString::fromUtf8(e.what()), mbOK);
        return;
    }
    const bool takeCurrent = request.canTakeCurrent && request.takeCurrent;
    if (LoadList.isEmpty() && !takeCurrent) {
        prompter_.Message(this, TMsgKind::Plain, QStringLiteral("次の画像はありません"), mbOK);
        return;
    }
    RunBatch(recipe, takeCurrent);
}

void TForm1::RunBatch(const TRecipe& recipe, bool takeCurrent)
{
    if (worker_ || batchRunning_ || (LoadList.isEmpty() && !takeCurrent))
        return;
    batchRunning_ = true;
    batchCancel_ = false;

    // The pages in the order they would be loaded (the last waiting one
    // first), after the page on screen when it is taken.  Each waiting page
    // is known by its distance from the end of the lists, which batches added
    // meanwhile (they go in front) do not change.
    std::vector<TRunItem> items;
    std::vector<int> fromEnd; // -1: the page on screen
    std::map<QString, TWindowNamer::TEntry> entries;
    const auto reserveKey = [this](const QString& name) { return session_->SaveReserveKey(name); };
    const auto add = [&](const QString& load, const QString& name, int position) {
        // The display name tells entries apart even when one file is queued twice.
        const QString display = entries.count(name) ? name + QStringLiteral(" (%1)").arg(items.size() + 1) : name;
        TRunItem item{load, display, {}};
        items.push_back(item);
        fromEnd.push_back(position);
        entries[display] = {name, reserveKey(name)};
    };
    if (takeCurrent) {
        add(session_->CurrentLoadPath, session_->CurrentSourceName, -1);
        // The page as it is on screen, edits included.
        auto page = std::make_shared<TPipelinePage>();
        page->page.Assign(session_->Page);
        page->ColourPage = session_->ColourPage;
        page->BitsNeeded = session_->BitsNeeded;
        page->sourcePath = session_->CurrentLoadPath;
        items.back().page = std::move(page);
    }
    for (qsizetype i = LoadList.size() - 1; i >= 0; --i)
        add(LoadList[i], NameList[i], int(LoadList.size() - 1 - i));
    const int count = int(items.size());

    QProgressDialog progress(this);
    progress.setObjectName(QStringLiteral("dlg_BatchProgress"));
    progress.setWindowTitle(QStringLiteral("一括処理"));
    progress.setCancelButtonText(QStringLiteral("中止"));
    progress.setRange(0, count);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::WindowModal);
    std::atomic<bool> cancel{false}, stopped{false};
    connect(&progress, &QProgressDialog::canceled, this, [this, &cancel] {
        batchCancel_ = true;
        cancel = true;
    });
    batchProgress_ = &progress;
    progress.setLabelText(QStringLiteral("%1 (1/%2)").arg(FileNameOf(entries[items[0].display].name)).arg(count));
    progress.show();

    QStringList sources;
    for (const TRunItem& item : items)
        sources.append(item.source);
    std::optional<bool> replaceOldBackups; // asked once for the whole batch, not once per page
    const auto decide = [&](const QString& name, bool colour, QString& target, TWriteRules& rules) -> QString {
        TSavePlan plan = session_->PlanSave(name, colour, replaceOldBackups);
        if (!replaceOldBackups && plan.problem == QString::fromUtf8(kBackupQuestion)) {
            replaceOldBackups = prompter_.Message(this, TMsgKind::Confirmation, QString::fromUtf8(kBackupQuestion),
                                                  mbYes | mbNo) == TModalResult::Yes;
            plan = session_->PlanSave(name, colour, replaceOldBackups);
        }
        target = plan.path;
        rules = plan.rules;
        return plan.problem;
    };
    TWindowNamer namer(*this, entries, stopped, decide);
    TFileSink sink(*settings_, TInputSet(sources));
    TRunOptions options;
    options.jobs = 1;
    options.cancel = &cancel;
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    options.pageDone = [&](const TPageReport&) {
        // On the window's thread, and the next page waits for it: a cancel
        // given here stops the batch before the next page.
        OnThreadOf(this, [&] {
            ++done;
            progress.setValue(done);
            if (done < count) {
                // Pages refused before the run finish first, so the
                // next page is told by the count.
                const QString next = entries[items[std::size_t(done)].display].name;
                progress.setLabelText(QStringLiteral("%1 (%2/%3)\n残り %4")
                                          .arg(FileNameOf(next))
                                          .arg(done + 1)
                                          .arg(count)
                                          .arg(TimeLeft(clock.elapsed() / 1000.0 / done * (count - done))));
            }
            Q_EMIT BatchPageFinished(done, count);
            // A termination signal met meanwhile hid the window: the
            // next page is not started.
            if (!isVisible()) {
                stopped = true;
                cancel = true;
            }
        });
    };
    // A run the system refused a thread of its own runs on this thread; the
    // runner's pages still run on threads of their own, and what they ask of
    // this thread is answered each time the runner looks up from its wait.
    options.progress = [this](int, int, int, double) {
        if (QThread::currentThread() == thread())
            QCoreApplication::processEvents();
    };
    TRunSummary summary;
    const TJobResult ran =
        RunOffThread([&] { summary = RunPipeline(recipe.Steps(), items, *settings_, namer, sink, options); },
                     [&] {
                         // The window's loops were ended: a termination signal
                         // hid the window and keeps the page on screen by its
                         // own path; no page after this one.
                         if (!isVisible()) {
                             stopped = true;
                             cancel = true;
                         }
                     });
    batchProgress_ = nullptr;
    progress.close();
    if (!ran.error.isEmpty() && summary.reports.empty()) {
        // The runner itself failed before any page (no memory for the run's
        // lists): every page stays waiting, and the user is told.
        batchRunning_ = false;
        prompter_.Message(this, TMsgKind::Error, QStringLiteral("一括処理を実行できませんでした\n") + ran.error, mbOK);
        return;
    }
    // What the batch saved is among the pages an export puts into a book.
    for (const TPageReport& r : summary.reports)
        for (const QString& output : r.outputs)
            session_->NoteSaved(output);

    // Pages whose every part was saved leave the queue; the others keep
    // their places.
    std::vector<qsizetype> positions;
    int saved = 0;
    bool currentSaved = false;
    for (const TPageReport& r : summary.reports) {
        if (!r.reached || r.Failed())
            continue;
        ++saved;
        const int position = fromEnd[std::size_t(r.item)];
        if (position < 0)
            currentSaved = true;
        else
            positions.push_back(LoadList.size() - 1 - position);
    }
    std::sort(positions.rbegin(), positions.rend());
    for (qsizetype p : positions) {
        LoadList.removeAt(p);
        NameList.removeAt(p);
    }
    UpdateCaption();
    batchRunning_ = false;
    if (stopped)
        return; // the window is closing; nobody would read a summary

    const bool cancelled = summary.notReached > 0;
    QString text = cancelled ? QStringLiteral("一括処理を中止しました。") : QStringLiteral("一括処理が終わりました。");
    text += QStringLiteral("\n保存したページ: %1 / %2").arg(saved).arg(count);
    if (summary.pagesWritten != saved)
        text += QStringLiteral("\n書き出したファイル: %1（分割されたページを含む）").arg(summary.pagesWritten);
    if (takeCurrent)
        text += currentSaved ? QStringLiteral("\n表示中のページも保存しました（画面のページはそのままです）")
                             : QStringLiteral("\n表示中のページは保存されていません");
    if (cancelled)
        text += QStringLiteral("\n未処理のページ: %1（待機画像に残っています）").arg(summary.notReached);
    if (summary.failed > 0) {
        text += QStringLiteral("\n失敗したページ: %1（待機画像に残っています）").arg(summary.failed);
        for (const TPageReport& r : summary.reports)
            if (r.reached && r.Failed())
                text += QStringLiteral("\n%1: %2").arg(entries[items[std::size_t(r.item)].display].name, r.error);
    }
    prompter_.Message(this, summary.failed == 0 ? TMsgKind::Information : TMsgKind::Warning, text, mbOK);
}

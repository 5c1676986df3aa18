// The book commands of the window: "書き出し…" puts the pages saved in this
// run (in the order they were first saved), or a folder's pages, into one
// CBZ, EPUB, PDF or TIFF file.  The pipeline's book sink does the work on a
// job (TJob) while a progress bar runs; a cancel, a failed page or a
// termination signal leaves the old file as it was.  "PDF を読み込む解像度…"
// sets the resolution at which the queue draws PDF pages that are more than
// one image.
#include "app/AppSupport.h"
#include "app/TForm1.h"
#include "pipeline/BookSink.h"
#include "pipeline/Run.h"
#include "platform/FileNames.h"
#include "platform/Job.h"
#include "settings/Settings.h"
#include "settings/StartupSettings.h"

#include <QEventLoop>
#include <QMenu>
#include <QProgressDialog>

#include <atomic>

using namespace korvane_app;

namespace
{

const char* const kBackupQuestion = "既にバックアップファイルがあります。上書きしてよろしいですか？";

} // namespace

void TForm1::BuildBookCommands()
{
    mnAExport = AddMenuItem(mnAuto, "mnAExport", QStringLiteral("書き出し…"), {}, &TForm1::mnAExportClick);
    mnAPdfDpi = AddMenuItem(mnAuto, "mnAPdfDpi", QStringLiteral("PDF を読み込む解像度…"), {}, &TForm1::mnAPdfDpiClick);
    // Beside the batch: the commands that make files for elsewhere.
    for (QAction* a : {mnAExport, mnAPdfDpi})
        mnAuto->removeAction(a);
    const QList<QAction*> actions = mnAuto->actions();
    const qsizetype at = actions.indexOf(mnABatch);
    QAction* before = at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr;
    mnAuto->insertAction(before, mnAExport);
    mnAuto->insertAction(before, mnAPdfDpi);
}

void TForm1::mnAPdfDpiClick()
{
    const int stored = ReadPdfDpi(*settings_);
    int dpi = stored;
    if (!prompter_.AskNumber(this, QStringLiteral("PDF を読み込む解像度"),
                             QStringLiteral("画像1枚だけではない PDF のページを描く解像度 (dpi)"), 10, 2400, dpi))
        return;
    // Written only once it differs from what is in effect.
    if (dpi != stored)
        settings_->Write(QStringLiteral("PdfDpi"), QString::number(dpi));
}

void TForm1::mnAExportClick()
{
    if (WorkerRunning() || batchRunning_ || exporting_)
        return;
    SetStatusText(QString());
    TExportChoice choice;
    if (exportChoice_) {
        choice = *exportChoice_;
    } else {
        const QString source = session_->CurrentSourceName;
        choice.folder = source.isEmpty() ? settings_->Read(QStringLiteral("IniDir")) : FolderOf(source);
        choice.rtl = SpreadRightFirst();
    }
    choice.savedPages = int(session_->SavedFiles().size());
    if (!exportChoice_)
        choice.fromSaved = choice.savedPages > 0;
    if (!prompter_.RunExport(this, choice))
        return;
    exportChoice_ = choice;
    RunExport(choice);
}

void TForm1::RunExport(const TExportChoice& choice)
{
    const QString out = choice.output;
    TSourceOptions source;
    source.pdfDpi = ReadPdfDpi(*settings_);
    std::vector<TPageReport> failures;
    const std::vector<TRunItem> items = choice.fromSaved ? ExpandInputs(session_->SavedFiles(), failures, source)
                                                         : ExpandInputs({choice.folder}, failures, source);
    if (!failures.empty()) {
        // A book missing a page is no book.
        QString text = QStringLiteral("書き出せませんでした。読めないページがあります");
        for (const TPageReport& f : failures)
            text += QStringLiteral("\n%1: %2").arg(DisplayFileName(f.source), f.error);
        prompter_.Message(this, TMsgKind::Error, text, mbOK);
        return;
    }
    if (items.empty()) {
        prompter_.Message(this, TMsgKind::Plain, QStringLiteral("書き出すページがありません"), mbOK);
        return;
    }
    TInputSet inputs;
    for (const TRunItem& item : items)
        inputs.Add(ItemFile(item));
    // An older book is kept as NAME.bak, as the save keeps an older page.
    TWriteRules rules;
    rules.existing = TExisting::KeepAsBackup;
    if (PathExists(out) && PathExists(out + QStringLiteral(".bak"))) {
        if (prompter_.Message(this, TMsgKind::Confirmation, QString::fromUtf8(kBackupQuestion),
                              mbYes | mbNo | mbDefaultNo) != TModalResult::Yes)
            return;
        rules.replaceOldBackup = true;
    }
    TBookOptions options;
    options.title = choice.title;
    options.rtl = choice.rtl;
    options.pngLevel = ReadPngLevel(*settings_);
    options.expectedPages = int(items.size());
    std::unique_ptr<TBookSink> sink;
    try {
        sink = std::make_unique<TBookSink>(out, options, inputs, rules, source);
    } catch (const std::exception& e) {
        prompter_.Message(this, TMsgKind::Error, QString::fromUtf8(e.what()), mbOK);
        return;
    }

    exporting_ = true;
    const int count = int(items.size());
    QProgressDialog progress(this);
    progress.setObjectName(QStringLiteral("dlg_ExportProgress"));
    progress.setWindowTitle(QStringLiteral("書き出し"));
    progress.setLabelText(QStringLiteral("%1 へ書き出しています").arg(DisplayFileName(FileNameOf(out))));
    progress.setCancelButtonText(QStringLiteral("中止"));
    progress.setRange(0, count);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::WindowModal);

    std::atomic<bool> stop{false};
    TRunSummary summary;
    TBookNamer namer(out);
    TBookSink& book = *sink;
    TJob job([&](TJobControl& control) {
        TRunOptions run;
        run.jobs = 0;
        run.cancel = &stop;
        run.source = source;
        int marked = 0;
        // On the job's thread, between pages: a cancel asked for, or a
        // failed page (the book cannot be whole), stops the run; each page
        // done is one mark of the progress bar.
        run.progress = [&](int done, int, int failed, double) {
            if (failed > 0 || control.CancelRequested()) {
                stop = true;
                return;
            }
            try {
                for (; marked < done; ++marked)
                    control.Mark();
            } catch (const TJobCancelled&) {
                stop = true;
            }
        };
        summary = RunPipeline(TPipeline{}, items, *settings_, namer, book, run);
    });
    QEventLoop loop;
    bool ended = false;
    connect(&progress, &QProgressDialog::canceled, this, [&] {
        progress.setLabelText(QStringLiteral("中止しています…"));
        job.Cancel();
    });
    job.Start(
        this,
        [&](const TJobResult&) {
            ended = true;
            loop.quit();
        },
        [&](int marks) { progress.setValue(std::min(marks, count)); });
    progress.show();
    if (!ended)
        loop.exec();
    progress.close();
    exporting_ = false;
    if (!ended)
        return; // the window is closing (a termination signal): the job is stopped, the old file stays

    if (book.Written()) {
        const QString text =
            QStringLiteral("書き出しました: %1（%2 ページ）").arg(DisplayFileName(out)).arg(book.Pages());
        SetStatusText(text);
        prompter_.Message(this, TMsgKind::Information, text, mbOK);
        return;
    }
    QString text;
    if (summary.failed > 0) {
        text = QStringLiteral("書き出せませんでした。ファイルは書き換えていません");
        for (const TPageReport& r : summary.reports)
            if (r.reached && r.Failed())
                text += QStringLiteral("\n%1: %2").arg(DisplayFileName(r.source), r.error);
    } else if (summary.cancelled) {
        text = QStringLiteral("書き出しを中止しました。ファイルは書き換えていません");
    } else {
        text = QStringLiteral("書き出せませんでした: %1").arg(book.Error());
    }
    SetStatusText(text.section(QLatin1Char('\n'), 0, 0));
    prompter_.Message(this, summary.cancelled && summary.failed == 0 ? TMsgKind::Information : TMsgKind::Error, text,
                      mbOK);
}

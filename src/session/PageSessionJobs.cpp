// TPageSession: the long page commands, each run on a worker (TJob) as one
// undoable step.  While one runs the host keeps everything that could touch
// the page from acting; the worker has a copy of the page of its own (shared
// until written), so the page on screen stays valid.  A job that fails, is
// cancelled or finds nothing to do leaves the page, its undo step and its
// modified mark as they were before it.
#include "session/PageNames.h"
#include "session/PageSession.h"

#include "image/ImageFiles.h"
#include "image/JpegExif.h"
#include "ops/EReader.h"
#include "ops/Exp_Red.h"
#include "ops/PageBorder.h"
#include "ops/PicRound.h"
#include "ops/Skew.h"
#include "ops/SplitGlue.h"
#include "ops/SpreadSplit.h"
#include "ops/Turn.h"
#include "platform/Job.h"
#include "platform/TempFolder.h"
#include "settings/AppPaths.h"

using namespace korvane_names;

namespace
{

// What a job leaves behind on the worker, read on the session's thread once
// the job has ended.
struct TJobState {
    TVelDIB page;
    bool changed = false;
};

} // namespace

bool TPageSession::StartPageJob(TPageJobSpec spec)
{
    if (!HasPage || job_ || !spec.work || Page.Width() < 1)
        return false;
    before_ = std::make_unique<TBeforeJob>(TBeforeJob{editsAtUndo_, UndoImage, undoAvailable_, prevModified_, Modified,
                                                      ColourPage, savedColourPage_, BitsNeeded, savedBitsNeeded_,
                                                      splitUndo_});
    SaveUndo();
    jobSpec_ = std::move(spec);
    auto state = std::make_shared<TJobState>();
    state->page = Page; // shared until the worker writes its copy
    jobState_ = state;
    job_ = std::make_unique<TJob>(
        [state, work = jobSpec_.work](TJobControl& control) { state->changed = work(state->page, control); });
    host_.JobRunning(true);
    job_->Start(
        this, [this](const TJobResult& r) { JobFinished(r); }, [this](int marks) { host_.JobProgress(marks); });
    return true;
}

bool TPageSession::RunPageOp(const QString& doneText, std::function<void(TVelDIB&)> op)
{
    TPageJobSpec spec;
    spec.work = [op = std::move(op)](TVelDIB& page, TJobControl&) {
        op(page);
        return true;
    };
    spec.finish = [this] { Classify(); };
    spec.doneText = doneText;
    return StartPageJob(std::move(spec));
}

void TPageSession::PutBackBeforeJob()
{
    if (!before_)
        return;
    const std::unique_ptr<TBeforeJob> b = std::move(before_);
    editsAtUndo_ = b->editsAtUndo;
    UndoImage = b->undoImage;
    prevModified_ = b->prevModified;
    Modified = b->modified;
    ColourPage = b->colourPage;
    savedColourPage_ = b->savedColourPage;
    BitsNeeded = b->bitsNeeded;
    savedBitsNeeded_ = b->savedBitsNeeded;
    splitUndo_ = b->splitUndo;
    SetUndoAvailable(b->undoAvailable);
}

void TPageSession::JobFinished(const TJobResult& result)
{
    const std::unique_ptr<TJob> job = std::move(job_);
    const std::shared_ptr<TJobState> state = std::static_pointer_cast<TJobState>(std::move(jobState_));
    const TPageJobSpec spec = std::move(jobSpec_);
    jobSpec_ = {};
    host_.SetStatusText(QString());
    host_.JobRunning(false);
    if (!result.Ok() || !state->changed) {
        // The page never changed: the step taken for the job is given back.
        if (!result.error.isEmpty())
            host_.Message(TMsgKind::Error, result.error, mbOK);
        PutBackBeforeJob();
        ShowPage();
        host_.CommandStatesChanged();
        if (result.Ok())
            host_.SetStatusText(spec.textOf ? spec.textOf() : spec.nothingText);
        if (spec.ended)
            spec.ended(false);
        return;
    }
    before_.reset();
    Page = std::move(state->page);
    if (spec.finish)
        spec.finish();
    if (spec.rotation && Applied.autoTrim)
        AutoTrimPage();
    ShowPage();
    host_.CommandStatesChanged();
    host_.SetStatusText(spec.textOf ? spec.textOf() : spec.doneText);
    if (spec.ended)
        spec.ended(true);
}

void TPageSession::CancelJob()
{
    if (!job_)
        return;
    job_->Cancel();
    job_->Wait();
    // Dealt with here and now; the queued completion finds no job.
    const TJobResult r = job_->Result();
    JobFinished(r);
}

void TPageSession::FinishJob()
{
    if (!job_)
        return;
    job_->Wait();
    const TJobResult r = job_->Result();
    JobFinished(r);
}

// ---------------------------------------------------------------------------
// The turns and the resize

void TPageSession::Rotate(float angle)
{
    if (Applied.preciseRot) {
        RotatePrecise(angle);
        return;
    }
    const TColor background = TrimBackground();
    const TColourKind kind = ColourKindOf(ColourPage);
    const TResampleMethod method = TResampleMethod(Applied.rdMethod);
    TPageJobSpec spec;
    spec.work = [=](TVelDIB& page, TJobControl& c) {
        page = RotatePage(page, angle, background, kind, method, [&c] { c.Mark(); });
        return true;
    };
    spec.finish = [this, angle] { NoteTurn(angle); };
    spec.rotation = true;
    StartPageJob(std::move(spec));
}

void TPageSession::RotatePrecise(double angle, const QString& doneText)
{
    const TColor background = TrimBackground();
    const TColourKind kind = ColourKindOf(ColourPage);
    const TResampleMethod method = TResampleMethod(Applied.rdMethod);
    TPageJobSpec spec;
    spec.work = [=](TVelDIB& page, TJobControl& c) {
        page = RotatePagePrecise(page, angle, background, kind, method, [&c] { c.Mark(); });
        return true;
    };
    spec.finish = [this, angle] { NoteTurn(angle); };
    spec.rotation = true;
    spec.doneText = doneText;
    StartPageJob(std::move(spec));
}

void TPageSession::Resize(int width, int height)
{
    const TColourKind kind = ColourKindOf(ColourPage);
    const TResampleMethod method = TResampleMethod(Applied.rdMethod);
    const TPageSize size{width, height};
    TPageJobSpec spec;
    spec.work = [=](TVelDIB& page, TJobControl& c) {
        page = ResizePage(page, size, method, kind, [&c] { c.Mark(); });
        return true;
    };
    // A gray page needs 8 bits once resampled.
    spec.finish = [this] {
        if (!ColourPage)
            BitsNeeded = 8;
    };
    StartPageJob(std::move(spec));
}

bool TPageSession::MakeEReaderPage(const TEReaderParams& params)
{
    const int colourKind = ColourPage ? 1 : 0;
    TPageJobSpec spec;
    spec.work = [=](TVelDIB& page, TJobControl& c) {
        page = EReaderPage(page, params, colourKind, [&c] { c.Mark(); });
        return true;
    };
    spec.finish = [this, gray16 = params.gray16] {
        if (gray16) {
            ColourPage = false;
            BitsNeeded = 4;
        } else if (!ColourPage) {
            BitsNeeded = 8;
        }
    };
    return StartPageJob(std::move(spec));
}

// ---------------------------------------------------------------------------
// The commands that find the paper, the pages and the skew by themselves

void TPageSession::AutoDeskew()
{
    // The automatic turn fills with the page's own paper and samples with the
    // bicubic kernel, as the command-line tool's automatic deskew does, so no
    // dark wedge is left in a corner; the hand deskew keeps "BgColor" and
    // "RdMethod".
    TAutoDeskewOptions options;
    options.colourKind = ColourPage ? 1 : 0;
    auto told = std::make_shared<QString>();
    auto turned = std::make_shared<double>(0);
    TPageJobSpec spec;
    spec.work = [=](TVelDIB& page, TJobControl&) {
        const TAutoDeskewResult r = AutoDeskewPage(page, options);
        const TSkewEstimate& skew = r.estimate;
        *turned = r.turned ? -skew.angle : 0;
        if (!skew.found)
            *told = QStringLiteral("傾きを検出できませんでした");
        else if (skew.angle == 0)
            *told = QStringLiteral("傾きはありません");
        else if (!r.turned)
            *told = QStringLiteral("傾き %1° は確かでないため補正しませんでした").arg(skew.angle, 0, 'f', 2);
        else
            *told = QStringLiteral("傾き %1° を補正しました").arg(skew.angle, 0, 'f', 2);
        return r.turned;
    };
    spec.finish = [this, turned] { NoteTurn(*turned); };
    spec.rotation = true;
    // The text is known only once the estimate is made.
    spec.textOf = [told] { return *told; };
    StartPageJob(std::move(spec));
}

void TPageSession::AutoBorder()
{
    auto paper = std::make_shared<TRect>();
    TPageJobSpec spec;
    spec.work = [paper](TVelDIB& page, TJobControl&) {
        const TPageBorder border = DetectPageBorder(page);
        *paper = border.paper;
        return border.Any() && CutPageBorder(page, border);
    };
    spec.finish = [this, paper] {
        Classify();
        TPageEdit e{TPageEdit::TKind::Crop};
        e.rect = *paper;
        NoteEdit(e);
    };
    spec.doneText = QStringLiteral("枠を除去しました");
    spec.nothingText = QStringLiteral("除去する枠は見つかりませんでした");
    StartPageJob(std::move(spec));
}

void TPageSession::AutoSpread(bool rightFirst)
{
    // The second page waits at the head of the queue, as a manual split's
    // part does; it is written to its file on the worker.
    const QString partPath = AppTempFolder().MakePartPath();
    auto split = std::make_shared<TPageEdit>(TPageEdit{TPageEdit::TKind::Split});
    TPageJobSpec spec;
    spec.work = [rightFirst, partPath, split](TVelDIB& page, TJobControl&) {
        const TSpreadGutter gutter = DetectSpread(page);
        if (!gutter.isSpread)
            return false;
        // As a split decision gives it: where the gutter crosses the middle row.
        split->at = gutter.XAt(page.Height() / 2);
        split->slope = gutter.slope;
        split->keptRight = rightFirst;
        auto [left, right] = SplitSpread(page, gutter);
        TVelDIB& first = rightFirst ? right : left;
        TVelDIB& second = rightFirst ? left : right;
        second.SaveToFile(partPath);
        page = std::move(first);
        return true;
    };
    spec.finish = [this, partPath, split] {
        NoteEdit(*split);
        const QString nameBefore = CurrentSourceName;
        TempFiles.append(partPath);
        LoadList.append(partPath);
        NameList.append(PartName(CurrentSourceName, QLatin1Char('b')));
        Classify();
        CurrentSourceName = PartName(CurrentSourceName, QLatin1Char('a'));
        host_.CaptionChanged();
        splitUndo_ = TSplitUndo{partPath, nameBefore};
    };
    spec.doneText = QStringLiteral("見開きを分割しました");
    spec.nothingText = QStringLiteral("見開きではありません");
    StartPageJob(std::move(spec));
}

void TPageSession::Turn(int quarters)
{
    static const char* const texts[] = {"", "90°右に回転しました", "180°回転しました", "90°左に回転しました"};
    const int q = ((quarters % 4) + 4) % 4;
    if (q == 0)
        return;
    NoteEdit({TPageEdit::TKind::Other});
    RunPageOp(QString::fromUtf8(texts[q]), [q](TVelDIB& page) { TurnPage(page, q); });
}

void TPageSession::TurnAsExif()
{
    const int orientation = ReadExifOrientation(CurrentLoadPath);
    if (orientation <= 1) {
        host_.SetStatusText(orientation == 1 ? QStringLiteral("向きを直す必要はありません")
                                             : QStringLiteral("画像ファイルに向きの情報がありません"));
        return;
    }
    NoteEdit({TPageEdit::TKind::Other});
    RunPageOp(QStringLiteral("向きを直しました (EXIF %1)").arg(orientation),
              [orientation](TVelDIB& page) { OrientAsExif(page, orientation); });
}

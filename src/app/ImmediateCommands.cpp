// TForm1: the commands that change the page at once (grayscale, filters,
// levels and its repeat) and the two that hand the page to a worker thread
// (resize, rotation).  While a worker runs, the File and Settings menus, the
// tool bar and the side panel are disabled, so nothing else touches the page.
#include "app/PageView.h"
#include "app/TForm1.h"
#include "image/Tools.h"
#include "ops/ColourOps.h"
#include "ops/Exp_Red.h"
#include "ops/Filters.h"
#include "ops/Levels.h"
#include "ops/PicRound.h"
#include "ops/Qbic.h"
#include "ops/Skew.h"
#include "ops/Trimming.h"
#include "settings/Settings.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

// The page-changing frame shared by the immediate commands.
void TForm1::EditPage(const std::function<void(TPageClass&)>& edit)
{
    StopTimer();
    SaveUndo();
    TPageClass cls{ColourPage, BitsNeeded};
    if (RunPageEdit([&] { edit(cls); })) {
        ColourPage = cls.ColourPage;
        BitsNeeded = cls.BitsNeeded;
    }
    ShowPage();
    UpdateCommandStates();
}

void TForm1::btn_GrayscaleClick()
{
    EditPage([this](TPageClass& cls) { GrayscalePage(Page, PassYellow, cls); });
}

void TForm1::btn_BlackRedClick()
{
    EditPage([this](TPageClass&) { GrayPlusRedPage(Page); });
}

void TForm1::btn_SoftClick()
{
    EditPage([this](TPageClass&) { FilterPage(Page, TFilterKind::Soft, SoftLevel); });
}

void TForm1::btn_SharpClick()
{
    EditPage([this](TPageClass&) { FilterPage(Page, TFilterKind::Sharp, SharpLevel); });
}

void TForm1::btn_MedianClick()
{
    EditPage([this](TPageClass&) { FilterPage(Page, TFilterKind::Median, 0); });
}

void TForm1::btn_GanmaClick()
{
    StopTimer();
    SetMode(pmIdle);
    SetStatusText(QString());
    const TPageHistogram h = PageHistogram(Page);
    TLevelsParams params = LevelsParams;
    if (!prompter_.ShowLevels(this, h.counts, h.peak, params))
        return;
    LevelsParams = params;
    settings_->Write({{QStringLiteral("WhiteLimit"), QString::number(params.WhiteLimit)},
                      {QStringLiteral("BlackLimit"), QString::number(params.BlackLimit)},
                      {QStringLiteral("Ganma"), QString::number(params.Ganma)},
                      {QStringLiteral("GrayLevel"), QString::fromLatin1(GrayLevelName(params.GrayLevel))}});
    EditPage([this](TPageClass& cls) { ApplyLevels(Page, LevelsParams, cls); });
    btn_Redo->setEnabled(true);
}

void TForm1::btn_RedoClick()
{
    StopTimer();
    SetMode(pmIdle);
    SetStatusText(QString());
    EditPage([this](TPageClass& cls) { ApplyLevels(Page, LevelsParams, cls); });
}

// ---------------------------------------------------------------------------
// Workers

void TForm1::SetWorkerRunning(bool running)
{
    for (QMenu* m : {mnFile, mnSetting, mnAuto}) {
        m->setEnabled(!running);
        m->menuAction()->setEnabled(!running);
    }
    toolbarH->setEnabled(!running);
    pnl_Side->setEnabled(!running);
    if (running)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TForm1::btn_ExpRedClick()
{
    const TResizeRequest request{Page.Width(), Page.Height(), ResizeX, ResizeY, ResizeKeepAspect};
    TResizeAnswer answer;
    if (!prompter_.RunResize(this, request, answer))
        return;
    ResizeX = answer.width;
    ResizeY = answer.height;
    ResizeKeepAspect = answer.keepAspect;
    settings_->Write({{QStringLiteral("Resize_X"), QString::number(ResizeX)},
                      {QStringLiteral("Resize_Y"), QString::number(ResizeY)},
                      {QStringLiteral("Resize_P"), ResizeKeepAspect ? QStringLiteral("ON") : QStringLiteral("OFF")}});
    if (ResizeX == Page.Width() && ResizeY == Page.Height())
        return;
    SaveUndo();
    SetWorkerRunning(true);
    if (!ColourPage)
        BitsNeeded = 8;
    StartWorker(new TExReThread(Page, ResizeX, ResizeY, ColourKindOf(ColourPage), RdMethod, this), false);
}

void TForm1::StartRotation(float angle)
{
    if (PreciseRot) {
        StartPreciseRotation(angle);
        return;
    }
    SaveUndo();
    SetWorkerRunning(true);
    const TColor background = TrimBgColor(BgColorChoice, PickColour, ColourPage);
    StartWorker(new TRoundThread(Page, angle, background, ColourKindOf(ColourPage), RdMethod, this), true);
}

void TForm1::StartWorker(TPageWorker* worker, bool rotation)
{
    worker_ = worker;
    connect(worker, &TPageWorker::progress, this, [this](const QString& t) { SetStatusText(t); });
    // A worker that was cancelled has been dealt with when its finished()
    // arrives, and may be gone.
    connect(worker, &QThread::finished, this, [this, w = QPointer<TPageWorker>(worker), rotation] {
        if (w && w == worker_)
            WorkerFinished(w, rotation);
    });
    worker->start();
}

void TForm1::StartPreciseRotation(double angle, const QString& doneText)
{
    SaveUndo();
    SetWorkerRunning(true);
    const TColor background = TrimBgColor(BgColorChoice, PickColour, ColourPage);
    workerDoneText_ = doneText;
    StartWorker(
        new TRoundThread(Page, angle, TRoundThread::TPreciseTag{}, background, ColourPage ? 1 : 0, RdMethod, this),
        true);
}

void TForm1::mnAutoDeskewClick()
{
    StopTimer();
    SetMode(pmIdle);
    TSkewEstimate skew;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        skew = EstimateSkew(Page);
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        ReportError(QString::fromLocal8Bit(e.what()));
        return;
    }
    QApplication::restoreOverrideCursor();
    if (!skew.found || skew.angle == 0) {
        SetStatusText(skew.found ? QStringLiteral("傾きはありません") : QStringLiteral("傾きを検出できませんでした"));
        return;
    }
    const QString text = QStringLiteral("傾き %1° を補正しました").arg(skew.angle, 0, 'f', 2);
    SetStatusText(text);
    StartPreciseRotation(-skew.angle, text);
}

void TForm1::mnAutoPreciseRotClick(bool on)
{
    PreciseRot = on;
    settings_->Write(QStringLiteral("PreciseRot"), on ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

void TForm1::WorkerFinished(TPageWorker* worker, bool rotation)
{
    SetStatusText(QString());
    SetWorkerRunning(false);
    worker_ = nullptr;
    worker->deleteLater();
    if (worker->Cancelled()) {
        // The page never changed; the step that was taken for it is undone.
        workerDoneText_.clear();
        RestoreUndo();
        return;
    }
    const QString error = worker->Error();
    if (error.isEmpty())
        Page = worker->Result();
    else
        ReportError(error);
    if (rotation && error.isEmpty() && AutoTrim)
        AutoTrimPage();
    ShowPage();
    UpdateCommandStates();
    // The automatic deskew's message stays once the page is turned.
    if (error.isEmpty() && !workerDoneText_.isEmpty())
        SetStatusText(workerDoneText_);
    workerDoneText_.clear();
}

void TForm1::CancelWorker()
{
    if (!worker_)
        return;
    worker_->Cancel();
    worker_->wait();
    // A job that ended before it saw the request keeps its result.
    WorkerFinished(worker_, qobject_cast<TRoundThread*>(worker_) != nullptr);
}

bool TForm1::WorkerRunning() const
{
    return worker_ != nullptr;
}

// ---------------------------------------------------------------------------
// Deskew (modes 2 and 3)

int TForm1::DetectReferenceLine(TPoint p)
{
    const TDetectResult r = ::DetectReferenceLine(Page, p);
    if (r.code != dcFound)
        return r.code;
    {
        // Lines parallel to the traced direction over the view, to judge it by.
        QPainter painter(&DisplayCopy);
        QPen pen(QColor(255, 0, 0));
        pen.setWidth(korvane_view::GuidePenWidth(Zoom));
        painter.setPen(pen);
        for (const TLineSegment& s :
             korvane_view::ShownGuides(GuideLines(Page.Width(), Page.Height(), r.direction), Zoom))
            painter.drawLine(s.from.x, s.from.y, s.to.x, s.to.y);
    }
    Image1->update();
    // The question must not hide the spot the user clicked and the guides there.
    const QPoint clicked =
        Image1->mapToGlobal(QPoint(korvane_view::ScaledSize(p.x, Zoom), korvane_view::ScaledSize(p.y, Zoom)));
    const TModalResult answer = prompter_.MessageAwayFrom(
        this, TMsgKind::Confirmation, QStringLiteral("この基準線でよろしいですか？（いいえ：手動指定）"), mbYes | mbNo,
        clicked);
    SetMode(pmIdle);
    if (answer == TModalResult::Yes) {
        StartRotation(r.angle);
        return 1;
    }
    RefreshDisplay();
    return 0;
}

void TForm1::ManualReferenceLine(TPoint p)
{
    SetStatusText(QString());
    StopTimer();
    const float a = LineAngle(PressPoint, p);
    bool horizontal;
    if (ConfRot) {
        horizontal = ClassifyManualLine(a);
    } else {
        const TModalResult r = prompter_.Message(
            this, TMsgKind::Plain, QStringLiteral("指定の線は水平方向の基準線ですか？"), mbYes | mbNo | mbCancel);
        if (r == TModalResult::Cancel) {
            ShowPage();
            UpdateCommandStates();
            SetMode(pmIdle);
            return;
        }
        horizontal = r == TModalResult::Yes;
    }
    SetMode(pmIdle);
    StartRotation(AngleFromLine(a, horizontal));
}

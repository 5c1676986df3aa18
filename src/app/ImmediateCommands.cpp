// TForm1: the commands that change the page at once (grayscale, filters,
// levels and its repeat), the ones the session runs as page jobs on a worker
// (resize, rotation), and the deskew's hand-over points.  While a job runs,
// the File, Settings and 自動 menus, the tool bar and the side panel are
// disabled, so nothing else touches the page.
#include "app/AppSupport.h"
#include "app/PageView.h"
#include "app/TForm1.h"
#include "image/Tools.h"
#include "ops/Levels.h"
#include "ops/PicRound.h"
#include "settings/Settings.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

// Like the other filter buttons below, it stops the timer and then has the session apply one fixed
// change to the page.
void TForm1::btn_GrayscaleClick()
{
    StopTimer();
    session_->Grayscale();
}

void TForm1::btn_BlackRedClick()
{
    StopTimer();
    session_->GrayPlusRed();
}

void TForm1::btn_SoftClick()
{
    StopTimer();
    session_->Soften();
}

void TForm1::btn_SharpClick()
{
    StopTimer();
    session_->Sharpen();
}

void TForm1::btn_MedianClick()
{
    StopTimer();
    session_->Denoise();
}

void TForm1::btn_GanmaClick()
{
    StopTimer();
    SetMode(pmIdle);
    SetStatusText(QString());
    // The dialog gets the current page's histogram and the session's last levels. A cancel returns
    // before anything is stored or applied.
    const TPageHistogram h = PageHistogram(session_->Page);
    TLevelsParams params = session_->LevelsParams;
    if (!prompter_.ShowLevels(this, h.counts, h.peak, params))
        return;
    session_->LevelsParams = params;
    // The accepted levels are written as four keys. The gray level is stored by its name, not its
    // number.
    settings_->Write({{QStringLiteral("WhiteLimit"), QString::number(params.WhiteLimit)},
                      {QStringLiteral("BlackLimit"), QString::number(params.BlackLimit)},
                      {QStringLiteral("Ganma"), QString::number(params.Ganma)},
                      {QStringLiteral("GrayLevel"), QString::fromLatin1(GrayLevelName(params.GrayLevel))}});
    session_->ApplyLevels();
    // Redo can now apply the same stored levels again without the dialog.
    btn_Redo->setEnabled(true);
}

void TForm1::btn_RedoClick()
{
    // Applies session_->LevelsParams again as they stand, so it repeats the last accepted levels
    // on the current page.
    StopTimer();
    SetMode(pmIdle);
    SetStatusText(QString());
    session_->ApplyLevels();
}

// ---------------------------------------------------------------------------
// Page jobs

void TForm1::SetWorkerRunning(bool running)
{
    // Both the menu and its action in the menu bar are switched, so a disabled menu cannot be
    // opened from the bar.
    for (QMenu* m : {mnFile, mnSetting, mnAuto}) {
        m->setEnabled(!running);
        m->menuAction()->setEnabled(!running);
    }
    toolbarH->setEnabled(!running);
    pnl_Side->setEnabled(!running);
    // Qt keeps override cursors on a stack, so each true must be matched by one false, or the wait
    // cursor stays.
    if (running)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TForm1::JobRunning(bool running)
{
    // worker_ records the job's state, but WorkerRunning asks the session instead.
    worker_ = running;
    SetWorkerRunning(running);
}

void TForm1::JobProgress(int marks)
{
    // One more "■" in front at each mark.
    SetStatusText(QString(marks, QChar(0x25A0)));
}

bool TForm1::WorkerRunning() const
{
    return session_->JobRunning();
}

void TForm1::btn_ExpRedClick()
{
    const TVelDIB& page = session_->Page;
    TResizeMemory& memory = session_->ResizeMemory;
    // The dialog starts from the page's size and the size remembered from the last time.
    const TResizeRequest request{page.Width(), page.Height(), memory.width, memory.height, memory.keepAspect};
    TResizeAnswer answer;
    if (!prompter_.RunResize(this, request, answer))
        return;
    memory = TResizeMemory{answer.width, answer.height, answer.keepAspect};
    // The answer is remembered and written even when it equals the page's size.
    settings_->Write({{QStringLiteral("Resize_X"), QString::number(memory.width)},
                      {QStringLiteral("Resize_Y"), QString::number(memory.height)},
                      {QStringLiteral("Resize_P"), memory.keepAspect ? QStringLiteral("ON") : QStringLiteral("OFF")}});
    // The same size as the page needs no job, so nothing is started.
    if (memory.width == page.Width() && memory.height == page.Height())
        return;
    session_->Resize(memory.width, memory.height);
}

void TForm1::StartRotation(float angle)
{
    session_->Rotate(angle);
}

void TForm1::mnAutoDeskewClick()
{
    // The deskew does nothing while a job runs or when there is no page.
    if (WorkerRunning() || !session_->HasPage)
        return;
    StopTimer();
    SetMode(pmIdle);
    session_->AutoDeskew();
}

void TForm1::mnAutoPreciseRotClick(bool on)
{
    session_->Applied.preciseRot = on;
    // The flag is stored in the session and in the settings, so it takes effect at once and
    // persists.
    settings_->Write(QStringLiteral("PreciseRot"), on ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

// ---------------------------------------------------------------------------
// Deskew (modes 2 and 3)

int TForm1::DetectReferenceLine(TPoint p)
{
    const TVelDIB& page = session_->Page;
    const TDetectResult r = ::DetectReferenceLine(page, p);
    // A detector code other than dcFound is passed back to the caller unchanged. After a found
    // line, this returns 1 if the user accepts it and the rotation starts, or 0 if the user
    // refuses.
    if (r.code != dcFound)
        return r.code;
    // Lines parallel to the traced direction over the view, to judge it by.
    overlay_.AddLines(korvane_view::ShownGuides(GuideLines(page.Width(), page.Height(), r.direction), Zoom),
                      QColor(255, 0, 0), korvane_view::GuidePenWidth(Zoom));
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
    // On a refusal, the display is redrawn and no rotation starts.
    RefreshDisplay();
    return 0;
}

void TForm1::ManualReferenceLine(TPoint p)
{
    SetStatusText(QString());
    StopTimer();
    // The angle of the line the user dragged, from the press point to the release point.
    const float a = LineAngle(PressPoint, p);
    bool horizontal;
    if (session_->Applied.confRot) {
        // With confRot set, the line is classed as horizontal or vertical without asking.
        horizontal = ClassifyManualLine(a);
    } else {
        const TModalResult r = prompter_.Message(
            this, TMsgKind::Plain, QStringLiteral("指定の線は水平方向の基準線ですか？"), mbYes | mbNo | mbCancel);
        // A cancel shows the page again, restores the command states and goes idle without
        // rotating.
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

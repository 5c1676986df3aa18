// TForm1: the hand-over points of the pointer modes and the commands of the
// side panel that act on the page.  The window stops the drag timer, asks
// what the command must ask, and ends the mode; the page work, its undo step
// and the page's state are the session's.
#include "app/AppSupport.h"
#include "app/PageView.h"
#include "app/PointerModes.h"
#include "app/TForm1.h"
#include "image/Tools.h"
#include "ops/Centering.h"
#include "ops/OuterFrame.h"
#include "ops/PageRows.h"
#include "ops/ShowThrough.h"
#include "ops/TextPlacement.h"
#include "ops/Trimming.h"
#include "settings/Settings.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

// ---------------------------------------------------------------------------
// Painting (modes 1, 10, 11)

void TForm1::PaintRectangle(TPoint p)
{
    StopTimer();
    session_->PaintRectangle(PressPoint, p);
}

void TForm1::PaintWhiteStrip(TPoint p)
{
    StopTimer();
    session_->PaintWhiteStrip(PointerMode == pmWhiteLineV, p);
    StartTimer();
}

void TForm1::mnEPtframeClick()
{
    ShowPage();
    SetMode(pmIdle);
    const TVelDIB& page = session_->Page;
    const int W = page.Width(), H = page.Height();
    const TRect box = DetectOuterFrame(page);
    if (box == TRect{0, 0, W, H}) {
        prompter_.Message(this, TMsgKind::Information, QStringLiteral("画像の外枠が検出できませんでした"), mbOK);
        return;
    }
    session_->SaveUndo();
    for (const TRect& strip : OuterFrameStrips(box, W, H)) {
        // The strip in blue on the view only; the page is painted on OK.
        overlay_.AddFill(strip, 0xFF0000FFu);
        Image1->update();
        if (prompter_.Message(this, TMsgKind::Information, QStringLiteral("青い部分を白く塗り潰します"),
                              mbOK | mbCancel) == TModalResult::OK)
            session_->FillWhite(strip);
        else
            ShowPage();
    }
    UpdateCommandStates();
}

// ---------------------------------------------------------------------------
// Trims (modes 4, 6, 7)

void TForm1::FreeTrimExecute()
{
    const TRect f = TrimFrame;
    if (f.top == f.bottom || f.left == f.right) {
        prompter_.Message(this, TMsgKind::Warning, QStringLiteral("領域を指定して下さい"), mbOK);
        return;
    }
    settings_->Write({{QStringLiteral("TrimW"), QString::number(f.right - f.left)},
                      {QStringLiteral("TrimH"), QString::number(f.bottom - f.top)}});
    StopTimer();
    SetMode(pmIdle);
    if (prompter_.Message(this, TMsgKind::Information, QStringLiteral("トリミングを実行します"), mbOK | mbCancel) ==
        TModalResult::OK)
        session_->CropToFrame(f);
    else
        ShowPage();
    Image1->setCursor(Qt::ArrowCursor);
    SetStatusText(QString());
    mnFile->setEnabled(true);
}

void TForm1::RootTwoTrim(TPoint p)
{
    session_->RootTwoTrim(p.x);
    SetStatusText(QString());
    SetMode(pmIdle);
    UpdateCommandStates();
}

void TForm1::FixedTrimExecute()
{
    if (prompter_.Message(this, TMsgKind::Information, QStringLiteral("表示枠でトリミングします"), mbOK | mbCancel) ==
        TModalResult::OK) {
        const TVelDIB& page = session_->Page;
        const int w = std::abs(TrimFrame.left - TrimFrame.right), h = std::abs(TrimFrame.top - TrimFrame.bottom);
        session_->CropFixed(w, h, FixedFramePosition(page.Width(), page.Height(), w, h, PositionNumber));
    }
    SetMode(pmIdle);
    SetStatusText(QString()); // the mode's prompt must not outlive it
    ShowPage();
    UpdateCommandStates();
}

// ---------------------------------------------------------------------------
// Centering (mode 8)

void TForm1::CenteringPreview()
{
    const TVelDIB& page = session_->Page;
    const TRect c = FindContent(page);
    XorRect(TPoint{c.left, c.top}, TPoint{c.right, c.bottom}, PenWidth);
    for (const TSegment& s : CenteringArrow(page.Width(), page.Height(), PositionNumber))
        XorSegment(s.a, s.b, 6);
}

void TForm1::CenteringCheck()
{
    const TVelDIB& page = session_->Page;
    const TRect c = FindContent(page);
    if (c.right - c.left == page.Width() && c.bottom - c.top == page.Height()) {
        prompter_.Message(this, TMsgKind::Information, QStringLiteral("中心部が検出できませんでした"), mbOK);
        return;
    }
    CenteringPreview();
}

void TForm1::CenteringExecute()
{
    if (prompter_.Message(this, TMsgKind::Information, QStringLiteral("表示枠を指定の方向へ移動します"),
                          mbOK | mbCancel) == TModalResult::OK)
        session_->ShiftContent(FindContent(session_->Page), PositionNumber);
    ShowPage();
    SetMode(pmIdle);
    SetStatusText(QString()); // the mode's prompt must not outlive it
    UpdateCommandStates();
}

// ---------------------------------------------------------------------------
// Show-through (mode 9) and slits (mode 13)

void TForm1::ShowThroughSample(TPoint p)
{
    StopTimer();
    session_->SampleShowThrough(p);
    btn_Redo->setEnabled(true);
    UpdateCommandStates();
}

void TForm1::SlitRelease(TPoint p)
{
    StopTimer();
    // inclusive, as the operation takes it
    session_->RemoveSlits(TRect{PressPoint.x, PressPoint.y, p.x, p.y});
}

// ---------------------------------------------------------------------------
// Text (mode 12)

void TForm1::PlaceText(TPoint p)
{
    StopTimer();
    SetStatusText(QString());
    TFontSpec font;
    font.name = TextFont.name;
    font.style = TextFont.style;
    font.height = FontPointsToPixels(TextFont.pointSize);
    session_->PlaceText(TRect{PressPoint.x, PressPoint.y, p.x, p.y}, modes_->Text().PlaceTextString, font);
    TextFont.name = font.name;
    SetMode(pmIdle);
    UpdateCommandStates();
}

// ---------------------------------------------------------------------------
// Split (modes 14, 15) and glue

void TForm1::SplitPage(TPoint p)
{
    const bool horizontal = PointerMode == pmSplitH;
    const TModalResult answer = prompter_.Message(this, TMsgKind::Confirmation,
                                                  (horizontal ? QStringLiteral("上") : QStringLiteral("右")) +
                                                      QStringLiteral("を先に処理しますか？"),
                                                  mbYes | mbNo | mbCancel);
    SetStatusText(QString()); // the mode's prompt must not outlive it
    if (answer == TModalResult::Cancel)
        ShowPage();
    else
        session_->Split(p, horizontal, answer == TModalResult::Yes);
    SetMode(pmIdle);
}

void TForm1::bbtn_glueClick()
{
    const TModalResult r =
        prompter_.Message(this, TMsgKind::Confirmation, QStringLiteral("次画像は左側に接続しますか？（いいえ：右側）"),
                          mbYes | mbNo | mbCancel);
    session_->ArmGlue(r == TModalResult::Yes ? 1 : r == TModalResult::No ? 2 : 0);
}

void TForm1::UpdateGlueIndicator()
{
    // An armed glue changes what the next save writes: it stays in sight
    // until it is composed or cancelled (Escape).
    static const char* const texts[] = {
        "",
        "結合待ち：次の画像を左側に結合（Escで取消）",
        "結合待ち：次の画像を右側に結合（Escで取消）",
        "結合待ち：保存時に前の画像を右側に結合（Escで取消）",
        "結合待ち：保存時に前の画像を左側に結合（Escで取消）",
    };
    const int g = session_->GlueState;
    const int s = g >= 1 && g <= 4 ? g : 0;
    lbl_Glue->setText(QString::fromUtf8(texts[s]));
    lbl_Glue->setVisible(s != 0);
    // Armed, the glue waits for the next page: the command has nothing more
    // to do until then.
    bbtn_glue->setEnabled(session_->HasPage && s != 1 && s != 2);
}

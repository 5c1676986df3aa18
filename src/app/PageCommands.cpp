// TForm1: the hand-over points of the pointer modes and the commands that
// act on the page at once.  Each runs in the window's frame for a page edit
// (stop the drag timer, undo copy, busy cursor, change, ShowPage, normal
// cursor, command states); the pixel work is the page operations' own.
#include "app/AppSupport.h"
#include "app/PageView.h"
#include "app/TForm1.h"
#include "image/ImageFiles.h"
#include "ops/Centering.h"
#include "ops/OuterFrame.h"
#include "ops/PageRows.h"
#include "ops/ShowThrough.h"
#include "ops/Slits.h"
#include "ops/SplitGlue.h"
#include "ops/TextPlacement.h"
#include "ops/Trimming.h"
#include "platform/FileNames.h"
#include "platform/TempFolder.h"
#include "settings/AppPaths.h"
#include "settings/Settings.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

// Runs a page change; an exception from the operation is shown with its text
// and the page stays as the operation left it (operations change nothing on
// failure).
bool TForm1::RunPageEdit(const std::function<void()>& edit)
{
    try {
        korvane_app::TBusyCursor busy;
        edit();
        return true;
    } catch (const std::exception& e) {
        ReportError(QString::fromUtf8(e.what()));
        return false;
    }
}

// ---------------------------------------------------------------------------
// Painting (modes 1, 10, 11)

void TForm1::PaintRectangle(TPoint p)
{
    StopTimer();
    SaveUndo();
    RunPageEdit([&] { ::PaintRectangle(Page, PressPoint.x, PressPoint.y, p.x, p.y, PickColour); });
    ShowPage();
    UpdateCommandStates();
}

void TForm1::PaintWhiteStrip(TPoint p)
{
    StopTimer();
    SaveUndo();
    const bool vertical = PointerMode == pmWhiteLineV;
    RunPageEdit([&] { ::PaintWhiteStrip(Page, vertical, p); });
    ShowPage();
    StartTimer();
}

void TForm1::mnEPtframeClick()
{
    ShowPage();
    SetMode(pmIdle);
    const int W = Page.Width(), H = Page.Height();
    const TRect box = DetectOuterFrame(Page);
    if (box == TRect{0, 0, W, H}) {
        prompter_.Message(this, TMsgKind::Information, QStringLiteral("画像の外枠が検出できませんでした"), mbOK);
        return;
    }
    SaveUndo();
    for (const TRect& strip : OuterFrameStrips(box, W, H)) {
        // The strip in blue on the view only; the page is painted on OK.
        for (int y = std::max(0, strip.top); y < std::min(H, strip.bottom); ++y) {
            auto* row = reinterpret_cast<QRgb*>(DisplayCopy.scanLine(y));
            for (int x = std::max(0, strip.left); x < std::min(W, strip.right); ++x)
                row[x] = 0xFF0000FFu;
        }
        Image1->update();
        if (prompter_.Message(this, TMsgKind::Information, QStringLiteral("青い部分を白く塗り潰します"),
                              mbOK | mbCancel) == TModalResult::OK)
            RunPageEdit([&] { FillPageRect(Page, strip, clWhite); });
        ShowPage();
    }
    UpdateCommandStates();
}

// ---------------------------------------------------------------------------
// Trims (modes 4, 6, 7) and the automatic trim after a load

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
        TModalResult::OK) {
        const TRect r = NormalisedRect(f);
        SaveUndo();
        RunPageEdit([&] { CropToRect(Page, r, TrimBgColor(BgColorChoice, PickColour, ColourPage)); });
        ShowPage();
        UpdateCommandStates();
    } else {
        ShowPage();
    }
    Image1->setCursor(Qt::ArrowCursor);
    SetStatusText(QString());
    mnFile->setEnabled(true);
}

void TForm1::RootTwoTrim(TPoint p)
{
    SaveUndo();
    RunPageEdit([&] { ::RootTwoTrim(Page, p.x); });
    ShowPage();
    SetStatusText(QString());
    SetMode(pmIdle);
    UpdateCommandStates();
}

void TForm1::FixedTrimExecute()
{
    if (prompter_.Message(this, TMsgKind::Information, QStringLiteral("表示枠でトリミングします"), mbOK | mbCancel) ==
        TModalResult::OK) {
        const int w = std::abs(TrimFrame.left - TrimFrame.right), h = std::abs(TrimFrame.top - TrimFrame.bottom);
        const TPoint at = FixedFramePosition(Page.Width(), Page.Height(), w, h, PositionNumber);
        SaveUndo();
        RunPageEdit([&] { CropFixed(Page, w, h, at.x, at.y); });
    }
    SetMode(pmIdle);
    SetStatusText(QString()); // the mode's prompt must not outlive it
    ShowPage();
    UpdateCommandStates();
}

bool TForm1::AutoTrimPage()
{
    bool cut = false;
    RunPageEdit([&] { cut = AutoTrimBorder(Page); });
    return cut;
}

// ---------------------------------------------------------------------------
// Centering (mode 8)

void TForm1::CenteringPreview()
{
    const int W = Page.Width(), H = Page.Height();
    const TRect c = FindContent(Page);
    XorRect(TPoint{c.left, c.top}, TPoint{c.right, c.bottom}, PenWidth);
    for (const TSegment& s : CenteringArrow(W, H, PositionNumber))
        XorSegment(s.a, s.b, 6);
}

void TForm1::CenteringCheck()
{
    const TRect c = FindContent(Page);
    if (c.right - c.left == Page.Width() && c.bottom - c.top == Page.Height()) {
        prompter_.Message(this, TMsgKind::Information, QStringLiteral("中心部が検出できませんでした"), mbOK);
        return;
    }
    CenteringPreview();
}

void TForm1::CenteringExecute()
{
    if (prompter_.Message(this, TMsgKind::Information, QStringLiteral("表示枠を指定の方向へ移動します"),
                          mbOK | mbCancel) == TModalResult::OK) {
        const TRect c = FindContent(Page);
        SaveUndo();
        RunPageEdit([&] { ShiftContent(Page, c, PositionNumber); });
    }
    ShowPage();
    SetMode(pmIdle);
    SetStatusText(QString()); // the mode's prompt must not outlive it
    UpdateCommandStates();
}

// ---------------------------------------------------------------------------
// Show-through (mode 9) and slits (mode 13)

void TForm1::ShowThroughSample(TPoint p)
{
    const TRect window = ShowThroughWindow(Page.Width(), Page.Height(), p);
    StopTimer();
    SaveUndo();
    int limit = -1;
    RunPageEdit([&] { limit = SampleWhiteLimit(Page, window); });
    if (limit >= 0)
        LevelsParams.WhiteLimit = limit;
    ShowPage();
    btn_Redo->setEnabled(true);
    UpdateCommandStates();
}

void TForm1::SlitRelease(TPoint p)
{
    StopTimer();
    SaveUndo();
    const TRect r{PressPoint.x, PressPoint.y, p.x, p.y}; // inclusive, as the operation takes it
    RunPageEdit([&] { RemoveSlits(Page, r); });
    ShowPage();
    UpdateCommandStates();
}

// ---------------------------------------------------------------------------
// Text (mode 12)

void TForm1::PlaceText(TPoint p)
{
    StopTimer();
    SetStatusText(QString());
    const TRect box{PressPoint.x, PressPoint.y, p.x, p.y};
    TFontSpec font;
    font.name = TextFont.name;
    font.style = TextFont.style;
    font.height = FontPointsToPixels(TextFont.pointSize);
    if (box.right > box.left && box.bottom > box.top) {
        SaveUndo();
        RunPageEdit([&] { PlaceTextLines(Page, box, PlaceTextString, font, PickColour); });
    } else {
        // Only the orientation's font name changes.
        const bool vertical = !(box.right - box.left > box.bottom - box.top);
        if (vertical && !font.name.startsWith(QLatin1Char('@')))
            font.name.prepend(QLatin1Char('@'));
        if (!vertical && font.name.startsWith(QLatin1Char('@')))
            font.name.remove(0, 1);
    }
    TextFont.name = font.name;
    ShowPage();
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
    const std::optional<TSplitRects> parts =
        answer == TModalResult::Cancel
            ? std::nullopt
            : SplitRects(Page.Width(), Page.Height(), p, horizontal, answer == TModalResult::Yes);
    SetStatusText(QString()); // the mode's prompt must not outlive it
    if (!parts) {
        ShowPage();
        SetMode(pmIdle);
        return;
    }
    // Undo puts the spread back under its own name and takes the queued
    // part out again, so that nothing is processed twice.
    const QString nameBefore = CurrentSourceName;
    const bool modifiedBefore = Modified;
    SaveUndo();
    QString partPath;
    bool ok = RunPageEdit([&] {
        TVelDIB rest(Page);
        CropToRect(rest, parts->rest, clBlack);
        partPath = AppTempFolder().MakePartPath();
        rest.SaveToFile(partPath);
        TempFiles.append(partPath);
        LoadList.append(partPath);
        NameList.append(SplitPartName(CurrentSourceName, QLatin1Char('b')));
        CropToRect(Page, parts->keep, clBlack);
    });
    ShowPage();
    if (ok) {
        CurrentSourceName = SplitPartName(CurrentSourceName, QLatin1Char('a'));
        splitUndo_ = TSplitUndo{partPath, nameBefore};
        UpdateCaption();
    } else {
        // Nothing was split: the undo copy is the page itself.
        Page.Assign(UndoImage);
        ShowPage();
        UndoImage.AssignNothing();
        bbtn_Undo->setEnabled(false);
        Modified = modifiedBefore;
        if (const qsizetype at = partPath.isEmpty() ? -1 : LoadList.lastIndexOf(partPath); at >= 0) {
            LoadList.removeAt(at);
            NameList.removeAt(at);
        }
    }
    SetMode(pmIdle);
}

void TForm1::UndoSplit()
{
    const std::optional<TSplitUndo> split = std::exchange(splitUndo_, std::nullopt);
    if (!split)
        return;
    const qsizetype at = LoadList.lastIndexOf(split->partPath);
    if (at >= 0) {
        LoadList.removeAt(at);
        NameList.removeAt(at);
    }
    TempFiles.removeAll(split->partPath);
    RemoveFilePath(split->partPath);
    CurrentSourceName = split->nameBefore;
    UpdateCaption();
}

void TForm1::bbtn_glueClick()
{
    const TModalResult r =
        prompter_.Message(this, TMsgKind::Confirmation, QStringLiteral("次画像は左側に接続しますか？（いいえ：右側）"),
                          mbYes | mbNo | mbCancel);
    GlueState = r == TModalResult::Yes ? 1 : r == TModalResult::No ? 2 : 0;
    if (GlueState != 0)
        bbtn_glue->setEnabled(false);
    UpdateGlueIndicator();
}

void TForm1::GlueWithSaved()
{
    RunPageEdit([&] {
        TVelDIB first;
        first.LoadFromFile(TempPagePath);
        if (first.BitCount() != 24)
            first.SetBitCount(24);
        Page = GlueCompose(first, Page, GlueState, GlueBgColor(BgColorChoice, PickColour));
        const TPageClass c = ClassifyPage(Page);
        ColourPage = c.ColourPage;
        BitsNeeded = c.BitsNeeded;
    });
    GlueState = 0;
    bbtn_glue->setEnabled(true);
    UpdateGlueIndicator();
    ShowPage();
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
    const int s = GlueState >= 1 && GlueState <= 4 ? GlueState : 0;
    lbl_Glue->setText(QString::fromUtf8(texts[s]));
    lbl_Glue->setVisible(s != 0);
}

void TForm1::CancelGlue()
{
    if (GlueState == 0)
        return;
    if ((GlueState == 3 || GlueState == 4) && PathExists(TempPagePath)) {
        // The first page lives only in the glue's file: it goes back to the
        // head of the queue, under its own name, instead of being dropped.
        const QString part = AppTempFolder().MakePartPath();
        if (RenamePath(TempPagePath, part)) {
            TempFiles.append(part);
            LoadList.append(part);
            NameList.append(glueFirstName_);
        }
    }
    GlueState = 0;
    bbtn_glue->setEnabled(HasPage);
    UpdateGlueIndicator();
    UpdateCaption();
}

// TPageSession: the page commands that act at once, each in the frame of a
// page edit (undo copy, busy, change, page shown, command states); the pixel
// work is the page operations' own.  Split and glue, which also change the
// queue and the names.
#include "session/PageNames.h"
#include "session/PageSession.h"

#include "image/ImageFiles.h"
#include "ops/Centering.h"
#include "ops/ColourOps.h"
#include "ops/Filters.h"
#include "ops/Levels.h"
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

#include <utility>

// Wraps an edit in the host's busy state. A std::exception is shown as an error message and gives
// false. Busy is turned off on both paths.
bool TPageSession::RunPageEdit(const std::function<void()>& edit)
{
    host_.Busy(true);
    try {
        edit();
    } catch (const std::exception& e) {
        host_.Busy(false);
        host_.Message(TMsgKind::Error, QString::fromUtf8(e.what()), mbOK);
        return false;
    }
    host_.Busy(false);
    return true;
}

// The edit writes to a copy of the page class. Only a successful edit copies it back, so a
// throwing edit leaves ColourPage and BitsNeeded as they were. The undo step, the redisplay and
// the command-state refresh happen either way.
bool TPageSession::EditPage(const std::function<void(TPageClass&)>& edit)
{
    SaveUndo();
    TPageClass cls{ColourPage, BitsNeeded};
    const bool ok = RunPageEdit([&] { edit(cls); });
    if (ok) {
        ColourPage = cls.ColourPage;
        BitsNeeded = cls.BitsNeeded;
    }
    ShowPage();
    host_.CommandStatesChanged();
    return ok;
}

void TPageSession::Grayscale()
{
    // GrayscalePage may change the page class through cls, which EditPage then keeps.
    EditPage([this](TPageClass& cls) { GrayscalePage(Page, Applied.passYellow, cls); });
}

void TPageSession::GrayPlusRed()
{
    EditPage([this](TPageClass&) { GrayPlusRedPage(Page); });
}

void TPageSession::Soften()
{
    EditPage([this](TPageClass&) { FilterPage(Page, TFilterKind::Soft, Applied.soft); });
}

void TPageSession::Sharpen()
{
    EditPage([this](TPageClass&) { FilterPage(Page, TFilterKind::Sharp, Applied.sharp); });
}

void TPageSession::Denoise()
{
    EditPage([this](TPageClass&) { FilterPage(Page, TFilterKind::Median, 0); });
}

void TPageSession::ApplyLevels()
{
    // The leading :: selects the free function of the same name, not this member.
    EditPage([this](TPageClass& cls) { ::ApplyLevels(Page, LevelsParams, cls); });
}

// ---------------------------------------------------------------------------
// Painting

void TPageSession::PaintRectangle(TPoint a, TPoint b)
{
    SaveUndo();
    // :: again selects the free function rather than this member.
    RunPageEdit([&] { ::PaintRectangle(Page, a.x, a.y, b.x, b.y, PickColour); });
    ShowPage();
    host_.CommandStatesChanged();
}

void TPageSession::PaintWhiteStrip(bool vertical, TPoint p)
{
    SaveUndo();
    RunPageEdit([&] { ::PaintWhiteStrip(Page, vertical, p); });
    ShowPage();
}

void TPageSession::FillWhite(const TRect& r)
{
    RunPageEdit([&] { FillPageRect(Page, r, clWhite); });
    ShowPage();
}

// ---------------------------------------------------------------------------
// Trims

TColor TPageSession::TrimBackground() const
{
    return TrimBgColor(Applied.bgColor, PickColour, ColourPage);
}

void TPageSession::CropToFrame(const TRect& frame)
{
    const TRect r = NormalisedRect(frame);
    SaveUndo();
    // The crop is recorded only when it succeeded, with the normalised rectangle that was actually
    // cut.
    if (RunPageEdit([&] { CropToRect(Page, r, TrimBackground()); })) {
        TPageEdit e{TPageEdit::TKind::Crop};
        e.rect = r;
        NoteEdit(e);
    }
    ShowPage();
    host_.CommandStatesChanged();
}

void TPageSession::RootTwoTrim(int x)
{
    SaveUndo();
    RunPageEdit([&] { ::RootTwoTrim(Page, x); });
    ShowPage();
}

void TPageSession::CropFixed(int w, int h, TPoint at)
{
    SaveUndo();
    RunPageEdit([&] { ::CropFixed(Page, w, h, at.x, at.y); });
}

bool TPageSession::AutoTrimPage()
{
    bool cut = false;
    // No undo step is taken here. JobFinished calls this after a turn, inside the step the job
    // already took.
    RunPageEdit([&] { cut = AutoTrimBorder(Page); });
    // A trim is recorded only when the border was cut.
    if (cut)
        NoteEdit({TPageEdit::TKind::Other});
    return cut;
}

void TPageSession::ShiftContent(const TRect& content, int position)
{
    SaveUndo();
    RunPageEdit([&] { ::ShiftContent(Page, content, position); });
    NoteEdit({TPageEdit::TKind::Other});
}

// ---------------------------------------------------------------------------
// Show-through, slits, text

void TPageSession::SampleShowThrough(TPoint p)
{
    const TRect window = ShowThroughWindow(Page.Width(), Page.Height(), p);
    SaveUndo();
    // -1 means no sample. It stays so if the edit throws, and then the white limit is kept.
    int limit = -1;
    RunPageEdit([&] { limit = SampleWhiteLimit(Page, window); });
    if (limit >= 0)
        LevelsParams.WhiteLimit = limit;
    ShowPage();
}

void TPageSession::RemoveSlits(const TRect& inclusive)
{
    SaveUndo();
    RunPageEdit([&] { ::RemoveSlits(Page, inclusive); });
    ShowPage();
    host_.CommandStatesChanged();
}

void TPageSession::PlaceText(const TRect& box, const QString& text, TFontSpec& font)
{
    // A box with area places text. A box with no width or no height only switches the font between
    // its vertical and horizontal form.
    if (box.right > box.left && box.bottom > box.top) {
        SaveUndo();
        RunPageEdit([&] { PlaceTextLines(Page, box, text, font, PickColour); });
    } else {
        // Only the orientation's font name changes.
        const bool vertical = !(box.right - box.left > box.bottom - box.top);
        if (vertical && !font.name.startsWith(QLatin1Char('@')))
            font.name.prepend(QLatin1Char('@'));
        if (!vertical && font.name.startsWith(QLatin1Char('@')))
            font.name.remove(0, 1);
    }
    ShowPage();
}

// ---------------------------------------------------------------------------
// Split and glue

bool TPageSession::Split(TPoint p, bool horizontal, bool firstPart)
{
    const std::optional<TSplitRects> parts = SplitRects(Page.Width(), Page.Height(), p, horizontal, firstPart);
    // No split is possible at this point: the page is redrawn and nothing is saved or queued.
    if (!parts) {
        ShowPage();
        return false;
    }
    // Undo puts the spread back under its own name and takes the queued
    // part out again, so that nothing is processed twice.
    const QString nameBefore = CurrentSourceName;
    const bool modifiedBefore = Modified;
    SaveUndo();
    QString partPath;
    const bool ok = RunPageEdit([&] {
        // The other part is cut from a copy, written to a new temp part file and queued with a 'b'
        // name. The kept part is cut from Page last, so a throw before that leaves Page whole.
        TVelDIB rest(Page);
        CropToRect(rest, parts->rest, clBlack);
        partPath = AppTempFolder().MakePartPath();
        rest.SaveToFile(partPath);
        TempFiles.append(partPath);
        LoadList.append(partPath);
        NameList.append(korvane_names::PartName(CurrentSourceName, QLatin1Char('b')));
        CropToRect(Page, parts->keep, clBlack);
    });
    ShowPage();
    if (ok) {
        // A horizontal split is recorded as Other. A vertical one records x clamped to the width
        // before splitting: x 1200 on a 1000-wide page gives 999.
        TPageEdit e{horizontal ? TPageEdit::TKind::Other : TPageEdit::TKind::Split};
        e.at = std::clamp(p.x, 0, UndoImage.Width() - 1);
        e.keptRight = firstPart;
        NoteEdit(e);
        // The page now carries the 'a' name. splitUndo_ keeps the part path and the old name for
        // UndoSplit.
        CurrentSourceName = korvane_names::PartName(CurrentSourceName, QLatin1Char('a'));
        splitUndo_ = TSplitUndo{partPath, nameBefore};
        host_.CaptionChanged();
        return true;
    }
    // Nothing was split: the undo copy is the page itself.
    Page.Assign(UndoImage);
    ShowPage();
    UndoImage.AssignNothing();
    SetUndoAvailable(false);
    Modified = modifiedBefore;
    // An empty partPath means the throw came before the part was named, so nothing was queued.
    if (const qsizetype at = partPath.isEmpty() ? -1 : LoadList.lastIndexOf(partPath); at >= 0) {
        LoadList.removeAt(at);
        NameList.removeAt(at);
    }
    return false;
}

void TPageSession::UndoSplit()
{
    // The exchange clears splitUndo_, so a second call does nothing.
    const std::optional<TSplitUndo> split = std::exchange(splitUndo_, std::nullopt);
    if (!split)
        return;
    const qsizetype at = LoadList.lastIndexOf(split->partPath);
    // LoadList and NameList are kept parallel, so both lose the same index.
    if (at >= 0) {
        LoadList.removeAt(at);
        NameList.removeAt(at);
    }
    TempFiles.removeAll(split->partPath);
    RemoveFilePath(split->partPath);
    CurrentSourceName = split->nameBefore;
    host_.CaptionChanged();
}

void TPageSession::ArmGlue(int state)
{
    // Only 1 or 2 arm the glue. Any other value disarms it to 0.
    GlueState = state == 1 || state == 2 ? state : 0;
    host_.GlueChanged();
}

void TPageSession::GlueWithSaved()
{
    // The first page is read from the glue's file, widened to 24 bits and composed with the
    // current page as GlueState says. GlueState is reset even if this throws.
    RunPageEdit([&] {
        TVelDIB first;
        first.LoadFromFile(paths_.tempPage);
        if (first.BitCount() != 24)
            first.SetBitCount(24);
        Page = GlueCompose(first, Page, GlueState, GlueBgColor(Applied.bgColor, PickColour));
        Classify();
    });
    GlueState = 0;
    host_.GlueChanged();
    ShowPage();
}

void TPageSession::CancelGlue()
{
    if (GlueState == 0)
        return;
    // In states 3 and 4 the first page exists only in that file. If the rename fails, nothing is
    // queued.
    if ((GlueState == 3 || GlueState == 4) && PathExists(paths_.tempPage)) {
        // The first page lives only in the glue's file: it goes back to the
        // head of the queue, under its own name, instead of being dropped.
        const QString part = AppTempFolder().MakePartPath();
        if (RenamePath(paths_.tempPage, part)) {
            TempFiles.append(part);
            LoadList.append(part);
            NameList.append(glueFirstName_);
        }
    }
    GlueState = 0;
    host_.GlueChanged();
    host_.CaptionChanged();
}

// Pointer modes: what each mode hands over on press, drag and release, the
// outlines drawn by inversion, the free-trim frame, auto-scroll, zoom and
// caption figures, command availability and undo.
#include "AppFixture.h"

#include <QCheckBox>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <functional>

namespace
{

// Records what the modes hand over instead of running the operations.
class RecordingForm : public TForm1
{
public:
    using TForm1::TForm1;
    // Each operation a mode hands over appends one string here, in call order; the tests clear it
    // or expect it to stay empty.
    QStringList calls;
    // Results that DetectReferenceLine returns, one per call from the front; once the queue is
    // empty every call returns 1.
    std::deque<int> detectResults;

    // Formats a point as "(x,y)", so each record names the exact coordinates that were handed
    // over.
    static QString Pt(TPoint p) { return QStringLiteral("(%1,%2)").arg(p.x).arg(p.y); }
    // Records the click and hands back the next queued result. For example, the queue {-2, -1, 1,
    // 0} makes four clicks receive -2, -1, 1 and 0 in turn.
    int DetectReferenceLine(TPoint p) override
    {
        calls.append("Detect" + Pt(p));
        const int r = detectResults.empty() ? 1 : detectResults.front();
        if (!detectResults.empty())
            detectResults.pop_front();
        return r;
    }
    // Records the stored PressPoint as well as the release point, so the test sees both ends of
    // the drawn line.
    void ManualReferenceLine(TPoint p) override { calls.append("Manual" + Pt(PressPoint) + Pt(p)); }
    // Records the frame edges in left, top, right, bottom order as they stand when the right click
    // executes.
    void FreeTrimExecute() override
    {
        calls.append(QStringLiteral("FreeTrim(%1,%2,%3,%4)")
                         .arg(TrimFrame.left)
                         .arg(TrimFrame.top)
                         .arg(TrimFrame.right)
                         .arg(TrimFrame.bottom));
    }
    void RootTwoTrim(TPoint p) override { calls.append("RootTwo" + Pt(p)); }
    // Records PositionNumber at execution, after any right clicks have cycled it.
    void FixedTrimExecute() override { calls.append(QStringLiteral("FixedTrim(%1)").arg(PositionNumber)); }
    void CenteringExecute() override { calls.append(QStringLiteral("Centering(%1)").arg(PositionNumber)); }
    // Preview and check are emptied so that centering records only its execution.
    void CenteringPreview() override {}
    void CenteringCheck() override {}
    void ShowThroughSample(TPoint p) override { calls.append("ShowThrough" + Pt(p)); }
    void PaintWhiteStrip(TPoint p) override
    {
        // The mode is read at release, so the record shows whether the drag switched the line from
        // horizontal to vertical.
        calls.append(QString(PointerMode == pmWhiteLineV ? "WhiteV" : "WhiteH") + Pt(p));
    }
    void PlaceText(TPoint p) override { calls.append("Text" + Pt(PressPoint) + Pt(p)); }
    void SlitRelease(TPoint p) override { calls.append("Slit" + Pt(PressPoint) + Pt(p)); }
    // As with the white strip, the orientation is read at release, after any switch made during
    // the drag.
    void SplitPage(TPoint p) override { calls.append(QString(PointerMode == pmSplitV ? "SplitV" : "SplitH") + Pt(p)); }
};

// What an outline does to a pixel: the top bit of each channel flipped.
constexpr QRgb kOutline = 0x808080u;

// A 300 x 300 page of 20 grays (8 bits, black-and-white) unless told otherwise.
TVelDIB GrayRamp(int w = 300, int h = 300)
{
    // A 24-bit page whose three channels are written equal, so every pixel is a gray.
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    // Column x gets 100 + (x / 15) % 20: bands 15 pixels wide valued 100 to 119, repeating every
    // 300 columns. For example, x = 201 gives 201 / 15 = 13, so the gray is 113.
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        for (int x = 0; x < w; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(100 + (x / 15) % 20);
    }
    return page;
}

// Opens one page per test and compares what the window shows with the page itself, pixel by pixel.
class ModesTest : public WindowTest
{
protected:
    // Set only by OpenPage; it gives access to the records of the opened window.
    RecordingForm* rf = nullptr;
    void OpenPage(const TVelDIB& page, const char* name = "page.png")
    {
        // Writes the page under the given name and opens it as a RecordingForm.
        rf = &Open<RecordingForm>(WriteScan(QString::fromLatin1(name), page, false));
        // The width check and zoom 1 mean pointer coordinates and page pixels coincide, which
        // every Shown/PageRgb comparison below relies on.
        ASSERT_EQ(form->Session().Page.Width(), page.Width());
        ASSERT_EQ(form->Zoom, 1.0f);
    }
    // Alpha is masked off so the result compares directly with the 0xRRGGBB value of PageRgb.
    QRgb Shown(int x, int y) const { return form->DisplayCopy().pixel(x, y) & 0xFFFFFF; }
    QRgb PageRgb(int x, int y) const
    {
        // Packs the page pixel into 0xRRGGBB, the layout kOutline is XORed against.
        const TColor c = TColor(form->Session().Page.GetPixels(x, y));
        return QRgb(RedOf(c)) << 16 | QRgb(GreenOf(c)) << 8 | QRgb(BlueOf(c));
    }
};

TEST_F(ModesTest, EachModeHandsOverWhatItsPointerGestureGives)
{
    // With AutoRd off, the deskew command goes straight to drawing the line by hand.
    Setting("AutoRd", QStringLiteral("OFF"));
    OpenPage(GrayRamp());
    // Answer for the text mode's entry box. The checks at the end show the surrounding spaces and
    // the trailing line break dropped, leaving two lines.
    prompter.inputAnswers = {QStringLiteral("  ab\r\ncd\r\n ")};
    using Gesture = std::function<void()>;
    // One row per mode: how to enter it, the mode expected, the prompt (null skips the check when
    // it repeats the previous row), the gesture, and the one record it must produce.
    const struct {
        void (TForm1::*enter)();
        int mode;
        const char* prompt;
        Gesture gesture;
        const char* handedOver;
    } cases[] = {
        {&TForm1::mnERoundClick, pmManualDeskew, "水平（左→右）または垂直（上→下）の基準線を指定して下さい",
         [&] {
             // The release lies beyond the 300-pixel page width, yet the point is handed over as
             // it is.
             Drag({10, 10}, {350, 20});
         },
         "Manual(10,10)(350,20)"}, // not clamped
        {&TForm1::mnEchouseiClick, pmRootTwoTrim, "画像の左右残したい方をクリックして下さい",
         [&] {
             Press({200, 10});
             Release({200, 10});
         },
         "RootTwo(200,10)"},
        {&TForm1::mnEFTCClick, pmFixedTrim, "右クリックで切出し位置の切替、左クリックで実行",
         [&] {
             // One right click moves the position on, and the left click then executes with
             // position 6.
             Press({5, 5}, Qt::RightButton);
             Release({5, 5}, Qt::RightButton);
             Press({5, 5});
             Release({5, 5});
         },
         "FixedTrim(6)"},
        {&TForm1::btn_CenteringClick, pmCentering, "右クリックで画像を寄せる方向の切替、左クリックで実行",
         [&] {
             // The middle button also cycles the direction. Five clicks from 5 give 6, 7, 8, 9 and
             // then wrap to 1.
             for (int i = 0; i < 5; ++i) {
                 Press({5, 5}, Qt::MiddleButton);
                 Release({5, 5}, Qt::MiddleButton);
             }
             Press({5, 5});
             Release({5, 5});
         },
         "Centering(1)"}, // 5 + 5 wraps past 9 to 1
        {&TForm1::mnEWhiteClick, pmShowThrough,
         "読みこみ原稿の白い部分で裏が写りこんでいる箇所を決定クリックして下さい",
         [&] {
             Press({30, 40});
             Release({30, 40});
         },
         "ShowThrough(30,40)"},
        {&TForm1::mnEDelSlitClick, pmSlitSample, "サンプリング領域を矩形指定して下さい",
         [&] {
             // Corners are swapped into left 20, top 60, right 50, and the bottom 400 is clamped
             // to row 299, the last row of the page.
             Drag({50, 60}, {20, 400});
         },
         "Slit(20,60)(50,299)"}, // normalised and clamped
        {&TForm1::mnEWhiteLineClick, pmWhiteLineH,
         "白く塗り潰したい領域の境界をカーソルで指定して下さい（ドラッグで移動可／画像端で縦横切替）",
         [&] {
             // A short drag near the top edge keeps the line horizontal.
             Drag({150, 5}, {150, 12});
         },
         "WhiteH(150,12)"},
        {&TForm1::mnEWhiteLineClick, pmWhiteLineH, nullptr,
         [&] {
             // Dragging close to the left edge of the page turns the line vertical, as the
             // prompt's edge-switching note says.
             Drag({150, 5}, {6, 150});
         },
         "WhiteV(6,150)"},
        {&TForm1::mnETextOutClick, pmText, "文字を入力する領域を指定して下さい(横長で横書き／縦長で縦書)",
         [&] {
             // Dragged up and to the left, the text area is still handed over top-left first.
             Drag({80, 90}, {30, 40});
         },
         "Text(30,40)(80,90)"},
        {&TForm1::bbtn_splitClick, pmSplitH, "画像を分割する位置を指定して下さい（ドラッグで移動可／画像端縦横切替）",
         [&] {
             // A drag straight up keeps the split horizontal.
             Drag({150, 150}, {150, 100});
         },
         "SplitH(150,100)"},
        {&TForm1::bbtn_splitClick, pmSplitH, nullptr,
         [&] {
             // Dragging near the right edge switches the split to vertical.
             Drag({150, 150}, {290, 150});
         },
         "SplitV(290,150)"},
    };
    // Every case starts from a cleared record and must end with exactly one record. It must also
    // leave no press in progress: PressPoint returns to (-1,-1) and MouseDown to false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handedOver);
        rf->calls.clear();
        (form.get()->*c.enter)();
        EXPECT_EQ(form->PointerMode, c.mode);
        if (c.prompt) {
            EXPECT_EQ(form->StatusText(), QString::fromUtf8(c.prompt));
        }
        c.gesture();
        EXPECT_EQ(rf->calls, QStringList{QString::fromUtf8(c.handedOver)});
        EXPECT_EQ(form->PressPoint, (TPoint{-1, -1}));
        EXPECT_FALSE(form->MouseDown);
    }
    // Set while entering text mode, from the answer queued above.
    EXPECT_EQ(form->TextMode().PlaceTextString, QStringLiteral("ab\r\ncd"));
    EXPECT_EQ(form->TextMode().TextLineCount, 2);
}

TEST_F(ModesTest, OneClickDeskewReportsFailuresAndFallsBackToDrawing)
{
    // With AutoRd on, the deskew command enters the one-click detection mode first.
    Setting("AutoRd", QStringLiteral("ON"));
    OpenPage(GrayRamp());
    Click("bbtn_Round");
    EXPECT_EQ(form->PointerMode, pmAutoDeskew);
    EXPECT_EQ(form->StatusText(), QStringLiteral("水平／垂直基準線をクリックして下さい"));
    // Four clicks consume these four results. The test expects two messages, the first a warning,
    // and the mode to end in manual deskew.
    rf->detectResults = {-2, -1, 1, 0};
    for (int i = 0; i < 4; ++i) {
        Press({40, 50});
        Release({40, 50});
    }
    EXPECT_EQ(prompter.MessageTexts(), (QStringList{QStringLiteral("傾きを検出できませんでした"),
                                                    QStringLiteral("基準線の検出に失敗しました")}));
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::Warning);
    EXPECT_EQ(rf->calls.size(), 4); // the falling-back click draws no line of its own
    EXPECT_EQ(form->PointerMode, pmManualDeskew);
    // The following drag is handled by the manual mode, and the manual prompt is shown.
    Drag({40, 50}, {200, 60});
    EXPECT_EQ(rf->calls.last(), QStringLiteral("Manual(40,50)(200,60)"));
    EXPECT_EQ(form->StatusText(), QStringLiteral("水平（左→右）または垂直（上→下）の基準線を指定して下さい"));
}

// The outline is drawn by XOR with kOutline, so drawing the same outline twice restores the
// pixels. Each move erases the previous outline before drawing the new one.
TEST_F(ModesTest, RubberBandIsDrawnByInversionAndErasedByDrawingItAgain)
{
    OpenPage(GrayRamp());
    form->mnEDelSlitClick();
    Press({10, 10});
    Move({60, 50});
    Move({40, 30});
    // Only the outline at the pointer remains, inverted; the first one is gone.
    EXPECT_EQ(Shown(40, 20), kOutline ^ PageRgb(40, 20));
    // A point on the top edge of the current outline, from (10,10) to (40,30).
    EXPECT_EQ(Shown(25, 10), kOutline ^ PageRgb(25, 10));
    // Where two edges meet, the pixel is flipped once, not twice back to the paper.
    EXPECT_EQ(Shown(10, 10), kOutline ^ PageRgb(10, 10)); // corners flipped once
    // This point and the next lie on the right and bottom edges of the first outline, to (60,50),
    // which must now be erased.
    EXPECT_EQ(Shown(60, 40), PageRgb(60, 40));
    EXPECT_EQ(Shown(50, 50), PageRgb(50, 50));
    EXPECT_EQ(Shown(25, 20), PageRgb(25, 20)); // inside
    // An outline with both corners at (10,10) is a single pixel, so the full-page count below must
    // find exactly one changed pixel.
    Move({10, 10});                            // back to the press point: a one-pixel outline
    int changed = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            changed += Shown(x, y) != PageRgb(x, y);
    EXPECT_EQ(changed, 1);
    // Ends the gesture; the slit record it makes is not checked here.
    Release({10, 10});
}

TEST_F(ModesTest, FreeTrimFrameIsGrabbedMovedAndExecutedByARightClick)
{
    OpenPage(GrayRamp());
    // Entering free trim disables the File menu. The status shows the frame as width*height, "0*0"
    // while no frame is set.
    Click("Btn_Triming");
    EXPECT_EQ(form->PointerMode, pmFreeTrim);
    EXPECT_FALSE(form->mnFile->isEnabled());
    EXPECT_EQ(form->StatusText(), QStringLiteral("0*0"));

    // Pressing outside the existing frame starts a new one: 150 - 100 by 180 - 100 gives 50*80.
    // Once the button is up, no drag kind remains.
    Drag({100, 100}, {150, 180}); // away from the old frame: a new one
    EXPECT_EQ(form->TrimFrame, (TRect{100, 100, 150, 180}));
    EXPECT_EQ(form->StatusText(), QStringLiteral("50*80"));
    EXPECT_EQ(form->FreeTrimMode().DragKind, dkNone);

    // Pressed inside, the frame moves by the drag, (+10,+5): 100,100,150,180 becomes
    // 110,105,160,185.
    Drag({125, 140}, {135, 145}); // inside: moved
    EXPECT_EQ(form->TrimFrame, (TRect{110, 105, 160, 185}));
    // At y = 106, one pixel below the top edge at 105, and far to its right, the press still grabs
    // that edge. Lifting it 10 gives top 95.
    Drag({280, 106}, {280, 96}); // level with the top edge, far beside it: the top edge
    EXPECT_EQ(form->TrimFrame, (TRect{110, 95, 160, 185}));
    // Pressing on the bottom-right corner moves both the right and the bottom edges.
    Drag({160, 185}, {170, 200}); // bottom-right corner
    EXPECT_EQ(form->TrimFrame, (TRect{110, 95, 170, 200}));

    // The frame outline is on screen, inverted.
    EXPECT_EQ(Shown(140, 95), kOutline ^ PageRgb(140, 95));
    // In this mode a right click executes the trim with the frame as it stands.
    Press({5, 5}, Qt::RightButton);
    Release({5, 5}, Qt::RightButton);
    EXPECT_EQ(rf->calls, QStringList{QStringLiteral("FreeTrim(110,95,170,200)")});
}

TEST_F(ModesTest, FreeTrimFrameOffThePageIsBroughtBack)
{
    // With a 40*30 default size, opening a page places the frame at 5,5 to 45,35.
    Setting("TrimW", QStringLiteral("40"));
    Setting("TrimH", QStringLiteral("30"));
    OpenPage(GrayRamp(100, 100));
    EXPECT_EQ(form->TrimFrame, (TRect{5, 5, 45, 35}));
    // A frame moved off the page is put back at the default when the mode is entered.
    form->TrimFrame = TRect{500, 20, 540, 50};
    Click("Btn_Triming");
    EXPECT_EQ(form->TrimFrame, (TRect{5, 5, 45, 35}));
    EXPECT_EQ(form->StatusText(), QStringLiteral("40*30"));
    EXPECT_FALSE(form->mnFile->isEnabled());
    Click("btn_Paint"); // another command ends free trim: the File menu comes back
    EXPECT_TRUE(form->mnFile->isEnabled());
}

TEST_F(ModesTest, RectanglePaintFillsInclusiveCornersAndUndoRestoresThePage)
{
    OpenPage(GrayRamp());
    // The status starts with white as the paint colour.
    Click("btn_Paint");
    EXPECT_EQ(form->StatusText(), QStringLiteral("クリックでカーソル位置の色を取得します (R,G,B)=(255,255,255)"));
    // Column 3 of the ramp is gray 100, so that becomes the colour.
    Press({3, 3}, Qt::RightButton); // pick the colour under the pointer
    Release({3, 3}, Qt::RightButton);
    EXPECT_EQ(form->StatusText(), QStringLiteral("クリックでカーソル位置の色を取得します (R,G,B)=(100,100,100)"));
    // Dragged from bottom-right to top-left. Both corners are painted, and column 201, gray 113 in
    // the ramp, lies just outside.
    Drag({200, 20}, {180, 10});
    EXPECT_EQ(form->Session().Page.GetPixels(180, 10), int(GrayColor(100)));
    EXPECT_EQ(form->Session().Page.GetPixels(200, 20), int(GrayColor(100)));
    EXPECT_EQ(form->Session().Page.GetPixels(201, 20), int(GrayColor(113)));
    EXPECT_TRUE(form->Session().Modified);
    // After a rectangle is painted the mode stays on, ready for the next one.
    EXPECT_EQ(form->PointerMode, pmPaintRect); // stays for the next rectangle

    Press({7, 7}); // a click paints exactly one pixel
    Release({7, 7});
    form->Session().Page.GetPixels(7, 7);
    // One undo takes back only the latest edit: the first rectangle stays, and the Undo button is
    // then disabled.
    Click("bbtn_Undo");
    EXPECT_EQ(form->Session().Page.GetPixels(180, 10), int(GrayColor(100))); // first edit kept
    EXPECT_EQ(form->Session().Page.GetPixels(7, 7), int(GrayColor(100)));
    EXPECT_FALSE(Find<QPushButton>("bbtn_Undo")->isEnabled());
    EXPECT_TRUE(form->Session().Modified); // the first edit is still unsaved
}

TEST_F(ModesTest, UndoRestoresTheClassificationAndTheCommands)
{
    // A solid red page is classed as colour, needing 4 bits.
    OpenPage(SolidPage(60, 40, RGBColor(200, 30, 30)), "red.png");
    ASSERT_TRUE(form->Session().ColourPage);
    ASSERT_EQ(form->Session().BitsNeeded, 4);
    EXPECT_FALSE(form->Session().Modified);
    // Gray conversion replaces each pixel by the gray of its luma, reclassifies the page as 8-bit
    // gray, and disables the command.
    Click("bbtn_GrayScale");
    EXPECT_EQ(form->Session().BitsNeeded, 8);
    EXPECT_FALSE(form->Session().ColourPage);
    EXPECT_EQ(form->Session().Page.GetPixels(5, 5), int(GrayColor(Luma(RGBColor(200, 30, 30)))));
    EXPECT_FALSE(Find<QPushButton>("bbtn_GrayScale")->isEnabled());
    // Undo brings back the pixels and the classification, clears Modified, and re-enables the
    // commands that depend on them.
    Click("bbtn_Undo");
    EXPECT_EQ(form->Session().BitsNeeded, 4);
    EXPECT_TRUE(form->Session().ColourPage);
    EXPECT_FALSE(form->Session().Modified);
    EXPECT_EQ(form->Session().Page.GetPixels(5, 5), int(RGBColor(200, 30, 30)));
    EXPECT_TRUE(Find<QPushButton>("bbtn_GrayScale")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btn_Centering")->isEnabled());
}

TEST_F(ModesTest, CommandTableByClassification)
{
    OpenPage(GrayRamp(30, 30));
    const char* names[] = {"bbtn_GrayScale", "bbtn_BlackRed", "btn_ExpRed",  "bbtn_Round",   "btn_PtFrame",
                           "btn_Centering",  "btn_EWhite",    "btn_TextOut", "bbtn_DelSlit", "btn_Ganma",
                           "btn_Soft",       "btn_Sharp",     "btn_Median"};
    // For each bits/colour pair, one '1' or '0' per button in the order of names. For example,
    // 8-bit gray "0011001111111" turns off GrayScale, BlackRed, PtFrame and Centering and turns
    // everything else on.
    const struct {
        int bits;
        bool colour;
        const char* on; // one letter per name above
    } rows[] = {
        {4, true, "1100110100000"},  {4, false, "0010110100000"}, {8, true, "1100000100000"},
        {8, false, "0011001111111"}, {24, true, "1111000100000"}, {24, false, "1111000100000"},
    };
    for (const auto& r : rows) {
        // The classification is set directly, and UpdateCommandStates is called to apply it.
        form->Session().BitsNeeded = r.bits;
        form->Session().ColourPage = r.colour;
        form->UpdateCommandStates();
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(Find<QPushButton>(names[i])->isEnabled(), r.on[i] == '1')
                << names[i] << " at " << r.bits << (r.colour ? " colour" : " gray");
    }
    // A bit count with no row leaves the states of the last row (24-bit gray) in place: Soft off
    // and Round on.
    form->Session().BitsNeeded = 1; // no column: nothing changes
    form->UpdateCommandStates();
    EXPECT_TRUE(Find<QPushButton>("btn_Soft")->isEnabled() == false);
    EXPECT_TRUE(Find<QPushButton>("bbtn_Round")->isEnabled());
    // Always on once a page is loaded; Retry and its menu item go together.
    for (const char* n :
         {"bbtn_Save", "bbtn_AsSave", "bbtn_split", "bbtn_glue", "bbtn_ZoomUp", "bbtn_ZoomDown", "Btn_Triming",
          "btn_Paint", "btn_Chousei", "btn_ForceTrim", "btn_WhiteLine", "btn_AsSame", "btn_Full", "bbtn_Retry"})
        EXPECT_TRUE(Find<QPushButton>(n)->isEnabled()) << n;
    // The Retry menu item follows the Retry button.
    EXPECT_TRUE(form->mnFRetry->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btn_Redo")->isEnabled());
}

TEST_F(ModesTest, ZoomCaptionAndFitFigures)
{
    // The caption reads "-name-width×height(zoom倍)" followed by the count of queued images after
    // 残.
    OpenPage(SolidPage(1200, 1697, GrayColor(255)), "p001.png");
    form->EnqueueImages({Scan(QStringLiteral("p001.png"))});
    EXPECT_EQ(form->windowTitle(), QStringLiteral("-p001.png-1200×1697(1倍)残1"));
    // One zoom step down shows "0.8" in the caption, while the view measures 1000 by 1414. That is
    // the page scaled by 1000/1200 ≈ 0.833, which turns 1697 into 1414.
    Click("bbtn_ZoomDown");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("-p001.png-1200×1697(0.8倍)残1"));
    EXPECT_EQ(form->View()->size(), QSize(1000, 1414));
    EXPECT_EQ(form->PenWidth, 2);
    Click("btn_AsSame");
    for (int i = 0; i < 3; ++i)
        Click("bbtn_ZoomUp");
    EXPECT_TRUE(form->windowTitle().contains(QStringLiteral("(1.7倍)")));
    // Clearing the queue brings the count in the caption to 0.
    form->mnFClearClick();
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("残0")));

    // A second window is opened within the same test, after the first is torn down.
    TearDown();
    OpenPage(SolidPage(2400, 3400, GrayColor(255)), "big.png");
    form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The menu bar height is added so that the client area alone is 800 by 600.
    form->resize(800, 600 + form->menuBar()->height());
    ASSERT_EQ(form->ClientW(), 800);
    ASSERT_EQ(form->ClientH(), 600);
    // Fitting 2400×3400 into 800×600 must land on the zoom reached by ten steps down from 1.
    float expected = 1.0f;
    for (int i = 0; i < 10; ++i)
        expected = korvane_view::ZoomedOut(expected);
    EXPECT_EQ(korvane_view::FitZoom(2400, 3400, 800, 600), expected); // the figures of the fit itself
    // "全体" fits the page into the page view (tool bar, side panel and status
    // bar take their share of the window): the whole page is in sight.
    const QSize box = form->ScrollBox()->size();
    // The fit uses the scroll box, not the whole client area. One step larger must overflow the
    // box height, so the chosen zoom is the largest that fits.
    Click("btn_Full");
    EXPECT_EQ(form->Zoom, korvane_view::FitZoom(2400, 3400, box.width(), box.height()));
    EXPECT_LE(form->View()->height(), box.height());
    EXPECT_LE(form->View()->width(), box.width());
    EXPECT_GT(korvane_view::ScaledSize(3400, korvane_view::ZoomedIn(form->Zoom)),
              box.height()); // the largest that fits
}

// The fitted window leaves room for the scroll bar it shows, and stays on
// the screen with its status bar; a new page opens at its top-left corner.
TEST_F(ModesTest, FittedWindowStaysOnTheScreenAndNeedsNoSidewaysScroll)
{
    // The page is taller than the screen, so the window is fitted to it.
    OpenPage(SolidPage(600, 3062, GrayColor(200)), "tall.png"); // taller than the screen
    QApplication::processEvents();
    const QRect avail = form->screen()->availableGeometry();
    EXPECT_LE(form->frameGeometry().bottom(), avail.bottom());
    EXPECT_LE(form->frameGeometry().right(), avail.right());
    EXPECT_TRUE(form->ScrollBox()->verticalScrollBar()->isVisible());
    EXPECT_FALSE(form->ScrollBox()->horizontalScrollBar()->isVisible());
    // Scrolled down before the next page, which must open scrolled back to the top.
    form->ScrollBox()->verticalScrollBar()->setValue(500);
    form->EnqueueImages({WriteScan(QStringLiteral("next.png"), SolidPage(600, 3062, GrayColor(100)), false)});
    Click("bbtn_Next");
    EXPECT_EQ(form->ScrollBox()->verticalScrollBar()->value(), 0);
}

TEST_F(ModesTest, GridIsBlueEvery32PagePixels)
{
    // The grid is drawn every 32 page pixels, on both axes, over white paper.
    OpenPage(SolidPage(64, 40, GrayColor(255)));
    QCheckBox* grid = Find<QCheckBox>("ckb_Grid");
    // The click lands 5 pixels in from the left, on the check box itself.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(5, grid->height() / 2));
    ASSERT_TRUE(grid->isChecked());
    for (int x : {0, 32})
        EXPECT_EQ(Shown(x, 17), 0x0000FFu) << x;
    EXPECT_EQ(Shown(0, 32), 0x0000FFu);
    EXPECT_EQ(Shown(63, 17), 0xFFFFFFu);
    EXPECT_EQ(Shown(31, 17), 0xFFFFFFu);
    // The grid is drawn only on the display; the page pixel under it stays white.
    EXPECT_EQ(form->Session().Page.GetPixels(32, 17), int(GrayColor(255))); // never into the page
}

TEST_F(ModesTest, HoldingTheButtonOutsideScrollsTheView)
{
    OpenPage(SolidPage(2000, 2000, GrayColor(255)));
    form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    form->resize(600, 500);
    form->mnEDelSlitClick();
    // Entering the slit mode starts the 100 ms timer that drives auto-scroll.
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 100);
    QScrollBar* h = form->ScrollBox()->horizontalScrollBar();
    QScrollBar* v = form->ScrollBox()->verticalScrollBar();
    h->setValue(500);
    v->setValue(500);
    // The button is held down, so each timer tick scrolls toward the pointer.
    Press({600, 600});
    // Pointer 40 pixels left of the window: one tick moves left by 40 / 4 + 5 = 15, from 500 to
    // 485.
    QCursor::setPos(form->mapToGlobal(QPoint(-40, form->height() / 2)));
    form->Timer1Timer();
    EXPECT_EQ(h->value(), 500 - 40 / 4 - 5);
    EXPECT_EQ(v->value(), 500);
    // Pointer 21 pixels beyond the right edge and below the window: right by 21 / 4 + 5 = 10, to
    // 495, and down as well.
    QCursor::setPos(form->mapToGlobal(QPoint(form->width() + 21, form->height() + 100)));
    form->Timer1Timer();
    EXPECT_EQ(h->value(), 485 + 21 / 4 + 5);
    EXPECT_GT(v->value(), 500);
    Release({600, 600});
    // Once released, a tick must not scroll.
    const int after = h->value();
    form->Timer1Timer(); // no button held: nothing moves
    EXPECT_EQ(h->value(), after);
}

TEST_F(ModesTest, ALongManualLineJumpsTheViewOnceToTheFarEnd)
{
    Setting("AutoRd", QStringLiteral("OFF"));
    OpenPage(GrayRamp(2000, 1500));
    form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    form->resize(600, 500);
    Click("bbtn_Round");
    QScrollBar* h = form->ScrollBox()->horizontalScrollBar();
    QScrollBar* v = form->ScrollBox()->verticalScrollBar();
    // A 2000×1500 page in a 600×500 window, so both scroll bars have room to move.
    Press({50, 50});
    // 30 pixels from the press is within the 40-pixel threshold, so nothing jumps.
    Move({80, 60}); // within 40 page pixels: no jump
    EXPECT_EQ(h->value(), 0);
    // Past the threshold to the right, the view jumps to its right end. ScrollJumped records that
    // the jump has been made.
    Move({95, 60});                                // 45 to the right: jump to the right end
    EXPECT_EQ(h->value(), 2000 - form->ClientW()); // view width less the window's client width
    EXPECT_EQ(v->value(), 0);
    EXPECT_TRUE(form->ManualDeskewMode().ScrollJumped);
    Release({95, 60});
}

} // namespace

namespace
{

// Every pointer mode, entered and then left halfway through its gesture by
// Escape, or by a right click where the mode has no use for one: idle, no
// prompt, no outline left on the view, no timer, the File menu back, and a
// pending glue cancelled.
TEST_F(ModesTest, EscapeAndAPlainRightClickLeaveEveryMode)
{
    // AutoRd on, so deskew enters its one-click detection mode.
    Setting("AutoRd", QStringLiteral("ON"));
    OpenPage(GrayRamp());
    // The display before any mode is entered; leaving a mode must restore exactly this.
    const QImage pristine = form->DisplayCopy();
    // Right-click leaving is off for the modes where a right click does something: picking a
    // colour, executing a trim, cycling a position. The drag flag starts a press and move first,
    // so that an outline is on screen.
    const struct {
        void (TForm1::*enter)();
        bool rightClickLeaves;
        bool drag; // start a drag before leaving
    } modes[] = {
        {&TForm1::mnEPaintClick, false, true},  {&TForm1::mnERoundClick, true, false},
        {&TForm1::mnETrimClick, false, true},   {&TForm1::mnEchouseiClick, true, false},
        {&TForm1::mnEFTCClick, false, false},   {&TForm1::btn_CenteringClick, false, false},
        {&TForm1::mnEWhiteClick, true, false},  {&TForm1::mnEWhiteLineClick, true, true},
        {&TForm1::mnETextOutClick, true, true}, {&TForm1::mnEDelSlitClick, true, true},
        {&TForm1::bbtn_splitClick, true, true},
    };
    for (bool byRightClick : {false, true}) {
        for (const auto& m : modes) {
            if (byRightClick && !m.rightClickLeaves)
                continue;
            // Each round starts a glue that is confirmed Yes, so that leaving the mode can be seen
            // to cancel it (GlueState back to 0).
            prompter.answers = {TModalResult::Yes};
            form->bbtn_glueClick();
            ASSERT_EQ(form->Session().GlueState, 1);
            // Text mode asks for its text on entry; the answer is queued before every entry.
            prompter.inputAnswers = {QStringLiteral("ab")};
            (form.get()->*m.enter)();
            const int mode = form->PointerMode;
            SCOPED_TRACE(testing::Message() << "mode " << mode << (byRightClick ? " right click" : " Escape"));
            ASSERT_NE(mode, pmIdle);
            if (m.drag) {
                Press({40, 40});
                Move({120, 100});
            }
            if (byRightClick) {
                Press({60, 60}, Qt::RightButton);
                Release({60, 60}, Qt::RightButton);
            } else {
                QTest::keyClick(form.get(), Qt::Key_Escape);
            }
            EXPECT_EQ(form->PointerMode, pmIdle);
            EXPECT_EQ(form->StatusText(), QString());
            EXPECT_TRUE(form->DisplayCopy() == pristine);
            EXPECT_FALSE(form->Timer1->isActive());
            EXPECT_TRUE(form->mnFile->isEnabled());
            EXPECT_EQ(form->Session().GlueState, 0);
            EXPECT_TRUE(Find<QPushButton>("bbtn_glue")->isEnabled());
            // The release after leaving must hand nothing over. The record is never cleared in
            // this test, so the check also covers every earlier mode.
            if (m.drag)
                Release({120, 100});
            EXPECT_TRUE(rf->calls.isEmpty()) << rf->calls.join(QLatin1Char(' ')).toStdString();
        }
    }
    // Escape in the text entry box: no text mode at all.
    prompter.inputAnswers = {QString()};
    form->mnETextOutClick();
    EXPECT_EQ(form->PointerMode, pmIdle);
    EXPECT_EQ(form->StatusText(), QString());
}

} // namespace

namespace
{

// An outline shows on any paper: on a mid-grey page (130) the complement
// (125) could not be told from the paper.
TEST_F(ModesTest, OutlinesShowOnMidGreyPaper)
{
    // Gray 130 is 0x82. Flipping the top bit gives 2, a difference of 128, above the 100 checked
    // for each channel.
    OpenPage(SolidPage(200, 200, GrayColor(130)));
    form->mnEDelSlitClick();
    Press({10, 10});
    Move({80, 60});
    const QRgb shown = Shown(45, 10), paper = PageRgb(45, 10);
    EXPECT_GE(std::abs(qRed(shown) - qRed(paper)), 100);
    EXPECT_GE(std::abs(qGreen(shown) - qGreen(paper)), 100);
    // The outline shrinks to the press point, so the top edge pixel returns to the paper.
    Move({10, 10}); // drawn again: gone, but for the one-pixel outline at the press point
    EXPECT_EQ(Shown(45, 10), paper);
    Release({10, 10});
}

} // namespace

// TForm1: the main window.  It owns everything that lives longer than one
// command: the page and its undo copy, the queue, the names of the current
// page, its classification and modified mark, the pointer mode, the trim frame
// and the zoom factor.  Every modal question goes through the TPrompter it is
// given, so the whole workflow runs headless under test.
//
// Everything here runs on the window's (GUI) thread.
#pragma once

#include "dialogs/Prompter.h"
#include "image/ImageFiles.h"
#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"
#include "ops/LevelsParams.h"
#include "ops/PicRound.h"

#include <QImage>
#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QThread;
class TPageWorker;
class QTimer;
class TPageView;
class QProgressDialog;
class TSettingsFile;
class TSingleInstance;
struct TRecipe;

// The pointer modes of the page view (0 = idle).  Mode 5 is never entered.
enum TPointerModeId : int {
    pmIdle = 0,
    pmPaintRect = 1,
    pmAutoDeskew = 2,
    pmManualDeskew = 3,
    pmFreeTrim = 4,
    pmRootTwoTrim = 6,
    pmFixedTrim = 7,
    pmCentering = 8,
    pmShowThrough = 9,
    pmWhiteLineV = 10,
    pmWhiteLineH = 11,
    pmText = 12,
    pmSlitSample = 13,
    pmSplitH = 14,
    pmSplitV = 15,
};

// What a press in free-trim mode grabs.
enum TDragKind : int {
    dkNone = 0,
    dkMove,
    dkTop,
    dkBottom,
    dkLeft,
    dkRight,
    dkTopLeft,
    dkTopRight,
    dkBottomLeft,
    dkBottomRight,
    dkNewFrame
};

// Pure helpers of the view, exposed for tests.
namespace korvane_view
{
// View pixel -> page pixel: divide by the zoom, nearest integer, halves to even.
int ViewToPage(int v, float zoom);
// Page size times zoom, nearest integer, halves to even.
int ScaledSize(int pageSide, float zoom);
// 1 at zoom 1, trunc(z) above 1, trunc(1/z) + 1 below 1.
int PenWidthFor(float zoom);
// Four view pixels in page pixels: trunc(1 / z * 4).
int GrabToleranceFor(float zoom);
// z * 1.2 and z / 1.2 in extended precision, stored as float.
float ZoomedIn(float zoom);
float ZoomedOut(float zoom);
// "全体": the largest 1.2^-k that fits the page into the client size.
float FitZoom(int pageW, int pageH, int clientW, int clientH);
// The zoom as the caption shows it: one decimal at most, no trailing zeros.
QString ZoomText(float zoom);
// 0 central ninth, 1 top, 2 bottom, 3 left, 4 right triangle.
int EdgeRegion(int x, int y, int w, int h, int aspect);
// The grab of a press at p against frame with tolerance g.
int ChooseDragKind(const TRect& frame, TPoint p, int g);
// The deskew guides' pen: as the outlines' at zoom 1 and above, at most one
// screen pixel (trunc(1 / z), at least 1) below.
int GuidePenWidth(float zoom);
// The guides that are drawn: every guide while they stand at least two
// screen pixels apart (one pixel of line, one of gap), otherwise every m-th,
// with m the smallest that keeps them so.
std::vector<TLineSegment> ShownGuides(const std::vector<TLineSegment>& guides, float zoom);
} // namespace korvane_view

class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    // baseDir: the folder that holds the settings and hand-off files (the
    // executable's folder when empty).  argument: the first command-line
    // argument, empty when there is none.
    explicit TForm1(TPrompter& prompter, const QString& baseDir = QString(), const QString& argument = QString(),
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // True when this instance is ending (a second instance, or a display of
    // 16 bits or less); the program then shows no window.
    bool Ending() const { return ending_; }
    // How often a later start asked for this window.
    int Activations() const { return activations_; }

    // ---- page state ----------------------------------------------------
    TVelDIB Page;
    TVelDIB UndoImage;
    QStringList LoadList, NameList, TempFiles;
    QString CurrentLoadPath, CurrentSourceName;
    bool ColourPage = false;
    int BitsNeeded = 24;
    bool Modified = false;
    int GlueState = 0;
    TLevelsParams LevelsParams;

    // ---- settings as ApplySettings last read them -----------------------
    bool AutoTrim = false, PassYellow = false, PreviewOpen = true;
    QString SaveDir;
    bool SaveDef = true, AutoLoad = true, AutoRd = false, ConfRot = true;
    int SoftLevel = 50, SharpLevel = 50, BgColorChoice = 1, RdMethod = 0;
    bool PreciseRot = false;
    int ResizeX = 1200, ResizeY = 1697;
    bool ResizeKeepAspect = true;
    TFontChoice TextFont;

    // ---- paths fixed at start-up ----------------------------------------
    QString BaseDir, SettingsPath, QueueFilePath, HelpFilePath, SupportFilePath, TempPagePath;
    // A page left modified by a termination signal, and its source name.
    QString RecoveryPagePath, RecoveryNamePath;

    // ---- display -------------------------------------------------------
    bool HasPage = false; // a page has been shown since start-up
    float Zoom = 1.0f;
    int PenWidth = 1;
    int GrabTolerance = 4;
    int AspectValue = 256;
    QImage DisplayCopy; // the page as shown, with overlays drawn into it

    // ---- pointer modes -------------------------------------------------
    int PointerMode = pmIdle;
    TPoint PressPoint{-1, -1};
    bool MouseDown = false, FirstMove = false;
    TPoint LastPoint;
    TRect TrimFrame{5, 5, 5, 5};
    TRect FrameAtPress, FrameBuilt;
    int DragKind = dkNone;
    TColor PickColour = clBlack;
    int PositionNumber = 5;
    bool ScrollJumped = false;
    QString PlaceTextString;
    int TextLineCount = 0;

    // Changes the pointer mode.  Leaving free trim gives the File menu back,
    // whichever command ends it.
    void SetMode(int mode);

    // ---- commands (names as the menu and buttons bind them) -------------
    void mnFRenExecClick();
    void bbtn_NextClick();
    void bbtn_RetryClick();
    void mnFClearClick();
    void mnFSaveClick();
    void mnFAsSaveClick();
    void mnFExitClick();
    void mnSsettingClick();
    void mnHReadmeClick();
    void mnHSupportClick();
    void mnHVerClick();
    void mnEundoClick();
    void btn_ZoomUpClick();
    void btn_ZoomDownClick();
    void btn_AsSameClick();
    void btn_FullClick();
    void ckb_GridClick();
    // mode entries
    void mnEPaintClick();
    void mnERoundClick();
    void mnETrimClick();
    void mnEchouseiClick();
    void mnEFTCClick();
    void btn_CenteringClick();
    void mnEWhiteClick();
    void mnEWhiteLineClick();
    void mnETextOutClick();
    void mnEDelSlitClick();
    void bbtn_splitClick();
    // commands that act at once (their page work belongs to the operations)
    void btn_RedoClick();
    void btn_GanmaClick();
    void bbtn_glueClick();
    void mnEPtframeClick();
    void btn_GrayscaleClick();
    void btn_BlackRedClick();
    void btn_SoftClick();
    void btn_SharpClick();
    void btn_MedianClick();
    void btn_ExpRedClick();
    // "一括処理…": a recipe over every waiting page of the queue
    void mnABatchClick();
    // "電子書籍用に縮小…" (menu "自動(&A)"): the page fitted to an e-reader
    // screen on a worker, one undo step.
    void mnAEReaderClick();

    // ---- workflow ------------------------------------------------------
    // A termination signal (SIGTERM, SIGHUP, SIGINT): ends as the window's
    // own close does, without questions; a modified page is first written to
    // the recovery file, which the next start offers to open.
    void CloseForSignal();
    void FormShow();
    void ApplySettings();
    void DropPaths(const QStringList& paths); // a drop, in the drop's order
    void EnqueueImages(QStringList batch);
    void LoadNextImage();
    bool LoadCurrentImage(); // false when refused or unreadable (the page is unchanged)
    bool SavePage();
    // Save As; loadNext: load the next image afterwards when "AutoLoad" is on.
    bool SaveAs(bool loadNext);
    bool ConfirmDiscard(); // true: the window may close
    void SaveUndo();
    void RestoreUndo();
    bool BackupBeforeSave(const QString& target);
    // The file is the current page's source or waits in the queue.
    bool IsQueuedSource(const QString& path) const;
    void MarkSaved();
    void UpdateCommandStates();

    // ---- display -------------------------------------------------------
    void ShowPage();
    void RefreshDisplay();
    void UpdateView();
    void UpdateCaption();
    int ClientW() const; // the client area the fit measures (menu bar excluded)
    int ClientH() const;

    // ---- pointer events of the view (view pixels) -------------------------
    void Image1MouseDown(Qt::MouseButton button, int x, int y);
    void Image1MouseMove(int x, int y, Qt::MouseButtons buttons);
    void Image1MouseUp(Qt::MouseButton button);
    void Timer1Timer();

    // ---- hand-over points to the page operations ------------------------
    // Each receives page pixels and ends the mode as its command does.
    virtual void PaintRectangle(TPoint p);
    virtual int DetectReferenceLine(TPoint p); // -2, -1, 0 (draw by hand) or 1 (done)
    virtual void ManualReferenceLine(TPoint p);
    virtual void FreeTrimExecute();
    virtual void RootTwoTrim(TPoint p);
    virtual void FixedTrimExecute();
    virtual void CenteringExecute();
    virtual void CenteringPreview();
    virtual void CenteringCheck();
    virtual void ShowThroughSample(TPoint p);
    virtual void PaintWhiteStrip(TPoint p);
    virtual void PlaceText(TPoint p);
    virtual void SlitRelease(TPoint p);
    virtual void SplitPage(TPoint p);
    // Composes a pending glue at save time (the page becomes the glued page).
    virtual void GlueWithSaved();
    // Drops an armed glue; a first page already set aside goes back to the
    // head of the queue.
    void CancelGlue();
    // Escape (and a right click where the mode has no use for it): leaves any
    // pointer mode for idle, clears its prompt and outlines, cancels a
    // pending glue and gives the menus back.
    void LeaveMode();
    // Starts the rotation worker (undo copy taken, interface disabled).  The
    // one-click and manual deskew turn with the precise rotation when
    // "PreciseRot" is on.
    void StartRotation(float angle);
    // The same with the precise rotation; doneText goes to the status bar
    // when the worker has finished.
    void StartPreciseRotation(double angle, const QString& doneText = {});
    // "自動傾き補正": estimates the page's skew and turns it straight.
    void mnAutoDeskewClick();
    // "傾き補正に精密な回転を使う": switches "PreciseRot".
    void mnAutoPreciseRotClick(bool on);
    bool WorkerRunning() const;
    // Runs a recipe over every waiting page, saving each result by the save
    // rules without asking page by page; the current page and its undo step
    // are untouched.  Pages saved leave the queue; pages that failed and pages
    // not reached (after a cancel) stay waiting.  Shows the summary.
    // takeCurrent: the page on screen (as it is, edits included) is run too.
    void RunBatch(const TRecipe& recipe, bool takeCurrent = false);
    bool BatchRunning() const { return batchRunning_; }
    // The batch's progress dialog while it runs (null otherwise).
    QProgressDialog* BatchProgress() const { return batchProgress_; }
    // The recipe the batch dialog shows next, kept for the run.
    QString BatchRecipeText, BatchRecipePath;

Q_SIGNALS:
    // A batch page is finished (saved or failed): done of count.
    void BatchPageFinished(int done, int count);

public:
    // Automatic border trim after a load; true when something was cut.
    virtual bool AutoTrimPage();

    // ---- access for tests and the program ---------------------------------
    QString StatusText() const;
    void SetStatusText(const QString& text);
    TPageView* View() const { return Image1; }
    QScrollArea* ScrollBox() const { return ScrollBox1; }
    TSettingsFile& Settings() const { return *settings_; }
    TPrompter& Prompter() const { return prompter_; }
    TPoint MapToPage(QPoint view) const;
    // The pointer in view coordinates, as the move and release handlers read it.
    virtual bool PointerInView(QPoint& pos) const;
    void DrawFixedTrimFrame();
    // Opens a shipped document (help, support page) with the system's viewer.
    // True when a program was started to show the document.
    virtual bool OpenDocument(const QString& path);
    // Opens a shipped page, or tells its path when nothing can show it.
    void ShowPageOrItsPath(const QString& path);

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    friend class TPageView;
    void BuildWindow();
    void BuildMenu();
    QPushButton* AddButton(QWidget* parent, const char* name, int left, int top, int w, int h, const QString& caption,
                           const QString& hint, void (TForm1::*handler)(), bool enabled = false);
    void FormCreate(const QString& argument);
    void SingleInstance(const QString& argument);
    void PlaceSaveButton();
    void SetGrayscaleHint();
    void FitWindowToPage();
    void UpdateViewGeometry(); // UpdateView without the display refresh
    void FormClose();
    bool WriteRecovery();
    bool OfferRecovery(); // true when the recovered page was queued
    void SetWaitCursor(bool on);
    void ReportError(const QString& text);
    void EnablePageCommands();
    void SetRetryEnabled(bool on);
    bool WritePage(const QString& path, const QString& kind);
    // The save rules' output path of a page named sourceName written as kind
    // ("png", "jpg", "bmp"), its folder made; false when the save folder
    // cannot be made.
    // why: the system's reason when the kind folder could not be made.
    bool SaveTarget(const QString& sourceName, const QString& kind, QString& path, QString* why = nullptr);
    void StopTimer();
    void StartTimer();
    // outlines, drawn by inversion into DisplayCopy (page pixels)
    void XorRect(TPoint a, TPoint b, int pen);
    void XorSegment(TPoint a, TPoint b, int pen);
    void XorSpans(int top, const std::vector<std::pair<int, int>>& spans);
    void DrawGrid();
    void DrawLineOutline(TPoint p);
    void DrawTextBox(TPoint p);
    void DrawTrimFrame(const TRect& r);
    void FreeTrimDrag(int x, int y);
    void SetTrimCursor(int x, int y);
    void ShowFrameSize(const TRect& r);
    void ShowPickColour();
    bool RunPageEdit(const std::function<void()>& edit);
    // The automatic commands' menu items (AutoCommands.cpp).
    void BuildAutoPageCommands();
    bool SpreadRightFirst() const; // "AutoSplitRtl", default on
    void EditPage(const std::function<void(TPageClass&)>& edit);
    void SetWorkerRunning(bool running);
    void StartWorker(TPageWorker* worker, bool rotation);
    void WorkerFinished(TPageWorker* worker, bool rotation);
    // Stops a running rotation or resize at its next progress mark and puts
    // the page back as it was before the job (closing does not wait for it).
    void CancelWorker();
    void UpdateGlueIndicator();
    // Undo of a split: the queued part leaves the queue, the name returns.
    void UndoSplit();

    TPrompter& prompter_;
    std::unique_ptr<TSettingsFile> settings_;
    QString settingsProblem_; // the settings file could not be read: said at the first showing
    std::unique_ptr<TSingleInstance> instance_;
    QString argument_;
    bool explicitBase_ = false;
    bool ending_ = false;
    bool shown_ = false;
    bool closing_ = false;
    int activations_ = 0;
    QString glueFirstName_; // source name of a glue's first page, once set aside
    struct TSplitUndo {
        QString partPath, nameBefore;
    };
    std::optional<TSplitUndo> splitUndo_; // the undo copy is the spread before this split
    bool prevModified_ = false;
    TPageWorker* worker_ = nullptr; // the rotation or resize worker while it runs
    bool loading_ = false;          // a page file is being decoded (LoadCurrentImage)
    bool batchRunning_ = false;
    bool batchCancel_ = false;
    QProgressDialog* batchProgress_ = nullptr;
    int savedBitsNeeded_ = 24;
    bool savedColourPage_ = false;
    int maxWindowW_ = 400, maxWindowH_ = 300;

public:
    // ---- controls (object names as the tests find them) ------------------
    QWidget* toolbarH = nullptr;
    QTabWidget* pg_ctrl = nullptr;
    QPushButton *bbtn_SavNxt = nullptr, *bbtn_Save = nullptr;
    QWidget* pnl_Side = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    TPageView* Image1 = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* lbl_Glue = nullptr; // a pending glue, shown while it is armed
    QPushButton *bbtn_OPen = nullptr, *bbtn_Retry = nullptr, *bbtn_AsSave = nullptr, *bbtn_Next = nullptr,
                *bbtn_split = nullptr, *bbtn_glue = nullptr, *bbtn_Exit = nullptr;
    QPushButton *bbtn_GrayScale = nullptr, *bbtn_BlackRed = nullptr, *btn_Soft = nullptr, *btn_Sharp = nullptr,
                *btn_Median = nullptr;
    QPushButton *bbtn_DelSlit = nullptr, *bbtn_Round = nullptr, *btn_EWhite = nullptr, *btn_Ganma = nullptr,
                *btn_Redo = nullptr;
    QPushButton *btn_WhiteLine = nullptr, *btn_PtFrame = nullptr, *btn_Paint = nullptr, *btn_TextOut = nullptr;
    QPushButton *btn_Chousei = nullptr, *Btn_Triming = nullptr, *btn_ForceTrim = nullptr, *btn_Centering = nullptr,
                *btn_ExpRed = nullptr;
    QPushButton *bbtn_ZoomDown = nullptr, *btn_AsSame = nullptr, *bbtn_ZoomUp = nullptr, *btn_Full = nullptr,
                *bbtn_Undo = nullptr;
    QCheckBox* ckb_Grid = nullptr;
    QMenu *mnFile = nullptr, *mnSetting = nullptr, *mnHelp = nullptr;
    // Commands that work a page out by themselves (analysis, batches, exports):
    // they sit apart from the hand-driven ones of the other menus.
    QMenu* mnAuto = nullptr;
    QAction *mnABorder = nullptr, *mnASpread = nullptr, *mnASpreadRtl = nullptr;
    void mnABorderClick();
    void mnASpreadClick();
    QAction* mnAEReader = nullptr;
    QAction *mnAutoDeskew = nullptr, *mnAutoPreciseRot = nullptr;
    QString workerDoneText_; // shown when the running worker finishes
    QAction *mnFRenExec = nullptr, *mnFAsSave = nullptr, *mnFSave = nullptr, *mnFRetry = nullptr, *mnFNext = nullptr,
            *mnFClear = nullptr, *mnFExit = nullptr, *mnSsetting = nullptr, *mnHReadme = nullptr, *mnHSupport = nullptr,
            *mnHVer = nullptr;
    QAction* mnABatch = nullptr;
    QTimer* Timer1 = nullptr;
};

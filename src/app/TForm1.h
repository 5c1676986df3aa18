// TForm1: the main window.  It holds the widgets and shows a TPageSession,
// which owns the page and everything that lives longer than one command (the
// undo copy, the queue, the names, the classification and modified mark, the
// glue state) and carries out the queue, save and page rules.  The window
// forwards its commands to the session, answers the session's questions
// through its TPrompter (so the whole workflow runs headless under test) and
// runs the pointer modes, each a small class of its own (PointerModes.h).
//
// Everything here runs on the window's (GUI) thread.
#pragma once

#include "app/Overlay.h"
#include "dialogs/Prompter.h"
#include "image/ImageFiles.h"
#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"
#include "ops/LevelsParams.h"
#include "ops/PicRound.h"
#include "session/PageSession.h"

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
class QTimer;
class TPageView;
class TPointerMode;
class TFreeTrimMode;
class TManualDeskewMode;
class TTextMode;
class TDewarpGuidesMode;
class TPointerModes;
class QProgressDialog;
class TSettingsFile;
class TSingleInstance;
struct TRecipe;
class TPageListWindow;
class TPageListOwner;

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
    // Not one of the modes the side panel enters: the guides of "手動ゆがみ補正".
    pmDewarpGuides = 16,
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

class TForm1 : public QMainWindow, private TSessionHost
{
    Q_OBJECT
public:
    // baseDir: the folder that holds the settings and hand-off files (the
    // executable's folder when empty).  argument: the first command-line
    // argument, empty when there is none; moreArguments: the others (a file
    // manager hands over every selected file at once), queued after it as a
    // drop of them would be.
    explicit TForm1(TPrompter& prompter, const QString& baseDir = QString(), const QString& argument = QString(),
                    const QStringList& moreArguments = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // True when this instance is ending (a second instance, or a display of
    // 16 bits or less); the program then shows no window.
    bool Ending() const { return ending_; }
    // True once the start-up's work after the first showing (the notices, a
    // recovery, the pages named at start) is done.  It runs once the window
    // is on screen, so a large page named on the command line is decoded
    // while the window already shows.
    bool StartupDone() const { return startupDone_; }
    // How often a later start asked for this window.
    int Activations() const { return activations_; }

    // The page, the queue and their rules.
    TPageSession& Session() const { return *session_; }

private:
    // Set up before everything else: the paths of the run, the settings file
    // and the session, in this order.
    TPrompter& prompter_;
    QString argument_;
    QStringList moreArguments_;
    bool explicitBase_ = false;
    QString baseDir_;
    std::unique_ptr<TSettingsFile> settings_;
    std::unique_ptr<TPageSession> session_;

public:
    // The queue as the window's batch (TForm1Batch.cpp) reaches it: the
    // session's own lists.
    QStringList& LoadList;
    QStringList& NameList;

    // ---- settings the window itself keeps ----------------------------------
    TFontChoice TextFont;

    // ---- paths fixed at start-up ----------------------------------------
    QString BaseDir, SettingsPath, HelpFilePath, SupportFilePath;

    // ---- display -------------------------------------------------------
    float Zoom = 1.0f;
    int PenWidth = 1;
    int GrabTolerance = 4;
    int AspectValue = 256;
    // The page as shown: the page with the outlines and the grid over it, at
    // page size (for tests; the view paints the part it shows, never the
    // whole page at once).
    QImage DisplayCopy() const;
    // What is drawn over the page.
    const TOverlay& Overlay() const { return overlay_; }

    // ---- pointer modes -------------------------------------------------
    int PointerMode = pmIdle;
    TPoint PressPoint{-1, -1};
    bool MouseDown = false, FirstMove = false;
    TPoint LastPoint;
    TRect TrimFrame{5, 5, 5, 5};
    int PositionNumber = 5;
    // The modes with state of their own.
    TFreeTrimMode& FreeTrimMode() const;
    TManualDeskewMode& ManualDeskewMode() const;
    TTextMode& TextMode() const;
    TDewarpGuidesMode& DewarpGuidesMode() const;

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
    // commands that act at once (their page work belongs to the session)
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
    // "ページ一覧" (menu "自動(&A)"): the window of a whole volume
    // (PageListHook.cpp); one, shown again when it exists.
    void mnAPageListClick();
    TPageListWindow* PageListWindow() const { return pageList_.get(); }
    // "書き出し…" (ExportCommand.cpp): the pages saved in this run, or a
    // folder's pages, into one CBZ, EPUB, PDF or TIFF, on a worker with a
    // progress bar and a cancel.  "PDF を読み込む解像度…": the resolution at
    // which the queue draws PDF pages that are more than one image.
    void mnAExportClick();
    void mnAPdfDpiClick();
    bool ExportRunning() const { return exporting_; }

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
    void UpdateCommandStates();
    // The file is the current page's source or waits in the queue.
    bool IsQueuedSource(const QString& path) const;
    // A second start handed over n names (or none): said in the status bar.
    void NamesHandedOver(int n);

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
    // The guides of "手動ゆがみ補正" are placed: the page is flattened from
    // them, or the status bar says why not and the mode stays.
    virtual void DewarpGuidesExecute();
    // Escape (and a right click where the mode has no use for it): leaves any
    // pointer mode for idle, clears its prompt and outlines, cancels a
    // pending glue and gives the menus back.
    void LeaveMode();
    // Starts the turn by angle on a worker (undo copy taken, interface
    // disabled); the precise turn when "PreciseRot" is on.
    void StartRotation(float angle);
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
    // ---- access for tests and the program ---------------------------------
    QString StatusText() const;
    void SetStatusText(const QString& text) override;
    TPageView* View() const { return Image1; }
    QScrollArea* ScrollBox() const { return ScrollBox1; }
    TSettingsFile& Settings() const { return *settings_; }
    TPrompter& Prompter() const { return prompter_; }
    TPoint MapToPage(QPoint view) const;
    // The pointer in view coordinates, as the move and release handlers read it.
    virtual bool PointerInView(QPoint& pos) const;
    // Opens a shipped document (help, support page) with the system's viewer.
    // True when a program was started to show the document.
    virtual bool OpenDocument(const QString& path);
    // Opens a shipped page, or tells its path when nothing can show it.
    void ShowPageOrItsPath(const QString& path);

    // ---- outlines, drawn by inversion over the view (page pixels) --------
    // Drawing the same outline twice removes it.
    void XorRect(TPoint a, TPoint b, int pen);
    void XorSegment(TPoint a, TPoint b, int pen);
    // Guides drawn over the page until the next refresh (page pixels).
    void DrawGuideLines(std::vector<TLineSegment> lines, QColor colour, int pen);
    void DrawGuideFill(const TRect& rect, QRgb colour);
    void DrawTrimFrame(const TRect& r);
    void DrawFixedTrimFrame();
    void StopTimer();
    void StartTimer();
    void ShowFrameSize(const TRect& r);
    void ShowPickColour();

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class TPageView;
    // ---- the session's host -----------------------------------------------
    TModalResult Message(TMsgKind kind, const QString& text, int buttons) override;
    QString AskSaveName(const QString& startName, int& filterIndex) override;
    void PageChanged() override { ShowPage(); }
    void PixelsChanged() override { RefreshDisplay(); }
    void CommandStatesChanged() override { UpdateCommandStates(); }
    void CaptionChanged() override { UpdateCaption(); }
    void UndoAvailable(bool on) override;
    void RetryAvailable(bool on) override { SetRetryEnabled(on); }
    void GlueChanged() override { UpdateGlueIndicator(); }
    void Busy(bool on) override;
    void BeforeNextImage() override;
    void PageLoaded() override;
    void PageLoadShown() override;
    bool PaintsWhileLoading() const override;
    void JobRunning(bool running) override;
    void JobProgress(int marks) override;

    void BuildWindow();
    void BuildMenu();
    QPushButton* AddButton(QWidget* parent, const char* name, int left, int top, int w, int h, const QString& caption,
                           const QString& hint, void (TForm1::*handler)(), bool enabled = false);
    QAction* AddMenuItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& key,
                         void (TForm1::*handler)(), bool enabled = true);
    void FormCreate(const QString& argument);
    void StartWhenOnScreen(int tries);
    void SingleInstance(const QString& argument);
    void PlaceSaveButton();
    void SetGrayscaleHint();
    void FitWindowToPage();
    void UpdateViewGeometry(); // UpdateView without the display refresh
    void FormClose();
    void ReportError(const QString& text);
    void EnablePageCommands();
    void SetRetryEnabled(bool on);
    void XorSpans(int top, const std::vector<std::pair<int, int>>& spans);
    // The automatic commands' menu items (AutoCommands.cpp).
    void BuildAutoPageCommands();
    // The book commands' menu items, after the batch (ExportCommand.cpp).
    void BuildBookCommands();
    void RunExport(const TExportChoice& choice);
    bool SpreadRightFirst() const; // "AutoSplitRtl", default on
    // Runs a page command of the 自動 menu: only with a page, in no pointer
    // mode and with no job running.
    bool AutoCommandAllowed() const;
    void SetWorkerRunning(bool running);
    void UpdateGlueIndicator();
    TPointerMode& Mode() const;

    std::unique_ptr<TSingleInstance> instance_;
    QString settingsNotice_; // said at the first showing
    QString statusText_;     // the status bar's text, whole
    void FitStatusText();
    bool ending_ = false;
    bool shown_ = false;
    bool startupDone_ = false;
    bool closing_ = false;
    int activations_ = 0;
    bool batchRunning_ = false;
    bool batchCancel_ = false;
    bool exporting_ = false;
    std::optional<TExportChoice> exportChoice_; // the export dialog's last answer in this run
    QProgressDialog* batchProgress_ = nullptr;
    int maxWindowW_ = 400, maxWindowH_ = 300;
    TOverlay overlay_;
    std::unique_ptr<TPointerModes> modes_;
    // A page job runs (the window's batch asks before it starts).
    bool worker_ = false;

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
    // Commands that work a page out by themselves (analysis, turns, batches,
    // exports): they sit apart from the hand-driven ones of the other menus.
    QMenu* mnAuto = nullptr;
    QAction *mnABorder = nullptr, *mnASpread = nullptr, *mnASpreadRtl = nullptr;
    void mnABorderClick();
    void mnASpreadClick();
    QAction* mnAEReader = nullptr;
    QAction *mnAutoDeskew = nullptr, *mnAutoPreciseRot = nullptr;
    // Quarter turns and the camera's orientation.
    QAction *mnATurnRight = nullptr, *mnATurnLeft = nullptr, *mnATurnHalf = nullptr, *mnATurnExif = nullptr;
    void mnATurnRightClick();
    void mnATurnLeftClick();
    void mnATurnHalfClick();
    void mnATurnExifClick();
    // Paper, black and white, specks and curvature (AutoCommands.cpp).
    QAction *mnANormalize = nullptr, *mnABinarize = nullptr, *mnADespeckle = nullptr, *mnADewarp = nullptr,
            *mnADewarpGuides = nullptr;
    void mnANormalizeClick();
    void mnABinarizeClick();
    void mnADespeckleClick();
    void mnADewarpClick();
    void mnADewarpGuidesClick();
    QAction *mnFRenExec = nullptr, *mnFAsSave = nullptr, *mnFSave = nullptr, *mnFRetry = nullptr, *mnFNext = nullptr,
            *mnFClear = nullptr, *mnFExit = nullptr, *mnSsetting = nullptr, *mnHReadme = nullptr, *mnHSupport = nullptr,
            *mnHVer = nullptr;
    QAction* mnABatch = nullptr;
    QAction* mnAPageList = nullptr;
    QAction *mnAExport = nullptr, *mnAPdfDpi = nullptr;
    QTimer* Timer1 = nullptr;

private:
    // The page list asks about its unsaved decisions before the window
    // closes (false: stay open), and keeps them when a signal ends the run.
    bool ClosePageList();
    void KeepPageListForSignal();
    // Destroyed first: the page list reaches the session through its owner.
    std::unique_ptr<TPageListOwner> pageListOwner_;
    std::unique_ptr<TPageListWindow> pageList_;
};

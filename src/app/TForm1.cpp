// TForm1: construction, layout, menus, start-up, settings, help and closing.
#include "app/TForm1.h"

#include <utility>

#include "app/AppSupport.h"
#include "app/Icons.h"
#include "app/PageListWindow.h"
#include "app/PageView.h"
#include "app/PointerModes.h"
#include "platform/FileNames.h"
#include "platform/Shell.h"
#include "platform/SingleInstance.h"
#include "platform/Version.h"
#include "settings/AppPaths.h"
#include "settings/Settings.h"
#include "settings/StartupSettings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

namespace
{

QFont WindowFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                   QStringLiteral("Noto Sans CJK JP")});
    f.setPixelSize(12);
    return f;
}

QFont MinchoFont(bool proportional)
{
    QFont f;
    f.setFamilies({proportional ? QStringLiteral("IPAPMincho") : QStringLiteral("IPAMincho"),
                   QStringLiteral("Noto Serif CJK JP"), QStringLiteral("IPAMincho")});
    f.setPixelSize(16);
    f.setBold(true);
    return f;
}

} // namespace

namespace
{

// The folder every path of the run is computed from, fixed before anything
// else is made: the settings file's path depends on it.
QString FixBaseFolder(const QString& baseDir)
{
    SetBaseFolder(baseDir);
    return baseDir.isEmpty() ? QCoreApplication::applicationDirPath() : baseDir;
}

TPageSession::TPaths SessionPaths()
{
    return {::QueueFilePath(), ::TempPagePath(), SettingsFolder()};
}

} // namespace

TForm1::TForm1(TPrompter& prompter, const QString& baseDir, const QString& argument, const QStringList& moreArguments,
               QWidget* parent)
    : QMainWindow(parent), prompter_(prompter), argument_(argument), moreArguments_(moreArguments),
      explicitBase_(!baseDir.isEmpty()), baseDir_(FixBaseFolder(baseDir)),
      settings_(std::make_unique<TSettingsFile>(::SettingsPath())),
      session_(std::make_unique<TPageSession>(*settings_, static_cast<TSessionHost&>(*this), SessionPaths())),
      LoadList(session_->LoadList), NameList(session_->NameList)
{
    setObjectName(QStringLiteral("Form1"));
    BaseDir = baseDir_;
    // Shipped documents open in the desktop's viewer.
    SetOpenWithAssociationHandler([](const QString& p) { return QDesktopServices::openUrl(QUrl::fromUserInput(p)); });
    BuildWindow();
    modes_ = std::make_unique<TPointerModes>(*this);
    FormCreate(argument);
    // State set up after the create handler.
    move(100, 100);
    setMinimumSize(400, 300);
    resize(493, 0);
    setWindowTitle(QStringLiteral("Korvane"));
}

TForm1::~TForm1()
{
    if (!closing_)
        FormClose();
    pageList_.reset();
    pageListOwner_.reset();
    // The modes and the session go before the widgets they draw on.
    modes_.reset();
    session_.reset();
}

// ---------------------------------------------------------------------------
// Layout

QPushButton* TForm1::AddButton(QWidget* parent, const char* name, int left, int top, int w, int h,
                               const QString& caption, const QString& hint, void (TForm1::*handler)(), bool enabled)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(left, top, w, h);
    b->setFocusPolicy(Qt::NoFocus);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    b->setEnabled(enabled);
    connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    return b;
}

void TForm1::BuildWindow()
{
    setFont(WindowFont());
    setAcceptDrops(true);

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Tool bar with the five command tabs and the save buttons.
    toolbarH = new QWidget(central);
    toolbarH->setObjectName(QStringLiteral("toolbarH"));
    toolbarH->setFixedHeight(59);
    outer->addWidget(toolbarH);

    pg_ctrl = new QTabWidget(toolbarH);
    pg_ctrl->setObjectName(QStringLiteral("pg_ctrl"));
    pg_ctrl->setGeometry(0, 2, 313, 55);
    pg_ctrl->setUsesScrollButtons(false);
    pg_ctrl->setDocumentMode(true);
    auto page = [this](const char* name, const QString& title) {
        auto* w = new QWidget;
        w->setObjectName(QString::fromLatin1(name));
        pg_ctrl->addTab(w, title);
        return w;
    };
    const int H = 25;
    QWidget* tFile = page("ts_File", QStringLiteral("ファイル"));
    bbtn_OPen = AddButton(tFile, "bbtn_OPen", 0, 0, 50, H, {}, QStringLiteral("ファイルを開く"),
                          &TForm1::mnFRenExecClick, true);
    bbtn_Retry = AddButton(tFile, "bbtn_Retry", 50, 0, 50, H, {}, QStringLiteral("現在の画像を最初からやり直し"),
                           &TForm1::bbtn_RetryClick);
    bbtn_AsSave = AddButton(tFile, "bbtn_AsSave", 100, 0, 25, H, {}, QStringLiteral("名前をつけて別名で保存"),
                            &TForm1::mnFAsSaveClick);
    bbtn_Next = AddButton(tFile, "bbtn_Next", 125, 0, 50, H, {}, QStringLiteral("次の画像を表示する"),
                          &TForm1::bbtn_NextClick, true);
    bbtn_split = AddButton(tFile, "bbtn_split", 175, 0, 25, H, {}, QStringLiteral("画像を分割して別々に処理"),
                           &TForm1::bbtn_splitClick);
    bbtn_glue = AddButton(tFile, "bbtn_glue", 200, 0, 25, H, {}, QStringLiteral("次の画像と左右に結合"),
                          &TForm1::bbtn_glueClick);
    bbtn_Exit =
        AddButton(tFile, "bbtn_Exit", 225, 0, 50, H, {}, QStringLiteral("Korvaneを終了"), &TForm1::mnFExitClick, true);

    QWidget* tFilter = page("ts_Filter", QStringLiteral("フィルタ"));
    bbtn_GrayScale = AddButton(tFilter, "bbtn_GrayScale", 0, 0, 25, H, {}, {}, &TForm1::btn_GrayscaleClick);
    bbtn_BlackRed = AddButton(tFilter, "bbtn_BlackRed", 25, 0, 24, H, {}, QStringLiteral("グレイ＋赤減色"),
                              &TForm1::btn_BlackRedClick);
    btn_Soft = AddButton(tFilter, "btn_Soft", 50, 0, 50, H, QStringLiteral("ソフト"), {}, &TForm1::btn_SoftClick);
    btn_Sharp = AddButton(tFilter, "btn_Sharp", 100, 0, 50, H, QStringLiteral("シャープ"), {}, &TForm1::btn_SharpClick);
    btn_Median =
        AddButton(tFilter, "btn_Median", 150, 0, 75, H, QStringLiteral("ノイズ除去"), {}, &TForm1::btn_MedianClick);

    QWidget* tFix = page("ts_Correct", QStringLiteral("補正"));
    bbtn_DelSlit = AddButton(tFix, "bbtn_DelSlit", 0, 0, 25, H, {}, QStringLiteral("フィーダでついた縦線を補正"),
                             &TForm1::mnEDelSlitClick);
    bbtn_Round = AddButton(tFix, "bbtn_Round", 25, 0, 25, H, {}, QStringLiteral("基準線を指定して傾き補正を行なう"),
                           &TForm1::mnERoundClick);
    btn_EWhite = AddButton(tFix, "btn_EWhite", 50, 0, 25, H, QStringLiteral("裏"), QStringLiteral("裏写りを補正"),
                           &TForm1::mnEWhiteClick);
    btn_EWhite->setFont(MinchoFont(false));
    btn_Ganma = AddButton(tFix, "btn_Ganma", 75, 0, 50, H, QStringLiteral("階調"),
                          QStringLiteral("コントラスト、階調、明るさの変更"), &TForm1::btn_GanmaClick);
    QFont bold = WindowFont();
    bold.setBold(true);
    btn_Ganma->setFont(bold);
    btn_Redo = AddButton(tFix, "btn_Redo", 125, 0, 50, H, QStringLiteral("〃"),
                         QStringLiteral("裏写りと減色を前ページと同じ閾値で実行"), &TForm1::btn_RedoClick);
    btn_Redo->setFont(MinchoFont(true));

    QWidget* tPaint = page("ts_Paint", QStringLiteral("ペイント"));
    btn_WhiteLine = AddButton(tPaint, "btn_WhiteLine", 0, 0, 60, H, QStringLiteral("外枠塗潰"),
                              QStringLiteral("不要な外側枠を指定し白く塗り潰し"), &TForm1::mnEWhiteLineClick);
    btn_PtFrame = AddButton(tPaint, "btn_PtFrame", 60, 0, 60, H, QStringLiteral("←自動"),
                            QStringLiteral("画像の外側の枠を検出して白く塗り潰し"), &TForm1::mnEPtframeClick);
    btn_Paint = AddButton(tPaint, "btn_Paint", 120, 0, 60, H, QStringLiteral("矩形ﾍﾟｲﾝﾄ"),
                          QStringLiteral("四角形に塗り潰し"), &TForm1::mnEPaintClick);
    btn_TextOut = AddButton(tPaint, "btn_TextOut", 180, 0, 60, H, QStringLiteral("文字入力"),
                            QStringLiteral("画像に文字列を入力"), &TForm1::mnETextOutClick);

    QWidget* tSize = page("ts_Size", QStringLiteral("サイズ"));
    btn_Chousei = AddButton(tSize, "btn_Chousei", 0, 0, 60, H, QStringLiteral("切\u3000左|右"),
                            QStringLiteral("画像を端から１：√２ｻｲｽﾞでﾄﾘﾐﾝｸﾞ"), &TForm1::mnEchouseiClick);
    Btn_Triming = AddButton(tSize, "Btn_Triming", 60, 0, 60, H, QStringLiteral("切\u3000自由"),
                            QStringLiteral("画像のﾄﾘﾐﾝｸﾞを行う"), &TForm1::mnETrimClick);
    btn_ForceTrim = AddButton(tSize, "btn_ForceTrim", 120, 0, 60, H, QStringLiteral("切\u3000固定"),
                              QStringLiteral("ﾄﾘﾐﾝｸﾞを既定の位置から選択して行う"), &TForm1::mnEFTCClick);
    btn_Centering = AddButton(tSize, "btn_Centering", 180, 0, 60, H, QStringLiteral("ｾﾝﾀﾘﾝｸﾞ"),
                              QStringLiteral("画像の中央を決めて再配置する"), &TForm1::btn_CenteringClick);
    btn_ExpRed = AddButton(tSize, "btn_ExpRed", 240, 0, 60, H, QStringLiteral("リサイズ"),
                           QStringLiteral("拡大／縮小して画像ｻｲｽﾞを変更"), &TForm1::btn_ExpRedClick);

    bbtn_SavNxt = AddButton(toolbarH, "bbtn_SavNxt", 313, 2, 50, 55, {},
                            QStringLiteral("指定ファイル形式で保存／次画像ロード"), &TForm1::mnFSaveClick);
    bbtn_Save = AddButton(toolbarH, "bbtn_Save", 363, 2, 50, 55, {}, QStringLiteral("指定ファイル形式で保存"),
                          &TForm1::mnFSaveClick);

    // Side panel and page view.
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    outer->addLayout(middle, 1);
    pnl_Side = new QWidget(central);
    pnl_Side->setObjectName(QStringLiteral("pnl_Side"));
    pnl_Side->setFixedWidth(50);
    middle->addWidget(pnl_Side);
    bbtn_ZoomDown = AddButton(pnl_Side, "bbtn_ZoomDown", 0, 1, 50, 25, {}, QStringLiteral("画像の縮小表示"),
                              &TForm1::btn_ZoomDownClick);
    btn_AsSame = AddButton(pnl_Side, "btn_AsSame", 0, 26, 49, 20, QStringLiteral("等倍"), {}, &TForm1::btn_AsSameClick);
    bbtn_ZoomUp = AddButton(pnl_Side, "bbtn_ZoomUp", 0, 46, 50, 25, {}, QStringLiteral("画像の拡大表示"),
                            &TForm1::btn_ZoomUpClick);
    btn_Full = AddButton(pnl_Side, "btn_Full", 0, 71, 49, 20, QStringLiteral("全体"), {}, &TForm1::btn_FullClick);
    ckb_Grid = new QCheckBox(QStringLiteral("Grid"), pnl_Side);
    ckb_Grid->setObjectName(QStringLiteral("ckb_Grid"));
    ckb_Grid->setGeometry(4, 96, 46, 25); // wide enough for the caption in any font
    ckb_Grid->setFocusPolicy(Qt::NoFocus);
    ckb_Grid->setEnabled(false);
    connect(ckb_Grid, &QCheckBox::clicked, this, [this] { ckb_GridClick(); });
    bbtn_Undo = AddButton(pnl_Side, "bbtn_Undo", 0, 121, 50, 50, {}, QStringLiteral("アンドゥ"), &TForm1::mnEundoClick);

    ScrollBox1 = new QScrollArea(central);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setBackgroundRole(QPalette::Window);
    middle->addWidget(ScrollBox1, 1);
    Image1 = new TPageView(*this);
    Image1->setGeometry(0, 0, 0, 0);
    ScrollBox1->setWidget(Image1);

    setCentralWidget(central);

    // Status bar: one plain text panel.
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->setSizeGripEnabled(false);
    statusBar()->setFixedHeight(17);
    StatusLabel = new QLabel(statusBar());
    StatusLabel->setObjectName(QStringLiteral("StatusText"));
    statusBar()->addWidget(StatusLabel, 1);
    // The label takes what room the bar has, not the room its text asks for.
    StatusLabel->setMinimumWidth(1);
    StatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusText_ = QStringLiteral("ファイル／フォルダのドロップができます");
    StatusLabel->setText(statusText_);
    lbl_Glue = new QLabel(statusBar());
    lbl_Glue->setObjectName(QStringLiteral("lbl_Glue"));
    lbl_Glue->setVisible(false);
    statusBar()->addPermanentWidget(lbl_Glue);

    const struct {
        QPushButton* b;
        const char* icon;
    } icons[] = {
        {bbtn_OPen, "open"},         {bbtn_Retry, "retry"},      {bbtn_AsSave, "saveas"}, {bbtn_Next, "next"},
        {bbtn_split, "split"},       {bbtn_glue, "glue"},        {bbtn_Exit, "exit"},     {bbtn_GrayScale, "gray"},
        {bbtn_BlackRed, "blackred"}, {bbtn_DelSlit, "delslit"},  {bbtn_Round, "round"},   {bbtn_SavNxt, "savenext"},
        {bbtn_Save, "save"},         {bbtn_ZoomDown, "zoomout"}, {bbtn_ZoomUp, "zoomin"}, {bbtn_Undo, "undo"}};
    for (const auto& i : icons) {
        i.b->setIcon(KorvaneIcon(QString::fromLatin1(i.icon)));
        i.b->setIconSize(i.b == bbtn_SavNxt || i.b == bbtn_Save || i.b == bbtn_Undo ? QSize(32, 32) : QSize(20, 20));
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    BuildMenu();
}

QAction* TForm1::AddMenuItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& key,
                             void (TForm1::*handler)(), bool enabled)
{
    // A disabled menu (while a worker runs, or during free trim) keeps its
    // shortcuts from acting too.
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty())
        a->setShortcut(key);
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, [this, menu, handler] {
        if (menu->isEnabled())
            (this->*handler)();
    });
    return a;
}

void TForm1::BuildMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto item = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& key,
                       void (TForm1::*handler)(),
                       bool enabled = true) { return AddMenuItem(menu, name, caption, key, handler, enabled); };
    mnFile = bar->addMenu(QStringLiteral("ファイル(&F)"));
    mnFile->setObjectName(QStringLiteral("mnFile"));
    mnFRenExec = item(mnFile, "mnFRenExec", QStringLiteral("開く(&O)"), QKeySequence(Qt::CTRL | Qt::Key_O),
                      &TForm1::mnFRenExecClick);
    mnFile->addSeparator();
    mnFAsSave = item(mnFile, "mnFAsSave", QStringLiteral("別名で保存(&A)"), QKeySequence(Qt::CTRL | Qt::Key_A),
                     &TForm1::mnFAsSaveClick, false);
    mnFSave = item(mnFile, "mnFSave", QStringLiteral("保存(&S)"), QKeySequence(Qt::CTRL | Qt::Key_S),
                   &TForm1::mnFSaveClick, false);
    mnFile->addSeparator();
    mnFRetry = item(mnFile, "mnFRetry", QStringLiteral("現在の画像を最初から(&R)"), QKeySequence(Qt::CTRL | Qt::Key_R),
                    &TForm1::bbtn_RetryClick, false);
    mnFNext = item(mnFile, "mnFNext", QStringLiteral("次の画像へ移動(&N)"), QKeySequence(Qt::CTRL | Qt::Key_N),
                   &TForm1::bbtn_NextClick);
    mnFClear = item(mnFile, "mnFClear", QStringLiteral("待機画像破棄(&C)"), {}, &TForm1::mnFClearClick);
    mnFile->addSeparator();
    mnFExit = item(mnFile, "mnFExit", QStringLiteral("終了(&X)"), {}, &TForm1::mnFExitClick);

    mnSetting = bar->addMenu(QStringLiteral("設定(&S)"));
    mnSetting->setObjectName(QStringLiteral("mnSetting"));
    mnSsetting = item(mnSetting, "mnSsetting", QStringLiteral("各種設定(&S)"), {}, &TForm1::mnSsettingClick);

    mnAuto = bar->addMenu(QStringLiteral("自動(&A)"));
    mnAuto->setObjectName(QStringLiteral("mnAuto"));
    mnAutoDeskew = item(mnAuto, "mnAutoDeskew", QStringLiteral("自動傾き補正"), QKeySequence(Qt::CTRL | Qt::Key_D),
                        &TForm1::mnAutoDeskewClick, false);
    mnAutoPreciseRot = mnAuto->addAction(QStringLiteral("傾き補正に精密な回転を使う"));
    mnAutoPreciseRot->setObjectName(QStringLiteral("mnAutoPreciseRot"));
    mnAutoPreciseRot->setCheckable(true);
    connect(mnAutoPreciseRot, &QAction::triggered, this, [this](bool on) {
        if (mnAuto->isEnabled())
            mnAutoPreciseRotClick(on);
    });
    mnABatch = item(mnAuto, "mnABatch", QStringLiteral("一括処理…"), {}, &TForm1::mnABatchClick);
    mnAEReader = item(mnAuto, "mnAEReader", QStringLiteral("電子書籍用に縮小…"), {}, &TForm1::mnAEReaderClick, false);
    mnAPageList = item(mnAuto, "mnAPageList", QStringLiteral("ページ一覧"), {}, &TForm1::mnAPageListClick);
    BuildAutoPageCommands();
    // The page commands first, then the pages made for elsewhere, then the
    // switches that shape the commands.
    const QList<QAction*> autoOrder = {
        mnAutoDeskew, mnABorder,       mnASpread,   nullptr,      mnANormalize,     mnABinarize, mnADespeckle, nullptr,
        mnADewarp,    mnADewarpGuides, nullptr,     mnATurnRight, mnATurnLeft,      mnATurnHalf, mnATurnExif,  nullptr,
        mnAEReader,   mnABatch,        mnAPageList, nullptr,      mnAutoPreciseRot, mnASpreadRtl};
    for (QAction* a : mnAuto->actions())
        mnAuto->removeAction(a);
    for (QAction* a : autoOrder) {
        if (a)
            mnAuto->addAction(a);
        else
            mnAuto->addSeparator();
    }
    BuildBookCommands();

    mnHelp = bar->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)"));
    mnHelp->setObjectName(QStringLiteral("mnHelp"));
    mnHReadme = item(mnHelp, "mnHReadme", QStringLiteral("ヘルプ(&H)"), {}, &TForm1::mnHReadmeClick);
    mnHSupport = item(mnHelp, "mnHSupport", QStringLiteral("ｻﾎﾟｰﾄ場"), {}, &TForm1::mnHSupportClick);
    mnHelp->addSeparator();
    mnHVer = item(mnHelp, "mnHVer", QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"), {}, &TForm1::mnHVerClick);
    // The menus' shortcuts must work while the menus are closed.
    for (QMenu* m : {mnFile, mnSetting, mnAuto, mnHelp})
        addActions(m->actions());

    // Keys beside the menus: Escape leaves a pointer mode, Ctrl+Z undoes (as
    // the undo button; nothing while a worker runs, since the side panel is
    // then disabled).
    auto* leave = new QAction(this);
    leave->setObjectName(QStringLiteral("actLeaveMode"));
    leave->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(leave, &QAction::triggered, this, [this] { LeaveMode(); });
    addAction(leave);
    auto* undo = new QAction(this);
    undo->setObjectName(QStringLiteral("actUndo"));
    undo->setShortcut(QKeySequence::Undo);
    connect(undo, &QAction::triggered, this, [this] {
        if (!WorkerRunning())
            mnEundoClick();
    });
    addAction(undo);
}

// ---------------------------------------------------------------------------
// Start-up

void TForm1::FormCreate(const QString& argument)
{
    // A display of 16 bits or less cannot show the pages: say so and end.
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->depth() <= 16) {
        QApplication::beep();
        prompter_.Message(this, TMsgKind::Plain, QStringLiteral("画面モードをフルカラーにして下さい"), mbOK,
                          QStringLiteral("Sorry!"));
        ending_ = true;
    }
    // Hints are tool tips and drops are accepted (BuildWindow).
    // The paths fixed for the run (the base folder was fixed first).
    SettingsPath = ::SettingsPath();
    HelpFilePath = QDir(HelpPagesFolder(BaseDir)).filePath(QStringLiteral("index.html"));
    SupportFilePath = QDir(HelpPagesFolder(BaseDir)).filePath(QStringLiteral("support.html"));
    // No glue pending, zoom 1.
    Zoom = 1.0f;
    // Version record, missing defaults, levels, trim frame and resize memory.
    const TStartupState state = RunSettingsStartup(*settings_, GetExeVersion());
    session_->LevelsParams = state.levels;
    TrimFrame = state.trimFrame;
    session_->ResizeMemory = state.resize;
    settingsNotice_ = state.problemNotice;
    if (!state.oddValuesNotice.isEmpty())
        settingsNotice_ += (settingsNotice_.isEmpty() ? QString() : QStringLiteral("　")) + state.oddValuesNotice;
    // The switches and values the commands read.
    ApplySettings();
    // The font for text placed on the page.
    TextFont = TFontChoice{state.font.name, state.font.style, state.font.size};
    // One running window per hand-off file; a second start hands over and ends.
    SingleInstance(argument);
    // The page view starts empty.
    Image1->setGeometry(0, 0, 0, 0);
}

void TForm1::SingleInstance(const QString& argument)
{
    // The lock belongs to the folder of the hand-off file: a second start
    // writes that file, so only the window that reads it may count as running.
    const QString queue = session_->Paths().queueFile;
    instance_ = std::make_unique<TSingleInstance>(TSingleInstance::NameForFolder(korvane_app::FolderOf(queue)), queue);
    if (!RunSingleInstanceRule(*instance_, QStringList{argument} + moreArguments_, queue)) {
        instance_.reset();
        ending_ = true;
        return;
    }
    // A later start (with a file or without) brings this window to the front.
    instance_->ListenForStarts([this] {
        if (isMinimized())
            showNormal();
        raise();
        activateWindow();
        ++activations_;
        // The names wait in the hand-off file until the next page is taken;
        // the window says at once that they arrived.
        NamesHandedOver(CountQueuedFiles(session_->Paths().queueFile));
    });
}

void TForm1::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (!shown_) {
        shown_ = true;
        // The rest of the start-up waits until the window is on screen: a
        // large page named on the command line is then decoded while the
        // window paints, as later pages are.
        StartWhenOnScreen(0);
    }
}

void TForm1::StartWhenOnScreen(int tries)
{
    QTimer::singleShot(tries == 0 ? 0 : 10, this, [this, tries] {
        if (closing_)
            return; // closed (or signalled) before it was ever on screen
        // A window manager may take a moment to put the window up; it is
        // waited for a little, not for ever.
        if (!PaintsWhileLoading() && tries < 50) {
            StartWhenOnScreen(tries + 1);
            return;
        }
        FormShow();
        startupDone_ = true;
    });
}

void TForm1::FormShow()
{
    if (ending_)
        return;
    // Where the settings live, and a settings file that could not be read
    // (the run then uses the defaults), are said once.
    QStringList notices;
    for (const QString& n : {SettingsFolderNotice(), settingsNotice_})
        if (!n.isEmpty())
            notices.append(n);
    if (!notices.isEmpty())
        SetStatusText(notices.join(QStringLiteral("　")));
    // A folder named on the command line stands for its images, as when it
    // is dropped; anything else is queued as it stands.
    const QString argument = std::exchange(argument_, QString());
    const QStringList more = std::exchange(moreArguments_, QStringList());
    const bool recovered = session_->OfferRecovery();
    if (recovered && argument.isEmpty()) {
        LoadNextImage();
    } else if (!argument.isEmpty() && IsFolderPath(argument)) {
        QStringList batch;
        korvane_app::ListImageFiles(argument, batch);
        EnqueueImages(batch);
    } else {
        LoadList.append(argument);
        NameList.append(argument);
        LoadNextImage();
    }
    // The other names join the queue as a drop of them would.
    if (!more.isEmpty())
        DropPaths(more);
}

void TForm1::CloseForSignal()
{
    if (closing_ || ending_)
        return;
    // A job under way is waited for; its result is part of the page kept.
    session_->FinishJob();
    if (session_->Modified && session_->HasPage)
        session_->WriteRecovery();
    session_->Modified = false; // no questions: the page is safe or cannot be made so
    KeepPageListForSignal();
    hide();
    // Leaves every event loop, a modal question's included.  The clean-up of
    // the close (temporary files, the lock) runs when the window is
    // destroyed, so that code still on the stack finds the page intact.
    QCoreApplication::exit(0);
}

void TForm1::ApplySettings()
{
    TAppliedSettings& a = session_->Applied;
    a = ReadAppliedSettings(*settings_);
    SetGrayscaleHint();
    PlaceSaveButton();
    if (mnAutoPreciseRot)
        mnAutoPreciseRot->setChecked(a.preciseRot);
}

void TForm1::SetGrayscaleHint()
{
    bbtn_GrayScale->setToolTip(session_->Applied.passYellow ? QStringLiteral("赤みを飛ばすグレイスケール減色")
                                                            : QStringLiteral("グレイスケール減色"));
}

void TForm1::PlaceSaveButton()
{
    const bool autoLoad = session_->Applied.autoLoad;
    QPushButton* shown = autoLoad ? bbtn_SavNxt : bbtn_Save;
    QPushButton* hidden = autoLoad ? bbtn_Save : bbtn_SavNxt;
    hidden->setVisible(false);
    shown->move(313, 2);
    shown->setVisible(true);
}

// ---------------------------------------------------------------------------
// Settings, help, support, about, exit

void TForm1::mnSsettingClick()
{
    prompter_.ShowSettings(this);
    ApplySettings();
}

bool TForm1::OpenDocument(const QString& path)
{
    return OpenWithAssociation(path);
}

void TForm1::ShowPageOrItsPath(const QString& path)
{
    if (!QFileInfo(path).isFile() || OpenDocument(path))
        return;
    // No browser could be started (a bare desktop, a machine without one):
    // say where the page is, so it can be opened by hand.
    prompter_.Message(
        this, TMsgKind::Information,
        QStringLiteral("ページを開くブラウザが見つかりません。\n次のファイルをブラウザで開いてください。\n\n") +
            QDir::toNativeSeparators(path),
        mbOK);
}

void TForm1::mnHReadmeClick()
{
    ShowPageOrItsPath(HelpFilePath);
}

void TForm1::mnHSupportClick()
{
    ShowPageOrItsPath(SupportFilePath);
}

void TForm1::mnHVerClick()
{
    prompter_.Message(this, TMsgKind::Plain, QStringLiteral("Korvane Ver ") + GetExeVersion(), mbOK);
}

void TForm1::mnFExitClick()
{
    close();
}

void TForm1::closeEvent(QCloseEvent* e)
{
    if (closing_) {
        e->accept();
        return;
    }
    if (session_->Loading() || batchRunning_) {
        e->ignore(); // a page file is being decoded, or a batch runs: closing waits for it
        return;
    }
    if (!ClosePageList()) {
        e->ignore();
        return;
    }
    // A page job under way is stopped, and the page is as it was before it;
    // then the window closes as it always does.
    session_->CancelJob();
    if (!session_->ConfirmDiscard()) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}

void TForm1::FormClose()
{
    closing_ = true;
    StopTimer();
    session_->Close();
    instance_.reset();
}

// ---------------------------------------------------------------------------
// Drops

void TForm1::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* e)
{
    QStringList paths;
    // The path's bytes, not its UTF-8 reading: a name in another encoding
    // arrives percent-encoded and must keep its bytes.
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile())
            paths.append(DecodeFileName(QByteArray::fromPercentEncoding(u.path(QUrl::FullyEncoded).toLatin1())));
    e->acceptProposedAction();
    DropPaths(paths);
}

// ---------------------------------------------------------------------------
// Small helpers

QString TForm1::StatusText() const
{
    return statusText_;
}

void TForm1::SetStatusText(const QString& text)
{
    statusText_ = text;
    FitStatusText();
}

void TForm1::FitStatusText()
{
    // A text longer than the status bar is cut with "…" where it no longer
    // fits, and shown whole as the bar's tool tip, never cut off unseen.
    const int room = std::max(0, StatusLabel->contentsRect().width());
    const QString shown = StatusLabel->fontMetrics().elidedText(statusText_, Qt::ElideRight, room);
    StatusLabel->setText(shown);
    StatusLabel->setToolTip(shown == statusText_ ? QString() : statusText_);
}

void TForm1::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    FitStatusText();
}

void TForm1::ReportError(const QString& text)
{
    prompter_.Message(this, TMsgKind::Error, text, mbOK);
}

// ---------------------------------------------------------------------------
// The session's host

TModalResult TForm1::Message(TMsgKind kind, const QString& text, int buttons)
{
    return prompter_.Message(this, kind, text, buttons);
}

QString TForm1::AskSaveName(const QString& startName, int& filterIndex)
{
    static const char* const kSaveFilter = "PNG file(*.png)|*.png|JPEG File(*.jpg)|*.jpg|BITMAP file (*.bmp)|*.bmp";
    return prompter_.SaveFile(this, startName, korvane_app::QtFilterFromWindows(QString::fromUtf8(kSaveFilter)),
                              filterIndex);
}

void TForm1::UndoAvailable(bool on)
{
    bbtn_Undo->setEnabled(on);
}

void TForm1::Busy(bool on)
{
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

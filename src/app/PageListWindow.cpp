/*
 * Runs the page list window for one volume at a time. It owns the TPageList and registers itself
 * as its host. It builds a model, delegate and side panel over that list. Menu and button handlers
 * open, create, save and export volumes and apply decisions through the list. The list reports
 * back through PageShown, PagesChanged, HistoryChanged, WorkChanged and ExportChanged, which
 * refresh the model, panel, title and status. The list must be created before the model that
 * references it, and closed before the window's widgets go.
 */
#include "app/PageListWindow.h"

#include "app/PageListPanel.h"
#include "app/PageListView.h"
#include "dialogs/Prompter.h"
#include "formats/PageSource.h"
#include "pipeline/BookRecipe.h"
#include "pipeline/Run.h"
#include "session/PageEdits.h"
#include "settings/Settings.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <set>

namespace
{

const char* const kVolumeFilter = "ボリューム (*.korvane)";
// The folder the last volume was opened from, written only once one is.
const char* const kVolumeDirKey = "PageListDir";

// The file a page is in: a page of a TIFF, PDF or archive is named after it
// ("book.tif#3", "vol.cbz#ch1/p002.jpg").
QString FileOf(const QString& page)
{
    // A name that does not parse as a page reference is taken whole as the file path.
    const std::optional<TPageRef> ref = ParsePageName(page);
    return ref ? ref->file : page;
}

} // namespace

TPageListWindow::TPageListWindow(TPrompter& prompter, TSettingsFile& settings, TPageListOwner& owner,
                                 QString cacheFolder)
    : prompter_(prompter), settings_(settings), owner_(owner)
{
    setObjectName(QStringLiteral("PageListWindow"));
    // Closing only hides the window. closeEvent closes the volume, and the same object can open
    // another one later.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // list_ is created first because the model keeps a reference to it. The host cast routes the
    // list's notices to the methods at the end of this file.
    list_ = std::make_unique<TPageList>(settings, static_cast<TPageListHost&>(*this), std::move(cacheFolder));
    model_ = new TPageListModel(*list_, this);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(6, 6, 6, 0);
    auto* top = new QHBoxLayout;
    onlyToLook_ = new QCheckBox(QStringLiteral("要確認だけ"), central);
    onlyToLook_->setObjectName(QStringLiteral("ckbOnlyToLook"));
    onlyToLook_->setToolTip(
        QStringLiteral("傾き・分割・位置・明るさに印の付いたページと、作れなかったページだけを表示します"));
    summary_ = new QLabel(central);
    top->addWidget(onlyToLook_);
    top->addSpacing(12);
    top->addWidget(summary_, 1);
    layout->addLayout(top);

    auto* split = new QSplitter(Qt::Horizontal, central);
    view_ = new QListView(split);
    view_->setObjectName(QStringLiteral("lvPages"));
    view_->setModel(model_);
    view_->setItemDelegate(new TPageListDelegate(view_));
    view_->setViewMode(QListView::IconMode);
    view_->setMovement(QListView::Static);
    view_->setResizeMode(QListView::Adjust);
    view_->setWrapping(true);
    view_->setUniformItemSizes(true);
    // The view's grid is the delegate's cell plus 4 pixels. TellVisible steps through the viewport
    // by this grid to find the pages on screen.
    view_->setGridSize(TPageListDelegate::Cell() + QSize(4, 4));
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Items are laid out in batches of 200 rather than all in one pass.
    view_->setLayoutMode(QListView::Batched);
    view_->setBatchSize(200);
    view_->setMouseTracking(true);
    view_->setMinimumWidth(3 * TPageListDelegate::Cell().width());

    // The panel gets no parent here. QScrollArea::setWidget takes ownership of it.
    panel_ = new TPageListPanel(nullptr);
    auto* side = new QScrollArea(split);
    side->setWidget(panel_);
    side->setWidgetResizable(true);
    side->setMinimumWidth(330);
    split->addWidget(view_);
    split->addWidget(side);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    layout->addWidget(split, 1);
    setCentralWidget(central);
    // The range box is kept so ApplyClick can put its current text into the undo label.
    range_ = panel_->RangeBox();

    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);

    BuildMenus();

    // Changing the filter resets the model's rows. The selection is therefore captured by page
    // number first and restored afterwards, skipping pages the new filter hides.
    connect(onlyToLook_, &QCheckBox::toggled, this, [this](bool on) {
        const std::vector<int> selected = SelectedPages();
        model_->SetOnlyToLook(on);
        SelectPages(selected);
        UpdateSummary();
        TellVisible();
    });
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdatePanel(); });
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdatePanel(); });
    connect(view_, &QListView::doubleClicked, this, [this] { OpenInMainClick(); });
    connect(panel_->applyButton, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(panel_->openButton, &QPushButton::clicked, this, [this] { OpenInMainClick(); });
    connect(panel_->takeButton, &QPushButton::clicked, this, [this] { TakeEditsClick(); });
    // The pages on screen are made first; looked at once scrolling rests.
    visibleTimer_ = new QTimer(this);
    visibleTimer_->setSingleShot(true);
    visibleTimer_->setInterval(60);
    connect(visibleTimer_, &QTimer::timeout, this, [this] { TellVisible(); });
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, visibleTimer_, qOverload<>(&QTimer::start));
    connect(model_, &QAbstractItemModel::modelReset, visibleTimer_, qOverload<>(&QTimer::start));

    resize(1180, 780);
    UpdateTitle();
    UpdateSummary();
}

// TPageList's work may still report to the window. Closing it here comes before the member widgets
// are destroyed.
TPageListWindow::~TPageListWindow()
{
    // The work stops before the widgets that show it go.
    list_->Close();
}

void TPageListWindow::BuildMenus()
{
    // Creates a named action with its shortcuts in the menu. The handler is captured by value into
    // the triggered connection.
    auto add = [this](QMenu* menu, const char* name, const QString& caption, const QList<QKeySequence>& keys,
                      std::function<void()> handler) {
        auto* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcuts(keys);
        connect(a, &QAction::triggered, this, [handler] { handler(); });
        return a;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    add(file, "actNewFolder", QStringLiteral("フォルダから新規…"), {}, [this] { mnNewFolderClick(); });
    add(file, "actNewQueue", QStringLiteral("メイン画面の画像から新規…"), {}, [this] { mnNewQueueClick(); });
    add(file, "actOpen", QStringLiteral("開く…"), {QKeySequence::Open}, [this] { mnOpenClick(); });
    // The save result only matters to AskToSave, so the menu discards it.
    actSave = add(file, "actSave", QStringLiteral("保存"), {QKeySequence::Save}, [this] { (void)mnSaveClick(); });
    file->addSeparator();
    actExport = add(file, "actExport", QStringLiteral("書き出し…"), {QKeySequence(Qt::CTRL | Qt::Key_E)},
                    [this] { mnExportClick(); });
    actExportBook =
        add(file, "actExportBook", QStringLiteral("本のファイルに書き出し…"), {}, [this] { mnExportBookClick(); });
    file->addSeparator();
    add(file, "actClose", QStringLiteral("閉じる"), {QKeySequence::Close}, [this] { close(); });

    QMenu* edit = menuBar()->addMenu(QStringLiteral("編集(&E)"));
    actUndo = add(edit, "actUndo", QStringLiteral("元に戻す"), {QKeySequence(Qt::CTRL | Qt::Key_Z)},
                  [this] { mnUndoClick(); });
    actRedo = add(edit, "actRedo", QStringLiteral("やり直し"),
                  {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
                  [this] { mnRedoClick(); });
    edit->addSeparator();
    add(edit, "actSelectAll", QStringLiteral("すべて選択"), {QKeySequence::SelectAll}, [this] { view_->selectAll(); });
    add(edit, "actOnlyToLook", QStringLiteral("要確認だけ"), {QKeySequence(Qt::CTRL | Qt::Key_F)},
        [this] { onlyToLook_->toggle(); });
    // HistoryChanged returns early while actUndo is null. This call, made once the actions exist,
    // sets their first enabled state and text.
    HistoryChanged();
}

// ---------------------------------------------------------------------------
// The volume

bool TPageListWindow::AskToSave()
{
    // Nothing to lose means the caller may go on. Otherwise Yes proceeds only if the save
    // succeeds, No proceeds without saving, and Cancel or a closed prompt stops.
    if (!list_->IsOpen() || !list_->Modified())
        return true;
    const TModalResult r = prompter_.Message(this, TMsgKind::Confirmation,
                                             QStringLiteral("ボリュームの判定が変更されています。保存しますか？"),
                                             mbYes | mbNo | mbCancel);
    if (r == TModalResult::Yes)
        return mnSaveClick();
    return r == TModalResult::No;
}

void TPageListWindow::RefuseVolume(const QString& path, const EVolumeError& e)
{
    // The exception text goes under the chosen sentence as detail. For a Damaged file, a line
    // number above 0 is also shown.
    const QString detail = QString::fromUtf8(e.what());
    QString text;
    switch (e.fault) {
    case TVolumeFault::Unreadable:
        text = QStringLiteral("ボリュームファイルを読めません。");
        break;
    case TVolumeFault::NotVolume:
        text = QStringLiteral("ボリュームファイルではありません。");
        break;
    case TVolumeFault::Damaged:
        text = e.line > 0 ? QStringLiteral("ボリュームファイルが壊れています（%1 行目）。").arg(e.line)
                          : QStringLiteral("ボリュームファイルが壊れています。");
        break;
    case TVolumeFault::Older:
        text = QStringLiteral("古い形式のボリュームファイルです。この版の Korvane では開けません。");
        break;
    case TVolumeFault::Newer:
        text = QStringLiteral("新しい版の Korvane で書かれたボリュームファイルです。この版では開けません。"
                              "新しい版の Korvane で開いてください。");
        break;
    case TVolumeFault::Other:
        text = QStringLiteral("ボリュームを開けません。");
        break;
    }
    prompter_.Message(this, TMsgKind::Error,
                      text + QStringLiteral("\n%1\n\n詳しく: %2").arg(QDir::toNativeSeparators(path), detail), mbOK);
}

bool TPageListWindow::OpenVolume(const QString& path)
{
    // The file and its recipe are read before asking to save the current volume. A broken file is
    // then refused without a save prompt, and the open volume stays untouched.
    TVolume v;
    try {
        v = TVolume::Load(path);
        (void)v.Recipe();
    } catch (const EVolumeError& e) {
        RefuseVolume(path, e);
        return false;
    }
    if (!AskToSave())
        return false;
    try {
        // Opening can still refuse the volume after it loaded, so it gets the same refusal
        // handling.
        list_->Open(std::move(v), path);
    } catch (const EVolumeError& e) {
        RefuseVolume(path, e);
        return false;
    }
    settings_.Write(QString::fromLatin1(kVolumeDirKey), QFileInfo(path).absolutePath());
    // Right-to-left volumes lay the thumbnails out from the right, matching the reading order.
    view_->setLayoutDirection(list_->RightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    UpdateTitle();
    // The first shown page becomes current so the panel has a page to show. Under the filter, that
    // may not be page 1.
    if (model_->rowCount() > 0)
        SelectPages({model_->Pages().front()});
    TellVisible();
    return true;
}

bool TPageListWindow::NewVolume(const QStringList& scans, const QString& name)
{
    if (scans.isEmpty()) {
        prompter_.Message(this, TMsgKind::Warning, QStringLiteral("ページにする画像がありません。"), mbOK);
        return false;
    }
    const TModalResult order = prompter_.Message(this, TMsgKind::Confirmation,
                                                 QStringLiteral("右から左へ読む本ですか？（漫画・縦書きの本など）\n"
                                                                "「はい」: 見開きの右ページが先になります。"),
                                                 mbYes | mbNo | mbCancel);
    // Only Yes or No sets the reading order. Cancel, or any other answer, makes no volume.
    if (order != TModalResult::Yes && order != TModalResult::No)
        return false;
    TBookRecipeOptions o;
    o.rtl = order == TModalResult::Yes;
    // The volume file goes in the folder of the first scan's file. For a page inside a TIFF, PDF
    // or archive, that is the container's folder.
    const QString folder = QFileInfo(FileOf(scans.front())).absolutePath();
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".korvane");
    if (QFileInfo::exists(path)) {
        const TModalResult r = prompter_.Message(
            this, TMsgKind::Confirmation,
            QStringLiteral(
                "%1 は既にあります。新しいボリュームで置き換えますか？\n「いいえ」: そのファイルを開きます。")
                .arg(QDir::toNativeSeparators(path)),
            mbYes | mbNo | mbCancel);
        // No opens the existing file instead, with OpenVolume's own checks and save prompt.
        if (r == TModalResult::No)
            return OpenVolume(path);
        if (r != TModalResult::Yes)
            return false;
    }
    if (!AskToSave())
        return false;
    // The volume is saved before opening, so the list opens it with a path on disk. A failed save
    // leaves the current volume open.
    TVolume v = TVolume::Make(BookRecipeLines(o), scans, folder);
    try {
        v.Save(path);
    } catch (const std::exception& e) {
        prompter_.Message(this, TMsgKind::Error,
                          QStringLiteral("ボリュームファイルを保存できません。\n%1").arg(QString::fromUtf8(e.what())),
                          mbOK);
        return false;
    }
    list_->Open(std::move(v), path);
    view_->setLayoutDirection(o.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    UpdateTitle();
    if (model_->rowCount() > 0)
        SelectPages({model_->Pages().front()});
    TellVisible();
    return true;
}

void TPageListWindow::mnOpenClick()
{
    const QStringList files = prompter_.OpenFiles(this, settings_.Read(QString::fromLatin1(kVolumeDirKey)),
                                                  QString::fromUtf8(kVolumeFilter), false);
    // Only the first file chosen is opened.
    if (!files.isEmpty())
        (void)OpenVolume(files.front());
}

void TPageListWindow::mnNewFolderClick()
{
    const QString folder = prompter_.SelectFolder(this, settings_.Read(QStringLiteral("IniDir")));
    if (folder.isEmpty())
        return;
    std::vector<TPageReport> failures;
    QStringList scans;
    // The folder's inputs are expanded into scan sources. The volume is named after the folder
    // itself.
    for (const TRunItem& item : ExpandInputs({folder}, failures))
        scans.append(item.source);
    (void)NewVolume(scans, QDir(folder).dirName());
}

void TPageListWindow::mnNewQueueClick()
{
    // An empty queue reaches NewVolume with no name, and NewVolume warns and stops there.
    const QStringList scans = owner_.QueueFiles();
    (void)NewVolume(scans, scans.isEmpty() ? QString() : QFileInfo(FileOf(scans.front())).dir().dirName());
}

bool TPageListWindow::mnSaveClick()
{
    // With no volume open there is nothing to save, and true lets AskToSave and closing go on.
    if (!list_->IsOpen())
        return true;
    try {
        list_->Save();
    } catch (const std::exception& e) {
        prompter_.Message(this, TMsgKind::Error,
                          QStringLiteral("ボリュームファイルを保存できません。\n%1").arg(QString::fromUtf8(e.what())),
                          mbOK);
        return false;
    }
    status_->setText(QStringLiteral("%1 に保存しました").arg(QFileInfo(list_->Path()).fileName()));
    return true;
}

void TPageListWindow::mnExportClick()
{
    if (!list_->IsOpen() || list_->Exporting())
        return;
    const QString folder = prompter_.SelectFolder(this, list_->Volume().folder);
    if (folder.isEmpty())
        return;
    bool replace = false;
    // The user is asked only when the export would overwrite existing files. The answer is passed
    // on as the replace flag.
    if (list_->ExportWouldReplace(folder)) {
        if (prompter_.Message(
                this, TMsgKind::Confirmation,
                QStringLiteral("書き出し先に同じ名前のファイル（0001.png など）があります。置き換えますか？"),
                mbYes | mbNo) != TModalResult::Yes)
            return;
        replace = true;
    }
    // When the list does not start an export, no progress dialog is shown.
    if (!list_->StartExport(folder, replace))
        return;
    ShowExportProgress();
}

void TPageListWindow::mnExportBookClick()
{
    if (!list_->IsOpen() || list_->Exporting())
        return;
    const TVolume& v = list_->Volume();
    int filterIndex = 0;
    // The suggested name is the volume file's base name with .cbz, in the volume's folder.
    const QString path =
        prompter_.SaveFile(this, v.folder + QLatin1Char('/') + QFileInfo(list_->Path()).completeBaseName() + ".cbz",
                           QStringLiteral("本 (*.cbz *.epub *.pdf *.tif)"), filterIndex);
    if (path.isEmpty())
        return;
    bool replace = false;
    if (QFileInfo::exists(path)) {
        if (prompter_.Message(this, TMsgKind::Confirmation,
                              QStringLiteral("%1 は既にあります。置き換えますか？").arg(QDir::toNativeSeparators(path)),
                              mbYes | mbNo) != TModalResult::Yes)
            return;
        replace = true;
    }
    try {
        // Starting a book export may throw as well as refuse. A throw is reported, and a refusal
        // silently returns.
        if (!list_->StartExportBook(path, replace))
            return;
    } catch (const std::exception& e) {
        prompter_.Message(this, TMsgKind::Error,
                          QStringLiteral("書き出せません。\n%1").arg(QString::fromUtf8(e.what())), mbOK);
        return;
    }
    ShowExportProgress();
}

void TPageListWindow::ShowExportProgress()
{
    // The dialog ranges over all pages and appears at once. Auto close and auto reset are off, so
    // it stays until ExportChanged reports the end and deletes it. Cancel only asks the list to
    // stop.
    exportProgress_ =
        new QProgressDialog(QStringLiteral("書き出し中…"), QStringLiteral("中止"), 0, list_->Count(), this);
    exportProgress_->setObjectName(QStringLiteral("dlgExport"));
    exportProgress_->setWindowTitle(QStringLiteral("書き出し"));
    exportProgress_->setMinimumDuration(0);
    exportProgress_->setAutoClose(false);
    exportProgress_->setAutoReset(false);
    connect(exportProgress_, &QProgressDialog::canceled, this, [this] { list_->CancelExport(); });
    exportProgress_->show();
}

void TPageListWindow::mnUndoClick()
{
    list_->Undo();
}

void TPageListWindow::mnRedoClick()
{
    list_->Redo();
}

// ---------------------------------------------------------------------------
// Decisions

std::vector<int> TPageListWindow::ShownPages() const
{
    return model_->Pages();
}

std::vector<int> TPageListWindow::SelectedPages() const
{
    std::vector<int> out;
    // Page numbers come from PageRole, not from rows, and are sorted ascending whatever order the
    // view returns them in.
    for (const QModelIndex& i : view_->selectionModel()->selectedIndexes())
        out.push_back(i.data(TPageListModel::PageRole).toInt());
    std::sort(out.begin(), out.end());
    return out;
}

int TPageListWindow::CurrentPage() const
{
    const QModelIndex i = view_->currentIndex();
    return i.isValid() ? i.data(TPageListModel::PageRole).toInt() : -1;
}

void TPageListWindow::SelectPages(const std::vector<int>& pages)
{
    QItemSelection selection;
    QModelIndex first;
    // Pages not shown under the filter are skipped. The first shown one becomes current without
    // changing the selection, and then the selection is replaced wholesale. An empty or all-hidden
    // list clears the selection and leaves the current index as it was.
    for (const int p : pages) {
        const int row = model_->RowOf(p);
        if (row < 0)
            continue;
        const QModelIndex i = model_->index(row);
        if (!first.isValid())
            first = i;
        selection.select(i, i);
    }
    if (first.isValid())
        view_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    UpdatePanel();
}

void TPageListWindow::ApplyClick()
{
    const int current = CurrentPage();
    const std::vector<TDecisionEdit> edits = panel_->Edits();
    // Nothing is applied without a current page or at least one changed row.
    if (current < 0 || edits.empty())
        return;
    std::vector<int> selection = SelectedPages();
    // With no selection, the current page alone stands for it when the range is worked out.
    if (selection.empty())
        selection = {current};
    const TApplyRange range = panel_->Range();
    // The range chosen in the panel is turned into page numbers from the selection, the current
    // page and the volume's page count.
    const std::vector<int> pages = TPageList::RangePages(range, selection, current, list_->Count());
    QStringList steps;
    for (const TDecisionEdit& e : edits)
        steps.append(e.step);
    // The undo label names the changed steps, joined, followed by the range box's text.
    const QString label = QStringLiteral("%1（%2）").arg(steps.join(QStringLiteral("、")), range_->currentText());
    try {
        // Apply returns false when no page's decisions actually changed. The status bar says so,
        // and no error is shown.
        if (!list_->Apply(pages, edits, label))
            status_->setText(QStringLiteral("変わったページはありません"));
    } catch (const EDecisionFormat& e) {
        prompter_.Message(this, TMsgKind::Error,
                          QStringLiteral("この判定は使えません。\n%1").arg(QString::fromUtf8(e.what())), mbOK);
    }
    // Showing the page again forgets the panel's changed rows, so a second Apply does not repeat
    // them.
    UpdatePanel();
}

void TPageListWindow::OpenInMainClick()
{
    const int page = CurrentPage();
    if (page < 0)
        return;
    const TVolume& v = list_->Volume();
    QStringList decided;
    // Each given decision is written as optional "part:" then step and its words. These lines are
    // joined into the text passed along with the scan's path.
    for (const TGivenDecision& d : v.pages[std::size_t(page)].given)
        decided.append((d.part.isEmpty() ? QString() : d.part + QLatin1Char(':')) + d.step + QLatin1Char(' ') +
                       d.words.join(QLatin1Char(' ')));
    const QString about =
        QStringLiteral("ページ一覧 %1/%2 ページ: %3")
            .arg(page + 1)
            .arg(list_->Count())
            .arg(decided.isEmpty() ? QStringLiteral("判定はすべて自動") : decided.join(QStringLiteral("、")));
    if (!owner_.OpenInMainWindow(v.SourcePath(page), about))
        status_->setText(QStringLiteral("メイン画面で開けませんでした"));
}

void TPageListWindow::TakeEditsClick()
{
    const int page = CurrentPage();
    if (page < 0)
        return;
    std::vector<TPageEdit> edits;
    bool exact = false;
    // The main window must be showing this page's scan. Otherwise there are no edits to take, and
    // the user is told how to get them there.
    if (!owner_.EditsInMainWindow(list_->Volume().SourcePath(page), edits, exact)) {
        prompter_.Message(
            this, TMsgKind::Information,
            QStringLiteral(
                "メイン画面にこのページのスキャンが表示されていません。\n"
                "ページをダブルクリックしてメイン画面で開き、トリミング・傾き補正・分割をしてから取り込んでください。"),
            mbOK);
        return;
    }
    // The main window's edits are turned into recipe decisions. What cannot be expressed comes
    // back in refused, and a sentence per decision comes back in said.
    const TEditsAsDecisions d = EditsAsDecisions(list_->Volume().recipe, edits, list_->RightToLeft(), exact);
    if (d.edits.empty()) {
        prompter_.Message(this, TMsgKind::Information,
                          d.refused.isEmpty()
                              ? QStringLiteral("メイン画面ではまだトリミング・傾き補正・分割をしていません。")
                              : QStringLiteral("取り込めません: ") + d.refused,
                          mbOK);
        return;
    }
    // The decisions are listed, with any refused part, and confirmed before they are applied to
    // the current page only.
    QString text = QStringLiteral("%1 ページの判定を次のようにします。\n\n").arg(page + 1);
    for (const QString& s : d.said)
        text += QStringLiteral("・") + s + QLatin1Char('\n');
    if (!d.refused.isEmpty())
        text += QStringLiteral("\n取り込めないもの: ") + d.refused + QLatin1Char('\n');
    text += QStringLiteral("\nよろしいですか？");
    if (prompter_.Message(this, TMsgKind::Confirmation, text, mbYes | mbNo) != TModalResult::Yes)
        return;
    try {
        list_->Apply({page}, d.edits, QStringLiteral("メイン画面の編集"));
    } catch (const EDecisionFormat& e) {
        prompter_.Message(this, TMsgKind::Error,
                          QStringLiteral("この判定は使えません。\n%1").arg(QString::fromUtf8(e.what())), mbOK);
    }
    UpdatePanel();
}

// ---------------------------------------------------------------------------
// Showing

void TPageListWindow::UpdateTitle()
{
    QString title = QStringLiteral("ページ一覧");
    // A leading asterisk marks unsaved changes. A volume with no path is shown as unsaved.
    if (list_->IsOpen())
        title = QStringLiteral("%1%2 - ページ一覧")
                    .arg(list_->Modified() ? QStringLiteral("*") : QString(),
                         list_->Path().isEmpty() ? QStringLiteral("（未保存）") : QFileInfo(list_->Path()).fileName());
    setWindowTitle(title);
    actSave->setEnabled(list_->IsOpen());
    // Both export actions stay disabled while an export runs, since the export handlers refuse a
    // second one.
    actExport->setEnabled(list_->IsOpen() && !list_->Exporting());
    actExportBook->setEnabled(list_->IsOpen() && !list_->Exporting());
}

void TPageListWindow::UpdatePanel()
{
    panel_->Show(*list_, CurrentPage());
}

void TPageListWindow::UpdateSummary()
{
    if (!list_->IsOpen()) {
        summary_->setText(QStringLiteral("「ファイル」→「開く」でボリュームを開くか、フォルダから新しく作ります"));
        return;
    }
    int toLook = 0;
    // NeedsLook's bool adds as 0 or 1, counting over every page whether or not the filter hides
    // it.
    for (int p = 0; p < list_->Count(); ++p)
        toLook += list_->NeedsLook(p);
    summary_->setText(QStringLiteral("%1 ページ、要確認 %2 ページ%3")
                          .arg(list_->Count())
                          .arg(toLook)
                          .arg(list_->RightToLeft() ? QStringLiteral("（右から左へ）") : QString()));
}

void TPageListWindow::TellVisible()
{
    std::set<int> shown;
    const QRect area = view_->viewport()->rect();
    const QSize grid = view_->gridSize();
    // Probes the centre of each grid cell across the viewport, plus one extra column and row for
    // cells cut by the edges. Points are clamped inside: with a 700-pixel-wide viewport and a
    // 168-pixel grid, x runs 84, 252, 420, 588, then 756, which is clamped to 698. The set drops
    // duplicates and sorts the pages.
    for (int y = area.top() + grid.height() / 2; y < area.bottom() + grid.height(); y += grid.height())
        for (int x = area.left() + grid.width() / 2; x < area.right() + grid.width(); x += grid.width()) {
            const QModelIndex i = view_->indexAt(QPoint(std::min(x, area.right() - 1), std::min(y, area.bottom() - 1)));
            if (i.isValid())
                shown.insert(i.data(TPageListModel::PageRole).toInt());
        }
    list_->SetVisible({shown.begin(), shown.end()});
}

QString TPageListWindow::StatusText() const
{
    return status_->text();
}

void TPageListWindow::closeEvent(QCloseEvent* e)
{
    if (!AskToSave()) {
        e->ignore();
        return;
    }
    // A running export is cancelled before the list is closed.
    if (exportProgress_)
        list_->CancelExport();
    list_->Close();
    // The window object lives on after closing, so its title and summary are reset to the
    // no-volume state.
    UpdateTitle();
    UpdateSummary();
    e->accept();
}

// ---------------------------------------------------------------------------
// The page list's notices

void TPageListWindow::PageShown(int page)
{
    model_->PageShown(page);
    // The panel is redrawn only when the changed page is the current one.
    if (page == CurrentPage())
        UpdatePanel();
}

void TPageListWindow::PagesChanged()
{
    const std::vector<int> selected = SelectedPages();
    const int current = CurrentPage();
    const std::size_t rows = model_->Pages().size();
    model_->Refresh();
    // Only a change in the row count restores the selection. The current page is put first so
    // SelectPages makes it current again, and a page now hidden is skipped.
    if (model_->Pages().size() != rows) {
        std::vector<int> keep = selected;
        if (current >= 0)
            keep.insert(keep.begin(), current);
        SelectPages(keep);
    }
    UpdatePanel();
    UpdateSummary();
    UpdateTitle();
}

void TPageListWindow::HistoryChanged()
{
    if (!actUndo)
        return;
    actUndo->setEnabled(list_->CanUndo());
    actRedo->setEnabled(list_->CanRedo());
    // The menu captions carry the list's labels for the steps to be undone and redone.
    actUndo->setText(list_->CanUndo() ? QStringLiteral("元に戻す: ") + list_->UndoLabel() : QStringLiteral("元に戻す"));
    actRedo->setText(list_->CanRedo() ? QStringLiteral("やり直し: ") + list_->RedoLabel() : QStringLiteral("やり直し"));
    UpdateTitle();
}

void TPageListWindow::WorkChanged(int, const QString& text)
{
    workText_ = text;
    // Empty work text with a volume open means every page has been made. With no volume open, the
    // status is cleared.
    status_->setText(text.isEmpty() && list_->IsOpen() ? QStringLiteral("すべてのページを作成しました") : text);
}

void TPageListWindow::ExportChanged(int done, int total, bool finished, const QString& message)
{
    if (exportProgress_) {
        exportProgress_->setMaximum(total);
        exportProgress_->setValue(done);
    }
    // Until the export finishes, only the progress dialog's maximum and value are updated.
    if (!finished)
        return;
    if (exportProgress_) {
        // deleteLater waits until control returns to the event loop, in case this notice arrives
        // from within the dialog's own signal. Clearing the pointer marks that no export is shown.
        exportProgress_->deleteLater();
        exportProgress_ = nullptr;
    }
    UpdateTitle();
    // The status bar takes the first line of the final message, and the full message goes in the
    // information box.
    status_->setText(message.section(QLatin1Char('\n'), 0, 0));
    prompter_.Message(this, TMsgKind::Information, message, mbOK);
}

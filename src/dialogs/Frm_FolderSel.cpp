/*
 * Lets the user walk the file system to one folder and hands it back. The constructor lists the
 * mounted roots in the combo and shows the process's current folder. MoveTo is the one step that
 * changes dir_, refills the list and syncs the combo, and every move (list activation, combo pick,
 * new folder, Prepare) goes through it. result_ is set only by OK and cleared by Cancel, Escape or
 * the window's close, and SelectFolder returns it after exec.
 */
#include "dialogs/Frm_FolderSel.h"

#include "dialogs/DialogSupport.h"
#include "dialogs/Prompter.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>

namespace
{

// An absolute, clean folder name: no trailing "/" except the root.
QString CleanFolder(const QString& path)
{
    // absoluteFilePath resolves a relative name against the current folder, and cleanPath drops
    // "." and ".." parts and a trailing "/", so "/home/a/../b/" becomes "/home/b".
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The mount point a folder lies on (the longest root that contains it).
QString RootOf(const QString& folder, const QStringList& roots)
{
    // Starts at "/" so that a folder under no other listed root still gets the root. Testing r +
    // "/" keeps "/mnt/database" from matching the root "/mnt/data". With roots "/", "/mnt" and
    // "/mnt/data", the folder "/mnt/data/x" gives "/mnt/data".
    QString best = QStringLiteral("/");
    for (const QString& r : roots) {
        const bool inside = r == QLatin1String("/") || folder == r || folder.startsWith(r + QLatin1Char('/'));
        if (inside && r.size() > best.size())
            best = r;
    }
    return best;
}

} // namespace

TFrm_FolderSel::TFrm_FolderSel(TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), prompter_(prompter)
{
    setObjectName(QStringLiteral("Frm_FolderSel"));
    setWindowTitle(QStringLiteral("フォルダの指定"));
    setFont(DialogFont(12));
    setFixedSize(232, 264);

    lbl_Dir = new QLabel(this);
    lbl_Dir->setObjectName(QStringLiteral("lbl_Dir"));
    lbl_Dir->setGeometry(8, 8, 216, 16);

    DrCombo = new QComboBox(this);
    DrCombo->setObjectName(QStringLiteral("DrCombo"));
    DrCombo->setGeometry(8, 28, 145, 22);

    btn_NewFolder = new QPushButton(QStringLiteral("新規ﾌｫﾙﾀﾞ"), this);
    btn_NewFolder->setObjectName(QStringLiteral("btn_NewFolder"));
    btn_NewFolder->setGeometry(156, 28, 68, 22);
    btn_NewFolder->setAutoDefault(false);

    DirLisBox = new QListWidget(this);
    DirLisBox->setObjectName(QStringLiteral("DirLisBox"));
    DirLisBox->setGeometry(8, 56, 216, 168);

    btn_OK = new QPushButton(QStringLiteral("OK"), this);
    btn_OK->setObjectName(QStringLiteral("btn_OK"));
    btn_OK->setGeometry(40, 232, 81, 25);
    btn_OK->setAutoDefault(false);
    Btn_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Btn_Cancel->setObjectName(QStringLiteral("Btn_Cancel"));
    Btn_Cancel->setGeometry(136, 232, 81, 25);
    Btn_Cancel->setAutoDefault(false);

    connect(btn_OK, &QPushButton::clicked, this, &TFrm_FolderSel::btn_OKClick);
    connect(Btn_Cancel, &QPushButton::clicked, this, &TFrm_FolderSel::Btn_CancelClick);
    connect(btn_NewFolder, &QPushButton::clicked, this, &TFrm_FolderSel::btn_NewFolderClick);
    connect(DirLisBox, &QListWidget::itemActivated, this, &TFrm_FolderSel::DirLisBoxActivated);
    // activated fires only on a user's pick, so MoveTo's own setCurrentIndex does not call back
    // into DrComboChange.
    connect(DrCombo, &QComboBox::activated, this, &TFrm_FolderSel::DrComboChange);

    // The combo must be filled first, because MoveTo looks up the matching root among its items.
    FillDrives();
    MoveTo(QDir::currentPath());
    CenterOnScreen(this);
}

void TFrm_FolderSel::FillDrives()
{
    // "/" goes in first and is kept out of the sort, so it stays item 0; a mount root seen twice
    // is added once.
    QStringList roots{QStringLiteral("/")};
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady())
            continue;
        const QString root = QDir::cleanPath(v.rootPath());
        if (!roots.contains(root))
            roots.append(root);
    }
    std::sort(roots.begin() + 1, roots.end());
    DrCombo->clear();
    DrCombo->addItems(roots);
}

bool TFrm_FolderSel::MoveTo(const QString& folder)
{
    // A failed move leaves dir_, the list and the combo as they were.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    dir_ = CleanFolder(folder);
    lbl_Dir->setText(dir_);
    lbl_Dir->setToolTip(dir_);

    DirLisBox->clear();
    QDir d(dir_);
    if (!d.isRoot())
        DirLisBox->addItem(QStringLiteral(".."));
    const QStringList subs = d.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    DirLisBox->addItems(subs);

    QStringList roots;
    for (int i = 0; i < DrCombo->count(); ++i)
        roots.append(DrCombo->itemText(i));
    const int driveIndex = DrCombo->findText(RootOf(dir_, roots));
    if (driveIndex >= 0)
        DrCombo->setCurrentIndex(driveIndex);
    return true;
}

void TFrm_FolderSel::Prepare(const QString& startFolder)
{
    if (!MoveTo(startFolder))
        MoveTo(QDir::currentPath());
}

QString TFrm_FolderSel::SelectFolder(const QString& startFolder)
{
    Prepare(startFolder);
    exec();
    return result_;
}

void TFrm_FolderSel::DirLisBoxActivated(QListWidgetItem* item)
{
    if (!item)
        return;
    // QFileInfo::path of "/home/a" is "/home", the parent; any other entry is joined under the
    // current folder.
    const QString target =
        item->text() == QLatin1String("..") ? QFileInfo(dir_).path() : QDir(dir_).filePath(item->text());
    // A folder removed meanwhile: show the list as it now stands.
    if (!MoveTo(target))
        MoveTo(dir_);
}

void TFrm_FolderSel::DrComboChange(int index)
{
    MoveTo(DrCombo->itemText(index));
}

void TFrm_FolderSel::btn_OKClick()
{
    result_ = dir_;
    accept();
}

void TFrm_FolderSel::Btn_CancelClick()
{
    result_.clear();
    QDialog::reject();
}

void TFrm_FolderSel::reject()
{
    // Escape or the window's close: the same as Cancel, never a stale result.
    Btn_CancelClick();
}

void TFrm_FolderSel::btn_NewFolderClick()
{
    QString name = QStringLiteral("NewFolder");
    // The prompt is called with the button's top-left in screen coordinates and the suggested name
    // "NewFolder"; if the name is empty after the prompt, nothing is made.
    prompter_.InputString(this, btn_NewFolder->mapToGlobal(QPoint(0, 0)), false, name);
    if (name.isEmpty())
        return;
    QString base = dir_;
    // Trailing slashes are trimmed but a lone "/" is kept, so "x" gives "/x" under the root and
    // "/home/x" under "/home/".
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString path = (base == QLatin1String("/") ? base : base + QLatin1Char('/')) + name;
    // A folder that already has this name is simply entered. A file with this name, or a mkdir
    // that fails, shows the warning and leaves the list where it was.
    if (!QFileInfo(path).isDir()) {
        // One level only: a name whose parent is missing fails like any other.
        if (QFileInfo::exists(path) || !QDir().mkdir(path) || !QFileInfo(path).isDir()) {
            prompter_.Message(this, TMsgKind::Warning, QStringLiteral("フォルダを作成できませんでした"), mbOK);
            return;
        }
    }
    MoveTo(path);
}

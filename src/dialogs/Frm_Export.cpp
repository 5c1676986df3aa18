/*
 * Builds the book export dialog: where the pages come from (those saved this run or a folder), the
 * output file, a title and the reading direction. Prepare fills the controls; every toggle and
 * path edit calls Update, which asks Problem and enables the export button only when there is
 * none. RunDialog checks Problem once more after the modal run before writing the choice. Both
 * browse buttons go through the TPrompter passed in.
 */
#include "dialogs/Frm_Export.h"

#include "dialogs/DialogSupport.h"
#include "formats/BookWriter.h"
#include "platform/FileNames.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// Description and pattern pairs, four entries in the order of kExtensions; BrowseOutput maps a
// 1-based entry number to the extension.
const char* const TFrm_Export::kBookFilter =
    "CBZ (*.cbz)|*.cbz|EPUB (*.epub)|*.epub|PDF (*.pdf)|*.pdf|TIFF (*.tif)|*.tif";

namespace
{

const char* const kExtensions[] = {".cbz", ".epub", ".pdf", ".tif"};

} // namespace

TFrm_Export::TFrm_Export(TPrompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("Frm_Export"));
    setWindowTitle(QStringLiteral("書き出し"));
    setFont(DialogFont(12));

    auto* grid = new QGridLayout;
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("ページ"), this), row, 0);
    rdb_Saved = new QRadioButton(this);
    rdb_Saved->setObjectName(QStringLiteral("rdb_Saved"));
    grid->addWidget(rdb_Saved, row++, 1, 1, 2);
    rdb_Folder = new QRadioButton(QStringLiteral("フォルダのページ"), this);
    rdb_Folder->setObjectName(QStringLiteral("rdb_Folder"));
    grid->addWidget(rdb_Folder, row++, 1, 1, 2);
    auto* group = new QButtonGroup(this);
    group->addButton(rdb_Saved);
    group->addButton(rdb_Folder);
    ed_Folder = new QLineEdit(this);
    ed_Folder->setObjectName(QStringLiteral("ed_Folder"));
    ed_Folder->setMinimumWidth(360);
    grid->addWidget(ed_Folder, row, 1);
    btn_Folder = new QPushButton(QStringLiteral("参照…"), this);
    btn_Folder->setObjectName(QStringLiteral("btn_Folder"));
    grid->addWidget(btn_Folder, row++, 2);

    grid->addWidget(new QLabel(QStringLiteral("書き出すファイル"), this), row, 0);
    ed_Output = new QLineEdit(this);
    ed_Output->setObjectName(QStringLiteral("ed_Output"));
    ed_Output->setPlaceholderText(QStringLiteral("本.cbz / 本.epub / 本.pdf / 本.tif"));
    grid->addWidget(ed_Output, row, 1);
    btn_Output = new QPushButton(QStringLiteral("参照…"), this);
    btn_Output->setObjectName(QStringLiteral("btn_Output"));
    grid->addWidget(btn_Output, row++, 2);

    grid->addWidget(new QLabel(QStringLiteral("題名"), this), row, 0);
    ed_Title = new QLineEdit(this);
    ed_Title->setObjectName(QStringLiteral("ed_Title"));
    ed_Title->setPlaceholderText(QStringLiteral("（ファイル名）"));
    grid->addWidget(ed_Title, row++, 1, 1, 2);

    chk_Rtl = new QCheckBox(QStringLiteral("右から左へ読む（漫画）"), this);
    chk_Rtl->setObjectName(QStringLiteral("chk_Rtl"));
    grid->addWidget(chk_Rtl, row++, 1, 1, 2);

    lbl_Problem = new QLabel(this);
    lbl_Problem->setObjectName(QStringLiteral("lbl_Problem"));
    lbl_Problem->setStyleSheet(QStringLiteral("color: #a00000"));

    auto* buttons = new QDialogButtonBox(this);
    btn_Ok = buttons->addButton(QStringLiteral("書き出す"), QDialogButtonBox::AcceptRole);
    btn_Ok->setObjectName(QStringLiteral("btn_Ok"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btn_Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(lbl_Problem);
    layout->addWidget(buttons);

    for (QRadioButton* r : {rdb_Saved, rdb_Folder})
        connect(r, &QRadioButton::toggled, this, [this] { Update(); });
    for (QLineEdit* e : {ed_Folder, ed_Output})
        connect(e, &QLineEdit::textChanged, this, [this] { Update(); });
    connect(btn_Folder, &QPushButton::clicked, this, [this] { BrowseFolder(); });
    connect(btn_Output, &QPushButton::clicked, this, [this] { BrowseOutput(); });
}

void TFrm_Export::Prepare(const TExportChoice& choice)
{
    // Kept apart because no control holds the count, and Choice must return it.
    savedPages_ = choice.savedPages;
    rdb_Saved->setText(QStringLiteral("この実行で保存したページ（%1 枚）").arg(choice.savedPages));
    rdb_Saved->setEnabled(choice.savedPages > 0);
    (choice.fromSaved && choice.savedPages > 0 ? rdb_Saved : rdb_Folder)->setChecked(true);
    ed_Folder->setText(choice.folder);
    ed_Output->setText(choice.output);
    ed_Title->setText(choice.title);
    chk_Rtl->setChecked(choice.rtl);
    Update();
}

TExportChoice TFrm_Export::Choice() const
{
    TExportChoice c;
    c.savedPages = savedPages_;
    c.fromSaved = rdb_Saved->isChecked();
    // Paths and title are trimmed, so text of only spaces reads as empty.
    c.folder = ed_Folder->text().trimmed();
    c.output = ed_Output->text().trimmed();
    c.title = ed_Title->text().trimmed();
    c.rtl = chk_Rtl->isChecked();
    return c;
}

QString TFrm_Export::Problem() const
{
    // The checks run in order and the first failing one is shown; an empty string means the choice
    // can be exported.
    const TExportChoice c = Choice();
    if (c.fromSaved && c.savedPages < 1)
        return QStringLiteral("この実行で保存したページはまだありません");
    if (!c.fromSaved && !IsFolderPath(c.folder))
        return QStringLiteral("ページのフォルダを指定して下さい");
    if (c.output.isEmpty())
        return QStringLiteral("書き出すファイルを指定して下さい");
    // The name must end in one of the four book extensions, whatever case is typed.
    if (!BookKindOf(c.output))
        return QStringLiteral("ファイル名は .cbz .epub .pdf .tif のいずれかで終えて下さい");
    if (IsFolderPath(c.output))
        return QStringLiteral("書き出すファイルにフォルダは指定できません");
    return {};
}

void TFrm_Export::Update()
{
    const bool folder = rdb_Folder->isChecked();
    // The folder field and its button are usable only while the folder is the page source.
    ed_Folder->setEnabled(folder);
    btn_Folder->setEnabled(folder);
    const QString problem = Problem();
    lbl_Problem->setText(problem);
    btn_Ok->setEnabled(problem.isEmpty());
}

void TFrm_Export::BrowseFolder()
{
    const QString chosen = prompter_.SelectFolder(this, ed_Folder->text());
    if (!chosen.isEmpty())
        ed_Folder->setText(chosen);
}

void TFrm_Export::BrowseOutput()
{
    // Starts the file dialog on the entry matching the typed extension: "本.pdf" gives 3, an
    // unknown extension the CBZ entry.
    int index = 1;
    const QString current = ed_Output->text().trimmed();
    const QString ext = QFileInfo(current).suffix().toLower();
    for (int i = 0; i < 4; ++i)
        if (QLatin1Char('.') + ext == QLatin1String(kExtensions[i]))
            index = i + 1;
    QString chosen = prompter_.SaveFile(this, current, QString::fromUtf8(kBookFilter), index);
    if (chosen.isEmpty())
        return;
    // Outside 1..4 the entry number falls back to the CBZ entry.
    if (index < 1 || index > 4)
        index = 1;
    // The entry chosen names the kind, whatever extension was typed.
    const QString want = QString::fromLatin1(kExtensions[index - 1]);
    if (!chosen.endsWith(want, Qt::CaseInsensitive)) {
        const QFileInfo info(chosen);
        // A bare name with no folder part stays bare instead of gaining "./".
        const QString folder = info.path() == QLatin1String(".") && !chosen.contains(QLatin1Char('/'))
                                   ? QString()
                                   : info.path() + QLatin1Char('/');
        // A name already ending in another book extension has it replaced: "out/book.pdf" with the
        // CBZ entry becomes "out/book.cbz", while "book.txt" becomes "book.txt.cbz".
        chosen = folder + (BookKindOf(chosen) ? info.completeBaseName() : info.fileName()) + want;
    }
    ed_Output->setText(chosen);
}

bool TFrm_Export::RunDialog(TExportChoice& choice)
{
    Prepare(choice);
    // choice is written only when the dialog is accepted and Problem still finds nothing.
    if (exec() != QDialog::Accepted || !Problem().isEmpty())
        return false;
    choice = Choice();
    return true;
}

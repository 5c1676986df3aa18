/*
 * Edits a recipe held as one editable list row per recipe line. RunDialog loads the text into the
 * list, runs the dialog modally and, on acceptance, returns the rows joined back into text
 * together with path_. Rows come from the chosen operation plus the typed arguments, or are edited
 * in place, moved, removed, or loaded from and saved to files. Validate parses the joined text; a
 * failure is translated by JapaneseError, shown in lbl_Error and its line selected. Run accepts
 * only when Validate passes. path_ names the current recipe file and labels parse messages.
 */
#include "dialogs/Frm_Batch.h"

#include "pipeline/Recipe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// Shared by the open and save file dialogs; SaveRecipe's added ".recipe" extension matches the
// first pattern.
const char* const kRecipeFilter = "レシピ (*.recipe *.txt);;すべてのファイル (*)";

QPushButton* Button(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // With auto-default off, focus on these buttons never makes them the default, so Enter keeps
    // going to btn_Run.
    b->setAutoDefault(false);
    return b;
}

} // namespace

TFrm_Batch::TFrm_Batch(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Frm_Batch"));
    setWindowTitle(QStringLiteral("一括処理"));
    setModal(true);

    lst_Steps = new QListWidget(this);
    lst_Steps->setObjectName(QStringLiteral("lst_Steps"));
    lst_Steps->setMinimumSize(420, 180);

    cmb_Op = new QComboBox(this);
    cmb_Op->setObjectName(QStringLiteral("cmb_Op"));
    std::vector<const TOperation*> ops;
    for (const TOperation& e : OperationRegistry())
        ops.push_back(&e);
    std::sort(ops.begin(), ops.end(), [](const TOperation* a, const TOperation* b) { return a->name < b->name; });
    // The combo lists operations by name; each item's data is the hint, or the usage when there is
    // no hint, and OpChosen shows it.
    for (const TOperation* e : ops)
        cmb_Op->addItem(e->name, e->hint.isEmpty() ? e->usage : e->hint);
    ed_Args = new QLineEdit(this);
    ed_Args->setObjectName(QStringLiteral("ed_Args"));
    // Hints and errors wrap within the dialog's width instead of widening it.
    const auto wrapping = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setWordWrap(true);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        return l;
    };
    lbl_Usage = wrapping("lbl_Usage");
    lbl_Error = wrapping("lbl_Error");
    lbl_Error->setStyleSheet(QStringLiteral("color: #c00000"));
    lbl_Pages = wrapping("lbl_Pages");
    chk_Current = new QCheckBox(QStringLiteral("表示中のページも処理する"), this);
    chk_Current->setObjectName(QStringLiteral("chk_Current"));
    // Hidden until the longer RunDialog overload offers the page on screen.
    chk_Current->setVisible(false);

    btn_Add = Button(this, "btn_Add", QStringLiteral("追加"));
    btn_Replace = Button(this, "btn_Replace", QStringLiteral("変更"));
    btn_Remove = Button(this, "btn_Remove", QStringLiteral("削除"));
    btn_Up = Button(this, "btn_Up", QStringLiteral("上へ"));
    btn_Down = Button(this, "btn_Down", QStringLiteral("下へ"));
    btn_Open = Button(this, "btn_Open", QStringLiteral("開く…"));
    btn_SaveRecipe = Button(this, "btn_SaveRecipe", QStringLiteral("保存…"));
    btn_Run = Button(this, "btn_Run", QStringLiteral("実行"));
    btn_Run->setDefault(true);
    btn_Cancel = Button(this, "btn_Cancel", QStringLiteral("キャンセル"));
    btn_Levels = Button(this, "btn_Levels", QStringLiteral("現在のレベル補正を追加"));
    btn_Levels->setVisible(false);

    auto* side = new QVBoxLayout;
    for (QPushButton* b : {btn_Remove, btn_Up, btn_Down, btn_Open, btn_SaveRecipe, btn_Levels})
        side->addWidget(b);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(lst_Steps, 1);
    top->addLayout(side);
    auto* edit = new QHBoxLayout;
    edit->addWidget(cmb_Op);
    edit->addWidget(ed_Args, 1);
    edit->addWidget(btn_Add);
    edit->addWidget(btn_Replace);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(chk_Current);
    bottom->addStretch();
    bottom->addWidget(btn_Run);
    bottom->addWidget(btn_Cancel);
    auto* all = new QVBoxLayout(this);
    all->addWidget(lbl_Pages);
    all->addLayout(top, 1);
    all->addLayout(edit);
    all->addWidget(lbl_Usage);
    all->addWidget(lbl_Error);
    all->addLayout(bottom);

    connect(cmb_Op, &QComboBox::currentIndexChanged, this, [this] { OpChosen(); });
    connect(lst_Steps, &QListWidget::currentRowChanged, this, [this] { StepSelected(); });
    connect(btn_Add, &QPushButton::clicked, this, [this] { AddStep(); });
    connect(btn_Replace, &QPushButton::clicked, this, [this] { ReplaceStep(); });
    connect(btn_Remove, &QPushButton::clicked, this, [this] { RemoveStep(); });
    connect(btn_Up, &QPushButton::clicked, this, [this] { MoveStep(-1); });
    connect(btn_Down, &QPushButton::clicked, this, [this] { MoveStep(+1); });
    connect(btn_Levels, &QPushButton::clicked, this, [this] { AddLevelsLine(); });
    // A shown mistake goes as soon as the recipe is mended.
    const auto recheck = [this] {
        if (!ErrorText().isEmpty())
            Validate();
    };
    connect(lst_Steps, &QListWidget::itemChanged, this, recheck);
    // Rows removed or inserted by the buttons also trigger the recheck. Because it runs only while
    // an error is shown, edits can clear a message but never raise a new one before Run or Open
    // validates.
    connect(lst_Steps->model(), &QAbstractItemModel::rowsRemoved, this, recheck);
    connect(lst_Steps->model(), &QAbstractItemModel::rowsInserted, this, recheck);
    connect(btn_Open, &QPushButton::clicked, this, [this] {
        // The open dialog starts in the folder of the current recipe file.
        const QString p = QFileDialog::getOpenFileName(this, QStringLiteral("レシピを開く"), QFileInfo(path_).path(),
                                                       QString::fromUtf8(kRecipeFilter));
        if (!p.isEmpty())
            OpenRecipe(p);
    });
    connect(btn_SaveRecipe, &QPushButton::clicked, this, [this] {
        const QString p =
            QFileDialog::getSaveFileName(this, QStringLiteral("レシピを保存"), path_, QString::fromUtf8(kRecipeFilter));
        if (!p.isEmpty())
            SaveRecipe(p);
    });
    connect(btn_Run, &QPushButton::clicked, this, [this] {
        // An invalid recipe keeps the dialog open with its mistake shown and the line selected.
        if (Validate())
            accept();
    });
    connect(btn_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The signal was connected after the combo was filled, so this call makes lbl_Usage show the
    // first operation's text.
    OpChosen();
}

bool TFrm_Batch::RunDialog(QString& text, QString& path, const QString& pages, bool canTakeCurrent, bool& takeCurrent,
                           const QString& levelsLine)
{
    lbl_Pages->setText(pages);
    lbl_Pages->setVisible(!pages.isEmpty());
    chk_Current->setVisible(canTakeCurrent);
    // The box starts checked only when the page can be taken and the caller asked for it.
    chk_Current->setChecked(canTakeCurrent && takeCurrent);
    levelsLine_ = levelsLine;
    // An empty levelsLine hides the button, and AddLevelsLine then does nothing.
    btn_Levels->setVisible(!levelsLine.isEmpty());
    if (!RunDialog(text, path))
        return false;
    // takeCurrent is written only on acceptance, and is false whenever the page could not be
    // taken.
    takeCurrent = canTakeCurrent && chk_Current->isChecked();
    return true;
}

void TFrm_Batch::AddLevelsLine()
{
    if (levelsLine_.isEmpty())
        return;
    // Inserts after the selected row, or appends when none is selected; with 3 rows and row 1
    // selected, at is 2.
    const int at = lst_Steps->currentRow() < 0 ? lst_Steps->count() : lst_Steps->currentRow() + 1;
    auto* item = new QListWidgetItem(levelsLine_);
    // Editable rows can be retyped in the list itself, which fires itemChanged and so the recheck.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    lst_Steps->insertItem(at, item);
    lst_Steps->setCurrentRow(at);
}

bool TFrm_Batch::RunDialog(QString& text, QString& path)
{
    // path_ is set first so that Validate and the file dialogs see the caller's file.
    path_ = path;
    SetRecipeText(text);
    // Clears any error left from an earlier run of this same dialog.
    ShowError(QString());
    // On cancel, text and path keep the values passed in, even if a file was opened or saved
    // meanwhile.
    if (exec() != QDialog::Accepted)
        return false;
    text = RecipeText();
    path = path_;
    return true;
}

QString TFrm_Batch::RecipeText() const
{
    QStringList lines;
    for (int i = 0; i < lst_Steps->count(); ++i)
        lines.append(lst_Steps->item(i)->text());
    // Every line ends with a newline, so rows "a" and "b" give "a\nb\n"; an empty list gives an
    // empty string rather than "\n".
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TFrm_Batch::SetRecipeText(const QString& text)
{
    lst_Steps->clear();
    QString body = text;
    // Drops a leading byte-order mark so the first operation name still matches.
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    // Splitting on '\n' and chopping a trailing '\r' reads both LF and CRLF files; lines made only
    // of blanks are skipped.
    for (QString line : body.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        auto* item = new QListWidgetItem(line, lst_Steps);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    // Selecting the first row also loads it into the combo and argument field through
    // StepSelected.
    if (lst_Steps->count() > 0)
        lst_Steps->setCurrentRow(0);
}

bool TFrm_Batch::OpenRecipe(const QString& path)
{
    QFile f(path);
    // Files larger than 1 MiB (1 << 20 bytes) are refused like unreadable ones; path_ and the list
    // stay as they were.
    if (!f.open(QIODevice::ReadOnly) || f.size() > (1 << 20)) {
        ShowError(QStringLiteral("%1: レシピを読めません").arg(path));
        return false;
    }
    path_ = path;
    // Lines are decoded as UTF-8 and kept even when they fail Validate.
    SetRecipeText(QString::fromUtf8(f.readAll()));
    Validate();
    return true;
}

bool TFrm_Batch::SaveRecipe(const QString& pathGiven)
{
    // A name without an extension gets ".recipe", so the open dialog's
    // filter shows it again.
    const QString path = QFileInfo(pathGiven).suffix().isEmpty() ? pathGiven + QStringLiteral(".recipe") : pathGiven;
    // QSaveFile writes to a temporary file and commit replaces the target only after every byte
    // was written; on any failure the old file and path_ stay as they were.
    QSaveFile f(path);
    const QByteArray bytes = RecipeText().toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        ShowError(QStringLiteral("%1: レシピを保存できません").arg(path));
        return false;
    }
    path_ = path;
    ShowError(QString());
    return true;
}

bool TFrm_Batch::Validate()
{
    try {
        // The second argument names the source in ParseRecipe's messages: the recipe's file name,
        // or a fixed label when there is no file.
        ParseRecipe(RecipeText(), path_.isEmpty() ? QStringLiteral("レシピ") : QFileInfo(path_).fileName());
    } catch (const ERecipeError& e) {
        const QString text = QString::fromUtf8(e.what());
        ShowError(JapaneseError(text));
        // The list holds no blank lines, so the k-th recipe line is row k - 1.
        static const QRegularExpression lineNo(QStringLiteral(":(\\d+): "));
        const QRegularExpressionMatch m = lineNo.match(text);
        if (m.hasMatch())
            lst_Steps->setCurrentRow(m.captured(1).toInt() - 1);
        return false;
    }
    ShowError(QString());
    return true;
}

QString TFrm_Batch::JapaneseError(const QString& error)
{
    static const QRegularExpression lined(QStringLiteral("^.*?:(\\d+): (.*)$"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = lined.match(error);
    if (!m.hasMatch()) {
        // Without a line number, only the empty-recipe message is translated; any other text is
        // returned unchanged.
        if (error.endsWith(QLatin1String("the recipe holds no operation")))
            return QStringLiteral("レシピに処理がありません");
        return error;
    }
    const QString line = m.captured(1);
    const QString what = m.captured(2);
    static const QRegularExpression unknown(QStringLiteral("^unknown operation (\".*\")$"));
    if (const QRegularExpressionMatch u = unknown.match(what); u.hasMatch())
        return QStringLiteral("%1 行目: %2 という処理はありません").arg(line, u.captured(1));
    if (what.startsWith(QLatin1String("a closing \" is missing")))
        return QStringLiteral("%1 行目: 閉じる \" がありません").arg(line);
    // Otherwise the text before the first ": " is taken as the operation. A name the registry does
    // not know keeps the tool's message unchanged after the line number.
    const QString op = what.section(QStringLiteral(": "), 0, 0);
    const TOperation* entry = FindOperation(op);
    if (!entry)
        return QStringLiteral("%1 行目: %2").arg(line, what);
    QString detail = what.mid(op.size() + 2);
    // Keeps the detail up to " (usage: " and drops the rest, since the hint or usage is shown
    // instead. Example: "op: bad value (usage: op N)" gives detail "bad value".
    detail = detail.left(detail.indexOf(QStringLiteral(" (usage: ")) < 0 ? detail.size()
                                                                         : detail.indexOf(QStringLiteral(" (usage: ")));
    return QStringLiteral("%1 行目（%2）: 引数が正しくありません。\n書式: %3\n詳細: %4")
        .arg(line, op, entry->hint.isEmpty() ? entry->usage : entry->hint, detail);
}

QString TFrm_Batch::ErrorText() const
{
    return lbl_Error->text();
}

void TFrm_Batch::ShowError(const QString& text)
{
    lbl_Error->setText(text);
}

QString TFrm_Batch::ComposedLine() const
{
    const QString args = ed_Args->text().trimmed();
    // Arguments are trimmed, and when none remain the line is the operation name alone.
    return args.isEmpty() ? cmb_Op->currentText() : cmb_Op->currentText() + QLatin1Char(' ') + args;
}

void TFrm_Batch::AddStep()
{
    // With no operation chosen, for instance when the registry is empty, nothing is added.
    if (cmb_Op->currentIndex() < 0)
        return;
    const int at = lst_Steps->currentRow() < 0 ? lst_Steps->count() : lst_Steps->currentRow() + 1;
    auto* item = new QListWidgetItem(ComposedLine());
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    lst_Steps->insertItem(at, item);
    lst_Steps->setCurrentRow(at);
}

void TFrm_Batch::ReplaceStep()
{
    // Needs both a selected row and a chosen operation; otherwise nothing changes.
    if (QListWidgetItem* item = lst_Steps->currentItem(); item && cmb_Op->currentIndex() >= 0)
        item->setText(ComposedLine());
}

void TFrm_Batch::RemoveStep()
{
    const int row = lst_Steps->currentRow();
    if (row < 0)
        return;
    // takeItem detaches the row and delete frees it.
    delete lst_Steps->takeItem(row);
    // Selects the row that took the removed one's place, or the new last row; removing row 2 of 3
    // selects row 1.
    if (lst_Steps->count() > 0)
        lst_Steps->setCurrentRow(std::min(row, lst_Steps->count() - 1));
}

void TFrm_Batch::MoveStep(int delta)
{
    const int row = lst_Steps->currentRow();
    const int to = row + delta;
    // Moves past either end are ignored: Up on row 0 and Down on the last row do nothing.
    if (row < 0 || to < 0 || to >= lst_Steps->count())
        return;
    QListWidgetItem* item = lst_Steps->takeItem(row);
    // The same item is reinserted, so its text and flags carry over.
    lst_Steps->insertItem(to, item);
    lst_Steps->setCurrentRow(to);
}

void TFrm_Batch::StepSelected()
{
    const QListWidgetItem* item = lst_Steps->currentItem();
    if (!item)
        return;
    QStringList words;
    try {
        // A line with an unbalanced quote makes SplitRecipeLine throw, and the editors are then
        // left as they were.
        words = SplitRecipeLine(item->text());
    } catch (const ERecipeError&) {
        return;
    }
    if (words.isEmpty())
        return;
    // The first word must match a combo entry exactly; an unknown operation leaves the editors
    // unchanged.
    const int index = cmb_Op->findText(words.takeFirst());
    if (index < 0)
        return;
    cmb_Op->setCurrentIndex(index);
    // The remaining words are rejoined with recipe quoting. Changing the index above also updates
    // lbl_Usage through OpChosen.
    ed_Args->setText(JoinRecipeLine(words));
}

void TFrm_Batch::OpChosen()
{
    // Shows the hint or usage stored as the item's data when the combo was filled.
    lbl_Usage->setText(cmb_Op->currentData().toString());
}

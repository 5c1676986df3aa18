// TFrm_Batch: picks or edits the recipe a batch runs over the waiting pages.
// The recipe is a list of page operations, one line each in the syntax of
// korvane-cli ("levels 230 30 130 S16"); lines are added from the list of
// operations with their parameters, edited in place, removed, moved up and
// down, and the whole recipe is opened from and saved to recipe files.  "実行"
// accepts only a recipe that parses; its mistakes (line and what was
// expected) are shown in the dialog, which stays open.  Window thread only.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TFrm_Batch : public QDialog
{
    Q_OBJECT
public:
    explicit TFrm_Batch(QWidget* parent = nullptr);

    // Runs the dialog modally over text (the recipe) and path (the recipe
    // file it came from, empty when none); both are updated when the user
    // confirms a valid recipe.  False when cancelled.
    bool RunDialog(QString& text, QString& path);
    // The same, saying which pages the batch takes (pages), offering the
    // page on screen (canTakeCurrent; takeCurrent in and out) and a line
    // with the page's levels (levelsLine, empty: no such button).
    bool RunDialog(QString& text, QString& path, const QString& pages, bool canTakeCurrent, bool& takeCurrent,
                   const QString& levelsLine);

    // The recipe as the list holds it, one operation a line.
    QString RecipeText() const;
    void SetRecipeText(const QString& text);
    const QString& RecipePath() const { return path_; }
    // Reads a recipe file into the list; false (with the reason shown) when
    // it cannot be read.  The lines are kept even when they do not parse,
    // so a broken recipe can be mended here.
    bool OpenRecipe(const QString& path);
    // Writes the list to a recipe file (replaced whole, atomically).
    bool SaveRecipe(const QString& path);
    // Parses the list; on a mistake shows it, selects its line, returns false.
    bool Validate();
    // The mistake shown, empty when none.
    QString ErrorText() const;

    // The commands of the buttons.
    void AddStep();     // the chosen operation with the typed parameters, after the selected line
    void ReplaceStep(); // the selected line becomes the chosen operation with the typed parameters
    void RemoveStep();
    void MoveStep(int delta); // -1 up, +1 down
    void AddLevelsLine();     // the page's levels, after the selected line

    // A mistake of the recipe as the dialog says it: the line, the
    // operation and what its usage is, in Japanese; the tool's own words
    // follow for the detail.
    static QString JapaneseError(const QString& error);

    QListWidget* lst_Steps;
    QComboBox* cmb_Op;
    QLineEdit* ed_Args;
    QLabel* lbl_Usage;
    QLabel* lbl_Error;
    QLabel* lbl_Pages;
    QCheckBox* chk_Current;
    QPushButton *btn_Add, *btn_Replace, *btn_Remove, *btn_Up, *btn_Down, *btn_Open, *btn_SaveRecipe, *btn_Run,
        *btn_Cancel, *btn_Levels;

private:
    void ShowError(const QString& text);
    void StepSelected();
    void OpChosen();
    QString ComposedLine() const;

    QString path_;
    QString levelsLine_;
};

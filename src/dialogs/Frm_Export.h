// TFrm_Export: the dialog of "書き出し…".  The user picks the pages (those
// saved in this run, or a folder's pages), the book's file (its extension
// chooses CBZ, EPUB, PDF or TIFF), the title and the reading direction.  The
// file and folder dialogs it opens go through the prompter.  Window thread
// only.
#pragma once

#include "dialogs/Prompter.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TFrm_Export : public QDialog
{
    Q_OBJECT
public:
    explicit TFrm_Export(TPrompter& prompter, QWidget* parent = nullptr);

    // Runs the dialog modally; choice in and out.  True when confirmed with
    // a choice that can be run.
    bool RunDialog(TExportChoice& choice);
    // Everything RunDialog does before the modal run, and the answer as the
    // controls hold it (for tests).
    void Prepare(const TExportChoice& choice);
    TExportChoice Choice() const;
    // What keeps the choice from being run ("" when nothing does): no pages,
    // a folder that is not there, a file that is no book.
    QString Problem() const;

    // The file dialog's entries, and the extension each gives.
    static const char* const kBookFilter;

    QRadioButton* rdb_Saved;
    QRadioButton* rdb_Folder;
    QLineEdit* ed_Folder;
    QPushButton* btn_Folder;
    QLineEdit* ed_Output;
    QPushButton* btn_Output;
    QLineEdit* ed_Title;
    QCheckBox* chk_Rtl;
    QLabel* lbl_Problem;
    QPushButton* btn_Ok;

private:
    void Update();
    void BrowseFolder();
    void BrowseOutput();

    TPrompter& prompter_;
    int savedPages_ = 0;
};

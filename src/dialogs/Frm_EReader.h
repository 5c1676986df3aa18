// TFrm_EReader: the dialog of the e-reader export.  The user picks a screen
// from the profile list or types a size, the reduction method, the padding
// and whether to map the page to 16 grays; two panes show a part of the
// page round its centre at 1:1, before and after.  Window thread only.
#pragma once

#include "dialogs/Prompter.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;

class TFrm_EReader : public QDialog
{
    Q_OBJECT
public:
    explicit TFrm_EReader(QWidget* parent = nullptr);

    // Runs the dialog modally over the page; choice in and out.  True when confirmed.
    bool RunDialog(const TVelDIB& page, int colourKind, TEReaderChoice& choice);
    // Everything RunDialog does before the modal run, and the answer as the
    // controls hold it (for tests and screenshots).
    void Prepare(const TVelDIB& page, int colourKind, const TEReaderChoice& choice);
    TEReaderChoice Choice() const;

    // Side of the square preview panes, in pixels.
    static constexpr int kPreview = 240;

private:
    void ProfileChanged();
    void UpdatePreview();

    TVelDIB page_;
    int colourKind_ = 0;
    bool preparing_ = false;

    QComboBox* cmb_Profile;
    QSpinBox* spin_Width;
    QSpinBox* spin_Height;
    QRadioButton* rdb_Area;
    QRadioButton* rdb_Lanczos;
    QButtonGroup* rg_Method;
    QComboBox* cmb_Pad;
    QCheckBox* chk_Gray16;
    QLabel* lbl_Before;
    QLabel* lbl_After;
    QLabel* lbl_Fit;
};

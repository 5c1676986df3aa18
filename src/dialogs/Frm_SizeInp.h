// TFrm_SizeInp: the resize dialog.  The user types the target width and
// height, optionally keeping the page's aspect ratio; zero and more than four
// times the page's own size are refused with a warning and the dialog stays
// open.  Warnings go through the prompter.  Window thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TPrompter;

class TFrm_SizeInp : public QDialog
{
    Q_OBJECT
public:
    explicit TFrm_SizeInp(TPrompter& prompter, QWidget* parent = nullptr);

    // Runs the dialog modally; true when confirmed.  Afterwards NewWidth(),
    // NewHeight() and KeepAspect() hold the answer.
    bool RunDialog(int srcWidth, int srcHeight, int lastWidth, int lastHeight, bool keepAspect);
    // Everything RunDialog does before the modal run (for callers that drive
    // the window themselves).
    void Prepare(int srcWidth, int srcHeight, int lastWidth, int lastHeight, bool keepAspect);

    bool Confirmed() const { return confirmed_; }
    int NewWidth() const { return newWidth_; }
    int NewHeight() const { return newHeight_; }
    bool KeepAspect() const { return resultKeep_; }

    // "(×n.ff)": n over s with two truncated decimals.
    static QString FactorLabel(int n, int s);

    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void ed_XChange();
    void ed_YChange();
    void chk_propClick();
    void btn_OKClick();

    TPrompter& prompter_;
    int srcWidth_ = 1, srcHeight_ = 1;
    int newWidth_ = 0, newHeight_ = 0;
    bool resultKeep_ = true;
    bool confirmed_ = false;
    bool xDriving_ = false, yDriving_ = false;

    QCheckBox* chk_prop;
    QLabel* lbl_SrcSize;
    QLineEdit* ed_X;
    QLineEdit* ed_Y;
    QLabel* lbl_Xexp;
    QLabel* lbl_Yexp;
    QPushButton* btn_OK;
    QPushButton* btn_Cancel;
};

// TFrm_InputString: the borderless text entry box, shown modally next to the
// thing it is for.  It has no title bar, close box or Cancel button and closes
// by confirming ("決定", or Enter in single-line mode).  The result is kept
// across showings: a box closed any other way leaves the previous result.
// Window thread only.
#pragma once

#include <QDialog>
#include <QPoint>

class QPlainTextEdit;
class QPushButton;
class QFrame;

class TFrm_InputString : public QDialog
{
    Q_OBJECT
public:
    explicit TFrm_InputString(QWidget* parent = nullptr);

    // Before showing: screen position of the box's top-left corner, the
    // multi-line flag (true: Enter starts a new line; false: Enter confirms)
    // and the preset text, which is shown fully selected.
    void SetPosition(QPoint screenPos);
    void SetMultiLine(bool multiLine);
    void SetText(const QString& text);
    bool MultiLine() const { return multiLine_; }

    // Shows the box modally; true when confirmed, then read Result().
    // Escape closes it unconfirmed.
    bool Execute();
    // The memo's text at the last confirmation, lines separated by CR LF.
    const QString& Result() const { return result_; }

    QPlainTextEdit* Memo() const { return mm_Inarea; }

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormShow();
    void btn_ExecClick();
    void EnterPressed();
    QString MemoText() const;

    QFrame* panel_;
    QPlainTextEdit* mm_Inarea;
    QPushButton* btn_Exec;
    bool multiLine_ = false;
    QString result_;
    bool dragging_ = false;
    QPoint dragOffset_; // pointer screen position minus the box's top-left
};

/*
 * Implements a frameless modal text box that the caller positions, presets and runs with Execute.
 * Each showing shrinks it to one memo line with the confirm button beside it. An event filter on
 * the memo and its viewport handles Enter and dragging. In single-line mode Enter stores the CR LF
 * text in result_ and accepts; in multi-line mode it grows the box by one line and lets the memo
 * insert the break. A left press on the memo's viewport starts dragging the whole box until the
 * release. The button stores the same text and accepts.
 */
#include "dialogs/Frm_InputString.h"

#include "dialogs/DialogSupport.h"

#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>

namespace
{
// Besides the font, this sets the memo's one-line height in FormShow (12 + 8 = 20) and how much
// each Enter grows it in EnterPressed (12).
constexpr int kFontHeight = 12; // |font height| of the box's face, pixels
}

TFrm_InputString::TFrm_InputString(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("Frm_InputString"));
    setFont(DialogFont(kFontHeight));
    // Only the starting size: FormShow resizes the box each time it is shown.
    setFixedSize(240, 59);

    panel_ = new QFrame(this);
    panel_->setObjectName(QStringLiteral("Panel1"));
    panel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel_->setLineWidth(2);
    panel_->setGeometry(0, 0, 240, 59);

    mm_Inarea = new QPlainTextEdit(this);
    mm_Inarea->setObjectName(QStringLiteral("mm_Inarea"));
    mm_Inarea->setGeometry(8, 8, 161, 41);
    mm_Inarea->setLineWrapMode(QPlainTextEdit::NoWrap);
    mm_Inarea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mm_Inarea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mm_Inarea->document()->setDocumentMargin(1);
    mm_Inarea->setTabChangesFocus(true);
    // Key presses arrive at the memo itself but mouse events at its viewport, so both need the
    // filter for eventFilter to see Enter and drags.
    mm_Inarea->installEventFilter(this);
    mm_Inarea->viewport()->installEventFilter(this);

    btn_Exec = new QPushButton(QStringLiteral("決定"), this);
    btn_Exec->setObjectName(QStringLiteral("btn_Exec"));
    btn_Exec->setGeometry(168, 8, 49, 17);
    // Kept from being a default button, so Enter is left to the memo and the event filter.
    btn_Exec->setAutoDefault(false);
    connect(btn_Exec, &QPushButton::clicked, this, &TFrm_InputString::btn_ExecClick);
}

void TFrm_InputString::SetPosition(QPoint screenPos)
{
    move(screenPos);
}

void TFrm_InputString::SetMultiLine(bool multiLine)
{
    multiLine_ = multiLine;
}

void TFrm_InputString::SetText(const QString& text)
{
    mm_Inarea->setPlainText(text);
    // Selecting the preset means the first key typed replaces it.
    mm_Inarea->selectAll();
}

bool TFrm_InputString::Execute()
{
    return exec() == QDialog::Accepted;
}

void TFrm_InputString::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    FormShow();
}

// Shrinks the box to one line of the memo with the button beside it.
void TFrm_InputString::FormShow()
{
    // A showing never starts mid-drag, even if the previous one closed during a drag.
    dragging_ = false;
    const int memoHeight = kFontHeight + 8;
    // With the starting geometry: memo at (2,2), 161 by 20; the button goes at x = 2 + 161 + 1 =
    // 164, also 20 high; the box becomes 161 + 49 + 4 = 214 by 24.
    mm_Inarea->setGeometry(2, 2, mm_Inarea->width(), memoHeight);
    btn_Exec->setGeometry(mm_Inarea->x() + mm_Inarea->width() + 1, 2, btn_Exec->width(), memoHeight);
    setFixedSize(mm_Inarea->width() + btn_Exec->width() + 4, memoHeight + 4);
    panel_->setGeometry(0, 0, width(), height());
    // Focus goes to the memo so typing starts at once.
    mm_Inarea->setFocus();
}

// The memo's text with its lines separated by CR LF, as the text tools expect.
QString TFrm_InputString::MemoText() const
{
    QString text = mm_Inarea->toPlainText();
    // toPlainText separates lines with a bare LF; each becomes CR LF, so "a\nb" is returned as
    // "a\r\nb".
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

void TFrm_InputString::btn_ExecClick()
{
    result_ = MemoText();
    accept();
}

void TFrm_InputString::EnterPressed()
{
    // Multi-line: one more line of memo, the button stays at the bottom right.
    mm_Inarea->resize(mm_Inarea->width(), mm_Inarea->height() + kFontHeight);
    // Keeps the button's bottom level with the memo's: after one Enter the memo is 32 high, so the
    // button's y is 2 + 32 - 20 = 14.
    btn_Exec->move(btn_Exec->x(), mm_Inarea->y() + mm_Inarea->height() - btn_Exec->height());
    // Only the height grows (memo + 4, so 36 after one Enter); the width stays as FormShow set it.
    setFixedSize(width(), mm_Inarea->height() + 4);
    panel_->setGeometry(0, 0, width(), height());
}

bool TFrm_InputString::eventFilter(QObject* watched, QEvent* e)
{
    // Only Enter on the memo is handled here; every other key goes on to the memo unchanged.
    if (watched == mm_Inarea && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            if (!multiLine_) {
                result_ = MemoText();
                accept();
                // Swallowing the key keeps the line break out of the memo, and result_ already
                // holds the text.
                return true;
            }
            // The box grows before the memo gets the key, so the new line has room.
            EnterPressed();
            return false; // the memo still starts a new line
        }
    }
    if (watched == mm_Inarea->viewport()) {
        switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::LeftButton) {
                dragging_ = true;
                // The offset from the box's corner keeps the box under the pointer at the same
                // spot while it moves.
                dragOffset_ = m->globalPosition().toPoint() - pos();
            }
            break; // the press still places the caret
        }
        case QEvent::MouseMove:
            if (dragging_) {
                // Any mouse move while dragging_ is set moves the box; the left button is not
                // checked again here.
                move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - dragOffset_);
                return true; // moving drags the box instead of selecting text
            }
            break;
        case QEvent::MouseButtonRelease:
            if (dragging_ && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
                dragging_ = false;
                // The release is swallowed only when it ends a left-button drag.
                return true;
            }
            break;
        default:
            break;
        }
    }
    // Everything not handled above reaches its target as usual.
    return QDialog::eventFilter(watched, e);
}

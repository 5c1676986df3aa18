/*
 * Implements the resize dialog. Prepare resets the state, shows the page size and loads the
 * remembered width and height; RunDialog then runs it modally and reports confirmed_. An event
 * filter keeps typed keys in the two edits to digits. While the keep-aspect box is ticked, each
 * edit's change handler rewrites the other from the page's ratio, and the xDriving_ and yDriving_
 * flags stop that rewrite from coming back. Each change also refreshes its factor label. OK
 * re-parses both edits, warns through the prompter and stays open on a bad number, zero or a
 * factor above four; otherwise it stores the answer and accepts.
 */
#include "dialogs/Frm_SizeInp.h"

#include "dialogs/DialogSupport.h"
#include "dialogs/Prompter.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <cstdint>

TFrm_SizeInp::TFrm_SizeInp(TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), prompter_(prompter)
{
    setObjectName(QStringLiteral("Frm_SizeInp"));
    setWindowTitle(QStringLiteral("リサイズ(dot)"));
    setFont(DialogFont(12)); // 9 pt at 96 dpi
    setFixedSize(157, 137);

    chk_prop = new QCheckBox(QStringLiteral("元画像の縦横比を保つ"), this);
    chk_prop->setObjectName(QStringLiteral("chk_prop"));
    chk_prop->setGeometry(8, 4, 145, 17);

    lbl_SrcSize = new QLabel(QStringLiteral("-----------------"), this);
    lbl_SrcSize->setObjectName(QStringLiteral("lbl_SrcSize"));
    lbl_SrcSize->setGeometry(8, 24, 145, 14);

    auto* label1 = new QLabel(QStringLiteral("X"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setGeometry(8, 46, 10, 14);
    auto* label2 = new QLabel(QStringLiteral("Y"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    label2->setGeometry(8, 72, 10, 14);

    ed_X = new QLineEdit(this);
    ed_X->setObjectName(QStringLiteral("ed_X"));
    ed_X->setGeometry(20, 42, 57, 20);
    ed_Y = new QLineEdit(this);
    ed_Y->setObjectName(QStringLiteral("ed_Y"));
    ed_Y->setGeometry(20, 68, 57, 20);
    for (QLineEdit* ed : {ed_X, ed_Y}) {
        // Five characters cap a typed size at 99999.
        ed->setMaxLength(5);
        ed->installEventFilter(this);
    }

    lbl_Xexp = new QLabel(QStringLiteral("(× 1.00)"), this);
    lbl_Xexp->setObjectName(QStringLiteral("lbl_Xexp"));
    lbl_Xexp->setGeometry(84, 46, 70, 14);
    lbl_Yexp = new QLabel(QStringLiteral("(× 1.00)"), this);
    lbl_Yexp->setObjectName(QStringLiteral("lbl_Yexp"));
    lbl_Yexp->setGeometry(84, 72, 70, 14);

    btn_OK = new QPushButton(QStringLiteral("OK(&O)"), this);
    btn_OK->setObjectName(QStringLiteral("btn_OK"));
    btn_OK->setGeometry(8, 104, 67, 25);
    btn_OK->setDefault(true);
    btn_Cancel = new QPushButton(QStringLiteral("Cancel(&C)"), this);
    btn_Cancel->setObjectName(QStringLiteral("btn_Cancel"));
    btn_Cancel->setGeometry(82, 104, 67, 25);
    btn_Cancel->setAutoDefault(false);

    connect(ed_X, &QLineEdit::textChanged, this, &TFrm_SizeInp::ed_XChange);
    connect(ed_Y, &QLineEdit::textChanged, this, &TFrm_SizeInp::ed_YChange);
    connect(chk_prop, &QCheckBox::toggled, this, &TFrm_SizeInp::chk_propClick);
    connect(btn_OK, &QPushButton::clicked, this, &TFrm_SizeInp::btn_OKClick);
    connect(btn_Cancel, &QPushButton::clicked, this, &TFrm_SizeInp::reject);

    // Centred once, when built; later showings keep whatever position the dialog then has.
    CenterOnScreen(this);
}

QString TFrm_SizeInp::FactorLabel(int n, int s)
{
    // Keeps the division defined for a zero or negative source size.
    if (s <= 0)
        s = 1;
    // Two decimals, truncated: n = 300, s = 200 gives 300 / 200 = 1 and (100 * 100) / 200 = 50, so
    // "(×1.50)"; n = 299 gives f = 49, "(×1.49)".
    const int f = int((std::int64_t(n % s) * 100) / s);
    return QStringLiteral("(×") + QString::number(n / s) + QLatin1Char('.') +
           QStringLiteral("%1").arg(f, 2, 10, QLatin1Char('0')) + QLatin1Char(')');
}

void TFrm_SizeInp::Prepare(int srcWidth, int srcHeight, int lastWidth, int lastHeight, bool keepAspect)
{
    // confirmed_ is set again only by OK, so any other way out reports not confirmed.
    confirmed_ = false;
    xDriving_ = yDriving_ = false;
    lbl_SrcSize->setText(QStringLiteral("元画像サイズ(") + QString::number(srcWidth) + QStringLiteral("×") +
                         QString::number(srcHeight) + QLatin1Char(')'));
    // A page is never empty; the guard keeps the ratios defined all the same.
    srcWidth_ = std::max(srcWidth, 1);
    srcHeight_ = std::max(srcHeight, 1);
    // Clearing fires the change handlers, and an emptied edit is refilled with "0" and selected.
    ed_X->clear();
    ed_Y->clear();
    // Set to the opposite first, so the final setChecked below always changes the state and fires
    // toggled.
    chk_prop->setChecked(!keepAspect);
    // The remembered size goes in as it stands: with the box ticked by the
    // previous step, coupling here would replace the remembered width by one
    // derived from it and then from the height, even when keep-aspect is off.
    xDriving_ = yDriving_ = true;
    // Each setText runs its change handler; with both driving flags set neither handler rewrites
    // the other edit, so only newWidth_, newHeight_ and the labels update.
    ed_X->setText(QString::number(lastWidth));
    ed_Y->setText(QString::number(lastHeight));
    xDriving_ = yDriving_ = false;
    // Toggling back runs the click handler: with keep-aspect on the width is
    // recomputed from the height.
    chk_prop->setChecked(keepAspect);
}

bool TFrm_SizeInp::RunDialog(int srcWidth, int srcHeight, int lastWidth, int lastHeight, bool keepAspect)
{
    Prepare(srcWidth, srcHeight, lastWidth, lastHeight, keepAspect);
    // exec's result is not used: only btn_OKClick sets confirmed_.
    exec();
    return confirmed_;
}

bool TFrm_SizeInp::eventFilter(QObject* watched, QEvent* e)
{
    if ((watched == ed_X || watched == ed_Y) && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Backspace has no printable text; it is let through explicitly.
        if (k->key() == Qt::Key_Backspace)
            return false;
        // Only printable characters are filtered: digits pass, the rest is
        // dropped.  Editing and shortcut keys (arrows, Delete, paste) work.
        const QString t = k->text();
        // A character typed with Ctrl or Alt is never dropped, so shortcuts such as Ctrl+V still
        // reach the edit. Pasted text bypasses this digit check, which is why OK parses again.
        if (!t.isEmpty() && t.at(0).isPrint() && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            for (QChar c : t)
                if (c < u'0' || c > u'9')
                    return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void TFrm_SizeInp::ed_XChange()
{
    // An emptied edit turns into a selected "0", so the next digit replaces it; this setText runs
    // the handler once more, with "0".
    if (ed_X->text().isEmpty()) {
        ed_X->setText(QStringLiteral("0"));
        ed_X->selectAll();
    }
    int v = 0;
    // Text that does not parse counts as width 1 for the ratio and the label.
    newWidth_ = ParseDecimal(ed_X->text(), v) ? v : 1;
    // The !yDriving_ test stops the height from being rewritten while ed_YChange is itself
    // rewriting this edit.
    if (chk_prop->isChecked() && !yDriving_) {
        xDriving_ = true;
        // Rounded to nearest: width 300 on a 200×100 page gives 300 * 100 / 200 + 0.5 = 150.5,
        // truncated to 150; width 301 gives 151.
        newHeight_ = int(std::trunc(double(newWidth_) * srcHeight_ / srcWidth_ + 0.5));
        ed_Y->setText(QString::number(newHeight_));
        xDriving_ = false;
    }
    lbl_Xexp->setText(FactorLabel(newWidth_, srcWidth_));
}

void TFrm_SizeInp::ed_YChange()
{
    if (ed_Y->text().isEmpty()) {
        ed_Y->setText(QStringLiteral("0"));
        ed_Y->selectAll();
    }
    int v = 0;
    newHeight_ = ParseDecimal(ed_Y->text(), v) ? v : 1;
    // Mirrors ed_XChange, with xDriving_ guarding against the width's rewrite.
    if (chk_prop->isChecked() && !xDriving_) {
        yDriving_ = true;
        // Truncated, not rounded like the height: height 101 on a 300×200 page gives 101 * 300 /
        // 200 = 151.5, so 151.
        newWidth_ = int(std::int64_t(newHeight_) * srcWidth_ / srcHeight_);
        ed_X->setText(QString::number(newWidth_));
        yDriving_ = false;
    }
    lbl_Yexp->setText(FactorLabel(newHeight_, srcHeight_));
}

void TFrm_SizeInp::chk_propClick()
{
    // Ticking recomputes the width from the current height; unticking leaves both edits as they
    // are.
    if (chk_prop->isChecked())
        ed_YChange();
}

void TFrm_SizeInp::btn_OKClick()
{
    int w = 0, h = 0;
    const bool wOk = ParseDecimal(ed_X->text(), w);
    const bool hOk = ParseDecimal(ed_Y->text(), h);
    // Pasted text that is no number: say so and keep the dialog open with the
    // text as typed, rather than resizing to a size the user never entered.
    if (!wOk || !hOk) {
        prompter_.Message(this, TMsgKind::Warning, QStringLiteral("数値を入力して下さい"), mbOK);
        return;
    }
    if (w == 0 || h == 0) {
        prompter_.Message(this, TMsgKind::Warning, QStringLiteral("ゼロは指定できません"), mbOK);
        return;
    }
    // The factor is measured against the page itself: on a 200-wide page 800 is allowed (exactly
    // 4.0) and 801 is refused (4.005).
    if (double(w) / srcWidth_ > 4.0 || double(h) / srcHeight_ > 4.0) {
        prompter_.Message(this, TMsgKind::Warning, QStringLiteral("４倍以上は指定できません"), mbOK);
        return;
    }
    newWidth_ = w;
    newHeight_ = h;
    // The keep-aspect state is taken only on confirmation, so a cancelled dialog leaves the
    // previous answer in resultKeep_.
    resultKeep_ = chk_prop->isChecked();
    confirmed_ = true;
    accept();
}

void TFrm_SizeInp::reject()
{
    // Cancel, Escape and closing the window all end here.
    confirmed_ = false;
    QDialog::reject();
}

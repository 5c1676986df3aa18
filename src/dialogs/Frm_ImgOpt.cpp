/*
 * Shows the image, processing and filter settings on four tabs and stores them in the settings
 * file. The constructor builds the controls through the small Make helpers and wires them, then
 * FormCreate reads the file once and sets every control. The PNG and JPEG kinds share one
 * compression slider: ShowCompressionFor reshapes it for one kind, and bar_CompressChange stores
 * its position in pngLevel_ or jpegQuality_, so both values survive switching kinds. Close, Escape
 * and the window's close all write every key in one call and then accept; only the font button
 * writes on its own.
 */
#include "dialogs/Frm_ImgOpt.h"

#include "dialogs/DialogSupport.h"
#include "settings/StartupSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <algorithm>

namespace
{

// Indexed by a kind group's button id, in the same order as KindIndex and the groups' items: 0
// PNG, 1 JPG, 2 BMP.
const char* const kKindNames[] = {"PNG", "JPG", "BMP"};

// A radio group: a framed box named name holding one button per item; the
// buttons are named name_0, name_1, ...
QButtonGroup* MakeRadioGroup(QWidget* parent, const QString& name, const QString& caption, const QStringList& items,
                             const QRect& geometry, int itemHeight = 18)
{
    // The box owns the button group, and each button's id is its item index, so checkedId gives
    // the item number, or -1 when none is checked. Buttons stack from y 16: with the default
    // height of 18, item 2 sits at y 52.
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    auto* group = new QButtonGroup(box);
    group->setObjectName(name + QStringLiteral("_group"));
    for (int i = 0; i < items.size(); ++i) {
        auto* rb = new QRadioButton(items[i], box);
        rb->setObjectName(QStringLiteral("%1_%2").arg(name).arg(i));
        rb->setGeometry(8, 16 + i * itemHeight, geometry.width() - 12, itemHeight);
        group->addButton(rb, i);
    }
    return group;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& caption, int x, int y, int w = 320)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QLatin1String(name));
    c->setGeometry(x, y, w, 18);
    return c;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int x, int y, int w = 80)
{
    // A null name leaves the label unnamed.
    auto* l = new QLabel(caption, parent);
    if (name)
        l->setObjectName(QLatin1String(name));
    l->setGeometry(x, y, w, 16);
    return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QRect& r)
{
    auto* b = new QPushButton(caption, parent);
    if (name)
        b->setObjectName(QLatin1String(name));
    b->setGeometry(r);
    // Auto-default is off, so no button becomes the dialog's default when it takes focus.
    b->setAutoDefault(false);
    return b;
}

QSlider* MakeStrengthSlider(QWidget* parent, const char* name, int y)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QLatin1String(name));
    s->setGeometry(8, y, 260, 24);
    // A stored strength outside 1..100 is clipped by the slider, so 0 shows as 1.
    s->setRange(1, 100);
    s->setTickInterval(10);
    s->setTickPosition(QSlider::TicksBelow);
    return s;
}

// The item of a kind group for the save kind of a page: 0 PNG, 1 JPEG, 2 BMP.
int KindIndex(const TSettingsFile& s, bool colourPage)
{
    const QString kind = ReadSaveKind(s, colourPage);
    // Any kind that is neither "bmp" nor "jpg" falls to PNG.
    return kind == QLatin1String("bmp") ? 2 : kind == QLatin1String("jpg") ? 1 : 0;
}

QString OnOff(bool on)
{
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}

} // namespace

TFrm_ImgOpt::TFrm_ImgOpt(const QString& settingsPath, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      settings_(settingsPath), prompter_(prompter)
{
    setObjectName(QStringLiteral("Frm_ImgOpt"));
    setWindowTitle(QStringLiteral("設定"));
    setFont(DialogFont(12));
    setFixedSize(357, 323);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("PageControl1"));
    tabs_->setGeometry(4, 4, 349, 282);

    // --- Load/Save ---
    auto* tabFile = new QWidget;
    tabFile->setObjectName(QStringLiteral("TabSheet1"));
    tabs_->addTab(tabFile, QStringLiteral("Load/Save"));
    Rdg_CImgKind = MakeRadioGroup(tabFile, QStringLiteral("Rdg_CImgKind"), QStringLiteral("カラー画像保存形式"),
                                  {QStringLiteral("PNGファイル(*.png)"), QStringLiteral("JPGファイル(*.jpg)"),
                                   QStringLiteral("ビットマップファイル(*.bmp)")},
                                  QRect(4, 4, 188, 76));
    rdg_BWImgKind = MakeRadioGroup(
        tabFile, QStringLiteral("rdg_BWImgKind"), QStringLiteral("白黒画像保存形式"),
        {QStringLiteral("PNGファイル"), QStringLiteral("JPGファイル"), QStringLiteral("ビットマップファイル")},
        QRect(196, 4, 144, 76));
    // These two labels and the value label start empty and are filled by ShowCompressionFor.
    lbl_min = MakeLabel(tabFile, "lbl_min", QString(), 8, 84, 100);
    lbl_max = MakeLabel(tabFile, "lbl_max", QString(), 200, 84, 100);
    lbl_max->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar_Compress = new QSlider(Qt::Horizontal, tabFile);
    bar_Compress->setObjectName(QStringLiteral("bar_Compress"));
    bar_Compress->setGeometry(8, 100, 292, 22);
    lbl_val = MakeLabel(tabFile, "lbl_val", QString(), 306, 102, 32);
    chk_Preview = MakeCheck(tabFile, "chk_Preview", QStringLiteral("“開く”ダイアログに画像プレビューをつける"), 8, 128);
    chk_AutoLoad = MakeCheck(tabFile, "chk_AutoLoad", QStringLiteral("保存時に次の画像をロードする"), 8, 148);
    MakeLabel(tabFile, "Label1", QStringLiteral("画像保存場所"), 8, 172, 120);
    ckb_LoadPlace =
        MakeCheck(tabFile, "ckb_LoadPlace", QStringLiteral("読込場所配下に自動でフォルダを作成する"), 8, 190);
    Edt_Save = new QLineEdit(tabFile);
    Edt_Save->setObjectName(QStringLiteral("Edt_Save"));
    Edt_Save->setGeometry(8, 212, 296, 20);
    btn_Ref = MakeButton(tabFile, "btn_Ref", QStringLiteral("..."), QRect(308, 212, 28, 20));

    // --- 処理関連 ---
    auto* tabProc = new QWidget;
    tabProc->setObjectName(QStringLiteral("TabSheet2"));
    tabs_->addTab(tabProc, QStringLiteral("処理関連"));
    chk_AutoTrim = MakeCheck(tabProc, "chk_AutoTrim", QStringLiteral("画像周囲の黒色を自動でトリミングする"), 8, 6);
    chk_AutoRound = MakeCheck(tabProc, "chk_AutoRound", QStringLiteral("傾き補正時ワンクリック検出"), 8, 26);
    ckb_ConfRot = MakeCheck(tabProc, "ckb_ConfRot", QStringLiteral("手動傾き補正時の実行確認を省略"), 8, 46);
    rg_Rdmethod = MakeRadioGroup(tabProc, QStringLiteral("rg_Rdmethod"), QStringLiteral("回転／拡大縮小処理手法"),
                                 {QStringLiteral("線形補間(バイリニア)[速度速・画質中]"),
                                  QStringLiteral("三次補間(バｲｷｭｰビｯｸ)[速度遅／画質高]"),
                                  QStringLiteral("三次補間・輪郭補正[〃]")},
                                 QRect(4, 68, 334, 76));
    rg_BgColor =
        MakeRadioGroup(tabProc, QStringLiteral("rg_BgColor"), QStringLiteral("回転／トリミング時の背景色"),
                       {QStringLiteral("白"), QStringLiteral("黒"), QStringLiteral("ペイントで選択されている色")},
                       QRect(4, 148, 334, 76));
    btn_Fontset = MakeButton(tabProc, "btn_Fontset", QStringLiteral("フォント設定"), QRect(8, 230, 100, 22));

    // --- フィルタ関連 ---
    auto* tabFilter = new QWidget;
    tabFilter->setObjectName(QStringLiteral("TabSheet3"));
    tabs_->addTab(tabFilter, QStringLiteral("フィルタ関連"));
    rg_GrayType = MakeRadioGroup(
        tabFilter, QStringLiteral("rg_GrayType"), QStringLiteral("ｸﾞﾚｲｽｹｰﾙ変換方法"),
        {QStringLiteral("Y=0.3R + 0.59G + 0.11B(通常)"), QStringLiteral("Y=R(紙が変色してる場合などに)")},
        QRect(4, 4, 334, 58));
    MakeLabel(tabFilter, "Label2", QStringLiteral("ソフトネス"), 8, 72, 100);
    tb_soft = MakeStrengthSlider(tabFilter, "tb_soft", 90);
    lbl_soft = MakeLabel(tabFilter, "lbl_soft", QString(), 272, 94, 30);
    MakeLabel(tabFilter, "Label3", QStringLiteral("100"), 306, 94, 30);
    MakeLabel(tabFilter, "Label4", QStringLiteral("シャープネス"), 8, 126, 100);
    tb_sharp = MakeStrengthSlider(tabFilter, "tb_sharp", 144);
    lbl_sharp = MakeLabel(tabFilter, "lbl_sharp", QString(), 272, 148, 30);
    MakeLabel(tabFilter, "Label5", QStringLiteral("100"), 306, 148, 30);

    // --- マクロ実行: a placeholder without function ---
    auto* tabMacro = new QWidget;
    tabMacro->setObjectName(QStringLiteral("TabSheet4"));
    tabs_->addTab(tabMacro, QStringLiteral("マクロ実行"));
    MakeLabel(tabMacro, "Label6", QStringLiteral("処理一覧"), 8, 6, 100);
    MakeLabel(tabMacro, "Label7", QStringLiteral("登録一覧"), 184, 6, 100);
    auto* procList = new QListWidget(tabMacro);
    procList->setObjectName(QStringLiteral("lst_Proc"));
    procList->setGeometry(8, 24, 140, 200);
    procList->addItem(QStringLiteral("Under construction"));
    auto* regList = new QListWidget(tabMacro);
    regList->setObjectName(QStringLiteral("lst_Reg"));
    regList->setGeometry(184, 24, 140, 200);
    regList->addItem(QStringLiteral("工事中"));
    MakeButton(tabMacro, "btn_Add", QStringLiteral("→"), QRect(152, 60, 28, 22));
    MakeButton(tabMacro, "btn_Up", QStringLiteral("▲"), QRect(152, 100, 28, 22));
    MakeButton(tabMacro, "btn_Down", QStringLiteral("▼"), QRect(152, 124, 28, 22));
    MakeButton(tabMacro, "btn_Del", QStringLiteral("削除"), QRect(184, 228, 60, 22));

    btn_Close = MakeButton(this, "btn_Close", QStringLiteral("Close"), QRect(272, 292, 75, 25));

    connect(bar_Compress, &QSlider::valueChanged, this, &TFrm_ImgOpt::bar_CompressChange);
    // A click shows the compression for that group's checked kind, so the slider follows whichever
    // group was touched last.
    connect(Rdg_CImgKind, &QButtonGroup::idClicked, this,
            [this](int) { ShowCompressionFor(Rdg_CImgKind->checkedId()); });
    connect(rdg_BWImgKind, &QButtonGroup::idClicked, this,
            [this](int) { ShowCompressionFor(rdg_BWImgKind->checkedId()); });
    // The event filter on each kind button does the same when the button gains focus without a
    // click, such as by Tab.
    for (QButtonGroup* g : {Rdg_CImgKind, rdg_BWImgKind})
        for (QAbstractButton* b : g->buttons())
            b->installEventFilter(this);
    connect(tb_soft, &QSlider::valueChanged, this, [this](int v) { lbl_soft->setText(QString::number(v)); });
    connect(tb_sharp, &QSlider::valueChanged, this, [this](int v) { lbl_sharp->setText(QString::number(v)); });
    connect(ckb_LoadPlace, &QCheckBox::toggled, this, &TFrm_ImgOpt::ckb_LoadPlaceClick);
    connect(btn_Ref, &QPushButton::clicked, this, &TFrm_ImgOpt::btn_RefClick);
    connect(btn_Fontset, &QPushButton::clicked, this, &TFrm_ImgOpt::btn_FontsetClick);
    connect(btn_Close, &QPushButton::clicked, this, &TFrm_ImgOpt::btn_CloseClick);

    // FormCreate runs last, once every control exists and the signals are connected.
    FormCreate();
}

void TFrm_ImgOpt::FormCreate()
{
    // The same typed reads as the main window's, so both see one value for
    // every key (a number out of range clipped the same way, a bad one as the
    // default), from one reading of the file.
    const TSettingsFile::TUse use(settings_);
    CenterOnScreen(this);
    jpegQuality_ = ReadJpegQuality(settings_);
    pngLevel_ = ReadPngLevel(settings_);
    // The two working values are read first because ShowCompressionFor places the slider from
    // them. Both groups must be checked before it runs, since it reads the colour group's checked
    // id.
    Rdg_CImgKind->button(KindIndex(settings_, true))->setChecked(true);
    rdg_BWImgKind->button(KindIndex(settings_, false))->setChecked(true);
    ShowCompressionFor(Rdg_CImgKind->checkedId());

    const TAppliedSettings a = ReadAppliedSettings(settings_);
    chk_AutoTrim->setChecked(a.autoTrim);
    rg_GrayType->button(a.passYellow ? 1 : 0)->setChecked(true);
    chk_Preview->setChecked(a.preview);
    Edt_Save->setText(a.saveDir);
    ckb_LoadPlace->setChecked(a.saveDef);
    // This is called directly because setChecked emits toggled only on a change. With SaveDef off,
    // the box stays unchecked, no signal comes, and without this call the edit and button would
    // keep whatever enabled state they had.
    ckb_LoadPlaceClick();
    chk_AutoLoad->setChecked(a.autoLoad);
    chk_AutoRound->setChecked(a.autoRd);
    tb_soft->setValue(a.soft);
    // This is set directly for the same reason. The slider starts at 1, so a stored softness of 1
    // emits nothing and would leave the label empty. Reading value() also shows the clipped
    // number, so 150 shows as 100.
    lbl_soft->setText(QString::number(tb_soft->value()));
    tb_sharp->setValue(a.sharp);
    lbl_sharp->setText(QString::number(tb_sharp->value()));
    rg_BgColor->button(a.bgColor)->setChecked(true);
    rg_Rdmethod->button(a.rdMethod)->setChecked(true);
    ckb_ConfRot->setChecked(a.confRot);
}

void TFrm_ImgOpt::ShowCompressionFor(int kind)
{
    // The position comes from the working value taken before the range
    // changes, and the range change itself reports nothing: a position
    // clipped by the new range must not land in the other kind's value.
    int position = 0;
    // For example, with JPEG at 80 on show, switching to PNG sets the range to 0..9, which
    // silently clips the position to 9, and setValue then moves it to pngLevel_, say 6.
    const QSignalBlocker block(bar_Compress);
    switch (kind) {
    case 0:
        position = pngLevel_;
        bar_Compress->setEnabled(true);
        bar_Compress->setRange(0, 9);
        lbl_min->setText(QStringLiteral("速度優先"));
        lbl_max->setText(QStringLiteral("圧縮率優先"));
        lbl_val->setVisible(true);
        break;
    case 1:
        position = jpegQuality_;
        bar_Compress->setEnabled(true);
        bar_Compress->setRange(1, 100);
        lbl_min->setText(QStringLiteral("圧縮率優先"));
        lbl_max->setText(QStringLiteral("画質優先"));
        lbl_val->setVisible(true);
        break;
    case 2:
        // BMP has no setting. The slider is disabled at 1, and a maximum of 1 matches neither
        // branch in bar_CompressChange, so neither working value changes.
        position = 1;
        bar_Compress->setEnabled(false);
        bar_Compress->setMaximum(1);
        lbl_min->setText(QStringLiteral("-----"));
        lbl_max->setText(QStringLiteral("-----"));
        lbl_val->setVisible(false);
        break;
    default:
        // An id of -1, meaning no button is checked, or any other value leaves the slider
        // untouched.
        return;
    }
    bar_Compress->setValue(position);
    // This is called by hand because the blocker also silenced setValue. It updates the value
    // label and stores the position back in that kind's working value.
    bar_CompressChange();
}

void TFrm_ImgOpt::bar_CompressChange()
{
    const int position = bar_Compress->value();
    lbl_val->setText(QString::number(position));
    // The kind is told by the slider's maximum: 9 for PNG, 100 for JPEG, while BMP's 1 stores
    // nothing.
    if (bar_Compress->maximum() == 9)
        pngLevel_ = position;
    else if (bar_Compress->maximum() == 100)
        jpegQuality_ = position;
}

bool TFrm_ImgOpt::eventFilter(QObject* watched, QEvent* e)
{
    // Entering either kind group shows the slider for that group's kind.
    if (e->type() == QEvent::FocusIn) {
        if (auto* b = qobject_cast<QAbstractButton*>(watched)) {
            if (b->group() == Rdg_CImgKind || b->group() == rdg_BWImgKind)
                ShowCompressionFor(b->group()->checkedId());
        }
    }
    // The event is always passed on, so the buttons still take focus as usual.
    return QDialog::eventFilter(watched, e);
}

void TFrm_ImgOpt::ckb_LoadPlaceClick()
{
    // While the box is checked, the save folder edit and its browse button are disabled;
    // unchecking enables them again.
    const bool automatic = ckb_LoadPlace->isChecked();
    Edt_Save->setEnabled(!automatic);
    btn_Ref->setEnabled(!automatic);
}

void TFrm_ImgOpt::btn_RefClick()
{
    // An empty folder from the prompter leaves the edit as it was.
    const QString folder = prompter_.SelectFolder(this, Edt_Save->text());
    if (!folder.isEmpty())
        Edt_Save->setText(folder);
}

void TFrm_ImgOpt::btn_FontsetClick()
{
    // The main window's text font is always the one these keys hold: it is
    // read from them at start and only this button changes it.
    const TTextFontSetting stored = ReadTextFont(settings_);
    // The font dialog starts from the stored name, style and size and edits this copy in place.
    TFontChoice font{stored.name, stored.style, stored.size};
    if (!prompter_.ChooseFont(this, font))
        return;
    // The three font keys are written in one call, apart from the write done on Close.
    const bool ok = settings_.Write({{QStringLiteral("Font"), font.name},
                                     {QStringLiteral("Style"), QString::number(font.style)},
                                     {QStringLiteral("Size"), QString::number(font.pointSize)}});
    if (!ok)
        prompter_.Message(this, TMsgKind::Error, QStringLiteral("設定ファイルに書き込めませんでした"), mbOK);
    // The font is announced even after a failed write and its error message.
    Q_EMIT TextFontChanged(font);
}

void TFrm_ImgOpt::btn_CloseClick()
{
    // checkedId is -1 when no button is checked; the clamp maps that to index 0, "PNG", and keeps
    // every id within the three names.
    const auto kind = [](QButtonGroup* g) { return QLatin1String(kKindNames[std::clamp(g->checkedId(), 0, 2)]); };
    // One rewrite of the file for all sixteen keys, in the order they are set.
    const QList<QPair<QString, QString>> entries = {
        {"PngOpt", QString::number(pngLevel_)},
        {"JpgOpt", QString::number(jpegQuality_)},
        {"CFile", kind(Rdg_CImgKind)},
        {"File", kind(rdg_BWImgKind)},
        {"AuTrim", OnOff(chk_AutoTrim->isChecked())},
        {"PassYellow", OnOff(rg_GrayType->checkedId() == 1)},
        {"Preview", OnOff(chk_Preview->isChecked())},
        {"SaveDef", OnOff(ckb_LoadPlace->isChecked())},
        {"SaveDir", Edt_Save->text()},
        {"AutoLoad", OnOff(chk_AutoLoad->isChecked())},
        {"AutoRd", OnOff(chk_AutoRound->isChecked())},
        {"Soft", QString::number(tb_soft->value())},
        {"Sharp", QString::number(tb_sharp->value())},
        {"BgColor", QString::number(std::max(0, rg_BgColor->checkedId()))},
        {"RdMethod", QString::number(std::max(0, rg_Rdmethod->checkedId()))},
        {"ConfRot", OnOff(ckb_ConfRot->isChecked())},
    };
    // PassYellow is ON only for the second grey-scale item, and BgColor and RdMethod store 0 when
    // no button is checked.
    const bool ok = settings_.Write(entries);
    // Leaving always stores what the dialog shows; a store that failed is said.
    if (!ok)
        prompter_.Message(this, TMsgKind::Error, QStringLiteral("設定ファイルに書き込めませんでした"), mbOK);
    accept();
}

void TFrm_ImgOpt::reject()
{
    btn_CloseClick();
}

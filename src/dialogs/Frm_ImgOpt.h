// TFrm_ImgOpt: the settings dialog.  Reads the settings file once, when it is
// created (after start-up has written the defaults), and writes every key it
// shows on Close, the only way out.  The font button writes "Font", "Style"
// and "Size" at once and announces the new text font.  Values in the file
// outside a control's range are shown clipped and written back clipped.
// Window thread only.
#pragma once

#include "dialogs/Prompter.h"
#include "settings/Settings.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;

class TFrm_ImgOpt : public QDialog
{
    Q_OBJECT
public:
    TFrm_ImgOpt(const QString& settingsPath, TPrompter& prompter, QWidget* parent = nullptr);

    // Sets the shared compression slider for a save kind: 0 PNG, 1 JPEG, 2 BMP.
    void ShowCompressionFor(int kind);

    // The working compression values (written as "PngOpt" and "JpgOpt" on Close).
    int WorkingPngLevel() const { return pngLevel_; }
    int WorkingJpegQuality() const { return jpegQuality_; }

    // Writes every key and closes; Escape and the window's close do the same.
    void btn_CloseClick();
    void reject() override;

Q_SIGNALS:
    // The user confirmed a font in the font dialog; the settings are written.
    void TextFontChanged(const TFontChoice& font);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormCreate();
    void bar_CompressChange();
    void ckb_LoadPlaceClick();
    void btn_RefClick();
    void btn_FontsetClick();
    TSettingsFile settings_;
    TPrompter& prompter_;
    int pngLevel_ = 6;
    int jpegQuality_ = 80;

    QTabWidget* tabs_;
    QButtonGroup* Rdg_CImgKind;
    QButtonGroup* rdg_BWImgKind;
    QSlider* bar_Compress;
    QLabel* lbl_min;
    QLabel* lbl_max;
    QLabel* lbl_val;
    QCheckBox* chk_Preview;
    QCheckBox* chk_AutoLoad;
    QCheckBox* ckb_LoadPlace;
    QLineEdit* Edt_Save;
    QPushButton* btn_Ref;
    QCheckBox* chk_AutoTrim;
    QCheckBox* chk_AutoRound;
    QCheckBox* ckb_ConfRot;
    QButtonGroup* rg_Rdmethod;
    QButtonGroup* rg_BgColor;
    QPushButton* btn_Fontset;
    QButtonGroup* rg_GrayType;
    QSlider* tb_soft;
    QLabel* lbl_soft;
    QSlider* tb_sharp;
    QLabel* lbl_sharp;
    QPushButton* btn_Close;
};

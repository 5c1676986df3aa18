// TFrm_BrCorrect: the levels dialog.  The page's histogram with the black and
// white limits and the gamma curve drawn over it; the user picks the four
// levels parameters.  Tb_White shows the lowest red level that turns white
// (WhiteLimit + 1), Tb_Black the highest that turns black.  Window thread only.
#pragma once

#include "ops/LevelsParams.h"

#include <QDialog>
#include <QImage>
#include <array>

class QButtonGroup;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

class TFrm_BrCorrect : public QDialog
{
    Q_OBJECT
public:
    explicit TFrm_BrCorrect(QWidget* parent = nullptr);

    // Runs the dialog modally over the histogram; on OK params receives the
    // chosen values and the result is true; on Cancel params is left alone.
    bool ShowLevels(const std::array<int, 256>& counts, TLevelsParams& params, int peak);

    // The steps of ShowLevels around the modal run, for callers that drive the
    // window themselves: Prepare loads counts and params into the controls,
    // Accepted tells which button closed it, Collect reads the controls.
    void Prepare(const std::array<int, 256>& counts, const TLevelsParams& params, int peak);
    bool Accepted() const { return accepted_; }
    TLevelsParams Collect() const;

    // The histogram picture as last drawn (256 x 145).
    const QImage& Picture() const { return picture_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Redraw();
    void Tb_WhiteChange();
    void Tb_BlackChange();
    void btn_pgClick();
    void btn_dgClick();

    std::array<int, 256> counts_{};
    int peak_ = 0;
    bool accepted_ = false;
    QImage picture_;

    QLabel* img_Distrib;
    QSlider* Tb_DistZoom;
    QLabel* lbl_Black;
    QLabel* lbl_White;
    QSlider* Tb_Black;
    QSlider* Tb_White;
    QSpinBox* spin_coef;
    QPushButton* btn_pg;
    QPushButton* btn_dg;
    QButtonGroup* RG_clev;
    QPushButton* btn_Cancel;
    QPushButton* btn_OK;
};

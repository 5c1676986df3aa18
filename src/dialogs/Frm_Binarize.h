// TFrm_Binarize: the dialog of "白黒化…".  The user picks the method and
// whether tones are kept; two panes show one part of the page at 1:1,
// before and after, and a small picture of the whole page shows where that
// part is: a click or a drag there, or a drag in either pane, moves it.
//
// The result shown is the command's own, pixel for pixel: the whole page is
// made black and white on a worker (the automatic method measures the whole
// page), and the panes cut their part out of it, so moving the part costs
// nothing and changing the method never blocks the dialog.  Window thread
// only.
#pragma once

#include "ops/Binarize.h"

#include <QDialog>
#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;

class TFrm_Binarize : public QDialog
{
    Q_OBJECT
public:
    explicit TFrm_Binarize(QWidget* parent = nullptr);
    ~TFrm_Binarize() override;

    // Runs the dialog modally over the page; options in and out.  True when confirmed.
    bool RunDialog(const TVelDIB& page, TBinarizeOptions& options);
    // Everything RunDialog does before the modal run (for tests and
    // screenshots); the preview starts on a worker.
    void Prepare(const TVelDIB& page, const TBinarizeOptions& options);
    // What the controls hold.
    TBinarizeOptions Options() const;
    // The page released and late previews dropped (RunDialog's end).
    void Release();

    // The middle of the part the panes show, in page pixels (kept inside the
    // page); the panes follow at once.
    void MoveArea(int centreX, int centreY);
    QPoint AreaCentre() const { return centre_; }
    // True while the result for the controls' options is being made.
    bool PreviewPending() const;
    // What the panes show (for tests): the part of the page, and of the result
    // (null until the result for the options is there).
    QImage BeforeImage() const;
    QImage AfterImage() const;

    // Side of the square 1:1 panes, and the longer side of the small
    // picture of the whole page, in pixels.
    static constexpr int kPane = 300;
    static constexpr int kOverview = 220;

private:
    class TPane;
    class TOverview;
    struct TPreview;

    void OptionsChanged();
    void StartPreview();
    void PreviewDone(std::uint64_t generation, std::shared_ptr<TPreview> preview);
    void UpdatePanes();
    QRect AreaRect() const;

    TVelDIB page_;
    QImage thumbnail_;
    double thumbScale_ = 1; // thumbnail pixels per page pixel
    QPoint centre_;
    bool preparing_ = false;

    // The result for the options it was made with: per pixel 0 white,
    // 1 black, 2 as the page (a kept tone).
    std::shared_ptr<TPreview> preview_;
    std::uint64_t generation_ = 0; // of the options the controls hold
    bool running_ = false;         // a worker is making a preview

    QComboBox* cmb_Method;
    QCheckBox* chk_KeepTones;
    TOverview* pnl_Overview;
    TPane* pnl_Before;
    TPane* pnl_After;
    QLabel* lbl_Info;
};

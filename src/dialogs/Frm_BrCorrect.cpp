/*
 * Builds the levels dialog at fixed pixel positions and keeps a 256 x 145 histogram picture in
 * step with its controls. Prepare loads the counts, peak and parameters into the sliders, spin box
 * and radio group; ShowLevels runs the dialog modally; Collect reads the controls back. Every
 * slider, the zoom and the gamma value lead to Redraw, which paints bars, the two limit lines and
 * the gamma curve into picture_ and hands it to img_Distrib. The two limit handlers keep white at
 * least one above black, and accepted_ records whether OK closed the window.
 */
#include "dialogs/Frm_BrCorrect.h"

#include "dialogs/DialogSupport.h"
#include "image/Geometry.h"
#include "image/VelDIB.h"
#include "ops/Levels.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{

// One picture column per level 0..255, so column i is the bar of counts_[i] and the limit lines
// sit at the slider values themselves.
constexpr int kPicW = 256;
constexpr int kPicH = 145;

QRgb ToRgb(TColor c)
{
    return qRgb(RedOf(c), GreenOf(c), BlueOf(c));
}

// Inverts the pixels of a line from (x0, y0) to (x1, y1), the end point itself
// excluded, so that the segments of a polyline touch each joint once.
void InvertLine(QImage& img, int x0, int y0, int x1, int y1)
{
    WalkLine(x0, y0, x1, y1, false, [&](int x, int y) {
        // Points off the picture are skipped, so a line may start outside it: the limit lines
        // start at row kPicH, one past the last row.
        if (x >= 0 && x < img.width() && y >= 0 && y < img.height()) {
            auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            // XOR with 0x00FFFFFF flips the three colour bytes and leaves the top byte alone, so
            // inverting the same pixel twice restores it.
            row[x] ^= 0x00FFFFFFu;
        }
    });
}

} // namespace

// With CustomizeWindowHint only the listed hints apply, so the title bar shows without the usual
// window buttons.
TFrm_BrCorrect::TFrm_BrCorrect(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("Frm_BrCorrect"));
    setWindowTitle(QStringLiteral("階調設定"));
    setFont(DialogFont(12));
    // The size is fixed because every child below is placed by absolute geometry.
    setFixedSize(418, 245);

    picture_ = QImage(kPicW, kPicH, QImage::Format_RGB32);
    img_Distrib = new QLabel(this);
    img_Distrib->setObjectName(QStringLiteral("img_Distrib"));
    img_Distrib->setGeometry(40, 8, kPicW, kPicH);

    auto* label4 = new QLabel(QStringLiteral("拡大"), this);
    label4->setObjectName(QStringLiteral("Label4"));
    label4->move(8, 8);

    Tb_DistZoom = new QSlider(Qt::Vertical, this);
    Tb_DistZoom->setObjectName(QStringLiteral("Tb_DistZoom"));
    Tb_DistZoom->setGeometry(16, 24, 20, 129);
    // Redraw divides the peak by (10 - value): at 9 the highest bar just fills the picture, at 0
    // bars are ten times taller and cut at the top.
    Tb_DistZoom->setRange(0, 9);
    Tb_DistZoom->setValue(9);
    Tb_DistZoom->setPageStep(1);

    lbl_Black = new QLabel(this);
    lbl_Black->setObjectName(QStringLiteral("lbl_Black"));
    lbl_Black->setGeometry(40, 160, 57, 14);
    lbl_White = new QLabel(this);
    lbl_White->setObjectName(QStringLiteral("lbl_White"));
    lbl_White->setGeometry(240, 160, 51, 14);
    lbl_White->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    Tb_Black = new QSlider(Qt::Horizontal, this);
    Tb_Black->setObjectName(QStringLiteral("Tb_Black"));
    Tb_Black->setGeometry(40, 176, 257, 16);
    Tb_Black->setRange(0, 255);
    Tb_Black->setValue(0);
    Tb_White = new QSlider(Qt::Horizontal, this);
    Tb_White->setObjectName(QStringLiteral("Tb_White"));
    Tb_White->setGeometry(40, 192, 257, 16);
    Tb_White->setRange(0, 255);
    // White starts at 255 and black at 0, the widest range, which Prepare then narrows.
    Tb_White->setValue(255);
    Tb_Black->setTickPosition(QSlider::NoTicks);
    Tb_White->setTickPosition(QSlider::NoTicks);

    auto* label3 = new QLabel(QStringLiteral("γ補正値( div 100)"), this);
    label3->setObjectName(QStringLiteral("Label3"));
    label3->move(304, 8);

    spin_coef = new QSpinBox(this);
    spin_coef->setObjectName(QStringLiteral("spin_coef"));
    spin_coef->setGeometry(320, 32, 49, 20);
    // Gamma in hundredths, 10..300; the ▲/▼ buttons move it in steps of ten.
    spin_coef->setRange(10, 300);
    spin_coef->setValue(100);
    if (auto* edit = spin_coef->findChild<QLineEdit*>()) {
        edit->setReadOnly(true); // arrows only, no typing
        edit->setMaxLength(3);
    }

    btn_pg = new QPushButton(QStringLiteral("▲"), this);
    btn_pg->setObjectName(QStringLiteral("btn_pg"));
    btn_pg->setGeometry(368, 24, 25, 17);
    // Not auto-default, so Enter keeps going to OK, the default button.
    btn_pg->setAutoDefault(false);
    btn_dg = new QPushButton(QStringLiteral("▼"), this);
    btn_dg->setObjectName(QStringLiteral("btn_dg"));
    btn_dg->setGeometry(368, 40, 25, 17);
    btn_dg->setAutoDefault(false);

    auto* box = new QGroupBox(QStringLiteral("減色階調"), this);
    box->setObjectName(QStringLiteral("RG_clev"));
    box->setGeometry(312, 64, 97, 89);
    RG_clev = new QButtonGroup(this);
    const QString items[] = {QStringLiteral("単純16色"), QStringLiteral("拡散16色"), QStringLiteral("256色")};
    for (int i = 0; i < 3; ++i) {
        auto* rb = new QRadioButton(items[i], box);
        rb->setObjectName(QStringLiteral("RG_clev_%1").arg(i));
        rb->setGeometry(8, 18 + i * 22, 85, 20);
        // The ids 0..2 are the values Collect hands back as GrayLevel.
        RG_clev->addButton(rb, i);
    }
    RG_clev->button(0)->setChecked(true);

    btn_Cancel = new QPushButton(QStringLiteral("Cancel(&C)"), this);
    btn_Cancel->setObjectName(QStringLiteral("btn_Cancel"));
    btn_Cancel->setGeometry(320, 160, 89, 33);
    btn_Cancel->setAutoDefault(false);
    btn_OK = new QPushButton(QStringLiteral("OK(&O)"), this);
    btn_OK->setObjectName(QStringLiteral("btn_OK"));
    btn_OK->setGeometry(320, 200, 89, 33);
    btn_OK->setDefault(true);

    // The two limit handlers set each other's slider; valueChanged fires only on a real change, so
    // the pushing stops after one round.
    connect(Tb_White, &QSlider::valueChanged, this, &TFrm_BrCorrect::Tb_WhiteChange);
    connect(Tb_Black, &QSlider::valueChanged, this, &TFrm_BrCorrect::Tb_BlackChange);
    connect(Tb_DistZoom, &QSlider::valueChanged, this, &TFrm_BrCorrect::Redraw);
    connect(spin_coef, &QSpinBox::valueChanged, this, &TFrm_BrCorrect::Redraw);
    connect(btn_pg, &QPushButton::clicked, this, &TFrm_BrCorrect::btn_pgClick);
    connect(btn_dg, &QPushButton::clicked, this, &TFrm_BrCorrect::btn_dgClick);
    connect(btn_OK, &QPushButton::clicked, this, [this] {
        accepted_ = true;
        accept();
    });
    connect(btn_Cancel, &QPushButton::clicked, this, [this] {
        accepted_ = false;
        reject();
    });
    // Closing the window any other way counts as Cancel.
    connect(this, &QDialog::rejected, this, [this] { accepted_ = false; });

    CenterOnScreen(this);
    // Draws once so the picture is not empty before Prepare runs.
    Redraw();
}

void TFrm_BrCorrect::Prepare(const std::array<int, 256>& counts, const TLevelsParams& params, int peak)
{
    counts_ = counts;
    peak_ = peak;
    accepted_ = false;
    // Tb_Black first at 0 so that setting the white limit cannot push it.
    Tb_Black->setValue(0);
    // The slider shows the first level that turns white: WhiteLimit 200 puts it at 201.
    Tb_White->setValue(std::clamp(params.WhiteLimit + 1, 0, 255));
    // Set after white, so a black limit at or above white pushes white up to black + 1 through
    // Tb_BlackChange.
    Tb_Black->setValue(std::clamp(params.BlackLimit, 0, 255));
    spin_coef->setValue(std::clamp(params.Ganma, 10, 300));
    // The items stand in the order of the modes.
    const int mode = params.GrayLevel == glSimple16 || params.GrayLevel == glDiffused16 ? params.GrayLevel : gl256;
    // Anything but the two 16-colour modes selects the 256 item.
    RG_clev->button(mode)->setChecked(true);
    // Set here as well because setValue with an unchanged value emits nothing, and then the
    // handlers would leave stale text.
    lbl_White->setText(QString::number(Tb_White->value()) + QStringLiteral("→白"));
    lbl_Black->setText(QStringLiteral("黒←") + QString::number(Tb_Black->value()));
    Redraw();
}

TLevelsParams TFrm_BrCorrect::Collect() const
{
    TLevelsParams p;
    // Undoes the offset of Prepare: slider 201 gives WhiteLimit 200.
    p.WhiteLimit = Tb_White->value() - 1;
    p.BlackLimit = Tb_Black->value();
    p.Ganma = spin_coef->value();
    // checkedId is -1 when no button is checked; that reads as mode 0.
    p.GrayLevel = std::max(0, RG_clev->checkedId());
    return p;
}

bool TFrm_BrCorrect::ShowLevels(const std::array<int, 256>& counts, TLevelsParams& params, int peak)
{
    Prepare(counts, params, peak);
    exec();
    // params is written only on OK; Cancel or closing the window leaves it as passed in.
    if (accepted_)
        params = Collect();
    return accepted_;
}

void TFrm_BrCorrect::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    lbl_White->setText(QString::number(Tb_White->value()) + QStringLiteral("→白"));
    lbl_Black->setText(QStringLiteral("黒←") + QString::number(Tb_Black->value()));
    Redraw();
}

void TFrm_BrCorrect::Tb_WhiteChange()
{
    // White dropped to 100 with black at 120 sets black to 99. Dragged to 0, black becomes -1,
    // which the slider holds at 0, and Tb_BlackChange then lifts white back to 1.
    if (Tb_White->value() - 1 < Tb_Black->value())
        Tb_Black->setValue(Tb_White->value() - 1);
    lbl_White->setText(QString::number(Tb_White->value()) + QStringLiteral("→白"));
    Redraw();
}

void TFrm_BrCorrect::Tb_BlackChange()
{
    // Black raised to 200 with white at 150 sets white to 201.
    if (Tb_White->value() < Tb_Black->value() + 1)
        Tb_White->setValue(Tb_Black->value() + 1);
    // At 255 the white limit cannot pass it: the white handler pulls black back to 254.
    lbl_Black->setText(QStringLiteral("黒←") + QString::number(Tb_Black->value()));
    Redraw();
}

void TFrm_BrCorrect::btn_pgClick()
{
    // Rounds down to a multiple of ten, then adds ten: 127 gives 130; the spin box range holds 300
    // at 300. The new value reaches Redraw through valueChanged.
    spin_coef->setValue((spin_coef->value() / 10) * 10 + 10);
}

void TFrm_BrCorrect::btn_dgClick()
{
    // 130 gives 120; at 10 the spin box range keeps 10.
    spin_coef->setValue((spin_coef->value() / 10) * 10 - 10);
}

void TFrm_BrCorrect::Redraw()
{
    const int H = kPicH;
    const int W = Tb_White->value();
    const int B = Tb_Black->value();
    const int z = Tb_DistZoom->value();

    picture_.fill(ToRgb(RGBColor(0, 128, 128)));

    // Bars.  A page with nothing between levels 1 and 254 has peak 0, which
    // would make the divisor 0: a divisor below 1 counts as 1.
    std::int64_t d = (std::int64_t(peak_) * 10) / ((10 - z) * 10);
    if (d < 1)
        d = 1;
    for (int i = 0; i < kPicW; ++i) {
        // Levels strictly between the limits show in their own gray; those at or beyond a limit
        // all take the one colour TColor(255).
        const QRgb pen = (B < i && i < W) ? ToRgb(GrayColor(i)) : ToRgb(TColor(255));
        // 64-bit so H times a large count cannot overflow; negative counts draw as zero height.
        const std::int64_t h = std::int64_t(H) * std::max(counts_[i], 0) / d;
        const int top = int(std::max<std::int64_t>(H - h, 0));
        for (int y = top; y < H; ++y)
            reinterpret_cast<QRgb*>(picture_.scanLine(y))[i] = pen;
    }

    // Limit lines and the gamma curve, drawn inverted.
    InvertLine(picture_, B, H, B, 0);
    // W is at most 255, so its line always lands inside the 256 columns.
    InvertLine(picture_, W, H, W, 0);
    const int delta = W - B;
    const int ganma = spin_coef->value();
    int px = B, py = H;
    // The curve walks from (B, H) one column per step up to W; with W equal to B no segment is
    // drawn.
    for (int b = 1; b <= delta; ++b) {
        const int e = GammaCurve(b, delta, ganma);
        // e is scaled by H / 256: e 128 gives 128 * 145 / 256 = 72, so row 145 - 72 = 73.
        const int x = B + b, y = H - e * H / 256;
        InvertLine(picture_, px, py, x, y);
        px = x;
        py = y;
    }

    img_Distrib->setPixmap(QPixmap::fromImage(picture_));
}

/*
 * Builds the e-reader export dialog from layouts and shows the middle of the page before and after
 * reduction. Prepare loads the page, colour kind and choice with preparing_ set, so control
 * signals do not redraw midway, then calls ProfileChanged once. RunDialog wraps Prepare, the modal
 * run and Choice, and drops its page copy at the end. Each control change leads to UpdatePreview,
 * which fits the page to the chosen screen, crops both panes round the centre and reduces the
 * after pane with ReducePage, then DitherGray16 when asked.
 */
#include "dialogs/Frm_EReader.h"

#include "dialogs/DialogSupport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// The rectangle [x, x + w) x [y, y + h) of the page, cut to it, as an image.
TVelDIB Crop(const TVelDIB& page, int x, int y, int w, int h)
{
    // Cut to the page and at least 1 x 1: on a page 1000 wide, x 900 with w 240 gives w 100, and x
    // -50 becomes 0. Rows are copied as 3 bytes per pixel, so the page must be 24-bit.
    x = std::clamp(x, 0, page.Width() - 1);
    y = std::clamp(y, 0, page.Height() - 1);
    w = std::clamp(w, 1, page.Width() - x);
    h = std::clamp(h, 1, page.Height() - y);
    TVelDIB out = TVelDIB::Blank(w, h, 24);
    for (int r = 0; r < h; ++r)
        std::memcpy(out.MutableScanLine(r), page.ScanLine(y + r) + 3 * x, std::size_t(3) * std::size_t(w));
    return out;
}

QPixmap ToPixmap(const TVelDIB& img)
{
    // Copied row by row because QImage rows are padded to 4-byte boundaries; the page bytes are
    // read as blue, green, red.
    QImage q(img.Width(), img.Height(), QImage::Format_BGR888);
    for (int y = 0; y < img.Height(); ++y)
        std::memcpy(q.scanLine(y), img.ScanLine(y), std::size_t(3) * std::size_t(img.Width()));
    return QPixmap::fromImage(q);
}

} // namespace

TFrm_EReader::TFrm_EReader(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Frm_EReader"));
    setWindowTitle(QStringLiteral("電子書籍用に縮小"));
    setFont(DialogFont(12));

    auto* form = new QGridLayout;
    int row = 0;
    form->addWidget(new QLabel(QStringLiteral("画面"), this), row, 0);
    cmb_Profile = new QComboBox(this);
    cmb_Profile->setObjectName(QStringLiteral("cmb_Profile"));
    // Each profile item carries its key as data; the last item carries an empty string, which
    // Prepare, ProfileChanged and UpdatePreview take as a typed size.
    for (const TEReaderProfile& p : EReaderProfiles())
        cmb_Profile->addItem(QStringLiteral("%1  (%2×%3)").arg(QString::fromUtf8(p.name)).arg(p.width).arg(p.height),
                             QString::fromUtf8(p.key));
    cmb_Profile->addItem(QStringLiteral("サイズを指定"), QString());
    form->addWidget(cmb_Profile, row++, 1, 1, 3);

    form->addWidget(new QLabel(QStringLiteral("幅"), this), row, 0);
    spin_Width = new QSpinBox(this);
    spin_Width->setObjectName(QStringLiteral("spin_Width"));
    spin_Width->setRange(1, 16384);
    form->addWidget(spin_Width, row, 1);
    form->addWidget(new QLabel(QStringLiteral("高さ"), this), row, 2);
    spin_Height = new QSpinBox(this);
    spin_Height->setObjectName(QStringLiteral("spin_Height"));
    spin_Height->setRange(1, 16384);
    form->addWidget(spin_Height, row++, 3);

    form->addWidget(new QLabel(QStringLiteral("縮小方式"), this), row, 0);
    rdb_Area = new QRadioButton(QStringLiteral("面積平均（トーンが滑らか）"), this);
    rdb_Area->setObjectName(QStringLiteral("rdb_Area"));
    rdb_Lanczos = new QRadioButton(QStringLiteral("Lanczos-3（くっきり）"), this);
    rdb_Lanczos->setObjectName(QStringLiteral("rdb_Lanczos"));
    rg_Method = new QButtonGroup(this);
    rg_Method->addButton(rdb_Area, 0);
    rg_Method->addButton(rdb_Lanczos, 1);
    form->addWidget(rdb_Area, row++, 1, 1, 3);
    form->addWidget(rdb_Lanczos, row++, 1, 1, 3);

    form->addWidget(new QLabel(QStringLiteral("余白"), this), row, 0);
    cmb_Pad = new QComboBox(this);
    cmb_Pad->setObjectName(QStringLiteral("cmb_Pad"));
    // The items stand in the order of TEReaderPad, since Prepare and Choice cast between the index
    // and the enum.
    cmb_Pad->addItem(QStringLiteral("白で画面サイズに"));
    cmb_Pad->addItem(QStringLiteral("黒で画面サイズに"));
    cmb_Pad->addItem(QStringLiteral("なし"));
    form->addWidget(cmb_Pad, row++, 1, 1, 3);

    chk_Gray16 = new QCheckBox(QStringLiteral("16階調にする（誤差拡散）"), this);
    chk_Gray16->setObjectName(QStringLiteral("chk_Gray16"));
    form->addWidget(chk_Gray16, row++, 1, 1, 3);

    lbl_Fit = new QLabel(this);
    lbl_Fit->setObjectName(QStringLiteral("lbl_Fit"));
    form->addWidget(lbl_Fit, row++, 0, 1, 4);

    // Makes a captioned box with a fixed kPreview square label and stores that label through the
    // reference.
    auto pane = [this](const QString& caption, QLabel*& image, const char* name) {
        auto* box = new QGroupBox(caption, this);
        auto* l = new QVBoxLayout(box);
        image = new QLabel(box);
        image->setObjectName(QString::fromLatin1(name));
        image->setFixedSize(kPreview, kPreview);
        image->setAlignment(Qt::AlignCenter);
        l->addWidget(image);
        return box;
    };
    auto* previews = new QHBoxLayout;
    previews->addWidget(pane(QStringLiteral("元画像（等倍）"), lbl_Before, "lbl_Before"));
    previews->addWidget(pane(QStringLiteral("縮小後（等倍）"), lbl_After, "lbl_After"));

    QDialogButtonBox* buttons = OkCancelButtons(this);

    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(previews);
    top->addWidget(buttons);

    // Spin box changes made by ProfileChanged happen while preparing_ is set, so a profile change
    // redraws the preview once, at its end.
    connect(cmb_Profile, &QComboBox::currentIndexChanged, this, [this] { ProfileChanged(); });
    for (QSpinBox* s : {spin_Width, spin_Height})
        connect(s, &QSpinBox::valueChanged, this, [this] { UpdatePreview(); });
    connect(rg_Method, &QButtonGroup::idClicked, this, [this] { UpdatePreview(); });
    connect(cmb_Pad, &QComboBox::currentIndexChanged, this, [this] { UpdatePreview(); });
    connect(chk_Gray16, &QCheckBox::toggled, this, [this] { UpdatePreview(); });
}

void TFrm_EReader::Prepare(const TVelDIB& page, int colourKind, const TEReaderChoice& choice)
{
    preparing_ = true;
    page_ = page;
    colourKind_ = colourKind;
    int index = cmb_Profile->findData(choice.profile);
    // An empty or unknown key falls back to the last item, the typed size.
    if (choice.profile.isEmpty() || index < 0)
        index = cmb_Profile->count() - 1;
    cmb_Profile->setCurrentIndex(index);
    spin_Width->setValue(choice.params.width);
    spin_Height->setValue(choice.params.height);
    (choice.params.method == TReduceMethod::Lanczos ? rdb_Lanczos : rdb_Area)->setChecked(true);
    cmb_Pad->setCurrentIndex(int(choice.params.pad));
    chk_Gray16->setChecked(choice.params.gray16);
    // Cleared first so ProfileChanged does its work; for a named profile it overwrites the width
    // and height just loaded.
    preparing_ = false;
    ProfileChanged();
}

bool TFrm_EReader::RunDialog(const TVelDIB& page, int colourKind, TEReaderChoice& choice)
{
    Prepare(page, colourKind, choice);
    CenterOnScreen(this);
    const bool ok = exec() == QDialog::Accepted;
    if (ok)
        choice = Choice();
    page_ = TVelDIB(); // the dialog lives on; the page copy need not
    return ok;
}

TEReaderChoice TFrm_EReader::Choice() const
{
    TEReaderChoice c;
    c.profile = cmb_Profile->currentData().toString();
    c.params.width = spin_Width->value();
    c.params.height = spin_Height->value();
    c.params.method = rdb_Lanczos->isChecked() ? TReduceMethod::Lanczos : TReduceMethod::Area;
    c.params.pad = TEReaderPad(cmb_Pad->currentIndex());
    c.params.gray16 = chk_Gray16->isChecked();
    return c;
}

void TFrm_EReader::ProfileChanged()
{
    if (preparing_)
        return;
    const QString key = cmb_Profile->currentData().toString();
    const bool custom = key.isEmpty();
    // When the key names a profile, its size goes into the spin boxes; for a typed size they keep
    // their values and are enabled.
    if (const TEReaderProfile* p = FindEReaderProfile(key.toStdString())) {
        preparing_ = true;
        spin_Width->setValue(p->width);
        spin_Height->setValue(p->height);
        preparing_ = false;
    }
    spin_Width->setEnabled(custom);
    spin_Height->setEnabled(custom);
    UpdatePreview();
}

void TFrm_EReader::UpdatePreview()
{
    // Skips the work while controls are being loaded, once RunDialog has dropped the page, and for
    // pages that are not 24-bit, which Crop and ToPixmap need.
    if (preparing_ || page_.Width() < 1 || page_.PixelFormat() != TPixelFormat::pf24Bit)
        return;
    const TEReaderChoice c = Choice();
    const TEReaderFit fit = FitToScreen(page_.Width(), page_.Height(), c.params.width, c.params.height, c.params.pad);
    lbl_Fit->setText(
        QStringLiteral("%1×%2 → %3×%4").arg(page_.Width()).arg(page_.Height()).arg(fit.width).arg(fit.height));
    // Both panes look at the page's centre: before, kPreview source pixels;
    // after, kPreview output pixels, which come from a larger source area.
    const double fx = double(page_.Width()) / fit.width, fy = double(page_.Height()) / fit.height;
    const int cx = page_.Width() / 2, cy = page_.Height() / 2;
    lbl_Before->setPixmap(ToPixmap(Crop(page_, cx - kPreview / 2, cy - kPreview / 2, kPreview, kPreview)));
    const int sw = int(std::lround(kPreview * fx)), sh = int(std::lround(kPreview * fy));
    const TVelDIB region = Crop(page_, cx - sw / 2, cy - sh / 2, sw, sh);
    // Derived from the cut region so a small page keeps the scale: on a page 500 wide with fx 4,
    // the 960 area is cut to 500, giving 125 output pixels.
    const int ow = std::max(1, int(std::lround(region.Width() / fx)));
    const int oh = std::max(1, int(std::lround(region.Height() / fy)));
    TVelDIB after = ReducePage(region, ow, oh, c.params.method, colourKind_);
    if (c.params.gray16)
        DitherGray16(after, colourKind_);
    lbl_After->setPixmap(ToPixmap(after));
}

/*
 * Binarization options dialog with a live 1:1 comparison of the page before and after. Prepare
 * takes the page, sets the controls from the options and builds a thumbnail. Each option change
 * bumps generation_, clears preview_ and starts a background job that binarizes the whole page and
 * records for each pixel whether it became white, black or kept. PreviewDone keeps the result only
 * if its generation still matches and otherwise starts a new job. UpdatePanes cuts the area around
 * centre_ from the page and the preview; the overview and both panes move centre_ through
 * MoveArea.
 */
#include "dialogs/Frm_Binarize.h"

#include "dialogs/DialogSupport.h"
#include "platform/Job.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace
{

// The array order is the combo's item order; Prepare and Options map between methods and indices
// through it.
const struct {
    TBinarizeMethod method;
    const char* caption;
} kMethods[] = {
    {TBinarizeMethod::Auto, "自動（ページから決める）"},
    {TBinarizeMethod::Otsu, "Otsu（ページ全体で一つのしきい値）"},
    {TBinarizeMethod::Sauvola, "Sauvola（場所ごとのしきい値）"},
    {TBinarizeMethod::Wolf, "Wolf（場所ごと、薄い原稿向け）"},
};

} // namespace

// What a worker made of the whole page for one set of options.
struct TFrm_Binarize::TPreview {
    // Dimensions of the binarized page; width is the row stride of state.
    int width = 0, height = 0;
    std::vector<std::uint8_t> state; // 0 white, 1 black, 2 the page's own pixel
    // The figures PreviewDone shows in lbl_Info.
    TBinarizeResult result;
};

// A 1:1 pane: shows an image; a drag moves the part of the page it shows.
class TFrm_Binarize::TPane : public QWidget
{
public:
    TPane(QWidget* parent, std::function<void(QPoint)> dragged) : QWidget(parent), dragged_(std::move(dragged))
    {
        setFixedSize(kPane, kPane);
        setCursor(Qt::OpenHandCursor);
    }
    void SetImage(const QImage& image, const QString& note = {})
    {
        image_ = image;
        note_ = note;
        update();
    }
    const QImage& Image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Mid));
        // The image is drawn centred, so an area smaller than the pane sits in the middle on the
        // Mid background.
        if (!image_.isNull())
            p.drawImage(QPoint((width() - image_.width()) / 2, (height() - image_.height()) / 2), image_);
        if (!note_.isEmpty()) {
            p.setPen(palette().color(QPalette::Text));
            // The note is drawn over the image; UpdatePanes uses it while a preview is being
            // computed.
            p.drawText(rect(), Qt::AlignCenter, note_);
        }
    }
    // Records where a drag starts, so that each move event can report only its step.
    void mousePressEvent(QMouseEvent* e) override { last_ = e->position().toPoint(); }
    // Each move passes last_ - at and then updates last_. Dragging 10 px right passes (-10, 0), so
    // centre_ moves left and the page slides right with the pointer.
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!(e->buttons() & Qt::LeftButton))
            return;
        const QPoint at = e->position().toPoint();
        dragged_(last_ - at); // the page follows the hand
        last_ = at;
    }

private:
    std::function<void(QPoint)> dragged_;
    QImage image_;
    QString note_;
    QPoint last_;
};

// The small picture of the whole page with the shown part marked; a click
// or a drag puts the part's middle under the pointer.
class TFrm_Binarize::TOverview : public QWidget
{
public:
    TOverview(QWidget* parent, std::function<void(QPoint)> pointed) : QWidget(parent), pointed_(std::move(pointed))
    {
        setFixedSize(kOverview, kOverview);
        setCursor(Qt::CrossCursor);
    }
    void Set(const QImage& thumbnail, const QRect& mark)
    {
        thumbnail_ = thumbnail;
        mark_ = mark;
        update();
    }
    // The thumbnail is centred, so pointer positions are made relative to this point before they
    // reach pointed_.
    QPoint Origin() const { return QPoint((width() - thumbnail_.width()) / 2, (height() - thumbnail_.height()) / 2); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Mid));
        p.drawImage(Origin(), thumbnail_);
        p.setPen(QPen(QColor(230, 0, 0), 2));
        p.drawRect(mark_.translated(Origin()));
    }
    // Points outside the thumbnail are passed on as well; MoveArea clamps them.
    void mousePressEvent(QMouseEvent* e) override { pointed_(e->position().toPoint() - Origin()); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (e->buttons() & Qt::LeftButton)
            pointed_(e->position().toPoint() - Origin());
    }

private:
    std::function<void(QPoint)> pointed_;
    QImage thumbnail_;
    QRect mark_;
};

TFrm_Binarize::TFrm_Binarize(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Frm_Binarize"));
    setWindowTitle(QStringLiteral("白黒化"));
    setFont(DialogFont(12));

    auto* form = new QGridLayout;
    form->addWidget(new QLabel(QStringLiteral("方式"), this), 0, 0);
    cmb_Method = new QComboBox(this);
    cmb_Method->setObjectName(QStringLiteral("cmb_Method"));
    for (const auto& m : kMethods)
        cmb_Method->addItem(QString::fromUtf8(m.caption));
    form->addWidget(cmb_Method, 0, 1);
    chk_KeepTones = new QCheckBox(QStringLiteral("トーンを残す"), this);
    chk_KeepTones->setObjectName(QStringLiteral("chk_KeepTones"));
    chk_KeepTones->setToolTip(
        QStringLiteral("スクリーントーン・網点の絵・灰色の塗りはそのまま残し、文字と線だけを白黒にします"));
    form->addWidget(chk_KeepTones, 1, 1);
    lbl_Info = new QLabel(this);
    lbl_Info->setObjectName(QStringLiteral("lbl_Info"));
    form->addWidget(lbl_Info, 2, 0, 1, 2);

    auto* where = new QGroupBox(QStringLiteral("表示する場所"), this);
    auto* whereLayout = new QVBoxLayout(where);
    // Dividing thumbnail coordinates by thumbScale_ gives page coordinates; at scale 0.1, a click
    // at (30,40) centres the area on page point (300,400). Clicks are ignored while thumbScale_ is
    // not positive.
    pnl_Overview = new TOverview(where, [this](QPoint p) {
        if (thumbScale_ > 0)
            MoveArea(int(std::lround(p.x() / thumbScale_)), int(std::lround(p.y() / thumbScale_)));
    });
    pnl_Overview->setObjectName(QStringLiteral("pnl_Overview"));
    whereLayout->addWidget(pnl_Overview);
    auto* top = new QHBoxLayout;
    top->addLayout(form, 1);
    top->addWidget(where);

    auto pane = [this](const QString& caption, TPane*& out, const char* name) {
        auto* box = new QGroupBox(caption, this);
        auto* l = new QVBoxLayout(box);
        // Both panes share this callback, so dragging either one moves the same centre_.
        out = new TPane(box, [this](QPoint d) { MoveArea(centre_.x() + d.x(), centre_.y() + d.y()); });
        out->setObjectName(QString::fromLatin1(name));
        l->addWidget(out);
        return box;
    };
    auto* panes = new QHBoxLayout;
    panes->addWidget(pane(QStringLiteral("元画像（等倍）"), pnl_Before, "pnl_Before"));
    panes->addWidget(pane(QStringLiteral("白黒化後（等倍）"), pnl_After, "pnl_After"));

    QDialogButtonBox* buttons = OkCancelButtons(this);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(panes);
    layout->addWidget(buttons);

    // preparing_ keeps these signals from starting previews while Prepare sets the controls.
    connect(cmb_Method, &QComboBox::currentIndexChanged, this, [this] { OptionsChanged(); });
    connect(chk_KeepTones, &QCheckBox::toggled, this, [this] { OptionsChanged(); });
}

// A preview still being made when the dialog goes is never delivered (the
// job's context is gone) and the program waits for it at its end.
TFrm_Binarize::~TFrm_Binarize() = default;

void TFrm_Binarize::Prepare(const TVelDIB& page, const TBinarizeOptions& options)
{
    // While preparing_ is set, the setters below start no work. The single OptionsChanged call at
    // the end runs only after the thumbnail, centre_ and preview_ are ready.
    preparing_ = true;
    page_ = page; // shared with the window's page; never written here
    int index = 0;
    // A method not in kMethods falls back to index 0; otherwise the matching entry's index is
    // used.
    for (int i = 0; i < int(std::size(kMethods)); ++i)
        if (kMethods[i].method == options.method)
            index = i;
    cmb_Method->setCurrentIndex(index);
    chk_KeepTones->setChecked(options.keepTones);
    preparing_ = false;

    // The small picture: every n-th pixel is enough to find one's way.
    const int w = page_.Width(), h = page_.Height();
    // The scale is at most 1, so small pages are not enlarged; a page whose longer side is 10
    // times kOverview gets 0.1.
    thumbScale_ = w > 0 && h > 0 ? std::min(1.0, double(kOverview) / std::max(w, h)) : 1.0;
    const int tw = std::max(1, int(std::lround(w * thumbScale_))), th = std::max(1, int(std::lround(h * thumbScale_)));
    thumbnail_ = QImage(tw, th, QImage::Format_RGB32);
    // Only 24-bit pages are sampled; an empty page or any other depth gives a plain white
    // thumbnail.
    if (w > 0 && h > 0 && page_.BitCount() == 24)
        for (int y = 0; y < th; ++y) {
            // Nearest-pixel sampling: the source row is y / thumbScale_ truncated, clamped to the
            // last row.
            const std::uint8_t* row = page_.ScanLine(std::min(h - 1, int(y / thumbScale_)));
            auto* out = reinterpret_cast<QRgb*>(thumbnail_.scanLine(y));
            for (int x = 0; x < tw; ++x) {
                const std::uint8_t* p = row + 3 * std::size_t(std::min(w - 1, int(x / thumbScale_)));
                // Page pixels are stored blue, green, red, hence the reversed byte order.
                out[x] = qRgb(p[2], p[1], p[0]);
            }
        }
    else
        thumbnail_.fill(Qt::white);
    preview_.reset();
    // The shown area starts in the middle of the page.
    centre_ = QPoint(w / 2, h / 2);
    OptionsChanged();
}

bool TFrm_Binarize::RunDialog(const TVelDIB& page, TBinarizeOptions& options)
{
    Prepare(page, options);
    CenterOnScreen(this);
    // options is written only on acceptance; Release runs either way to let go of the page and the
    // pane images.
    const bool ok = exec() == QDialog::Accepted;
    if (ok)
        options = Options();
    Release();
    return ok;
}

void TFrm_Binarize::Release()
{
    ++generation_; // a preview still being made is not wanted any more
    // Emptying page_ also makes PreviewDone and OptionsChanged start no further jobs.
    page_ = TVelDIB();
    preview_.reset();
    pnl_Before->SetImage({});
    pnl_After->SetImage({});
}

TBinarizeOptions TFrm_Binarize::Options() const
{
    TBinarizeOptions o;
    // The clamp turns an index of -1 (nothing chosen) into the first method.
    const int i = std::clamp(cmb_Method->currentIndex(), 0, int(std::size(kMethods)) - 1);
    o.method = kMethods[i].method;
    o.keepTones = chk_KeepTones->isChecked();
    return o;
}

bool TFrm_Binarize::PreviewPending() const
{
    // True when a page is loaded but no preview for the current options has arrived yet.
    return !preview_ && page_.Width() > 0;
}

QImage TFrm_Binarize::BeforeImage() const
{
    return pnl_Before->Image();
}

QImage TFrm_Binarize::AfterImage() const
{
    // Empty until a preview exists, even if the pane still shows something.
    return preview_ ? pnl_After->Image() : QImage();
}

void TFrm_Binarize::OptionsChanged()
{
    // Changes made during Prepare, or with no page loaded, start nothing.
    if (preparing_ || page_.Width() < 1)
        return;
    // A job already running will see a different generation on completion, and its result is
    // discarded.
    ++generation_;
    preview_.reset();
    lbl_Info->setText(QStringLiteral("計算中…"));
    UpdatePanes();
    StartPreview();
}

// Pages other than 24-bit never get a job, and UpdatePanes shows nothing for them either.
void TFrm_Binarize::StartPreview()
{
    // One worker at a time: options changed meanwhile are taken up when it
    // ends, so quick changes never pile up work.
    if (running_ || page_.BitCount() != 24)
        return;
    running_ = true;
    // The generation and options are captured now, so the result can be matched against later
    // changes.
    const std::uint64_t generation = generation_;
    const TBinarizeOptions options = Options();
    auto preview = std::make_shared<TPreview>();
    TJob::StartDetached(
        this,
        [page = page_, options, preview](TJobControl&) {
            TVelDIB result = page;
            preview->result = BinarizePage(result, options);
            const int w = result.Width(), h = result.Height();
            preview->width = w;
            preview->height = h;
            preview->state.resize(std::size_t(w) * std::size_t(h));
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* r = result.ScanLine(y);
                std::uint8_t* s = preview->state.data() + std::size_t(y) * std::size_t(w);
                // All three bytes 255 give 0 (white), all three 0 give 1 (black), and anything
                // else gives 2, for instance (128,128,128), where the page's own pixel shows
                // through.
                for (int x = 0; x < w; ++x, r += 3)
                    s[x] = r[0] == 255 && r[1] == 255 && r[2] == 255 ? 0 : r[0] == 0 && r[1] == 0 && r[2] == 0 ? 1 : 2;
            }
        },
        [this, generation, preview](const TJobResult& r) {
            // running_ is cleared first, so PreviewDone can start the next job.
            running_ = false;
            // A failure is shown only while it is still current; a stale one falls through, and
            // PreviewDone starts the job now asked for.
            if (!r.Ok() && generation == generation_) {
                lbl_Info->setText(r.error);
                return;
            }
            // The preview is handed on shared, with no copy of its state.
            PreviewDone(generation, preview);
        });
}

void TFrm_Binarize::PreviewDone(std::uint64_t generation, std::shared_ptr<TPreview> preview)
{
    // After Release the page width is 0, so nothing is restarted for a closed dialog.
    if (generation != generation_) {
        // The options changed while it was made: make the one now asked for.
        if (page_.Width() > 0)
            StartPreview();
        return;
    }
    preview_ = std::move(preview);
    const TBinarizeResult& r = preview_->result;
    // Shares are shown as percentages with one decimal, e.g. 0.1234 is shown as 12.3.
    QString info = QStringLiteral("線の太さ %1 px・黒 %2 %").arg(r.strokeWidth).arg(r.inkShare * 100, 0, 'f', 1);
    // The tone share is shown only when tones are kept.
    if (Options().keepTones)
        info += QStringLiteral("・トーン %1 %").arg(r.keptShare * 100, 0, 'f', 1);
    lbl_Info->setText(info);
    UpdatePanes();
}

QRect TFrm_Binarize::AreaRect() const
{
    // The area is kPane square, or smaller on a page smaller than a pane, and is placed around
    // centre_.
    const int w = std::min(kPane, page_.Width()), h = std::min(kPane, page_.Height());
    return QRect(centre_.x() - w / 2, centre_.y() - h / 2, w, h);
}

void TFrm_Binarize::MoveArea(int centreX, int centreY)
{
    const int w = std::min(kPane, page_.Width()), h = std::min(kPane, page_.Height());
    // Keeps the area inside the page. With width 1000 and w 301 the centre x ranges over 150..849,
    // so the left edge ranges over 0..699 and the right edge never passes 1000.
    centre_ = QPoint(std::clamp(centreX, w / 2, std::max(w / 2, page_.Width() - (w - w / 2))),
                     std::clamp(centreY, h / 2, std::max(h / 2, page_.Height() - (h - h / 2))));
    UpdatePanes();
}

void TFrm_Binarize::UpdatePanes()
{
    if (page_.Width() < 1 || page_.BitCount() != 24) {
        pnl_Before->SetImage({});
        pnl_After->SetImage({});
        return;
    }
    const QRect a = AreaRect();
    QImage before(a.width(), a.height(), QImage::Format_RGB32);
    QImage after;
    // The after image is built only when a preview exists; otherwise the pane shows the computing
    // note.
    if (preview_)
        after = QImage(a.width(), a.height(), QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y) {
        // Each page pixel is 3 bytes, so the area's left edge lies 3 * left bytes into the row.
        const std::uint8_t* p = page_.ScanLine(a.top() + y) + 3 * std::size_t(a.left());
        auto* b = reinterpret_cast<QRgb*>(before.scanLine(y));
        for (int x = 0; x < a.width(); ++x)
            b[x] = qRgb(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
        if (!preview_)
            continue;
        const std::uint8_t* s =
            preview_->state.data() + std::size_t(a.top() + y) * std::size_t(preview_->width) + std::size_t(a.left());
        auto* o = reinterpret_cast<QRgb*>(after.scanLine(y));
        // White and black come from the preview state; state 2 copies the original pixel from the
        // before image.
        for (int x = 0; x < a.width(); ++x)
            o[x] = s[x] == 0 ? qRgb(255, 255, 255) : s[x] == 1 ? qRgb(0, 0, 0) : b[x];
    }
    pnl_Before->SetImage(before);
    pnl_After->SetImage(after, preview_ ? QString() : QStringLiteral("計算中…"));
    // The area's rectangle in thumbnail coordinates, at least 2 px a side so it stays visible on
    // large pages.
    const QRect mark(int(std::floor(a.left() * thumbScale_)), int(std::floor(a.top() * thumbScale_)),
                     std::max(2, int(std::lround(a.width() * thumbScale_))),
                     std::max(2, int(std::lround(a.height() * thumbScale_))));
    pnl_Overview->Set(thumbnail_, mark);
}

/*
 * Implements the prompter with real Qt dialogs. The form dialogs are made on first use and owned
 * by the prompter, so each keeps its state between askings; CreateDialogs builds a common set and
 * the others are created by their own methods. Messages map TMsgKind and the TMsgButtons bits onto
 * a QMessageBox, and the button clicked back onto a TModalResult. File dialogs convert
 * pipe-separated filters to Qt name filters. The open dialog can add a preview pane whose
 * thumbnails are decoded on detached jobs; a shared TPreviewState decides whether a finished
 * thumbnail is still wanted.
 */
#include "dialogs/QtPrompter.h"

#include "dialogs/DialogSupport.h"
#include "dialogs/Frm_Batch.h"
#include "dialogs/Frm_Binarize.h"
#include "dialogs/Frm_BrCorrect.h"
#include "dialogs/Frm_EReader.h"
#include "dialogs/Frm_Export.h"
#include "dialogs/Frm_FolderSel.h"
#include "dialogs/Frm_ImgOpt.h"
#include "dialogs/Frm_InputString.h"
#include "dialogs/Frm_SizeInp.h"
#include "image/FontFaces.h"
#include "image/ImageFiles.h"
#include "platform/Job.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <memory>

namespace
{

// The pane itself is 8 pixels larger each way, for its sunken frame.
constexpr int kPreviewSize = 200; // the preview pane's picture, pixels

// Shared between the open dialog and the preview jobs: a job's thumbnail is
// shown only while the pane still exists and only when no newer file was
// chosen meanwhile.  Everything here is touched on the dialog's thread: the
// jobs hand their thumbnails over in their completions.
struct TPreviewState {
    // The generation goes up with each file chosen and once more when the dialog closes; a job
    // shows its thumbnail only if the number it started with is still current.
    QLabel* pane = nullptr; // null once the dialog is gone
    int generation = 0;
};

// A thumbnail of at most kPreviewSize on its longer side, sampled straight
// from the page's rows (nearest pixel), so the page is never copied whole.
QImage Thumbnail(const TVelDIB& page)
{
    const int w = page.Width(), h = page.Height();
    if (w <= 0 || h <= 0)
        return {};
    // Only shrinks, never enlarges: a 1000×500 page gives scale 0.2 and a 200×100 thumbnail, while
    // a 100×50 page stays 100×50.
    const double scale = std::min(1.0, double(kPreviewSize) / std::max(w, h));
    const int tw = std::max(1, int(w * scale)), th = std::max(1, int(h * scale));
    QImage img(tw, th, QImage::Format_RGB32);
    for (int ty = 0; ty < th; ++ty) {
        // Nearest source row ty * h / th; the product is taken in 64 bits so that large pages
        // cannot overflow int.
        const std::uint8_t* src = page.ScanLine(int(std::int64_t(ty) * h / th));
        auto* dst = reinterpret_cast<QRgb*>(img.scanLine(ty));
        for (int tx = 0; tx < tw; ++tx) {
            // Three bytes per pixel, with p[2] taken as red and p[0] as blue.
            const std::uint8_t* p = src + 3 * (std::int64_t(tx) * w / tw);
            dst[tx] = qRgb(p[2], p[1], p[0]);
        }
    }
    return img;
}

bool IsPagePath(const QString& path)
{
    const QFileInfo fi(path);
    if (!fi.isFile())
        return false;
    const QString ext = fi.suffix().toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("png"))
        return true;
    // A .bmp counts only when IsSupportedBmp accepts it; other extensions never get a preview.
    return ext == QLatin1String("bmp") && IsSupportedBmp(path);
}

void StartPreview(const std::shared_ptr<TPreviewState>& state, const QString& path)
{
    // The generation is taken before any early return, so even choosing a non-page outdates jobs
    // still running.
    const int generation = ++state->generation;
    if (state->pane) {
        // The old thumbnail goes at once, so it never stands beside a newly chosen file.
        state->pane->setPixmap(QPixmap());
        state->pane->setText(QString());
    }
    if (!IsPagePath(path) || !state->pane)
        return;
    // Decoded on a worker, so choosing files stays quick; a job outrun by a
    // newer choice shows nothing.  The pane is the completion's context: a
    // closed dialog gets none.
    auto thumb = std::make_shared<QImage>();
    TJob::StartDetached(
        state->pane,
        [thumb, path](TJobControl&) {
            try {
                TVelDIB page;
                ReadPageFile(path, page);
                *thumb = Thumbnail(page);
            } catch (...) {
                // An unreadable file simply shows no preview.
            }
        },
        [state, thumb, generation](const TJobResult&) {
            // All three checks are needed: the dialog still open, no newer choice, and a decoded
            // picture.
            if (state->pane && state->generation == generation && !thumb->isNull())
                state->pane->setPixmap(QPixmap::fromImage(*thumb));
        });
}

// Only the four single bits are handled; any other value maps to No.
QMessageBox::StandardButton StdButton(int b)
{
    switch (b) {
    case mbOK:
        return QMessageBox::Ok;
    case mbCancel:
        return QMessageBox::Cancel;
    case mbYes:
        return QMessageBox::Yes;
    default:
        return QMessageBox::No;
    }
}

} // namespace

TQtPrompter::TQtPrompter(QString settingsPath) : settingsPath_(std::move(settingsPath)) {}

TQtPrompter::~TQtPrompter() = default;

void TQtPrompter::CreateDialogs()
{
    // Each dialog is created once; later calls keep the existing ones.
    if (!inputString_)
        inputString_ = std::make_unique<TFrm_InputString>();
    if (!imgOpt_)
        imgOpt_ = std::make_unique<TFrm_ImgOpt>(settingsPath_, *this);
    if (!folderSel_)
        folderSel_ = std::make_unique<TFrm_FolderSel>(*this);
    if (!brCorrect_)
        brCorrect_ = std::make_unique<TFrm_BrCorrect>();
    if (!sizeInp_)
        sizeInp_ = std::make_unique<TFrm_SizeInp>(*this);
}

TFrm_ImgOpt& TQtPrompter::SettingsDialog()
{
    CreateDialogs();
    return *imgOpt_;
}

TModalResult TQtPrompter::Message(QWidget* parent, TMsgKind kind, const QString& text, int buttons,
                                  const QString& caption)
{
    return ShowMessage(parent, kind, text, buttons, caption, nullptr);
}

TModalResult TQtPrompter::MessageAwayFrom(QWidget* parent, TMsgKind kind, const QString& text, int buttons,
                                          QPoint avoid)
{
    return ShowMessage(parent, kind, text, buttons, QString(), &avoid);
}

TModalResult TQtPrompter::ShowMessage(QWidget* parent, TMsgKind kind, const QString& text, int buttons,
                                      const QString& caption, const QPoint* avoid)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title = caption;
    switch (kind) {
    case TMsgKind::Plain:
        break;
    case TMsgKind::Information:
        icon = QMessageBox::Information;
        break;
    case TMsgKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case TMsgKind::Error:
        icon = QMessageBox::Critical;
        break;
    case TMsgKind::Confirmation:
        icon = QMessageBox::Question;
        break;
    }
    // A missing caption falls back to the application's display name.
    if (title.isEmpty())
        title = QGuiApplication::applicationDisplayName();
    // A value with none of the four button bits still gets an OK button.
    if ((buttons & (mbOK | mbCancel | mbYes | mbNo)) == 0)
        buttons = mbOK;

    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    // Buttons are added in a fixed order, whatever order the bits came in.
    for (int b : {mbYes, mbNo, mbOK, mbCancel})
        if (buttons & b)
            box.addButton(StdButton(b));
    // Closing the box without a button: Cancel when offered, No for a
    // Yes/No question, otherwise OK.
    const int escape = (buttons & mbCancel) ? mbCancel : (buttons & mbNo) ? mbNo : (buttons & mbOK) ? mbOK : mbYes;
    // With only Yes offered the escape answer is Yes.
    box.setEscapeButton(box.button(StdButton(escape)));
    // mbDefaultNo counts only when No is offered. Otherwise the default is Yes, else OK, else the
    // escape button: Yes|No|Cancel defaults to Yes and escapes to Cancel.
    if ((buttons & mbDefaultNo) && (buttons & mbNo))
        box.setDefaultButton(QMessageBox::No);
    else
        box.setDefaultButton(StdButton((buttons & mbYes) ? mbYes : (buttons & mbOK) ? mbOK : escape));
    if (avoid) {
        // The screen holding the avoided point is used first, then the parent's screen, then the
        // primary one.
        QScreen* screen = QGuiApplication::screenAt(*avoid);
        if (!screen)
            screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            // The box is sized first, so its frame size is known before placing.
            box.adjustSize();
            box.move(PlaceAwayFrom(box.frameGeometry().size(), screen->availableGeometry(), *avoid));
        }
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // A box closed without a button answers with the escape choice worked out above.
    const QMessageBox::StandardButton sb = clicked ? box.standardButton(clicked) : StdButton(escape);
    switch (sb) {
    case QMessageBox::Ok:
        return TModalResult::OK;
    case QMessageBox::Yes:
        return TModalResult::Yes;
    case QMessageBox::No:
        return TModalResult::No;
    default:
        return TModalResult::Cancel;
    }
}

QStringList TQtPrompter::FilterList(const QString& filter)
{
    // A filter with no "|" is taken as Qt's own ";;"-separated form; an empty one gives no
    // filters.
    if (!filter.contains(QLatin1Char('|')))
        return filter.isEmpty() ? QStringList() : filter.split(QStringLiteral(";;"));
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Pairs of description and patterns: "Pictures|*.jpg;*.png|All|*.*" becomes "Pictures (*.jpg
    // *.png)" and "All (*.*)"; an unpaired last part is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out.append(parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return out;
}

QStringList TQtPrompter::OpenFiles(QWidget* parent, const QString& startDir, const QString& filter, bool preview)
{
    QFileDialog dlg(parent, QString(), startDir);
    dlg.setFileMode(QFileDialog::ExistingFiles);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList filters = FilterList(filter);
    if (!filters.isEmpty())
        dlg.setNameFilters(filters);

    auto state = std::make_shared<TPreviewState>();
    if (preview) {
        // The extra pane needs Qt's own file dialog, not the native one.
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        auto* pane = new QLabel(&dlg);
        pane->setObjectName(QStringLiteral("PreviewPane"));
        pane->setFixedSize(kPreviewSize + 8, kPreviewSize + 8);
        pane->setAlignment(Qt::AlignCenter);
        pane->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        // The pane goes in a new column spanning every row, and only when the layout is a grid.
        if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout()))
            grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);
        state->pane = pane;
        QObject::connect(&dlg, &QFileDialog::currentChanged, pane,
                         [state](const QString& path) { StartPreview(state, path); });
    }
    const bool ok = dlg.exec() == QDialog::Accepted;
    // The pane dies with the dialog on return; clearing it and bumping the generation makes any
    // job still running show nothing.
    state->pane = nullptr;
    ++state->generation;
    return ok ? dlg.selectedFiles() : QStringList();
}

QString TQtPrompter::SaveFile(QWidget* parent, const QString& startName, const QString& filter, int& filterIndex)
{
    QFileDialog dlg(parent, QString(), startName);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = FilterList(filter);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        // filterIndex is clamped into range: with three filters, 0 selects the first and 9 the
        // third.
        dlg.selectNameFilter(filters.value(std::clamp(filterIndex, 1, int(filters.size())) - 1));
    }
    if (!startName.isEmpty())
        dlg.selectFile(startName);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    // A selected filter that is not in the list leaves filterIndex as it was.
    const int chosen = int(filters.indexOf(dlg.selectedNameFilter()));
    if (chosen >= 0)
        filterIndex = chosen + 1;
    return dlg.selectedFiles().first();
}

QFont TQtPrompter::ToQFont(const TFontChoice& font)
{
    QString name = font.name;
    // The "@" only marks the vertical variant; the family is looked up without it.
    if (name.startsWith(QLatin1Char('@')))
        name.remove(0, 1);
    QFont f(ResolveFontFamily(name));
    // A point size below 1 is raised to 1.
    f.setPointSize(std::max(1, font.pointSize));
    f.setBold(font.style & 1);
    f.setItalic(font.style & 2);
    f.setUnderline(font.style & 4);
    f.setStrikeOut(font.style & 8);
    return f;
}

bool TQtPrompter::ChooseFont(QWidget* parent, TFontChoice& font)
{
    bool ok = false;
    const QFont initial = ToQFont(font);
    const QFont chosen = QFontDialog::getFont(&ok, initial, parent);
    if (!ok)
        return false;
    // The same family keeps the name as stored (a Windows face name, a
    // leading "@" for the vertical variant); another family is named as is.
    if (chosen.family() != initial.family())
        font.name = chosen.family();
    font.style = (chosen.bold() ? 1 : 0) | (chosen.italic() ? 2 : 0) | (chosen.underline() ? 4 : 0) |
                 (chosen.strikeOut() ? 8 : 0);
    // A font given in pixels reports a point size of -1; then the stored size is kept.
    if (chosen.pointSize() > 0)
        font.pointSize = chosen.pointSize();
    return true;
}

bool TQtPrompter::ShowLevels(QWidget*, const std::array<int, 256>& counts, int peak, TLevelsParams& params)
{
    CreateDialogs();
    // The levels dialog takes the peak after the params.
    return brCorrect_->ShowLevels(counts, params, peak);
}

bool TQtPrompter::RunResize(QWidget*, const TResizeRequest& request, TResizeAnswer& answer)
{
    CreateDialogs();
    // The answer is filled only on confirmation; otherwise it is left untouched.
    if (!sizeInp_->RunDialog(request.srcWidth, request.srcHeight, request.lastWidth, request.lastHeight,
                             request.keepAspect))
        return false;
    answer.width = sizeInp_->NewWidth();
    answer.height = sizeInp_->NewHeight();
    answer.keepAspect = sizeInp_->KeepAspect();
    return true;
}

void TQtPrompter::InputString(QWidget*, QPoint screenPos, bool multiLine, QString& text)
{
    CreateDialogs();
    inputString_->SetPosition(screenPos);
    inputString_->SetMultiLine(multiLine);
    inputString_->SetText(text);
    // Escape closes the box without confirming: nothing was entered (an
    // older confirmed text must not come back).
    text = inputString_->Execute() ? inputString_->Result() : QString();
}

void TQtPrompter::ShowSettings(QWidget*)
{
    CreateDialogs();
    imgOpt_->exec();
}

QString TQtPrompter::SelectFolder(QWidget*, const QString& startFolder)
{
    CreateDialogs();
    return folderSel_->SelectFolder(startFolder);
}

bool TQtPrompter::EditRecipe(QWidget* parent, QString& text, QString& path)
{
    // The prompter is the dialog's one owner: a parent widget would delete it
    // a second time when the window goes.  Modal to the whole program, and
    // placed over the window that asks.
    if (!batch_)
        batch_ = std::make_unique<TFrm_Batch>(nullptr);
    // Centred on the asking window's frame; without a parent the dialog keeps its own position.
    if (parent) {
        batch_->adjustSize();
        batch_->move(parent->frameGeometry().center() - batch_->rect().center());
    }
    return batch_->RunDialog(text, path);
}

bool TQtPrompter::EditBatch(QWidget* parent, TBatchRequest& r)
{
    // EditRecipe and EditBatch share batch_; whichever runs first creates it.
    if (!batch_)
        batch_ = std::make_unique<TFrm_Batch>(parent);
    return batch_->RunDialog(r.text, r.path, r.pages, r.canTakeCurrent, r.takeCurrent, r.levelsLine);
}

bool TQtPrompter::RunEReader(QWidget*, const TVelDIB& page, int colourKind, TEReaderChoice& choice)
{
    if (!eReader_)
        eReader_ = std::make_unique<TFrm_EReader>();
    return eReader_->RunDialog(page, colourKind, choice);
}

bool TQtPrompter::RunExport(QWidget*, TExportChoice& choice)
{
    if (!export_)
        export_ = std::make_unique<TFrm_Export>(*this);
    return export_->RunDialog(choice);
}

bool TQtPrompter::AskNumber(QWidget* parent, const QString& caption, const QString& label, int min, int max, int& value)
{
    bool ok = false;
    // value is the starting number, stepped by 1; it changes only when the user confirms.
    const int v = QInputDialog::getInt(parent, caption, label, value, min, max, 1, &ok);
    if (ok)
        value = v;
    return ok;
}

bool TQtPrompter::RunBinarize(QWidget*, const TVelDIB& page, TBinarizeOptions& options)
{
    // Created on first use and kept, so the dialog holds its state between runs.
    if (!binarize_)
        binarize_ = std::make_unique<TFrm_Binarize>();
    return binarize_->RunDialog(page, options);
}

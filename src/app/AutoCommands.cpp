// TForm1: the commands of the "自動(&A)" menu that find the paper and the
// pages by themselves, that finish a page (paper, black and white, specks,
// curvature), and the quarter turns.  Each runs on a worker as one undoable
// page job of the session; when the analysis finds nothing, the page, its
// undo copy and its modified mark stay as they were and the status bar says
// so.
#include "app/AppSupport.h"
#include "app/PointerModes.h"
#include "app/TForm1.h"
#include "image/ImageFiles.h"
#include "ops/PageBorder.h"
#include "ops/SplitGlue.h"
#include "ops/SpreadSplit.h"
#include "platform/TempFolder.h"
#include "settings/AppPaths.h"
#include "settings/Settings.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalBlocker>

namespace
{

// Reading order of the automatic split: right page first unless the user
// turned it off, as Japanese books and manga read.  Written only once changed.
const QString kSpreadRtlKey = QStringLiteral("AutoSplitRtl");

// The black-and-white dialog's last answer, each key written only once its
// value differs from what the file says (or, for a key it lacks, from the
// default), so a settings file of a user who never changed them stays as it
// was.
const QString kBinMethodKey = QStringLiteral("BinMethod");       // auto, otsu, sauvola, wolf
const QString kBinKeepTonesKey = QStringLiteral("BinKeepTones"); // ON, OFF
const struct {
    TBinarizeMethod method;
    const char* name;
} kBinMethods[] = {{TBinarizeMethod::Auto, "auto"},
                   {TBinarizeMethod::Otsu, "otsu"},
                   {TBinarizeMethod::Sauvola, "sauvola"},
                   {TBinarizeMethod::Wolf, "wolf"}};

TBinarizeOptions ReadBinarizeChoice(const TSettingsFile& s)
{
    TBinarizeOptions o;
    const QString method = s.Read(kBinMethodKey).trimmed().toLower();
    for (const auto& m : kBinMethods)
        if (method == QLatin1String(m.name))
            o.method = m.method;
    o.keepTones = s.Read(kBinKeepTonesKey).trimmed().toUpper() == QLatin1String("ON");
    return o;
}

void KeepBinarizeChoice(TSettingsFile& s, const TBinarizeOptions& o)
{
    QString method = QStringLiteral("auto");
    for (const auto& m : kBinMethods)
        if (o.method == m.method)
            method = QString::fromLatin1(m.name);
    const QString tones = o.keepTones ? QStringLiteral("ON") : QStringLiteral("OFF");
    QList<QPair<QString, QString>> changed;
    const auto keep = [&](const QString& key, const QString& value, const char* byDefault) {
        const QString stored = s.Read(key);
        if (stored != value && !(stored.isEmpty() && value == QLatin1String(byDefault)))
            changed.append({key, value});
    };
    keep(kBinMethodKey, method, "auto");
    keep(kBinKeepTonesKey, tones, "OFF");
    if (!changed.empty())
        s.Write(changed);
}

} // namespace

void TForm1::BuildAutoPageCommands()
{
    // The frequent ones have keys of their own, none of which a menu or
    // button of the other menus uses.
    mnABorder = AddMenuItem(mnAuto, "mnABorder", QStringLiteral("枠の自動除去"), QKeySequence(Qt::CTRL | Qt::Key_B),
                            &TForm1::mnABorderClick);
    mnASpread = AddMenuItem(mnAuto, "mnASpread", QStringLiteral("見開きの自動分割"), QKeySequence(Qt::CTRL | Qt::Key_E),
                            &TForm1::mnASpreadClick);
    mnATurnRight = AddMenuItem(mnAuto, "mnATurnRight", QStringLiteral("90°回転（右）"),
                               QKeySequence(Qt::CTRL | Qt::Key_BracketRight), &TForm1::mnATurnRightClick, false);
    mnATurnLeft = AddMenuItem(mnAuto, "mnATurnLeft", QStringLiteral("90°回転（左）"),
                              QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), &TForm1::mnATurnLeftClick, false);
    mnATurnHalf = AddMenuItem(mnAuto, "mnATurnHalf", QStringLiteral("180°回転"), {}, &TForm1::mnATurnHalfClick, false);
    mnATurnExif =
        AddMenuItem(mnAuto, "mnATurnExif", QStringLiteral("向きを直す (EXIF)"), {}, &TForm1::mnATurnExifClick, false);
    mnANormalize = AddMenuItem(mnAuto, "mnANormalize", QStringLiteral("用紙を白く"), QKeySequence(Qt::CTRL | Qt::Key_W),
                               &TForm1::mnANormalizeClick);
    mnABinarize = AddMenuItem(mnAuto, "mnABinarize", QStringLiteral("白黒化…"), QKeySequence(Qt::CTRL | Qt::Key_K),
                              &TForm1::mnABinarizeClick);
    mnADespeckle = AddMenuItem(mnAuto, "mnADespeckle", QStringLiteral("ゴミ取り"), QKeySequence(Qt::CTRL | Qt::Key_G),
                               &TForm1::mnADespeckleClick);
    mnADewarp = AddMenuItem(mnAuto, "mnADewarp", QStringLiteral("自動ゆがみ補正"), QKeySequence(Qt::CTRL | Qt::Key_Y),
                            &TForm1::mnADewarpClick);
    mnADewarpGuides = AddMenuItem(mnAuto, "mnADewarpGuides", QStringLiteral("手動ゆがみ補正"),
                                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Y), &TForm1::mnADewarpGuidesClick);
    // Enter finishes the guides of the hand dewarp as a right click does.
    auto* guidesDone = new QAction(this);
    guidesDone->setObjectName(QStringLiteral("actDewarpGuidesDone"));
    guidesDone->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    connect(guidesDone, &QAction::triggered, this, [this] { DewarpGuidesExecute(); });
    addAction(guidesDone);
    mnASpreadRtl = mnAuto->addAction(QStringLiteral("見開きは右ページを先に処理"));
    mnASpreadRtl->setObjectName(QStringLiteral("mnASpreadRtl"));
    mnASpreadRtl->setCheckable(true);
    mnASpreadRtl->setChecked(true);
    // The settings file is opened after the menus are built: the mark is
    // read from it whenever the menu opens, and written only when clicked.
    connect(mnAuto, &QMenu::aboutToShow, this, [this] {
        const QSignalBlocker quiet(mnASpreadRtl);
        mnASpreadRtl->setChecked(SpreadRightFirst());
    });
    connect(mnASpreadRtl, &QAction::triggered, this,
            [this](bool on) { settings_->Write(kSpreadRtlKey, on ? QStringLiteral("ON") : QStringLiteral("OFF")); });
}

bool TForm1::SpreadRightFirst() const
{
    return !settings_ || settings_->Read(kSpreadRtlKey) != QLatin1String("OFF");
}

bool TForm1::AutoCommandAllowed() const
{
    return session_->HasPage && PointerMode == pmIdle && !WorkerRunning();
}

void TForm1::mnABorderClick()
{
    if (!AutoCommandAllowed())
        return;
    StopTimer();
    session_->AutoBorder();
}

void TForm1::mnASpreadClick()
{
    if (!AutoCommandAllowed())
        return;
    StopTimer();
    session_->AutoSpread(SpreadRightFirst());
}

void TForm1::mnATurnRightClick()
{
    if (AutoCommandAllowed())
        session_->Turn(1);
}

void TForm1::mnATurnLeftClick()
{
    if (AutoCommandAllowed())
        session_->Turn(3);
}

void TForm1::mnATurnHalfClick()
{
    if (AutoCommandAllowed())
        session_->Turn(2);
}

void TForm1::mnATurnExifClick()
{
    if (AutoCommandAllowed())
        session_->TurnAsExif();
}

void TForm1::mnANormalizeClick()
{
    if (!AutoCommandAllowed())
        return;
    StopTimer();
    session_->NormalizePaper();
}

void TForm1::mnABinarizeClick()
{
    if (!AutoCommandAllowed() || session_->Page.BitCount() != 24)
        return;
    StopTimer();
    TBinarizeOptions options = ReadBinarizeChoice(*settings_);
    if (!prompter_.RunBinarize(this, session_->Page, options))
        return;
    KeepBinarizeChoice(*settings_, options);
    session_->Binarize(options);
}

void TForm1::mnADespeckleClick()
{
    if (!AutoCommandAllowed())
        return;
    StopTimer();
    session_->Despeckle();
}

void TForm1::mnADewarpClick()
{
    if (!AutoCommandAllowed())
        return;
    StopTimer();
    session_->AutoDewarp([this](const TDewarpResult& r) {
        // A page with nothing to go by, or a model that would fold it, can
        // still be flattened from guides placed by hand; a flat page needs
        // nothing.
        if (r.changed || r.reason == "flat" || closing_)
            return;
        const QString told = StatusText();
        if (prompter_.Message(this, TMsgKind::Confirmation,
                              told + QStringLiteral("。\n四隅と上下の線を指定して補正しますか？"),
                              mbYes | mbNo) == TModalResult::Yes)
            mnADewarpGuidesClick();
    });
}

// TForm1: the commands of the "自動(&A)" menu that find the paper and the
// pages by themselves, and the quarter turns.  Each runs on a worker as one
// undoable page job of the session; when the analysis finds nothing, the
// page, its undo copy and its modified mark stay as they were and the status
// bar says so.
#include "app/AppSupport.h"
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

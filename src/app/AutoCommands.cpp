// TForm1: the commands of the "自動(&A)" menu that find the paper and the
// pages by themselves.  Each is one undoable step in the window's frame for a
// page edit; when the analysis finds nothing, the page, its undo copy and its
// modified mark stay as they were and the status bar says so.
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
    mnABorder = mnAuto->addAction(QStringLiteral("枠の自動除去"));
    mnABorder->setObjectName(QStringLiteral("mnABorder"));
    connect(mnABorder, &QAction::triggered, this, [this] {
        if (mnAuto->isEnabled())
            mnABorderClick();
    });
    mnASpread = mnAuto->addAction(QStringLiteral("見開きの自動分割"));
    mnASpread->setObjectName(QStringLiteral("mnASpread"));
    connect(mnASpread, &QAction::triggered, this, [this] {
        if (mnAuto->isEnabled())
            mnASpreadClick();
    });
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

void TForm1::mnABorderClick()
{
    if (!HasPage || PointerMode != pmIdle)
        return;
    StopTimer();
    TPageBorder border;
    {
        korvane_app::TBusyCursor busy;
        border = DetectPageBorder(Page);
    }
    if (!border.Any()) {
        SetStatusText(QStringLiteral("除去する枠は見つかりませんでした"));
        StartTimer();
        return;
    }
    SaveUndo();
    if (RunPageEdit([&] { CutPageBorder(Page, border); })) {
        const TPageClass c = ClassifyPage(Page);
        ColourPage = c.ColourPage;
        BitsNeeded = c.BitsNeeded;
        SetStatusText(QStringLiteral("枠を除去しました"));
    }
    ShowPage();
    UpdateCommandStates();
}

void TForm1::mnASpreadClick()
{
    if (!HasPage || PointerMode != pmIdle)
        return;
    StopTimer();
    TSpreadGutter gutter;
    {
        korvane_app::TBusyCursor busy;
        gutter = DetectSpread(Page);
    }
    if (!gutter.isSpread) {
        SetStatusText(QStringLiteral("見開きではありません"));
        StartTimer();
        return;
    }
    const bool rtl = SpreadRightFirst();
    SaveUndo();
    const QString nameBefore = CurrentSourceName;
    QString queuedPart;
    const bool ok = RunPageEdit([&] {
        auto [left, right] = SplitSpread(Page, gutter);
        TVelDIB& first = rtl ? right : left;
        TVelDIB& second = rtl ? left : right;
        // The second page waits at the head of the queue, as a manual split's
        // part does.
        const QString partPath = AppTempFolder().MakePartPath();
        second.SaveToFile(partPath);
        TempFiles.append(partPath);
        LoadList.append(partPath);
        NameList.append(SplitPartName(CurrentSourceName, QLatin1Char('b')));
        queuedPart = partPath;
        Page = std::move(first);
        const TPageClass c = ClassifyPage(Page);
        ColourPage = c.ColourPage;
        BitsNeeded = c.BitsNeeded;
    });
    if (ok) {
        CurrentSourceName = SplitPartName(CurrentSourceName, QLatin1Char('a'));
        UpdateCaption();
        splitUndo_ = TSplitUndo{queuedPart, nameBefore};
        SetStatusText(QStringLiteral("見開きを分割しました"));
    }
    ShowPage();
    UpdateCommandStates();
}

// Start-up and the window's own commands: defaults written, settings applied,
// the starting state of the controls, help, about, settings and closing.
#include "AppFixture.h"

#include "platform/TerminationSignals.h"
#include "platform/Version.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <csignal>

namespace
{

class DocumentForm : public TForm1
{
public:
    using TForm1::TForm1;
    QStringList opened;
    bool browser = true; // false: as on a machine where no browser can be started
    bool OpenDocument(const QString& path) override
    {
        opened.append(path);
        return browser;
    }
};

class StartupTest : public WindowTest
{
};

TEST_F(StartupTest, FirstRunWritesVersionAndDefaultsAndTheWindowStartsEmpty)
{
    Open();
    QFile ini(Base(QStringLiteral("korvane.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(ini.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 30);
    EXPECT_EQ(lines[0], QStringLiteral("Ver=") + GetExeVersion());
    EXPECT_EQ(lines[1], QStringLiteral("IniDir="));
    EXPECT_EQ(lines[29], QStringLiteral("RdMethod=0"));

    EXPECT_EQ(form->windowTitle(), QStringLiteral("Korvane"));
    EXPECT_EQ(form->minimumSize(), QSize(400, 300));
    EXPECT_EQ(form->pos(), QPoint(100, 100));
    EXPECT_EQ(form->StatusText(), QStringLiteral("ファイル／フォルダのドロップができます"));
    EXPECT_FALSE(form->statusBar()->isSizeGripEnabled());
    EXPECT_EQ(form->TrimFrame, (TRect{5, 5, 5, 5}));
    EXPECT_EQ(form->Session().LevelsParams, TLevelsParams{});
    EXPECT_FALSE(form->Timer1->isActive());

    auto* tabs = Find<QTabWidget>("pg_ctrl");
    ASSERT_EQ(tabs->count(), 5);
    const char* titles[] = {"ファイル", "フィルタ", "補正", "ペイント", "サイズ"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tabs->tabText(i), QString::fromUtf8(titles[i]));
    // Only open, next and exit among the buttons start enabled.
    for (QPushButton* b : form->findChildren<QPushButton*>()) {
        const QString n = b->objectName();
        const bool on = n == "bbtn_OPen" || n == "bbtn_Next" || n == "bbtn_Exit";
        EXPECT_EQ(b->isEnabled(), on) << n.toStdString();
        EXPECT_FALSE(n.isEmpty());
    }
    EXPECT_FALSE(Find<QCheckBox>("ckb_Grid")->isEnabled());
    EXPECT_EQ(Find<QPushButton>("btn_Chousei")->text(), QStringLiteral("切\u3000左|右"));
    EXPECT_EQ(Find<QPushButton>("bbtn_GrayScale")->toolTip(), QStringLiteral("グレイスケール減色"));
    EXPECT_EQ(Find<QPushButton>("bbtn_Exit")->toolTip(), QStringLiteral("Korvaneを終了"));
    EXPECT_FALSE(Find<QPushButton>("bbtn_OPen")->icon().isNull());

    const struct {
        const char* name;
        const char* caption;
        QKeySequence key;
        bool enabled;
    } items[] = {
        {"mnFRenExec", "開く(&O)", QKeySequence(Qt::CTRL | Qt::Key_O), true},
        {"mnFAsSave", "別名で保存(&A)", QKeySequence(Qt::CTRL | Qt::Key_A), false},
        {"mnFSave", "保存(&S)", QKeySequence(Qt::CTRL | Qt::Key_S), false},
        {"mnFRetry", "現在の画像を最初から(&R)", QKeySequence(Qt::CTRL | Qt::Key_R), false},
        {"mnFNext", "次の画像へ移動(&N)", QKeySequence(Qt::CTRL | Qt::Key_N), true},
        {"mnFClear", "待機画像破棄(&C)", QKeySequence(), true},
        {"mnFExit", "終了(&X)", QKeySequence(), true},
        {"mnSsetting", "各種設定(&S)", QKeySequence(), true},
        {"mnHReadme", "ヘルプ(&H)", QKeySequence(), true},
        {"mnHSupport", "ｻﾎﾟｰﾄ場", QKeySequence(), true},
        {"mnHVer", "ﾊﾞｰｼﾞｮﾝ情報", QKeySequence(), true},
    };
    for (const auto& i : items) {
        auto* a = Find<QAction>(i.name);
        ASSERT_NE(a, nullptr) << i.name;
        EXPECT_EQ(a->text(), QString::fromUtf8(i.caption));
        EXPECT_EQ(a->shortcut(), i.key) << i.name;
        EXPECT_EQ(a->isEnabled(), i.enabled) << i.name;
    }
    EXPECT_EQ(form->mnFile->title(), QStringLiteral("ファイル(&F)"));
    EXPECT_EQ(form->mnHelp->title(), QStringLiteral("ﾍﾙﾌﾟ(&H)"));
}

TEST_F(StartupTest, StoredSettingsSteerTheWindow)
{
    const struct {
        const char* key;
        const char* value;
    } ini[] = {{"GrayLevel", "S16 "}, {"WhiteLimit", "200"}, {"Ganma", "150"},   {"TrimW", "40"},
               {"TrimH", "30"},       {"PassYellow", "ON"},  {"AUTOLOAD", "on"}, {"Resize_P", "OFF"}};
    for (const auto& s : ini)
        Setting(s.key, QString::fromLatin1(s.value));
    Open();
    EXPECT_EQ(form->Session().LevelsParams.GrayLevel, 1); // "S16 " is not "S16": diffused
    EXPECT_EQ(form->Session().LevelsParams.WhiteLimit, 200);
    EXPECT_EQ(form->Session().LevelsParams.Ganma, 150);
    EXPECT_EQ(form->TrimFrame, (TRect{5, 5, 45, 35}));
    EXPECT_EQ(Find<QPushButton>("bbtn_GrayScale")->toolTip(), QStringLiteral("赤みを飛ばすグレイスケール減色"));
    EXPECT_FALSE(form->Session().Applied.autoLoad); // "on" is not "ON"
    EXPECT_TRUE(Find<QPushButton>("bbtn_Save")->isVisible());
    EXPECT_FALSE(Find<QPushButton>("bbtn_SavNxt")->isVisible());
    EXPECT_FALSE(form->Session().ResizeMemory.keepAspect);

    // The settings command shows the dialog, then applies what it wrote.
    Setting("AutoLoad", QStringLiteral("ON"));
    form->mnSsetting->trigger();
    EXPECT_EQ(prompter.settingsShown, 1);
    EXPECT_TRUE(Find<QPushButton>("bbtn_SavNxt")->isVisible());
    EXPECT_EQ(Find<QPushButton>("bbtn_SavNxt")->x(), 313);
}

// A settings file that cannot be read (here one too large to be settings)
// is said in the status bar when the window first shows; the window runs
// with the defaults and leaves the file alone.
TEST_F(StartupTest, AnUnreadableSettingsFileIsSaidAndTheDefaultsServe)
{
    const QString ini = Base(QStringLiteral("korvane.ini"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("AutoLoad=OFF\r\n");
        ASSERT_TRUE(f.resize(kMaxSettingsBytes + 1)); // sparse: no real disk use
    }
    Open();
    EXPECT_TRUE(form->StatusText().contains(QStringLiteral("設定ファイル"))) << form->StatusText().toStdString();
    EXPECT_TRUE(form->StatusText().contains(QStringLiteral("既定の設定で動作します")))
        << form->StatusText().toStdString();
    EXPECT_TRUE(form->Session().Applied.autoLoad);
    EXPECT_EQ(form->Session().LevelsParams, TLevelsParams{});
    EXPECT_EQ(QFileInfo(ini).size(), kMaxSettingsBytes + 1);
}

// Values that are read as something else are named at the first showing;
// a notice longer than the status bar ends in "…" there and is whole in the
// bar's tool tip.
TEST_F(StartupTest, OddSettingsAreSaidAndALongNoticeIsNotCutOffUnseen)
{
    Setting("Soft", QStringLiteral("abc"));
    Setting("PngOpt", QStringLiteral("12"));
    Setting("AutoLoad", QStringLiteral("yes"));
    for (const char* key : {"Sharp", "JpgOpt", "BgColor", "RdMethod", "Ganma", "Resize_X"})
        Setting(key, QStringLiteral("junk"));
    Open();
    const QString notice = form->StatusText();
    EXPECT_TRUE(notice.contains(QStringLiteral("Soft=abc → 50"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("PngOpt=12 → 9")));
    EXPECT_TRUE(notice.contains(QStringLiteral("AutoLoad=yes → OFF")));
    auto* label = Find<QLabel>("StatusText");
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(label->toolTip(), notice);
    form->SetStatusText(QStringLiteral("短い"));
    EXPECT_EQ(label->text(), QStringLiteral("短い"));
    EXPECT_TRUE(label->toolTip().isEmpty());
}

TEST_F(StartupTest, HelpSupportAndAbout)
{
    auto& docs = Open<DocumentForm>();
    form->mnHReadme->trigger(); // no help pages in this folder: nothing happens
    EXPECT_TRUE(docs.opened.isEmpty());
    QDir().mkpath(Base(QStringLiteral("help")));
    for (const char* page : {"help/index.html", "help/support.html"}) {
        QFile f(Base(QString::fromLatin1(page)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    form->mnHReadme->trigger();
    form->mnHSupport->trigger();
    EXPECT_EQ(docs.opened,
              (QStringList{Base(QStringLiteral("help/index.html")), Base(QStringLiteral("help/support.html"))}));

    form->mnHVer->trigger();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("Korvane Ver ") + GetExeVersion());
    EXPECT_EQ(prompter.messages[0].buttons, mbOK);

    // Without a browser each page's path is shown instead of nothing happening.
    docs.browser = false;
    form->mnHReadme->trigger();
    form->mnHSupport->trigger();
    ASSERT_EQ(prompter.messages.size(), 3u);
    EXPECT_TRUE(prompter.messages[1].text.endsWith(Base(QStringLiteral("help/index.html"))));
    EXPECT_TRUE(prompter.messages[2].text.endsWith(Base(QStringLiteral("help/support.html"))));
    EXPECT_EQ(prompter.messages[2].buttons, mbOK);
}

TEST_F(StartupTest, ClosingDeletesTheTemporaryPages)
{
    Open(WriteGrayScan(QStringLiteral("a.png")));
    const QString split = Scan(QStringLiteral("split-half.bmp"));
    WriteGrayScan(QStringLiteral("split-half.bmp"));
    form->Session().TempFiles.append(split);
    form->Session().TempFiles.append(Scan(QStringLiteral("gone.bmp")));
    QFile glue(form->Session().Paths().tempPage);
    ASSERT_TRUE(glue.open(QIODevice::WriteOnly));
    glue.close();
    Find<QPushButton>("bbtn_Exit")->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(QFileInfo::exists(split));
    EXPECT_FALSE(QFileInfo::exists(glue.fileName()));
}

} // namespace

namespace
{

// SIGTERM (SIGHUP, SIGINT alike) ends the window as its own close does, with
// no question; a modified page is kept in a recovery file that the next
// start offers to open under the page's own name.
TEST_F(WindowTest, ATerminationSignalKeepsAModifiedPageForTheNextStart)
{
    Setting("AutoLoad", QStringLiteral("OFF"));
    const QString src = WriteGrayScan(QStringLiteral("p007.png"), 40, 30, 90);
    Open(src);
    form->Session().SaveUndo();
    form->Session().Page = SolidPage(33, 22, GrayColor(7)); // the edits made so far
    ASSERT_TRUE(WatchTerminationSignals(form.get(), [this](int) { form->CloseForSignal(); }));
    ASSERT_EQ(::raise(SIGTERM), 0);
    for (int i = 0; i < 100 && form->isVisible(); ++i)
        QTest::qWait(10);
    StopWatchingTerminationSignals();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(prompter.messages.empty()); // no questions
    const QString recovery = form->Session().RecoveryPagePath();
    EXPECT_TRUE(QFileInfo::exists(recovery));
    form.reset(); // the end of the run
    EXPECT_TRUE(QFileInfo::exists(recovery));

    // Next start: No keeps it for later, Yes opens it under its own name.
    prompter.answers = {TModalResult::No};
    Open();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::Confirmation);
    EXPECT_FALSE(form->Session().HasPage);
    TearDown();
    EXPECT_TRUE(QFileInfo::exists(recovery));
    prompter.answers = {TModalResult::Yes};
    Open();
    EXPECT_EQ(form->Session().CurrentSourceName, src);
    EXPECT_EQ(form->Session().Page.Width(), 33);
    EXPECT_EQ(form->Session().Page.GetPixels(3, 3), int(GrayColor(7)));
    EXPECT_TRUE(form->Session().Modified); // not saved yet: closing now would ask
    Click("bbtn_Save");
    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("png/p007.png"))));
    TearDown(); // a normal end: the recovery files are done with
    EXPECT_FALSE(QFileInfo::exists(recovery));
    EXPECT_FALSE(QFileInfo::exists(recovery.chopped(3) + QStringLiteral("txt")));
}

} // namespace

namespace
{

// Every command of the 自動 menu is described in the help pages, under its
// own caption, with its key when it has one.
TEST_F(StartupTest, TheHelpPagesDescribeEveryAutoCommand)
{
    QFile help(QStringLiteral(KORVANE_TESTDATA_DIR "/../../docs/help/index.html"));
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(help.readAll());
    Open();
    int described = 0;
    for (QAction* a : form->mnAuto->actions()) {
        if (a->isSeparator())
            continue;
        const QString caption = a->text().remove(QLatin1Char('&'));
        EXPECT_TRUE(page.contains(QStringLiteral("<td>") + caption + QStringLiteral("</td>"))) << caption.toStdString();
        if (!a->shortcut().isEmpty()) {
            EXPECT_TRUE(page.contains(QStringLiteral("<td>") + a->shortcut().toString() + QStringLiteral("</td>")))
                << a->shortcut().toString().toStdString();
        }
        ++described;
    }
    EXPECT_GE(described, 11);
}

} // namespace

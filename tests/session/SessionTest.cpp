// The page session without a window: a scripted host answers its questions
// and counts what it is told.  The queue and loading, the undo step, the
// save rules for the current page and for pages of the window's batch, the
// page jobs on a worker, and the recovery of a page kept by a run that
// ended on a signal.
#include "image/ImageFiles.h"
#include "ops/Binarize.h"
#include "ops/Dewarp.h"
#include "ops/Dust.h"
#include "ops/Normalize.h"
#include "ops/Turn.h"
#include "platform/FileNames.h"
#include "platform/Job.h"
#include "session/PageSession.h"
#include "settings/Settings.h"
#include "support/FileBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace
{

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

class TScriptedHost : public TSessionHost
{
public:
    struct TAsked {
        TMsgKind kind;
        QString text;
    };
    std::vector<TAsked> asked;
    std::deque<TModalResult> answers;
    QString saveName;
    int saveFilter = 1;
    int shown = 0, jobsStarted = 0, marks = 0;
    bool undo = false, job = false;
    QString status;

    TModalResult Message(TMsgKind kind, const QString& text, int buttons) override
    {
        asked.push_back({kind, text});
        if (!answers.empty()) {
            const TModalResult r = answers.front();
            answers.pop_front();
            return r;
        }
        return buttons & mbCancel ? TModalResult::Cancel : buttons & mbNo ? TModalResult::No : TModalResult::OK;
    }
    QString AskSaveName(const QString&, int& filterIndex) override
    {
        filterIndex = saveFilter;
        return saveName;
    }
    void PageChanged() override { ++shown; }
    void UndoAvailable(bool on) override { undo = on; }
    void SetStatusText(const QString& text) override { status = text; }
    void JobRunning(bool running) override
    {
        job = running;
        jobsStarted += running;
    }
    void JobProgress(int n) override { marks = n; }
    QStringList Texts() const
    {
        QStringList l;
        for (const TAsked& a : asked)
            l.append(a.text);
        return l;
    }
};

TVelDIB Solid(int w, int h, TColor c)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            page.SetPixels(x, y, int(c));
    return page;
}

class SessionTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    TSettingsFile settings{dir.filePath(QStringLiteral("korvane.ini"))};
    TScriptedHost host;
    std::unique_ptr<TPageSession> session = MakeSession();

    std::unique_ptr<TPageSession> MakeSession()
    {
        settings.UseDefaultsForEmptyKeys();
        auto s = std::make_unique<TPageSession>(settings, host, Paths());
        s->Applied.autoLoad = false;
        return s;
    }
    TPageSession::TPaths Paths() const
    {
        return {dir.filePath(QStringLiteral("addfile.dat")), dir.filePath(QStringLiteral("Tmp1.TMP")), dir.path()};
    }
    QString Write(const QString& name, const TVelDIB& page, bool gray = true)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        WritePngFile(page, path, 1, gray);
        return path;
    }
    void Open(const QString& path)
    {
        session->EnqueueImages({path});
        ASSERT_EQ(session->CurrentLoadPath, path);
    }
    void WaitForJob()
    {
        QElapsedTimer t;
        t.start();
        while (session->JobRunning() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(session->JobRunning());
    }
};

TEST_F(SessionTest, QueueTakesBatchesInOrderAndNamesHandedOverFirst)
{
    const QString a = Write(QStringLiteral("w/a.png"), Solid(8, 8, GrayColor(10)));
    const QString b = Write(QStringLiteral("w/b.png"), Solid(8, 8, GrayColor(20)));
    const QString c = Write(QStringLiteral("x/c.png"), Solid(8, 8, GrayColor(30)));
    const QString d = Write(QStringLiteral("x/d.png"), Solid(8, 8, GrayColor(40)));
    session->EnqueueImages({b, a}); // the first batch loads its first page at once
    EXPECT_EQ(session->CurrentSourceName, a);
    session->DropPaths({dir.filePath(QStringLiteral("x"))});
    EXPECT_EQ(session->WaitingPages(), (std::vector<TWaitingPage>{{b, b}, {c, c}, {d, d}}));
    // A second start handed over d: it comes out next.
    Spit(Paths().queueFile, d.toUtf8() + "\r\n");
    session->LoadNextImage();
    EXPECT_EQ(session->CurrentSourceName, d);
    session->RemoveWaitingPages({{c, c}});
    EXPECT_EQ(session->WaitingPages(), (std::vector<TWaitingPage>{{b, b}, {d, d}}));
    session->ClearWaiting();
    session->LoadNextImage();
    EXPECT_EQ(host.Texts(), QStringList{QStringLiteral("次の画像はありません")});
    EXPECT_EQ(session->CurrentSourceName, d); // the last page stays
}

TEST_F(SessionTest, AnUnreadablePageNamesItsFileAndKeepsThePageOnScreen)
{
    Open(Write(QStringLiteral("good.png"), Solid(20, 10, GrayColor(90))));
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    Spit(broken, "not a png at all");
    const QString wrong = dir.filePath(QStringLiteral("odd.gif"));
    Spit(wrong, "GIF89a");
    for (const QString& path : {broken, wrong}) {
        SCOPED_TRACE(path.toStdString());
        host.asked.clear();
        session->EnqueueImages({path});
        session->LoadNextImage();
        ASSERT_EQ(host.asked.size(), 1u);
        EXPECT_TRUE(host.asked[0].text.contains(QStringLiteral("broken.png")) ||
                    host.asked[0].text.contains(QStringLiteral("odd.gif")))
            << host.asked[0].text.toStdString();
        EXPECT_TRUE(host.status.contains(QFileInfo(path).fileName())) << host.status.toStdString();
        EXPECT_EQ(session->Page.Width(), 20);
        EXPECT_TRUE(session->CurrentSourceName.endsWith(QStringLiteral("good.png")));
    }
    EXPECT_TRUE(host.asked.back().text.startsWith(QStringLiteral("サポートされていない形式のファイルです")));
}

TEST_F(SessionTest, UndoGivesBackThePageAndItsClassification)
{
    Open(Write(QStringLiteral("red.png"), Solid(30, 20, RGBColor(200, 30, 30)), false));
    ASSERT_TRUE(session->ColourPage);
    ASSERT_EQ(session->BitsNeeded, 4);
    session->PickColour = clWhite;
    session->PaintRectangle({0, 0}, {4, 4});
    session->Grayscale();
    EXPECT_FALSE(session->ColourPage);
    EXPECT_TRUE(host.undo);
    session->Undo();
    EXPECT_TRUE(session->ColourPage);
    EXPECT_EQ(session->BitsNeeded, 4);
    EXPECT_EQ(TColor(session->Page.GetPixels(2, 2)), clWhite); // the first edit stays
    EXPECT_TRUE(session->Modified);
    EXPECT_FALSE(host.undo);
}

TEST_F(SessionTest, SavingFollowsTheRulesAndKeepsTheOldOutput)
{
    const QString src = Write(QStringLiteral("p001.png"), Solid(12, 8, GrayColor(70)));
    Open(src);
    session->Soften();
    ASSERT_TRUE(session->SavePage());
    const QString out = dir.filePath(QStringLiteral("png/p001.png"));
    EXPECT_TRUE(QFileInfo::exists(out));
    EXPECT_FALSE(session->Modified);
    ASSERT_TRUE(session->SavePage()); // the first output is kept as ".bak"
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral(".bak")));
    host.answers = {TModalResult::No};
    EXPECT_FALSE(session->SavePage()); // an older backup is replaced only on Yes
    EXPECT_EQ(host.asked.back().text, QStringLiteral("既にバックアップファイルがあります。上書きしてよろしいですか？"));

    // The batch's pages by the same rules.  Planning touches no file; the
    // old output goes to ".bak" only once the new one is written whole, and
    // a write that fails leaves the old output and its backup as they were.
    const QString other = Write(QStringLiteral("p002.png"), Solid(12, 8, GrayColor(40)));
    TSavePlan plan = session->PlanSave(other, false, std::nullopt);
    ASSERT_TRUE(plan.problem.isEmpty()) << plan.problem.toStdString();
    EXPECT_EQ(plan.path, dir.filePath(QStringLiteral("png/p002.png")));
    EXPECT_EQ(session->PlanSave(src, false, std::nullopt).problem,
              QStringLiteral("既にバックアップファイルがあります。上書きしてよろしいですか？"));
    EXPECT_EQ(session->PlanSave(src, false, false).problem,
              QStringLiteral("バックアップファイルが既にあるため保存しませんでした"));
    plan = session->PlanSave(src, false, true);
    ASSERT_TRUE(plan.problem.isEmpty());
    const QByteArray output = Slurp(out), backup = Slurp(out + QStringLiteral(".bak"));
    TVelDIB nothing; // no page to write: the writer fails
    EXPECT_THROW(TPageSession::WritePlanned(plan, nothing, false, 8, 1, 90), std::exception);
    EXPECT_EQ(Slurp(out), output);
    EXPECT_EQ(Slurp(out + QStringLiteral(".bak")), backup);
    TVelDIB page = Solid(12, 8, GrayColor(40));
    TPageSession::WritePlanned(plan, page, false, 8, 1, 90);
    EXPECT_EQ(Slurp(out + QStringLiteral(".bak")), output);
    // An output named like the page being worked on is refused.
    const QString same = Write(QStringLiteral("png/q.png"), Solid(4, 4, GrayColor(1)));
    session->EnqueueImages({same});
    EXPECT_EQ(session->PlanSave(dir.filePath(QStringLiteral("q.jpg")), false, true).problem,
              QStringLiteral("保存先が処理待ちの画像と同じ名前のため保存しませんでした"));
}

// The page is written the one safe way: a FIFO, a device or a folder at the
// output's name is refused before any byte is written (a FIFO would hang
// the window until someone read it), and nothing there is moved or changed.
TEST_F(SessionTest, SavingRefusesNamesThatAreNoRegularFile)
{
    const QString src = Write(QStringLiteral("p003.png"), Solid(12, 8, GrayColor(70)));
    Open(src);
    session->Soften();
    QDir().mkpath(dir.filePath(QStringLiteral("png")));
    const QString out = dir.filePath(QStringLiteral("png/p003.png"));
    ASSERT_EQ(::mkfifo(out.toLocal8Bit().constData(), 0644), 0);
    EXPECT_FALSE(session->SavePage());
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0].kind, TMsgKind::Error);
    EXPECT_TRUE(host.asked[0].text.contains(QStringLiteral("FIFO"))) << host.asked[0].text.toStdString();
    EXPECT_TRUE(QFileInfo(out).isFile() == false && QFileInfo::exists(out));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral(".bak")));
    EXPECT_TRUE(session->Modified);
}

TEST_F(SessionTest, APageJobIsOneUndoStepAndAFailedOneChangesNothing)
{
    Open(Write(QStringLiteral("tall.png"), Solid(30, 20, GrayColor(120))));
    session->PickColour = GrayColor(5);
    session->PaintRectangle({0, 0}, {0, 0}); // an earlier edit, undoable
    const TVelDIB before = session->Page;

    ASSERT_TRUE(session->RunPageOp(QStringLiteral("done"), [](TVelDIB& page) { TurnPage(page, 1); }));
    EXPECT_TRUE(host.job);
    EXPECT_FALSE(session->RunPageOp({}, [](TVelDIB&) {})); // one job at a time
    WaitForJob();
    EXPECT_FALSE(host.job);
    EXPECT_EQ(session->Page.Width(), 20);
    EXPECT_EQ(host.status, QStringLiteral("done"));
    session->Undo();
    EXPECT_EQ(session->Page.Width(), 30);

    // A job that throws, one that finds nothing and one cancelled: the page,
    // the undo step of the edit before and the modified mark as they were.
    session->PaintRectangle({1, 1}, {1, 1});
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        TPageJobSpec spec;
        spec.work = [kind](TVelDIB& page, TJobControl& c) {
            page.SetPixels(5, 5, int(clWhite));
            if (kind == 0)
                throw std::runtime_error("no memory");
            if (kind == 2)
                for (;;)
                    c.Mark();
            return false;
        };
        spec.nothingText = QStringLiteral("nothing");
        ASSERT_TRUE(session->StartPageJob(spec));
        if (kind == 2)
            session->CancelJob();
        WaitForJob();
        EXPECT_EQ(session->Page.GetPixels(5, 5), int(GrayColor(120)));
        EXPECT_TRUE(host.undo);
        EXPECT_TRUE(session->Modified);
    }
    EXPECT_EQ(host.asked.back().text, QStringLiteral("no memory"));
    session->Undo(); // still the painted pixel's step
    EXPECT_EQ(session->Page.GetPixels(1, 1), int(GrayColor(120)));
    EXPECT_EQ(session->Page.GetPixels(0, 0), int(GrayColor(5)));
}

// A run that ends on a signal keeps its modified page under a name of its
// own; the next start offers it, the page is modified until it is saved,
// and its recovery goes only then.  Two runs never write one file.
TEST_F(SessionTest, ARecoveredPageStaysModifiedAndItsFileStaysUntilSaved)
{
    const QString src = Write(QStringLiteral("p007.png"), Solid(16, 12, GrayColor(90)));
    Open(src);
    session->Soften();
    ASSERT_TRUE(session->WriteRecovery());
    const QString kept = session->RecoveryPagePath();
    TScriptedHost otherHost;
    auto other = std::make_unique<TPageSession>(settings, otherHost, Paths());
    other->Page = Solid(5, 5, GrayColor(3));
    other->CurrentSourceName = dir.filePath(QStringLiteral("other.png"));
    ASSERT_TRUE(other->WriteRecovery());
    EXPECT_NE(other->RecoveryPagePath(), kept);
    // Both runs still hold their recoveries: nothing is offered yet.
    TScriptedHost nextHost;
    auto next = std::make_unique<TPageSession>(settings, nextHost, Paths());
    EXPECT_FALSE(next->OfferRecovery());
    EXPECT_TRUE(nextHost.asked.empty());
    session.reset(); // the runs end
    other.reset();

    next = std::make_unique<TPageSession>(settings, nextHost, Paths());
    nextHost.answers = {TModalResult::Yes, TModalResult::No};
    ASSERT_TRUE(next->OfferRecovery());
    ASSERT_EQ(nextHost.asked.size(), 2u);
    next->Applied.autoLoad = false;
    next->LoadNextImage();
    EXPECT_TRUE(next->Modified);
    EXPECT_EQ(next->Page.Width(), 16);
    next->Close(); // a normal end without saving keeps the recovery
    EXPECT_TRUE(QFileInfo::exists(kept));

    next = std::make_unique<TPageSession>(settings, nextHost, Paths());
    next->Applied.autoLoad = false;
    nextHost.answers = {TModalResult::Yes, TModalResult::No};
    ASSERT_TRUE(next->OfferRecovery());
    next->LoadNextImage();
    EXPECT_EQ(next->CurrentSourceName, src);
    ASSERT_TRUE(next->SavePage());
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("png/p007.png"))));
}

// A name file holding a NUL byte would, cut at the NUL, send the page to
// another folder: it is not taken as a name.
TEST_F(SessionTest, ARecoveryNameWithANulByteIsNotUsed)
{
    Open(Write(QStringLiteral("n.png"), Solid(6, 6, GrayColor(50))));
    session->CurrentSourceName = dir.filePath(QStringLiteral("evil"));
    ASSERT_TRUE(session->WriteRecovery());
    const QString page = session->RecoveryPagePath();
    Spit(page.chopped(3) + QStringLiteral("txt"), QByteArray("/tmp\0/x.png\n", 12));
    session.reset();
    TScriptedHost nextHost;
    TPageSession next(settings, nextHost, Paths());
    nextHost.answers = {TModalResult::Yes};
    ASSERT_TRUE(next.OfferRecovery());
    ASSERT_EQ(nextHost.asked.size(), 1u);
    EXPECT_TRUE(nextHost.asked[0].text.contains(QStringLiteral("元のファイル名が壊れている")));
    EXPECT_EQ(next.NameList.last(), page);
}

// The commands that finish a page by themselves: each gives exactly its
// operation's pixels as one undo step with the page classified afresh, and
// a page it would leave as it is keeps no undo step and no modified mark.
TEST_F(SessionTest, FinishingCommandsGiveTheirOperationsPixelsOrLeaveThePage)
{
    // grey paper with strokes of ink and a few specks
    TVelDIB worn = Solid(160, 120, RGBColor(206, 198, 176));
    for (int y = 20; y < 100; y += 16)
        for (int x = 20; x < 140; ++x)
            if ((x / 9) % 3 != 2)
                for (int t = 0; t < 4; ++t)
                    worn.SetPixels(x, y + t, int(RGBColor(40, 38, 34)));
    for (const auto& [x, y] : {std::pair{8, 8}, {150, 110}, {80, 112}})
        worn.SetPixels(x, y, int(RGBColor(30, 30, 30)));
    // white paper and one black block: nothing to do for any of them
    TVelDIB clean = Solid(160, 120, clWhite);
    for (int y = 30; y < 90; ++y)
        for (int x = 40; x < 120; ++x)
            clean.SetPixels(x, y, int(clBlack));
    struct TCase {
        const char* name;
        std::function<void(TPageSession&)> command;
        std::function<void(TVelDIB&)> op;
        const char* nothing; // the status bar's text on the clean page
    };
    const TBinarizeOptions tones{TBinarizeMethod::Sauvola, true};
    const TCase cases[] = {
        {"normalize", [](TPageSession& s) { s.NormalizePaper(); }, [](TVelDIB& p) { NormalizePage(p); },
         "用紙はすでに白です"},
        {"binarize", [](TPageSession& s) { s.Binarize({}); }, [](TVelDIB& p) { BinarizePage(p, {}); },
         "すでに白黒です"},
        {"binarize keeping tones", [&](TPageSession& s) { s.Binarize(tones); },
         [&](TVelDIB& p) { BinarizePage(p, tones); }, "すでに白黒です"},
        {"despeckle", [](TPageSession& s) { s.Despeckle(); }, [](TVelDIB& p) { DespecklePage(p); },
         "ゴミは見つかりませんでした"},
        {"dewarp", [](TPageSession& s) { s.AutoDewarp(); }, nullptr,
         "ゆがみの手がかりになる行や枠が見つかりませんでした"},
    };
    const QString wornPath = Write(QStringLiteral("worn.png"), worn, false);
    const QString cleanPath = Write(QStringLiteral("clean.png"), clean);
    const auto load = [&](const QString& path) {
        session->EnqueueImages({path});
        if (session->CurrentLoadPath != path)
            session->LoadNextImage();
        ASSERT_EQ(session->CurrentLoadPath, path);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.op) {
            load(wornPath);
            ASSERT_TRUE(session->ColourPage);
            TVelDIB expected = session->Page;
            c.op(expected);
            c.command(*session);
            WaitForJob();
            ASSERT_EQ(session->Page.Width(), expected.Width());
            for (int y = 0; y < expected.Height(); ++y)
                ASSERT_EQ(
                    std::memcmp(session->Page.ScanLine(y), expected.ScanLine(y), std::size_t(3 * expected.Width())), 0)
                    << "row " << y;
            EXPECT_TRUE(session->Modified);
            EXPECT_TRUE(host.undo);
            EXPECT_EQ(session->ColourPage, ClassifyPage(expected).ColourPage);
            EXPECT_FALSE(host.status.isEmpty());
            session->Undo();
            EXPECT_TRUE(session->ColourPage);
        }
        load(cleanPath);
        c.command(*session);
        WaitForJob();
        EXPECT_EQ(host.status, QString::fromUtf8(c.nothing));
        EXPECT_FALSE(session->Modified);
        EXPECT_FALSE(host.undo);
        EXPECT_EQ(session->Page.GetPixels(50, 50), int(clBlack));
    }
}

// Guides placed by hand: a map that can be made runs as one undo step with
// the operation's pixels; one that cannot is refused with its reason before
// any job starts.
TEST_F(SessionTest, DewarpingByGuidesRefusesGuidesThatMakeNoSheet)
{
    TVelDIB page = Solid(200, 240, clWhite);
    for (int y = 30; y < 210; y += 12)
        for (int x = 20; x < 180; ++x)
            page.SetPixels(x, y + (x * x) / 4000, int(clBlack));
    Open(Write(QStringLiteral("bent.png"), page));
    using P = TDewarpModel::TPointD;
    TDewarpGuides guides{{P{20, 30}, P{179, 38}, P{179, 206}, P{20, 198}}, {P{100, 32.5}}, {P{100, 200.5}}};
    TVelDIB expected = session->Page;
    ASSERT_TRUE(DewarpPageByGuides(expected, guides, {.colourKind = 0}));
    QString why;
    ASSERT_TRUE(session->DewarpByGuides(guides, &why)) << why.toStdString();
    WaitForJob();
    EXPECT_EQ(session->Page.Width(), expected.Width());
    EXPECT_EQ(session->Page.GetPixels(100, 100), expected.GetPixels(100, 100));
    EXPECT_TRUE(host.undo);
    session->Undo();

    std::swap(guides.corners[0], guides.corners[2]);
    EXPECT_FALSE(session->DewarpByGuides(guides, &why));
    EXPECT_EQ(why, QStringLiteral("四隅の順序が正しくありません（左上・右上・右下・左下）"));
    EXPECT_FALSE(session->JobRunning());
    EXPECT_EQ(session->Page.Width(), 200);
}

} // namespace

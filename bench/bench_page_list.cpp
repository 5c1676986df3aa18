// The page list window on a 1,000-page volume, measured against what a
// person waiting on it notices:
//   - the first screen of thumbnails shown, the thumbnails made in an
//     earlier run (target 2 s);
//   - the longest pause of the window's event loop while scrolling from
//     the top to the bottom (target 50 ms);
//   - a decision changed on 500 pages: the time until the window answers
//     again (target: at once, taken as 100 ms), and the longest pause while
//     the 500 pages are made again in the background;
//   - the peak resident memory of the process that shows the list
//     (target 500 MB).
// The scans are small (360 x 500, a page of text lines): the times measured
// are the list's own (cache look-ups, models, painting, the memory cache),
// not the steps', so the pages only need to be quick to make.  They are
// gray, or with "colour" have red lines of text (a colour thumbnail takes
// three times the memory of a gray one).  The volume is
// made once, with every thumbnail, in a child process, so the peak memory
// measured here is that of the fresh window alone.
//
//   build/release/bin/bench_page_list [pages] [folder] [colour]
#include "BenchPages.h"

#include "app/PageListView.h"
#include "app/PageListWindow.h"
#include "dialogs/QtPrompter.h"
#include "image/ImageFiles.h"
#include "pipeline/BookRecipe.h"
#include "pipeline/Volume.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <malloc.h>
#include <set>

namespace
{

class TNoOwner : public TPageListOwner
{
public:
    QStringList QueueFiles() const override { return {}; }
    bool OpenInMainWindow(const QString&, const QString&) override { return false; }
    bool EditsInMainWindow(const QString&, std::vector<TPageEdit>&, bool&) const override { return false; }
};

// colour: every other line of text in red, so the page stays a colour page.
TVelDIB MakeScan(int index, bool colour)
{
    const int w = 360, h = 500;
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    benchpages::TBenchRng rng(std::uint32_t(index + 1));
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        const bool red = colour && (y / 14) % 2 == 0;
        for (int x = 0; x < w; ++x, row += 3) {
            const int noise = int(rng() >> 28) - 8;
            const bool ink = benchpages::BenchInk(x + index % 7, y + index % 5, w, h, 14);
            const int v = ink ? 30 + noise : 232 + noise / 2;
            row[0] = row[1] = benchpages::BenchClamp(v);
            row[2] = benchpages::BenchClamp(ink && red ? 200 + noise : v);
        }
    }
    return page;
}

long StatusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').front().toLong();
    return -1;
}

QString Folder(const QString& base, const char* sub)
{
    return base + QLatin1Char('/') + QLatin1String(sub);
}

// The scans, the volume file and every page made into the cache.
int Prepare(const QString& base, int pages, bool colour)
{
    QElapsedTimer t;
    t.start();
    const QString scans = Folder(base, "scans");
    QDir().mkpath(scans);
    QStringList sources;
    for (int i = 0; i < pages; ++i) {
        const QString path = scans + QStringLiteral("/p%1.png").arg(i + 1, 4, 10, QLatin1Char('0'));
        WritePngFile(MakeScan(i, colour), path, 1, !colour);
        sources.append(path);
    }
    const QString volume = scans + QStringLiteral("/book.korvane");
    TVolume::Make(BookRecipeLines({}), sources, scans).Save(volume);
    std::printf("scans written in %.1f s\n", t.elapsed() / 1000.0);
    TSettingsFile settings(Folder(base, "korvane.ini"));
    TQtPrompter prompter(settings.Path());
    TNoOwner owner;
    TPageListWindow w(prompter, settings, owner, Folder(base, "cache"));
    if (!w.OpenVolume(volume))
        return 1;
    t.restart();
    if (!w.List().WaitIdle(3600 * 1000))
        return 1;
    w.List().Save();
    std::printf("every page made in %.1f s\n", t.elapsed() / 1000.0);
    return 0;
}

// The pages whose cells are on screen.
std::vector<int> OnScreen(QListView& view)
{
    std::set<int> shown;
    const QRect area = view.viewport()->rect();
    const QSize grid = view.gridSize();
    for (int y = area.top() + grid.height() / 2; y < area.bottom(); y += grid.height())
        for (int x = area.left() + grid.width() / 2; x < area.right(); x += grid.width()) {
            const QModelIndex i = view.indexAt(QPoint(x, y));
            if (i.isValid())
                shown.insert(i.data(TPageListModel::PageRole).toInt());
        }
    return {shown.begin(), shown.end()};
}

// The longest gap between two turns of the event loop while it runs for
// `for` milliseconds (or until done says so), with step called every
// `every` milliseconds.
double LongestPause(int forMs, int every, const std::function<bool()>& step)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last)
            longest = std::max(longest, now - last);
        last = now;
    });
    QEventLoop loop;
    QTimer driver;
    driver.setInterval(every);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!step() || clock.elapsed() > forMs)
            loop.quit();
    });
    probe.start();
    driver.start();
    loop.exec();
    return longest / 1e6;
}

void Line(const char* what, double value, const char* unit, double target)
{
    std::printf("%-48s %9.1f %-3s target %6.0f %-3s %s\n", what, value, unit, target, unit,
                value <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args[1] == QLatin1String("--prepare"))
        return Prepare(args[2], args[3].toInt(), args[4] == QLatin1String("colour"));
    const int pages = args.size() > 1 ? args[1].toInt() : 1000;
    QTemporaryDir temp;
    const QString base = args.size() > 2 ? args[2] : temp.path();
    if (!QFileInfo::exists(Folder(base, "scans/book.korvane"))) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(args[0], {QStringLiteral("--prepare"), base, QString::number(pages),
                              args.size() > 3 ? args[3] : QStringLiteral("gray")});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "the volume could not be made\n");
            return 1;
        }
    }
    std::printf("resident before the window: %ld MB\n", StatusKb("VmRSS:") / 1024);

    TSettingsFile settings(Folder(base, "korvane.ini"));
    TQtPrompter prompter(settings.Path());
    TNoOwner owner;
    TPageListWindow w(prompter, settings, owner, Folder(base, "cache"));
    w.show();
    QListView& view = *w.View();
    QElapsedTimer t;
    t.start();
    if (!w.OpenVolume(Folder(base, "scans/book.korvane")))
        return 1;
    const double opened = t.nsecsElapsed() / 1e6;
    // The first screen: every cell on it shows its page as made.
    auto firstScreen = [&] {
        const std::vector<int> shown = OnScreen(view);
        if (shown.empty())
            return false;
        for (const int p : shown)
            if (!w.List().ThumbnailMade(p))
                return false;
        return true;
    };
    while (!firstScreen() && t.elapsed() < 60000)
        app.processEvents(QEventLoop::AllEvents, 5);
    const double first = t.nsecsElapsed() / 1e6;
    std::printf("%d pages, %zu on the first screen; OpenVolume returned after %.1f ms\n", w.List().Count(),
                OnScreen(view).size(), opened);
    Line("first screen of thumbnails shown (ms)", first, "ms", 2000);
    std::printf("resident with the first screen: %ld MB\n", StatusKb("VmRSS:") / 1024);
    // Let the rest of the cache's pages come in before scrolling.
    w.List().WaitIdle(120000);
    std::printf("every page read from the cache after %.1f ms\n", t.nsecsElapsed() / 1e6);
    std::printf("resident with every page read from the cache: %ld MB (in use %zu MB)\n", StatusKb("VmRSS:") / 1024,
                std::size_t(mallinfo2().uordblks) >> 20);

    QScrollBar& bar = *view.verticalScrollBar();
    const int step = std::max(1, bar.pageStep() / 3);
    const double scroll = LongestPause(120000, 16, [&] {
        if (bar.value() >= bar.maximum())
            return false;
        bar.setValue(bar.value() + step);
        return true;
    });
    Line("longest pause while scrolling to the bottom (ms)", scroll, "ms", 50);
    const double back = LongestPause(120000, 16, [&] {
        if (bar.value() <= 0)
            return false;
        bar.setValue(bar.value() - 4 * step);
        return true;
    });
    Line("longest pause while scrolling back fast (ms)", back, "ms", 50);
    // The scroll bar dragged: every cell of each screen is new.
    const double jump = LongestPause(120000, 16, [&] {
        if (bar.value() >= bar.maximum())
            return false;
        bar.setValue(bar.value() + bar.pageStep());
        return true;
    });
    Line("longest pause jumping a screen at a time (ms)", jump, "ms", 50);

    std::printf("resident after scrolling: %ld MB (in use %zu MB)\n", StatusKb("VmRSS:") / 1024,
                std::size_t(mallinfo2().uordblks) >> 20);
    std::vector<int> odd;
    for (int p = 0; p < w.List().Count(); p += 2)
        odd.push_back(p);
    t.restart();
    w.List().Apply(odd, {{QStringLiteral("deskew"), QString(), {QStringLiteral("angle"), QStringLiteral("0.5")}}},
                   QStringLiteral("bench"));
    const double applied = t.nsecsElapsed() / 1e6;
    std::printf("a change applied to %zu pages:\n", odd.size());
    Line("  Apply returned after (ms)", applied, "ms", 100);
    t.restart();
    const double remake = LongestPause(20000, 50, [&] { return w.List().Working(); });
    std::printf("  %s in %.1f s\n", w.List().Working() ? "still making after" : "all made again", t.elapsed() / 1000.0);
    Line("  longest pause while they are made again (ms)", remake, "ms", 50);
    Line("resident memory now (MB)", StatusKb("VmRSS:") / 1024.0, "MB", 500);
    Line("peak resident memory (MB)", StatusKb("VmHWM:") / 1024.0, "MB", 500);
    w.List().Close();
    return 0;
}

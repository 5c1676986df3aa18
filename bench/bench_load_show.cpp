// Load + show and save of a 600-dpi A4 gray JPEG page (4960 x 7016) through
// the main window, next to the decoder and encoder alone: the window's share
// (classification, window fitting, backup step) should stay
// small; a PNG save ("PngOpt" 6) at most 5 % over the PNG writer alone.
// Also the cost of repainting one screenful of the view at several zooms,
// which must not depend on the page size.
//
//   bench_load_show --window-memory    loads the page, edits it once (so the
//       undo copy is a copy of its own), shows it and ends: run it under
//       /usr/bin/time -v for the window's peak resident memory.
#include "app/PageView.h"
#include "app/TForm1.h"
#include "image/ImageFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

// Answers every question with Yes / OK and every dialog with Cancel.
class YesPrompter : public TPrompter
{
public:
    TModalResult Message(QWidget*, TMsgKind, const QString&, int buttons, const QString&) override
    {
        return (buttons & mbYes) ? TModalResult::Yes : TModalResult::OK;
    }
    QStringList OpenFiles(QWidget*, const QString&, const QString&, bool) override { return {}; }
    QString SaveFile(QWidget*, const QString&, const QString&, int&) override { return {}; }
    bool ChooseFont(QWidget*, TFontChoice&) override { return false; }
    bool ShowLevels(QWidget*, const std::array<int, 256>&, int, TLevelsParams&) override { return false; }
    bool RunResize(QWidget*, const TResizeRequest&, TResizeAnswer&) override { return false; }
    void InputString(QWidget*, QPoint, bool, QString&) override {}
    void ShowSettings(QWidget*) override {}
    QString SelectFolder(QWidget*, const QString&) override { return {}; }
};

struct Fixture {
    QTemporaryDir dir;
    QString jpeg;
    YesPrompter prompter;
    std::unique_ptr<TForm1> form;

    Fixture()
    {
        jpeg = dir.filePath(QStringLiteral("page.jpg"));
        {
            // A scanned-looking gray page: paper with text-like dark strokes.
            const int W = 4960, H = 7016;
            TVelDIB page = TVelDIB::Blank(W, H, 24);
            for (int y = 0; y < H; ++y) {
                std::uint8_t* row = page.MutableScanLine(y);
                const bool textRow = (y / 40) % 3 == 1;
                for (int x = 0; x < W; ++x) {
                    int v = 235 + ((x * 7 + y * 13) % 11);
                    if (textRow && (x / 9) % 4 == 0 && x > 300 && x < W - 300)
                        v = 30 + (x + y) % 40;
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(v);
                }
            }
            WriteJpegFile(page, jpeg, 80, true);
        } // the page is gone before the window loads the file
        QFile::remove(dir.filePath(QStringLiteral("korvane.ini")));
        form = std::make_unique<TForm1>(prompter, dir.path(), QString());
        WriteSettingFor("AutoLoad", "OFF");
        form->ApplySettings();
        form->show();
        // The start-up's own work after the showing comes first.
        while (!form->StartupDone())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        form->Session().CurrentLoadPath = form->Session().CurrentSourceName = jpeg;
        form->Session().LoadCurrentImage(); // every benchmark may run alone
    }
    void WriteSettingFor(const char* key, const char* value);
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

} // namespace

#include "settings/IniFile.h"
void Fixture::WriteSettingFor(const char* key, const char* value)
{
    WriteSetting(form->SettingsPath, QString::fromLatin1(key), QString::fromLatin1(value));
}

static void BM_DecodeJpegPage(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        TVelDIB page;
        ReadPageFile(f.jpeg, page);
        benchmark::DoNotOptimize(page.Width());
    }
}
BENCHMARK(BM_DecodeJpegPage)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_WindowLoadAndShow(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        f.form->Session().LoadCurrentImage();
        QApplication::processEvents(); // the view painted
        benchmark::DoNotOptimize(f.form->View()->width());
    }
}
BENCHMARK(BM_WindowLoadAndShow)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_EncodeJpegPage(benchmark::State& state)
{
    Fixture& f = Shared();
    const QString out = f.dir.filePath(QStringLiteral("enc.jpg"));
    for (auto _ : state)
        WriteJpegFile(f.form->Session().Page, out, 80, true);
}
BENCHMARK(BM_EncodeJpegPage)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_WindowSave(benchmark::State& state)
{
    Fixture& f = Shared();
    f.WriteSettingFor("File", "JPG");
    for (auto _ : state)
        benchmark::DoNotOptimize(f.form->Session().SavePage());
}
BENCHMARK(BM_WindowSave)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_WritePngPage(benchmark::State& state)
{
    Fixture& f = Shared();
    const QString out = f.dir.filePath(QStringLiteral("enc.png"));
    for (auto _ : state)
        WritePngFile(f.form->Session().Page, out, 6, !f.form->Session().ColourPage);
}
BENCHMARK(BM_WritePngPage)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_WindowSavePng(benchmark::State& state)
{
    Fixture& f = Shared();
    f.WriteSettingFor("File", "PNG");
    f.WriteSettingFor("PngOpt", "6");
    for (auto _ : state)
        benchmark::DoNotOptimize(f.form->Session().SavePage());
}
BENCHMARK(BM_WindowSavePng)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 1200 x 900 screenful of the view painted at a zoom (x 1000).
static void BM_RepaintScreenful(benchmark::State& state)
{
    Fixture& f = Shared();
    f.form->Zoom = float(state.range(0)) / 1000.0f;
    f.form->UpdateView();
    QImage target(1200, 900, QImage::Format_RGB32);
    const QRect exposed(QPoint(f.form->View()->width() / 3, f.form->View()->height() / 3), QSize(1200, 900));
    for (auto _ : state) {
        QPainter p(&target);
        f.form->View()->render(&p, QPoint(), QRegion(exposed), QWidget::DrawChildren);
    }
}
BENCHMARK(BM_RepaintScreenful)->Arg(1000)->Arg(579)->Arg(1728)->Arg(162)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--window-memory") == 0) {
        Fixture& f = Shared();   // loaded and shown
        f.form->btn_SoftClick(); // one edit: the undo copy keeps the page as loaded
        QApplication::processEvents();
        const TPageSession& s = f.form->Session();
        std::printf("page %d x %d, undo copy %s\n", s.Page.Width(), s.Page.Height(),
                    s.UndoImage.SharesStoreWith(s.Page) ? "shared" : "separate");
        f.form->Session().Modified = false;
        f.form.reset();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Shared().form->Session().Modified = false;
    Shared().form.reset();
    benchmark::Shutdown();
    return 0;
}

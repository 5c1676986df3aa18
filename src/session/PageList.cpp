/*
 * Keeps an open volume's pages, their thumbnails and made outputs, and the undo history of their
 * given decisions, and makes the pages on worker jobs. Edits, undo, redo and a change of the
 * visible pages end in Pump, which starts a scan job for visible pages without a thumbnail and,
 * when no batch or export runs, a batch of waiting pages. Workers send thumbnails back as queued
 * calls on context_, so BatchPosted and each job's end run on the window's thread. BatchEnded
 * takes the run into the volume, files new results into a cache keyed by a hash of all a page
 * depends on, marks pages the new placements moved, and pumps again. A revision counter per page
 * lets results of a page edited meanwhile be dropped.
 */
#include "session/PageList.h"

#include "formats/PageSource.h"
#include "image/ImageFiles.h"
#include "ops/Reduce.h"
#include "pipeline/BookRecipe.h"
#include "pipeline/BookSink.h"
#include "pipeline/Report.h"
#include "pipeline/VolumePlacement.h"
#include "platform/FileNames.h"
#include "platform/Job.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace
{

// The largest side of a thumbnail as kept; the list shows it smaller.
constexpr int kThumbSide = 240;
// Pages of one batch: few enough that a newer request waits little, enough
// that every core has pages to make.
constexpr int kBatchPages = 8;
// Scans shown at once for the pages on screen before they are made.
constexpr int kPreviewPages = 24;
// Thumbnails kept in memory; beyond this the least recently shown ones are
// read back from the cache when shown again.
constexpr std::int64_t kThumbMemory = std::int64_t(96) << 20;
// The settings the steps and the page writer read: a page made under other
// values is another page.
const char* const kSettingsMade[] = {"PngOpt", "JpgOpt", "RdMethod", "BgColor", "PassYellow", "Soft", "Sharp"};

QImage ToImage(const TVelDIB& page)
{
    // Format_RGB888 puts red first; the page's lines hold the same three bytes in the other order,
    // so bytes 0 and 2 of each pixel are swapped. The caller passes only 24-bit pages, so three
    // bytes a pixel hold on both sides.
    QImage img(page.Width(), page.Height(), QImage::Format_RGB888);
    // A null image, as when it cannot be allocated, is returned as is rather than written into.
    if (img.isNull())
        return img;
    for (int y = 0; y < page.Height(); ++y) {
        const std::uint8_t* s = page.ScanLine(y);
        std::uint8_t* d = img.scanLine(y);
        for (int x = 0; x < page.Width(); ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return img;
}

// A thumbnail as it is kept: a gray page with one byte a pixel (and so
// written to the cache as a gray PNG, which reads back the same), a colour
// one with three.  A volume of gray pages then fits in memory three or four
// times over what it would take in colour.
QImage Compact(QImage img)
{
    // A null or already gray image comes back unchanged.
    if (img.isNull() || img.format() == QImage::Format_Grayscale8)
        return img;
    // Other formats, such as those a PNG read from the cache may bring, are made RGB888 so the
    // scan below can step three bytes a pixel.
    if (img.format() != QImage::Format_RGB888)
        img = img.convertToFormat(QImage::Format_RGB888);
    // The scan stops at the first pixel whose channels differ; only an image with every pixel
    // neutral becomes gray.
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* s = img.constScanLine(y);
        for (int x = 0; x < img.width(); ++x, s += 3)
            if (s[0] != s[1] || s[1] != s[2])
                return img;
    }
    return img.convertToFormat(QImage::Format_Grayscale8);
}

// A page reduced to fit a thumbnail, by area averaging (screentone
// averages to its tone rather than folding into moire).
QImage Reduced(const TVelDIB& page)
{
    // Only 24-bit pages are reduced; anything else gives a null image, which BatchPosted drops, so
    // such a page shows no thumbnail.
    if (page.Width() < 1 || page.Height() < 1 || page.BitCount() != 24)
        return {};
    // f is capped at 1, so a small page is never enlarged. Example: a 2400x3600 page gives f =
    // 240/3600 ≈ 0.0667, so w = int(160 + 0.5) = 160 and h = 240.
    const double f = std::min(1.0, double(kThumbSide) / std::max(page.Width(), page.Height()));
    // The max with 1 keeps a very thin page at least one pixel wide or high.
    const int w = std::max(1, int(page.Width() * f + 0.5)), h = std::max(1, int(page.Height() * f + 0.5));
    // A page already within kThumbSide is converted without going through ReducePage.
    if (w == page.Width() && h == page.Height())
        return Compact(ToImage(page));
    return Compact(ToImage(ReducePage(page, w, h, TReduceMethod::Area, 1)));
}

// The parts of a page side by side as they lie on the scan: "a" left
// unless the volume reads right to left, with a thin gap between them.
QImage Compose(std::vector<std::pair<QString, QImage>> parts, bool rtl)
{
    // No parts give a null image; a single part comes back as it came.
    if (parts.empty())
        return {};
    if (parts.size() == 1)
        return parts.front().second;
    // Sorting by suffix puts "a" on the left; for a right-to-left volume the order is reversed, so
    // "b" is left and "a" right.
    std::sort(parts.begin(), parts.end(),
              [rtl](const auto& x, const auto& y) { return rtl ? x.first > y.first : x.first < y.first; });
    const int gap = 4;
    // The width is every part's width plus one gap between each pair: parts 120 and 118 wide give
    // 4 + 120 + 118 = 242.
    int w = gap * int(parts.size() - 1), h = 0;
    for (auto& [suffix, img] : parts) {
        // Gray parts become RGB888 so every row below copies three bytes a pixel.
        img = img.convertToFormat(QImage::Format_RGB888);
        w += img.width();
        h = std::max(h, img.height());
    }
    QImage out(w, h, QImage::Format_RGB888);
    // The gray fill shows in the gap and above and below a part shorter than the tallest.
    out.fill(QColor(96, 96, 96));
    int x = 0;
    for (const auto& [suffix, img] : parts) {
        // Each part is centred vertically by (h - its height) / 2 rows.
        for (int y = 0; y < img.height(); ++y)
            std::memcpy(out.scanLine(y + (h - img.height()) / 2) + 3 * x, img.constScanLine(y),
                        std::size_t(img.width()) * 3);
        x += img.width() + gap;
    }
    // The 242-wide example above is scaled to fit 240x240, keeping its aspect.
    if (std::max(w, h) > kThumbSide)
        out = out.scaled(kThumbSide, kThumbSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Compacted again, so two gray parts still give a gray thumbnail.
    return Compact(std::move(out));
}

QString Digits(int index, int count)
{
    // The number is 1-based and zero-padded to four digits, or to as many as count has: index 6 of
    // 120 gives "0007", of 12345 gives "00007". Index -1 gives "0000".
    const int digits = std::max(4, int(QString::number(count).size()));
    return QStringLiteral("%1").arg(index + 1, digits, 10, QLatin1Char('0'));
}

// Names a volume's pages by their place in it, as korvane-cli --volume
// does: FOLDER/PREFIX0007.png, FOLDER/PREFIX0008a.png.
class TNumberNamer : public TOutputNamer
{
public:
    // Each source path is mapped to its position; emplace keeps the first index when a path
    // appears twice.
    TNumberNamer(const TVolume& v, QString folder, QString prefix)
        : folder_(std::move(folder)), prefix_(std::move(prefix)), count_(int(v.pages.size()))
    {
        for (int i = 0; i < count_; ++i)
            index_.emplace(v.SourcePath(i), i);
    }
    QString Name(const TRunItem& item, const QString& suffix) const
    {
        // A source not in the volume gets index -1 and so the number 0000.
        const auto it = index_.find(item.source);
        return folder_ + QLatin1Char('/') + prefix_ + Digits(it == index_.end() ? -1 : it->second, count_) + suffix +
               QStringLiteral(".png");
    }
    // The reserve key is the target name itself, so two items clash exactly when they would write
    // the same file.
    QString ReserveKey(const TRunItem& item, const QString& suffix) const override { return Name(item, suffix); }
    // The page and write rules play no part in the name.
    QString Target(const TRunItem& item, const TPipelinePage*, const QString& suffix, TWriteRules&) override
    {
        return Name(item, suffix);
    }

private:
    QString folder_, prefix_;
    int count_;
    std::map<QString, int> index_;
};

// The settings as a run on a worker reads them: a file of its own, read
// once and kept for the run, the program's defaults in place of values
// left empty (as korvane-cli reads them).
struct TRunSettings {
    // use is built on file, which is declared before it and so already constructed; the settings
    // are read from this file for the run and not from the window's settings.
    explicit TRunSettings(const QString& path) : file(path), use(file)
    {
        file.UseDefaultsForEmptyKeys();
        (void)file.Read(QStringLiteral("PngOpt"));
    }
    TSettingsFile file;
    TSettingsFile::TUse use;
};

// Turns a string list into a JSON array of strings.
QJsonArray Strings(const QStringList& l)
{
    return QJsonArray::fromStringList(l);
}

// A value that is not an array gives an empty list; a non-string element gives an empty string.
QStringList Strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& s : v.toArray())
        out.append(s.toString());
    return out;
}

// What the cache keeps of a made page beside its thumbnail: what the run
// said of it and the analyses of its volume steps.
QByteArray SidecarText(const TPageReport& r, const std::vector<TVolumeLine>& found)
{
    // The JSON holds "parts", each with suffix, size, mean luma, notes, flags and decisions as
    // [step, key, value] triples, and "found" as [part, step, words]. Output paths are not stored:
    // ReadSidecar rebuilds them from the cache key.
    QJsonArray parts;
    for (const TPartReport& p : r.parts) {
        QJsonArray decisions;
        for (const TPageDecision& d : p.decisions)
            decisions.append(QJsonArray{d.step, d.key, d.value});
        parts.append(QJsonObject{{QStringLiteral("suffix"), p.suffix},
                                 {QStringLiteral("width"), p.width},
                                 {QStringLiteral("height"), p.height},
                                 {QStringLiteral("luma"), p.meanLuma},
                                 {QStringLiteral("notes"), Strings(p.notes)},
                                 {QStringLiteral("flags"), Strings(p.flags)},
                                 {QStringLiteral("decisions"), decisions}});
    }
    QJsonArray lines;
    for (const TVolumeLine& l : found)
        lines.append(QJsonArray{l.part, l.step, Strings(l.words)});
    return QJsonDocument(QJsonObject{{QStringLiteral("parts"), parts}, {QStringLiteral("found"), lines}})
        .toJson(QJsonDocument::Compact);
}

bool ReadSidecar(const QString& path, int item, const QString& source, const QString& outFolder, const QString& key,
                 TPageReport& r, std::vector<TVolumeLine>& found)
{
    // Returns false, so the page is made afresh, when the file cannot be opened, holds no "parts",
    // or any part's output no longer exists; found is changed only on success.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    // Text that is not a JSON object parses to an empty object and fails here.
    if (!o.contains(QStringLiteral("parts")))
        return false;
    r = TPageReport();
    r.item = item;
    r.source = source;
    // reached is set so BatchEnded takes the cached page as made in the run.
    r.reached = true;
    for (const QJsonValue& v : o.value(QStringLiteral("parts")).toArray()) {
        const QJsonObject p = v.toObject();
        TPartReport part;
        part.suffix = p.value(QStringLiteral("suffix")).toString();
        // out/KEY + suffix + .png is the name BatchEnded files a part under, so the rebuilt path
        // points at the filed output.
        part.output = outFolder + QLatin1Char('/') + key + part.suffix + QStringLiteral(".png");
        part.width = p.value(QStringLiteral("width")).toInt();
        part.height = p.value(QStringLiteral("height")).toInt();
        part.meanLuma = p.value(QStringLiteral("luma")).toDouble();
        part.notes = Strings(p.value(QStringLiteral("notes")));
        part.flags = Strings(p.value(QStringLiteral("flags")));
        for (const QJsonValue& d : p.value(QStringLiteral("decisions")).toArray()) {
            const QJsonArray a = d.toArray();
            // An element missing from a short array reads as an empty string.
            part.decisions.push_back({a.at(0).toString(), a.at(1).toString(), a.at(2).toString()});
        }
        // One missing output discards the whole cached entry; r is then left half filled and the
        // caller does not use it.
        if (!QFileInfo::exists(part.output))
            return false;
        r.outputs.append(part.output);
        r.notes += part.notes;
        r.flags += part.flags;
        r.decisions.insert(r.decisions.end(), part.decisions.begin(), part.decisions.end());
        r.parts.push_back(std::move(part));
    }
    found.clear();
    for (const QJsonValue& v : o.value(QStringLiteral("found")).toArray()) {
        const QJsonArray a = v.toArray();
        found.push_back({a.at(0).toString(), a.at(1).toString(), Strings(a.at(2))});
    }
    return true;
}

bool SameGiven(const TGivenDecisions& a, const TGivenDecisions& b)
{
    // The comparison keeps order: the same decisions in another order count as different, and the
    // page is made again.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].step != b[i].step || a[i].part != b[i].part || a[i].words != b[i].words)
            return false;
    return true;
}

void RemoveFiles(const QString& folder, const QString& prefix)
{
    // Removes every file in folder whose name begins with prefix: "3-" removes batch 3's files but
    // not "13-...", which does not begin with it.
    QDir dir(folder);
    for (const QString& name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Files))
        dir.remove(name);
}

// Puts a file made in the work folder at its name in the cache.
bool MoveInto(const QString& from, const QString& to)
{
    // The old file is removed first because QFile::rename does not overwrite an existing target.
    QFile::remove(to);
    return QFile::rename(from, to);
}

} // namespace

struct TPageList::TPage {
    QImage thumb;
    // The thumbnail shows the made page, not the scan.
    bool thumbMade = false;
    bool thumbOnDisk = false; // the thumbnail can be read back from the cache
    bool scanTried = false;   // its scan was read for a thumbnail (or could not be)
    // The tick of the last show or keep; TrimMemory drops the smallest first.
    std::uint64_t used = 0;
    bool current = false; // made (or failed) with its present decisions and placement
    // Set while the page is in the batch under way.
    bool making = false;
    bool failed = false;
    QString error;
    // Raised by each edit; a batch, thumbnail or filing that began at another revision is not
    // taken for the page.
    int revision = 0;
    // The order of the request that left the page waiting; NextPages takes the newest first.
    std::uint64_t wish = 0;
    // How often the page was made rather than taken from the cache; filing compares it to skip a
    // page made again since.
    int makes = 0;
    QString key; // in the cache, while current
    // The report of its last make or cache read, with outputs pointing into the cache.
    std::optional<TPageReport> report;
};

// A made page on its way from the work folder into the cache.
struct TPageList::TFiled {
    int page = 0;
    int revision = 0;
    int makes = 0; // a page made again since is filed by that make
    QString key;
    // Pairs of (file in the work folder, its name in the cache): the parts first, the thumbnail
    // last.
    std::vector<std::pair<QString, QString>> moves;
    // The JSON file beside the thumbnail, written with sidecarText.
    QString sidecar;
    QByteArray sidecarText;
    bool kept = false; // set by the worker
};

struct TPageList::TEntry {
    // One undo step: the pages changed and, at the same index, each page's given decisions before
    // and after.
    QString label;
    std::vector<int> pages;
    std::vector<TGivenDecisions> before, after;
};

// One batch: what the window's thread gives the worker, and what the
// worker leaves for it.
struct TPageList::TBatch {
    // Prefixes the batch's work files, as "5-", so the filing can remove exactly them.
    int id = 0;
    // A run of every page that volume steps need before any page can be placed; edits do not
    // cancel it.
    bool full = false;
    std::vector<int> pages;
    // Each page's revision when the batch began.
    std::map<int, int> revisions;
    std::map<int, QString> keys; // pages whose cache key is known before they are made
    // Read by the run; CancelMaking and Close set it.
    std::atomic<bool> cancel{false};
    // Left by the worker.
    TVolumeRun run;
    // Reports the worker read from the cache; BatchEnded adds them to the run.
    std::map<int, TPageReport> cached;
    std::map<int, std::vector<TVolumeLine>> cachedFound;
    // Keyed by page index; a page without an entry is not filed.
    std::map<int, QString> thumbFiles; // the made thumbnails, in the work folder
};

// The file sink of a batch, keeping a thumbnail of each page it writes.
class TPageList::TWorkerSink : public TOutputSink
{
public:
    // Writes through a TFileSink and keeps, by target path, a thumbnail reduced from the page
    // before writing it; Write and Take take lock_ around thumbs_.
    TWorkerSink(const TSettingsFile& settings, const TInputSet& inputs) : files_(settings, inputs) {}
    void Check(const QString& target, const TRunItem& item, const TWriteRules& rules) override
    {
        files_.Check(target, item, rules);
    }
    void Write(TPipelinePage& page, const QString& target, const TRunItem& item, const TWriteRules& rules) override
    {
        QImage thumb = Reduced(page.page);
        files_.Write(page, target, item, rules);
        std::lock_guard<std::mutex> g(lock_);
        thumbs_[target] = std::move(thumb);
    }
    // The thumbnail is removed as it is taken, so a second Take of the same target gives a null
    // image.
    QImage Take(const QString& target)
    {
        std::lock_guard<std::mutex> g(lock_);
        const auto it = thumbs_.find(target);
        if (it == thumbs_.end())
            return {};
        QImage img = std::move(it->second);
        thumbs_.erase(it);
        return img;
    }

private:
    TFileSink files_;
    std::mutex lock_;
    std::map<QString, QImage> thumbs_;
};

TPageList::TPageList(TSettingsFile& settings, TPageListHost& host, QString cacheFolder)
    : settings_(settings), host_(host), cache_(std::move(cacheFolder)), context_(std::make_unique<QObject>())
{
    // The cache holds made pages in out, thumbnails and sidecars in thumbs, and batch files in
    // work; mkpath's result is not checked.
    for (const char* sub : {"out", "thumbs", "work"})
        QDir().mkpath(cache_ + QLatin1Char('/') + QLatin1String(sub));
}

TPageList::~TPageList()
{
    // Every worker's cancel flag is raised before its job is destroyed, so a run still going stops
    // at its next check.
    if (batch_)
        batch_->cancel.store(true);
    if (exportCancel_)
        exportCancel_->store(true);
    if (scanCancel_)
        scanCancel_->store(true);
    job_.reset();
    exportJob_.reset();
    scanJob_.reset();
    filings_.clear();
}

// ---------------------------------------------------------------------------
// The volume

void TPageList::Open(TVolume volume, const QString& path)
{
    // The recipe is parsed before Close, so a recipe that throws leaves the volume already open as
    // it was.
    const TRecipe recipe = volume.Recipe(); // throws for a recipe that does not parse
    Close();
    volume_ = std::move(volume);
    path_ = path;
    rtl_ = RecipeReadsRightToLeft(volume_.recipe);
    hasVolumeStep_ = false;
    for (const TPipelineStep& s : recipe.Steps())
        hasVolumeStep_ = hasVolumeStep_ || s.volume;
    pages_.assign(volume_.pages.size(), TPage());
    placements_ = VolumePlacements(volume_);
    history_.clear();
    done_ = savedAt_ = 0;
    // A volume with no file yet counts as modified.
    modified_ = path_.isEmpty();
    open_ = true;
    host_.PagesChanged();
    host_.HistoryChanged();
    // Starts the first batch, and scans once pages are visible.
    Pump();
}

void TPageList::Close()
{
    // Unlike CancelMaking alone, the next line also cancels a full batch.
    CancelMaking();
    if (batch_)
        batch_->cancel.store(true);
    if (exportCancel_)
        exportCancel_->store(true);
    if (scanCancel_)
        scanCancel_->store(true);
    job_.reset();
    batch_.reset();
    exportJob_.reset();
    scanJob_.reset();
    filings_.clear();
    // The shared cancel flags are dropped after their jobs; a job's closure keeps its own copy.
    scanCancel_.reset();
    exportCancel_.reset();
    open_ = false;
    volume_ = TVolume();
    path_.clear();
    pages_.clear();
    placements_.clear();
    visible_.clear();
    history_.clear();
    done_ = savedAt_ = 0;
    thumbBytes_ = 0;
    modified_ = false;
    host_.PagesChanged();
    host_.HistoryChanged();
    // With open_ false this reports no pages waiting.
    TellWork();
}

void TPageList::Save(const QString& pathIn)
{
    // An empty argument saves to the present path; with neither, it throws.
    const QString path = pathIn.isEmpty() ? path_ : pathIn;
    if (path.isEmpty())
        throw std::runtime_error("the volume has no file yet");
    const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    TVolume out = volume_;
    // Sources are rebuilt for the new folder by TVolume::Make; only sources and folder are taken
    // from it, so decisions and everything else come from volume_.
    if (folder != volume_.folder) {
        // Sources kept relative to the volume's folder are kept relative to
        // the new one (or absolute when outside it).
        QStringList sources;
        for (int i = 0; i < int(volume_.pages.size()); ++i)
            sources.append(volume_.SourcePath(i));
        TVolume moved = TVolume::Make(volume_.recipe, sources, folder);
        for (std::size_t i = 0; i < out.pages.size(); ++i)
            out.pages[i].source = moved.pages[i].source;
        out.folder = moved.folder;
    }
    out.Save(path);
    // volume_ takes the new folder and sources only after out.Save returns.
    volume_.folder = out.folder;
    for (std::size_t i = 0; i < out.pages.size(); ++i)
        volume_.pages[i].source = out.pages[i].source;
    path_ = path;
    // savedAt_ marks the history point the file now matches.
    savedAt_ = done_;
    modified_ = false;
    host_.HistoryChanged();
}

int TPageList::Count() const
{
    return int(pages_.size());
}

// ---------------------------------------------------------------------------
// What is shown

QImage TPageList::Thumbnail(int page)
{
    if (page < 0 || page >= Count())
        return {};
    TPage& p = pages_[std::size_t(page)];
    // Marks the page as just used, so TrimMemory drops it last.
    p.used = ++tick_;
    // A thumbnail TrimMemory dropped is read back from the cache by the page's key.
    if (p.thumb.isNull() && p.thumbOnDisk && !p.key.isEmpty()) {
        const QImage img = Compact(QImage(cache_ + QStringLiteral("/thumbs/") + p.key + QStringLiteral(".png")));
        if (!img.isNull()) {
            p.thumb = img;
            thumbBytes_ += p.thumb.sizeInBytes();
            // Reading one back can push the total over the limit and drop others.
            TrimMemory();
        }
    }
    return p.thumb;
}

bool TPageList::ThumbnailMade(int page) const
{
    // False for a page out of range.
    return page >= 0 && page < Count() && pages_[std::size_t(page)].thumbMade;
}

TPageState TPageList::State(int page) const
{
    // Making wins over any other state, even when the page also waits again.
    const TPage& p = pages_.at(std::size_t(page));
    if (p.making)
        return TPageState::Making;
    if (!p.current)
        return TPageState::Waiting;
    return p.failed ? TPageState::Failed : TPageState::Made;
}

QString TPageList::Error(int page) const
{
    return pages_.at(std::size_t(page)).error;
}

QStringList TPageList::Flags(int page) const
{
    // Each flag line gives its step and then its words; a word already listed is not added twice.
    QStringList out;
    for (const TVolumeLine& l : volume_.pages.at(std::size_t(page)).flags)
        for (const QString& f : QStringList{l.step} + l.words)
            if (!out.contains(f))
                out.append(f);
    return out;
}

bool TPageList::NeedsLook(int page) const
{
    const TPage& p = pages_.at(std::size_t(page));
    // A page needs a look when its present make failed or it has any flags.
    return (p.current && p.failed) || !volume_.pages.at(std::size_t(page)).flags.empty();
}

int TPageList::Makes(int page) const
{
    return pages_.at(std::size_t(page)).makes;
}

std::vector<std::pair<QString, QString>> TPageList::Outputs(int page) const
{
    const TPage& p = pages_.at(std::size_t(page));
    std::vector<std::pair<QString, QString>> out;
    // Empty unless the page is made with its present decisions, did not fail, and its outputs were
    // filed into the cache (key set).
    if (!p.current || p.failed || p.key.isEmpty() || !p.report)
        return out;
    for (const TPartReport& part : p.report->parts)
        out.push_back({part.suffix, cache_ + QStringLiteral("/out/") + p.key + part.suffix + QStringLiteral(".png")});
    return out;
}

int TPageList::Waiting() const
{
    int n = 0;
    // Counts the pages not current, including those being made.
    for (const TPage& p : pages_)
        n += !p.current;
    return n;
}

bool TPageList::Working() const
{
    // Filings count, so WaitIdle also waits until made files are moved into the cache.
    return job_ != nullptr || exportJob_ != nullptr || scanJob_ != nullptr || !filings_.empty() || Waiting() > 0;
}

void TPageList::SetVisible(std::vector<int> pages)
{
    // Pump starts scans for newly visible pages.
    visible_ = std::move(pages);
    Pump();
}

// ---------------------------------------------------------------------------
// Decisions

std::vector<int> TPageList::RangePages(TApplyRange range, const std::vector<int>& selection, int current, int count)
{
    // Selection drops out-of-range pages and gives each once, sorted. Odd and Even count from
    // zero: for 5 pages Odd gives 0, 2, 4 and Even 1, 3. FromHere takes current on, a negative
    // current as 0; one at or past count gives nothing.
    std::vector<int> out;
    switch (range) {
    case TApplyRange::Selection:
        for (const int p : selection)
            if (p >= 0 && p < count)
                out.push_back(p);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        break;
    case TApplyRange::Odd:
    case TApplyRange::Even:
        // As a person counts: page 1 is odd.
        for (int p = range == TApplyRange::Odd ? 0 : 1; p < count; p += 2)
            out.push_back(p);
        break;
    case TApplyRange::FromHere:
        for (int p = std::max(0, current); p < count; ++p)
            out.push_back(p);
        break;
    }
    return out;
}

bool TPageList::Apply(const std::vector<int>& pages, const std::vector<TDecisionEdit>& edits, const QString& label)
{
    // Returns false when the volume is closed or no page's decisions would change, and then adds
    // nothing to the history.
    if (!open_)
        return false;
    // Every edit is checked once on a page of the same recipe: it then
    // holds for every page, and nothing is changed when one is wrong.
    TVolume probe;
    // Edits with empty words are clearings and are not probed.
    probe.recipe = volume_.recipe;
    probe.pages.resize(1);
    for (const TDecisionEdit& e : edits)
        if (!e.words.isEmpty())
            probe.SetDecision(0, {e.step, e.part, e.words});
    TEntry entry;
    entry.label = label;
    std::set<int> seen;
    // Pages out of range and repeated pages are skipped.
    for (const int p : pages) {
        if (p < 0 || p >= Count() || !seen.insert(p).second)
            continue;
        // Each page is edited on a one-page copy, so volume_ is untouched until every page is
        // known.
        TVolume one;
        one.recipe = volume_.recipe;
        one.pages = {volume_.pages[std::size_t(p)]};
        for (const TDecisionEdit& e : edits) {
            // Empty words clear the decision for that step and part.
            if (e.words.isEmpty())
                one.ClearDecision(0, e.step, e.part);
            else
                one.SetDecision(0, {e.step, e.part, e.words});
        }
        // A page the edits leave as it was is not part of the step.
        if (SameGiven(one.pages[0].given, volume_.pages[std::size_t(p)].given))
            continue;
        entry.pages.push_back(p);
        entry.before.push_back(volume_.pages[std::size_t(p)].given);
        entry.after.push_back(one.pages[0].given);
    }
    if (entry.pages.empty())
        return false;
    for (std::size_t k = 0; k < entry.pages.size(); ++k)
        SetGiven(entry.pages[k], entry.after[k]);
    // Redo steps past done_ are discarded.
    history_.resize(done_);
    // Example: saved at 3, undone to 1, then an edit: history ends at 2, so 3 is never reached
    // again and savedAt_ is set to a value done_ never equals.
    if (savedAt_ > done_)
        savedAt_ = std::size_t(-1); // the saved state can no longer be reached
    history_.push_back(std::move(entry));
    ++done_;
    PagesEdited(history_.back().pages);
    return true;
}

bool TPageList::CanRedo() const
{
    // True while steps lie past done_, after an undo.
    return done_ < history_.size();
}

QString TPageList::UndoLabel() const
{
    // The label of the last step done, the one Undo would take back.
    return CanUndo() ? history_[done_ - 1].label : QString();
}

QString TPageList::RedoLabel() const
{
    return CanRedo() ? history_[done_].label : QString();
}

void TPageList::Undo()
{
    if (!CanUndo())
        return;
    // done_ is lowered first, so e is the step being taken back.
    const TEntry& e = history_[--done_];
    for (std::size_t k = 0; k < e.pages.size(); ++k)
        SetGiven(e.pages[k], e.before[k]);
    PagesEdited(e.pages);
}

void TPageList::Redo()
{
    if (!CanRedo())
        return;
    // done_ is raised after indexing, so e is the step being done again.
    const TEntry& e = history_[done_++];
    for (std::size_t k = 0; k < e.pages.size(); ++k)
        SetGiven(e.pages[k], e.after[k]);
    PagesEdited(e.pages);
}

void TPageList::SetGiven(int page, const TGivenDecisions& given)
{
    // No bounds check; callers pass pages taken from history entries.
    volume_.pages[std::size_t(page)].given = given;
}

void TPageList::PagesEdited(const std::vector<int>& pages)
{
    // One wish for all pages of this change, so they rank together and ahead of any older wait.
    const std::uint64_t wish = ++wish_;
    for (const int p : pages) {
        TPage& pg = pages_[std::size_t(p)];
        // The raised revision makes a batch still making these pages drop its results for them.
        ++pg.revision;
        pg.current = false;
        pg.wish = wish;
    }
    // Modified when the volume has no file or the history point differs from the saved one.
    modified_ = path_.isEmpty() || done_ != savedAt_;
    // The batch under way makes pages that may have changed again: it stops
    // at its next step, keeping what it finished of unchanged pages.
    CancelMaking();
    host_.HistoryChanged();
    host_.PagesChanged();
    Pump();
}

void TPageList::CancelMaking()
{
    // A first run of all pages is never given up for a change: the
    // changed pages are made again after it, among its analyses.
    if (batch_ && !batch_->full)
        batch_->cancel.store(true);
    if (job_ && batch_ && !batch_->full)
        job_->Cancel();
}

// ---------------------------------------------------------------------------
// The work

QString TPageList::SettingsDigest() const
{
    // The values are joined with the unit separator 0x1f, so "a","bc" and "ab","c" give different
    // digests.
    QStringList values;
    for (const char* key : kSettingsMade)
        values.append(settings_.Read(QString::fromLatin1(key)));
    return values.join(QLatin1Char('\x1f'));
}

QString TPageList::PageKey(int page) const
{
    // A page without a placement has no key and is never cached.
    if (page < 0 || page >= int(placements_.size()) || !placements_[std::size_t(page)])
        return {};
    // A page of a TIFF, PDF or archive is known by its name; the file it is
    // in says whether it changed.
    const QString path = volume_.SourcePath(page);
    // For a page inside a container file, the size and time are the container's.
    const std::optional<TPageRef> ref = ParsePageName(path);
    const QFileInfo info(ref ? ref->file : path);
    // The key covers the volume fingerprint, the absolute path, file size and time, placement and
    // settings digest; each given decision's part, step and words follow.
    QStringList words{volume_.Fingerprint(),           QFileInfo(path).absoluteFilePath(),
                      QString::number(info.size()),    QString::number(info.lastModified().toMSecsSinceEpoch()),
                      *placements_[std::size_t(page)], SettingsDigest()};
    for (const TGivenDecision& d : volume_.pages[std::size_t(page)].given)
        words << d.part << d.step << d.words.join(QLatin1Char(' '));
    // The first 32 hex digits, the first 128 bits of the SHA-256.
    return QString::fromLatin1(
        QCryptographicHash::hash(words.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

std::vector<int> TPageList::NextPages(bool& full) const
{
    // Returns nothing when no page waits.
    full = false;
    std::vector<int> out;
    std::vector<int> waiting;
    for (int p = 0; p < Count(); ++p)
        if (!pages_[std::size_t(p)].current)
            waiting.push_back(p);
    if (waiting.empty())
        return {};
    // Without the analyses of every page the volume steps cannot place
    // one: all pages are made at once (two passes).
    if (hasVolumeStep_)
        for (const auto& p : placements_)
            if (!p) {
                full = true;
                for (int i = 0; i < Count(); ++i)
                    out.push_back(i);
                return out;
            }
    const std::set<int> shown(visible_.begin(), visible_.end());
    // Newest request first, then visible pages; stable_sort keeps page order among equals.
    std::stable_sort(waiting.begin(), waiting.end(), [&](int a, int b) {
        const TPage &x = pages_[std::size_t(a)], &y = pages_[std::size_t(b)];
        if (x.wish != y.wish)
            return x.wish > y.wish; // the newest request first
        return shown.count(a) > shown.count(b);
    });
    // At most kBatchPages: with 20 waiting of one wish, 3 of them visible, the 3 visible and the 5
    // lowest others are taken.
    waiting.resize(std::min<std::size_t>(waiting.size(), kBatchPages));
    // Back to page order for the run.
    std::sort(waiting.begin(), waiting.end());
    return waiting;
}

void TPageList::Pump()
{
    // Closed: only the work state is told.
    if (!open_) {
        TellWork();
        return;
    }
    // One scan job at a time, for at most kPreviewPages visible pages with no thumbnail in memory
    // or cache and not yet tried.
    if (!scanJob_) {
        std::vector<int> scans;
        for (const int p : visible_)
            if (p >= 0 && p < Count() && pages_[std::size_t(p)].thumb.isNull() && !pages_[std::size_t(p)].thumbOnDisk &&
                !pages_[std::size_t(p)].scanTried && int(scans.size()) < kPreviewPages)
                scans.push_back(p);
        if (!scans.empty())
            StartScans(std::move(scans));
    }
    // No batch starts while an export runs; the export makes pages itself.
    if (!job_ && !exportJob_) {
        bool full = false;
        std::vector<int> next = NextPages(full);
        if (!next.empty())
            StartBatch(std::move(next), full);
    }
    TellWork();
}

void TPageList::StartScans(std::vector<int> pages)
{
    QStringList paths;
    for (const int p : pages) {
        // Marked before the job, so a page that cannot be read is not tried again.
        pages_[std::size_t(p)].scanTried = true;
        paths.append(volume_.SourcePath(p));
    }
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    scanCancel_ = cancel;
    QObject* context = context_.get();
    // The worker reads each scan; a name that does not parse or a read that throws is skipped.
    scanJob_ = std::make_unique<TJob>([this, context, pages, paths, cancel](TJobControl&) {
        TPageReader reader;
        for (std::size_t k = 0; k < pages.size(); ++k) {
            // Checked between pages, so Close stops the job after its present page.
            if (cancel->load())
                return;
            QImage thumb;
            try {
                const std::optional<TPageRef> ref = ParsePageName(paths[qsizetype(k)]);
                if (!ref)
                    continue;
                thumb = Reduced(reader.Read(*ref).page);
            } catch (const std::exception&) {
                continue; // said when the page is made
            }
            const int p = pages[k];
            // Posted as not made with revision -1; BatchPosted drops it if a made thumbnail came
            // first.
            QMetaObject::invokeMethod(
                context, [this, p, thumb = std::move(thumb)] { BatchPosted(p, -1, thumb, false); },
                Qt::QueuedConnection);
        }
    });
    // The job is moved into a local, so it is destroyed as this callback ends; Pump then looks for
    // more pages to scan.
    scanJob_->Start(context_.get(), [this](const TJobResult&) {
        const std::unique_ptr<TJob> job = std::move(scanJob_);
        scanCancel_.reset();
        Pump();
    });
}

void TPageList::StartBatch(std::vector<int> pages, bool full)
{
    auto b = std::make_shared<TBatch>();
    b->id = ++batchCount_;
    b->full = full;
    b->pages = pages;
    // The settings are held in a TUse while PageKey reads them for the keys below.
    const TSettingsFile::TUse use(settings_);
    for (const int p : pages) {
        b->revisions[p] = pages_[std::size_t(p)].revision;
        pages_[std::size_t(p)].making = true;
        // A full batch does not look in the cache: every page is made, so volume steps get every
        // analysis.
        if (!full) {
            const QString key = PageKey(p);
            if (!key.isEmpty())
                b->keys[p] = key;
        }
    }
    // The volume is copied for the worker, so edits on the window's thread do not reach the run.
    const TVolume volume = volume_;
    const QString cache = cache_, settingsPath = settings_.Path();
    const bool rtl = rtl_;
    QObject* context = context_.get();
    // Thumbnails go to the window's thread as they are made.
    auto post = [this, context](int page, int revision, QImage thumb, bool made) {
        QMetaObject::invokeMethod(
            context,
            [this, page, revision, thumb = std::move(thumb), made] { BatchPosted(page, revision, thumb, made); },
            Qt::QueuedConnection);
    };
    // The closure holds b by shared pointer, so the batch outlives Close's reset of batch_ until
    // the job ends.
    job_ = std::make_unique<TJob>([b, volume, cache, settingsPath, rtl, post](TJobControl&) {
        // Pages kept in the cache are taken from it.
        std::vector<int> make;
        for (const int p : b->pages) {
            const auto k = b->keys.find(p);
            if (k != b->keys.end()) {
                const QString base = cache + QStringLiteral("/thumbs/") + k->second;
                TPageReport r;
                std::vector<TVolumeLine> found;
                QImage thumb = Compact(QImage(base + QStringLiteral(".png")));
                // Both the thumbnail and a sidecar with every output must be found; otherwise the
                // page is made.
                if (!thumb.isNull() && ReadSidecar(base + QStringLiteral(".json"), p, volume.SourcePath(p),
                                                   cache + QStringLiteral("/out"), k->second, r, found)) {
                    b->cached[p] = std::move(r);
                    b->cachedFound[p] = std::move(found);
                    post(p, b->revisions.at(p), std::move(thumb), true);
                    continue;
                }
            }
            make.push_back(p);
        }
        // Nothing to make, or cancelled: the run stays empty and BatchEnded merges only the cached
        // pages.
        if (make.empty() || b->cancel.load())
            return;
        TRunSettings settings(settingsPath);
        const QString work = cache + QStringLiteral("/work");
        // Work files are named by batch id and page place, as "5-0007a.png".
        TNumberNamer namer(volume, work, QString::number(b->id) + QLatin1Char('-'));
        QStringList sources;
        for (int i = 0; i < int(volume.pages.size()); ++i)
            sources.append(volume.SourcePath(i));
        TWorkerSink sink(settings.file, TInputSet(sources));
        TRunOptions o;
        o.jobs = 0;
        o.cancel = &b->cancel;
        // Existing files in the work folder are replaced rather than refused.
        o.rules.existing = TExisting::Replace;
        o.pageDone = [&](const TPageReport& r) {
            // Failed pages and items with no place in the volume get no thumbnail.
            if (r.Failed() || r.item < 0)
                return;
            std::vector<std::pair<QString, QImage>> parts;
            for (const TPartReport& part : r.parts)
                parts.push_back({part.suffix, sink.Take(part.output)});
            QImage thumb = Compose(std::move(parts), rtl);
            // Batch 5, item 6 gives work/5-6.thumb.png.
            const QString file = work + QStringLiteral("/%1-%2.thumb.png").arg(b->id).arg(r.item);
            // When saving fails the page gets no thumbFiles entry and so is not filed, though its
            // thumbnail is still shown.
            if (!thumb.isNull() && thumb.save(file, "PNG", 90))
                b->thumbFiles[r.item] = file;
            post(r.item, b->revisions.at(r.item), std::move(thumb), true);
        };
        // A full batch passes an empty page list, the form StartExport uses when every page is to
        // be made.
        b->run = RunVolume(volume, b->full ? std::vector<int>{} : make, settings.file, namer, sink, o);
    });
    batch_ = b;
    // BatchEnded runs on the window's thread with the same shared batch.
    job_->Start(context_.get(), [this, b](const TJobResult& r) { BatchEnded(b, r); });
}

void TPageList::BatchPosted(int page, int revision, QImage thumb, bool made)
{
    // Null thumbnails and pages out of range are dropped.
    if (page < 0 || page >= Count() || thumb.isNull())
        return;
    TPage& p = pages_[std::size_t(page)];
    // A page changed since its batch began shows its old look no longer;
    // the scan of a page that shows what it became is not wanted back.
    if ((made && p.revision != revision) || (!made && p.thumbMade))
        return;
    // host_ is told only when the thumbnail is kept.
    KeepThumbnail(page, std::move(thumb), made);
    host_.PageShown(page);
}

void TPageList::KeepThumbnail(int page, QImage thumb, bool made)
{
    TPage& p = pages_[std::size_t(page)];
    // The total changes by the difference, so replacing a thumbnail does not count it twice.
    thumbBytes_ += thumb.sizeInBytes() - p.thumb.sizeInBytes();
    p.thumb = std::move(thumb);
    p.thumbMade = made;
    // The new thumbnail is not yet known to be in the cache, so TrimMemory keeps it until filing
    // sets thumbOnDisk.
    p.thumbOnDisk = false;
    p.used = ++tick_;
    TrimMemory();
}

void TPageList::TrimMemory()
{
    // Only thumbnails that can be read back are dropped, least recently used first, down to three
    // quarters of kThumbMemory (72 MiB), so trimming does not run on each new thumbnail.
    if (thumbBytes_ <= kThumbMemory)
        return;
    std::vector<int> order;
    for (int i = 0; i < Count(); ++i)
        if (pages_[std::size_t(i)].thumbOnDisk && !pages_[std::size_t(i)].thumb.isNull())
            order.push_back(i);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return pages_[std::size_t(a)].used < pages_[std::size_t(b)].used; });
    for (const int i : order) {
        if (thumbBytes_ <= kThumbMemory * 3 / 4)
            break;
        thumbBytes_ -= pages_[std::size_t(i)].thumb.sizeInBytes();
        pages_[std::size_t(i)].thumb = QImage();
    }
}

void TPageList::BatchEnded(const std::shared_ptr<TBatch>& b, const TJobResult& result)
{
    // The job is moved into a local and destroyed as this method ends.
    const std::unique_ptr<TJob> job = std::move(job_);
    batch_.reset();
    for (const int p : b->pages)
        pages_[std::size_t(p)].making = false;
    if (!result.error.isEmpty()) {
        // The run could not start (a page it must be placed among is not
        // known): every page of it is said to have failed, so it is not
        // tried again and again.
        for (const int p : b->pages) {
            TPage& pg = pages_[std::size_t(p)];
            // A page edited since the batch began is left waiting rather than marked failed.
            if (pg.revision != b->revisions.at(p))
                continue;
            pg.current = true;
            pg.failed = true;
            pg.error = result.error;
        }
        host_.PagesChanged();
        Pump();
        return;
    }
    TVolumeRun run = std::move(b->run);
    std::set<int> fromCache;
    // Cached pages join the run as if it had made them.
    for (auto& [p, r] : b->cached) {
        run.summary.reports.push_back(r);
        run.found[p] = b->cachedFound[p];
        run.pages.push_back(p);
        fromCache.insert(p);
    }
    run.fingerprint = volume_.Fingerprint();
    // A page changed while it was made keeps what it had: it is made again.
    for (TPageReport& r : run.summary.reports)
        if (r.item < 0 || r.item >= Count() || pages_[std::size_t(r.item)].revision != b->revisions.at(r.item))
            r.reached = false;
    // The placements before the run are kept to find the pages it moved.
    const std::vector<std::optional<QString>> before = placements_;
    const TSettingsFile::TUse use(settings_);
    volume_.TakeRun(run);
    placements_ = VolumePlacements(volume_);
    std::set<int> made;
    const QString work = cache_ + QStringLiteral("/work");
    // The made pages are filed into the cache on a worker: renaming and
    // writing files can wait long on a disk busy with the pages being made,
    // and the window would wait with it.
    auto filing = std::make_shared<std::vector<TFiled>>();
    for (const TPageReport& r : run.summary.reports) {
        if (!r.reached)
            continue;
        TPage& pg = pages_[std::size_t(r.item)];
        made.insert(r.item);
        pg.current = true;
        pg.failed = r.Failed();
        pg.error = r.error;
        pg.report = r;
        if (fromCache.count(r.item)) {
            pg.key = b->keys.at(r.item);
            // A cached page's thumbnail is in the cache already, if the one shown is the made one.
            pg.thumbOnDisk = pg.thumbMade;
            continue;
        }
        // Counted only for pages made here, not taken from the cache.
        ++pg.makes;
        pg.key.clear();
        if (pg.failed)
            continue;
        // Into the cache under everything the page depends on.
        const QString key = PageKey(r.item);
        if (key.isEmpty())
            continue;
        TFiled f;
        f.page = r.item;
        f.revision = pg.revision;
        f.makes = pg.makes;
        f.key = key;
        // The report's outputs are pointed at the cache names before the files move; Outputs stays
        // empty until the filing sets the key.
        for (TPartReport& part : pg.report->parts) {
            const QString to = cache_ + QStringLiteral("/out/") + key + part.suffix + QStringLiteral(".png");
            f.moves.push_back({part.output, to});
            part.output = to;
        }
        const auto thumb = b->thumbFiles.find(r.item);
        // A page without a thumbnail file is not filed; its outputs stay in work and the filing's
        // RemoveFiles deletes them.
        if (thumb == b->thumbFiles.end())
            continue;
        f.moves.push_back({thumb->second, cache_ + QStringLiteral("/thumbs/") + key + QStringLiteral(".png")});
        const auto found = run.found.find(r.item);
        f.sidecar = cache_ + QStringLiteral("/thumbs/") + key + QStringLiteral(".json");
        f.sidecarText = SidecarText(*pg.report, found == run.found.end() ? std::vector<TVolumeLine>{} : found->second);
        filing->push_back(std::move(f));
    }
    // Started even when nothing is filed, so the batch's work files are removed.
    StartFiling(filing, work, QString::number(b->id) + QLatin1Char('-'));
    // The pages whose place the new analyses moved are made again.
    const std::uint64_t wish = ++wish_;
    for (const int p : PagesMoved(before, placements_)) {
        TPage& pg = pages_[std::size_t(p)];
        // Pages made in this batch, or already waiting, are left alone.
        if (made.count(p) || !pg.current)
            continue;
        pg.current = false;
        pg.wish = wish;
    }
    UpdateFlags();
    host_.PagesChanged();
    Pump();
}

void TPageList::StartFiling(std::shared_ptr<std::vector<TFiled>> filing, const QString& work, const QString& prefix)
{
    auto job = std::make_unique<TJob>([filing, work, prefix](TJobControl&) {
        for (TFiled& f : *filing) {
            // A failed move stops the page's later moves and the sidecar, and the page is not
            // kept.
            bool kept = true;
            for (const auto& [from, to] : f.moves)
                kept = kept && MoveInto(from, to);
            QFile side(f.sidecar);
            kept = kept && side.open(QIODevice::WriteOnly) && side.write(f.sidecarText) > 0;
            side.close();
            f.kept = kept;
        }
        // Removes what is left of the batch, such as the files of pages not filed.
        RemoveFiles(work, prefix);
    });
    TJob* started = job.get();
    filings_.push_back(std::move(job));
    started->Start(context_.get(), [this, filing, started](const TJobResult&) {
        // The pages still as they were made are found in the cache from now,
        // with their outputs: what shows them is told.
        bool filed = false;
        for (const TFiled& f : *filing) {
            TPage& pg = pages_[std::size_t(f.page)];
            // A page edited, made again, failed or already keyed since is not given this key.
            if (!f.kept || pg.revision != f.revision || pg.makes != f.makes || !pg.current || pg.failed ||
                !pg.key.isEmpty())
                continue;
            pg.key = f.key;
            pg.thumbOnDisk = pg.thumbMade;
            filed = true;
        }
        if (filed)
            host_.PagesChanged();
        // The finished job is found by its address and destroyed as the block ends.
        const auto it = std::find_if(filings_.begin(), filings_.end(),
                                     [started](const std::unique_ptr<TJob>& j) { return j.get() == started; });
        if (it != filings_.end()) {
            const std::unique_ptr<TJob> done = std::move(*it);
            filings_.erase(it);
        }
        TrimMemory();
        TellWork();
    });
}

void TPageList::UpdateFlags()
{
    // The flags that compare a page with the others need every page's
    // report; until all are known each page keeps what it was told.
    std::vector<TPageReport> reports;
    // Returns without changing any flags until every page has a current report.
    for (const TPage& p : pages_) {
        if (!p.report || !p.current)
            return;
        // Failed pages take no part in the comparison and keep their flags.
        if (!p.failed)
            reports.push_back(*p.report);
    }
    // The flags that compare pages are removed first, so AddVolumeFlags sets them afresh.
    for (TPageReport& r : reports)
        for (TPartReport& part : r.parts)
            part.flags.removeIf([](const QString& f) {
                return f == QLatin1String("content-far-from-neighbours") || f == QLatin1String("much-darker") ||
                       f == QLatin1String("much-lighter");
            });
    AddVolumeFlags(reports);
    for (const TPageReport& r : reports) {
        std::vector<TVolumeLine>& flags = volume_.pages[std::size_t(r.item)].flags;
        flags.clear();
        for (const TPartReport& part : r.parts)
            if (!part.flags.isEmpty())
                flags.push_back({r.parts.size() > 1 ? part.suffix : QString(), part.flags.front(), part.flags.mid(1)});
    }
}

void TPageList::TellWork()
{
    // Export text wins over the full first run, which wins over the count of pages left; with
    // nothing waiting and no export the text stays empty.
    const int waiting = open_ ? Waiting() : 0;
    QString text;
    if (exportJob_)
        text = QStringLiteral("書き出し中…");
    else if (batch_ && batch_->full)
        text = QStringLiteral("全ページを解析して作成中… 残り %1 ページ").arg(waiting);
    else if (waiting > 0)
        text = QStringLiteral("作成中… 残り %1 ページ").arg(waiting);
    host_.WorkChanged(waiting, text);
}

// ---------------------------------------------------------------------------
// Export

bool TPageList::ExportWouldReplace(const QString& folder) const
{
    for (int i = 0; i < Count(); ++i) {
        // Checks the plain, "a" and "b" names of each page number; other suffixes are not checked.
        const QString base = folder + QLatin1Char('/') + Digits(i, Count());
        for (const QString& suffix : {QString(), QStringLiteral("a"), QStringLiteral("b")})
            if (QFileInfo::exists(base + suffix + QStringLiteral(".png")))
                return true;
    }
    return false;
}

bool TPageList::StartExport(const QString& folder, bool replace)
{
    if (!open_ || exportJob_)
        return false;
    // A batch that is not full is stopped, so it does not compete with the export.
    CancelMaking();
    // Pages made with their present decisions are copied; the others made.
    std::vector<std::pair<QString, QString>> copies;
    std::vector<int> make;
    for (int i = 0; i < Count(); ++i) {
        const auto outputs = Outputs(i);
        // A page is copied only when it has outputs and every one still exists in the cache;
        // otherwise it is made.
        bool all = !outputs.empty();
        for (const auto& [suffix, path] : outputs)
            all = all && QFileInfo::exists(path);
        if (!all) {
            make.push_back(i);
            continue;
        }
        for (const auto& [suffix, path] : outputs)
            copies.push_back({path, folder + QLatin1Char('/') + Digits(i, Count()) + suffix + QStringLiteral(".png")});
    }
    const TVolume volume = volume_;
    const QString settingsPath = settings_.Path();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    exportCancel_ = cancel;
    QObject* context = context_.get();
    auto tell = [this, context](int done, int total) {
        QMetaObject::invokeMethod(
            context, [this, done, total] { host_.ExportChanged(done, total, false, QString()); }, Qt::QueuedConnection);
    };
    auto outcome = std::make_shared<std::pair<int, QStringList>>(); // pages written, failures
    const int total = Count();
    // Everything the export needs is captured by value, so the window's state is not read from the
    // worker.
    exportJob_ = std::make_unique<TJob>([=](TJobControl&) {
        QStringList sources;
        for (int i = 0; i < int(volume.pages.size()); ++i)
            sources.append(volume.SourcePath(i));
        const TInputSet inputs(sources);
        TWriteRules rules;
        rules.existing = replace ? TExisting::Replace : TExisting::Refuse;
        // A folder that cannot be made throws, ending the job with that error.
        if (!QDir().mkpath(folder))
            throw std::runtime_error(QStringLiteral("フォルダを作れません: %1").arg(folder).toStdString());
        std::set<QString> copiedPages;
        int done = 0;
        for (const auto& [from, to] : copies) {
            if (cancel->load())
                return;
            try {
                const TOutputPlan plan = PlanOutput(to, QString(), inputs, rules);
                CommitOutput(plan, rules, [&](const QString& temp) {
                    if (!QFile::copy(from, temp))
                        throw std::runtime_error(QStringLiteral("%1 を書けません").arg(to).toStdString());
                });
                outcome->first += 1;
            } catch (const std::exception& e) {
                outcome->second.append(QString::fromUtf8(e.what()));
            }
            // The base name is cut to the number's width, so "0007a" and "0007b" count as page
            // "0007" once.
            const QString page = QFileInfo(to).completeBaseName().left(Digits(0, total).size());
            if (copiedPages.insert(page).second)
                tell(++done, total);
        }
        if (make.empty())
            return;
        TRunSettings settings(settingsPath);
        // No prefix: made pages are named folder/0007.png, as the copies are.
        TNumberNamer namer(volume, folder, QString());
        TFileSink sink(settings.file, inputs);
        TRunOptions o;
        o.jobs = 0;
        o.cancel = cancel.get();
        o.rules = rules;
        o.pageDone = [&](const TPageReport& r) {
            if (r.Failed())
                outcome->second.append(QStringLiteral("%1: %2").arg(QFileInfo(r.source).fileName(), r.error));
            else
                outcome->first += int(r.outputs.size());
            tell(++done, total);
        };
        (void)RunVolume(volume, make.size() == volume.pages.size() ? std::vector<int>{} : make, settings.file, namer,
                        sink, o);
    });
    exportJob_->Start(context_.get(), [this, outcome, cancel, folder](const TJobResult& r) {
        // The outcome is read on the window's thread after the worker ended.
        ExportEnded(r, outcome->first, outcome->second, cancel->load(), folder, false);
    });
    TellWork();
    return true;
}

bool TPageList::StartExportBook(const QString& path, bool replace)
{
    if (!open_ || exportJob_)
        return false;
    QStringList sources;
    for (int i = 0; i < Count(); ++i)
        sources.append(volume_.SourcePath(i));
    const TInputSet inputs(sources);
    TWriteRules rules;
    rules.existing = replace ? TExisting::Replace : TExisting::Refuse;
    TBookOptions options;
    options.rtl = rtl_;
    options.expectedPages = Count();
    // Refused here, before any page is made, when the name may not be written.
    auto sink = std::make_shared<TBookSink>(path, options, inputs, rules, TSourceOptions{});
    // Making stops only after the sink accepted the name, so a refusal leaves batches running.
    CancelMaking();
    const TVolume volume = volume_;
    const QString settingsPath = settings_.Path();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    exportCancel_ = cancel;
    QObject* context = context_.get();
    auto outcome = std::make_shared<std::pair<int, QStringList>>(); // pages written, failures
    // The whole volume is made here; no cached page is copied into a book.
    exportJob_ = std::make_unique<TJob>([=, this](TJobControl&) {
        TRunSettings settings(settingsPath);
        TBookNamer namer(path);
        TRunOptions o;
        o.jobs = 0;
        o.cancel = cancel.get();
        o.rules = rules;
        int done = 0;
        const int total = int(volume.pages.size());
        o.pageDone = [&](const TPageReport& r) {
            // A book missing a page is no book: the first failure ends the run.
            if (r.Failed()) {
                outcome->second.append(QStringLiteral("%1: %2").arg(QFileInfo(r.source).fileName(), r.error));
                // The run is cancelled at the first failure.
                cancel->store(true);
            }
            ++done;
            QMetaObject::invokeMethod(
                context, [this, done, total] { host_.ExportChanged(done, total, false, QString()); },
                Qt::QueuedConnection);
        };
        (void)RunVolume(volume, {}, settings.file, namer, *sink, o);
        // Pages counted only when the sink wrote the book; otherwise its error joins the failures.
        if (sink->Written())
            outcome->first = sink->Pages();
        else if (!sink->Error().isEmpty())
            outcome->second.append(sink->Error());
    });
    exportJob_->Start(context_.get(), [this, outcome, cancel, sink, path](const TJobResult& r) {
        // A failed page cancels the run, but that is no cancel of the person's.
        const bool failed = !outcome->second.isEmpty();
        // A cancel raised by a failed page is not reported as the person's cancel.
        ExportEnded(r, outcome->first, outcome->second, cancel->load() && !failed, path, true);
    });
    TellWork();
    return true;
}

void TPageList::ExportEnded(const TJobResult& r, int written, const QStringList& failures, bool cancelled,
                            const QString& where, bool book)
{
    {
        // The export job is destroyed as the block ends, before Pump, so Pump can start a batch.
        const std::unique_ptr<TJob> job = std::move(exportJob_);
        exportCancel_.reset();
        QString message;
        // A cancel without failures comes first, then a job error, then failures (a book is then
        // not written; pages may be), else success; at most 10 failures are listed.
        if ((r.cancelled || cancelled) && failures.isEmpty())
            message = QStringLiteral("書き出しを中止しました（%1 ページを書き出しました）").arg(written);
        else if (!r.error.isEmpty())
            message = QStringLiteral("書き出せませんでした: %1").arg(r.error);
        else if (!failures.isEmpty() && book)
            message =
                QStringLiteral("%1 は書き出していません:\n%2").arg(where, failures.mid(0, 10).join(QLatin1Char('\n')));
        else if (!failures.isEmpty())
            message = QStringLiteral("%1 ページを書き出しました。書き出せなかったもの:\n%2")
                          .arg(written)
                          .arg(failures.mid(0, 10).join(QLatin1Char('\n')));
        else
            message = QStringLiteral("%1 ページを %2 に書き出しました").arg(written).arg(where);
        // Done is reported as the full count, so the progress shows complete.
        host_.ExportChanged(Count(), Count(), true, message);
    }
    Pump();
}

void TPageList::CancelExport()
{
    // Both the run's flag and the job are cancelled.
    if (exportCancel_)
        exportCancel_->store(true);
    if (exportJob_)
        exportJob_->Cancel();
}

bool TPageList::WaitIdle(int milliseconds)
{
    // Runs the event loop in 20 ms slices with 2 ms sleeps, so queued thumbnails and job endings
    // are handled while waiting.
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (!Working())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    // One last check after the deadline.
    return !Working();
}

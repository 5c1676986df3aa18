// The one way pages reach their files: an output is checked before any work
// on its page, written whole into a temporary file beside it, and only then
// put in place, so a failure or a stop at any moment leaves the old file (or
// no file) and never a half-written one.  An input is never replaced without
// its bytes kept under a second name first.
//
// What is refused, before any work:
//   - names that stand for a device, FIFO, socket or folder, directly or
//     through a symbolic link (writing there would destroy or never make a
//     file);
//   - a name that is another input of the run (it would be gone before it is
//     read), and the page's own input unless in place is asked for;
//   - under TExisting::Refuse, any name that exists already.
// A symbolic link as the output name is never followed out of its folder: the
// new file takes the place of the link, and the file it named is left as it
// was.  The one exception is in place through a link to the input: the input
// itself is replaced, its bytes kept as INPUT.bak beside it.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The input files of one run, known by their identity (device and inode), so
// that links and other spellings of a name are seen through.
class TInputSet
{
public:
    TInputSet() = default;
    explicit TInputSet(const QStringList& paths);
    void Add(const QString& path);
    bool Contains(const QString& path) const;

private:
    std::vector<std::pair<unsigned long long, unsigned long long>> ids_;
};

// What may happen to a file already at an output's name.
enum class TExisting {
    Refuse,       // refused (korvane-cli's default)
    Replace,      // replaced (korvane-cli --overwrite)
    KeepAsBackup, // moved to NAME.bak first (the window's save rule)
};

struct TWriteRules {
    TExisting existing = TExisting::Refuse;
    // The output may be its own input: replaced, with the old bytes kept as
    // NAME.bak (never replacing another file of that name).
    bool inPlace = false;
    // KeepAsBackup only: an older NAME.bak may be replaced.
    bool replaceOldBackup = false;
    // The time a PNG output records (seconds since 1970, UTC), so outputs
    // made again come out the same byte for byte; none: SOURCE_DATE_EPOCH
    // where set, else the moment of writing (see OutputPngTime).
    std::optional<std::int64_t> pngTime;
};

// Where one output goes, as decided before the page is worked on.
struct TOutputPlan {
    QString path;   // the name written (in place through a link: the input itself)
    QString backup; // where the old bytes go first; empty: no old file to keep
    bool inPlace = false;
};

// Checks out against the rules and the run's inputs (in: the page's own
// input) and says where it will be written; throws std::runtime_error with
// the reason for anything refused.  Touches nothing.
TOutputPlan PlanOutput(const QString& out, const QString& in, const TInputSet& inputs, const TWriteRules& rules);

// Writes through write(tempPath), which must write a complete file at the
// temporary name it is given (beside the output, with the output's
// extension), and puts it in place as plan and rules say.  Throws
// std::runtime_error when the write or the placing fails; the old file, its
// backup and the name are then as they were, and no temporary file is left.
// Under TExisting::Refuse a file that appeared at the name meanwhile (another
// process of the same batch) is never replaced: the write is refused then.
void CommitOutput(const TOutputPlan& plan, const TWriteRules& rules,
                  const std::function<void(const QString& tempPath)>& write);

// The reason of the last failed system call, as the system says it.
QString SystemReason(int error);

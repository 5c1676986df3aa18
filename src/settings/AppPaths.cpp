/*
 * Decides where the settings file, the queue file, the help files and the temporary pages live,
 * all from one process-wide state. The base folder and the cached choice of settings folder are
 * both reset by SetBaseFolder. SettingsFolder makes its choice on the first call and keeps it: the
 * base folder when the program is not installed and a probe file can be made there, otherwise a
 * per-user configuration folder. SettingsPathForReading gives the same answer without making
 * folders or copying files.
 */
#include "settings/AppPaths.h"

#include "platform/TempFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <optional>

namespace
{

const QString kSettingsName = QStringLiteral("korvane.ini");

struct TPathState {
    QString base;                    // override; empty = executable's folder
    // An empty optional means no decision has been made yet; fallback and installed only mean
    // something once it holds a folder.
    std::optional<QString> settings; // decided settings folder
    bool fallback = false;
    bool installed = false; // the fallback because the program is installed
};

TPathState& State()
{
    // A function-local static, built on first use, so every function here shares one state.
    static TPathState state;
    return state;
}

// Whether this user can make files in the folder and replace the settings
// file there.  Tried, not guessed from permission bits.
bool CanWriteSettingsIn(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return false;
    // The probe proves the folder can take new files, and QTemporaryFile removes it again when it
    // goes out of scope.
    QTemporaryFile probe(folder + QStringLiteral("/.korvane-probe-XXXXXX"));
    if (!probe.open())
        return false;
    const QFileInfo ini(folder + QLatin1Char('/') + kSettingsName);
    // A missing settings file passes, since the probe already showed the file can be created.
    return !ini.exists() || (ini.isFile() && ini.isWritable());
}

QString FallbackFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config");
    return dir + QStringLiteral("/korvane");
}

} // namespace

bool IsInstalledProgramFolder(const QString& folder)
{
    const QFileInfo info(folder);
    const QString path = QDir::cleanPath(info.exists() ? info.canonicalFilePath() : info.absoluteFilePath());
    // The '/' check keeps "/optx" out while letting "/usr/local/bin" match "/usr".
    for (const char* prefix : {"/usr", "/bin", "/sbin", "/opt"}) {
        const QString p = QString::fromLatin1(prefix);
        if (path == p || path.startsWith(p + QLatin1Char('/')))
            return true;
    }
    // For example, "/home/u/.local/bin" counts as installed when "/home/u/.local/share/korvane" is
    // a folder.
    return QFileInfo(path).fileName() == QLatin1String("bin") &&
           QFileInfo(QDir(path).filePath(QStringLiteral("../share/korvane"))).isDir();
}

void SetBaseFolder(const QString& folder)
{
    TPathState& s = State();
    s.base = folder;
    // Stops at one character, so "/" stays "/" and "/data//" becomes "/data".
    while (s.base.size() > 1 && s.base.endsWith(QLatin1Char('/')))
        s.base.chop(1);
    s.settings.reset();
    s.fallback = false;
    s.installed = false;
}

QString BaseFolder()
{
    const TPathState& s = State();
    if (!s.base.isEmpty())
        return s.base;
    return QCoreApplication::applicationDirPath();
}

QString SettingsFolder()
{
    TPathState& s = State();
    if (s.settings)
        return *s.settings;
    const QString base = BaseFolder();
    const bool installed = IsInstalledProgramFolder(base);
    // For an installed program, writability is never tested: its settings always go to the
    // per-user folder.
    if (!installed && CanWriteSettingsIn(base)) {
        s.settings = base;
        s.fallback = false;
        return *s.settings;
    }
    const QString fallback = FallbackFolder();
    QDir().mkpath(fallback);
    const QString target = fallback + QLatin1Char('/') + kSettingsName;
    const QString beside = base + QLatin1Char('/') + kSettingsName;
    // A file beside an installed program was left by someone else's run (as
    // root): it is nobody's settings to inherit.
    if (!installed && !QFileInfo::exists(target) && QFileInfo(beside).isFile())
        QFile::copy(beside, target);
    s.settings = fallback;
    s.fallback = true;
    s.installed = installed;
    return *s.settings;
}

QString SettingsPath()
{
    return SettingsFolder() + QLatin1Char('/') + kSettingsName;
}

QString QueueFilePath()
{
    return SettingsFolder() + QStringLiteral("/addfile.dat");
}

QString HelpFilePath()
{
    return BaseFolder() + QStringLiteral("/korvane.chm");
}

QString HelpPagesFolder(const QString& base)
{
    const QDir dir(base);
    const QString beside = dir.filePath(QStringLiteral("help"));
    if (QFileInfo(beside).isDir())
        return beside;
    const QString installed = QDir::cleanPath(dir.filePath(QStringLiteral("../share/korvane/help")));
    if (QFileInfo(installed).isDir())
        return installed;
    return beside;
}

QString TempPagePath()
{
    return AppTempFolder().PagePath();
}

QString MakeTempPartPath()
{
    return AppTempFolder().MakePartPath();
}

bool SettingsInFallbackFolder()
{
    // Called only for its side effect of deciding and caching the folder.
    SettingsFolder();
    return State().fallback;
}

QString SettingsFolderNotice()
{
    if (!SettingsInFallbackFolder() || State().installed)
        return {};
    return QStringLiteral("実行ファイルのフォルダに書き込めないため、設定は %1 に保存します")
        .arg(QDir::toNativeSeparators(SettingsFolder()));
}

QString SettingsPathForReading()
{
    const TPathState& s = State();
    if (s.settings)
        return *s.settings + QLatin1Char('/') + kSettingsName;
    const QString base = BaseFolder();
    const QString beside = base + QLatin1Char('/') + kSettingsName;
    const QString fallback = FallbackFolder() + QLatin1Char('/') + kSettingsName;
    // Follows the same order as SettingsFolder, but when nothing can be written it prefers an
    // existing fallback file.
    if (IsInstalledProgramFolder(base))
        return fallback;
    if (CanWriteSettingsIn(base))
        return beside;
    return QFileInfo::exists(fallback) ? fallback : beside;
}

TPrivateTempFolder& AppTempFolder()
{
    // Destroyed at exit, which removes the folder with what is left in it.
    // Folders of earlier runs that crashed are cleared first.
    static const int cleared = TPrivateTempFolder::RemoveStaleFolders();
    static TPrivateTempFolder folder;
    (void)cleared;
    return folder;
}

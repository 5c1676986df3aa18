// Where the program keeps its files.  Everything is computed from the base
// folder, the folder of the executable (tests set their own):
//   SettingsPath   "korvane.ini" in the settings folder
//   QueueFilePath  "addfile.dat" in the settings folder
//   HelpFilePath   "korvane.chm" in the base folder
//   TempPagePath   "Tmp1.TMP" in the run's private temporary folder
// The settings folder is the base folder when this user can write there and
// the program is not installed; an installed program (see
// IsInstalledProgramFolder) keeps each user's settings in that user's
// configuration folder ($XDG_CONFIG_HOME/korvane, ~/.config/korvane).  A
// program that is not installed but whose folder cannot be written uses the
// configuration folder too, into which an existing "korvane.ini" from the
// base folder is copied once, so its settings carry over.  The queue file
// follows the settings: a second instance must be able to write it.
//
// All functions run on the thread that runs start-up (the user-interface
// thread); the results are fixed once computed until SetBaseFolder.
#pragma once

#include <QString>

class TPrivateTempFolder;

// Sets the folder every path is computed from and forgets the decisions made
// so far; an empty folder means the executable's folder again.
void SetBaseFolder(const QString& folder);
QString BaseFolder();

// The folder chosen for the settings file (made when it is the fallback).
QString SettingsFolder();
QString SettingsPath();
QString QueueFilePath();
QString HelpFilePath();
// The folder of the HTML help pages for a program whose executable lies in
// base: "help" beside the executable (a build folder), or "share/korvane/help"
// of the prefix the executable is installed in ("bin" beside "share").  When
// neither exists, the first, so that callers find no pages there.
QString HelpPagesFolder(const QString& base);
QString TempPagePath();
// The same name: where a glue keeps its first page (fixed for the run).
inline QString MakeTempPagePath()
{
    return TempPagePath();
}
// A new "Tmp<n>.TMP" name in the private temporary folder for a split part,
// never handed out before in this run.
QString MakeTempPartPath();

// True for the folder of an installed program: one in the system's own
// prefixes (/usr, /bin, /sbin, /opt), or a "bin" folder beside a
// "share/korvane" (any prefix the program was installed into).  Settings
// written there would outlive the package and be shared by every user.
bool IsInstalledProgramFolder(const QString& folder);

// True when the settings live in the per-user configuration folder instead
// of the base folder (installed, or the base folder cannot be written).
bool SettingsInFallbackFolder();
// A status-bar text saying that the base folder could not be written (empty
// when the settings are beside the executable, and for an installed program,
// whose settings are always per user).  The window shows it once after
// start-up.
QString SettingsFolderNotice();

// For tools that only read (the command-line tool): the settings file the
// program would use, without making any folder or copying anything.
QString SettingsPathForReading();

// The run's private temporary folder, made on first use and removed when the
// program exits normally.  Split parts get their names from MakePartPath.
TPrivateTempFolder& AppTempFolder();

/*
 * Checks start-up of the settings and the choice of settings, queue, help and temporary paths.
 * RunSettingsStartup takes a TSettingsFile and a version string; it writes the version and any
 * missing or empty keys, and returns the values it read, brought into range, with a notice naming
 * each value it changed. The AppPaths functions depend on a process-wide base folder and on
 * XDG_CONFIG_HOME, so each AppPathsTest resets both afterwards.
 */
#include "settings/StartupSettings.h"
#include "platform/TempFolder.h"
#include "settings/AppPaths.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace
{

// The exact bytes a first run writes for version "1.2.3": "Ver" first, then 29 keys with their
// defaults, each ending in CR LF. The 29 is the count SettingKeys() is checked against.
const QByteArray kFirstRun = "Ver=1.2.3\r\n"
                             "IniDir=\r\n"
                             "File=PNG\r\n"
                             "PngOpt=6\r\n"
                             "JpgOpt=80\r\n"
                             "Font=ＭＳ 明朝\r\n"
                             "Style=0\r\n"
                             "Size=10\r\n"
                             "AuTrim=OFF\r\n"
                             "TrimW=0\r\n"
                             "TrimH=0\r\n"
                             "Preview=ON\r\n"
                             "SaveDir=\r\n"
                             "SaveDef=ON\r\n"
                             "AutoLoad=ON\r\n"
                             "WhiteLimit=255\r\n"
                             "BlackLimit=0\r\n"
                             "Ganma=130\r\n"
                             "GrayLevel=256\r\n"
                             "PassYellow=OFF\r\n"
                             "Soft=50\r\n"
                             "Sharp=50\r\n"
                             "BgColor=1\r\n"
                             "AutoRd=OFF\r\n"
                             "Resize_X=1200\r\n"
                             "Resize_Y=1697\r\n"
                             "Resize_P=ON\r\n"
                             "ConfRot=ON\r\n"
                             "CFile=JPG\r\n"
                             "RdMethod=0\r\n";

// Each test gets a fresh temporary folder, so a missing file means a first run.
class StartupSettingsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("korvane.ini"));
};

} // namespace

TEST_F(StartupSettingsTest, FirstRunWritesVersionThenEveryDefaultInTableOrder)
{
    TSettingsFile s(path);
    // No file exists yet, so this start writes the whole file.
    const TStartupState st = RunSettingsStartup(s, QStringLiteral("1.2.3"));
    EXPECT_TRUE(st.settingsWritten);
    EXPECT_EQ(Slurp(path), kFirstRun);
    EXPECT_EQ(SettingKeys().size(), 29u);

    // The defaults WhiteLimit=255, BlackLimit=0, Ganma=130 and GrayLevel=256 come back as {255, 0,
    // 130, 2}.
    EXPECT_EQ(st.levels, (TLevelsParams{255, 0, 130, 2}));
    // TrimW=0 and TrimH=0 give a 5 x 5 frame; later cases show the stored size is added to 5.
    EXPECT_EQ(st.trimFrame, (TRect{5, 5, 5, 5}));
    EXPECT_EQ(st.resize, (TResizeMemory{1200, 1697, true}));
    EXPECT_EQ(st.font, (TTextFontSetting{QStringLiteral("ＭＳ 明朝"), 0, 10}));
    // The stored defaults give the same applied values as a default-constructed TAppliedSettings.
    EXPECT_EQ(st.applied, TAppliedSettings{});

    // A second start with the same version changes nothing.
    RunSettingsStartup(s, QStringLiteral("1.2.3"));
    EXPECT_EQ(Slurp(path), kFirstRun);
}

TEST_F(StartupSettingsTest, LaterStartsChangeOnlyVersionAndEmptyKeys)
{
    // A lower-case "ver", a line without "=", an empty key and a set key, so that each kind of
    // line is checked.
    Spit(path, "ver=0.9\r\n"
               "a note\r\n"
               "Soft=\r\n"
               "Sharp=70\r\n");
    TSettingsFile s(path);
    RunSettingsStartup(s, QStringLiteral("1.0"));
    // "ver=0.9" turns into "Ver=1.0", spelled as the table spells it. Soft was empty, so it is
    // filled with 50 in its own line. Sharp=70 and the note stay as they are.
    const QByteArray after = Slurp(path);
    // The version line is rewritten in place; the empty key gets its default
    // in place; the others are appended in table order.
    EXPECT_TRUE(after.startsWith("Ver=1.0\r\na note\r\nSoft=50\r\nSharp=70\r\nIniDir=\r\nFile=PNG\r\n"))
        << after.constData();
    EXPECT_TRUE(after.endsWith("CFile=JPG\r\nRdMethod=0\r\n"));

    // A version change rewrites only "Ver".
    Spit(path, kFirstRun);
    // Every key is already set, so only the version differs and nothing else is written.
    RunSettingsStartup(s, QStringLiteral("2.0"));
    QByteArray expected = kFirstRun;
    expected.replace("Ver=1.2.3", "Ver=2.0");
    EXPECT_EQ(Slurp(path), expected);
}

TEST_F(StartupSettingsTest, OddStoredValuesAreBroughtIntoTheDialogsRanges)
{
    const struct {
        const char* lines;
        TLevelsParams levels;
    } levelCases[] = {
        {"Ganma=0\r\n", {255, 0, 10, 2}}, // no division by zero
        {"Ganma=9999\r\nWhiteLimit=300\r\nBlackLimit=-4\r\n", {255, 0, 300, 2}},
        {"Ganma=abc\r\nWhiteLimit=x\r\n", {255, 0, 130, 2}},          // not a number: default
        {"WhiteLimit=100\r\nBlackLimit=200\r\n", {100, 100, 130, 2}}, // black lowered to white
        {"WhiteLimit=120\r\nBlackLimit=120\r\n", {120, 120, 130, 2}}, // a plain threshold stays
        {"WhiteLimit= 200 \r\nGrayLevel=S16\r\n", {200, 0, 130, 0}},
        {"WhiteLimit=99999999999999999999\r\nGrayLevel=S16 \r\n", {255, 0, 130, 1}},
        {"GrayLevel=d16\r\n", {255, 0, 130, 1}},
    };
    // Each case starts from "Ver=1" and starts with version "1", so only the levels keys under
    // test differ from their defaults.
    for (const auto& c : levelCases) {
        Spit(path, QByteArray("Ver=1\r\n") + c.lines);
        TSettingsFile s(path);
        EXPECT_EQ(RunSettingsStartup(s, QStringLiteral("1")).levels, c.levels) << c.lines;
    }

    // Each value lies outside its range, has the wrong case, or tests a special rule. The next
    // checks show what each one becomes.
    Spit(path, "Soft=0\r\nSharp=250\r\nBgColor=7\r\nRdMethod=-1\r\nPngOpt=12\r\nJpgOpt=0\r\n"
               "Resize_X=0\r\nResize_Y=123456\r\nResize_P=on\r\nTrimW=-40\r\nTrimH=2147483647\r\n"
               "Style=19\r\nSize=0\r\nAuTrim=ON\r\nPreview=Off\r\n");
    TSettingsFile s(path);
    const TStartupState st = RunSettingsStartup(s, QStringLiteral("1"));
    EXPECT_EQ(st.applied.soft, 1);
    EXPECT_EQ(st.applied.sharp, 100);
    EXPECT_EQ(st.applied.bgColor, 2);
    EXPECT_EQ(st.applied.rdMethod, 0);
    EXPECT_TRUE(st.applied.autoTrim);
    EXPECT_FALSE(st.applied.preview);
    // Startup does not rewrite a set key, so PngOpt=12 and JpgOpt=0 stay in the file. These
    // readers clamp them again, to 9 and 1.
    EXPECT_EQ(ReadPngLevel(s), 9);
    EXPECT_EQ(ReadJpegQuality(s), 1);
    EXPECT_EQ(st.resize, (TResizeMemory{1, 99999, false}));
    // TrimW=-40 gives 5 + (-40) = -35. TrimH=2147483647 is cut to kMaxTrimExtent, which the notice
    // shows as 16777216.
    EXPECT_EQ(st.trimFrame, (TRect{5, 5, -35, 5 + kMaxTrimExtent})); // negative width kept
    // Style=19 is 10011 in binary, so its low two bits give 3. The notice does not name it.
    EXPECT_EQ(st.font.style, 3);
    EXPECT_EQ(st.font.size, 1);
    // Every value that was not taken as it stands is named, with what is
    // used instead; a value within its range, and a style's bits, are not.
    for (const char* named : {"Soft=0 → 1", "Sharp=250 → 100", "BgColor=7 → 2", "RdMethod=-1 → 0", "PngOpt=12 → 9",
                              "JpgOpt=0 → 1", "Resize_X=0 → 1", "Resize_Y=123456 → 99999", "Resize_P=on → OFF",
                              "TrimH=2147483647 → 16777216", "Size=0 → 1", "Preview=Off → OFF"})
        EXPECT_TRUE(st.oddValuesNotice.contains(QString::fromUtf8(named)))
            << named << " in " << st.oddValuesNotice.toStdString();
    for (const char* fine : {"TrimW", "Style", "AuTrim"})
        EXPECT_FALSE(st.oddValuesNotice.contains(QString::fromUtf8(fine) + QLatin1Char('='))) << fine;

    // "S16 " keeps its trailing space, so the notice shows two spaces before the arrow. "gif" is
    // not taken as a File kind.
    Spit(path, "Ganma=abc\r\nGrayLevel=S16 \r\nFile=gif\r\n");
    TSettingsFile odd(path);
    const QString notice = RunSettingsStartup(odd, QStringLiteral("1")).oddValuesNotice;
    for (const char* named : {"Ganma=abc → 130", "GrayLevel=S16  → D16", "File=gif → PNG"})
        EXPECT_TRUE(notice.contains(QString::fromUtf8(named))) << named << " in " << notice.toStdString();
    Spit(path, kFirstRun);
    // A file exactly as a first run writes it has nothing odd to report.
    TSettingsFile clean(path);
    EXPECT_TRUE(RunSettingsStartup(clean, QStringLiteral("1.2.3")).oddValuesNotice.isEmpty());
}

TEST_F(StartupSettingsTest, SaveKindFollowsThePagesClassification)
{
    Spit(path, "File=Jpg\r\nCFile=GIF\r\n");
    TSettingsFile s(path);
    // false reads File, true reads CFile. "Jpg" is accepted in any case and returned in lower
    // case. CFile=GIF is not accepted, so the PNG fallback is used.
    EXPECT_EQ(ReadSaveKind(s, false), QStringLiteral("jpg"));
    EXPECT_EQ(ReadSaveKind(s, true), QStringLiteral("png"));
    // An override beats the file's CFile.
    s.SetOverride(QStringLiteral("CFile"), QStringLiteral("BMP"));
    EXPECT_EQ(ReadSaveKind(s, true), QStringLiteral("bmp"));
}

TEST_F(StartupSettingsTest, DefaultsInMemoryLeaveTheFileAlone)
{
    Spit(path, "Soft=\r\nSharp=70\r\n");
    TSettingsFile s(path);
    // Defaults fill empty and missing keys only in memory: the empty Soft reads 50 and the missing
    // CFile reads JPG.
    s.UseDefaultsForEmptyKeys();
    EXPECT_EQ(ReadAppliedSettings(s).soft, 50);
    EXPECT_EQ(ReadAppliedSettings(s).sharp, 70);
    EXPECT_EQ(s.Read(QStringLiteral("CFile")), QStringLiteral("JPG"));
    // The file on disk is left byte for byte as it was.
    EXPECT_EQ(Slurp(path), QByteArray("Soft=\r\nSharp=70\r\n"));
}

class AppPathsTest : public ::testing::Test
{
protected:
    // The base folder and XDG_CONFIG_HOME are process-wide, so they are cleared here to keep them
    // from leaking into later tests.
    void TearDown() override
    {
        SetBaseFolder(QString());
        qunsetenv("XDG_CONFIG_HOME");
    }
    QTemporaryDir dir;
};

TEST_F(AppPathsTest, PathsLieBesideTheExecutableWhenItsFolderIsWritable)
{
    // A trailing slash on the base folder still gives single-slash paths.
    SetBaseFolder(dir.path() + QLatin1Char('/'));
    EXPECT_EQ(SettingsPath(), dir.filePath(QStringLiteral("korvane.ini")));
    EXPECT_EQ(QueueFilePath(), dir.filePath(QStringLiteral("addfile.dat")));
    EXPECT_EQ(HelpFilePath(), dir.filePath(QStringLiteral("korvane.chm")));
    EXPECT_EQ(SettingsPathForReading(), SettingsPath());
    EXPECT_FALSE(SettingsInFallbackFolder());
    EXPECT_TRUE(SettingsFolderNotice().isEmpty());
    // The probe that tested the folder is gone.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    // The page file has a fixed name in the application's temp folder. MakeTempPartPath gives a
    // new name on each call, different from the page.
    const QFileInfo page(TempPagePath());
    EXPECT_EQ(page.fileName(), QStringLiteral("Tmp1.TMP"));
    EXPECT_EQ(page.absolutePath(), AppTempFolder().Path());
    const QString part = MakeTempPartPath();
    EXPECT_NE(part, TempPagePath());
    EXPECT_NE(part, MakeTempPartPath());
    EXPECT_EQ(QFileInfo(part).absolutePath(), AppTempFolder().Path());
}

TEST_F(AppPathsTest, UnwritableExecutableFolderFallsBackToTheUsersConfigFolder)
{
    // A "folder" below a plain file cannot be written, even by root.
    const QString blocker = dir.filePath(QStringLiteral("file"));
    // A plain file stands where a folder would be, so "file/bin" can never be created or written.
    Spit(blocker, "x");
    const QString config = dir.filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));

    SetBaseFolder(blocker + QStringLiteral("/bin"));
    // No file exists in the fallback folder yet, so reading still points beside the executable.
    EXPECT_EQ(SettingsPathForReading(), blocker + QStringLiteral("/bin/korvane.ini")); // nothing made yet
    EXPECT_TRUE(SettingsInFallbackFolder());
    // SettingsPath() picks the fallback and creates its folder, as checked below.
    EXPECT_EQ(SettingsPath(), config + QStringLiteral("/korvane/korvane.ini"));
    EXPECT_EQ(QueueFilePath(), config + QStringLiteral("/korvane/addfile.dat"));
    // The help file stays beside the executable even when the settings move.
    EXPECT_EQ(HelpFilePath(), blocker + QStringLiteral("/bin/korvane.chm"));
    EXPECT_TRUE(QFileInfo(config + QStringLiteral("/korvane")).isDir());
    EXPECT_TRUE(SettingsFolderNotice().contains(config + QStringLiteral("/korvane")));

    TSettingsFile s(SettingsPath());
    // Once startup has written the fallback file, reading follows it there.
    EXPECT_TRUE(RunSettingsStartup(s, QStringLiteral("1")).settingsWritten);
    EXPECT_EQ(SettingsPathForReading(), SettingsPath());
}

// An installed program (bin beside share/korvane, as the package lays it
// out, or anything under /usr) keeps each user's settings in that user's
// configuration folder, even when the user may write the program's folder
// (root): a settings file there would outlive the package and be shared by
// every user.  A file left there from before is not taken over.
TEST_F(AppPathsTest, AnInstalledProgramKeepsItsSettingsInTheUsersConfigFolder)
{
    QDir root(dir.path());
    root.mkpath(QStringLiteral("prefix/bin"));
    root.mkpath(QStringLiteral("prefix/share/korvane/help"));
    const QString bin = root.filePath(QStringLiteral("prefix/bin"));
    // A stale settings file beside the installed executable, with AutoLoad=OFF.
    Spit(bin + QStringLiteral("/korvane.ini"), "AutoLoad=OFF\r\n");
    const QString config = dir.filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));

    SetBaseFolder(bin);
    EXPECT_EQ(SettingsPath(), config + QStringLiteral("/korvane/korvane.ini"));
    EXPECT_EQ(QueueFilePath(), config + QStringLiteral("/korvane/addfile.dat"));
    EXPECT_EQ(SettingsPathForReading(), SettingsPath());
    EXPECT_FALSE(QFileInfo::exists(SettingsPath())); // nothing copied from bin
    EXPECT_TRUE(SettingsFolderNotice().isEmpty());   // the usual place: nothing to say
    TSettingsFile s(SettingsPath());
    // AutoLoad comes out true, the default ON, because the old file in bin is not read.
    EXPECT_TRUE(RunSettingsStartup(s, QStringLiteral("1")).applied.autoLoad);
    EXPECT_EQ(Slurp(bin + QStringLiteral("/korvane.ini")), QByteArray("AutoLoad=OFF\r\n"));

    // The system's own prefixes count without looking for the layout.
    EXPECT_TRUE(IsInstalledProgramFolder(QStringLiteral("/usr/bin")));
    EXPECT_TRUE(IsInstalledProgramFolder(QStringLiteral("/usr/local/bin")));
    EXPECT_TRUE(IsInstalledProgramFolder(QStringLiteral("/opt/korvane/bin")));
    EXPECT_FALSE(IsInstalledProgramFolder(dir.path()));
    // A folder only named "bin", with no share/korvane beside it, is not an installed program.
    EXPECT_FALSE(IsInstalledProgramFolder(dir.filePath(QStringLiteral("build/bin"))));
}

TEST(HelpPagesFolderTest, BesideTheExecutableFirstThenTheInstalledPrefix)
{
    QTemporaryDir prefix;
    QDir root(prefix.path());
    root.mkpath(QStringLiteral("bin"));
    const QString bin = root.filePath(QStringLiteral("bin"));
    // Nothing installed: the folder beside the executable, where no page is.
    EXPECT_EQ(HelpPagesFolder(bin), bin + QStringLiteral("/help"));
    // An installed prefix: bin/../share/korvane/help.
    root.mkpath(QStringLiteral("share/korvane/help"));
    // Once share/korvane/help exists, the installed prefix is used.
    EXPECT_EQ(HelpPagesFolder(bin), root.filePath(QStringLiteral("share/korvane/help")));
    // A build folder keeps its pages beside the executable, and they win.
    root.mkpath(QStringLiteral("bin/help"));
    // A help folder beside the executable takes precedence over the installed one.
    EXPECT_EQ(HelpPagesFolder(bin), bin + QStringLiteral("/help"));
}

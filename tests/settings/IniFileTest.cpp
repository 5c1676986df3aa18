#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace
{

class IniFileTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("korvane.ini"));
};

} // namespace

TEST_F(IniFileTest, ReadsKeysIgnoringCaseAndValuesExactly)
{
    Spit(path, "AUTOLOAD=on\r\n"
               "SaveDir=C:\\a=b\r\n"
               "Soft=1\r\n"
               "junk line without equals\r\n"
               "soft=2\r\n"
               "Sharp =70\r\n"
               "=orphan\r\n"
               "Font=ＭＳ 明朝\r\n"
               "Empty=\r\n");
    const struct {
        const char* key;
        QString value;
    } cases[] = {
        {"AutoLoad", QStringLiteral("on")},     // key case ignored, value kept as stored
        {"SaveDir", QStringLiteral("C:\\a=b")}, // only the first "=" separates
        {"SOFT", QStringLiteral("2")},          // the last occurrence wins
        {"Sharp", QString()},                   // "Sharp " is another key
        {"Sharp ", QStringLiteral("70")},
        {"Font", QStringLiteral("ＭＳ 明朝")},
        {"Empty", QString()},
        {"Missing", QString()},
        {"", QString()}, // an empty key matches nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadSetting(path, QString::fromUtf8(c.key)), c.value) << c.key;

    TSettingsFile s(path);
    EXPECT_FALSE(s.Switch(QStringLiteral("AutoLoad"))); // only "ON" is on
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndIsNotCreated)
{
    EXPECT_EQ(ReadSetting(path, QStringLiteral("Ver")), QString());
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(IniFileTest, WriteCreatesTheFileWithOneCrLfLine)
{
    ASSERT_TRUE(WriteSetting(path, QStringLiteral("SaveDir"), QString()));
    EXPECT_EQ(Slurp(path), QByteArray("SaveDir=\r\n"));
}

TEST_F(IniFileTest, WriteReplacesEveryOccurrenceAndKeepsEverythingElse)
{
    // LF-only line ends, a line without "=", an empty line, a line in another
    // encoding, and no line end after the last line.
    Spit(path, QByteArray("Ver=1\n"
                          "soft=10\n"
                          "a note\n"
                          "\n"
                          "Font=\x82\x6c\x82\x72\n"
                          "SOFT=20"));
    ASSERT_TRUE(WriteSetting(path, QStringLiteral("Soft"), QStringLiteral("30")));
    EXPECT_EQ(Slurp(path), QByteArray("Ver=1\n"
                                      "Soft=30\n"
                                      "a note\n"
                                      "\n"
                                      "Font=\x82\x6c\x82\x72\n"
                                      "Soft=30\n"));
    ASSERT_TRUE(WriteSetting(path, QStringLiteral("New"), QStringLiteral("x=y")));
    EXPECT_TRUE(Slurp(path).endsWith("Soft=30\nNew=x=y\n"));
    EXPECT_EQ(ReadSetting(path, QStringLiteral("new")), QStringLiteral("x=y"));
    // No temporary file is left beside the settings.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(IniFileTest, ByteOrderMarkIsNotPartOfTheFirstKey)
{
    Spit(path, "\xEF\xBB\xBFVer=2\r\n");
    EXPECT_EQ(ReadSetting(path, QStringLiteral("Ver")), QStringLiteral("2"));
    ASSERT_TRUE(WriteSetting(path, QStringLiteral("Ver"), QStringLiteral("3")));
    EXPECT_EQ(Slurp(path), QByteArray("\xEF\xBB\xBFVer=3\r\n")); // the mark stays where it was
}

// A write that cannot complete (here: the file size limit is hit while the
// new file is written) must leave the old file exactly as it was.
TEST_F(IniFileTest, FailedWriteLeavesTheOldFile)
{
    const QByteArray before = "Ver=1\r\nSoft=50\r\n";
    Spit(path, before);

    struct rlimit old {
    };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = WriteSetting(path, QStringLiteral("SaveDir"), QString(4096, QLatin1Char('x')));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(Slurp(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("korvane.ini")});
}

TEST_F(IniFileTest, FileThatCannotBeReadIsNotReplaced)
{
    // A folder where the file should be: unreadable as a file, and it must
    // not be overwritten by a one-line file.
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_FALSE(WriteSetting(path, QStringLiteral("Ver"), QStringLiteral("1")));
    EXPECT_TRUE(QFileInfo(path).isDir());

    // A file far too large to be settings is neither loaded nor replaced.
    const QString big = dir.filePath(QStringLiteral("big.ini"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Ver=1\r\n");
        ASSERT_TRUE(f.resize(qint64(17) << 20)); // sparse: no real disk use
    }
    EXPECT_EQ(ReadSetting(big, QStringLiteral("Ver")), QString());
    EXPECT_FALSE(WriteSetting(big, QStringLiteral("Ver"), QStringLiteral("2")));
    EXPECT_EQ(QFileInfo(big).size(), qint64(17) << 20);
}

TEST_F(IniFileTest, OverridesWinOverTheFileAndAreNeverWritten)
{
    Spit(path, "JpgOpt=80\r\n");
    TSettingsFile s(path);
    s.SetOverride(QStringLiteral("jpgopt"), QStringLiteral("20"));
    s.SetOverride(QStringLiteral("JpgOpt"), QStringLiteral("30"));
    EXPECT_EQ(s.Read(QStringLiteral("JPGOPT")), QStringLiteral("30"));
    EXPECT_EQ(Slurp(path), QByteArray("JpgOpt=80\r\n"));
}

TEST_F(IniFileTest, LinesEndInCrLfLfOrCrAlone)
{
    // Files saved by other editors: CR alone (old Mac style), LF alone, and
    // all three mixed; an empty line between two CRs stays a line.
    const struct {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"CR", "Ver=1\rSoft=20\rSaveDir=C:\\x\r"},
        {"LF", "Ver=1\nSoft=20\nSaveDir=C:\\x"},
        {"mixed", "Ver=1\r\nSoft=20\rSaveDir=C:\\x\n"},
    };
    for (const auto& c : cases) {
        Spit(path, c.text);
        EXPECT_EQ(ReadSetting(path, QStringLiteral("Soft")), QStringLiteral("20")) << c.what;
        EXPECT_EQ(ReadSetting(path, QStringLiteral("SaveDir")), QStringLiteral("C:\\x")) << c.what;
        // start-up keeps the stored values instead of resetting them
        TSettingsFile s(path);
        ASSERT_TRUE(s.WriteDefaults(QStringLiteral("1"))) << c.what;
        EXPECT_EQ(s.Read(QStringLiteral("Soft")), QStringLiteral("20")) << c.what;
    }
}

// A write changes only the lines it must, and keeps the file's own way of
// ending lines (the first line end found; CR LF for a new file or one line
// without an end) and a byte-order mark left by an editor.  A write that
// changes nothing leaves the file untouched.
TEST_F(IniFileTest, AWriteKeepsTheFilesLineEndsAndByteOrderMark)
{
    const struct {
        QByteArray before;
        const char* key;
        const char* value;
        QByteArray after;
    } cases[] = {
        {"Ver=1\rSoft=20\rSaveDir=C:\\x\r", "Soft", "30", "Ver=1\rSoft=30\rSaveDir=C:\\x\r"},
        {"Ver=1\nSoft=20\nSaveDir=C:\\x", "IniDir", "", "Ver=1\nSoft=20\nSaveDir=C:\\x\nIniDir=\n"},
        {"Ver=1\r\nSoft=20\rX=1\n", "Soft", "3", "Ver=1\r\nSoft=3\r\nX=1\r\n"},
        {"a\r\rb=2\r", "b", "3", "a\r\rb=3\r"},
        {"\xEF\xBB\xBFSoft=20\n", "Soft", "30", "\xEF\xBB\xBFSoft=30\n"},
        {"Soft=20", "Sharp", "1", "Soft=20\r\nSharp=1\r\n"},
        {"", "Soft", "1", "Soft=1\r\n"},
    };
    for (const auto& c : cases) {
        Spit(path, c.before);
        ASSERT_TRUE(WriteSetting(path, QString::fromLatin1(c.key), QString::fromLatin1(c.value)));
        EXPECT_EQ(Slurp(path), c.after) << c.before.toStdString();
    }
}

TEST_F(IniFileTest, AWriteThatChangesNothingLeavesTheFileAlone)
{
    const QByteArray text = "\xEF\xBB\xBFVer=1\rIniDir=\rSoft=20\r";
    Spit(path, text);
    const auto inode = [&] {
        struct stat st {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before = inode();
    ASSERT_NE(before, ino_t(0));
    ASSERT_TRUE(
        WriteSettings(path, {{QStringLiteral("Soft"), QStringLiteral("20")}, {QStringLiteral("IniDir"), QString()}}));
    TSettingsFile s(path);
    ASSERT_TRUE(s.Write(QStringLiteral("Ver"), QStringLiteral("1")));
    // Files are replaced whole, never rewritten in place: the same inode
    // means no write happened.
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(Slurp(path), text);
}

TEST_F(IniFileTest, AUseReadsTheFileOnceAndSeesItsOwnWrites)
{
    Spit(path, "Soft=1\r\nSharp=2\r\n");
    TSettingsFile s(path);
    {
        const TSettingsFile::TUse use(s);
        EXPECT_EQ(s.Read(QStringLiteral("Soft")), QStringLiteral("1"));
        // Changed behind the program's back: the use goes on with what it read.
        Spit(path, "Soft=9\r\nSharp=8\r\n");
        EXPECT_EQ(s.Read(QStringLiteral("Sharp")), QStringLiteral("2"));
        {
            const TSettingsFile::TUse inner(s); // nested uses share the reading
            EXPECT_EQ(s.Read(QStringLiteral("Soft")), QStringLiteral("1"));
        }
        EXPECT_EQ(s.Read(QStringLiteral("Soft")), QStringLiteral("1"));
        // A write reads the file afresh (the change made elsewhere survives),
        // and the use then sees the file as written.
        ASSERT_TRUE(
            s.Write({{QStringLiteral("Soft"), QStringLiteral("5")}, {QStringLiteral("New"), QStringLiteral("x")}}));
        EXPECT_EQ(Slurp(path), QByteArray("Soft=5\r\nSharp=8\r\nNew=x\r\n"));
        EXPECT_EQ(s.Read(QStringLiteral("Sharp")), QStringLiteral("8"));
        EXPECT_EQ(s.Read(QStringLiteral("new")), QStringLiteral("x"));
    }
    // Outside a use every read looks at the file.
    Spit(path, "Soft=7\r\n");
    EXPECT_EQ(s.Read(QStringLiteral("Soft")), QStringLiteral("7"));
}

TEST_F(IniFileTest, AnUnreadableFileReadsAsTheDefaultsAndSaysWhy)
{
    // A folder where the file should be, and a file too large to be settings.
    const QString folder = dir.filePath(QStringLiteral("folder.ini"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString big = dir.filePath(QStringLiteral("big.ini"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Soft=1\r\n");
        ASSERT_TRUE(f.resize(kMaxSettingsBytes + 1)); // sparse: no real disk use
    }
    for (const QString& p : {folder, big}) {
        TSettingsFile s(p);
        EXPECT_NE(s.State(), TIniContents::TState::Read) << p.toStdString();
        EXPECT_EQ(s.Read(QStringLiteral("Soft")), QStringLiteral("50")) << p.toStdString();
        EXPECT_TRUE(s.Switch(QStringLiteral("Preview"))) << p.toStdString();
        EXPECT_TRUE(s.ProblemNotice().contains(QDir::toNativeSeparators(p))) << p.toStdString();
        EXPECT_TRUE(s.ProblemMessage().contains(QStringLiteral("using the defaults"))) << p.toStdString();
        EXPECT_FALSE(s.WriteDefaults(QStringLiteral("1"))) << p.toStdString();
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(QFileInfo(big).size(), kMaxSettingsBytes + 1);
    EXPECT_TRUE(TSettingsFile(big).ProblemNotice().contains(QString::number(kMaxSettingsBytes + 1)));

    // A readable file, or none at all, is no problem.
    Spit(path, "Soft=1\r\n");
    EXPECT_TRUE(TSettingsFile(path).ProblemNotice().isEmpty());
    EXPECT_TRUE(TSettingsFile(dir.filePath(QStringLiteral("none.ini"))).ProblemMessage().isEmpty());
}

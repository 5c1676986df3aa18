#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(Slurp(path), QByteArray("Ver=1\r\n"
                                      "Soft=30\r\n"
                                      "a note\r\n"
                                      "\r\n"
                                      "Font=\x82\x6c\x82\x72\r\n"
                                      "Soft=30\r\n"));
    ASSERT_TRUE(WriteSetting(path, QStringLiteral("New"), QStringLiteral("x=y")));
    EXPECT_TRUE(Slurp(path).endsWith("Soft=30\r\nNew=x=y\r\n"));
    EXPECT_EQ(ReadSetting(path, QStringLiteral("new")), QStringLiteral("x=y"));
    // No temporary file is left beside the settings.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(IniFileTest, ByteOrderMarkIsNotPartOfTheFirstKey)
{
    Spit(path, "\xEF\xBB\xBFVer=2\r\n");
    EXPECT_EQ(ReadSetting(path, QStringLiteral("Ver")), QStringLiteral("2"));
    ASSERT_TRUE(WriteSetting(path, QStringLiteral("Ver"), QStringLiteral("3")));
    EXPECT_EQ(Slurp(path), QByteArray("Ver=3\r\n"));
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
        ASSERT_TRUE(f.resize(qint64(17) << 20));  // sparse: no real disk use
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

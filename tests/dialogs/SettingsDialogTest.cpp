/*
 * Tests for the settings dialog TFrm_ImgOpt. The dialog reads its controls from an ini file when
 * it is built and writes them back on Close or Escape. The fixture writes a complete default file,
 * with optional overrides, and then constructs the dialog on that path. Results are read back key
 * by key from the file, so a test sees only what was actually written. Folder and font choices go
 * through a scripted prompter, which TearDown checks for unused expectations.
 */
#include "dialogs/Frm_ImgOpt.h"
#include "settings/IniFile.h"
#include "settings/StartupSettings.h"
#include "support/ScriptedPrompter.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// The keys start-up writes before the dialog reads them, with their defaults.
const std::pair<const char*, const char*> kDefaults[] = {
    {"IniDir", ""},      {"File", "PNG"},   {"PngOpt", "6"},      {"JpgOpt", "80"},      {"Font", "ＭＳ 明朝"},
    {"Style", "0"},      {"Size", "10"},    {"AuTrim", "OFF"},    {"TrimW", "0"},        {"TrimH", "0"},
    {"Preview", "ON"},   {"SaveDir", ""},   {"SaveDef", "ON"},    {"AutoLoad", "ON"},    {"WhiteLimit", "255"},
    {"BlackLimit", "0"}, {"Ganma", "130"},  {"GrayLevel", "256"}, {"PassYellow", "OFF"}, {"Soft", "50"},
    {"Sharp", "50"},     {"BgColor", "1"},  {"AutoRd", "OFF"},    {"Resize_X", "1200"},  {"Resize_Y", "1697"},
    {"Resize_P", "ON"},  {"ConfRot", "ON"}, {"CFile", "JPG"},     {"RdMethod", "0"}};

// The keys Close writes, in the order it writes them.
const char* const kCloseOrder[] = {"PngOpt",  "JpgOpt",  "CFile",    "File",     "AuTrim", "PassYellow",
                                   "Preview", "SaveDef", "SaveDir",  "AutoLoad", "AutoRd", "Soft",
                                   "Sharp",   "BgColor", "RdMethod", "ConfRot"};

struct SettingsDialogTest : ::testing::Test {
    QTemporaryDir tmp;
    // Each test has its own temporary folder, so settings written by one test never reach another.
    QString path = tmp.filePath(QStringLiteral("korvane.ini"));
    TScriptedPrompter prompter;
    std::unique_ptr<TFrm_ImgOpt> dlg;

    void TearDown() override { prompter.ExpectDone(); }

    void WriteDefaults(std::initializer_list<std::pair<const char*, const char*>> overrides = {})
    {
        // Every default key is written, and an override replaces a value only when its key
        // matches. An override key that is not in kDefaults is never written.
        for (const auto& [key, value] : kDefaults) {
            QString v = QString::fromUtf8(value);
            for (const auto& [k, o] : overrides)
                if (qstrcmp(k, key) == 0)
                    v = QString::fromUtf8(o);
            ASSERT_TRUE(WriteSetting(path, QLatin1String(key), v));
        }
    }
    // Calling Create again destroys the previous dialog, which the loop tests rely on.
    void Create() { dlg = std::make_unique<TFrm_ImgOpt>(path, prompter); }
    template <class T> T* Get(const char* name) const
    {
        T* w = dlg->findChild<T*>(QLatin1String(name));
        // EXPECT reports a missing widget by name.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    bool Checked(const char* name) const { return Get<QAbstractButton>(name)->isChecked(); }
    void Click(const char* name) { QTest::mouseClick(Get<QAbstractButton>(name), Qt::LeftButton); }
    // Reads the file again on each call, so it shows only what has reached disk.
    QString Setting(const char* key) const { return ReadSetting(path, QLatin1String(key)); }
    QSlider* Bar() const { return Get<QSlider>("bar_Compress"); }
    QString Label(const char* name) const { return Get<QLabel>(name)->text(); }
};

TEST_F(SettingsDialogTest, FreshSettingsShowTheDefaults)
{
    WriteDefaults();
    Create();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("設定"));
    // CFile JPG selects colour button 1 and File PNG selects black-and-white button 0.
    EXPECT_TRUE(Checked("Rdg_CImgKind_1"));
    EXPECT_TRUE(Checked("rdg_BWImgKind_0"));
    EXPECT_EQ(Bar()->minimum(), 1);
    EXPECT_EQ(Bar()->maximum(), 100);
    // The shared slider starts on the JPEG quality, with range 1..100 and value 80.
    EXPECT_EQ(Bar()->value(), 80);
    EXPECT_EQ(Label("lbl_min"), QStringLiteral("圧縮率優先"));
    EXPECT_EQ(Label("lbl_max"), QStringLiteral("画質優先"));
    EXPECT_EQ(Label("lbl_val"), QStringLiteral("80"));
    EXPECT_TRUE(Checked("chk_Preview"));
    EXPECT_TRUE(Checked("ckb_LoadPlace"));
    EXPECT_TRUE(Checked("chk_AutoLoad"));
    // With SaveDef ON the folder field and its button are greyed out.
    EXPECT_FALSE(Get<QLineEdit>("Edt_Save")->isEnabled());
    EXPECT_FALSE(Get<QPushButton>("btn_Ref")->isEnabled());
    EXPECT_FALSE(Checked("chk_AutoTrim"));
    EXPECT_FALSE(Checked("chk_AutoRound"));
    EXPECT_TRUE(Checked("ckb_ConfRot"));
    EXPECT_TRUE(Checked("rg_Rdmethod_0"));
    EXPECT_TRUE(Checked("rg_BgColor_1"));
    EXPECT_TRUE(Checked("rg_GrayType_0"));
    EXPECT_EQ(Get<QSlider>("tb_soft")->value(), 50);
    EXPECT_EQ(Label("lbl_soft"), QStringLiteral("50"));
    EXPECT_EQ(Get<QSlider>("tb_sharp")->value(), 50);
    EXPECT_EQ(Label("lbl_sharp"), QStringLiteral("50"));
}

TEST_F(SettingsDialogTest, OneSliderKeepsTheTwoCompressionValuesApart)
{
    WriteDefaults();
    Create();
    dlg->show();
    // Clicking the PNG kind switches the slider to the PNG range 0..9 and shows that format's own
    // level, 6.
    Click("rdg_BWImgKind_0");
    EXPECT_EQ(Bar()->minimum(), 0);
    EXPECT_EQ(Bar()->maximum(), 9);
    EXPECT_EQ(Bar()->value(), 6);
    EXPECT_EQ(Label("lbl_min"), QStringLiteral("速度優先"));
    EXPECT_EQ(Label("lbl_max"), QStringLiteral("圧縮率優先"));

    // End moves the slider to its maximum, 9, and the value label follows it.
    QTest::keyClick(Bar(), Qt::Key_End);
    EXPECT_EQ(Bar()->value(), 9);
    EXPECT_EQ(Label("lbl_val"), QStringLiteral("9"));
    Click("Rdg_CImgKind_1");
    EXPECT_EQ(Bar()->value(), 80);
    Click("rdg_BWImgKind_0"); // back to PNG: the level is still 9, not clipped from 80
    EXPECT_EQ(Bar()->value(), 9);
    Click("Rdg_CImgKind_1");

    Click("btn_Close");
    EXPECT_FALSE(dlg->isVisible());
    // Each format keeps its own value, so Close writes 9 for PNG and leaves JPEG at 80.
    EXPECT_EQ(Setting("PngOpt"), QStringLiteral("9"));
    EXPECT_EQ(Setting("JpgOpt"), QStringLiteral("80"));
}

TEST_F(SettingsDialogTest, TheBitmapKindGreysTheSliderOutAndKeepsBothValues)
{
    WriteDefaults({{"PngOpt", "3"}, {"JpgOpt", "55"}});
    Create();
    dlg->show();
    Click("Rdg_CImgKind_2");
    EXPECT_FALSE(Bar()->isEnabled());
    EXPECT_TRUE(Get<QLabel>("lbl_val")->isHidden());
    EXPECT_EQ(Label("lbl_min"), QStringLiteral("-----"));
    EXPECT_EQ(Label("lbl_max"), QStringLiteral("-----"));
    // While disabled the slider sits at 1, but neither stored value is changed.
    EXPECT_EQ(Bar()->value(), 1);
    Click("Rdg_CImgKind_1");
    EXPECT_TRUE(Bar()->isEnabled());
    EXPECT_FALSE(Get<QLabel>("lbl_val")->isHidden());
    EXPECT_EQ(Bar()->value(), 55);
    Click("Rdg_CImgKind_2");
    Click("btn_Close");
    EXPECT_EQ(Setting("PngOpt"), QStringLiteral("3"));
    EXPECT_EQ(Setting("JpgOpt"), QStringLiteral("55"));
    EXPECT_EQ(Setting("CFile"), QStringLiteral("BMP"));
}

TEST_F(SettingsDialogTest, SaveKindsReadIgnoringCaseAndUnknownKindsBecomePng)
{
    const struct {
        const char* cfile;
        const char* file;
        int cIndex, bwIndex;
        const char* cWritten;
        const char* bwWritten;
    } cases[] = {
        {"Jpg", "bmp", 1, 2, "JPG", "BMP"}, {"GIF", "", 0, 0, "PNG", "PNG"}, {"BMP", "jPg", 2, 1, "BMP", "JPG"}};
    for (const auto& c : cases) {
        WriteDefaults({{"CFile", c.cfile}, {"File", c.file}});
        Create();
        EXPECT_TRUE(Checked(QStringLiteral("Rdg_CImgKind_%1").arg(c.cIndex).toLatin1().constData())) << c.cfile;
        EXPECT_TRUE(Checked(QStringLiteral("rdg_BWImgKind_%1").arg(c.bwIndex).toLatin1().constData())) << c.file;
        // Calling the handler directly writes the file without needing the dialog shown.
        dlg->btn_CloseClick();
        EXPECT_EQ(Setting("CFile"), QLatin1String(c.cWritten));
        EXPECT_EQ(Setting("File"), QLatin1String(c.bwWritten));
    }
}

TEST_F(SettingsDialogTest, CloseWritesEveryKeyInOrder)
{
    // An empty file shows what the controls fall back to; every write then
    // appends its key, so the file's lines are the order of the writes.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    Create();
    dlg->show();
    Get<QLineEdit>("Edt_Save")->setText(QStringLiteral("/tmp/out"));
    Click("chk_AutoTrim");
    Click("rg_GrayType_1");
    dlg->btn_CloseClick();

    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QStringList keys;
    for (const QString& l : lines)
        keys.append(l.section(QLatin1Char('='), 0, 0));
    QStringList expected;
    for (const char* k : kCloseOrder)
        expected.append(QLatin1String(k));
    EXPECT_EQ(keys, expected);
    // Only the clicks above turn on AuTrim and PassYellow, so rg_GrayType_1 is what writes
    // PassYellow=ON. The other check boxes fall back to OFF, and lines end in "\r\n".
    EXPECT_EQ(lines, QStringList({"PngOpt=6", "JpgOpt=80", "CFile=PNG", "File=PNG", "AuTrim=ON", "PassYellow=ON",
                                  "Preview=OFF", "SaveDef=OFF", "SaveDir=/tmp/out", "AutoLoad=OFF", "AutoRd=OFF",
                                  "Soft=50", "Sharp=50", "BgColor=1", "RdMethod=0", "ConfRot=OFF"}));
}

TEST_F(SettingsDialogTest, ValuesOutOfRangeAreShownAndWrittenBackClipped)
{
    // Each value is kept within its control's range when shown. PNG 15 becomes 9, JPEG 0 becomes
    // 1, Soft 500 becomes 100 and Sharp -3 becomes 1. BgColor 7 becomes button 2, and a
    // non-numeric RdMethod becomes 0.
    WriteDefaults({{"PngOpt", "15"},
                   {"JpgOpt", "0"},
                   {"Soft", "500"},
                   {"Sharp", "-3"},
                   {"BgColor", "7"},
                   {"RdMethod", "x"},
                   {"CFile", "PNG"}});
    Create();
    // CFile PNG puts the slider on the PNG range, so it shows the clipped 9.
    EXPECT_EQ(Bar()->value(), 9);
    EXPECT_EQ(Get<QSlider>("tb_soft")->value(), 100);
    EXPECT_EQ(Label("lbl_soft"), QStringLiteral("100"));
    EXPECT_EQ(Get<QSlider>("tb_sharp")->value(), 1);
    EXPECT_TRUE(Checked("rg_BgColor_2"));
    EXPECT_TRUE(Checked("rg_Rdmethod_0"));
    dlg->btn_CloseClick();
    EXPECT_EQ(Setting("PngOpt"), QStringLiteral("9"));
    EXPECT_EQ(Setting("JpgOpt"), QStringLiteral("1"));
    EXPECT_EQ(Setting("Soft"), QStringLiteral("100"));
    EXPECT_EQ(Setting("Sharp"), QStringLiteral("1"));
    EXPECT_EQ(Setting("BgColor"), QStringLiteral("2"));
    EXPECT_EQ(Setting("RdMethod"), QStringLiteral("0"));
}

TEST_F(SettingsDialogTest, TheAutomaticFolderGreysTheFolderFieldAndTheFolderButtonFillsIt)
{
    WriteDefaults({{"SaveDef", "OFF"}, {"SaveDir", "/data/old"}});
    Create();
    dlg->show();
    auto* edit = Get<QLineEdit>("Edt_Save");
    auto* ref = Get<QPushButton>("btn_Ref");
    EXPECT_EQ(ref->text(), QStringLiteral("..."));
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(edit->text(), QStringLiteral("/data/old"));

    // The text field of the expectation is the folder the prompter must be offered, which is the
    // field's current text.
    prompter.ExpectSelectFolder(QStringLiteral("/data/new")).text = QStringLiteral("/data/old");
    QTest::mouseClick(ref, Qt::LeftButton);
    EXPECT_EQ(edit->text(), QStringLiteral("/data/new"));
    // An empty answer means the user cancelled.
    prompter.ExpectSelectFolder(QString()); // cancelled: the field keeps its folder
    QTest::mouseClick(ref, Qt::LeftButton);
    EXPECT_EQ(edit->text(), QStringLiteral("/data/new"));
    EXPECT_EQ(Setting("SaveDir"), QStringLiteral("/data/old")); // nothing written before Close

    Click("ckb_LoadPlace");
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(ref->isEnabled());
    Click("ckb_LoadPlace");
    EXPECT_TRUE(edit->isEnabled());
    // A cleared field is written as an empty SaveDir on Close.
    edit->clear();
    Click("btn_Close");
    EXPECT_EQ(Setting("SaveDir"), QString());
    EXPECT_EQ(Setting("SaveDef"), QStringLiteral("OFF"));
}

TEST_F(SettingsDialogTest, TheFontButtonWritesTheThreeFontKeysAtOnce)
{
    WriteDefaults({{"Font", "@ＭＳ ゴシック"}, {"Style", "2"}, {"Size", "14"}});
    Create();
    dlg->show();
    QSignalSpy spy(dlg.get(), &TFrm_ImgOpt::TextFontChanged);

    // A nullopt answer is a cancelled font dialog: no signal is sent and no key is written.
    prompter.ExpectChooseFont(std::nullopt).text = QStringLiteral("@ＭＳ ゴシック");
    Click("btn_Fontset");
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(Setting("Style"), QStringLiteral("2"));

    const TFontChoice chosen{QStringLiteral("Noto Sans CJK JP"), 1 | 8, 24};
    // The hook runs when the font dialog is asked for, and checks that the font name it was
    // offered is the stored one.
    prompter.ExpectChooseFont(chosen).hook = [this] {
        EXPECT_EQ(prompter.calls.back().text, QStringLiteral("@ＭＳ ゴシック"));
    };
    Click("btn_Fontset");
    EXPECT_EQ(Setting("Font"), QStringLiteral("Noto Sans CJK JP"));
    // Style 1|8 is written as the number 9, and all three keys change together.
    EXPECT_EQ(Setting("Style"), QStringLiteral("9"));
    EXPECT_EQ(Setting("Size"), QStringLiteral("24"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<TFontChoice>(), chosen);
    // Choosing a font does not close the settings dialog.
    EXPECT_TRUE(dlg->isVisible());
}

// The font dialog starts from the font the main window takes from the same
// keys at start-up: one reading of "Font", "Style" and "Size" for both.
TEST_F(SettingsDialogTest, TheFontDialogStartsFromTheFontTheWindowReads)
{
    const struct {
        const char *font, *style, *size;
        TFontChoice expected;
    } cases[] = {
        {"IPAGothic", "19", "2000", {QStringLiteral("IPAGothic"), 1 | 2, 1000}}, // a bit set: 16 is no style
        {"", "-1", "0", {QStringLiteral("ＭＳ 明朝"), 0, 1}},
        {"@IPAMincho", "x", "twelve", {QStringLiteral("@IPAMincho"), 0, 10}}, // not numbers: the defaults
    };
    for (const auto& c : cases) {
        WriteDefaults({{"Font", c.font}, {"Style", c.style}, {"Size", c.size}});
        // The window's own reading of the same keys must give the same font as the dialog offers.
        const TTextFontSetting window = ReadTextFont(TSettingsFile(path));
        EXPECT_EQ((TFontChoice{window.name, window.style, window.size}), c.expected) << c.style;
        Create();
        // The font dialog is cancelled, because only the offered font is checked.
        prompter.ExpectChooseFont(std::nullopt);
        Click("btn_Fontset");
        EXPECT_EQ(prompter.offeredFont, c.expected) << c.style;
    }
}

TEST_F(SettingsDialogTest, EscapeStoresWhatTheDialogShowsLikeClose)
{
    WriteDefaults();
    Create();
    dlg->show();
    Click("chk_AutoRound");
    // Escape closes the dialog and stores the ticked AutoRd as ON, as Close would.
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(Setting("AutoRd"), QStringLiteral("ON"));
}

} // namespace

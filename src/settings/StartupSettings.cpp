/*
 * Converts stored settings into the typed values the window uses, clipping each number to its
 * range and falling back to a default when the text is no number. The readers of several keys open
 * a TUse, so their keys come from one load of the file, and a reader called inside another use
 * shares that outer load. RunSettingsStartup writes the missing defaults first and reads
 * afterwards under one use, so the reads see what was just written. OddSettingsNotice repeats the
 * same ranges and tests to tell the user which stored values were read as something else.
 */
#include "settings/StartupSettings.h"

namespace
{

int IntOr(const TSettingsFile& s, const char* key, int lo, int hi)
{
    const QString k = QString::fromLatin1(key);
    int fallback = 0;
    // The fallback is the table default parsed in the same range, or 0 for a key outside the
    // table: Ganma's "130" in 10..300 gives 130, so a stored "abc" reads as 130 and "500" reads as
    // 300.
    ParseSettingInt(SettingDefault(k), lo, hi, 0, fallback);
    return s.Int(k, lo, hi, fallback);
}

} // namespace

TLevelsParams ReadLevelsParams(const TSettingsFile& s)
{
    const TSettingsFile::TUse use(s);
    TLevelsParams p;
    p.WhiteLimit = IntOr(s, "WhiteLimit", 0, 255);
    p.BlackLimit = IntOr(s, "BlackLimit", 0, 255);
    // WhiteLimit 100 with BlackLimit 200 gives BlackLimit 100; equal limits are left alone.
    if (p.BlackLimit > p.WhiteLimit)
        p.BlackLimit = p.WhiteLimit;
    p.Ganma = IntOr(s, "Ganma", 10, 300);
    // "D16" and any text that names no mode are the diffused mode.
    p.GrayLevel = glDiffused16;
    GrayLevelFromName(s.Read(QStringLiteral("GrayLevel")).toStdString(), p.GrayLevel);
    return p;
}

TRect ReadTrimFrame(const TSettingsFile& s)
{
    const TSettingsFile::TUse use(s);
    TRect r;
    r.left = 5;
    r.top = 5;
    // TrimW "-10" gives right = -5; the clip to +-kMaxTrimExtent keeps the sum within int.
    r.right = 5 + IntOr(s, "TrimW", -kMaxTrimExtent, kMaxTrimExtent);
    r.bottom = 5 + IntOr(s, "TrimH", -kMaxTrimExtent, kMaxTrimExtent);
    return r;
}

TResizeMemory ReadResizeMemory(const TSettingsFile& s)
{
    const TSettingsFile::TUse use(s);
    TResizeMemory m;
    m.width = IntOr(s, "Resize_X", 1, 99999);
    m.height = IntOr(s, "Resize_Y", 1, 99999);
    m.keepAspect = s.Switch(QStringLiteral("Resize_P"));
    return m;
}

TTextFontSetting ReadTextFont(const TSettingsFile& s)
{
    const TSettingsFile::TUse use(s);
    TTextFontSetting f;
    f.name = s.Read(QStringLiteral("Font"));
    if (f.name.isEmpty())
        f.name = SettingDefault(QStringLiteral("Font"));
    // The bit set: bits beyond the four styles are ignored, not clipped
    // (19 is bold italic, not all four).
    f.style = IntOr(s, "Style", 0, 0x7fffffff) & 15;
    f.size = IntOr(s, "Size", 1, 1000);
    return f;
}

TAppliedSettings ReadAppliedSettings(const TSettingsFile& s)
{
    const TSettingsFile::TUse use(s);
    TAppliedSettings a;
    a.autoTrim = s.Switch(QStringLiteral("AuTrim"));
    a.passYellow = s.Switch(QStringLiteral("PassYellow"));
    a.preview = s.Switch(QStringLiteral("Preview"));
    a.saveDir = s.Read(QStringLiteral("SaveDir"));
    a.saveDef = s.Switch(QStringLiteral("SaveDef"));
    a.autoLoad = s.Switch(QStringLiteral("AutoLoad"));
    a.autoRd = s.Switch(QStringLiteral("AutoRd"));
    a.confRot = s.Switch(QStringLiteral("ConfRot"));
    a.soft = IntOr(s, "Soft", 1, 100);
    a.sharp = IntOr(s, "Sharp", 1, 100);
    a.bgColor = IntOr(s, "BgColor", 0, 2);
    a.rdMethod = IntOr(s, "RdMethod", 0, 2);
    // PreciseRot has no table default, so an absent key reads as off.
    a.preciseRot = s.Switch(QStringLiteral("PreciseRot"));
    return a;
}

int ReadPngLevel(const TSettingsFile& s)
{
    // A single read, so no TUse is needed to share a load.
    return IntOr(s, "PngOpt", 0, 9);
}

int ReadJpegQuality(const TSettingsFile& s)
{
    return IntOr(s, "JpgOpt", 1, 100);
}

int ReadPdfDpi(const TSettingsFile& s)
{
    int dpi = kDefaultPdfDpi;
    // IntOr is not used here because PdfDpi is outside the table: its empty default would give a
    // fallback of 0, so the constant serves as the fallback instead.
    ParseSettingInt(s.Read(QStringLiteral("PdfDpi")), 10, 2400, kDefaultPdfDpi, dpi);
    return dpi;
}

QString ReadSaveKind(const TSettingsFile& s, bool colourPage)
{
    // Lower-cased, so "JPG" and "Jpg" both give "jpg"; "tiff" or an empty value gives "png".
    const QString kind = s.Read(colourPage ? QStringLiteral("CFile") : QStringLiteral("File")).toLower();
    if (kind == QLatin1String("jpg") || kind == QLatin1String("bmp"))
        return kind;
    return QStringLiteral("png");
}

TStartupState RunSettingsStartup(TSettingsFile& s, const QString& version)
{
    // The outer use keeps the reading pinned after WriteDefaults' own use ends, so the reads below
    // see its written contents; when the write fails, they see the reading taken before it.
    const TSettingsFile::TUse use(s);
    TStartupState st;
    st.settingsWritten = s.WriteDefaults(version);
    st.levels = ReadLevelsParams(s);
    st.trimFrame = ReadTrimFrame(s);
    st.resize = ReadResizeMemory(s);
    st.font = ReadTextFont(s);
    st.applied = ReadAppliedSettings(s);
    st.problemNotice = s.ProblemNotice();
    st.oddValuesNotice = OddSettingsNotice(s);
    return st;
}

QString OddSettingsNotice(const TSettingsFile& s)
{
    const TSettingsFile::TUse use(s);
    QStringList odd;
    auto name = [](const char* key, const QString& stored, const QString& used) {
        QString shown = stored;
        // Control characters such as a tab or a line break show as '?', which keeps the notice on
        // one line.
        for (QChar& c : shown)
            if (c.category() == QChar::Other_Control)
                c = QLatin1Char('?');
        return QString::fromLatin1(key) + QLatin1Char('=') + shown + QStringLiteral(" → ") + used;
    };
    const struct {
        const char* key;
        int lo, hi;
    } numbers[] = {
        {"PngOpt", 0, 9},
        {"JpgOpt", 1, 100},
        {"Style", 0, 0x7fffffff},
        {"Size", 1, 1000},
        {"TrimW", -kMaxTrimExtent, kMaxTrimExtent},
        {"TrimH", -kMaxTrimExtent, kMaxTrimExtent},
        {"WhiteLimit", 0, 255},
        {"BlackLimit", 0, 255},
        {"Ganma", 10, 300},
        {"Soft", 1, 100},
        {"Sharp", 1, 100},
        {"BgColor", 0, 2},
        {"Resize_X", 1, 99999},
        {"Resize_Y", 1, 99999},
        {"RdMethod", 0, 2},
    };
    for (const auto& n : numbers) {
        const QString stored = s.Read(QString::fromLatin1(n.key));
        // An empty value reads as its fallback by design, so it is not reported.
        if (stored.isEmpty())
            continue;
        int fallback = 0, used = 0;
        ParseSettingInt(SettingDefault(QString::fromLatin1(n.key)), n.lo, n.hi, 0, fallback);
        // A value is reported whenever it was not already an in-range number: "12" for PngOpt
        // shows as PngOpt=12 → 9, and "x" as PngOpt=x → 6.
        if (!ParseSettingInt(stored, n.lo, n.hi, fallback, used))
            odd.append(name(n.key, stored, QString::number(used)));
    }
    for (const char* key :
         {"AuTrim", "Preview", "SaveDef", "AutoLoad", "PassYellow", "AutoRd", "Resize_P", "ConfRot"}) {
        const QString stored = s.Read(QString::fromLatin1(key));
        // Switch wants exactly "ON", so "on" or "1" is reported as read OFF.
        if (!stored.isEmpty() && stored != QLatin1String("ON") && stored != QLatin1String("OFF"))
            odd.append(name(key, stored, QStringLiteral("OFF")));
    }
    for (const char* key : {"File", "CFile"}) {
        const QString stored = s.Read(QString::fromLatin1(key));
        const QString lower = stored.toLower();
        // Compared lower-cased, as ReadSaveKind does, so "Jpg" is not reported.
        if (!stored.isEmpty() && lower != QLatin1String("png") && lower != QLatin1String("jpg") &&
            lower != QLatin1String("bmp"))
            odd.append(name(key, stored, QStringLiteral("PNG")));
    }
    const QString gray = s.Read(QStringLiteral("GrayLevel"));
    // Scratch only; the mode found is not used here.
    int mode = 0;
    if (!gray.isEmpty() && !GrayLevelFromName(gray.toStdString(), mode))
        odd.append(name("GrayLevel", gray, QStringLiteral("D16")));
    if (odd.isEmpty())
        return {};
    return QStringLiteral("設定の値を読み替えて使います: ") + odd.join(QStringLiteral(", "));
}

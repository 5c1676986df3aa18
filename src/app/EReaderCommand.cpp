// The e-reader export in the window: its dialog, the settings it keeps and
// the worker that makes the page.
#include "app/TForm1.h"

#include "ops/EReader.h"
#include "settings/Settings.h"

#include <QMenu>

namespace
{

// The dialog's last answer.  Each key is written only once its value differs
// from the default, so a settings file of a user who never changed them stays
// as it was.
struct TEReaderKey {
    const char* key;
    const char* defaultValue;
};
constexpr TEReaderKey kProfile{"EbProfile", "kindle-paperwhite-2021"}; // a profile key, or "custom"
constexpr TEReaderKey kWidth{"EbWidth", "1264"};                       // the typed size
constexpr TEReaderKey kHeight{"EbHeight", "1680"};
constexpr TEReaderKey kMethod{"EbMethod", "0"}; // 0 area, 1 Lanczos
constexpr TEReaderKey kPad{"EbPad", "0"};       // 0 white, 1 black, 2 none
constexpr TEReaderKey kGray16{"EbGray16", "OFF"};

QString Value(const TSettingsFile& s, const TEReaderKey& k)
{
    const QString v = s.Read(QString::fromLatin1(k.key));
    return v.isEmpty() ? QString::fromLatin1(k.defaultValue) : v;
}

int IntValue(const TSettingsFile& s, const TEReaderKey& k, int lo, int hi)
{
    int out = 0;
    ParseSettingInt(Value(s, k), lo, hi, QString::fromLatin1(k.defaultValue).toInt(), out);
    return out;
}

void Keep(TSettingsFile& s, const TEReaderKey& k, const QString& value)
{
    const QString key = QString::fromLatin1(k.key);
    const QString stored = s.Read(key);
    if (stored == value || (stored.isEmpty() && value == QLatin1String(k.defaultValue)))
        return;
    s.Write(key, value);
}

TEReaderChoice ReadChoice(const TSettingsFile& s)
{
    TEReaderChoice c;
    const QString profile = Value(s, kProfile);
    c.params.width = IntValue(s, kWidth, 1, 16384);
    c.params.height = IntValue(s, kHeight, 1, 16384);
    if (const TEReaderProfile* p = FindEReaderProfile(profile.toStdString())) {
        c.profile = profile;
        c.params.width = p->width;
        c.params.height = p->height;
    }
    c.params.method = IntValue(s, kMethod, 0, 1) == 1 ? TReduceMethod::Lanczos : TReduceMethod::Area;
    c.params.pad = TEReaderPad(IntValue(s, kPad, 0, 2));
    c.params.gray16 = Value(s, kGray16) == QLatin1String("ON");
    return c;
}

void KeepChoice(TSettingsFile& s, const TEReaderChoice& c)
{
    Keep(s, kProfile, c.profile.isEmpty() ? QStringLiteral("custom") : c.profile);
    if (c.profile.isEmpty()) {
        Keep(s, kWidth, QString::number(c.params.width));
        Keep(s, kHeight, QString::number(c.params.height));
    }
    Keep(s, kMethod, c.params.method == TReduceMethod::Lanczos ? QStringLiteral("1") : QStringLiteral("0"));
    Keep(s, kPad, QString::number(int(c.params.pad)));
    Keep(s, kGray16, c.params.gray16 ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

} // namespace

void TForm1::mnAEReaderClick()
{
    const TVelDIB& page = session_->Page;
    if (WorkerRunning() || page.Width() < 1 || page.PixelFormat() != TPixelFormat::pf24Bit)
        return;
    TEReaderChoice choice = ReadChoice(*settings_);
    if (!prompter_.RunEReader(this, page, session_->ColourPage ? 1 : 0, choice))
        return;
    KeepChoice(*settings_, choice);
    session_->MakeEReaderPage(choice.params);
}

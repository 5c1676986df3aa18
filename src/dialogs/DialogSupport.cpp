#include "dialogs/DialogSupport.h"

#include "image/FontFaces.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QFont DialogFont(int pixelSize)
{
    QFont f(ResolveFontFamily(QStringLiteral("ＭＳ Ｐゴシック")));
    f.setPixelSize(pixelSize);
    return f;
}

void CenterOnScreen(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize size = window->frameSize().isValid() ? window->frameSize() : window->size();
    window->move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
}

bool ParseDecimal(const QString& text, int& value)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok)
        return false;
    value = v;
    return true;
}

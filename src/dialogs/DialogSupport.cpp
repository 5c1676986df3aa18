/*
 * Free helpers for the dialogs: a dialog font at a pixel height, centring a window on its screen,
 * strict decimal parsing, picking an edge position for a box away from a point, and building the
 * OK/Cancel row. Each function stands alone and keeps no state between calls.
 */
#include "dialogs/DialogSupport.h"

#include <algorithm>

#include "image/FontFaces.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPushButton>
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
    // Falls back to the primary screen when the window has none yet; with no screen at all the
    // window stays where it is.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    // The frame size includes the window decorations but may be invalid before the window is
    // shown, so the client size stands in.
    const QSize size = window->frameSize().isValid() ? window->frameSize() : window->size();
    // Example: a 1920-wide screen at x 0 and a 400-wide window give left (1920 - 400) / 2 = 760.
    window->move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
}

bool ParseDecimal(const QString& text, int& value)
{
    if (text.isEmpty())
        return false;
    // Rejecting every non-digit first keeps signs such as "+5" or "-5", which toInt accepts, from
    // counting as numbers.
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    bool ok = false;
    // After the digit check, toInt fails only on overflow, e.g. "99999999999"; value is then left
    // untouched.
    const int v = text.toInt(&ok);
    if (!ok)
        return false;
    value = v;
    return true;
}

QPoint PlaceAwayFrom(QSize box, const QRect& area, QPoint avoid)
{
    const int margin = 8;
    const int cx = area.left() + (area.width() - box.width()) / 2;
    const int cy = area.top() + (area.height() - box.height()) / 2;
    const QPoint candidates[] = {
        {cx, area.top() + margin},
        {cx, area.bottom() + 1 - margin - box.height()},
        {area.left() + margin, cy},
        {area.right() + 1 - margin - box.width(), cy},
    };
    // bestDistance starts at -1 so the first candidate is taken even at distance 0. Later ones
    // replace it only when strictly farther, so ties keep the order top, bottom, left, right.
    QPoint best = candidates[0];
    long long bestDistance = -1;
    for (QPoint c : candidates) {
        // Keeps the box inside area; when the box is larger than area, the upper bound is raised
        // to the lower one, pinning the box at area's top or left edge.
        c.setX(std::clamp(c.x(), area.left(), std::max(area.left(), area.right() + 1 - box.width())));
        c.setY(std::clamp(c.y(), area.top(), std::max(area.top(), area.bottom() + 1 - box.height())));
        // Distance from the point to the box placed there (0 when covered).
        const long long dx = std::max({c.x() - avoid.x(), 0, avoid.x() - (c.x() + box.width() - 1)});
        const long long dy = std::max({c.y() - avoid.y(), 0, avoid.y() - (c.y() + box.height() - 1)});
        // Squared distance avoids a square root and still orders candidates the same. Example:
        // avoid (10,10), box 100x50 at (300,8) gives dx 290, dy 0 (10 lies in 8..57), d 84100.
        const long long d = dx * dx + dy * dy;
        if (d > bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

QDialogButtonBox* OkCancelButtons(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK(&O)"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btn_OK"));
    // As the default button, OK is pressed by Enter.
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel(&C)"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btn_Cancel"));
    // The box's accepted and rejected signals close the dialog with the matching result.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

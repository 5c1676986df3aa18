// TVelDIBCanvas: fills and copies work straight on the image's rows; text is
// drawn by QPainter into a small QImage holding exactly the visible part of
// the text cell, then copied into the rows.  Text needs a QGuiApplication
// (the offscreen platform is enough).
#include "image/VelDIBCanvas.h"

#include "image/VelDIBStore.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>

namespace
{

struct TSpan {
    int begin = 0, end = 0;
    bool Empty() const { return end <= begin; }
};

TSpan Clip(int from, int to, int limit)
{
    return {std::max(from, 0), std::min(to, limit)};
}

void RequireGui()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw EVelDIBCanvasFailed("TVelDIBCanvas.TextOut: Text needs a QGuiApplication");
}

bool IsVertical(const TFontSpec& f)
{
    return f.name.startsWith(QLatin1Char('@'));
}

// The font for a cell of `height` pixels: the pixel size is lowered until
// ascent + descent fit in the cell, so lines drawn h pixels apart never overlap.
QFont CellFont(const TFontSpec& spec, int height, int* ascent)
{
    QFont f(ResolveFontFamily(spec.name));
    f.setBold(spec.style & 1);
    f.setItalic(spec.style & 2);
    f.setUnderline(spec.style & 4);
    f.setStrikeOut(spec.style & 8);
    // Gray antialiasing only: colour fringes would end up in the page.
    f.setStyleStrategy(QFont::NoSubpixelAntialias);
    int px = std::max(1, height);
    f.setPixelSize(px);
    QFontMetrics fm(f);
    if (fm.ascent() + fm.descent() > height && height > 1) {
        px = std::max(1, int(std::int64_t(height) * height / (fm.ascent() + fm.descent())));
        f.setPixelSize(px);
        fm = QFontMetrics(f);
        while (px > 1 && fm.ascent() + fm.descent() > height) {
            f.setPixelSize(--px);
            fm = QFontMetrics(f);
        }
    }
    *ascent = fm.ascent();
    return f;
}

// Full-width marks that vertical writing turns along with the line.
bool TurnsWithTheLine(const QString& ch)
{
    if (ch.size() != 1)
        return false;
    switch (ch.at(0).unicode()) {
    case 0x30FC: // ー
    case 0xFF5E: // ～
    case 0x301C: // 〜
    case 0x2026: // …
    case 0x2025: // ‥
    case 0x2014: // —
    case 0x2015: // ―
    case 0xFF0D: // －
    case 0xFF1D: // ＝
    case 0x3008:
    case 0x3009:
    case 0x300A:
    case 0x300B: // 〈〉《》
    case 0x300C:
    case 0x300D:
    case 0x300E:
    case 0x300F: // 「」『』
    case 0x3010:
    case 0x3011:
    case 0x3014:
    case 0x3015: // 【】〔〕
    case 0xFF08:
    case 0xFF09:
    case 0xFF3B:
    case 0xFF3D: // （）［］
    case 0xFF5B:
    case 0xFF5D: // ｛｝
        return true;
    default:
        return false;
    }
}

// The vertical presentation forms of the ideographic full stop and comma,
// when the font has them.
QString VerticalForm(const QString& ch, const QFontMetrics& fm)
{
    if (ch.size() != 1)
        return ch;
    char16_t form = 0;
    switch (ch.at(0).unicode()) {
    case 0x3002:
        form = 0xFE12;
        break; // 。
    case 0x3001:
        form = 0xFE11;
        break; // 、
    case 0xFF0C:
        form = 0xFE10;
        break; // ，
    default:
        return ch;
    }
    return fm.inFont(QChar(form)) ? QString(QChar(form)) : ch;
}

QStringList Characters(const QString& text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype to = finder.position();
        out.push_back(text.mid(from, to - from));
        from = to;
    }
    return out;
}

} // namespace

TVelDIBCanvas::TVelDIBCanvas(TVelDIB& image) : image_(image)
{
    if (image.BitCount() != 24 || image.Compression() != BI_RGB)
        throw EVelDIBCanvasFailed("TVelDIBCanvas.Create: Cannot Create Canvas");
    image.MakeUnique();
}

void TVelDIBCanvas::FillRect(const TRect& r)
{
    const TSpan xs = Clip(r.left, r.right, image_.Width());
    const TSpan ys = Clip(r.top, r.bottom, image_.Height());
    if (xs.Empty() || ys.Empty())
        return;
    const int n = xs.end - xs.begin;
    std::vector<std::uint8_t> pattern(std::size_t(n) * 3);
    for (int i = 0; i < n; ++i) {
        pattern[3 * std::size_t(i)] = std::uint8_t(BlueOf(BrushColor));
        pattern[3 * std::size_t(i) + 1] = std::uint8_t(GreenOf(BrushColor));
        pattern[3 * std::size_t(i) + 2] = std::uint8_t(RedOf(BrushColor));
    }
    for (int y = ys.begin; y < ys.end; ++y)
        std::memcpy(image_.MutableScanLine(y) + 3 * std::size_t(xs.begin), pattern.data(), pattern.size());
}

void TVelDIBCanvas::CopyRect(const TRect& dstRect, const TVelDIB& src, const TRect& srcRect)
{
    if (src.BitCount() != 24 || src.Compression() != BI_RGB)
        throw EVelDIBBadDIBType("TVelDIBCanvas.CopyRect: Bad DIB Type");
    // Offsets (dx, dy) from the rectangles' top-left corners that are inside
    // both rectangles, inside the source image and inside this image.
    const int w = std::min(dstRect.Width(), srcRect.Width());
    const int h = std::min(dstRect.Height(), srcRect.Height());
    const int dx0 = std::max({0, -srcRect.left, -dstRect.left});
    const int dx1 = std::min({w, src.Width() - srcRect.left, image_.Width() - dstRect.left});
    const int dy0 = std::max({0, -srcRect.top, -dstRect.top});
    const int dy1 = std::min({h, src.Height() - srcRect.top, image_.Height() - dstRect.top});
    if (dx1 <= dx0 || dy1 <= dy0)
        return;
    const std::size_t bytes = 3 * std::size_t(dx1 - dx0);
    const std::size_t srcOff = 3 * std::size_t(srcRect.left + dx0);
    const std::size_t dstOff = 3 * std::size_t(dstRect.left + dx0);
    if (&src == &image_) {
        // Copying within one image: take the source rows aside first so that
        // overlapping rectangles copy what was there before.
        std::vector<std::uint8_t> rows(bytes * std::size_t(dy1 - dy0));
        for (int dy = dy0; dy < dy1; ++dy)
            std::memcpy(rows.data() + bytes * std::size_t(dy - dy0), src.ScanLine(srcRect.top + dy) + srcOff, bytes);
        for (int dy = dy0; dy < dy1; ++dy)
            std::memcpy(image_.MutableScanLine(dstRect.top + dy) + dstOff, rows.data() + bytes * std::size_t(dy - dy0),
                        bytes);
        return;
    }
    image_.MakeUnique();
    for (int dy = dy0; dy < dy1; ++dy)
        std::memcpy(image_.MutableScanLine(dstRect.top + dy) + dstOff, src.ScanLine(srcRect.top + dy) + srcOff, bytes);
}

int TVelDIBCanvas::TextWidth(const QString& text) const
{
    if (Font.height <= 0 || text.isEmpty())
        return 0;
    RequireGui();
    if (IsVertical(Font))
        return int(Characters(text).size()) * Font.height;
    int ascent = 0;
    return QFontMetrics(CellFont(Font, Font.height, &ascent)).horizontalAdvance(text);
}

void TVelDIBCanvas::TextOut(int x, int y, const QString& text)
{
    const int h = Font.height;
    if (h <= 0 || text.isEmpty())
        return;
    RequireGui();
    const bool vertical = IsVertical(Font);
    int ascent = 0;
    const QFont font = CellFont(Font, h, &ascent);
    const QFontMetrics fm(font);
    const QStringList chars = vertical ? Characters(text) : QStringList();
    const std::int64_t width = vertical ? std::int64_t(chars.size()) * h : fm.horizontalAdvance(text);

    // Only the part of the cell that lies on the image is rendered.
    const TSpan xs = Clip(x, int(std::min<std::int64_t>(x + width, image_.Width())), image_.Width());
    const TSpan ys = Clip(y, y + h, image_.Height());
    if (xs.Empty() || ys.Empty())
        return;
    QImage tile(xs.end - xs.begin, ys.end - ys.begin, QImage::Format_RGB32);
    if (tile.isNull())
        throw EOutOfResources("TVelDIBCanvas.Create: Cannot Create Memory DC");
    tile.fill(QColor(RedOf(BrushColor), GreenOf(BrushColor), BlueOf(BrushColor)));
    {
        QPainter p(&tile);
        if (!p.isActive())
            throw EVelDIBCanvasFailed("TVelDIBCanvas.Create: Cannot Create Canvas");
        p.translate(x - xs.begin, y - ys.begin); // cell coordinates from here on
        p.setFont(font);
        p.setPen(QColor(RedOf(Font.color), GreenOf(Font.color), BlueOf(Font.color)));
        if (!vertical) {
            p.drawText(QPointF(0, ascent), text);
        } else {
            // Each character lies on its side (turned a quarter counter-clockwise)
            // in a square cell; turning the image a quarter clockwise afterwards
            // stands the characters upright, stacked top to bottom.  Long marks
            // and brackets stay unturned, so they end up running along the
            // column as vertical writing wants them; the small full stop and
            // comma take their vertical forms (top right of the cell).
            for (qsizetype i = 0; i < chars.size(); ++i) {
                const int left = int(i) * h;
                if (left >= xs.end - x || left + h <= xs.begin - x)
                    continue;
                const QString ch = VerticalForm(chars[i], fm);
                const qreal advance = fm.horizontalAdvance(ch);
                p.save();
                if (TurnsWithTheLine(ch)) {
                    p.translate(left, 0);
                } else {
                    p.translate(left, h);
                    p.rotate(-90);
                }
                p.drawText(QPointF((h - advance) / 2, ascent), ch);
                p.restore();
            }
        }
    }
    const int n = xs.end - xs.begin;
    for (int row = ys.begin; row < ys.end; ++row) {
        const QRgb* s = reinterpret_cast<const QRgb*>(tile.constScanLine(row - ys.begin));
        std::uint8_t* d = image_.MutableScanLine(row) + 3 * std::size_t(xs.begin);
        for (int i = 0; i < n; ++i, d += 3) {
            d[0] = std::uint8_t(qBlue(s[i]));
            d[1] = std::uint8_t(qGreen(s[i]));
            d[2] = std::uint8_t(qRed(s[i]));
        }
    }
}

QString ResolveFontFamily(const QString& name)
{
    QString n = name.startsWith(QLatin1Char('@')) ? name.mid(1) : name;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return n; // no font system without a QGuiApplication
    if (!n.isEmpty() && QFontDatabase::hasFamily(n))
        return n;
    const bool mincho = n.contains(QStringLiteral("明朝")) || n.contains(QLatin1String("Mincho"), Qt::CaseInsensitive);
    const bool gothic =
        n.contains(QStringLiteral("ゴシック")) || n.contains(QLatin1String("Gothic"), Qt::CaseInsensitive);
    bool japanese = false;
    for (const QChar c : n)
        japanese = japanese || c.unicode() >= 0x3000;
    if (!mincho && !gothic && !japanese && !n.isEmpty())
        return n; // a Latin name: the font system's own substitution is good enough
    // "ＭＳ Ｐ明朝", "MS PGothic": the proportional variants.
    const bool proportional = n.contains(QChar(0xFF30)) || n.contains(QLatin1String(" P")) ||
                              n.contains(QLatin1String("MS P"), Qt::CaseInsensitive);
    QStringList candidates;
    if (mincho)
        candidates = proportional ? QStringList{"IPAPMincho", "IPAMincho", "Noto Serif CJK JP"}
                                  : QStringList{"IPAMincho", "IPAPMincho", "Noto Serif CJK JP"};
    else
        candidates = proportional ? QStringList{"IPAPGothic", "IPAGothic", "Noto Sans CJK JP"}
                                  : QStringList{"IPAGothic", "IPAPGothic", "Noto Sans CJK JP"};
    for (const QString& c : candidates)
        if (QFontDatabase::hasFamily(c))
            return c;
    return n;
}

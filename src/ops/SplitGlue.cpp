/*
 * Provides the geometry, file names and composition for splitting one page into two and gluing two
 * pages into one. SplitRects clamps the clicked point and cuts the page around it, returning the
 * kept part first. SplitPartName and GluedName insert a character before the extension.
 * GlueCompose lays two 24-bit pages side by side on a canvas filled with the colour GlueBgColor
 * picks.
 */
#include "ops/SplitGlue.h"

#include "ops/PageRows.h"

#include <algorithm>
#include <stdexcept>

std::optional<TSplitRects> SplitRects(int W, int H, TPoint p, bool horizontalMode, bool answerYes)
{
    if (W <= 0 || H <= 0)
        return std::nullopt;
    p.x = std::clamp(p.x, 0, W - 1);
    p.y = std::clamp(p.y, 0, H - 1);
    TRect first, second; // top and bottom, or left and right
    if (horizontalMode) {
        // The clicked row belongs to neither part: with H=100 and p.y=40, the parts are rows 0..39
        // and 41..99.
        first = TRect{0, 0, W, p.y};
        second = TRect{0, p.y + 1, W, H};
    } else {
        first = TRect{0, 0, p.x, H};
        second = TRect{p.x + 1, 0, W, H};
    }
    // A click on the first or last row or column leaves one part empty (p.y=0 gives a first part
    // of height 0), and then there is no split.
    if (first.Width() <= 0 || first.Height() <= 0 || second.Width() <= 0 || second.Height() <= 0)
        return std::nullopt;
    // Yes keeps the top in mode 14 but the right part in mode 15.
    const bool keepFirst = horizontalMode ? answerYes : !answerYes;
    return keepFirst ? TSplitRects{first, second} : TSplitRects{second, first};
}

namespace
{

// Splits "dir/base.ext" at the extension's dot (or the end when there is none).
qsizetype ExtensionStart(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash is ignored, so "a.b/c" gets its suffix at the end, and "a/b.tif"
    // with 'x' becomes "a/bx.tif".
    return dot > slash ? dot : name.size();
}

} // namespace

QString SplitPartName(const QString& sourceName, QChar suffix)
{
    const qsizetype at = ExtensionStart(sourceName);
    return sourceName.left(at) + suffix + sourceName.mid(at);
}

QString GluedName(const QString& sourceName)
{
    return SplitPartName(sourceName, QLatin1Char('_'));
}

TVelDIB GlueCompose(const TVelDIB& first, const TVelDIB& page, int glueState, TColor background)
{
    Require24Bit(first, "GlueCompose");
    Require24Bit(page, "GlueCompose");
    if (glueState != 3 && glueState != 4)
        throw std::invalid_argument("GlueCompose: Invalid Glue State");
    // The widths are added in 64 bits so that two wide pages cannot overflow int before the limit
    // check.
    const std::int64_t w = std::int64_t(first.Width()) + page.Width();
    const int h = std::max(first.Height(), page.Height());
    if (w > kMaxImageSide)
        throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    TVelDIB r = TVelDIB::Blank(int(w), h, 24);
    TVelDIBCanvas canvas(r);
    canvas.BrushColor = background;
    canvas.FillRect(TRect{0, 0, int(w), h});

    // State 3 puts page on the left and first on the right. State 4 reverses them.
    const int firstX = glueState == 3 ? page.Width() : 0;
    const int pageX = glueState == 3 ? 0 : first.Width();
    // The shorter page is centred vertically, rounding down: h=100 with height 70 gives y=15.
    const int firstY = (h - first.Height()) / 2;
    const int pageY = (h - page.Height()) / 2;
    canvas.CopyRect(TRect{firstX, firstY, firstX + first.Width(), firstY + first.Height()}, first,
                    TRect{0, 0, first.Width(), first.Height()});
    canvas.CopyRect(TRect{pageX, pageY, pageX + page.Width(), pageY + page.Height()}, page,
                    TRect{0, 0, page.Width(), page.Height()});
    return r;
}

TColor GlueBgColor(int bgSetting, TColor pickColour)
{
    if (bgSetting == 0)
        return clWhite;
    if (bgSetting == 1)
        return clBlack;
    // Any setting other than 0 or 1 uses the picked colour.
    return pickColour;
}

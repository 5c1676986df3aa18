/*
 * Fits pages to e-reader screens. A fixed table of screen profiles, looked up by key, gives the
 * target size. FitToScreen works out the fitted size and where it sits. EReaderPage reduces the
 * page to that size, pastes it onto a filled screen-sized canvas when padding is asked for, and
 * only then dithers the result. DitherGray16 also works alone on any 24-bit page.
 */
#include "ops/EReader.h"

#include "ops/OpsCommon.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

const std::vector<TEReaderProfile>& EReaderProfiles()
{
    // A function-local static is built once, on first call, so the pointers that
    // FindEReaderProfile returns stay valid for the rest of the run.
    static const std::vector<TEReaderProfile> profiles = {
        {"kindle-paperwhite-2021", "Kindle Paperwhite (2021)", 1236, 1648},
        {"kindle-paperwhite-2018", "Kindle Paperwhite (2018)", 1072, 1448},
        {"kindle-2022", "Kindle (2022)", 1072, 1448},
        {"kindle-oasis", "Kindle Oasis", 1264, 1680},
        {"kindle-scribe", "Kindle Scribe", 1860, 2480},
        {"kobo-clara-hd", "Kobo Clara HD", 1072, 1448},
        {"kobo-clara-2e", "Kobo Clara 2E", 1072, 1448},
        {"kobo-libra-2", "Kobo Libra 2", 1264, 1680},
        {"kobo-sage", "Kobo Sage", 1440, 1920},
        {"kobo-elipsa-2e", "Kobo Elipsa 2E", 1404, 1872},
    };
    return profiles;
}

const TEReaderProfile* FindEReaderProfile(const std::string& key)
{
    // A linear scan; the first profile whose key matches wins.
    for (const TEReaderProfile& p : EReaderProfiles())
        if (strcasecmp(p.key, key.c_str()) == 0)
            return &p;
    return nullptr;
}

TEReaderFit FitToScreen(int pageW, int pageH, int screenW, int screenH, TEReaderPad pad)
{
    TEReaderFit f;
    const std::int64_t W = pageW, H = pageH, SW = screenW, SH = screenH;
    // Compares the aspects by cross-multiplying in 64 bits, so large sizes cannot overflow; equal
    // aspects take this branch.
    if (W * SH <= H * SW) {
        // Taller than the screen: the height fills it.
        f.height = screenH;
        // W*SH/H rounded to nearest, and never 0. For example, a 2480 x 3508 page on 1264 x 1680
        // gives (8332800 + 3508) / 7016 = 1188.
        f.width = int(std::clamp<std::int64_t>((2 * W * SH + H) / (2 * H), 1, SW));
    } else {
        f.width = screenW;
        f.height = int(std::clamp<std::int64_t>((2 * H * SW + W) / (2 * W), 1, SH));
    }
    if (pad == TEReaderPad::None) {
        f.canvasW = f.width;
        f.canvasH = f.height;
    } else {
        f.canvasW = screenW;
        f.canvasH = screenH;
        // An odd margin puts the extra pixel on the left or top. For example, a margin of 5 gives
        // x = 3, leaving 2 pixels on the right.
        f.x = (screenW - f.width + 1) / 2;
        f.y = (screenH - f.height + 1) / 2;
    }
    return f;
}

TVelDIB EReaderPage(const TVelDIB& page, const TEReaderParams& p, int colourKind,
                    const std::function<void()>& progressMark)
{
    Require24Bit(page, "EReaderPage");
    if (p.width < 1 || p.height < 1 || p.width > 16384 || p.height > 16384)
        throw EVelDIBInvalidDIBPara("EReaderPage: Invalid Size");
    const TEReaderFit f = FitToScreen(page.Width(), page.Height(), p.width, p.height, p.pad);
    // A page already at the fitted size is copied, not resampled.
    TVelDIB fitted = (f.width == page.Width() && f.height == page.Height())
                         ? page
                         : ReducePage(page, f.width, f.height, p.method, colourKind, progressMark);
    TVelDIB out;
    if (p.pad == TEReaderPad::None) {
        out = fitted;
    } else {
        out = TVelDIB::Blank(f.canvasW, f.canvasH, 24);
        const std::uint8_t fill = p.pad == TEReaderPad::White ? 255 : 0;
        for (int y = 0; y < f.canvasH; ++y) {
            std::uint8_t* d = out.MutableScanLine(y);
            // Every row is filled first, then the page's row is copied over its middle, so rows
            // above and below the page keep only the fill.
            std::memset(d, fill, std::size_t(3) * std::size_t(f.canvasW));
            if (y >= f.y && y < f.y + f.height)
                std::memcpy(d + 3 * f.x, fitted.ScanLine(y - f.y), std::size_t(3) * std::size_t(f.width));
        }
    }
    if (p.gray16)
        DitherGray16(out, colourKind);
    return out;
}

void DitherGray16(TVelDIB& page, int colourKind)
{
    Require24Bit(page, "DitherGray16");
    const int w = page.Width(), h = page.Height();
    // Errors in 1/16 units for this row and the next, with a guard pixel on
    // each side so the edges need no tests.
    std::vector<int> cur(std::size_t(w) + 2, 0), next(std::size_t(w) + 2, 0);
    std::vector<std::uint8_t*> rows = WriteRows(page);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = rows[std::size_t(y)];
        const bool ltr = (y & 1) == 0;
        const int dir = ltr ? 1 : -1;
        // After the swap, `next` holds the previous row's errors, so it must be cleared.
        std::fill(next.begin(), next.end(), 0);
        for (int n = 0; n < w; ++n) {
            const int x = ltr ? n : w - 1 - n;
            std::uint8_t* p = row + 3 * x;
            // The luma weights sum to 256, so the shift keeps the result within 0..255.
            const int v0 = colourKind ? (77 * p[2] + 150 * p[1] + 29 * p[0]) >> 8 : p[2];
            const int e16 = cur[std::size_t(x + 1)];
            // e16 / 16 rounded to nearest (halves up), with an arithmetic shift.
            const int v = std::clamp(v0 + ((e16 + 8) >> 4), 0, 255);
            // Rounds to the nearest multiple of 17. For example, v = 100 gives 108 / 17 = 6, so q
            // = 102 and err = -2.
            const int q = (v + 8) / 17 * 17;
            p[0] = p[1] = p[2] = std::uint8_t(q);
            const int err = v - q;
            // At the row's last pixel this lands in a guard slot, which no pixel ever reads, so
            // the error is dropped.
            cur[std::size_t(x + 1 + dir)] += 7 * err;
            next[std::size_t(x + 1 - dir)] += 3 * err;
            next[std::size_t(x + 1)] += 5 * err;
            next[std::size_t(x + 1 + dir)] += err;
        }
        std::swap(cur, next);
    }
}

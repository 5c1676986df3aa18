#include "ops/PicRound.h"

#include "image/Tools.h"
#include "ops/CpuFeatures.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/QbicKernels.h"
#include "ops/RedPlane.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

// FixMul with a 64-bit product: the same as the 32-bit form wherever that does
// not overflow, and still right for pages over 32767 pixels.
inline std::int32_t FixMul64(std::int32_t a, std::int32_t b)
{
    std::int64_t p = std::int64_t(a) * b;
    if (p < 0)
        p += 255;
    return std::int32_t(p >> 8);
}

// The same on a product already formed: toward zero.
inline std::int32_t FixDown(std::int64_t p)
{
    return std::int32_t((p + ((p >> 63) & 255)) >> 8);
}

// A pixel extreme taken to whole pixels away from zero.
std::int32_t AwayFromZero(std::int32_t v)
{
    return v > 0 ? FixToInt(v + 255) : FixToInt(v - 255);
}

// Number of marks of a job whose outer loop of n steps shows one every
// max(1, n div 16) steps.
int MarkCount(int n, int every)
{
    const int step = std::max(1, n / every);
    return (n + step - 1) / step;
}

struct TRotateJob {
    const std::uint8_t* const* src;
    int w, h;
    std::uint8_t* const* dst;
    int dw, dh;
    TRoundGeometry g;
    std::uint8_t bg[3]; // B, G, R
};

// The bicubic sample when the whole 4 x 4 block lies inside the page: the 12
// bytes (4 pixels x B, G, R) of each of the four rows are contiguous, so the
// vertical step runs over them as one short vector.
template <bool Colour, bool Clamp>
inline void CubicInside(const std::uint8_t* const* rows, int xi, int yi, int fx, int fy, std::uint8_t* out)
{
    const std::uint8_t* r0 = rows[yi - 1] + 3 * (xi - 1);
    const std::uint8_t* r1 = rows[yi] + 3 * (xi - 1);
    const std::uint8_t* r2 = rows[yi + 1] + 3 * (xi - 1);
    const std::uint8_t* r3 = rows[yi + 2] + 3 * (xi - 1);
    qbic::CubicColourInside<Clamp, Colour>(r0, r1, r2, r3, fx, fy, out);
}

// One destination pixel from the 8.8 source position (sx, sy): sampled when
// it lies in [0, 256 (w - 1)) x [0, 256 (h - 1)), the background otherwise.
template <bool Colour, int Method>
inline void SamplePixel(const std::uint8_t* const* src, int w, int h, std::int32_t sx, std::int32_t sy,
                        const std::uint8_t* bg, std::uint8_t* out)
{
    const std::int64_t limX = std::int64_t(256) * w, limY = std::int64_t(256) * h;
    if (Method < 0 || sx < 0 || sy < 0 || sx + 256 >= limX || sy + 256 >= limY) {
        out[0] = bg[0];
        out[1] = bg[1];
        out[2] = bg[2];
        return;
    }
    if constexpr (Method == 0) {
        // the sampled range keeps the right and lower neighbours inside; a
        // gray page takes the red result (the same formula on red alone)
        const int xi = sx >> 8, yi = sy >> 8;
        qbic::LinearColourInside(src[yi] + 3 * xi, src[yi + 1] + 3 * xi, sx & 255, sy & 255, out);
        if constexpr (!Colour)
            out[0] = out[1] = out[2];
        return;
    }
    if constexpr (Method == 1 || Method == 2) {
        const int xi = sx >> 8, yi = sy >> 8;
        if (xi >= 1 && xi + 2 < w && yi >= 1 && yi + 2 < h) {
            CubicInside<Colour, Method == 2>(src, xi, yi, sx & 255, sy & 255, out);
            return;
        }
    }
    if constexpr (Method >= 0 && Method <= 2)
        qbic::SampleAt<Colour, Method>(src, w, h, sx, sy, out);
}

template <bool Colour, int Method> inline void RotateRow(const TRotateJob& job, int j)
{
    const TRoundGeometry& g = job.g;
    std::uint8_t* out = job.dst[j];
    const std::int32_t qy = 256 * j - g.offsetY + 256;
    const std::int32_t sqy = FixMul64(g.is, qy), cqy = FixMul64(g.ic, qy);
    // The products c'.qx and s'.qx grow by 256 c' and 256 s' per column.
    const std::int32_t qx0 = -g.offsetX + 256;
    std::int64_t pc = std::int64_t(g.ic) * qx0, ps = std::int64_t(g.is) * qx0;
    const std::int64_t dc = std::int64_t(256) * g.ic, ds = std::int64_t(256) * g.is;
    for (int i = 0; i < job.dw; ++i, out += 3, pc += dc, ps += ds)
        SamplePixel<Colour, Method>(job.src, job.w, job.h, FixDown(pc) - sqy, FixDown(ps) + cqy, job.bg, out);
}

// Bilinear rows in blocks of destination pixels, in four passes that each do
// one kind of work: the source positions of the whole block in vector lanes,
// a scalar pass that only loads each pixel's neighbours, the bilinear formula
// again in vector lanes (every product and sum fits 32 bits, indeed 16), and
// the stores.  A position outside the sampled range is moved to the page's
// top-left pixel for the loads and its result replaced by the background.
// The vector passes need the 8.8 products of a row to fit 32 bits, which
// holds for every page up to about 30,000 pixels across (LinearFits).
constexpr int kLinearBlock = 256;

struct TLinearBlock {
    alignas(32) std::int32_t sx[kLinearBlock], sy[kLinearBlock]; // positions, moved inside
    alignas(32) std::uint32_t keep[kLinearBlock];                // all ones where sampled
    // the words loaded at the top-left pixel (t0) and two bytes on (t1), and
    // the same in the row below (u0, u1); a gray page needs only t1 and u1
    alignas(32) std::uint32_t t0[kLinearBlock], t1[kLinearBlock], u0[kLinearBlock], u1[kLinearBlock];
    alignas(32) std::uint32_t v[kLinearBlock]; // results, B | G << 8 | R << 16 (gray: the value)
};

inline std::uint32_t Load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Whether every product c'.qx, s'.qx, c'.qy, s'.qy of the job fits 32 bits.
bool LinearFits(const TRoundGeometry& g, int dw, int dh)
{
    const std::int64_t qx =
        std::max(std::abs(std::int64_t(256) - g.offsetX), std::abs(std::int64_t(256) * dw - g.offsetX + 256));
    const std::int64_t qy =
        std::max(std::abs(std::int64_t(256) - g.offsetY), std::abs(std::int64_t(256) * dh - g.offsetY + 256));
    return 256 * std::max(qx, qy) < (std::int64_t(1) << 30);
}

// Positions of pixels i0 .. i0 + n - 1 of destination row j.  The same sums
// as RotateRow, in 32 bits.
inline void LinearPositions(const TRotateJob& job, int j, int i0, int n, TLinearBlock& blk)
{
    const TRoundGeometry& g = job.g;
    const std::int32_t qy = 256 * j - g.offsetY + 256;
    const std::int32_t sqy = FixMul64(g.is, qy), cqy = FixMul64(g.ic, qy);
    const std::int32_t qx0 = 256 * i0 - g.offsetX + 256;
    const std::int32_t ic = g.ic, is = g.is;
    const std::uint32_t spanX = std::uint32_t(256 * (job.w - 1)), spanY = std::uint32_t(256 * (job.h - 1));
    for (int k = 0; k < n; ++k) {
        const std::int32_t qx = qx0 + 256 * k;
        const std::int32_t pc = ic * qx, ps = is * qx;
        const std::int32_t sx = ((pc + ((pc >> 31) & 255)) >> 8) - sqy;
        const std::int32_t sy = ((ps + ((ps >> 31) & 255)) >> 8) + cqy;
        const std::uint32_t in = std::uint32_t(sx) < spanX && std::uint32_t(sy) < spanY ? ~0u : 0u;
        blk.keep[k] = in;
        blk.sx[k] = sx & std::int32_t(in);
        blk.sy[k] = sy & std::int32_t(in);
    }
}

template <bool Colour> inline void LinearGather(const std::uint8_t* const* src, int n, TLinearBlock& blk)
{
    for (int k = 0; k < n; ++k) {
        const int xi = blk.sx[k] >> 8, yi = blk.sy[k] >> 8;
        const std::uint8_t* a = src[yi] + 3 * xi;
        const std::uint8_t* b = src[yi + 1] + 3 * xi;
        // bytes 3 xi .. 3 xi + 5 only: B0 G0 R0 B1 and R0 B1 G1 R1
        if constexpr (Colour) {
            blk.t0[k] = Load32(a);
            blk.u0[k] = Load32(b);
        }
        blk.t1[k] = Load32(a + 2);
        blk.u1[k] = Load32(b + 2);
    }
}

template <bool Colour> inline void LinearCombine(int n, std::uint32_t bg, TLinearBlock& blk)
{
    for (int k = 0; k < n; ++k) {
        const std::uint32_t fx = std::uint32_t(blk.sx[k]) & 255, fy = std::uint32_t(blk.sy[k]) & 255;
        std::uint32_t v;
        if constexpr (Colour) {
            v = 0;
            for (int c = 0; c < 3; ++c)
                v |= std::uint32_t(qbic::Lin(int(blk.t0[k] >> 8 * c) & 255, int(blk.t1[k] >> (8 + 8 * c)) & 255,
                                             int(blk.u0[k] >> 8 * c) & 255, int(blk.u1[k] >> (8 + 8 * c)) & 255,
                                             int(fx), int(fy)))
                     << 8 * c;
        } else {
            v = std::uint32_t(qbic::Lin(int(blk.t1[k] & 255), int(blk.t1[k] >> 24), int(blk.u1[k] & 255),
                                        int(blk.u1[k] >> 24), int(fx), int(fy)));
        }
        blk.v[k] = (v & blk.keep[k]) | (bg & ~blk.keep[k]);
    }
}

// Pixels i0 .. i0 + n - 1 (at most one block) of destination row j.  The
// background of a gray page must itself be gray here (the caller checks), so
// a gray row is one value a pixel until it is spread into triples.
template <bool Colour>
inline void RotateLinearSpan(const TRotateJob& job, int j, int i0, int n, TLinearBlock& blk, std::uint8_t* plane)
{
    LinearPositions(job, j, i0, n, blk);
    LinearGather<Colour>(job.src, n, blk);
    const std::uint32_t bg = Colour ? job.bg[0] | job.bg[1] << 8 | job.bg[2] << 16 : job.bg[2];
    LinearCombine<Colour>(n, bg, blk);
    std::uint8_t* d = job.dst[j] + 3 * i0;
    if constexpr (Colour) {
        // four-byte stores, each spare byte overwritten by the next pixel;
        // the last pixel stores exactly its three
        for (int k = 0; k + 1 < n; ++k)
            std::memcpy(d + 3 * k, &blk.v[k], 4);
        std::memcpy(d + 3 * (n - 1), &blk.v[n - 1], 3);
    } else {
        for (int k = 0; k < n; ++k)
            plane[k] = std::uint8_t(blk.v[k]);
        GrayFromPlane(plane, d, 0, n);
    }
}

template <bool Colour> __attribute__((flatten)) void RotateLinearRows(const TRotateJob& job, int first, int last)
{
    TLinearBlock blk{};
    std::uint8_t plane[kLinearBlock];
    for (int j = first; j < last; ++j)
        for (int i0 = 0; i0 < job.dw; i0 += kLinearBlock)
            RotateLinearSpan<Colour>(job, j, i0, std::min(kLinearBlock, job.dw - i0), blk, plane);
}

#define KORVANE_ROTATE_ROWS(name, colour, method)                                                                      \
    __attribute__((flatten)) void name(const TRotateJob& job, int first, int last)                                     \
    {                                                                                                                  \
        for (int j = first; j < last; ++j)                                                                             \
            RotateRow<colour, method>(job, j);                                                                         \
    }
KORVANE_ROTATE_ROWS(RotateGray0, false, 0)
KORVANE_ROTATE_ROWS(RotateGray1, false, 1)
KORVANE_ROTATE_ROWS(RotateGray2, false, 2)
KORVANE_ROTATE_ROWS(RotateColour0, true, 0)
KORVANE_ROTATE_ROWS(RotateColour1, true, 1)
KORVANE_ROTATE_ROWS(RotateColour2, true, 2)
KORVANE_ROTATE_ROWS(RotateNothing, true, -1)
#undef KORVANE_ROTATE_ROWS

// The precise turn: positions in 32.32 fixed point (64-bit), stepped along
// rows and columns by the sine and cosine in the same precision.  Positions
// are taken to 8.8 (rounded) only for the sampling kernels.
struct TPreciseJob {
    const std::uint8_t* const* src;
    int w, h;
    std::uint8_t* const* dst;
    int dw;
    std::int64_t x0, y0;   // source position of destination pixel (0, 0)
    std::int64_t xdi, ydi; // per destination column
    std::int64_t xdj, ydj; // per destination row
    std::uint8_t bg[3];
};

template <bool Colour, int Method> inline void RotateRowPrecise(const TPreciseJob& job, int j)
{
    std::int64_t X = job.x0 + std::int64_t(j) * job.xdj, Y = job.y0 + std::int64_t(j) * job.ydj;
    const std::int32_t lastX = 256 * (job.w - 1), lastY = 256 * (job.h - 1);
    constexpr std::int64_t half = std::int64_t(1) << 23;
    std::uint8_t* out = job.dst[j];
    for (int i = 0; i < job.dw; ++i, out += 3, X += job.xdi, Y += job.ydi) {
        const std::int32_t sx = std::int32_t((X + half) >> 24), sy = std::int32_t((Y + half) >> 24);
        // the last column and row of the page lie inside it too
        if constexpr (Method >= 0 && Method <= 2) {
            if ((sx == lastX || sy == lastY) && sx >= 0 && sy >= 0 && sx <= lastX && sy <= lastY) {
                qbic::SampleAt<Colour, Method>(job.src, job.w, job.h, sx, sy, out);
                continue;
            }
        }
        SamplePixel<Colour, Method>(job.src, job.w, job.h, sx, sy, job.bg, out);
    }
}

#define KORVANE_PRECISE_ROWS(name, colour, method)                                                                     \
    void name(const TPreciseJob& job, int first, int last)                                                             \
    {                                                                                                                  \
        for (int j = first; j < last; ++j)                                                                             \
            RotateRowPrecise<colour, method>(job, j);                                                                  \
    }
KORVANE_PRECISE_ROWS(PreciseGray0, false, 0)
KORVANE_PRECISE_ROWS(PreciseGray1, false, 1)
KORVANE_PRECISE_ROWS(PreciseGray2, false, 2)
KORVANE_PRECISE_ROWS(PreciseColour0, true, 0)
KORVANE_PRECISE_ROWS(PreciseColour1, true, 1)
KORVANE_PRECISE_ROWS(PreciseColour2, true, 2)
KORVANE_PRECISE_ROWS(PreciseNothing, true, -1)
#undef KORVANE_PRECISE_ROWS

// The bilinear precise turn in blocks, as RotateLinearSpan: positions from
// the 32.32 steps, then the same gather, combine and store passes.  A pixel
// on the page's last column or row (inside for the precise turn, but without
// a right or lower neighbour) is left out of the block and sampled alone.
template <bool Colour>
inline void PreciseLinearSpan(const TPreciseJob& job, int j, int i0, int n, TLinearBlock& blk, std::uint8_t* plane)
{
    constexpr std::int64_t half = std::int64_t(1) << 23;
    std::int64_t X = job.x0 + std::int64_t(j) * job.xdj + std::int64_t(i0) * job.xdi;
    std::int64_t Y = job.y0 + std::int64_t(j) * job.ydj + std::int64_t(i0) * job.ydi;
    const std::uint32_t spanX = std::uint32_t(256 * (job.w - 1)), spanY = std::uint32_t(256 * (job.h - 1));
    bool edge = false;
    for (int k = 0; k < n; ++k, X += job.xdi, Y += job.ydi) {
        const std::int32_t sx = std::int32_t((X + half) >> 24), sy = std::int32_t((Y + half) >> 24);
        const std::uint32_t in = std::uint32_t(sx) < spanX && std::uint32_t(sy) < spanY ? ~0u : 0u;
        edge = edge || (!in && std::uint32_t(sx) <= spanX && std::uint32_t(sy) <= spanY);
        blk.keep[k] = in;
        blk.sx[k] = sx & std::int32_t(in);
        blk.sy[k] = sy & std::int32_t(in);
    }
    LinearGather<Colour>(job.src, n, blk);
    const std::uint32_t bg = Colour ? job.bg[0] | job.bg[1] << 8 | job.bg[2] << 16 : job.bg[2];
    LinearCombine<Colour>(n, bg, blk);
    std::uint8_t* d = job.dst[j] + 3 * i0;
    if constexpr (Colour) {
        for (int k = 0; k + 1 < n; ++k)
            std::memcpy(d + 3 * k, &blk.v[k], 4);
        std::memcpy(d + 3 * (n - 1), &blk.v[n - 1], 3);
    } else {
        for (int k = 0; k < n; ++k)
            plane[k] = std::uint8_t(blk.v[k]);
        GrayFromPlane(plane, d, 0, n);
    }
    if (!edge)
        return;
    X = job.x0 + std::int64_t(j) * job.xdj + std::int64_t(i0) * job.xdi;
    Y = job.y0 + std::int64_t(j) * job.ydj + std::int64_t(i0) * job.ydi;
    for (int k = 0; k < n; ++k, X += job.xdi, Y += job.ydi) {
        const std::int32_t sx = std::int32_t((X + half) >> 24), sy = std::int32_t((Y + half) >> 24);
        if (!blk.keep[k] && std::uint32_t(sx) <= spanX && std::uint32_t(sy) <= spanY)
            qbic::SampleAt<Colour, 0>(job.src, job.w, job.h, sx, sy, d + 3 * k);
    }
}

template <bool Colour> void PreciseLinearRows(const TPreciseJob& job, int first, int last)
{
    TLinearBlock blk{};
    std::uint8_t plane[kLinearBlock];
    for (int j = first; j < last; ++j)
        for (int i0 = 0; i0 < job.dw; i0 += kLinearBlock)
            PreciseLinearSpan<Colour>(job, j, i0, std::min(kLinearBlock, job.dw - i0), blk, plane);
}

using TPreciseRows = void (*)(const TPreciseJob&, int, int);

// Rows built once per tier, as the 8.8 turn's (see Tiered below).
template <TPreciseRows Rows> void TieredPrecise(const TPreciseJob& job, int first, int last)
{
    CpuDispatch([&] { Rows(job, first, last); });
}

TPreciseRows PreciseRowsFor(const TPreciseJob& job, int colourKind, int method)
{
    const bool colour = colourKind != 0;
    // as for the 8.8 blocks: a 2 x 2 page or larger, and on a gray page a
    // gray background
    const bool blocked = job.w >= 2 && job.h >= 2 && (colour || (job.bg[0] == job.bg[2] && job.bg[1] == job.bg[2]));
    switch (method) {
    case 0:
        if (blocked)
            return colour ? TieredPrecise<PreciseLinearRows<true>> : TieredPrecise<PreciseLinearRows<false>>;
        return colour ? TieredPrecise<PreciseColour0> : TieredPrecise<PreciseGray0>;
    case 1:
        return colour ? TieredPrecise<PreciseColour1> : TieredPrecise<PreciseGray1>;
    case 2:
        return colour ? TieredPrecise<PreciseColour2> : TieredPrecise<PreciseGray2>;
    default:
        return TieredPrecise<PreciseNothing>;
    }
}

using TRotateRows = void (*)(const TRotateJob&, int, int);

// Rows built once per tier (see CpuDispatch): Rows is a constant here, so
// its body is inlined into each tier's build.
template <TRotateRows Rows> void Tiered(const TRotateJob& job, int first, int last)
{
    CpuDispatch([&] { Rows(job, first, last); });
}

TRotateRows RotateRowsFor(const TRotateJob& job, int colourKind, int method)
{
    const bool colour = colourKind != 0;
    // The blocked bilinear rows gather from a 2 x 2 page or larger, and on a
    // gray page write one background byte to all three.
    const bool blocked = job.w >= 2 && job.h >= 2 && LinearFits(job.g, job.dw, job.dh) &&
                         (colour || (job.bg[0] == job.bg[2] && job.bg[1] == job.bg[2]));
    switch (method) {
    case 0:
        if (blocked)
            return colour ? Tiered<RotateLinearRows<true>> : Tiered<RotateLinearRows<false>>;
        return colour ? Tiered<RotateColour0> : Tiered<RotateGray0>;
    case 1:
        return colour ? Tiered<RotateColour1> : Tiered<RotateGray1>;
    case 2:
        return colour ? Tiered<RotateColour2> : Tiered<RotateGray2>;
    default:
        return Tiered<RotateNothing>;
    }
}

} // namespace

TPoint RotatePoint(TPoint p, std::int32_t c, std::int32_t s)
{
    return {FixMul64(c, p.x) - FixMul64(s, p.y), FixMul64(s, p.x) + FixMul64(c, p.y)};
}

void FixSinCos(float angle, std::int32_t& c, std::int32_t& s)
{
    const long double r = static_cast<long double>(angle) * 3.14159265358979323846264338327950288L / 180.0L;
    c = Fix(float(std::cos(r)));
    s = Fix(float(std::sin(r)));
}

TRoundGeometry OutputGeometry(int w, int h, float angle)
{
    TRoundGeometry g;
    FixSinCos(angle, g.c, g.s);
    const float inverse = 360.0f - angle;
    FixSinCos(inverse, g.ic, g.is);
    const TPoint corners[4] = {{0, 0}, {256 * w, 0}, {0, 256 * h}, {256 * w, 256 * h}};
    std::int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int k = 0; k < 4; ++k) {
        const TPoint t = RotatePoint(corners[k], g.c, g.s);
        if (k == 0 || t.x < minX)
            minX = t.x;
        if (k == 0 || t.x > maxX)
            maxX = t.x;
        if (k == 0 || t.y < minY)
            minY = t.y;
        if (k == 0 || t.y > maxY)
            maxY = t.y;
    }
    g.offsetX = -minX;
    g.offsetY = -minY;
    g.width = AwayFromZero(maxX) - AwayFromZero(minX);
    g.height = AwayFromZero(maxY) - AwayFromZero(minY);
    return g;
}

TVelDIB RotatePage(const TVelDIB& page, float angle, TColor background, int colourKind, int method,
                   const std::function<void()>& progressMark)
{
    Require24Bit(page, "RotatePage");
    const int w = page.Width(), h = page.Height();
    const TRoundGeometry g = OutputGeometry(w, h, angle);
    // Every row is written below (background where nothing is sampled) once
    // there is a column to mark; only then may the store start unset.
    TVelDIB out = g.width >= 1 ? TVelDIB::BlankForOverwrite(g.width, std::max(1, g.height))
                               : TVelDIB::Blank(1, std::max(1, g.height), 24);
    const int dw = out.Width(), dh = out.Height();
    const auto src = ReadRows(page);
    const auto dst = WriteRows(out);
    const std::size_t pad = std::size_t(out.RowBytes() - 3 * dw);
    TRotateJob job{
        src.data(),
        w,
        h,
        dst.data(),
        dw,
        dh,
        g,
        {std::uint8_t(BlueOf(background)), std::uint8_t(GreenOf(background)), std::uint8_t(RedOf(background))}};
    const TRotateRows rows = RotateRowsFor(job, colourKind, method);
    // The marks are due along the outer loop of columns, which the rows do
    // not have; they are shown as the rows progress, as many of them.
    ParallelRowsMarked(dh, MarkCount(g.width, 16), progressMark, [&](int a, int b) {
        rows(job, a, b);
        for (int j = a; j < b; ++j)
            std::memset(dst[std::size_t(j)] + 3 * dw, 0, pad);
    });
    return out;
}

TPreciseGeometry PreciseGeometry(int w, int h, double angle)
{
    TPreciseGeometry g;
    const double r = angle * 3.14159265358979323846 / 180.0;
    g.c = std::cos(r);
    g.s = std::sin(r);
    // a turn by a multiple of 90 degrees has exact sines
    const double q = angle / 90.0;
    if (std::abs(q - std::round(q)) < 1e-12) {
        const int k = int(((long long)std::llround(q) % 4 + 4) % 4);
        const double cs[4] = {1, 0, -1, 0}, ss[4] = {0, 1, 0, -1};
        g.c = cs[k];
        g.s = ss[k];
    }
    // the bounding box of the turned page, up to a hair of rounding
    const double bw = std::abs(g.c) * w + std::abs(g.s) * h, bh = std::abs(g.s) * w + std::abs(g.c) * h;
    g.width = std::max(1, int(std::ceil(bw - 1e-6)));
    g.height = std::max(1, int(std::ceil(bh - 1e-6)));
    return g;
}

TVelDIB RotatePagePrecise(const TVelDIB& page, double angle, TColor background, int colourKind, int method,
                          const std::function<void()>& progressMark)
{
    Require24Bit(page, "RotatePagePrecise");
    const int w = page.Width(), h = page.Height();
    const TPreciseGeometry g = PreciseGeometry(w, h, angle);
    TVelDIB out = TVelDIB::BlankForOverwrite(g.width, g.height);
    const int dw = out.Width(), dh = out.Height();
    const auto src = ReadRows(page);
    const auto dst = WriteRows(out);
    const std::size_t pad = std::size_t(out.RowBytes() - 3 * dw);
    // Centres map to centres: destination pixel (i, j) is the point
    // (i + 1/2 - W'/2, j + 1/2 - H'/2) from the middle, turned back to the
    // source, where pixel (x, y) has its centre at (x, y).
    const double one = 4294967296.0; // 2^32
    const double u0 = 0.5 - dw / 2.0, v0 = 0.5 - dh / 2.0;
    const double sx0 = g.c * u0 + g.s * v0 + w / 2.0 - 0.5;
    const double sy0 = -g.s * u0 + g.c * v0 + h / 2.0 - 0.5;
    TPreciseJob job{
        src.data(),
        w,
        h,
        dst.data(),
        dw,
        std::llround(sx0 * one),
        std::llround(sy0 * one),
        std::llround(g.c * one),
        std::llround(-g.s * one),
        std::llround(g.s * one),
        std::llround(g.c * one),
        {std::uint8_t(BlueOf(background)), std::uint8_t(GreenOf(background)), std::uint8_t(RedOf(background))}};
    const TPreciseRows rows = PreciseRowsFor(job, colourKind, method);
    ParallelRowsMarked(dh, MarkCount(dw, 16), progressMark, [&](int a, int b) {
        rows(job, a, b);
        for (int j = a; j < b; ++j)
            std::memset(dst[std::size_t(j)] + 3 * dw, 0, pad);
    });
    return out;
}

// ---------------------------------------------------------------------------

float AngleFromLine(float a, bool horizontal)
{
    if (horizontal)
        return 360.0f - a;
    float t = 90.0f - a;
    if (t < 0)
        t = t + 360.0f;
    return t;
}

bool ClassifyManualLine(float a)
{
    const int t = int(std::trunc(a));
    return t > 315 || (135 < t && t < 225) || t < 45;
}

namespace
{

// Dark in a page seen along or across: Along(u, v) reads (u, v) for a
// horizontal trace and (v, u) for a vertical one, so one trace serves both.
struct TDarkView {
    const TVelDIB& page;
    bool swapped;
    int along, across; // sizes along u and v
    bool Dark(int u, int v) const
    {
        const int x = swapped ? v : u, y = swapped ? u : v;
        const std::uint8_t* p = page.ScanLine(y) + 3 * x;
        return LumaRGB(p[2], p[1], p[0]) < 128;
    }
};

// One pass from (u0, v0) towards the end column (exclusive), recording the
// centre of the dark run at each column.  Never leaves the page.
void TracePass(const TDarkView& view, int u0, int v0, int end, int w, std::vector<TPoint>& pts)
{
    const int step = end < u0 ? -1 : 1;
    int cv = v0;
    for (int u = u0; u != end; u += step) {
        if (u < 0 || u >= view.along)
            break;
        const int lo = std::max(0, cv - 2 * w), hi = std::min(view.across - 1, cv + 2 * w);
        std::int64_t n = 0, sum = 0;
        for (int v = lo; v <= hi; ++v)
            if (view.Dark(u, v)) {
                ++n;
                sum += v;
            }
        if (n == 0 || n == 4 * std::int64_t(w) + 1)
            break;
        cv = int(sum / n);
        pts.push_back(view.swapped ? TPoint{cv, u} : TPoint{u, cv});
    }
}

} // namespace

TDetectResult DetectReferenceLine(const TVelDIB& page, TPoint point)
{
    Require24Bit(page, "DetectReferenceLine");
    TDetectResult r;
    const int W = page.Width(), H = page.Height();
    if (W < 21 || H < 21)
        return r;
    const int x = std::clamp(point.x, 10, W - 11), y = std::clamp(point.y, 10, H - 11);
    r.click = {x, y};
    const TDarkView plain{page, false, W, H};
    bool T = false, B = false, L = false, R = false;
    for (int k = -10; k <= 10; ++k) {
        T = T || plain.Dark(x + k, y - 10);
        B = B || plain.Dark(x + k, y + 10);
        L = L || plain.Dark(x - 10, y + k);
        R = R || plain.Dark(x + 10, y + k);
    }
    const bool vertical = T && B, horizontal = L && R;
    if (vertical == horizontal)
        return r;
    r.horizontal = horizontal;

    // In the view's terms u runs along the line and v across it.
    const TDarkView view = horizontal ? plain : TDarkView{page, true, H, W};
    const int u = horizontal ? x : y, v = horizontal ? y : x;
    const int acrossSize = horizontal ? H : W;
    const bool forward = 2 * v < acrossSize; // scan from v - 10 upward in v, else from v + 10 down
    int n1 = 0, n2 = 0, first1 = -1;
    for (int k = 0; k <= 20; ++k) {
        const int vv = forward ? v - 10 + k : v + 10 - k;
        if (view.Dark(u - 10, vv)) {
            if (first1 < 0)
                first1 = vv;
            ++n1;
        }
        if (view.Dark(u + 10, vv))
            ++n2;
    }
    const int w = std::min(n1, n2);
    if (w == 0 || first1 < 0)
        return r; // cannot happen: both probes found dark pixels
    const int h = forward ? w / 2 : -(w / 2);
    const int su = u - 10, sv = first1 + h;
    TracePass(view, su, sv, 0, w, r.points);
    TracePass(view, su, sv, view.along - 1, w, r.points);
    std::stable_sort(r.points.begin(), r.points.end(),
                     [&](const TPoint& a, const TPoint& b) { return horizontal ? a.x < b.x : a.y < b.y; });
    r.code = dcNoTilt;
    const std::size_t n = r.points.size();
    if (n < 2)
        return r;
    r.direction = {r.points[n - 2].x - r.points[0].x, r.points[n - 2].y - r.points[0].y};
    if (r.direction.x == 0 || r.direction.y == 0)
        return r;
    r.code = dcFound;
    r.angle = AngleFromLine(LineAngle({0, 0}, r.direction), horizontal);
    return r;
}

std::vector<TLineSegment> GuideLines(int w, int h, TPoint d)
{
    std::vector<TLineSegment> lines;
    if (d.x == 0 || d.y == 0 || w <= 0 || h <= 0)
        return lines;
    for (int k = 0; k <= (h - 1) / 10; ++k) {
        const std::int64_t e = 10 * k + std::int64_t(w) * d.y / d.x;
        if (0 < e && e < h)
            lines.push_back({{0, 10 * k}, {w - 1, int(e)}});
    }
    for (int k = 0; k <= (w - 1) / 10; ++k) {
        const std::int64_t e = 10 * k + std::int64_t(h) * d.x / d.y;
        if (0 < e && e < w)
            lines.push_back({{10 * k, 0}, {int(e), h - 1}});
    }
    return lines;
}

#include "ops/Exp_Red.h"

#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/QbicKernels.h"
#include "ops/RedPlane.h"
#include "ops/ResizeKernels.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

// The work is done per element (see ResizeKernels.h).  A gray page computes
// only the red byte and copies it into all three; when it is enlarged in
// width the red bytes of each source row are first taken out as a plane, so
// the kernels move one byte per pixel instead of three.
struct TResizeJob {
    std::vector<const std::uint8_t*> src;
    std::vector<std::uint8_t*> dst;
    int w = 0, h = 0, w2 = 0, h2 = 0;
    std::int32_t stepX = 0, stepY = 0;
    bool colour = false, plane = false;
    int sourceElements = 0; // per source row
    resize::THorizontal hor;
};

// The element rows of source rows: the stored rows themselves, or red planes
// kept in `slots` buffers chosen by the row number (rows used together are
// consecutive, so they never share a buffer).  A plane carries its last pixel
// once more and room for whole-vector loads.
class TElementRows
{
public:
    TElementRows(const TResizeJob& job, int slots)
        : job_(job), stride_(job.w + 32), tags_(std::size_t(slots), -1),
          store_(job.plane ? std::size_t(slots) * std::size_t(stride_) : 0)
    {
    }
    const std::uint8_t* Row(int y)
    {
        if (!job_.plane)
            return job_.src[std::size_t(y)];
        const std::size_t k = std::size_t(y) % tags_.size();
        std::uint8_t* p = store_.data() + k * std::size_t(stride_);
        if (tags_[k] != y) {
            tags_[k] = y;
            RedPlaneOfRow(job_.src[std::size_t(y)], p, job_.w);
            p[job_.w] = p[job_.w - 1];
        }
        return p;
    }

private:
    const TResizeJob& job_;
    int stride_;
    std::vector<int> tags_;
    std::vector<std::uint8_t> store_;
};

// Destination row j from its element values: a colour row is written as it
// is computed; a gray row's plane is spread to triples here.
void FinishRow(const TResizeJob& job, const std::uint8_t* values, int j)
{
    if (!job.colour)
        GrayFromPlane(values, job.dst[std::size_t(j)], 0, job.w2);
}

// Bilinear rows: the horizontal step depends only on the source row, so it is
// kept for the two source rows in use (by the parity of the row, as they are
// neighbours) and reused by the destination rows that share them.
void LinearRows(const TResizeJob& job, int first, int last)
{
    const int n = job.hor.n;
    TElementRows rows(job, 2);
    std::vector<std::uint8_t> cache(static_cast<std::size_t>(3 * n));
    int cached[2] = {-1, -1};
    std::uint8_t* values = cache.data() + 2 * n;
    auto horizontal = [&](int y) -> const std::uint8_t* {
        const int k = y & 1;
        std::uint8_t* slot = cache.data() + k * n;
        if (cached[k] != y) {
            cached[k] = y;
            resize::HLinear(rows.Row(y), job.hor, slot);
        }
        return slot;
    };
    for (int j = first; j < last; ++j) {
        const std::int32_t posY = j * job.stepY;
        const int yi = int(std::uint32_t(posY) >> 8), fy = posY & 255;
        const int yb = yi + 1 < job.h ? yi + 1 : yi;
        std::uint8_t* out = job.colour ? job.dst[std::size_t(j)] : values;
        if (job.stepY >= 512) {
            resize::LinearTwoRows(rows.Row(yi), rows.Row(yb), fy, job.hor, out);
        } else {
            const std::uint8_t* top = horizontal(yi);
            const std::uint8_t* bottom = horizontal(yb);
            resize::VLinear(top, bottom, fy, n, out);
        }
        FinishRow(job, out, j);
    }
}

// The first pixel once before the row and the last twice after it: the
// columns that the cubic folds onto at the edges.
void PadPixels(std::uint8_t* v, int elements, int d)
{
    for (int c = 0; c < d; ++c) {
        v[c] = v[d + c];
        v[d + elements + c] = v[d + elements + d + c] = v[elements + c];
    }
}

// The cubic methods are separable in the order they are defined: each column
// of a block is first interpolated vertically (and cut to a byte), then the
// four column results horizontally.  Within one destination row the vertical
// step depends only on the source column, so it is done once per column.
template <bool Clamp> void CubicRows(const TResizeJob& job, int first, int last)
{
    const int ns = job.sourceElements, d = job.hor.d;
    TElementRows rows(job, 4);
    std::vector<std::uint8_t> vert(static_cast<std::size_t>(ns + 3 * d + 32));
    std::vector<std::uint8_t> values(static_cast<std::size_t>(job.hor.n));
    for (int j = first; j < last; ++j) {
        const std::int32_t posY = j * job.stepY;
        const int yi = int(std::uint32_t(posY) >> 8), fy = posY & 255;
        int dy[4];
        qbic::BlockOffsets(yi, job.h, dy);
        const std::uint8_t* r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = rows.Row(yi + dy[k]);
        resize::VCubic(r[0], r[1], r[2], r[3], qbic::kCubicWeights[std::size_t(fy)].data(), ns, vert.data() + d);
        PadPixels(vert.data(), ns, d);
        std::uint8_t* out = job.colour ? job.dst[std::size_t(j)] : values.data();
        resize::HCubic(vert.data(), r[1], r[2], Clamp, job.hor, out);
        FinishRow(job, out, j);
    }
}

void ResizeRows(int method, const TResizeJob& job, int first, int last)
{
    switch (method) {
    case 0:
        LinearRows(job, first, last);
        break;
    case 1:
        CubicRows<false>(job, first, last);
        break;
    case 2:
        CubicRows<true>(job, first, last);
        break;
    default:
        break;
    }
}

// Per destination element: the source element, its right neighbour (folded
// at the last pixel, as both gathers do) and the fraction.
void PlanColumns(TResizeJob& job)
{
    resize::THorizontal& hor = job.hor;
    hor.d = job.plane ? 1 : 3;
    hor.n = job.colour ? 3 * job.w2 : job.w2;
    for (auto* v : {&hor.at, &hor.next, &hor.frac})
        v->resize(std::size_t(hor.n));
    const int channels = job.colour ? 3 : 1;
    const int firstChannel = job.colour ? 0 : 2;
    for (int i = 0; i < job.w2; ++i) {
        const std::int32_t posX = i * job.stepX;
        const int x = int(std::uint32_t(posX) >> 8);
        const int xr = x + 1 < job.w ? x + 1 : x;
        for (int c = 0; c < channels; ++c) {
            const std::size_t e = std::size_t(channels * i + c);
            hor.at[e] = job.plane ? x : 3 * x + firstChannel + c;
            hor.next[e] = job.plane ? xr : 3 * xr + firstChannel + c;
            hor.frac[e] = posX & 255;
        }
    }
    // A plane's buffer has room for loads past its end; a stored row does not.
    const int readable = job.plane ? job.w + 32 : 3 * job.w;
    resize::PlanVectors(hor, job.stepX, readable);
}

} // namespace

TVelDIB ResizePage(const TVelDIB& page, TPageSize size, TResampleMethod method, TColourKind colourKind,
                   const std::function<void()>& progressMark)
{
    const int w2 = size.width, h2 = size.height;
    Require24Bit(page, "ResizePage");
    if (w2 < 1 || h2 < 1)
        throw EVelDIBInvalidDIBPara("ResizePage: Invalid Size");
    // The three methods write every pixel of every row; the padding is set below.
    const bool writesAll = method >= 0 && method <= 2;
    TVelDIB out = writesAll ? TVelDIB::BlankForOverwrite(w2, h2) : TVelDIB::Blank(w2, h2, 24);
    const std::size_t pad = std::size_t(out.RowBytes() - 3 * w2);
    TResizeJob job;
    job.w = page.Width();
    job.h = page.Height();
    job.w2 = w2;
    job.h2 = h2;
    job.stepX = std::int32_t(std::int64_t(job.w) * 256 / w2);
    job.stepY = std::int32_t(std::int64_t(job.h) * 256 / h2);
    job.src = ReadRows(page);
    job.dst = WriteRows(out);
    job.colour = colourKind != 0;
    job.plane = !job.colour && job.stepX <= 256;
    job.sourceElements = job.plane ? job.w : 3 * job.w;
    if (writesAll)
        PlanColumns(job);

    const int step = std::max(1, h2 / 32);
    ParallelRowsMarked(
        h2, (h2 + step - 1) / step, progressMark,
        [&](int a, int b) {
            ResizeRows(method, job, a, b);
            for (int j = a; j < b; ++j)
                std::memset(job.dst[std::size_t(j)] + 3 * w2, 0, pad);
        },
        4);
    return out;
}

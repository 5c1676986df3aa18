#include "ops/Exp_Red.h"

#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/QbicKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

namespace {

// The work is done per element: one byte of a destination row.  For a colour
// page every B, G, R byte is an element; for a gray page only the red byte is
// computed and then copied into all three.
struct TResizeJob {
    std::vector<const std::uint8_t*> src;
    std::vector<std::uint8_t*> dst;
    int w = 0, h = 0, w2 = 0, h2 = 0;
    std::int32_t stepX = 0, stepY = 0;
    int elements = 0;  // per destination row
    // Bilinear: source byte offsets of the left and right column and the
    // fraction, per element.
    std::vector<std::int32_t> o0, o1, f;
    // Cubic: byte offsets of the block's four columns (red byte for a gray
    // page) and the fraction, per destination pixel.
    std::vector<std::int32_t> p0, p1, p2, p3, pf;
};

// Bilinear, horizontal step of one source row: the top (or bottom) values of
// every element, bytes.
KORVANE_ROW_KERNEL void HLinearRow(const std::uint8_t* src, const std::int32_t* o0, const std::int32_t* o1,
                                   const std::int32_t* f, int n, std::uint8_t* out)
{
    for (int k = 0; k < n; ++k)
        out[k] = std::uint8_t((src[o0[k]] * (256 - f[k]) + src[o1[k]] * f[k]) >> 8);
}

// Three bytes (one pixel) into the low bytes of a register, without reading
// past them: source rows may end right after the pixel.
inline std::uint32_t Pixel3(const std::uint8_t* p)
{
    std::uint16_t lo;
    std::memcpy(&lo, p, 2);
    return std::uint32_t(lo) | (std::uint32_t(p[2]) << 16);
}

// The horizontal step of a colour row, one pixel (three channels) at a time;
// left and right give the byte offsets of each pixel's two columns (every
// third element of o0 and o1).
void HLinearColourRow(const std::uint8_t* src, const std::int32_t* left, const std::int32_t* right,
                      const std::int32_t* f, int w2, std::uint8_t* out)
{
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    for (int i = 0; i < w2; ++i, out += 3) {
        const int fx = f[3 * i];
        const __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(Pixel3(src + left[3 * i]))), z);
        const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(Pixel3(src + right[3 * i]))), z);
        const __m128i v = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(short(256 - fx))), _mm_mullo_epi16(b, _mm_set1_epi16(short(fx)))),
            8);
        const std::uint32_t bytes = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, z)));
        std::memcpy(out, &bytes, 3);
    }
#else
    HLinearRow(src, left, right, f, 3 * w2, out);
#endif
}

KORVANE_ROW_KERNEL void VLinearRow(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t fy, int n,
                                   std::uint8_t* out)
{
    for (int k = 0; k < n; ++k)
        out[k] = std::uint8_t((top[k] * (256 - fy) + bottom[k] * fy) >> 8);
}

// Cubic, vertical step over whole source rows (every byte of the row): each
// column of a block interpolated and cut to a byte.
KORVANE_ROW_KERNEL void VCubicRow(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2,
                                  const std::uint8_t* r3, std::int32_t w0, std::int32_t w1, std::int32_t w2,
                                  std::int32_t w3, int n, std::uint8_t* out)
{
    for (int k = 0; k < n; ++k) {
        std::int32_t s = r0[k] * w0 + r1[k] * w1 + r2[k] * w2 + r3[k] * w3;
        s = s < 0 ? 0 : (s > 65535 ? 65535 : s);
        out[k] = std::uint8_t(s >> 8);
    }
}

// Cubic, horizontal step from the vertical results, one destination pixel at
// a time (the channels share offsets and weights); with Clamp the result is
// held within the four central source pixels (rows c1, c2).  Writes the
// stored row directly.
template <bool Colour, bool Clamp>
void HCubicRow(const std::uint8_t* v, const TResizeJob& job, const std::uint8_t* c1, const std::uint8_t* c2,
               std::uint8_t* out)
{
    const std::int32_t *p0 = job.p0.data(), *p1 = job.p1.data(), *p2 = job.p2.data(), *p3 = job.p3.data();
    const std::int32_t* pf = job.pf.data();
    for (int i = 0; i < job.w2; ++i, out += 3) {
        const int* wx = qbic::kCubicWeights[std::size_t(pf[i])].data();
        const int a = p0[i], b = p1[i], c = p2[i], d = p3[i];
        auto one = [&](int ch) {
            int s = qbic::Cub4(v[a + ch], v[b + ch], v[c + ch], v[d + ch], wx);
            if constexpr (Clamp) {
                const int p = c1[b + ch], q = c1[c + ch], t = c2[b + ch], u = c2[c + ch];
                const int hi = std::max(std::max(p, q), std::max(t, u));
                const int lo = std::min(std::min(p, q), std::min(t, u));
                s = s > hi ? hi : (s < lo ? lo : s);
            }
            return std::uint8_t(s);
        };
        if constexpr (Colour) {
#if defined(__SSE2__)
            // The four columns' B, G, R as four short vectors: the same pairing
            // of samples and weights as the vertical step.  v has 4 spare bytes.
            auto col = [&](int o) {
                std::uint32_t t;
                std::memcpy(&t, v + o, 4);
                return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(t)), _mm_setzero_si128());
            };
            auto pair = [](int lo, int hi) {
                return _mm_set1_epi32(int((std::uint32_t(hi) << 16) | (std::uint32_t(lo) & 0xFFFFu)));
            };
            const __m128i s01 = _mm_madd_epi16(_mm_unpacklo_epi16(col(a), col(b)), pair(wx[0], wx[1]));
            const __m128i s23 = _mm_madd_epi16(_mm_unpacklo_epi16(col(c), col(d)), pair(wx[2], wx[3]));
            const __m128i sum = _mm_srai_epi32(_mm_add_epi32(s01, s23), 8);
            __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
            if constexpr (Clamp) {
                const __m128i p = _mm_cvtsi32_si128(int(Pixel3(c1 + b))), q = _mm_cvtsi32_si128(int(Pixel3(c1 + c)));
                const __m128i t = _mm_cvtsi32_si128(int(Pixel3(c2 + b))), u = _mm_cvtsi32_si128(int(Pixel3(c2 + c)));
                const __m128i hi = _mm_max_epu8(_mm_max_epu8(p, q), _mm_max_epu8(t, u));
                const __m128i lo = _mm_min_epu8(_mm_min_epu8(p, q), _mm_min_epu8(t, u));
                bytes = _mm_min_epu8(_mm_max_epu8(bytes, lo), hi);
            }
            const std::uint32_t px = std::uint32_t(_mm_cvtsi128_si32(bytes));
            std::memcpy(out, &px, 3);
#else
            out[0] = one(0);
            out[1] = one(1);
            out[2] = one(2);
#endif
        } else {
            out[0] = out[1] = out[2] = one(0);
        }
    }
}

KORVANE_ROW_KERNEL void SpreadGray(const std::uint8_t* v, int n, std::uint8_t* d)
{
    for (int i = 0; i < n; ++i)
        d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = v[i];
}

// Bilinear rows: the horizontal step depends only on the source row, so it is
// kept for the two source rows in use and reused by the destination rows
// that share them.
// When reducing, each destination row reads two source rows of its own, so
// nothing is shared: each pixel is sampled directly.
void LinearRowsDirect(const TResizeJob& job, bool colour, int first, int last)
{
    for (int j = first; j < last; ++j) {
        const std::int32_t posY = j * job.stepY;
        const int yi = int(std::uint32_t(posY) >> 8), fy = posY & 255;
        const int yb = yi + 1 < job.h ? yi + 1 : yi;
        const std::uint8_t* a = job.src[std::size_t(yi)];
        const std::uint8_t* b = job.src[std::size_t(yb)];
        std::uint8_t* out = job.dst[std::size_t(j)];
        if (colour) {
            for (int i = 0; i < job.w2; ++i, out += 3) {
                const std::size_t k = std::size_t(3 * i);
                const int l = job.o0[k], r = job.o1[k], fx = job.f[k];
                if (r == l + 3) {
                    qbic::LinearColourInside(a + l, b + l, fx, fy, out);
                } else {
                    for (int c = 0; c < 3; ++c)
                        out[c] = std::uint8_t(qbic::Lin(a[l + c], a[r + c], b[l + c], b[r + c], fx, fy));
                }
            }
        } else {
            for (int i = 0; i < job.w2; ++i, out += 3) {
                const int l = job.o0[std::size_t(i)], r = job.o1[std::size_t(i)];
                out[0] = out[1] = out[2] = std::uint8_t(qbic::Lin(a[l], a[r], b[l], b[r], job.f[std::size_t(i)], fy));
            }
        }
    }
}

void LinearRows(const TResizeJob& job, bool colour, int first, int last)
{
    if (job.stepY >= 512) {
        LinearRowsDirect(job, colour, first, last);
        return;
    }
    const int n = job.elements;
    std::vector<std::uint8_t> cache(static_cast<std::size_t>(3 * n));
    int cached[2] = {-1, -1};
    std::uint8_t* slot[2] = {cache.data(), cache.data() + n};
    std::uint8_t* values = cache.data() + 2 * n;
    // The horizontal values of source row y, keeping those of row keep.
    auto horizontal = [&](int y, int keep) -> const std::uint8_t* {
        for (int k = 0; k < 2; ++k)
            if (cached[k] == y)
                return slot[k];
        const int k = cached[0] == keep ? 1 : 0;
        cached[k] = y;
        if (colour)
            HLinearColourRow(job.src[std::size_t(y)], job.o0.data(), job.o1.data(), job.f.data(), job.w2, slot[k]);
        else
            HLinearRow(job.src[std::size_t(y)], job.o0.data(), job.o1.data(), job.f.data(), n, slot[k]);
        return slot[k];
    };
    for (int j = first; j < last; ++j) {
        const std::int32_t posY = j * job.stepY;
        const int yi = int(std::uint32_t(posY) >> 8), fy = posY & 255;
        const int yb = yi + 1 < job.h ? yi + 1 : yi;
        const std::uint8_t* top = horizontal(yi, yb);
        const std::uint8_t* bottom = horizontal(yb, yi);
        if (colour) {
            VLinearRow(top, bottom, fy, n, job.dst[std::size_t(j)]);
        } else {
            VLinearRow(top, bottom, fy, n, values);
            SpreadGray(values, job.w2, job.dst[std::size_t(j)]);
        }
    }
}

// The cubic methods are separable in the order they are defined: each column
// of a block is first interpolated vertically (and cut to a byte), then the
// four column results horizontally.  Within one destination row the vertical
// step depends only on the source column, so it is done once per column.
template <bool Clamp>
void CubicRows(const TResizeJob& job, bool colour, int first, int last)
{
    const int rowBytes = 3 * job.w;
    std::vector<std::uint8_t> vert(static_cast<std::size_t>(rowBytes + 4));
    for (int j = first; j < last; ++j) {
        const std::int32_t posY = j * job.stepY;
        const int yi = int(std::uint32_t(posY) >> 8), fy = posY & 255;
        int dy[4];
        qbic::BlockOffsets(yi, job.h, dy);
        const std::uint8_t* r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = job.src[std::size_t(yi + dy[k])];
        const auto& wy = qbic::kCubicWeights[std::size_t(fy)];
        VCubicRow(r[0], r[1], r[2], r[3], wy[0], wy[1], wy[2], wy[3], rowBytes, vert.data());
        if (colour)
            HCubicRow<true, Clamp>(vert.data(), job, r[1], r[2], job.dst[std::size_t(j)]);
        else
            HCubicRow<false, Clamp>(vert.data(), job, r[1], r[2], job.dst[std::size_t(j)]);
    }
}

void ResizeRows(int method, const TResizeJob& job, bool colour, int first, int last)
{
    switch (method) {
    case 0: LinearRows(job, colour, first, last); break;
    case 1: CubicRows<false>(job, colour, first, last); break;
    case 2: CubicRows<true>(job, colour, first, last); break;
    default: break;
    }
}

} // namespace

TVelDIB ResizePage(const TVelDIB& page, int w2, int h2, int method, int colourKind,
                   const std::function<void()>& progressMark)
{
    Require24Bit(page, "ResizePage");
    if (w2 < 1 || h2 < 1)
        throw EVelDIBInvalidDIBPara("ResizePage: Invalid Size");
    // The three methods write every pixel of every row; the padding is set below.
    const bool writesAll = method >= 0 && method <= 2;
    TVelDIB out = writesAll ? TVelDIB::BlankForOverwrite(w2, h2) : TVelDIB::Blank(w2, h2, 24);
    const std::size_t pad = std::size_t(out.RowBytes() - 3 * w2);
    const bool colour = colourKind != 0;
    TResizeJob job;
    job.w = page.Width();
    job.h = page.Height();
    job.w2 = w2;
    job.h2 = h2;
    job.stepX = std::int32_t(std::int64_t(job.w) * 256 / w2);
    job.stepY = std::int32_t(std::int64_t(job.h) * 256 / h2);
    job.src = ReadRows(page);
    job.dst = WriteRows(out);
    job.elements = colour ? 3 * w2 : w2;
    for (auto* v : {&job.o0, &job.o1, &job.f})
        v->resize(std::size_t(job.elements));
    for (auto* v : {&job.p0, &job.p1, &job.p2, &job.p3, &job.pf})
        v->resize(std::size_t(w2));
    for (int i = 0; i < w2; ++i) {
        const std::int32_t posX = i * job.stepX;
        const int x = int(std::uint32_t(posX) >> 8);
        int dx[4];
        if (method == 0) {
            dx[0] = dx[2] = dx[3] = 0;
            dx[1] = x + 1 < job.w ? 1 : 0;
        } else {
            qbic::BlockOffsets(x, job.w, dx);
        }
        const int first = colour ? 0 : 2;
        job.p0[std::size_t(i)] = 3 * (x + dx[0]) + first;
        job.p1[std::size_t(i)] = 3 * x + first;
        job.p2[std::size_t(i)] = 3 * (x + dx[2]) + first;
        job.p3[std::size_t(i)] = 3 * (x + dx[3]) + first;
        job.pf[std::size_t(i)] = posX & 255;
        for (int ch = 0; ch < 3; ++ch) {
            if (!colour && ch != 2)
                continue;
            const std::size_t k = colour ? std::size_t(3 * i + ch) : std::size_t(i);
            job.o0[k] = 3 * x + ch;
            job.o1[k] = 3 * (x + (method == 0 ? dx[1] : 0)) + ch;
            job.f[k] = posX & 255;
        }
    }

    const int step = std::max(1, h2 / 32);
    for (int j0 = 0; j0 < h2; j0 += step) {
        if (progressMark)
            progressMark();
        const int j1 = std::min(h2, j0 + step);
        ParallelRows(
            j1 - j0,
            [&](int a, int b) {
                ResizeRows(method, job, colour, j0 + a, j0 + b);
                for (int j = j0 + a; j < j0 + b; ++j)
                    std::memset(job.dst[std::size_t(j)] + 3 * w2, 0, pad);
            },
            4);
    }
    return out;
}

TExReThread::TExReThread(const TVelDIB& page, int width, int height, int colourKind, int method, QObject* parent)
    : TPageWorker(page, parent), width_(width), height_(height), colourKind_(colourKind), method_(method)
{
}

TVelDIB TExReThread::Work(const TVelDIB& page, const std::function<void()>& mark)
{
    return ResizePage(page, width_, height_, method_, colourKind_, mark);
}

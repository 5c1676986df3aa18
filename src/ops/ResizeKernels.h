// Row kernels of the resize worker.  A row is seen as a run of elements: on a
// colour page every stored byte (B, G, R) is one, neighbouring pixels lying d =
// 3 elements apart; on an enlarged gray page it is the red plane (one element
// per pixel, d = 1).  Every destination element reads its source element and
// the one a pixel to the right (folded at the last pixel), or for the cubic
// methods the four around it.  On x86-64 the horizontal steps take groups of
// 16 destination elements with byte shuffles when the page is enlarged, and
// 64-element windows with byte permutes (bilinear) or gathered 32-bit words
// (cubic) when it is reduced; every form gives the same bytes as the
// per-element loops, which also finish each row.
#pragma once

#include <cstdint>
#include <vector>

namespace resize
{

// A group of consecutive destination elements, whole pixels: 16 one-element
// pixels or 5 colour pixels (15 elements).  When the step is at most one
// pixel, n output pixels lie within n source pixels, so their sources are
// base + index[k] with index below 16.  The kernels store 16 bytes per group;
// with 15 the last one is garbage that the next group or the tail overwrites.
struct TGroup {
    std::int32_t base = 0;
    alignas(16) std::uint8_t index[16] = {};
    alignas(16) std::uint8_t frac[16] = {};
    // The cubic weights of each element as the pairs (w0, w1) and (w2, w3),
    // laid out for a 16-bit multiply-add.
    alignas(16) std::int16_t w01[32] = {};
    alignas(16) std::int16_t w23[32] = {};
};

// Up to 64 consecutive destination elements, from `first`, of a reduced
// row whose two columns all lie within the 128 source elements from base.
// The kernel stores 64 bytes; those past count are overwritten later.
struct TWindow {
    std::int32_t base = 0, first = 0, count = 0;
    alignas(64) std::uint8_t index[64] = {};
    alignas(64) std::uint8_t frac[64] = {};
};

// A window of a packed block: the elements of the block whose two columns
// lie within the 128 source elements from base, at their own lanes (set in
// lanes) of the block's 64.
struct TPackedWindow {
    std::int32_t base = 0;
    std::uint64_t lanes = 0;
    alignas(64) std::uint8_t index[64] = {};
};

// 64 consecutive destination elements from `first`, put together from the
// packed windows [begin, end): where few elements fall in each window (a
// gray page, one element a pixel) the arithmetic runs once for the whole
// block rather than once a window.
struct TPackedBlock {
    std::int32_t first = 0, begin = 0, end = 0;
    alignas(64) std::uint8_t frac[64] = {};
};

struct THorizontal {
    int d = 3; // elements between neighbouring pixels
    int n = 0; // destination elements per row
    // Per destination element: its source element, the one a pixel to the
    // right (itself at the last pixel), and the fraction.
    std::vector<std::int32_t> at, next, frac;
    // Leading groups that the shuffle kernels may take: their loads of base
    // .. base + d + 15 stay inside the source element row and their 16-byte
    // stores inside the destination row.
    std::vector<TGroup> groups;
    int span = 16; // elements per group
    // Reduced rows, linear step, on processors with 64-byte byte permutes.
    std::vector<TWindow> windows;
    // The same rows as packed blocks, for both source rows at once.
    std::vector<TPackedWindow> packed;
    std::vector<TPackedBlock> blocks;
    // Reduced rows, cubic step, by gathering 32-bit words (d = 3 only): the
    // leading elements whose right neighbour is d further (the word at `at`
    // then holds both in its bytes 0 and 3), and per element the cubic weight
    // pairs (w0, w1), (w2, w3) as 16-bit halves of a 32-bit word.
    int gatherable = 0;
    std::vector<std::int32_t> cubicPair01, cubicPair23;
};

// Fills the vector fields of h (at, next, frac set) for source rows of
// `readable` elements, as far as this processor runs the kernels: groups
// for a step of at most one pixel (256), windows and gathers above it.
void PlanVectors(THorizontal& h, std::int32_t stepX, int readable);

// out[e] = (row[at] * (256 - f) + row[next] * f) >> 8, every element.
void HLinear(const std::uint8_t* row, const THorizontal& h, std::uint8_t* out);

// The bilinear value of every element between rows a and b: HLinear of
// both followed by VLinear, in one pass.
void LinearTwoRows(const std::uint8_t* a, const std::uint8_t* b, int fy, const THorizontal& h, std::uint8_t* out);

// out[k] = (top[k] * (256 - fy) + bottom[k] * fy) >> 8.
void VLinear(const std::uint8_t* top, const std::uint8_t* bottom, int fy, int n, std::uint8_t* out);

// out[k] = the cubic of r0[k] .. r3[k] with weights w, cut to a byte.
void VCubic(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2, const std::uint8_t* r3,
            const int* w, int n, std::uint8_t* out);

// The cubic of the vertical results around each element.  vert holds one
// pixel (d elements) repeated before the row and two after it, so the four
// columns need no folding.  With clamp the result is held within c1 and c2
// (the two central source rows) at at and next.
void HCubic(const std::uint8_t* vert, const std::uint8_t* c1, const std::uint8_t* c2, bool clamp, const THorizontal& h,
            std::uint8_t* out);

} // namespace resize

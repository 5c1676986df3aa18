// Row helpers for operations on the stored rows of 24-bit pixels (B, G, R
// bytes), mostly ones that look only at the red byte and write gray pixels:
// the red bytes of a row as a plane (one byte per pixel), gray triples written
// back from a plane, a 256-entry table applied to a plane, and the two
// conversions to gray.  On x86-64 they move 16, 32 or 64 pixels per step with
// byte shuffles, chosen once by the processor; every form gives the same bytes.
#pragma once

#include <cstdint>

// plane[x] = p[3x + 2] for x in 0..w-1.
void RedPlaneOfRow(const std::uint8_t* p, std::uint8_t* plane, int w);

// Pixels 0..w-1 of the stored row p become gray (77 R + 150 G + 29 B) >> 8.
void LumaGrayRow(std::uint8_t* p, int w);

// Pixels 0..w-1 of the stored row p: blue and green become v = (215 G + 41 B)
// >> 8, red the larger of red and v.
void GrayPlusRedRow(std::uint8_t* p, int w);

// Pixels from..to-1 of the stored row d become gray plane[x].
void GrayFromPlane(const std::uint8_t* plane, std::uint8_t* d, int from, int to);

// Pixels 0..w-1 of d become gray val[x], except those whose red[x] equals keep
// (left as they are).
void GrayFromPlaneUnless(const std::uint8_t* val, const std::uint8_t* red, std::uint8_t keep, std::uint8_t* d, int w);

// Pixels 0..w-1 of the stored row p become gray table[red], except those whose
// red equals keep (left as they are; keep < 0 for none).
void LookUpGrayRow(const std::uint8_t table[256], int keep, std::uint8_t* p, int w);

// out[x] = table[in[x]] for x in 0..w-1 (out may be in).
void LookUpPlane(const std::uint8_t table[256], const std::uint8_t* in, std::uint8_t* out, int w);

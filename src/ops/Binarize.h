// Black and white: adaptive thresholding for text and line art, best after
// NormalizePage.  Pure functions, any thread; uses every core the
// operations may use.
//
// Every method looks at the page's luma.  The stroke width is the commonest
// length of the dark runs (across and down) that Otsu's threshold leaves; the
// local methods work on square blocks of that size, so their window (9 x 9
// blocks) follows the print, and their local thresholds, found per block, are
// spread over the pixels bilinearly.
//   Otsu     one threshold for the page: ink is luma <= t.
//   Sauvola  t = m (1 + 0.34 (s / 128 - 1)), m and s the window's mean and
//            deviation.
//   Wolf     t = 0.5 m + 0.5 M + 0.5 (s / R) (m - M), M the page's darkest
//            level and R the largest deviation of any window.
//   Auto     Wolf's rule on the luma divided by the paper (the blocks' bright
//            level, closed over 3 x 3 blocks and smoothed), never above the
//            paper's level less three times its noise, so a blank page stays
//            blank; a window of one flat level is ink when nearer the page's
//            darkest than its paper, so solid black keeps no holes.  Then
//            the ink components that are not print are dropped (usual: the
//            median over the components, weighed by area): those both
//            blurrier and fainter than the page's print, as show-through and
//            soft stains are (the edge less than half as steep as the usual
//            ink edge, the contrast to the paper under 70 % of the usual
//            ink's), and faint ones with no print within about two stroke
//            widths, as sharper show-through and specks of dirt are (the
//            contrast of the darker half under 85 % of the usual).  Last,
//            the edges of the print are placed again where the luma,
//            smoothed over 3 x 3, lies a quarter of the strokes' depth below
//            the paper around them (paper: the mean of what is not ink
//            nearby; depth: down to the darkest pixel nearby), so bold and
//            thin strokes, dark and pale print, come out alike.  A pale line
//            of print standing apart from darker print goes as show-through
//            would: in luma alone the two look the same.
//
// With keepTones, screentone, halftone pictures and gray shading keep their
// pixels as they are and only text and line art are thresholded.  Tones are
// found by their texture: small compact components (dark dots, or the light
// holes of a dark tone; at most 1/100 of the page's longer side) with at
// least four others of about their size within 1.5 times the distance to the
// nearest, which is what a screen's lattice gives and text does not; the
// tone is the ground such dots span, with every small component in it.  Gray
// shading is a cell three quarters of whose pixels lie between a quarter and
// 85 % of the paper's level; colour is a cell a quarter of whose pixels are
// coloured (as ColouredShare counts them: yellowed paper and its stains are
// not colour).  At the scale of the cells the tones
// then grow into neighbours as rich in mid tones, close gaps of a cell and
// fill small holes, so a picture is kept as one area.
#pragma once

#include "image/VelDIB.h"

#include <cstdint>
#include <vector>

enum class TBinarizeMethod { Auto, Otsu, Sauvola, Wolf };

struct TBinarizeOptions {
    TBinarizeMethod method = TBinarizeMethod::Auto;
    bool keepTones = false;
};

struct TBinarizeResult {
    int strokeWidth = 0;  // pixels, as measured (the block size)
    int window = 0;       // pixels a side of the local methods' window
    int dropped = 0;      // ink components dropped for their soft edges (auto)
    double inkShare = 0;  // share of the page's pixels that became black
    double keptShare = 0; // share kept as they were (keepTones)
};

// The page's ink by the method: width x height bytes, row-major from the top,
// 1 for ink (black), 0 for paper.  Raises EVelDIBBadDIBType for pages that
// are not 24-bit.
std::vector<std::uint8_t> BinarizeMask(const TVelDIB& page, TBinarizeMethod method, TBinarizeResult* info = nullptr);

// The share of the page's pixels that are coloured (channels 40 or more
// apart, in a hue outside the orange to yellow of aged paper and its
// stains), 0 to 1.  A page of colour pictures keeps its colours where
// a mixed page would be made black and white.
double ColouredShare(const TVelDIB& page);

// The pixels keepTones leaves as they are (1), from the page and its ink mask
// (width x height bytes as BinarizeMask gives).
std::vector<std::uint8_t> ToneMask(const TVelDIB& page, const std::uint8_t* ink);

// Makes the page black and white (R = G = B = 0 or 255), except, with
// keepTones, the tones, which keep their pixels.  Raises EVelDIBBadDIBType
// before any change unless the page is 24-bit.
TBinarizeResult BinarizePage(TVelDIB& page, const TBinarizeOptions& options);

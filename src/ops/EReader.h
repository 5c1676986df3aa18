// Pages made for e-reader screens: the page fitted into the screen keeping
// its aspect, reduced with an area or Lanczos method (Reduce.h), padded to
// the screen or not, and optionally mapped to the 16 gray levels of an e-ink
// panel with error diffusion.
#pragma once

#include "image/VelDIB.h"
#include "ops/Reduce.h"

#include <functional>
#include <string>
#include <vector>

struct TEReaderProfile {
    const char* key;   // the word the command line takes, e.g. "kindle-oasis"
    const char* name;  // the device, e.g. "Kindle Oasis"
    int width, height; // the screen in pixels, portrait
};

// The known screens, in the order they are listed.
const std::vector<TEReaderProfile>& EReaderProfiles();
// The profile with this key (case-insensitive), or nullptr.
const TEReaderProfile* FindEReaderProfile(const std::string& key);

enum class TEReaderPad { White, Black, None };

// Where the fitted page lands: the page is reduced (or enlarged) to
// width x height, which keeps its aspect as closely as whole pixels allow and
// fills the screen in one direction; it is placed at (x, y) on a canvas of
// canvasW x canvasH: the screen, centred (the odd pixel going right and
// down), or the page itself with no padding.
struct TEReaderFit {
    int width = 0, height = 0;
    int x = 0, y = 0;
    int canvasW = 0, canvasH = 0;
};
TEReaderFit FitToScreen(int pageW, int pageH, int screenW, int screenH, TEReaderPad pad);

struct TEReaderParams {
    int width = 1264, height = 1680; // the screen
    TReduceMethod method = TReduceMethod::Area;
    bool gray16 = false;
    TEReaderPad pad = TEReaderPad::White;
};

// The page for the screen.  colourKind as in Reduce.h; with gray16 a colour
// page is first seen through its luma.  The result is 24 bits; with gray16
// every pixel is one of the gray levels 0, 17, 34, ..., 255.  Throws
// EVelDIBInvalidDIBPara for a screen size below 1 or above 16384.  Runs on
// the calling thread; progressMark as in ReducePage.
TVelDIB EReaderPage(const TVelDIB& page, const TEReaderParams& p, int colourKind,
                    const std::function<void()>& progressMark = {});

// Maps a 24-bit page to the gray levels 17 k (k = 0..15) in place, with
// Floyd-Steinberg error diffusion (7/16 ahead, 3/16, 5/16, 1/16 on the next
// row), serpentine: even rows left to right, odd rows right to left.  Each
// pixel's value (its red byte, or its luma when colourKind is 1) plus the
// error it received is cut to 0..255 and replaced by the nearest level; the
// difference is passed on.  Errors are kept in 1/16 units and added rounded
// to nearest, so the result is the same on every machine.
void DitherGray16(TVelDIB& page, int colourKind);

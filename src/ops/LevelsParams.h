// The four parameters of the levels pass, kept by the main window for the
// whole run and filled from the settings at start.
#pragma once

#include <string_view>

// The tone reduction of the levels pass, as GrayLevel holds it.  The settings
// file and the command line name them "S16", "D16" and "256".
enum TGrayLevelMode : int { glSimple16 = 0, glDiffused16 = 1, gl256 = 2 };

struct TLevelsParams {
    int WhiteLimit = 255;  // red values above it become white (0..255)
    int BlackLimit = 0;    // red values at or below it become black (0..255, below WhiteLimit)
    int Ganma = 130;       // gamma x 100, 10..300; 100 = no gamma step
    int GrayLevel = gl256; // a TGrayLevelMode
    friend bool operator==(const TLevelsParams&, const TLevelsParams&) = default;
};

// "S16", "D16" or "256" (anything but the first two modes is 256 levels).
constexpr const char* GrayLevelName(int mode)
{
    return mode == glSimple16 ? "S16" : mode == glDiffused16 ? "D16" : "256";
}

// The mode of an exact name; false (mode unchanged) for any other text.
constexpr bool GrayLevelFromName(std::string_view name, int& mode)
{
    for (const int m : {glSimple16, glDiffused16, gl256})
        if (name == GrayLevelName(m)) {
            mode = m;
            return true;
        }
    return false;
}

// The four parameters of the levels pass, kept by the main window for the
// whole run and filled from the settings at start.
#pragma once

struct TLevelsParams {
    int WhiteLimit = 255;  // red values above it become white (0..255)
    int BlackLimit = 0;    // red values at or below it become black (0..255, below WhiteLimit)
    int Ganma = 130;       // gamma x 100, 10..300; 100 = no gamma step
    int GrayLevel = 2;     // 0 = 16 levels simple, 1 = 16 levels diffused, 2 = 256 levels
    friend bool operator==(const TLevelsParams&, const TLevelsParams&) = default;
};

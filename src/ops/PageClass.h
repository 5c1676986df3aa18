// The classification of the current page as the main window keeps it, handed
// to and returned from the page operations that change it.
#pragma once

struct TPageClass {
    bool ColourPage = true;  // false: a black-and-white (gray) page
    int BitsNeeded = 24;     // 4, 8 or 24
    friend bool operator==(const TPageClass&, const TPageClass&) = default;
};

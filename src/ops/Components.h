// Connected components of a two-valued plane, found from its runs: the ink
// of a thresholded page is held as a few runs a row, so labelling runs is far
// cheaper than labelling pixels.  Pure functions, any thread.
#pragma once

#include <cstdint>
#include <vector>

struct TPixelRun {
    int x0 = 0; // first pixel
    int x1 = 0; // one past the last
    int label = 0;
};

struct TComponent {
    int left = 0, top = 0, right = 0, bottom = 0; // bounding box, right and bottom exclusive
    std::int64_t area = 0;
    double sumX = 0, sumY = 0; // of the pixel centres, for the centroid
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    double CentreX() const { return sumX / double(area); }
    double CentreY() const { return sumY / double(area); }
};

struct TComponents {
    int width = 0;
    int height = 0;
    std::vector<int> rowStart; // runs of row y: runs[rowStart[y] .. rowStart[y + 1])
    std::vector<TPixelRun> runs;
    std::vector<TComponent> comps; // indexed by the runs' labels
};

// The components of the pixels of `plane` (width x height bytes, row-major,
// each 0 or 1) that equal `value`, joined across corners when eightConnected, else only
// across sides.  Labels are numbered in the order the components' first
// runs appear (top to bottom, left to right).
TComponents LabelComponents(const std::uint8_t* plane, int width, int height, std::uint8_t value, bool eightConnected);

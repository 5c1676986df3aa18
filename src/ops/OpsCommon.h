// Internal helpers of the page operations.
#pragma once

#include "image/VelDIB.h"

#include <cstdint>
#include <vector>

// The page must be 24 bits per pixel; otherwise EVelDIBBadDIBType with the
// operation's name, before anything is changed.
void Require24Bit(const TVelDIB& page, const char* operation);

// Row pointers of a page, top row first.  The writable form makes the store
// private once, on the calling thread, so worker threads only write through
// the pointers.
std::vector<const std::uint8_t*> ReadRows(const TVelDIB& page);
std::vector<std::uint8_t*> WriteRows(TVelDIB& page);

// Calls fn(y) for every row y in [first, last), in the order the rows lie in
// memory: a bottom-up store (the usual one) keeps the top row last.  Walking
// up the addresses lets the processor fetch ahead; walking down them takes
// about twice as long over a page.  Only for loops whose rows are independent.
template <class Row, class Fn> void ForRowsInMemoryOrder(const std::vector<Row*>& rows, int first, int last, Fn&& fn)
{
    if (rows.size() > 1 && rows[1] < rows[0]) {
        for (int y = last - 1; y >= first; --y)
            fn(y);
    } else {
        for (int y = first; y < last; ++y)
            fn(y);
    }
}

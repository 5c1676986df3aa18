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

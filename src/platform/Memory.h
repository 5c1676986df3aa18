// What the system can still give the program.
#pragma once

#include <cstdint>

// Memory the system can still give without failing (free and reclaimable RAM
// and free swap), or -1 when unknown.  The kernel grants more than this on
// paper and then ends the program when it touches the pages, so large stores
// are refused beforehand with a message instead.
std::int64_t AvailableMemoryBytes();

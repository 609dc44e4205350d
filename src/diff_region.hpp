// One difference region, as run control finds it and the listing shows it.
#pragma once

#include <cstdint>

struct DiffRegion {
    std::uint64_t offset = 0;  // of the first differing byte, the same in both files
    std::uint64_t size = 0;    // first through last differing byte, at least 1
};

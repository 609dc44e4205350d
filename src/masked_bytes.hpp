// Which pairs a mask takes as equal: every pair whose changed side's file offset lies in
// one of the stretches the run was given (--ignore), whatever its bytes are.
#pragma once

#include <cstdint>
#include <vector>

#include "settings.hpp"

/// Whether the pair at `changed_offset`, an offset in the changed file (the skip
/// included), lies under one of `masks`: it is then equal.
inline bool pair_masked(const std::vector<ByteMask>& masks, std::uint64_t changed_offset) {
    for (const ByteMask& mask : masks) {
        if (changed_offset >= mask.offset && changed_offset - mask.offset < mask.length) {
            return true;
        }
    }
    return false;
}

/// Whether any of `masks` lies over part of the changed file's [from, to).
inline bool masks_meet(const std::vector<ByteMask>& masks, std::uint64_t from, std::uint64_t to) {
    for (const ByteMask& mask : masks) {
        if (mask.length > 0 && mask.offset < to &&
            (from <= mask.offset || from - mask.offset < mask.length)) {
            return true;
        }
    }
    return false;
}

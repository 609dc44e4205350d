// The CRC-32 of zip, gzip and PNG (reflected, polynomial 0xEDB88320), as a BPS patch
// carries it for its source, its target and itself.
#pragma once

#include <cstddef>
#include <cstdint>

/// The CRC of bytes read so far (`crc`, 0 before the first) and then `n` more.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::size_t n);

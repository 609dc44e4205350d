/*
 * Computes a running CRC-32 from lookup tables built at compile time. On a little-endian machine
 * the update takes eight bytes per step and finishes the tail byte by byte; elsewhere the byte
 * loop does it all. Both loops give the same value, so data may be cut into calls anywhere.
 */
#include "patch/crc32.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace {

// Eight tables, so that eight bytes are taken in at each step, not one (slicing by 8).
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
        }
        tables[0][byte] = crc;
    }
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        for (std::size_t slice = 1; slice < 8; ++slice) {
            std::uint32_t before = tables[slice - 1][byte];
            // Entry [slice][b] is the state after byte b and then slice zero bytes, so the first
            // of eight bytes, with seven behind it, uses table 7.
            tables[slice][byte] = (before >> 8) ^ tables[0][before & 0xFFU];
        }
    }
    return tables;
}

constexpr Tables TABLES = make_tables();

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::size_t n) {
    // Undoes the inversion of the previous call's result, so that a chain of calls resumes the
    // same state.
    crc = ~crc;
    while (std::endian::native == std::endian::little && n >= 8) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + 4, 4);
        low ^= crc;  // the tables are for a little-endian machine's loads
        crc = TABLES[7][low & 0xFFU] ^ TABLES[6][(low >> 8) & 0xFFU] ^
              TABLES[5][(low >> 16) & 0xFFU] ^ TABLES[4][low >> 24] ^ TABLES[3][high & 0xFFU] ^
              TABLES[2][(high >> 8) & 0xFFU] ^ TABLES[1][(high >> 16) & 0xFFU] ^
              TABLES[0][high >> 24];
        bytes += 8;
        n -= 8;
    }
    while (n-- > 0) {
        crc = (crc >> 8) ^ TABLES[0][(crc ^ *bytes++) & 0xFFU];
    }
    return ~crc;
}

#pragma once
// CRC-32C (Castagnoli polynomial, reflected 0x82F63B78), the checksum of check.dat's trailer.
// Check value: crc32c of "123456789" is 0xE3069283.
#include <cstdint>
#include <span>

namespace norv {

// Continues a checksum over more bytes: crc32c(b, crc32c(a)) is the checksum of a then b.
std::uint32_t crc32c(std::span<const unsigned char> bytes, std::uint32_t crc = 0);

}  // namespace norv

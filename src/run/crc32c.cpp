/*
 * Computes a checksum eight bytes at a time from tables built at compile time, then finishes the
 * last zero to seven bytes singly through table 0.
 */
#include "run/crc32c.h"

#include <array>

namespace norv {

namespace {

// Slicing by 8: table k advances a byte that stands k bytes before the end of the word.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_tables() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[0][i] = c;
  }
  // Each table extends the previous one by one more zero byte, so table 0 has to be complete
  // first.
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xffu];
  return t;
}

constexpr auto kTables = make_tables();

}  // namespace

std::uint32_t crc32c(std::span<const unsigned char> bytes, std::uint32_t crc) {
  // Undoes the inversion made on return, which lets a previous result be passed in to continue.
  std::uint32_t c = ~crc;
  const unsigned char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    // Shifts fix the byte order whatever the machine's own.
    const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                  std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    c = kTables[7][lo & 0xffu] ^ kTables[6][(lo >> 8) & 0xffu] ^ kTables[5][(lo >> 16) & 0xffu] ^
        kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
        kTables[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xffu];
  return ~c;
}

}  // namespace norv

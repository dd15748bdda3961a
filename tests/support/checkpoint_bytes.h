#pragma once
// check.dat byte by byte, for the tests that look into a checkpoint or damage one: its
// records are framed by their length (a 4-byte little-endian count before and after each),
// its numbers little-endian, and the trailer's checksum covers everything before its last 8
// bytes. The bytes may be held in a std::string or a vector of unsigned char.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "run/crc32c.h"

namespace norv_test {

template <class Bytes>
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

template <class Bytes>
std::int32_t i32_at(const Bytes& b, std::size_t at) {
  return static_cast<std::int32_t>(u32_at(b, at));
}

template <class Bytes>
double f64_at(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return std::bit_cast<double>(v);
}

template <class Bytes>
void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i)
    b[at + i] = static_cast<typename Bytes::value_type>((v >> (8 * i)) & 0xffu);
}

template <class Bytes>
void set_f64(Bytes& b, std::size_t at, double d) {
  const auto v = std::bit_cast<std::uint64_t>(d);
  for (std::size_t i = 0; i < 8; ++i)
    b[at + i] = static_cast<typename Bytes::value_type>((v >> (8 * i)) & 0xffu);
}

// The trailer's checksum made right again after a test changed bytes before it, so that what
// is refused is the changed field itself.
template <class Bytes>
void reseal(Bytes& b) {
  const std::size_t crc_at = b.size() - 8;
  set_u32(b, crc_at,
          norv::crc32c(std::span<const unsigned char>(
              reinterpret_cast<const unsigned char*>(b.data()), crc_at)));
}

// The bytes of record n (from 1) of a checkpoint file, without its frame; "" when the file
// is shorter.
inline std::string checkpoint_record(const std::string& bytes, int n) {
  std::size_t at = 0;
  for (int r = 1; at + 4 <= bytes.size(); ++r) {
    const std::size_t len = u32_at(bytes, at);
    if (at + 4 + len > bytes.size()) return "";
    if (r == n) return bytes.substr(at + 4, len);
    at += 8 + len;
  }
  return "";
}

}  // namespace norv_test

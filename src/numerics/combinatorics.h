/*
 * Factorials and binomial coefficients in 32-bit integers, for single values or element by element
 * over spans, returning new vectors.
 */
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace norv {

std::int32_t factorial0(std::int32_t n);
std::vector<std::int32_t> factorial1(std::span<const std::int32_t> v);
std::int32_t nchoosek0(std::int32_t n, std::int32_t k);
std::vector<std::int32_t> nchoosek1(std::span<const std::int32_t> n,
                                    std::span<const std::int32_t> k);

}  // namespace norv

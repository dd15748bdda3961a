#include "numerics/rng.h"

#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

namespace norv {

namespace {

constexpr std::int32_t kModulus = 2147483647;  // 2^31 - 1

std::int64_t system_calendar_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

int system_utc_second_of_day() {
  std::int64_t t = static_cast<std::int64_t>(std::time(nullptr));
  std::int64_t s = t % 86400;
  if (s < 0) s += 86400;
  return static_cast<int>(s);
}

// Single-precision draw: the state times 2^-31, rounded once to the nearest float. The
// product is exact in double, so the only rounding is the conversion.
float single_draw(Rng& rng) {
  return static_cast<float>(static_cast<double>(rng.step()) * 0x1p-31);
}

double double_draw(Rng& rng) {
  return static_cast<double>(rng.step()) / kModulus;
}

}  // namespace

Rng::Clock Rng::system_clock() {
  return {system_calendar_seconds, system_utc_second_of_day};
}

Rng::Rng() : clock_(system_clock()) {}

Rng::Rng(Clock clock) : clock_(std::move(clock)) {}

std::int32_t park_miller_step(std::int32_t x) {
  // Schrage: 16807 x mod m without overflow, with m = 16807 * 127773 + 2836.
  const std::int32_t hi = x / 127773;
  const std::int32_t lo = x % 127773;
  std::int32_t next = 16807 * lo - 2836 * hi;
  if (next <= 0) next += kModulus;
  return next;
}

std::int32_t Rng::step() {
  if (!seeded_) {
    // Lazy seed from the calendar time (with a seed, the seed itself): the wrapped 32-bit
    // product, low 31 bits kept.
    const std::int64_t t = has_seed_                 ? static_cast<std::int64_t>(seed_)
                           : clock_.calendar_seconds ? clock_.calendar_seconds()
                                                     : system_calendar_seconds();
    const std::uint32_t base = static_cast<std::uint32_t>(t + init_count_);
    const std::uint32_t mixed = base * 16807u + 1u;
    std::int32_t seed = static_cast<std::int32_t>(mixed & 0x7fffffffu);
    if (seed == 0 || seed == kModulus) seed = 1;
    x_ = seed;
    ++init_count_;
    seeded_ = true;
  }
  x_ = park_miller_step(x_);
  return x_;
}

void runif0d(Rng& rng, double& out) {
  out = double_draw(rng);
}

double runif0d(Rng& rng) {
  return double_draw(rng);
}

void runif1d(Rng& rng, std::span<double> out) {
  for (double& v : out) v = double_draw(rng);
}

void runif2d(Rng& rng, std::span<double> out) {
  runif1d(rng, out);
}

void runif0s(Rng& rng, float& out) {
  out = single_draw(rng);
}

void runif1s(Rng& rng, std::span<float> out) {
  for (float& v : out) v = single_draw(rng);
}

void runif2s(Rng& rng, std::span<float> out) {
  runif1s(rng, out);
}

void Rng::seed_with(std::uint64_t seed, bool from_clock) {
  has_seed_ = true;
  from_clock_ = from_clock;
  seed_ = seed;
  setseeds_ = 0;
  seeded_ = false;
  init_count_ = 0;
}

Rng::Snapshot Rng::snapshot() const {
  return {x_, init_count_, seeded_, has_seed_, from_clock_, seed_, setseeds_};
}

void Rng::restore(const Snapshot& s) {
  x_ = s.x;
  init_count_ = s.init_count;
  seeded_ = s.seeded;
  has_seed_ = s.has_seed;
  from_clock_ = s.from_clock;
  seed_ = s.seed;
  setseeds_ = s.setseeds;
}

void setseed(Rng& rng) {
  int count = 0;
  if (rng.has_seed_ && rng.setseeds_ == 0) {
    count = static_cast<int>(rng.seed_ % 86400u);
  } else if (rng.has_seed_) {
    // A count from the stream: the draws stay a function of the seed alone.
    count = static_cast<int>(double_draw(rng) * 86400.0);
  } else {
    count =
        rng.clock_.utc_second_of_day ? rng.clock_.utc_second_of_day() : system_utc_second_of_day();
  }
  if (rng.has_seed_) ++rng.setseeds_;
  int n = count % 40000;
  if (n < 0) n += 40000;
  for (int i = 0; i < n; ++i) (void)single_draw(rng);
}

void randint(Rng& rng, std::span<std::int32_t> k) {
  const std::size_t n = k.size();
  if (n == 0) return;
  std::vector<float> u(n);
  runif1s(rng, u);
  const double dn = static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A single-precision draw can round to exactly 1.0; that maps to n, not n + 1.
    double idx = std::floor(dn * static_cast<double>(u[i])) + 1.0;
    if (idx > dn) idx = dn;
    k[i] = static_cast<std::int32_t>(idx);
  }
}

}  // namespace norv

#pragma once
// The uniform stream: Park-Miller minimal standard generator (x <- 16807 x mod 2^31-1,
// by Schrage's decomposition), seeded lazily from the calendar time on the first draw.
#include <cstdint>
#include <functional>
#include <span>

namespace norv {

class Rng {
 public:
  // Where a stream without a seed takes its time: the calendar time (seconds since
  // 1970-01-01 UTC) of its lazy seed, and the second of the day counted from midnight UTC
  // of its setseed.
  struct Clock {
    std::function<std::int64_t()> calendar_seconds;
    std::function<int()> utc_second_of_day;
  };
  // The system's clock.
  static Clock system_clock();

  Rng();
  explicit Rng(Clock clock);

  // One generator step (seeds first when not yet seeded); returns the new state.
  std::int32_t step();

  bool seeded() const { return seeded_; }
  std::int32_t state() const { return x_; }

  // A stream from a seed instead of the clock's time at the first draw: the lazy seed is
  // the seed itself (a run with seed s draws what a run started at calendar second s
  // draws), the first setseed advances by s mod 86400 draws (that second of the day), and
  // later setseeds (each annealing's start) take their count from the stream, so that the
  // draws are a function of the seed alone: a run seeded from the clock repeats exactly with
  // --seed s. from_clock only records where the seed came from.
  void seed_with(std::uint64_t seed, bool from_clock);
  bool has_seed() const { return has_seed_; }
  std::uint64_t seed() const { return seed_; }
  bool seed_from_clock() const { return from_clock_; }

  // Everything that decides the draws to come, to be saved beside a checkpoint (a stream
  // at the state x is restored from {.x = x, .seeded = true}).
  struct Snapshot {
    std::int32_t x = 0;
    std::int32_t init_count = 0;
    bool seeded = false;
    bool has_seed = false;
    bool from_clock = false;
    std::uint64_t seed = 0;
    std::int32_t setseeds = 0;
  };
  Snapshot snapshot() const;
  void restore(const Snapshot& s);

 private:
  friend void setseed(Rng& rng);
  Clock clock_;
  std::int32_t x_ = 0;
  std::int32_t init_count_ = 0;
  bool seeded_ = false;
  bool has_seed_ = false;
  bool from_clock_ = false;
  std::uint64_t seed_ = 0;
  std::int32_t setseeds_ = 0;  // setseed calls since the seed was set
};

// Pure generator step on a state in 1..2^31-2.
std::int32_t park_miller_step(std::int32_t x);

void runif0d(Rng& rng, double& out);
double runif0d(Rng& rng);
void runif1d(Rng& rng, std::span<double> out);
// The program draws with runif0d and runif1d (randint with runif1s, setseed by single-precision
// steps); the other members are kept for the library's surface.
void runif2d(Rng& rng, std::span<double> out);  // a matrix in storage order
void runif0s(Rng& rng, float& out);
void runif1s(Rng& rng, std::span<float> out);
void runif2s(Rng& rng, std::span<float> out);

// Advances the stream by (second of the day mod 40000) single-precision draws (with a seed,
// see Rng::seed_with).
void setseed(Rng& rng);
// Fills k with draws uniform on 1..size(k).
void randint(Rng& rng, std::span<std::int32_t> k);

}  // namespace norv

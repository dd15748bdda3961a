#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "estimation/simann.h"
#include "numerics/rng.h"
#include "support/numbers.h"

namespace norv {
namespace {

TEST(Exprep, CapsAndFloor) {
  // The cap 3.69e75 is about e^174, so the result levels off near the last uncapped value instead
  // of growing towards overflow. At the other end, -180 still gives the true exponential and -181
  // gives exactly zero.
  EXPECT_EQ(exprep(175.0), 3.69e75);
  EXPECT_EQ(exprep(-181.0), 0.0);
  EXPECT_DOUBLE_EQ(exprep(174.0), std::exp(174.0));
  EXPECT_DOUBLE_EQ(exprep(-180.0), std::exp(-180.0));
  EXPECT_DOUBLE_EQ(exprep(1.0), std::exp(1.0));
}

// ---- the annealer ----

// What the annealer reports, counted; no file is involved.
struct SaRecorder : SaObserver {
  int not_positive = 0, outside = 0, initial = 0, limit = 0, below_stop = 0, converged = 0;
  int stages = 0;
  std::vector<SaState> saves;
  void sa_temperature_not_positive() override { ++not_positive; }
  void sa_start_outside_box() override { ++outside; }
  void sa_initial(std::span<const double>, double) override { ++initial; }
  void sa_evaluation_limit() override { ++limit; }
  ObserverReply sa_stage_end(double, std::span<const double>, std::span<const double>, double,
                             const SaStageCounts&) override {
    ++stages;
    return ObserverReply::proceed;
  }
  void sa_below_stop_value() override { ++below_stop; }
  void sa_converged() override { ++converged; }
  void sa_save_point(const SaState& s) override { saves.push_back(s); }
};

// A deterministic stream: fixed state, and a fixed clock (which the annealer never reads).
Rng fixed_stream(int second_of_day = 7) {
  Rng rng({[] { return std::int64_t{1000000}; }, [second_of_day] { return second_of_day; }});
  rng.restore({.x = 123457, .seeded = true});
  return rng;
}

// Options over the box [lb, ub] with the step factors vmf, ns x nt trials per coordinate and
// stage, the other fields at their defaults.
SaOptions over_box(const std::vector<double>& lb, const std::vector<double>& ub,
                   const std::vector<double>& vmf, int ns, int nt, int maxevl = 100000) {
  SaOptions o;
  o.ns = ns;
  o.nt = nt;
  o.maxevl = maxevl;
  o.lb = lb;
  o.ub = ub;
  o.vmfactor = vmf;
  return o;
}

class Annealer : public ::testing::Test {
 protected:
  // A bowl with its minimum 2.0 at (0.5, -1.0), inside the box [-2, 2]^2.
  Objective f = [this](std::span<const double> b) {
    ++evaluations;
    return 2.0 + (b[0] - 0.5) * (b[0] - 0.5) + 2.0 * (b[1] + 1.0) * (b[1] + 1.0);
  };
  void run(std::vector<double> start, double t, int maxevl = 100000, double dfpstop = -1e50) {
    SaOptions o = over_box(lb, ub, vmf, 5, 5, maxevl);
    o.dfpstop = dfpstop;
    res = sa(f, {start, t}, o, rng, seen);
  }
  std::vector<double> lb{-2.0, -2.0}, ub{2.0, 2.0}, vmf{2.0, 2.0};
  SaResult res;
  int evaluations = 0;
  Rng rng = fixed_stream();
  SaRecorder seen;
};

TEST_F(Annealer, NonPositiveTemperatureReturnsWithoutEvaluating) {
  run({0.0, 0.0}, 0.0);
  EXPECT_EQ(res.status, SaStatus::temperature_not_positive);
  EXPECT_EQ(evaluations, 0);
  EXPECT_FALSE(res.fbest.has_value());
  EXPECT_EQ(res.xbest, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(seen.not_positive, 1);
  EXPECT_EQ(seen.initial, 0);
}

TEST_F(Annealer, StartOutsideTheBoxReturnsWithoutEvaluating) {
  run({0.0, 2.5}, 1.0);
  EXPECT_EQ(res.status, SaStatus::start_outside_box);
  EXPECT_EQ(evaluations, 0);
  EXPECT_FALSE(res.fbest.has_value());
  EXPECT_EQ(res.xbest, (std::vector<double>{0.0, 2.5}));
  EXPECT_EQ(seen.outside, 1);
  EXPECT_EQ(seen.initial, 0);
}

TEST_F(Annealer, StartOnABoundFindsTheMinimum) {
  run({-2.0, 2.0}, 1.0);
  EXPECT_EQ(res.status, SaStatus::converged);
  EXPECT_NEAR(res.xbest[0], 0.5, 0.1);
  EXPECT_NEAR(res.xbest[1], -1.0, 0.1);
  ASSERT_TRUE(res.fbest.has_value());
  EXPECT_EQ(*res.fbest, f(res.xbest));
  EXPECT_EQ(res.x, res.xbest);
  EXPECT_LT(*res.fbest, 2.01);
  // Normal termination needs at least four stages of 5 * 5 * 2 trials each.
  EXPECT_GE(res.nevals, 1 + 4 * 50);
  EXPECT_EQ(res.nevals, evaluations - 1);
  EXPECT_EQ(seen.initial, 1);
  EXPECT_EQ(seen.converged, 1);
  EXPECT_EQ(res.nevals, 1 + 50 * seen.stages);
  EXPECT_EQ(res.stages, seen.stages);
  // A save point after every cooling, at the halved temperature and the best point then.
  ASSERT_EQ(seen.saves.size(), static_cast<std::size_t>(seen.stages - 1));
  for (std::size_t k = 0; k < seen.saves.size(); ++k)
    EXPECT_EQ(seen.saves[k].t, std::ldexp(1.0, -static_cast<int>(k + 1)));
  EXPECT_EQ(res.t, seen.saves.back().t);
  EXPECT_LT(res.t, 1.0);
}

TEST_F(Annealer, EvaluationLimitStopsWithTheBestValueSoFar) {
  run({1.5, 1.5}, 1.0, 30);
  EXPECT_EQ(res.status, SaStatus::evaluation_limit);
  EXPECT_EQ(res.nevals, 30);
  EXPECT_EQ(evaluations, 30);
  ASSERT_TRUE(res.fbest.has_value());
  EXPECT_EQ(*res.fbest, f(res.xbest));
  EXPECT_EQ(seen.limit, 1);
  EXPECT_EQ(seen.converged, 0);
}

TEST_F(Annealer, StopValueEndsAtTheFirstStageBelowIt) {
  run({1.5, 1.5}, 1.0, 100000, 2.5);
  EXPECT_EQ(res.status, SaStatus::below_stop_value);
  EXPECT_LT(*res.fbest, 2.5);
  EXPECT_EQ(seen.below_stop, 1);
  EXPECT_EQ(res.nevals, 1 + 50);  // one stage
  EXPECT_TRUE(seen.saves.empty());
}

TEST_F(Annealer, TheStreamIsTakenAsItIsWhateverTheClockSays) {
  // Two searches from the same generator state, the clock at different seconds of the day:
  // the same draws, the same search.
  std::vector<std::int32_t> ends;
  std::vector<std::vector<double>> bests;
  for (const int second : {7, 321}) {
    Rng r = fixed_stream(second);
    const std::vector<double> start{1.5, 1.5};
    const SaOptions o = over_box(lb, ub, vmf, 2, 2, 40);
    SaRecorder quiet;
    const SaResult res = sa(f, {start, 1.0}, o, r, quiet);
    ends.push_back(r.state());
    bests.push_back(res.xbest);
  }
  EXPECT_EQ(ends[0], ends[1]);
  EXPECT_EQ(bests[0], bests[1]);
}

TEST_F(Annealer, ASavedCourseGoesOnAsTheUninterruptedSearch) {
  // The whole search, then again from each of its save points with the stream as it was
  // there: the same end, bit for bit.
  struct Keeper : SaRecorder {
    std::vector<std::int32_t> streams;
    Rng* rng = nullptr;
    void sa_save_point(const SaState& s) override {
      SaRecorder::sa_save_point(s);
      streams.push_back(rng->state());
    }
  } keeper;
  keeper.rng = &rng;
  const SaOptions o = over_box(lb, ub, vmf, 3, 3);
  const std::vector<double> start{1.5, 1.5};
  const SaResult whole = sa(f, {start, 1.0}, o, rng, keeper);
  ASSERT_EQ(whole.status, SaStatus::converged);
  ASSERT_GE(keeper.saves.size(), 2U);
  for (std::size_t k = 0; k < keeper.saves.size(); ++k) {
    const SaState& s = keeper.saves[k];
    ASSERT_TRUE(s.course.has_value());
    Rng again;
    again.restore({.x = keeper.streams[k], .seeded = true});
    SaRecorder quiet;
    const SaResult rest = sa(f, {s.xbest, s.t, &*s.course}, o, again, quiet);
    EXPECT_EQ(rest.status, whole.status) << k;
    EXPECT_EQ(rest.xbest, whole.xbest) << k;
    EXPECT_EQ(rest.fbest, whole.fbest) << k;
    EXPECT_EQ(rest.t, whole.t) << k;
    EXPECT_EQ(rest.nevals, whole.nevals) << k;
    EXPECT_EQ(quiet.initial, 0) << k;  // no first evaluation
  }
}

TEST_F(Annealer, InvalidOptionsEvaluateNothing) {
  SaOptions o = over_box(lb, ub, vmf, 10, 10);
  o.nhist = 0;
  const std::vector<double> start{0.0, 0.0};
  const SaResult r = sa(f, {start, 1.0}, o, rng, seen);
  EXPECT_EQ(r.status, SaStatus::invalid_options);
  EXPECT_EQ(r.message, sa_options_error(o, 2));
  EXPECT_EQ(evaluations, 0);
  EXPECT_EQ(seen.initial, 0);
}

// ---- the observer's stop ----

// What an annealing showed at the end of each stage: the stage's temperature, best point and
// value, the current point (the last step adjustment's), the stream and the objective's calls
// until then; and, at each save point, the saved state with the stream and the calls there.
// It answers stop at the end of its stop_at-th stage (0: never).
struct StageRecorder : SaObserver {
  struct StageEnd {
    double t;
    std::vector<double> xopt, x;
    double fbest;
    std::int32_t stream;
    int calls;
  };
  struct Save {
    SaState state;
    Rng stream;
    int calls;
  };
  int stop_at = 0;
  const int* calls = nullptr;
  const Rng* rng = nullptr;
  std::vector<double> x;
  std::vector<StageEnd> ends;
  std::vector<Save> saves;
  void sa_step_adjusted(std::span<const double>, std::span<const double>,
                        std::span<const double> now, double) override {
    x.assign(now.begin(), now.end());
  }
  ObserverReply sa_stage_end(double t, std::span<const double> xopt, std::span<const double>,
                             double fbest, const SaStageCounts&) override {
    ends.push_back({t, {xopt.begin(), xopt.end()}, x, fbest, rng->state(), *calls});
    return static_cast<int>(ends.size()) == stop_at ? ObserverReply::stop : ObserverReply::proceed;
  }
  void sa_save_point(const SaState& s) override { saves.push_back({s, *rng, *calls}); }
};

// A fresh annealing from (1.5, 1.5), or one resumed at the uninterrupted one's save point
// resume_from (counted from 1), whose observer answers stop at the end of its stop_at-th stage.
struct StageStopCase {
  const char* name;
  int resume_from;  // 0: a fresh annealing
  int stop_at;
};

class AnnealerObserverStop : public Annealer,
                             public ::testing::WithParamInterface<StageStopCase> {};

// The annealing ends at what the observer saw at that stage's end, bit for bit the
// uninterrupted annealing's there: no evaluation, no draw, no cooling after the answer.
TEST_P(AnnealerObserverStop, EndsAtTheStageTheObserverSawAndEvaluatesNothingAfter) {
  const StageStopCase& c = GetParam();
  const SaOptions o = over_box(lb, ub, vmf, 5, 5);
  const std::vector<double> start{1.5, 1.5};
  StageRecorder whole;
  whole.calls = &evaluations;
  whole.rng = &rng;
  ASSERT_EQ(sa(f, {start, 1.0}, o, rng, whole).status, SaStatus::converged);
  const int before = c.resume_from;  // the stages ended before this call
  ASSERT_LE(before + c.stop_at, static_cast<int>(whole.ends.size()));
  const StageRecorder::StageEnd& at = whole.ends[static_cast<std::size_t>(before + c.stop_at - 1)];

  StageRecorder stopped;
  stopped.stop_at = c.stop_at;
  stopped.calls = &evaluations;
  stopped.rng = &rng;
  evaluations = 0;
  int calls_before = 0;
  if (c.resume_from == 0) {
    rng = fixed_stream();
    res = sa(f, {start, 1.0}, o, rng, stopped);
  } else {
    const StageRecorder::Save& s = whole.saves[static_cast<std::size_t>(c.resume_from - 1)];
    rng = s.stream;
    evaluations = calls_before = s.calls;
    res = sa(f, {s.state.xbest, s.state.t, &*s.state.course}, o, rng, stopped);
  }
  EXPECT_EQ(res.status, SaStatus::stopped_by_observer);
  EXPECT_EQ(res.stages, c.stop_at);
  ASSERT_EQ(stopped.ends.size(), static_cast<std::size_t>(c.stop_at));
  EXPECT_TRUE(norv_test::same_bits(res.t, at.t));
  EXPECT_TRUE(norv_test::same_bits(res.xbest, at.xopt));
  ASSERT_TRUE(res.fbest.has_value());
  EXPECT_TRUE(norv_test::same_bits(*res.fbest, at.fbest));
  EXPECT_TRUE(norv_test::same_bits(res.x, at.x));  // the current point, not the best one
  // Nothing evaluated or drawn after the answer, and no cooling: the saves are those of the
  // stages before it.
  EXPECT_EQ(evaluations, at.calls);
  EXPECT_EQ(res.nevals, at.calls);
  EXPECT_EQ(rng.state(), at.stream);
  EXPECT_EQ(stopped.saves.size(), static_cast<std::size_t>(c.stop_at - 1));
  EXPECT_GT(evaluations, calls_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnnealerObserverStop,
    ::testing::Values(StageStopCase{"at_the_first_stage", 0, 1},
                      StageStopCase{"at_the_second", 0, 2},
                      // The stopping rule would have been met at the end of this one.
                      StageStopCase{"at_the_last", 0, 12},
                      StageStopCase{"resumed_at_its_first_stage", 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An observer that always proceeds leaves the annealing as it was before observers could
// stop it: the same end, bit for bit, with the same draws and work (the figures are those of
// the annealer before observers answered).
TEST_F(Annealer, AnObserverThatProceedsLeavesTheSearchBitForBit) {
  run({1.5, 1.5}, 1.0);
  EXPECT_EQ(res.status, SaStatus::converged);
  EXPECT_EQ(res.nevals, 601);
  EXPECT_EQ(evaluations, 601);
  EXPECT_EQ(res.naccepted, 282);
  EXPECT_EQ(res.nout, 36);
  EXPECT_EQ(rng.state(), 2113156765);
  EXPECT_TRUE(norv_test::same_bits(res.t, 0x1p-11));
  ASSERT_TRUE(res.fbest.has_value());
  EXPECT_TRUE(norv_test::same_bits(*res.fbest, 0x1.0000144b4f407p+1));
  EXPECT_TRUE(norv_test::same_bits(res.xbest, {0x1.00860df2fde2dp-1, -0x1.00364df6cab23p+0}));
  EXPECT_EQ(res.x, res.xbest);
}

// The order in which the annealer takes its uniform draws: one for the trial coordinate,
// one more for each coordinate of the trial that left the box, and one for the acceptance
// test, made only when the trial is worse than the current point. The expected trial
// points come from a second generator with the same state, stepped by hand.
struct DrawCase {
  // Becomes the test's name suffix, so it may hold only letters, digits and underscores.
  const char* name;
  bool worse;  // every trial worse than the start (rejected) or as good (accepted)
};

class AnnealerDraws : public ::testing::TestWithParam<DrawCase> {};

TEST_P(AnnealerDraws, TrialRedrawAndAcceptanceDrawsInOrder) {
  const bool worse = GetParam().worse;
  std::vector<std::vector<double>> seen;
  const Objective f = [&](std::span<const double> b) {
    seen.emplace_back(b.begin(), b.end());
    return worse && (b[0] != 0.0 || b[1] != 0.0) ? 1e6 : 0.0;
  };
  const std::vector<double> lb{-1.0, -1.0}, ub{1.0, 1.0}, vmf{2.0, 2.0};
  const std::vector<double> x{0.0, 0.0};
  constexpr int kMaxevl = 13;  // the start and twelve trials, all before any adjustment
  const SaOptions o = over_box(lb, ub, vmf, 100, 1, kMaxevl);
  Rng rng = fixed_stream();
  SaRecorder quiet;
  const SaResult res = sa(f, {x, 1.0}, o, rng, quiet);
  ASSERT_EQ(res.status, SaStatus::evaluation_limit);

  Rng ref;
  ref.restore({.x = 123457, .seeded = true});
  std::vector<std::vector<double>> expected{{0.0, 0.0}};
  std::vector<double> cur{0.0, 0.0};
  int redraws = 0;
  for (int trial = 0; trial < kMaxevl - 1; ++trial) {
    const std::size_t k = static_cast<std::size_t>(trial % 2);
    std::vector<double> xp = cur;
    xp[k] = cur[k] + (2.0 * runif0d(ref) - 1.0) * 2.0;  // the step length is ub - lb
    if (xp[k] < -1.0 || xp[k] > 1.0) {
      xp[k] = -1.0 + runif0d(ref) * 2.0;
      ++redraws;
    }
    expected.push_back(xp);
    const bool last = trial == kMaxevl - 2;  // the limit ends the run before its test
    if (worse && !last) (void)runif0d(ref);
    if (!worse) cur = xp;
  }
  ASSERT_GT(redraws, 0) << "the case should exercise a redraw";
  EXPECT_EQ(res.nout, redraws);
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], expected[i]) << "evaluation " << i;
  EXPECT_EQ(rng.state(), ref.state());  // no draw beyond these
}

INSTANTIATE_TEST_SUITE_P(Moves, AnnealerDraws,
                         ::testing::Values(DrawCase{"worse_rejected", true},
                                           DrawCase{"equal_accepted", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv

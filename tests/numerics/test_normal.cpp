#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/normal.h"
#include "support/normal_arguments.h"
#include "support/numbers.h"

namespace norv {
namespace {

using norv_test::same_bits;

// A tol of 0 demands equality, which the cases at the centre and in the cut-off tails use.
struct PhiCase {
  double x;
  double expected;
  double tol;
};

class PhiValues : public ::testing::TestWithParam<PhiCase> {};

TEST_P(PhiValues, MatchesPublishedValues) {
  const PhiCase c = GetParam();
  EXPECT_NEAR(cdfn0d(c.x), c.expected, c.tol) << "x = " << c.x;
}

// The pair at 1.28 and -1.28 adds up to 1. At 9.0 the missing tail is about 1e-19, far below the
// spacing of doubles near 1, so the result is exactly 1 before the cut at 12.7.
INSTANTIATE_TEST_SUITE_P(
    Cdfn0d, PhiValues,
    ::testing::Values(PhiCase{0.0, 0.5, 0.0}, PhiCase{1.28, 0.8997274320, 1e-10},
                      PhiCase{-1.28, 0.1002725680, 1e-10}, PhiCase{1.959963985, 0.975, 1e-10},
                      PhiCase{-3.0, 0.5 * std::erfc(3.0 / std::sqrt(2.0)), 1e-13},
                      PhiCase{-12.7, 0.0, 0.0}, PhiCase{-40.0, 0.0, 0.0}, PhiCase{12.7, 1.0, 0.0},
                      PhiCase{9.0, 1.0, 0.0}));

TEST(Cdfn0d, LowerTailJustInsideTheCutIsNotZero) {
  const double p = cdfn0d(-12.69);
  EXPECT_GT(p, 0.0);
  // The ratio makes the check relative; an absolute tolerance would accept 0 for a value this
  // small.
  EXPECT_NEAR(p / 3.36e-37, 1.0, 0.01);
}

TEST(Cdfn0d, RelativeAccuracyOfTheLowerTail) {
  for (double x = -12.6; x <= -1.28; x += 0.37) {
    // erfc gives the small tail directly, without the cancellation that 1 - Phi(-x) would suffer.
    const double exact = 0.5 * std::erfc(-x / std::sqrt(2.0));
    EXPECT_NEAR(cdfn0d(x) / exact, 1.0, 5e-11) << x;
  }
}

TEST(Cdfn0d, BranchesMeetAtTheSwitch) {
  // Between neighbouring doubles the true function moves by about 4e-17, so any larger difference
  // is the gap between the two formulas.
  EXPECT_NEAR(cdfn0d(std::nextafter(1.28, 0.0)), cdfn0d(1.28), 2e-12);
}

TEST(Cdfn0d, NotANumberGivesZero) {
  // NaN does not pass through: it gives 0, like minus infinity.
  EXPECT_EQ(cdfn0d(std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(cdfn0d(-std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(cdfn0d(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_EQ(cdfn0d(-2147483647.0), 0.0);
}

TEST(Cdfinvn0d, PublishedValuesAndClamp) {
  EXPECT_EQ(cdfinvn0d(0.5), 0.0);
  // The approximation returns about 1.959963999 where the true quantile is 1.959963985. The first
  // line pins the approximation, the second bounds its error.
  EXPECT_NEAR(cdfinvn0d(0.975), 1.959963999, 2e-9);
  EXPECT_NEAR(cdfinvn0d(0.975), 1.959963985, 1.6e-8);
  // The ends give finite values, and arguments outside [0, 1] get the value of the nearer end. The
  // two ends are exact negatives of each other.
  EXPECT_NEAR(cdfinvn0d(0.0), -37.0467, 1e-4);
  EXPECT_NEAR(cdfinvn0d(1.0), 37.0467, 1e-4);
  EXPECT_EQ(cdfinvn0d(0.0), cdfinvn0d(-0.25));
  EXPECT_EQ(cdfinvn0d(1.0), cdfinvn0d(1.5));
  EXPECT_EQ(cdfinvn0d(0.0), -cdfinvn0d(1.0));
}

TEST(Cdfinvn0d, InvertsPhiWithinTheApproximationError) {
  for (double p : {1e-20, 1e-10, 1e-4, 0.01, 0.2, 0.4999, 0.6, 0.9, 0.999999}) {
    const double x = cdfinvn0d(p);
    // Phi(x) is accurate to 5e-12 and the inverse to 1.6e-8 in x.
    EXPECT_NEAR(cdfn0d(x), p, 1.6e-8 * std::exp(-0.5 * x * x) / 2.5 + 1e-11) << p;
  }
}

TEST(Pdfnd0, DensityValues) {
  EXPECT_DOUBLE_EQ(pdfnd0(0.0), 1.0 / 2.5066282746310002);
  EXPECT_NEAR(pdfnd0(1.0), 0.24197072451914337, 1e-16);
  EXPECT_NEAR(pdfns0(1.0f), 0.24197072f, 1e-7f);
}

// The vector members must give exactly the scalar values, whatever the lanes hold.
TEST(VectorMembers, IdenticalToScalarBitForBit) {
  std::mt19937_64 gen(7);
  std::vector<double> x;
  std::uniform_real_distribution<double> wide(-14.0, 14.0), unit(0.0, 1.0);
  for (int i = 0; i < 4001; ++i) x.push_back(wide(gen));
  for (double v : {0.0, -0.0, 1.28, -1.28, 12.7, -12.7, 12.69, -12.69, 1e300, -1e300,
                   std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN(), 2147483647.0})
    x.push_back(v);
  const std::vector<double> phi = cdfn1d(x);
  ASSERT_EQ(phi.size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(same_bits(phi[i], cdfn0d(x[i]))) << x[i];

  std::vector<double> p;
  for (int i = 0; i < 4001; ++i) p.push_back(unit(gen));
  for (double v : {0.0, 1.0, 0.5, 1e-300, 1e-310, 1.0 - 1e-16, -1.0, 2.0}) p.push_back(v);
  const std::vector<double> inv = cdfinvn1d(p);
  for (std::size_t i = 0; i < p.size(); ++i)
    EXPECT_TRUE(same_bits(inv[i], cdfinvn0d(p[i]))) << p[i];
}

// The values of both functions over the arguments of normal_arguments.h, as the bits of
// each result hashed: pinned from the 4-lane kernels the program shipped before its vector
// members took wider blocks. Every build (portable, x86-64-v3, native) and every form of
// the kernels must give them.
constexpr std::uint64_t kPhiHash = 0xeebed367a6d5a16bULL;
// The hash also depends on the number and order of the arguments, so any edit of the argument
// lists changes both the scalar and the vector result.
constexpr std::uint64_t kPhiInvHash = 0xb09fadcfea6a3422ULL;

TEST(PinnedValues, ScalarMembersGiveThePinnedBits) {
  const std::vector<double> a = norv_test::phi_arguments(), b = norv_test::phiinv_arguments();
  std::vector<double> sa, sb;
  for (double x : a) sa.push_back(cdfn0d(x));
  for (double p : b) sb.push_back(cdfinvn0d(p));
  EXPECT_EQ(norv_test::bits_hash(sa), kPhiHash);
  EXPECT_EQ(norv_test::bits_hash(sb), kPhiInvHash);
}

// Every form of the vector members: the 4-lane one, the 8-lane one for this build's
// instruction set (run on every machine) and the 8-lane one compiled for AVX-512 (run where
// the CPU has it).
class KernelForms : public ::testing::TestWithParam<NormalKernels> {
 protected:
  void SetUp() override {
    if (!normal_kernels_runnable(GetParam()))
      GTEST_SKIP() << "this CPU cannot run the " << normal_kernels_name(GetParam())
                   << " kernels (no AVX-512), or this build has none";
  }
  std::vector<double> phi(std::span<const double> x) const {
    std::vector<double> r(x.size());
    cdfn1d(GetParam(), x, r);
    return r;
  }
  std::vector<double> phiinv(std::span<const double> p) const {
    std::vector<double> r(p.size());
    cdfinvn1d(GetParam(), p, r);
    return r;
  }
};

TEST_P(KernelForms, GiveThePinnedBits) {
  EXPECT_EQ(norv_test::bits_hash(phi(norv_test::phi_arguments())), kPhiHash);
  EXPECT_EQ(norv_test::bits_hash(phiinv(norv_test::phiinv_arguments())), kPhiInvHash);
}

// The form in use serves the vector members of every caller, and recording the calls
// (the benchmarks' replay) keeps it.
TEST_P(KernelForms, InUseServeTheVectorMembers) {
  ASSERT_TRUE(use_normal_kernels(GetParam()));
  EXPECT_EQ(normal_kernels(), GetParam());
  EXPECT_EQ(norv_test::bits_hash(cdfn1d(norv_test::phi_arguments())), kPhiHash);
  NormalCallRecord rec;
  record_normal_calls(&rec);
  EXPECT_EQ(norv_test::bits_hash(cdfinvn1d(norv_test::phiinv_arguments())), kPhiInvHash);
  record_normal_calls(nullptr);
  EXPECT_EQ(rec.lengths.size(), 1u);
  EXPECT_EQ(rec.args.size(), norv_test::phiinv_arguments().size());
  EXPECT_EQ(normal_kernels(), GetParam());
  use_normal_kernels(NormalKernels::lanes4);
}

// Every length and starting point: the wide blocks, the one-vector rest and the padded
// last vector all give each element its scalar value, and nothing is written past the end.
TEST_P(KernelForms, EveryLengthAndOffsetAsScalar) {
  const std::vector<double> a = norv_test::phi_arguments(), b = norv_test::phiinv_arguments();
  for (std::size_t from = 0; from < 40; from += 3)
    for (std::size_t len = 0; len <= 70; ++len) {
      const std::span<const double> x(a.data() + a.size() - 80 + from, len);
      const std::span<const double> p(b.data() + b.size() - 80 + from, len);
      std::vector<double> rx(len + 1, -7.0), rp(len + 1, -7.0);
      cdfn1d(GetParam(), x, std::span<double>(rx.data(), len));
      cdfinvn1d(GetParam(), p, std::span<double>(rp.data(), len));
      for (std::size_t i = 0; i < len; ++i) {
        ASSERT_TRUE(same_bits(rx[i], cdfn0d(x[i]))) << from << " " << len << " " << i;
        ASSERT_TRUE(same_bits(rp[i], cdfinvn0d(p[i]))) << from << " " << len << " " << i;
      }
      EXPECT_EQ(rx[len], -7.0);
      EXPECT_EQ(rp[len], -7.0);
    }
}

// A lane's result must not depend on its neighbours (a branch skipped for a whole block).
TEST_P(KernelForms, LanesDoNotDependOnTheirNeighbours) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> mixed = {0.3, 5.0, -20.0, nan, 2.0, -1.0, 13.0, 0.0, -3.0, 1.28, 7.0};
  const std::vector<double> r = phi(mixed);
  for (std::size_t i = 0; i < mixed.size(); ++i) EXPECT_TRUE(same_bits(r[i], cdfn0d(mixed[i])));
}

INSTANTIATE_TEST_SUITE_P(Forms, KernelForms,
                         ::testing::Values(NormalKernels::lanes4, NormalKernels::lanes8,
                                           NormalKernels::lanes8_avx512),
                         [](const auto& info) {
                           switch (info.param) {
                             case NormalKernels::lanes4:
                               return std::string("lanes4");
                             case NormalKernels::lanes8:
                               return std::string("lanes8");
                             case NormalKernels::lanes8_avx512:
                               return std::string("lanes8_avx512");
                           }
                           return std::string();
                         });

TEST(VectorMembers, EmptyAndMatrixShapes) {
  EXPECT_TRUE(cdfn1d(std::vector<double>{}).empty());
  EXPECT_TRUE(cdfinvn1d(std::vector<double>{}).empty());
  EXPECT_TRUE(pdfnd1(std::vector<double>{}).empty());
  const std::vector<double> m = {0.0, 1.0, -1.0, 2.0};  // a 2 x 2 matrix in storage order
  const std::vector<double> r = cdfn2d(m);
  ASSERT_EQ(r.size(), 4u);
  // Index 2 is the first row of the second column.
  EXPECT_EQ(r[2], cdfn0d(-1.0));
}

TEST(SingleMembers, FollowTheDoubleOnesOrTheirOwnSteps) {
  // The single-precision function rounds the double result, but the single-precision inverse has
  // its own steps: at 0 and 1 it gives infinities where the double one stops near 37.05.
  EXPECT_EQ(cdfn0(1.0f), static_cast<float>(cdfn0d(1.0)));
  EXPECT_EQ(cdfinvn0(0.5f), 0.0f);
  EXPECT_NEAR(cdfinvn0(0.975f), 1.959964f, 1e-5f);
  EXPECT_NEAR(cdfinvn0(0.025f), -1.959964f, 1e-5f);
  EXPECT_TRUE(std::isinf(cdfinvn0(0.0f)) && cdfinvn0(0.0f) < 0.0f);
  EXPECT_TRUE(std::isinf(cdfinvn0(1.0f)) && cdfinvn0(1.0f) > 0.0f);
}

}  // namespace
}  // namespace norv

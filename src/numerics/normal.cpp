#include "numerics/normal.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "numerics/normal_forms.h"
#include "numerics/normal_lanes.h"

namespace norv {

// Vectors per block of the 4-lane form, as measured on GHK's and the hybrid's own arguments
// (bench/bench_loglik.cpp, BM_Replay): Phi^-1, which has no branch, runs 8 vectors side by
// side (1.35 to 1.5 times the speed of one at a time); Phi, bound by its divisions, gains
// nothing from blocks (+1 % to 3 % at 4 vectors, -3 % at 8, within the noise) and evaluates
// a branch for a whole block when any lane needs it, so it takes one vector at a time.
const normal_forms::VectorMembers normal_forms::lanes4::members = form_members<4, 1, 8>();

namespace {

using normal_forms::VectorMembers;

const VectorMembers* members_of(NormalKernels k) {
  switch (k) {
    case NormalKernels::lanes4:
      return &normal_forms::lanes4::members;
    case NormalKernels::lanes8:
      return &normal_forms::lanes8::members;
    case NormalKernels::lanes8_avx512:
#if defined(NORV_HAS_AVX512_FORM)
      return &normal_forms::lanes8_avx512::members;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

// The form in use, read on every call of a vector member (a plain load on x86) and
// changed only between evaluations.
std::atomic<NormalKernels> g_kernels{NormalKernels::lanes4};
std::atomic<const VectorMembers*> g_members{&normal_forms::lanes4::members};

// While calls are recorded, the members in use are these, which note each call's
// arguments and then hand it on to the form's.
NormalCallRecord* g_record = nullptr;
const VectorMembers* g_recorded = nullptr;

void note(std::span<const double> in, bool inverse) {
  g_record->args.insert(g_record->args.end(), in.begin(), in.end());
  g_record->lengths.push_back(static_cast<std::uint32_t>(in.size()));
  g_record->inverse.push_back(inverse ? 1 : 0);
}
void recorded_phi(std::span<const double> x, std::span<double> out) {
  note(x, false);
  g_recorded->phi(x, out);
}
void recorded_phiinv(std::span<const double> p, std::span<double> out) {
  note(p, true);
  g_recorded->phiinv(p, out);
}
constexpr VectorMembers kRecording{recorded_phi, recorded_phiinv};

const VectorMembers& members() {
  return *g_members.load(std::memory_order_relaxed);
}

}  // namespace

bool normal_kernels_runnable(NormalKernels k) {
  if (members_of(k) == nullptr) return false;
  if (k != NormalKernels::lanes8_avx512) return true;
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("x86-64-v4");
#else
  return false;
#endif
}

bool use_normal_kernels(NormalKernels k) {
  if (!normal_kernels_runnable(k)) return false;
  g_kernels.store(k, std::memory_order_relaxed);
  g_members.store(g_record != nullptr ? &kRecording : members_of(k), std::memory_order_relaxed);
  g_recorded = members_of(k);
  return true;
}

NormalKernels normal_kernels() {
  return g_kernels.load(std::memory_order_relaxed);
}

const char* normal_kernels_name(NormalKernels k) {
  switch (k) {
    case NormalKernels::lanes4:
      return "4-lane";
    case NormalKernels::lanes8:
      return "8-lane";
    case NormalKernels::lanes8_avx512:
      return "8-lane AVX-512";
  }
  return "";
}

void cdfn1d(NormalKernels k, std::span<const double> x, std::span<double> out) {
  if (normal_kernels_runnable(k)) members_of(k)->phi(x, out);
}

void cdfinvn1d(NormalKernels k, std::span<const double> p, std::span<double> out) {
  if (normal_kernels_runnable(k)) members_of(k)->phiinv(p, out);
}

void record_normal_calls(NormalCallRecord* r) {
  g_record = r;
  g_recorded = members_of(normal_kernels());
  g_members.store(r != nullptr ? &kRecording : g_recorded, std::memory_order_relaxed);
}

double cdfn0d(double x) {
  return phi_lanes<4, 1>(vsplat<4, 1>(x)).v[0][0];
}

void cdfn1d(std::span<const double> x, std::span<double> out) {
  members().phi(x, out);
}

std::vector<double> cdfn1d(std::span<const double> x) {
  std::vector<double> r(x.size());
  cdfn1d(x, r);
  return r;
}

std::vector<double> cdfn2d(std::span<const double> x) {
  return cdfn1d(x);
}

float cdfn0(float x) {
  return static_cast<float>(cdfn0d(x));
}

std::vector<float> cdfn1(std::span<const float> x) {
  std::vector<double> d(x.begin(), x.end());
  cdfn1d(d, d);
  return std::vector<float>(d.begin(), d.end());
}

std::vector<float> cdfn2(std::span<const float> x) {
  return cdfn1(x);
}

double cdfinvn0d(double p) {
  return phiinv_lanes<4, 1>(vsplat<4, 1>(p)).v[0][0];
}

void cdfinvn1d(std::span<const double> p, std::span<double> out) {
  members().phiinv(p, out);
}

std::vector<double> cdfinvn1d(std::span<const double> p) {
  std::vector<double> r(p.size());
  cdfinvn1d(p, r);
  return r;
}

std::vector<double> cdfinvn2d(std::span<const double> p) {
  return cdfinvn1d(p);
}

std::vector<float> cdfinvn1(std::span<const float> p) {
  constexpr float p0 = -0.322232431088f, p1 = -1.0f, p2 = -0.342242088547f, p3 = -0.0204231210245f,
                  p4 = -0.0000453642210148f;
  constexpr float q0 = 0.099348462606f, q1 = 0.588581570495f, q2 = 0.531103462366f,
                  q3 = 0.10353775285f, q4 = 0.0038560700634f;
  std::vector<float> r(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const float pi = p[i];
    const float q = pi > 0.5f ? 1.0f - pi : pi;
    float x;
    if (!(q > 0.0f)) {
      // No clamp in single precision: the ends map to the infinities.
      x = std::numeric_limits<float>::infinity();
    } else {
      const float t = std::sqrt(-2.0f * std::log(q));
      x = t + (p0 + t * (p1 + t * (p2 + t * (p3 + t * p4)))) /
                  (q0 + t * (q1 + t * (q2 + t * (q3 + t * q4))));
    }
    r[i] = pi == 0.5f ? 0.0f : (pi > 0.5f ? x : -x);
  }
  return r;
}

float cdfinvn0(float p) {
  const float a[1] = {p};
  return cdfinvn1(a)[0];
}

std::vector<float> cdfinvn2(std::span<const float> p) {
  return cdfinvn1(p);
}

double pdfnd0(double x) {
  return std::exp(-0.5 * x * x) / 2.5066282746310002;
}

std::vector<double> pdfnd1(std::span<const double> x) {
  std::vector<double> r(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) r[i] = pdfnd0(x[i]);
  return r;
}

std::vector<double> pdfnd2(std::span<const double> x) {
  return pdfnd1(x);
}

float pdfns0(float x) {
  const long double a = static_cast<long double>(x) * x * -0.5L;
  return static_cast<float>(std::exp(a)) / 2.5066283f;
}

std::vector<float> pdfns1(std::span<const float> x) {
  std::vector<float> r(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) r[i] = pdfns0(x[i]);
  return r;
}

std::vector<float> pdfns2(std::span<const float> x) {
  return pdfns1(x);
}

}  // namespace norv

#pragma once
// Standard normal distribution functions: Phi by AS 66, its inverse by AS 70 (with the
// clamp at 1e-300), and the density. Vector members work elementwise on spans; the
// callers own the memory. Results are identical whatever the vectorisation. The matrix and
// single-precision members are kept for the library's surface (the program calls the
// double-precision scalar and vector ones).
#include <cstdint>
#include <span>
#include <vector>

namespace norv {

// The forms of the vector members' kernels: the same arithmetic in vectors of 4 lanes or
// of 8, so that every argument gets the same bits from each. lanes8 is compiled for the
// build's instruction set (with AVX2 each 8-lane vector is a pair of registers),
// lanes8_avx512 for AVX-512, which only a CPU that has it can run. The scalar members are
// the same in every form.
enum class NormalKernels { lanes4, lanes8, lanes8_avx512 };
// Whether this build has the form and this CPU can run it.
bool normal_kernels_runnable(NormalKernels k);
// The form that the vector members use from now on, on every thread (false, and nothing
// changed, when it cannot run here). Not while another thread is calling them.
bool use_normal_kernels(NormalKernels k);
NormalKernels normal_kernels();
// "4-lane", "8-lane", "8-lane AVX-512".
const char* normal_kernels_name(NormalKernels k);
// The vector members of a given form, whichever is in use (nothing is written where the
// form cannot run).
void cdfn1d(NormalKernels k, std::span<const double> x, std::span<double> out);
void cdfinvn1d(NormalKernels k, std::span<const double> p, std::span<double> out);

// The arguments of every call of the vector members cdfn1d and cdfinvn1d made while a
// record is set, in call order (for the benchmarks, which replay them). Only one thread
// may call them meanwhile.
struct NormalCallRecord {
  std::vector<double> args;            // the calls' arguments, one call after the other
  std::vector<std::uint32_t> lengths;  // per call
  std::vector<std::uint8_t> inverse;   // per call: 1 for cdfinvn1d, 0 for cdfn1d
};
// Starts recording into r (nullptr stops).
void record_normal_calls(NormalCallRecord* r);

double cdfn0d(double x);
void cdfn1d(std::span<const double> x, std::span<double> out);
std::vector<double> cdfn1d(std::span<const double> x);
std::vector<double> cdfn2d(std::span<const double> x);  // matrix in storage order
float cdfn0(float x);
std::vector<float> cdfn1(std::span<const float> x);
std::vector<float> cdfn2(std::span<const float> x);

double cdfinvn0d(double p);
void cdfinvn1d(std::span<const double> p, std::span<double> out);
std::vector<double> cdfinvn1d(std::span<const double> p);
std::vector<double> cdfinvn2d(std::span<const double> p);
float cdfinvn0(float p);
std::vector<float> cdfinvn1(std::span<const float> p);
std::vector<float> cdfinvn2(std::span<const float> p);

double pdfnd0(double x);
std::vector<double> pdfnd1(std::span<const double> x);
std::vector<double> pdfnd2(std::span<const double> x);
float pdfns0(float x);
std::vector<float> pdfns1(std::span<const float> x);
std::vector<float> pdfns2(std::span<const float> x);

}  // namespace norv

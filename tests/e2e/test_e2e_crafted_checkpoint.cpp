// A crafted check.dat: every length and count the file holds set to values that do not fit
// (huge, one past what is left, what is left plus a record), the checksum made valid again,
// and the real program run on it with a small memory limit. Each is refused as a corrupted
// checkpoint before anything is sized by it: no run reaches the limit, none crashes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/build.h"
#include "support/checkpoint_bytes.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;
using norv_test::faults;
using norv_test::reseal;
using norv_test::set_u32;
using norv_test::TinyRun;
using norv_test::u32_at;

constexpr const char* kCorrupted =
    "STOP: Error: Checkpoint file is corrupted.  Please delete and start over. (";
constexpr long kMemoryLimit = 256L << 20;  // bytes of address space

// The checkpoint of a real annealing run with every kind of length in it (the files' names,
// the variables' names from the data's header line, the search's reason, the annealing's
// step lengths and history): the run is killed just after its second save.
std::string annealing_checkpoint(const fs::path& dir) {
  TinyRun s;
  s.parm.nrestarts = "0";
  s.parm.logfile = "crafted_run.log";
  s.parm.resultfile = "crafted_results.out";
  s.parm.datafile = "survey_wave_one.txt";
  norv_test::write_inputs(dir, s);
  norv_test::write_file(dir / "survey_wave_one.txt",
                        "smokes friends_share age\r\n" + norv_test::data_text(s));
  norv_test::write_file(dir / "parmsa.dat",
                        "annealing\r\nns\r\n3\r\nnt\r\n2\r\nt\r\n1.0\r\nrt\r\n0.5\r\n"
                        "eps\r\n0.001\r\n");
  const std::vector<std::string> env{"NORV_SEED=3", "NORV_THREADS=1"};
  std::vector<std::string> traced = env;
  traced.push_back("NORV_FAULT_TRACE=" + (dir / "trace").string());
  if (norv_test::run_norv(dir, {.env = faults(traced)}).status != 0) return "";
  const std::size_t second =
      norv_test::call_number(norv_test::read_trace(dir / "trace"), "rename", "check.dat.tmp", 2);
  const std::size_t after_second = second == 0 ? 0 : second + 1;
  for (const char* f : {"crafted_run.log", "crafted_results.out", "crafted_results.out.csv"})
    fs::remove(dir / f);
  std::vector<std::string> kill = env;
  kill.push_back("NORV_FAULT_KILL_AT=" + std::to_string(after_second));
  if (after_second == 0 || norv_test::run_norv(dir, {.env = faults(kill)}).signal != SIGKILL)
    return "";
  return norv_test::read_file(dir / "check.dat");
}

// Where the file holds a length or a count, and how much follows it.
struct Field {
  std::string what;
  std::size_t at;
};

std::vector<Field> length_fields(const Bytes& b) {
  std::vector<Field> f;
  std::size_t at = 0;
  for (int record = 1; record <= 4; ++record) {
    const std::uint32_t len = u32_at(b, at);
    f.push_back({"record " + std::to_string(record) + " length", at});
    f.push_back({"record " + std::to_string(record) + " closing length", at + 4 + len});
    if (record == 1) {
      for (const std::size_t k : {0u, 1u, 2u, 3u})
        f.push_back({"record 1 size " + std::to_string(k), 4 + 4 * k});
    }
    if (record < 4) at += 8 + len;
  }
  // The trailer's fields, in order (see the checkpoint's writer).
  std::size_t t = at + 4 + 8 + 8;
  auto text = [&](const std::string& what) {
    f.push_back({what + " length", t});
    t += 4 + u32_at(b, t);
  };
  text("data file name");
  text("log file name");
  text("results file name");
  t += 4 + 4 + 4 + 8 + 4;  // the stream
  const std::uint32_t names = u32_at(b, t);
  f.push_back({"names count", t});
  t += 4;
  for (std::uint32_t k = 0; k < names; ++k) text("name " + std::to_string(k));
  t += 8 + 4;  // evaluations, converged
  text("reason");
  t += 8 + 8 + 4 + 4 + 8 + 4;  // results lengths, series, annealing present
  t += 8 + 4 + 4 + 4;          // hbest and the counts
  const std::uint32_t vm = u32_at(b, t);
  f.push_back({"step lengths count", t});
  t += 4 + 8 * vm;
  f.push_back({"history count", t});
  return f;
}

norv_test::Outcome run_on(const fs::path& dir, const Bytes& check) {
  norv_test::write_file(dir / "check.dat", check);
  fs::remove(dir / "check.lock");
  // Address space is what AddressSanitizer reserves by the terabyte: there the limit is on
  // each allocation instead.
  norv_test::RunOptions o;
  o.env = {"NORV_THREADS=1"};
  if (norv_test::kSanitized) {
    o.env.push_back(
        norv_test::asan_options("allocator_may_return_null=1:max_allocation_size_mb=256"));
  } else {
    o.memory_limit = kMemoryLimit;
  }
  return norv_test::run_norv(dir, o);
}

using CraftedCheckpoint = norv_test::InTempDir;

TEST_F(CraftedCheckpoint, EveryLengthThatDoesNotFitIsRefusedWithinTheMemoryLimit) {
  const Bytes good = annealing_checkpoint(dir());
  ASSERT_FALSE(good.empty());
  const std::vector<Field> fields = length_fields(good);
  int crafted = 0, random = 0;
  for (const Field& field : fields) {
    const auto left = static_cast<std::uint32_t>(good.size() - field.at - 4);
    for (const std::uint32_t v : {0xffffffffu, 0xfffffff0u, 0x80000000u, 0x7fffffffu, 0x10000000u,
                                  left + 1, left + 9, left / 8 + 1, u32_at(good, field.at) + 1}) {
      if (v == u32_at(good, field.at)) continue;  // the length it has
      Bytes b = good;
      set_u32(b, field.at, v);
      if (field.at < b.size() - 8) reseal(b);
      const norv_test::Outcome o = run_on(dir(), b);
      ++crafted;
      ASSERT_TRUE(o.exited) << field.what << " = " << v << ": signal " << o.signal;
      EXPECT_EQ(o.status, 1) << field.what << " = " << v;
      EXPECT_EQ(o.err.rfind(kCorrupted, 0), 0u) << field.what << " = " << v << ": " << o.err;
    }
  }
  // Random words anywhere in the trailer, the checksum resealed each time.
  std::mt19937 gen(20250101u);
  std::size_t trailer = 0;  // where its frame begins
  for (const Field& f : fields)
    if (f.what == "record 4 length") trailer = f.at;
  for (int trial = 0; trial < (norv_test::kSanitized ? 60 : 300); ++trial) {
    Bytes b = good;
    const std::size_t at = trailer + gen() % (b.size() - 12 - trailer);
    set_u32(b, at, static_cast<std::uint32_t>(gen()));
    reseal(b);
    const norv_test::Outcome o = run_on(dir(), b);
    ++random;
    ASSERT_TRUE(o.exited) << "offset " << at << ": signal " << o.signal;
    // A word that lands in a value (a temperature, a seed) may still make a checkpoint that
    // can be resumed, and its run may end as runs do; nothing may make the program allocate
    // past the limit or crash.
    EXPECT_EQ(o.err.find("not enough memory"), std::string::npos)
        << "offset " << at << ": " << o.err;
    EXPECT_EQ(o.err.find("Internal error"), std::string::npos) << "offset " << at << ": " << o.err;
  }
  std::printf(
      "%zu length fields: %d crafted lengths refused, %d random words in the trailer, all within "
      "%ld MB\n",
      fields.size(), crafted, random, kMemoryLimit >> 20);
}

}  // namespace

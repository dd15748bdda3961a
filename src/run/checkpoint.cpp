#include "run/checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/plan.h"
#include "run/crc32c.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/results_file.h"
#include "run/timeutil.h"

namespace norv {

namespace {

constexpr const char* kCheckFile = "check.dat";
constexpr const char* kTempFile = "check.dat.tmp";
constexpr const char* kCorrupted =
    "Error: Checkpoint file is corrupted.  Please delete and start over.";
constexpr std::size_t kRecord1Length = 128;
constexpr const char kTrailerMagic[] = "NORVCK02";  // 8 bytes: the layout's version

using Bytes = std::vector<unsigned char>;

// ---- little-endian encoding, field by field ----

void put_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xffu));
}
void put_i32(Bytes& b, std::int32_t v) {
  put_u32(b, static_cast<std::uint32_t>(v));
}
void put_f64(Bytes& b, double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>((bits >> (8 * i)) & 0xffu));
}
void put_f64s(Bytes& b, std::span<const double> v) {
  for (double x : v) put_f64(b, x);
}
void put_i32s(Bytes& b, std::span<const int> v) {
  for (int x : v) put_i32(b, x);
}
void put_text(Bytes& b, const std::string& s, std::size_t n) {
  const std::string t = pad_text(s, n);
  b.insert(b.end(), t.begin(), t.end());
}

// Appends one sequential record: its length, the bytes, the length again. False when the
// record is too long for a 4-byte length.
bool put_record(Bytes& out, const Bytes& rec) {
  if (rec.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  const auto len = static_cast<std::uint32_t>(rec.size());
  put_u32(out, len);
  out.insert(out.end(), rec.begin(), rec.end());
  put_u32(out, len);
  return true;
}

// Record 1: the settings and the analysis' state, side by side in the order of the file.
Bytes encode_settings(const Settings& s, const ModeState& m) {
  Bytes b;
  b.reserve(kRecord1Length);
  put_i32(b, s.nobs);
  put_i32(b, s.nvar);
  put_i32(b, s.maxgroupsize);
  put_i32(b, s.nsim);
  put_i32(b, s.nrestarts);
  put_i32(b, s.numagg);
  put_i32(b, s.fixedeffects);
  put_i32(b, m.istart);
  put_i32(b, m.istep);
  put_i32(b, m.correct_underreporting ? 1 : 0);
  put_i32(b, s.bootstrap ? 1 : 0);
  put_i32(b, m.fix_gamma ? 1 : 0);
  put_f64(b, m.fixed_rho);
  put_f64(b, m.fixed_gamma);
  put_f64(b, m.dfpstop);
  put_f64(b, m.gammahat);
  put_f64(b, m.gamma_lo);
  put_f64(b, m.gamma_hi);
  put_text(b, s.logfile, 12);
  put_text(b, s.resultfile, 12);
  b.push_back(static_cast<unsigned char>(letter(s.equilibrium_type)));
  b.push_back(static_cast<unsigned char>(letter(s.search_method)));
  b.push_back(static_cast<unsigned char>(letter(s.rho_type)));
  b.push_back(static_cast<unsigned char>(letter(s.simulator_type)));
  put_u32(b, 0);  // padding
  return b;
}

Bytes encode_data(const BestPoint& best, const std::vector<double>& u, const SampleData& data) {
  Bytes b;
  b.reserve(8 + 8 * (best.bstar.size() + u.size() + data.x.size() + 3 * data.y.size()) +
            4 * 3 * data.y.size());
  put_f64(b, best.fstar);
  put_f64s(b, best.bstar);
  put_f64s(b, u);
  put_f64s(b, data.x);
  put_f64s(b, data.y);
  put_f64s(b, data.ygroup);
  // reporting_rate is only filled by the underreporting correction; its slots are saved
  // as zeros when it was never set.
  std::vector<double> rate(data.reporting_rate);
  rate.resize(data.y.size(), 0.0);
  put_f64s(b, rate);
  put_i32s(b, data.nfriends);
  put_i32s(b, data.yint);
  put_i32s(b, data.ygint);
  return b;
}

// ---- writing with crash safety ----

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the bytes to a temporary file beside check.dat, syncs it and renames it over
// check.dat, then syncs the directory: at every instant check.dat is either the previous
// or the new complete checkpoint. Any failure removes the temporary file and keeps the
// previous check.dat; the errno of the failure is returned (0 when saved).
int replace_checkpoint_file(const Bytes& bytes) {
  const int fd = ::open(kTempFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = write_all(fd, bytes.data(), bytes.size()) ? 0 : errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(kTempFile, kCheckFile) != 0) error = errno;
  if (error != 0) {
    ::unlink(kTempFile);
    return error;
  }
  const int dfd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

void put_u64(Bytes& b, std::uint64_t v) {
  put_u32(b, static_cast<std::uint32_t>(v & 0xffffffffu));
  put_u32(b, static_cast<std::uint32_t>(v >> 32));
}

void put_i64(Bytes& b, std::int64_t v) {
  put_u64(b, static_cast<std::uint64_t>(v));
}

void put_name(Bytes& b, const std::string& name) {
  put_u32(b, static_cast<std::uint32_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
}

void put_stream(Bytes& b, const Rng::Snapshot& r) {
  put_i32(b, r.x);
  put_i32(b, r.init_count);
  put_u32(b, (r.seeded ? 1u : 0u) | (r.has_seed ? 2u : 0u) | (r.from_clock ? 4u : 0u));
  put_u64(b, r.seed);
  put_i32(b, r.setseeds);
}

void put_optional(Bytes& b, const std::optional<double>& v) {
  put_u32(b, v ? 1u : 0u);
  put_f64(b, v.value_or(0.0));
}

// What follows the annealing's fields when the run has more to keep than the estimate's
// search: the analysis options of the command line, a polish under way, the
// likelihood-ratio test's restricted estimate. Absent for a run without them, whose
// checkpoint is then what it always was.
//   magic "NORVEX01" | options: flags u32 (1 literal, 2 lr-test gamma), draw sets i32 |
//   polish: present u32; step i32, searches' loglik f64, |g| f64, gain (present u32, f64),
//   reason (length u32, bytes), converged u32 | lr test: present u32; done u32, loglik f64,
//   gain (present u32, f64), fix_gamma u32, fixed_gamma f64, temperature f64, stream
constexpr const char kExtrasMagic[] = "NORVEX01";

bool has_extras(const AnalysisExtras& extras) {
  return extras.options != AnalysisOptions{} || extras.polish || extras.lr_test;
}

void put_extras(Bytes& b, const AnalysisExtras& extras) {
  b.insert(b.end(), kExtrasMagic, kExtrasMagic + 8);
  const AnalysisOptions& o = extras.options;
  put_u32(b, (o.literal ? 1u : 0u) | (o.lr_test_gamma ? 2u : 0u));
  put_i32(b, o.draw_sets);
  put_u32(b, extras.polish ? 1u : 0u);
  if (extras.polish) {
    const PolishProgress& p = *extras.polish;
    put_i32(b, p.step);
    put_f64(b, p.searches_loglik);
    put_f64(b, p.at_searches.gradient_norm);
    put_optional(b, p.at_searches.predicted_gain);
    put_name(b, p.reason);
    put_u32(b, p.converged ? 1u : 0u);
  }
  put_u32(b, extras.lr_test ? 1u : 0u);
  if (extras.lr_test) {
    const LrTestProgress& t = *extras.lr_test;
    put_u32(b, t.done ? 1u : 0u);
    put_f64(b, t.loglik);
    put_optional(b, t.predicted_gain);
    put_u32(b, t.fix_gamma ? 1u : 0u);
    put_f64(b, t.fixed_gamma);
    put_f64(b, t.temperature);
    put_stream(b, t.stream);
  }
}

// The trailer, record 4, beside the three records whose layout is fixed: what the run was
// started from (time, the full names of its files: the fixed record keeps only their first
// 12 characters), the random stream's state, how the search of the best point ended, the
// results' lengths at this save (see results_file.h), the bootstrap series, and the rest of
// an annealing's state (its SaCourse), then the checksum of every byte before the checksum
// itself. It is written last, so a file cut short anywhere fails it.
//   magic "NORVCK02" | start i64 | data file, log file, results file: each length u32 and
//   bytes | stream: x i32, init count i32, flags u32 (1 seeded, 2 has seed, 4 seed from the
//   clock), seed u64, setseeds i32 | variables' names: count u32, each length u32 and bytes |
//   evaluations so far i64 | best point's search: converged u32, reason length u32 and bytes |
//   results file and table lengths i64, i64 (-1: absent) | series: replication i32, runs
//   i32, table start i64 | annealing: present u32; hbest f64, nevals, naccepted, nout i32,
//   vm (count u32, f64s), stage values (count u32, f64s) | [the extras, see put_extras] |
//   CRC-32C u32
Bytes encode_trailer_fields(const RunState& st, const ResultsLengths& results,
                            const SaCourse* annealing) {
  Bytes b(kTrailerMagic, kTrailerMagic + 8);
  put_i64(b, st.origin.run_started);
  put_name(b, st.origin.datafile);
  put_name(b, file_name(st.settings.logfile));
  put_name(b, file_name(st.settings.resultfile));
  put_stream(b, st.rng.snapshot());
  put_u32(b, static_cast<std::uint32_t>(st.data.variable_names.size()));
  for (const std::string& n : st.data.variable_names) put_name(b, n);
  put_u64(b, static_cast<std::uint64_t>(std::max<long>(st.best.report.evaluations, 0)));
  put_u32(b, st.best.report.converged ? 1u : 0u);
  put_name(b, st.best.report.reason);
  put_i64(b, results.results);
  put_i64(b, results.table);
  put_i32(b, st.series.run);
  put_i32(b, st.series.runs);
  put_i64(b, st.series.table_start);
  put_u32(b, annealing != nullptr ? 1u : 0u);
  if (annealing != nullptr) {
    put_f64(b, annealing->hbest);
    put_i32(b, annealing->nevals);
    put_i32(b, annealing->naccepted);
    put_i32(b, annealing->nout);
    put_u32(b, static_cast<std::uint32_t>(annealing->vm.size()));
    put_f64s(b, annealing->vm);
    put_u32(b, static_cast<std::uint32_t>(annealing->stage_values.size()));
    put_f64s(b, annealing->stage_values);
  }
  if (has_extras(st.extras)) put_extras(b, st.extras);
  return b;
}

void put_trailer(Bytes& out, const RunState& st, const ResultsLengths& results,
                 const SaCourse* annealing) {
  const Bytes fields = encode_trailer_fields(st, results, annealing);
  const auto len = static_cast<std::uint32_t>(fields.size() + 4);
  put_u32(out, len);
  out.insert(out.end(), fields.begin(), fields.end());
  put_u32(out, crc32c(out));
  put_u32(out, len);
}

void save_checkpoint(RunState& st, const Bytes& record3, const SaCourse* annealing = nullptr) {
  Bytes out;
  const Bytes rec2 = encode_data(st.best, st.u, st.data);
  out.reserve(40 + kRecord1Length + rec2.size() + record3.size() + st.origin.datafile.size());
  // Every row written so far is on the disk (each is synced): these lengths are what a
  // resume from this checkpoint cuts the results back to.
  const ResultsLengths results = results_lengths(file_name(st.settings.resultfile));
  int error = EFBIG;  // too large to frame: no checkpoint, as for any other write failure
  if (put_record(out, encode_settings(st.settings, st.mode)) && put_record(out, rec2) &&
      put_record(out, record3)) {
    put_trailer(out, st, results, annealing);
    error = replace_checkpoint_file(out);
  }
  if (error == 0) {
    st.output.checkpoint_warned = false;
    st.output.results_mark = results;
  } else if (!st.output.checkpoint_warned) {
    // The previous checkpoint stays and the run goes on; said once until a save works.
    std::fprintf(stderr, "WARNING: checkpoint not saved: %s\n", std::strerror(error));
    std::fflush(stderr);
    st.output.checkpoint_warned = true;
  }
}

// ---- reading ----

// The specified message, and beside it the file and what is wrong with it.
[[noreturn]] void corrupted(const char* why) {
  std::error_code ec;
  const std::filesystem::path where = std::filesystem::absolute(kCheckFile, ec);
  fatal_stop(std::string(kCorrupted) + " (" + (ec ? std::string(kCheckFile) : where.string()) +
             ": " + why + ")");
}

constexpr const char* kLengths = "a length in it does not fit the file";
constexpr const char* kContents = "its contents are not those of a run";

// Bounded cursor over bytes already read, from begin up to end; every read past the end is
// corruption, and every count read from the file is checked against what is left before
// anything is sized by it.
class Cursor {
 public:
  Cursor(const Bytes& b, std::size_t begin, std::size_t end) : b_(b), pos_(begin), end_(end) {
    if (end_ > b_.size() || pos_ > end_) corrupted(kLengths);
  }
  explicit Cursor(const Bytes& b) : Cursor(b, 0, b.size()) {}
  std::uint32_t u32() {
    need(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::uint64_t u64() {
    const std::uint64_t lo = u32();
    return static_cast<std::uint64_t>(u32()) << 32 | lo;
  }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  double f64() { return std::bit_cast<double>(u64()); }
  char letter() {
    need(1);
    return static_cast<char>(b_[pos_++]);
  }
  std::string text(std::size_t n) {
    need(n);
    std::string s(reinterpret_cast<const char*>(b_.data() + pos_), n);
    pos_ += n;
    return s;
  }
  // A text stored as its length and its bytes.
  std::string name() { return text(u32()); }
  // A count of items of `width` bytes each that must still be in the file.
  std::size_t count(std::size_t width) {
    const std::uint32_t n = u32();
    if (n > remaining() / width) corrupted(kLengths);
    return n;
  }
  void f64s(std::vector<double>& v, std::size_t n) {
    need_items(n, 8);
    v.resize(n);
    for (double& x : v) x = f64();
  }
  void i32s(std::vector<int>& v, std::size_t n) {
    need_items(n, 4);
    v.resize(n);
    for (int& x : v) x = i32();
  }
  void skip(std::size_t n) {
    need(n);
    pos_ += n;
  }
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return end_ - pos_; }

 private:
  void need(std::size_t n) const {
    if (n > remaining()) corrupted(kLengths);
  }
  void need_items(std::size_t n, std::size_t width) const {
    if (n > remaining() / width) corrupted(kLengths);
  }
  const Bytes& b_;
  std::size_t pos_;
  std::size_t end_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// n bytes at offset `at` of the file, or corruption when it has no such bytes.
Bytes read_at(std::FILE* f, std::uint64_t at, std::size_t n) {
  Bytes b(n);
  if (at > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 ||
      (n > 0 && std::fread(b.data(), 1, n, f) != n))
    corrupted("it is cut short");
  return b;
}

std::uint32_t u32_of(const Bytes& b) {
  Cursor c(b);
  return c.u32();
}

// The four records' frames, walked from the front with each length checked against the
// file's size, before the file is read whole: a file is only read into memory when its
// frames account for every byte of it.
void check_frames(std::FILE* f, std::uint64_t size) {
  if (size < 4 + kRecord1Length + 4 + 4) corrupted("it is cut short");
  std::uint64_t at = 0;
  for (int record = 1; record <= 4; ++record) {
    if (at + 8 > size) corrupted("it is cut short");
    const std::uint64_t len = u32_of(read_at(f, at, 4));
    if (len > size - at - 8) corrupted(kLengths);
    if (u32_of(read_at(f, at + 4 + len, 4)) != len) corrupted(kLengths);
    at += 8 + len;
  }
  if (at != size) corrupted(kLengths);
}

struct Trailer {
  std::size_t records_end = 0;  // where the trailer's frame begins
  std::int64_t run_started = 0;
  std::string datafile, logfile, resultfile;
  Rng::Snapshot stream;
  std::vector<std::string> names;
  long evaluations = 0;
  bool converged = false;
  std::string reason;
  ResultsLengths results;
  int run = 1, runs = 1;
  std::int64_t series_table_start = 0;
  std::optional<SaCourse> annealing;       // t and xbest are in record 3
  std::optional<AnalysisOptions> options;  // the extras, when the file has them
  std::optional<PolishProgress> polish;
  std::optional<LrTestProgress> lr_test;
};

Rng::Snapshot read_stream(Cursor& c) {
  Rng::Snapshot r;
  r.x = c.i32();
  r.init_count = c.i32();
  const std::uint32_t flags = c.u32();
  r.seeded = (flags & 1u) != 0;
  r.has_seed = (flags & 2u) != 0;
  r.from_clock = (flags & 4u) != 0;
  r.seed = c.u64();
  r.setseeds = c.i32();
  return r;
}

std::optional<double> read_optional(Cursor& c) {
  const bool present = c.u32() != 0;
  const double v = c.f64();
  if (!present) return std::nullopt;
  return v;
}

// The rest of an annealing's state, from the trailer.
SaCourse decode_annealing(Cursor& c) {
  SaCourse a;
  a.hbest = c.f64();
  a.nevals = c.i32();
  a.naccepted = c.i32();
  a.nout = c.i32();
  c.f64s(a.vm, c.count(8));
  c.f64s(a.stage_values, c.count(8));
  return a;
}

// The extras (put_extras), every read within the trailer's checked bytes.
void read_extras(Cursor& c, Trailer& t) {
  if (c.text(8) != std::string(kExtrasMagic, 8)) corrupted(kContents);
  AnalysisOptions o;
  const std::uint32_t flags = c.u32();
  o.literal = (flags & 1u) != 0;
  o.lr_test_gamma = (flags & 2u) != 0;
  o.draw_sets = c.i32();
  if (o.draw_sets < 0 || o.draw_sets > kMaxDrawSets) corrupted(kContents);
  t.options = o;
  if (c.u32() != 0) {
    PolishProgress p;
    p.step = c.i32();
    p.searches_loglik = c.f64();
    p.at_searches.gradient_norm = c.f64();
    p.at_searches.predicted_gain = read_optional(c);
    p.reason = c.name();
    p.converged = c.u32() != 0;
    if (p.step < 2 || !std::isfinite(p.searches_loglik)) corrupted(kContents);
    t.polish = std::move(p);
  }
  if (c.u32() != 0) {
    LrTestProgress l;
    l.done = c.u32() != 0;
    l.loglik = c.f64();
    l.predicted_gain = read_optional(c);
    l.fix_gamma = c.u32() != 0;
    l.fixed_gamma = c.f64();
    l.temperature = c.f64();
    l.stream = read_stream(c);
    t.lr_test = l;
  }
}

// The last record: its frames, its version and the checksum of everything before the
// checksum. A file written by another version of the program, cut short, or with a single
// flipped bit anywhere fails here.
Trailer check_trailer(const Bytes& file) {
  if (file.size() < 4 + 8 + 4 + 4) corrupted("it is cut short");
  Cursor end(file, file.size() - 4, file.size());
  const std::uint32_t len = end.u32();
  if (len < 8 + 4 || len > file.size() - 8) corrupted(kLengths);
  Trailer t;
  t.records_end = file.size() - 8 - len;
  const std::size_t crc_at = file.size() - 8;
  Cursor c(file, t.records_end, crc_at);
  if (c.u32() != len) corrupted(kLengths);
  if (c.text(8) != std::string(kTrailerMagic, 8))
    corrupted("it was written by another version of NORV, or it is not a checkpoint");
  Cursor crc(file, crc_at, crc_at + 4);
  if (crc.u32() != crc32c(std::span<const unsigned char>(file.data(), crc_at)))
    corrupted("its checksum does not match: the file was damaged");
  // The checksum holds: decode the fields, every read and count within the trailer.
  t.run_started = c.i64();
  t.datafile = c.name();
  t.logfile = c.name();
  t.resultfile = c.name();
  t.stream = read_stream(c);
  const std::size_t nnames = c.count(4);
  for (std::size_t k = 0; k < nnames; ++k) t.names.push_back(c.name());
  t.evaluations = static_cast<long>(c.u64() & 0x7fffffffffffffffULL);
  t.converged = c.u32() != 0;
  t.reason = c.name();
  t.results.results = c.i64();
  t.results.table = c.i64();
  t.run = c.i32();
  t.runs = c.i32();
  t.series_table_start = c.i64();
  if (c.u32() != 0) t.annealing = decode_annealing(c);
  if (c.remaining() != 0) read_extras(c, t);
  if (c.remaining() != 0) corrupted(kLengths);
  return t;
}

struct Record1 {
  Settings settings;
  ModeState mode;
  // The option letters as stored: equilibrium_type, search_method, rho_type, simulator_type.
  char letters[4] = {};
};

// The settings and the mode state, with the values of the step the run was at (the user's
// first-step values are not in the file).
Record1 decode_settings(Cursor& c) {
  Record1 r;
  Settings& s = r.settings;
  ModeState& m = r.mode;
  s.nobs = c.i32();
  s.nvar = c.i32();
  s.maxgroupsize = c.i32();
  s.nsim = c.i32();
  s.nrestarts = c.i32();
  s.numagg = c.i32();
  s.fixedeffects = c.i32();
  m.istart = c.i32();
  m.istep = c.i32();
  m.correct_underreporting = c.i32() != 0;
  s.bootstrap = c.i32() != 0;
  m.fix_gamma = c.i32() != 0;
  m.fixed_rho = c.f64();
  m.fixed_gamma = c.f64();
  m.dfpstop = c.f64();
  m.gammahat = c.f64();
  m.gamma_lo = c.f64();
  m.gamma_hi = c.f64();
  s.logfile = c.text(12);
  s.resultfile = c.text(12);
  for (char& l : r.letters) l = c.letter();
  c.skip(4);
  return r;
}

// The options of record 1 from their letters; corruption for a letter that names none.
void decode_options(Record1& r) {
  const auto e = equilibrium_type_of(r.letters[0]);
  const auto m = search_method_of(r.letters[1]);
  const auto rho = rho_type_of(r.letters[2]);
  const auto sim = simulator_type_of(r.letters[3]);
  if (!e || !m || !rho || !sim) corrupted(kContents);
  r.settings.equilibrium_type = *e;
  r.settings.search_method = *m;
  r.settings.rho_type = *rho;
  r.settings.simulator_type = *sim;
}

bool all_finite(std::span<const double> v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

std::uint64_t record3_length(SearchMethod search_method, std::uint64_t npar) {
  if (search_method == SearchMethod::dfp) return 4 + 8 * npar + 8 + 8 * npar + 8 * npar * npar;
  return 8 + 8 * npar;
}

// Record 2: the best point, the draws and the data.
struct Record2 {
  BestPoint best;
  std::vector<double> u;
  SampleData data;
};

// What loading guarantees of the data, checked again on what a checkpoint brings back.
bool plausible_data(const Record2& r, const Settings& s) {
  const SampleData& d = r.data;
  for (std::size_t i = 0; i < d.y.size(); ++i) {
    const int nf = d.nfriends[i];
    if (nf < 0 || nf > s.maxgroupsize - 1) return false;
    if (d.ygint[i] < 0 || d.ygint[i] > nf) return false;
    if (d.yint[i] != 0 && d.yint[i] != 1) return false;
    if (!(d.y[i] == 0.0 || d.y[i] == 1.0)) return false;
    if (!(d.ygroup[i] >= 0.0 && d.ygroup[i] <= 1.0)) return false;
  }
  for (double v : d.x) {
    if (!std::isfinite(v)) return false;
  }
  for (double v : r.u) {
    if (!(v > 0.0 && v <= 1.0)) return false;
  }
  return std::isfinite(r.best.fstar) && all_finite(r.best.bstar);
}

// ---- record 3 ----

// Annealing: the temperature and a point.
Bytes annealing_record(double t, std::span<const double> x) {
  Bytes rec3;
  put_f64(rec3, t);
  put_f64s(rec3, x);
  return rec3;
}

// DFP: the iteration, the point, its value, the gradient and the inverse Hessian.
Bytes dfp_record(const DfpIterate& x) {
  Bytes rec3;
  put_i32(rec3, x.iteration);
  put_f64s(rec3, x.p);
  put_f64(rec3, x.fp);
  put_f64s(rec3, x.gradient);
  put_f64s(rec3, x.hessin);
  return rec3;
}

// Record 3 where no search is under way (see Resume): the point is bstar (its value fstar),
// and record 3 says only what kind of checkpoint it is. For DFP, an iteration of 0 (between
// steps) or the polish's step (2 on), with zero gradient and matrix; for the annealing, the
// temperature the next estimation starts from negated (between steps), or the polish's
// positive temperature.
Bytes no_search_record(const Settings& settings, const ModeState& mode, const BestPoint& best,
                       Resume kind, int polish_step) {
  const bool between = kind == Resume::between_steps;
  if (settings.search_method == SearchMethod::annealing)
    return annealing_record(between ? -mode.temperature : mode.temperature, best.bstar);
  const std::size_t n = best.bstar.size();
  const std::vector<double> zero_g(n, 0.0);
  const std::vector<double> zero_h(n * n, 0.0);
  return dfp_record({between ? 0 : polish_step, best.bstar, best.fstar, zero_g, zero_h});
}

}  // namespace

void save_sa_checkpoint(RunState& st, double t, std::span<const double> x) {
  save_checkpoint(st, annealing_record(t, x));
}

void save_sa_checkpoint(RunState& st, const SaState& s) {
  save_checkpoint(st, annealing_record(s.t, s.xbest), s.course ? &*s.course : nullptr);
}

void save_dfp_checkpoint(RunState& st, const DfpIterate& x) {
  save_checkpoint(st, dfp_record(x));
}

void save_step_checkpoint(RunState& st) {
  save_checkpoint(st, no_search_record(st.settings, st.mode, st.best, Resume::between_steps, 0));
}

void save_polish_checkpoint(RunState& st, int step) {
  save_checkpoint(st, no_search_record(st.settings, st.mode, st.best, Resume::inside_polish, step));
}

namespace {

// The sizes of records 2 and 3 that record 1 and the length of record 2 imply; npar from
// that length, in 64 bits (every term must fit a 4-byte length).
struct Extents {
  std::uint64_t nobs, nvar, nsim, mg, npar, len2, len3;
};
Extents extents_of(const Record1& r1, std::uint64_t len2) {
  const Settings& s = r1.settings;
  Extents e{static_cast<std::uint64_t>(s.nobs),
            static_cast<std::uint64_t>(s.nvar),
            static_cast<std::uint64_t>(s.nsim),
            static_cast<std::uint64_t>(s.maxgroupsize),
            0,
            len2,
            0};
  constexpr std::uint64_t kMaxLen = std::numeric_limits<std::uint32_t>::max();
  if (e.nobs * e.nvar > kMaxLen / 8 || e.mg * e.nsim > kMaxLen / 8) corrupted(kLengths);
  const std::uint64_t fixed = 8 + 8 * e.mg * e.nsim + 8 * e.nobs * e.nvar + 36 * e.nobs;
  if (len2 <= fixed || (len2 - fixed) % 8 != 0) corrupted(kLengths);
  e.npar = (len2 - fixed) / 8;
  // At least the parameters the likelihood reads at this step.
  if (e.npar < param_layout(s, r1.mode).npar()) corrupted(kContents);
  e.len3 = record3_length(s.search_method, e.npar);
  if (e.len3 > kMaxLen) corrupted(kLengths);
  return e;
}

Record2 decode_data(Cursor& c, const Extents& e) {
  Record2 r;
  r.best.fstar = c.f64();
  c.f64s(r.best.bstar, e.npar);
  c.f64s(r.u, e.mg * e.nsim);
  SampleData& d = r.data;
  c.f64s(d.x, e.nobs * e.nvar);
  c.f64s(d.y, e.nobs);
  c.f64s(d.ygroup, e.nobs);
  c.f64s(d.reporting_rate, e.nobs);
  c.i32s(d.nfriends, e.nobs);
  c.i32s(d.yint, e.nobs);
  c.i32s(d.ygint, e.nobs);
  return r;
}

// Record 3 as stored: DFP's state or the annealing's temperature and point.
struct Record3 {
  std::optional<DfpState> dfp;
  std::optional<SaState> sa;
};

Record3 decode_optimiser(Cursor& c, const Extents& e, SearchMethod search_method) {
  Record3 r;
  if (search_method == SearchMethod::dfp) {
    DfpState d;
    d.iteration = c.i32();
    c.f64s(d.p, e.npar);
    d.fp = c.f64();
    c.f64s(d.gradient, e.npar);
    c.f64s(d.hessin, e.npar * e.npar);
    if (d.iteration < 0) corrupted(kContents);
    if (!all_finite(d.p) || !std::isfinite(d.fp) || !all_finite(d.gradient)) corrupted(kContents);
    r.dfp = std::move(d);
  } else {
    SaState a;
    a.t = c.f64();
    c.f64s(a.xbest, e.npar);
    if (!std::isfinite(a.t) || !all_finite(a.xbest)) corrupted(kContents);
    r.sa = std::move(a);
  }
  return r;
}

// What the checkpoint holds: the one place that reads record 3's sentinels (written by
// no_search_record). Between steps, DFP's iteration is 0 and the annealing's temperature
// negated; else the trailer's polish says the searches are over; else a search is under way,
// the annealing's with the rest of its state from the trailer when the file has it.
ResumePoint resume_point(Record3 r3, const Trailer& trailer) {
  ResumePoint p;
  p.evaluations = trailer.evaluations;
  p.converged = trailer.converged;
  p.reason = trailer.reason;
  const bool between = r3.dfp ? r3.dfp->iteration == 0 : r3.sa && r3.sa->t < 0.0;
  if (r3.sa) p.temperature = between ? -r3.sa->t : r3.sa->t;
  if (between) {
    p.kind = Resume::between_steps;
  } else if (trailer.polish) {
    p.kind = Resume::inside_polish;
  } else {
    p.kind = Resume::inside_search;
    p.dfp = std::move(r3.dfp);
    p.sa = std::move(r3.sa);
    if (p.sa) p.sa->course = trailer.annealing;
  }
  return p;
}

// Everything checked: the run takes the restored state.
void take_restored(RunState& st, const Record1& r1, Record2 r2, Record3 r3,
                   const Trailer& trailer) {
  st.settings = r1.settings;
  st.settings.logfile = name_field(trailer.logfile);
  st.settings.resultfile = name_field(trailer.resultfile);
  st.mode = r1.mode;
  st.best.fstar = r2.best.fstar;
  st.best.bstar = std::move(r2.best.bstar);
  st.u = std::move(r2.u);
  st.data = std::move(r2.data);
  st.data.variable_names = trailer.names;
  st.resume = resume_point(std::move(r3), trailer);
  st.origin.run_started = trailer.run_started;
  st.origin.datafile = trailer.datafile;
  st.series.run = trailer.run;
  st.series.runs = trailer.runs;
  st.series.table_start = trailer.series_table_start;
  // The run goes on with the options it was started with, whatever this command line says.
  const AnalysisOptions options = trailer.options.value_or(AnalysisOptions{});
  if (options != st.extras.options)
    st.exec.progress.line("Note: the interrupted run keeps the options it was started with: " +
                          options_text(options));
  st.extras.options = options;
  st.extras.polish = trailer.polish;
  st.extras.lr_test = trailer.lr_test;
}

}  // namespace

void load_checkpoint(RunState& st) {
  std::error_code ec;
  File f(std::filesystem::is_directory(kCheckFile, ec) ? nullptr : std::fopen(kCheckFile, "rb"));
  if (!f) fatal_stop("Error: There is a checkpoint file, but it cannot be opened.");
  const std::uintmax_t file_size = std::filesystem::file_size(kCheckFile, ec);
  if (ec || file_size > std::numeric_limits<std::size_t>::max() / 2) corrupted(kLengths);
  check_frames(f.get(), file_size);

  // The whole file, checked against its trailer before anything in it is believed.
  Bytes file = read_at(f.get(), 0, static_cast<std::size_t>(file_size));
  f.reset();
  const Trailer trailer = check_trailer(file);
  file.resize(trailer.records_end);

  Cursor c(file);
  if (c.u32() != kRecord1Length) corrupted(kLengths);
  Record1 r1 = decode_settings(c);
  if (c.u32() != kRecord1Length) corrupted(kLengths);
  decode_options(r1);
  if (settings_problem(r1.settings) || mode_problem(r1.settings, r1.mode)) corrupted(kContents);
  const Extents e = extents_of(r1, c.u32());
  if (c.pos() + e.len2 + 4 + 4 + e.len3 + 4 != file.size()) corrupted(kLengths);

  Record2 r2 = decode_data(c, e);
  if (c.u32() != e.len2 || c.u32() != e.len3) corrupted(kLengths);
  Record3 r3 = decode_optimiser(c, e, r1.settings.search_method);
  if (c.u32() != e.len3) corrupted(kLengths);
  if (!plausible_data(r2, r1.settings)) corrupted(kContents);
  // The fixed record holds the first 12 characters of the names the trailer holds whole.
  if (pad_text(trailer.logfile, 12) != r1.settings.logfile ||
      pad_text(trailer.resultfile, 12) != r1.settings.resultfile || trailer.run < 1 ||
      trailer.runs < trailer.run || trailer.series_table_start < 0)
    corrupted(kContents);

  take_restored(st, r1, std::move(r2), std::move(r3), trailer);
  // The stream goes on where it stood, seeded by the user or by the clock of the first
  // execution, so that the resumed run draws what the uninterrupted one would have.
  st.rng.restore(trailer.stream);

  const std::vector<Record> lines{
      Record().text("NORV ").text("1.1"),
      Record().text("Time restarted from checkpoint:   " + clock_text(st.origin.starttime))};
  if (!write_records(file_name(st.settings.logfile), OpenMode::append_or_create, lines)) {
    fatal_stop("Error: Unable to open log file");
  }
  // What was written after this checkpoint is written again by the resumed run.
  st.output.results_mark = trailer.results;
  st.output.results_mark->path = file_name(st.settings.resultfile);
  const std::string problem = cut_results_back(*st.output.results_mark, st.rng.seed());
  if (!problem.empty()) std::fprintf(stderr, "WARNING: %s\n", problem.c_str());
}

}  // namespace norv

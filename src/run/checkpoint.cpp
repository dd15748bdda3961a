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
#include <string>
#include <system_error>
#include <vector>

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
constexpr const char kTrailerMagic[] = "NORVCK01";  // 8 bytes: the layout's version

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

Bytes encode_settings(const NorvGlobal& g) {
  Bytes b;
  b.reserve(kRecord1Length);
  put_i32(b, g.nobs);
  put_i32(b, g.nvar);
  put_i32(b, g.maxgroupsize);
  put_i32(b, g.nsim);
  put_i32(b, g.nrestarts);
  put_i32(b, g.numagg);
  put_i32(b, g.fixedeffects);
  put_i32(b, g.istart);
  put_i32(b, g.istep);
  put_i32(b, g.correct_underreporting ? 1 : 0);
  put_i32(b, g.bootstrap ? 1 : 0);
  put_i32(b, g.fix_gamma ? 1 : 0);
  put_f64(b, g.fixed_rho);
  put_f64(b, g.fixed_gamma);
  put_f64(b, g.dfpstop);
  put_f64(b, g.gammahat);
  put_f64(b, g.gamma_lo);
  put_f64(b, g.gamma_hi);
  put_text(b, g.logfile, 12);
  put_text(b, g.resultfile, 12);
  b.push_back(static_cast<unsigned char>(g.equilibrium_type));
  b.push_back(static_cast<unsigned char>(g.search_method));
  b.push_back(static_cast<unsigned char>(g.rho_type));
  b.push_back(static_cast<unsigned char>(g.simulator_type));
  put_u32(b, 0);  // padding
  return b;
}

Bytes encode_data(const RunState& st) {
  Bytes b;
  b.reserve(8 + 8 * (st.bstar.size() + st.u.size() + st.x.size() + 3 * st.y.size()) +
            4 * 3 * st.y.size());
  put_f64(b, st.fstar);
  put_f64s(b, st.bstar);
  put_f64s(b, st.u);
  put_f64s(b, st.x);
  put_f64s(b, st.y);
  put_f64s(b, st.ygroup);
  // reporting_rate is only filled by the underreporting correction; its slots are saved
  // as zeros when it was never set.
  std::vector<double> rate(st.reporting_rate);
  rate.resize(st.y.size(), 0.0);
  put_f64s(b, rate);
  put_i32s(b, st.nfriends);
  put_i32s(b, st.yint);
  put_i32s(b, st.ygint);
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

// The trailer, record 4: what the run was started from, and the checksum of every byte
// before the checksum itself. It is written last, so a file cut short anywhere fails it.
Bytes encode_trailer_fields(const RunState& st) {
  Bytes b(kTrailerMagic, kTrailerMagic + 8);
  put_u32(b, static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.run_started) & 0xffffffffu));
  put_u32(b, static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.run_started) >> 32));
  put_u32(b, static_cast<std::uint32_t>(st.datafile.size()));
  b.insert(b.end(), st.datafile.begin(), st.datafile.end());
  return b;
}

void put_trailer(Bytes& out, const RunState& st) {
  const Bytes fields = encode_trailer_fields(st);
  const auto len = static_cast<std::uint32_t>(fields.size() + 4);
  put_u32(out, len);
  out.insert(out.end(), fields.begin(), fields.end());
  put_u32(out, crc32c(out));
  put_u32(out, len);
}

void save_checkpoint(RunState& st, const Bytes& record3) {
  Bytes out;
  const Bytes rec2 = encode_data(st);
  out.reserve(40 + kRecord1Length + rec2.size() + record3.size() + st.datafile.size());
  int error = EFBIG;  // too large to frame: no checkpoint, as for any other write failure
  if (put_record(out, encode_settings(st.g)) && put_record(out, rec2) && put_record(out, record3)) {
    put_trailer(out, st);
    error = replace_checkpoint_file(out);
  }
  if (error == 0) {
    st.checkpoint_warned = false;
    st.saved_checkpoint = true;
  } else if (!st.checkpoint_warned) {
    // The previous checkpoint stays and the run goes on; said once until a save works.
    std::fprintf(stderr, "WARNING: checkpoint not saved: %s\n", std::strerror(error));
    std::fflush(stderr);
    st.checkpoint_warned = true;
  }
}

// ---- reading ----

[[noreturn]] void corrupted() {
  fatal_stop(kCorrupted);
}

// Bounded cursor over bytes already read; every read past the end is corruption.
class Cursor {
 public:
  explicit Cursor(const Bytes& b) : b_(b) {}
  std::uint32_t u32() {
    need(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  double f64() {
    need(8);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return std::bit_cast<double>(v);
  }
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
  void f64s(std::vector<double>& v, std::size_t n) {
    v.resize(n);
    for (double& x : v) x = f64();
  }
  void i32s(std::vector<int>& v, std::size_t n) {
    v.resize(n);
    for (int& x : v) x = i32();
  }
  void skip(std::size_t n) {
    need(n);
    pos_ += n;
  }
  std::size_t pos() const { return pos_; }

 private:
  void need(std::size_t n) const {
    if (n > b_.size() || pos_ > b_.size() - n) corrupted();
  }
  const Bytes& b_;
  std::size_t pos_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Appends exactly n bytes from f, or stops with the corrupted message.
void read_exact(std::FILE* f, Bytes& into, std::size_t n) {
  const std::size_t at = into.size();
  into.resize(at + n);
  if (n > 0 && std::fread(into.data() + at, 1, n, f) != n) corrupted();
}

struct Trailer {
  std::size_t records_end = 0;  // where the trailer's frame begins
  std::int64_t run_started = 0;
  std::string datafile;
};

// The last record: its frames, its version and the checksum of everything before the
// checksum. A file written by another version of the program, cut short, or with a single
// flipped bit anywhere fails here.
Trailer check_trailer(const Bytes& file) {
  constexpr std::size_t kFields = 8 + 8 + 4;  // magic, start time, name length
  if (file.size() < 4 + kFields + 4 + 4) corrupted();
  Cursor end(file);
  end.skip(file.size() - 4);
  const std::uint32_t len = end.u32();
  if (len < kFields + 4 || len > file.size() - 8) corrupted();
  Trailer t;
  t.records_end = file.size() - 8 - len;
  Cursor c(file);
  c.skip(t.records_end);
  if (c.u32() != len) corrupted();
  if (c.text(8) != std::string(kTrailerMagic, 8)) corrupted();
  const std::uint64_t lo = c.u32();
  const std::uint64_t hi = c.u32();
  t.run_started = static_cast<std::int64_t>(hi << 32 | lo);
  const std::uint32_t name_len = c.u32();
  if (name_len != len - kFields - 4) corrupted();
  t.datafile = c.text(name_len);
  const std::size_t crc_at = c.pos();
  if (c.u32() != crc32c(std::span<const unsigned char>(file.data(), crc_at))) corrupted();
  return t;
}

bool letter_in(char c, const char* allowed) {
  return c != '\0' && std::strchr(allowed, c) != nullptr;
}

NorvGlobal decode_settings(Cursor& c) {
  NorvGlobal g;
  g.nobs = c.i32();
  g.nvar = c.i32();
  g.maxgroupsize = c.i32();
  g.nsim = c.i32();
  g.nrestarts = c.i32();
  g.numagg = c.i32();
  g.fixedeffects = c.i32();
  g.istart = c.i32();
  g.istep = c.i32();
  g.correct_underreporting = c.i32() != 0;
  g.bootstrap = c.i32() != 0;
  g.fix_gamma = c.i32() != 0;
  g.fixed_rho = c.f64();
  g.fixed_gamma = c.f64();
  g.dfpstop = c.f64();
  g.gammahat = c.f64();
  g.gamma_lo = c.f64();
  g.gamma_hi = c.f64();
  g.logfile = c.text(12);
  g.resultfile = c.text(12);
  g.equilibrium_type = c.letter();
  g.search_method = c.letter();
  g.rho_type = c.letter();
  g.simulator_type = c.letter();
  c.skip(4);
  return g;
}

// The sizes and options a loaded run can hold; anything else is not a checkpoint of ours.
bool plausible_settings(const NorvGlobal& g) {
  const bool options = letter_in(g.equilibrium_type, "LHRBMP") &&
                       letter_in(g.search_method, "SD") && letter_in(g.rho_type, "XEFI") &&
                       letter_in(g.simulator_type, "GH");
  const bool finite = std::isfinite(g.fixed_rho) && std::isfinite(g.fixed_gamma) &&
                      std::isfinite(g.dfpstop) && std::isfinite(g.gammahat) &&
                      std::isfinite(g.gamma_lo) && std::isfinite(g.gamma_hi);
  return options && finite && g.nobs >= 1 && g.nvar >= 1 && g.nsim >= 1 && g.maxgroupsize >= 1 &&
         g.maxgroupsize <= 11 && g.numagg >= 0 && g.numagg < g.nvar && g.fixedeffects >= 0 &&
         g.fixedeffects <= g.numagg && g.istart >= 1 && g.istart <= std::max(1, g.nrestarts) &&
         (g.search_method == 'S') == (g.nrestarts < 1) && g.istep >= 1 &&
         g.istep <= finished_step(g);
}

bool all_finite(std::span<const double> v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// The fewest parameters the likelihood reads for these settings: rho_x, the constant and
// nvar coefficients, plus rho_e and gamma where present. This follows the likelihood's
// layout: rho_type I estimates rho_e (with gamma fixed) at step 2 of the interval analysis
// only; under the bounds and plot rules it behaves as X at every step.
std::uint64_t needed_npar(const NorvGlobal& g) {
  const bool interval = g.rho_type == 'I' && g.equilibrium_type != 'B' &&
                        g.equilibrium_type != 'M' && g.equilibrium_type != 'P';
  const bool interval_rho = interval && g.istep == 2;
  const bool has_rho_e = g.rho_type == 'E' || interval_rho;
  const bool has_gamma = !g.fix_gamma && !interval_rho;
  return static_cast<std::uint64_t>(g.nvar) + 2 + (has_rho_e ? 1 : 0) + (has_gamma ? 1 : 0);
}

std::uint64_t record3_length(char search_method, std::uint64_t npar) {
  if (search_method == 'D') return 4 + 8 * npar + 8 + 8 * npar + 8 * npar * npar;
  return 8 + 8 * npar;
}

// What loading guarantees of the data, checked again on what a checkpoint brings back.
bool plausible_data(const RunState& r, const NorvGlobal& g) {
  for (std::size_t i = 0; i < r.y.size(); ++i) {
    const int nf = r.nfriends[i];
    if (nf < 0 || nf > g.maxgroupsize - 1) return false;
    if (r.ygint[i] < 0 || r.ygint[i] > nf) return false;
    if (r.yint[i] != 0 && r.yint[i] != 1) return false;
    if (!(r.y[i] == 0.0 || r.y[i] == 1.0)) return false;
    if (!(r.ygroup[i] >= 0.0 && r.ygroup[i] <= 1.0)) return false;
  }
  for (double v : r.x) {
    if (!std::isfinite(v)) return false;
  }
  for (double v : r.u) {
    if (!(v > 0.0 && v <= 1.0)) return false;
  }
  return true;
}

}  // namespace

void save_sa_checkpoint(RunState& st, double t, std::span<const double> x) {
  Bytes rec3;
  put_f64(rec3, t);
  put_f64s(rec3, x);
  save_checkpoint(st, rec3);
}

void save_dfp_checkpoint(RunState& st, int iteration, std::span<const double> p, double fp,
                         std::span<const double> g, std::span<const double> hessin) {
  Bytes rec3;
  put_i32(rec3, iteration);
  put_f64s(rec3, p);
  put_f64(rec3, fp);
  put_f64s(rec3, g);
  put_f64s(rec3, hessin);
  save_checkpoint(st, rec3);
}

void load_checkpoint(RunState& st) {
  std::error_code ec;
  File f(std::filesystem::is_directory(kCheckFile, ec) ? nullptr : std::fopen(kCheckFile, "rb"));
  if (!f) fatal_stop("Error: There is a checkpoint file, but it cannot be opened.");
  const std::uintmax_t file_size = std::filesystem::file_size(kCheckFile, ec);
  if (ec || file_size > std::numeric_limits<std::size_t>::max() / 2) corrupted();

  // The whole file, checked against its trailer before anything in it is believed.
  Bytes file;
  read_exact(f.get(), file, static_cast<std::size_t>(file_size));
  f.reset();
  const Trailer trailer = check_trailer(file);
  file.resize(trailer.records_end);

  // Record 1 and the length of record 2: 4 + 128 + 4 + 4 bytes.
  Cursor hc(file);
  if (hc.u32() != kRecord1Length) corrupted();
  NorvGlobal g = decode_settings(hc);
  if (hc.u32() != kRecord1Length) corrupted();
  if (!plausible_settings(g)) corrupted();
  const std::uint64_t len2 = hc.u32();

  // npar from the length of record 2, in 64 bits. Every term must fit a 4-byte length.
  const auto nobs = static_cast<std::uint64_t>(g.nobs);
  const auto nvar = static_cast<std::uint64_t>(g.nvar);
  const auto nsim = static_cast<std::uint64_t>(g.nsim);
  const auto mg = static_cast<std::uint64_t>(g.maxgroupsize);
  constexpr std::uint64_t kMaxLen = std::numeric_limits<std::uint32_t>::max();
  if (nobs * nvar > kMaxLen / 8 || mg * nsim > kMaxLen / 8) corrupted();
  const std::uint64_t fixed = 8 + 8 * mg * nsim + 8 * nobs * nvar + 36 * nobs;
  if (len2 <= fixed || (len2 - fixed) % 8 != 0) corrupted();
  const std::uint64_t npar = (len2 - fixed) / 8;
  if (npar < needed_npar(g)) corrupted();
  const std::uint64_t len3 = record3_length(g.search_method, npar);
  if (len3 > kMaxLen) corrupted();
  const std::uint64_t head = 4 + kRecord1Length + 4 + 4;
  if (head + len2 + 4 + 4 + len3 + 4 != file.size()) corrupted();

  Cursor c(file);
  c.skip(head);
  RunState r;
  r.fstar = c.f64();
  c.f64s(r.bstar, npar);
  c.f64s(r.u, mg * nsim);
  c.f64s(r.x, nobs * nvar);
  c.f64s(r.y, nobs);
  c.f64s(r.ygroup, nobs);
  c.f64s(r.reporting_rate, nobs);
  c.i32s(r.nfriends, nobs);
  c.i32s(r.yint, nobs);
  c.i32s(r.ygint, nobs);
  if (c.u32() != len2) corrupted();
  if (c.u32() != len3) corrupted();
  if (g.search_method == 'D') {
    r.dfp_itstart = c.i32();
    c.f64s(r.dfp_p, npar);
    r.dfp_fp = c.f64();
    c.f64s(r.dfp_g, npar);
    c.f64s(r.dfp_hessin, npar * npar);
    // Iteration 0 marks a checkpoint taken between two estimations.
    if (r.dfp_itstart < 0) corrupted();
  } else {
    // A negative temperature marks a checkpoint taken between two estimations.
    r.dfp_fp = c.f64();
    c.f64s(r.dfp_p, npar);
  }
  if (c.u32() != len3) corrupted();
  if (!plausible_data(r, g)) corrupted();
  if (!std::isfinite(r.fstar) || !all_finite(r.bstar) || !all_finite(r.dfp_p) ||
      !std::isfinite(r.dfp_fp) || !all_finite(r.dfp_g))
    corrupted();

  // Everything checked: the run takes the restored state.
  st.g = g;
  st.fstar = r.fstar;
  st.bstar = std::move(r.bstar);
  st.u = std::move(r.u);
  st.x = std::move(r.x);
  st.y = std::move(r.y);
  st.ygroup = std::move(r.ygroup);
  st.reporting_rate = std::move(r.reporting_rate);
  st.nfriends = std::move(r.nfriends);
  st.yint = std::move(r.yint);
  st.ygint = std::move(r.ygint);
  st.dfp_itstart = r.dfp_itstart;
  st.dfp_p = std::move(r.dfp_p);
  st.dfp_fp = r.dfp_fp;
  st.dfp_g = std::move(r.dfp_g);
  st.dfp_hessin = std::move(r.dfp_hessin);
  st.run_started = trailer.run_started;
  st.datafile = trailer.datafile;

  const std::vector<Record> lines{
      Record().text("NORV ").text("1.1"),
      Record().text("Time restarted from checkpoint:   " + clock_text(st.starttime))};
  if (!write_records(file_name(st.g.logfile), OpenMode::append_or_create, lines)) {
    fatal_stop("Error: Unable to open log file");
  }
  // A checkpoint saved at a step boundary comes after the step's results record: a
  // check.row beside it was left by a kill just after that save, and is stale.
  const bool step_boundary = st.g.search_method == 'S' ? st.dfp_fp < 0.0 : st.dfp_itstart == 0;
  if (step_boundary) std::remove(kResultsMarker);
  st.resume_from_checkpoint = true;
}

void load_sa_checkpoint(RunState& st, double& t, std::span<double> x) {
  if (!st.resume_from_checkpoint) return;  // the state is handed over once only
  t = st.dfp_fp;
  const std::size_t n = std::min(x.size(), st.dfp_p.size());
  std::copy_n(st.dfp_p.begin(), n, x.begin());
  st.dfp_p.clear();
  st.dfp_g.clear();
  st.dfp_hessin.clear();
  st.resume_from_checkpoint = false;
}

void load_dfp_checkpoint(RunState& st, int& iteration, std::span<double> p, double& fp,
                         std::span<double> g, std::span<double> hessin) {
  if (!st.resume_from_checkpoint) return;  // the state is handed over once only
  iteration = st.dfp_itstart;
  fp = st.dfp_fp;
  std::copy_n(st.dfp_p.begin(), std::min(p.size(), st.dfp_p.size()), p.begin());
  std::copy_n(st.dfp_g.begin(), std::min(g.size(), st.dfp_g.size()), g.begin());
  // Both matrices are square and column by column; copy the common leading block.
  const std::size_t saved = st.dfp_p.size();
  const std::size_t caller = p.size();
  const std::size_t n = std::min(saved, caller);
  if (st.dfp_hessin.size() == saved * saved && hessin.size() == caller * caller) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i) hessin[j * caller + i] = st.dfp_hessin[j * saved + i];
    }
  }
  st.dfp_p.clear();
  st.dfp_g.clear();
  st.dfp_hessin.clear();
  st.resume_from_checkpoint = false;
}

}  // namespace norv

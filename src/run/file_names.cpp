/*
 * Finds whether a file the run writes is also another of its files, and words the message for it.
 * file_name_clash takes the table run_files builds from the settings and compares each written
 * entry with the others through same_file, stopping at the first match. It changes no file; what
 * to do with the message is left to the caller.
 */
#include "run/file_names.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "run/results_csv.h"

namespace norv {

namespace {

struct RunFile {
  std::string name;
  std::string what;  // "the data file (record 33)", for the message
  int record = 0;    // of parm.dat; 0 for the program's own files
  // Only entries with true start a comparison; the rest are still compared against, so a log named
  // check.dat is caught.
  bool written = false;
};

// One file, by what it is on the disk: an existing file by its identity (links, "./" and
// directories resolved), else by its absolute path with the existing part resolved.
bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    // An error here falls through to the comparison by path.
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return !ec && pa == pb;
}

std::vector<RunFile> run_files(const Settings& s, const LoadSettings& f) {
  const std::string results = file_name(s.resultfile);
  const bool draws_written = !f.load_draws;
  const bool sample_used = s.bootstrap;
  std::vector<RunFile> files{
      {"parm.dat", "the parameter file", 0, false},
      {"parmsa.dat", "the annealing settings", 0, false},
      {"check.dat", "the checkpoint", 0, false},
      {"check.dat.tmp", "the checkpoint's temporary file", 0, false},
      {"check.lock", "the lock file", 0, false},
      {file_name(f.datafile), "the data file (record 33)", 33, false},
      {file_name(s.logfile), "the log file (record 35)", 35, true},
      {results, "the results file (record 37)", 37, true},
      {csv_path(results), "the results file's table (record 37, with .csv)", 37, true},
      {file_name(f.ufile), "the file of draws (record 39)", 39, draws_written},
  };
  // Without a bootstrap the name stays out of the table, so it may repeat another one.
  if (sample_used)
    files.push_back(
        {file_name(f.bootfile), "the bootstrap-sample file (record 42)", 42, !f.load_draws});
  return files;
}

// The default is record 42; 33 never gets here, since the data file is never marked written.
const char* record_name(int record) {
  switch (record) {
    case 35:
      return "name of the log file";
    case 37:
      return "name of the results file";
    case 39:
      return "name of the file of draws";
    default:
      return "name of the bootstrap-sample file";
  }
}

}  // namespace

std::string file_name_clash(const Settings& s, const LoadSettings& f) {
  const std::vector<RunFile> files = run_files(s, f);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const RunFile& w = files[i];
    if (!w.written || w.name.empty()) continue;
    for (std::size_t j = 0; j < files.size(); ++j) {
      const RunFile& o = files[j];
      // The results file and its table share record 37, so that pair is let pass. A log and a
      // results file both named out.txt do clash, reported under record 35 because the log comes
      // first in the table.
      if (i == j || o.name.empty() || (o.record == w.record && o.written) ||
          !same_file(w.name, o.name))
        continue;
      return "Error in parm.dat: record " + std::to_string(w.record) + " (" +
             record_name(w.record) + "): '" + w.name + "' is " + o.what +
             "; every file of a run needs a name of its own";
    }
  }
  return "";
}

}  // namespace norv

#include "run/timeutil.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "run/driver.h"
#include "run/freeformat.h"
#include "run/state.h"

namespace norv {

std::string time_of_day_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d.000", local.tm_hour % 100, local.tm_min % 100,
                local.tm_sec % 100);
  return pad_text(buf, 80);
}

std::string clock_text(const std::string& time80) {
  std::string t = pad_text(time80, 10);
  return t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 6);
}

// The end-of-run routine sits here, beside the timing text it writes, so that it belongs
// to the core library and not only to the program.
void cleanup(RunState& st) {
  std::error_code ec;
  for (const char* name : {"check.dat", "check.lock"}) {
    if (std::filesystem::exists(name, ec)) std::filesystem::remove(name, ec);
  }
  const std::string now = time_of_day_text();
  std::vector<Record> lines;
  lines.push_back(Record().text("Time started:   " + clock_text(st.starttime)));
  lines.push_back(Record().text("Time completed: " + clock_text(now)));
  // A log that cannot be reopened only loses the two timing lines.
  write_records(file_name(st.g.logfile), OpenMode::existing_append, lines);
  st.release_arrays();
}

}  // namespace norv

/*
 * Formats clock readings as text; the time of day is a fixed-width field that clock_text slices by
 * position.
 */
#include "run/timeutil.h"

#include <cstdio>
#include <ctime>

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
  // Padding to 10 keeps the substr positions in range for a short text: "0930" gives "09:30:" and
  // six blanks.
  std::string t = pad_text(time80, 10);
  return t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 6);
}

std::string local_date_time(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace norv

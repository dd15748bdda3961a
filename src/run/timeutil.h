#pragma once
#include <cstdint>
#include <string>

namespace norv {

// The local time of day as an 80-character text: hhmmss.sss in the first 10 characters
// (the clock gives whole seconds, so the milliseconds are 000), blanks after.
std::string time_of_day_text();
// "hh:mm:ss.sss" from such a text: hours, ":", minutes, ":", 6 characters of seconds.
std::string clock_text(const std::string& time80);
// "YYYY-MM-DD HH:MM:SS" in local time, for seconds since 1970.
std::string local_date_time(std::int64_t seconds);

}  // namespace norv

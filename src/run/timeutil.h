#pragma once
#include <string>

namespace norv {

// The local time of day as an 80-character text: hhmmss.sss in the first 10 characters
// (the clock gives whole seconds, so the milliseconds are 000), blanks after.
std::string time_of_day_text();
// "hh:mm:ss.sss" from such a text: hours, ":", minutes, ":", 6 characters of seconds.
std::string clock_text(const std::string& time80);

}  // namespace norv

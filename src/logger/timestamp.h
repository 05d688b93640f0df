// UTC time stamps and dates as the JSON-lines log writes them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velto::logger {

using TimePoint = std::chrono::system_clock::time_point;

// Where the log reads the time. The system clock, unless a test fixes it (for example to see the
// daily files roll over at UTC midnight without waiting for it).
using Clock = std::function<TimePoint()>;
Clock system_clock();

// RFC 3339 in UTC ending in "Z"; the fraction of the second appears only when it is not zero, with
// its trailing zeros removed (2025-03-04T05:06:07.1234567Z, 2025-03-04T05:06:07Z). Empty when the
// year lies outside 0..9999.
std::optional<std::string> format_rfc3339_z(TimePoint when);

// The UTC calendar date, "YYYY-MM-DD".
std::string utc_date(TimePoint when);

}  // namespace velto::logger

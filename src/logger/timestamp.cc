#include "logger/timestamp.h"

#include <cstdio>

namespace velto::logger {

Clock system_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

std::optional<std::string> format_rfc3339_z(TimePoint when) {
  using namespace std::chrono;
  const sys_days day = floor<days>(when);
  const year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {
    return std::nullopt;
  }
  const nanoseconds since_midnight = duration_cast<nanoseconds>(when - day);
  const hh_mm_ss<nanoseconds> clock_time{since_midnight};
  char text[48];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", year,
                             static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                             static_cast<int>(clock_time.hours().count()),
                             static_cast<int>(clock_time.minutes().count()),
                             static_cast<long long>(clock_time.seconds().count()));
  long long nanos = clock_time.subseconds().count();
  if (nanos != 0) {
    int digits = 9;
    while (nanos % 10 == 0) {
      nanos /= 10;
      --digits;
    }
    length += std::snprintf(text + length, sizeof text - length, ".%0*lld", digits, nanos);
  }
  std::snprintf(text + length, sizeof text - length, "Z");
  return std::string(text);
}

std::string utc_date(TimePoint when) {
  using namespace std::chrono;
  const year_month_day ymd{floor<days>(when)};
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

}  // namespace velto::logger

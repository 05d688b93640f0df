#include "logger/timestamp.h"

#include <cstdio>

namespace velto::logger {

Clock system_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

namespace {

// Writes `value` as exactly `width` decimal digits ending just before `end`; returns the start.
char* put_digits(char* end, long long value, int width) {
  for (int i = 0; i < width; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

}  // namespace

// Every log line carries one of these and every trace record a second: the digits are written by
// hand, without snprintf's parsing of a format on each call.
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
  char text[32] = "0000-00-00T00:00:00";
  put_digits(text + 4, year, 4);
  put_digits(text + 7, static_cast<unsigned>(ymd.month()), 2);
  put_digits(text + 10, static_cast<unsigned>(ymd.day()), 2);
  put_digits(text + 13, clock_time.hours().count(), 2);
  put_digits(text + 16, clock_time.minutes().count(), 2);
  put_digits(text + 19, clock_time.seconds().count(), 2);
  std::size_t length = 19;
  long long nanos = clock_time.subseconds().count();
  if (nanos != 0) {
    int digits = 9;
    while (nanos % 10 == 0) {
      nanos /= 10;
      --digits;
    }
    text[length++] = '.';
    put_digits(text + length + digits, nanos, digits);
    length += static_cast<std::size_t>(digits);
  }
  text[length++] = 'Z';
  return std::string(text, length);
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

// Shortest round-trip digits come from std::to_chars; only the layout is ours. The decimal window
// differs by width because a 32-bit float never has more than 9 significant digits to show.
#include "json_record/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace velto::json_record {
namespace {

// Decimal notation is used while the decimal exponent kk (10^(kk-1) <= |v| < 10^kk) lies within
// (lowest_kk, highest_kk]; outside it the exponent form is shorter.
template <class F>
std::string format(F value, int lowest_kk, int highest_kk) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out += '-';
  if (value == 0) return out + "0.0";

  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a shortest scientific float
  std::string_view sci(buf, end - buf);  // "d.ddde+XX" or "de-XX"
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int length = static_cast<int>(digits.size());
  int kk = exponent + 1;

  if (length <= kk && kk <= highest_kk) {  // 1234e7 -> 12340000000.0
    out += digits;
    out.append(kk - length, '0');
    out += ".0";
  } else if (0 < kk && kk <= highest_kk) {  // 1234e-2 -> 12.34
    out += digits.substr(0, kk);
    out += '.';
    out += digits.substr(kk);
  } else if (lowest_kk < kk && kk <= 0) {  // 1234e-6 -> 0.001234
    out += "0.";
    out.append(-kk, '0');
    out += digits;
  } else {  // 1234e30 -> 1.234e33, 1e30
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string float_text(float value) { return format(value, -6, 13); }
std::string float_text(double value) { return format(value, -5, 16); }

}  // namespace velto::json_record

/*
 * Reads version text into a SemVer and ranks two of them. parse_semver cuts the text at its
 * separators first, then checks the pieces and returns the first problem as text;
 * parse_release_version accepts looser input and reduces a failure to one error code. compare goes
 * from the most to the least significant field and stops at the first difference. Its numeric
 * pre-release rule relies on the parser having refused leading zeros, so a SemVer filled in by
 * hand must keep to that as well.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

#include "updater/endpoints.h"

namespace velto::updater {

namespace {

// Empty text counts as no number, so the empty middle piece that split_dots yields for "1..2" is
// refused by number().
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::expected<std::uint64_t, std::string> number(std::string_view text) {
  if (!all_digits(text)) return std::unexpected("not a number: \"" + std::string(text) + "\"");
  if (text.size() > 1 && text.front() == '0') return std::unexpected("leading zero in \"" + std::string(text) + "\"");
  std::uint64_t value = 0;
  // from_chars reports overflow instead of wrapping, so "18446744073709551616", one past the
  // 64-bit maximum, becomes an error.
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected("number out of range: \"" + std::string(text) + "\"");
  }
  return value;
}

// Empty pieces are kept for the callers to refuse, and text without a dot gives one piece, so the
// result always has at least one element.
std::vector<std::string> split_dots(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    parts.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Numeric pre-release identifiers have no leading zeros, so the longer one is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // At equal length, character order is numeric order ("12" before "15"). Nothing is converted,
    // so identifiers too long for 64 bits still rank by value.
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one: "1.0.0-1" comes before "1.0.0-alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Build identifiers may carry leading zeros: numeric ones compare by value, and on equal value the
// one written with more zeros ranks higher.
std::strong_ordering compare_build_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // For "000" the search finds nothing, and std::min turns npos into the text's length, which
    // substr accepts; the empty view then ranks below any non-zero value. "007" against "7" leaves
    // "7" on both sides, so the written lengths, 3 and 1, decide.
    const auto a_digits = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const auto b_digits = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (a_digits.size() != b_digits.size()) return a_digits.size() <=> b_digits.size();
    if (auto c = a_digits.compare(b_digits) <=> 0; c != 0) return c;
    return a.size() <=> b.size();
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The first differing pair decides. If all shared positions are equal, the longer list ranks
// higher, so "alpha" comes before "alpha.1".
template <class Compare>
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                         Compare compare_one) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_one(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  std::string_view pre;
  std::string_view build;
  bool has_pre = false;
  bool has_build = false;
  // The "+" has to be cut off before "-" is looked for, because build identifiers may contain
  // hyphens: "1.0.0+a-b" has the build "a-b" and no pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // Only the first hyphen separates, so "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  const auto numbers = split_dots(core);
  if (numbers.size() != 3) return std::unexpected("expected major.minor.patch in \"" + std::string(text) + "\"");
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = number(numbers[i]);
    if (!value) return std::unexpected(value.error());
    *fields[i] = *value;
  }
  // The flag is tested, not the text, so that the bare hyphen of "1.0.0-" reaches the check as one
  // empty identifier and fails.
  if (has_pre) {
    for (auto& id : split_dots(pre)) {
      if (!identifier_chars(id)) return std::unexpected("bad pre-release identifier \"" + id + "\"");
      if (all_digits(id) && id.size() > 1 && id.front() == '0') {
        return std::unexpected("leading zero in pre-release identifier \"" + id + "\"");
      }
      version.pre.push_back(std::move(id));
    }
  }
  if (has_build) {
    for (auto& id : split_dots(build)) {
      if (!identifier_chars(id)) return std::unexpected("bad build identifier \"" + id + "\"");
      version.build.push_back(std::move(id));
    }
  }
  return version;
}

// The detailed parse error is dropped in favour of the code. "vv1.2.3" is accepted, while "V1.2.3"
// is not.
std::expected<SemVer, UpdaterError> parse_release_version(std::string_view text) {
  std::string trimmed = trim(text);
  std::string_view rest = trimmed;
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  auto version = parse_semver(rest);
  if (!version) return std::unexpected(error(kCheckFailed));
  return *version;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // At equal numbers, the version without a pre-release ranks higher: "1.0.0" comes after
  // "1.0.0-rc.1". The list comparison below would order them the other way round, since it puts an
  // empty list first.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre, compare_identifier); c != 0) return c;
  // Build metadata is the last key, unlike semantic versioning's precedence: a rebuild of a release
  // ("0.1.22+2") is offered to the users of the release itself. None ranks below any, which the
  // prefix rule gives, an empty list being every list's prefix.
  return compare_identifiers(a.build, b.build, compare_build_identifier);
}

}  // namespace velto::updater

/*
 * Turns an absolute http or https URL into one normalised string. parse strips stray whitespace,
 * reads the scheme, then consumes the rest from left to right as authority, path, query and
 * fragment, and joins the rewritten pieces into href. parse_host settles the host as a bracketed
 * IPv6 address, a dotted IPv4 address or a lower-case ASCII domain. For other schemes parse
 * returns early with only the scheme filled in. Errors come back as text, and the first one ends
 * the parse.
 */
#include "url/url.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <arpa/inet.h>

namespace velto::url {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The percent-encode sets of the URL rules, as predicates over one byte of UTF-8.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// Unlike the query set, this one leaves "#" alone, so a second "#" inside a fragment stays as
// written.
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
// The range from "[" to "^" also takes in the backslash and "]". Encoding the delimiters keeps a
// "@" or ":" inside a user name from being read as a separator when the result is parsed again.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". None of the sets contains "%", which leaves
// existing escapes such as "%20" as they are instead of encoding them twice.
template <class Set>
std::string percent_encode(std::string_view text, Set in_set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A "%" not followed by two hex digits is copied as it stands, so "%zz" and a trailing "%4" come
// through unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|': case '%': case 0x7F:
      return true;
    default:
      return c < 0x20;
  }
}

// An IPv4 number part: decimal, octal with a leading 0, or hexadecimal after "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" gets here with nothing left, and it counts as zero. A lone "0" is too short
  // for either prefix and is read as decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    // The digit is checked against the radix, so "010" gives 8 while "08" is no number.
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFFFull) return std::nullopt;  // far beyond any valid address: stop growing
  }
  return value;
}

// The pieces are views into the caller's text, which must outlive them. There is always at least
// one, which makes parts.back() valid in the callers.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be read as an IPv4 address. One trailing dot is ignored.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected("invalid IPv4 address");
    numbers.push_back(*number);
  }
  // Every part but the last stands for exactly one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
  }
  // The last part fills all the bytes that the earlier ones leave. With four parts the limit is
  // 256, with two it is 2^24, and with one it is 2^32.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Pieces in lower-case hexadecimal; the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const std::array<std::uint8_t, 16>& bytes) {
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  int best_start = -1;
  // Starting at 1 keeps a single zero piece from being shortened, and the strict comparison below
  // keeps the first of two equally long runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    // A run in the middle adds just one colon, because the piece before it has already written its
    // own: "2001:db8:" plus ":" plus "1" gives "2001:db8::1". The index stops on the last zero of
    // the run, and the loop's increment steps past it.
    if (i == best_start) {
      out += (i == 0) ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    unsigned value = pieces[i];
    // The body runs at least once, so a zero piece outside the shortened run is written as "0" and
    // not as nothing.
    do {
      piece.insert(piece.begin(), hex[value & 0xF]);
      value >>= 4;
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::unexpected("empty host");
  if (input.front() == '[') {
    if (input.back() != ']') return std::unexpected("invalid IPv6 address");
    const std::string inside(input.substr(1, input.size() - 2));
    std::array<std::uint8_t, 16> bytes{};
    // A zone suffix, as in "fe80::1%eth0", is refused before inet_pton is asked.
    if (inside.find('%') != std::string::npos || ::inet_pton(AF_INET6, inside.c_str(), bytes.data()) != 1) {
      return std::unexpected("invalid IPv6 address");
    }
    return serialize_ipv6(bytes);
  }
  const std::string domain = percent_decode(input);
  std::string ascii;
  bool plain_ascii = true;
  for (char c : domain) plain_ascii = plain_ascii && static_cast<unsigned char>(c) < 0x80;
  // Plain ASCII names need no conversion beyond lower-casing. A name containing "xn--" still goes
  // through the IDN library, which checks the encoded label.
  if (plain_ascii && lowercase(domain).find("xn--") == std::string::npos) {
    ascii = lowercase(domain);
  } else {
    char* converted = nullptr;
    const int rc = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) {
      return std::unexpected(std::string("invalid international domain name: ") + idn2_strerror(rc));
    }
    ascii = lowercase(converted);
    idn2_free(converted);
  }
  if (ascii.empty()) return std::unexpected("empty host");
  // The check comes after decoding, so an escaped delimiter can't slip into the host: "a%2Fb"
  // becomes "a/b" and is refused. A "%" that survived decoding is refused as well.
  for (char c : ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::unexpected("invalid domain character");
  }
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// Escaped dots count as dots, so "%2E" and ".%2e" can't keep a segment from being resolved.
bool is_single_dot(std::string_view segment) { return segment == "." || lowercase(segment) == "%2e"; }
bool is_double_dot(std::string_view segment) {
  const auto s = lowercase(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// The path of a special URL: "\" counts as "/", "." and ".." segments are resolved.
std::string parse_path(std::string_view input) {
  // One leading separator is dropped because every segment is written back with its own "/".
  // Without this, "/a" would become "//a".
  if (!input.empty() && (input.front() == '/' || input.front() == '\\')) input.remove_prefix(1);
  std::vector<std::string> segments;
  while (true) {
    const auto end = input.find_first_of("/\\");
    const auto segment = input.substr(0, end);
    const bool last = end == std::string_view::npos;
    if (is_double_dot(segment)) {
      // A ".." at the root has nothing to remove and is ignored, so "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty one behind, which keeps the trailing slash: "/a/b/.."
      // gives "/a/" and "/a/." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, in_path_set));
    }
    if (last) break;
    input.remove_prefix(end + 1);
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

std::string_view trim_c0_and_space(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

}  // namespace

std::expected<Url, std::string> parse(std::string_view text) {
  std::string input;
  for (char c : trim_c0_and_space(text)) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  const auto colon = input.find(':');
  // A scheme starts with a letter and continues with letters, digits, "+", "-" or "." up to the
  // first colon. Text such as "/path" or "1a:b" is treated as relative and refused.
  bool has_scheme = colon != std::string::npos && colon > 0 && is_ascii_alpha(input[0]);
  for (std::size_t i = 1; has_scheme && i < colon; ++i) {
    const char c = input[i];
    has_scheme = is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
  }
  if (!has_scheme) return std::unexpected("relative URL without a base");

  Url url;
  url.scheme = lowercase(std::string_view(input).substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return url;

  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end == std::string_view::npos ? rest.size() : authority_end);

  std::string userinfo;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto credentials = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::unexpected("host missing after credentials");
    const auto split = credentials.find(':');
    const std::string username = percent_encode(credentials.substr(0, split), in_userinfo_set);
    const std::string password =
        split == std::string_view::npos ? std::string() : percent_encode(credentials.substr(split + 1), in_userinfo_set);
    if (!username.empty() || !password.empty()) {
      userinfo = username;
      if (!password.empty()) userinfo += ":" + password;
      userinfo += "@";
    }
  }

  std::string_view host_text = authority;
  std::string_view port_text;
  bool has_port = false;
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  // A colon counts as the port separator only after the closing bracket. "[::1]" therefore has no
  // port, while "[::1]:8080" has one.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
    has_port = true;
  }
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(host.error());

  std::string port;
  if (has_port && !port_text.empty()) {
    if (port_text.find_first_not_of("0123456789") != std::string_view::npos) return std::unexpected("invalid port number");
    std::uint32_t value = 0;
    for (char c : port_text) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit stops the value long before 32 bits could overflow, however many
      // digits follow. Leading zeros are harmless: "0080" is 80.
      if (value > 65535) return std::unexpected("port number out of range");
    }
    const std::uint32_t default_port = url.scheme == "https" ? 443 : 80;
    if (value != default_port) port = ":" + std::to_string(value);
  }

  std::string_view path_text = rest.substr(0, rest.find_first_of("?#"));
  rest.remove_prefix(path_text.size());
  std::string query;
  if (!rest.empty() && rest.front() == '?') {
    // The query runs up to the first "#", and a later "?" is part of it. A bare "?" is kept as an
    // empty query, just as a bare "#" is kept as an empty fragment.
    const auto end = rest.find('#');
    query = "?" + percent_encode(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1),
                                 in_special_query_set);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  std::string fragment;
  if (!rest.empty() && rest.front() == '#') fragment = "#" + percent_encode(rest.substr(1), in_fragment_set);

  url.href = url.scheme + "://" + userinfo + *host + port + parse_path(path_text) + query + fragment;
  return url;
}

}  // namespace velto::url

// Reading a web link from a page the way browsers read it (the WHATWG URL rules), far enough to
// open it: the scheme of any absolute URL, and the normalised text of http and https URLs.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velto::main {

struct ExternalUrl {
  std::string scheme;  // lower case, without ":"
  // The normalised URL (scheme and host in lower case, default port dropped, path at least "/",
  // unsafe characters percent-encoded). Only filled for http and https.
  std::string href;
};

// Parses `text` as an absolute URL. The error describes the problem ("relative URL without a
// base", "empty host", ...). Schemes other than http and https are only recognised, not parsed
// further.
std::expected<ExternalUrl, std::string> parse_external_url(std::string_view text);

}  // namespace velto::main

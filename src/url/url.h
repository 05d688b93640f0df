// Reading a URL the way browsers read it (the WHATWG URL rules), as far as the program needs: the
// scheme of any absolute URL, and the normalised text of http and https URLs. International domain
// names go through libidn2. Knows nothing of what the URL is for; callers judge the scheme.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velto::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  // The normalised URL (scheme and host in lower case, default port dropped, path at least "/",
  // unsafe characters percent-encoded). Only filled for http and https.
  std::string href;
};

// Parses `text` as an absolute URL. The error describes the problem ("relative URL without a
// base", "empty host", ...). Schemes other than http and https are only recognised, not parsed
// further.
std::expected<Url, std::string> parse(std::string_view text);

}  // namespace velto::url

// Random version-4 UUIDs from the system's cryptographic random source.
#pragma once

#include <expected>
#include <string>

namespace velto::trace {

// A fresh UUID in lower-case hyphenated form (xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx, N one of 8, 9, a,
// b), or "failed to read the system random source: <reason>".
std::expected<std::string, std::string> random_uuid_v4();

}  // namespace velto::trace

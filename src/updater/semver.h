// Semantic versions (2.0.0 syntax) and the order the update check ranks them in: semantic
// versioning's precedence, then build metadata as a last key (none below any), so that a rebuild of
// the running release counts as newer.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "updater/updater_state.h"

namespace velto::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

// The strict 2.0.0 form: three numbers without leading zeros, optional "-" pre-release and "+"
// build identifiers. An error text names what is wrong.
std::expected<SemVer, std::string> parse_semver(std::string_view text);
// A release's version text: trimmed, every leading lower-case "v" removed, then read as above;
// UPDATER_CHECK_FAILED when it is no version.
std::expected<SemVer, UpdaterError> parse_release_version(std::string_view text);

std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool is_newer(const SemVer& release, const SemVer& running) { return compare(release, running) > 0; }

}  // namespace velto::updater

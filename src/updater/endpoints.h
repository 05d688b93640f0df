// Where the update commands look for releases and with which key they check packages: the
// pages' stored endpoint text, the environment (UPDATER_ENDPOINTS, UPDATER_PUBKEY) and the update
// plug-in settings built into the program.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/updater_state.h"

namespace velto::updater {

// Unicode white space removed from both ends.
std::string trim(std::string_view text);

// A JSON array of strings, or a list split at "," and ";": trimmed, non-empty entries in order.
std::vector<std::string> parse_endpoint_list(std::string_view text);
// Each entry as an absolute URL by the WHATWG rules (http and https normalised, other schemes as
// written); "UPDATER_NO_ENDPOINT" for an empty list, "UPDATER_CHECK_FAILED" for the first entry
// that is no absolute URL.
std::expected<std::vector<std::string>, UpdaterError> parse_endpoint_urls(const std::vector<std::string>& list);

// The endpoints of the program's own updater: UPDATER_ENDPOINTS, else the plug-in settings.
std::expected<std::vector<std::string>, UpdaterError> resolve_endpoints(const UpdaterState& state);
// The verification key: UPDATER_PUBKEY, else the plug-in settings; none when both are blank.
// Writes nothing: the callers report what they do with the key.
std::optional<std::string> resolve_pubkey(const UpdaterState& state);

// The command `set_updater_endpoints`.
void set_updater_endpoints(UpdaterState& state, const std::optional<std::string>& endpoints);

}  // namespace velto::updater

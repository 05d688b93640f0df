// The release client: asks the release service for the newest release, reads the answer (a bare
// manifest or one inside a {"code", "data"} envelope) and picks the package for this computer.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "framework/job_runtime.h"
#include "json_record/record.h"
#include "updater/updater_state.h"

namespace velto::updater {

struct ReleaseManifestPlatform {
  std::string url;
  std::string signature;
};
const json_record::Schema<ReleaseManifestPlatform>& describe(json_record::Tag<ReleaseManifestPlatform>);

struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ReleaseManifestPlatform>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};
// A JSON object (other keys ignored) or an array of the six values in order; an error text otherwise.
std::expected<ReleaseManifest, std::string> read_manifest(const nlohmann::json& value);

// The package for this computer. With a platforms map, only the entry named by the endpoint's
// "platform" and "arch" query keys (or, without them, `platform_key`) is taken: an entry for
// another platform is never installed here. Without the map, the top-level url and signature.
struct PackageChoice {
  std::string url;
  std::string signature;
};
std::expected<PackageChoice, UpdaterError> resolve_release_target(const ReleaseManifest& manifest,
                                                                  std::string_view endpoint,
                                                                  std::string_view platform_key);

// Up to three attempts 600 ms apart for a request that cannot be sent or a body that cannot be
// read; the answer is then judged once. No attempt or pause runs past `deadline` (read on the
// settings' clock), so a server that drips, stalls or stays silent cannot stretch the lookup with
// its retries. Logs each step to standard error and "updater.log".
framework::Task<std::expected<ReleaseTarget, UpdaterError>> fetch_release_manifest(
    framework::App& app, UpdaterState& state, std::string endpoint, std::chrono::steady_clock::time_point deadline);

// The time one attempt may take: `per_attempt`, or what is left before `deadline` when that is
// less; none once the deadline has come.
std::optional<std::chrono::milliseconds> attempt_time(std::chrono::steady_clock::time_point now,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     std::chrono::milliseconds per_attempt);

}  // namespace velto::updater

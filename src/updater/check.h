// The command `check_update`, and the release lookup it shares with the downloads: through the
// release service at the pages' stored endpoint (road A), or through the program's own updater at
// the built-in or UPDATER_ENDPOINTS addresses, which serve "latest.json" with a platforms map (road B).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/job_runtime.h"
#include "json_record/record.h"
#include "updater/updater_state.h"

namespace velto::updater {

struct UpdateCheckResult {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> notes;
};
const json_record::Schema<UpdateCheckResult>& describe(json_record::Tag<UpdateCheckResult>);

// Road B's lookup: the first of `urls` that answers with a release for this platform, all of them
// within the one `deadline`. A failure is an error text (its code follows the "endpoint" rule).
framework::Task<std::expected<ReleaseTarget, std::string>> latest_release(framework::App& app, UpdaterState& state,
                                                                         std::vector<std::string> urls,
                                                                         std::chrono::steady_clock::time_point deadline);

// Whether `release` is newer than the running version; UPDATER_CHECK_FAILED when either is no version.
std::expected<bool, UpdaterError> newer_than_running(const UpdaterState& state, const std::string& release);

// Whether the release `latest_release` found is newer than the running version; the failure's text
// otherwise (the lookup's own, or a release version that is not a semantic version).
std::expected<bool, std::string> found_release_is_newer(const UpdaterState& state,
                                                        const std::expected<ReleaseTarget, std::string>& target);

// The whole check ends within the settings' `check_deadline`, whatever the servers do, so that its
// busy flag, which refuses the pages' next check, is given back in time.
framework::Task<std::expected<UpdateCheckResult, UpdaterError>> check_update(framework::App& app, UpdaterState& state);

// "[a, b]": the URL list as the standard-error lines write it.
std::string url_list_text(const std::vector<std::string>& urls);

}  // namespace velto::updater

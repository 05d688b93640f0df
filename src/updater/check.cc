/*
 * Runs one update check: fetches a release manifest, compares its version with the running one,
 * records the outcome in `UpdaterState` and tells the pages through events. `check_update` takes
 * one of two routes. With stored endpoints it asks the first of them; otherwise it resolves a list
 * and `latest_release` tries each address in turn. Both routes end in `found_newer` or
 * `nothing_newer`, or in an error event with a code, and the `check_busy` flag keeps checks from
 * overlapping while they fetch.
 */
#include "updater/check.h"

#include "updater/endpoints.h"
#include "updater/events.h"
#include "updater/release_client.h"
#include "updater/semver.h"

namespace velto::updater {

const json_record::Schema<UpdateCheckResult>& describe(json_record::Tag<UpdateCheckResult>) {
  // Built on the first call and shared afterwards. Only "available" is required, since a check
  // that finds nothing newer has neither version nor notes.
  static const auto schema = json_record::Schema<UpdateCheckResult>("UpdateCheckResult")
                                 .required("available", &UpdateCheckResult::available)
                                 .optional("version", &UpdateCheckResult::version)
                                 .optional("notes", &UpdateCheckResult::notes);
  return schema;
}

// Two addresses a and b give "[a, b]"; an empty list gives "[]".
std::string url_list_text(const std::vector<std::string>& urls) {
  std::string text = "[";
  for (std::size_t i = 0; i < urls.size(); ++i) text += (i ? ", " : "") + urls[i];
  return text + "]";
}

// False means the release was compared and is not newer; an unreadable version on either side is
// an error. Callers must test for the error before they read the bool.
std::expected<bool, UpdaterError> newer_than_running(const UpdaterState& state, const std::string& release) {
  auto running = parse_semver(state.settings().version);
  if (!running) return std::unexpected(error(kCheckFailed));
  auto candidate = parse_release_version(release);
  if (!candidate) return std::unexpected(candidate.error());
  return is_newer(*candidate, *running);
}

// Keeps failures as text, unlike `newer_than_running`, because `check_update` logs that text and
// derives the error code from it. A failed fetch passes its own text through.
std::expected<bool, std::string> found_release_is_newer(const UpdaterState& state,
                                                        const std::expected<ReleaseTarget, std::string>& target) {
  if (!target) return std::unexpected(target.error());
  auto newer = newer_than_running(state, target->version);
  if (!newer) return std::unexpected("the release version \"" + target->version + "\" is not a semantic version");
  return *newer;
}

// The first manifest that can be read wins, even if its release is not newer; later addresses are
// then not asked. `urls` is taken by value so the coroutine owns it across suspensions, while
// `app` and `state` must outlive the task.
framework::Task<std::expected<ReleaseTarget, std::string>> latest_release(framework::App& app, UpdaterState& state,
                                                                         std::vector<std::string> urls,
                                                                         std::chrono::steady_clock::time_point deadline) {
  for (const auto& url : urls) {
    // The deadline covers the whole list: if the first address uses it up, the others are skipped.
    // That case, an empty list and a failure of every address all end in the same message below.
    if (state.now() >= deadline) break;
    auto target = co_await fetch_release_manifest(app, state, url, deadline);
    if (target) co_return std::move(*target);
  }
  co_return std::unexpected(std::string("no release for ") + state.settings().platform_key +
                            " could be read from the update service");
}

namespace {

UpdateCheckResult nothing_newer(framework::App& app, UpdaterState& state) {
  // Both are cleared so that a release or package from an earlier check does not linger after one
  // that found nothing newer.
  state.clear_pending_release();
  state.clear_downloaded_package();
  emit_status(app, "done");
  return UpdateCheckResult{false, std::nullopt, std::nullopt};
}

UpdateCheckResult found_newer(framework::App& app, UpdaterState& state, PendingRelease release) {
  // Copied before the move below, since the event and the result still need them afterwards.
  const auto version = release.version;
  const auto notes = release.notes;
  state.set_pending_release(std::move(release));
  // A package fetched earlier may belong to another release, so it is dropped. The state is
  // complete before the events go out, and a listener that reads it on "available" sees the new
  // release.
  state.clear_downloaded_package();
  emit_status(app, "available");
  emit_payload(app, {{"version", version}, {"notes", notes ? nlohmann::json(*notes) : nlohmann::json(nullptr)}});
  return UpdateCheckResult{true, version, notes};
}

}  // namespace

framework::Task<std::expected<UpdateCheckResult, UpdaterError>> check_update(framework::App& app, UpdaterState& state) {
  BusyGuard busy(state.check_busy);
  // Every page hears of the refusal, the one whose check runs too; nothing is logged for it.
  if (!busy.owned()) {
    emit_error(app, kCheckFailed);
    co_return std::unexpected(error(kCheckFailed));
  }
  emit_status(app, "checking");
  // Fixed once per check and handed to each fetch, so trying several addresses does not extend the
  // total time.
  const auto deadline = state.now() + state.settings().check_deadline;

  const auto stored = state.stored_endpoints();
  // An empty stored list counts as none and takes the resolving route below.
  if (stored && !stored->empty()) {
    auto target = co_await fetch_release_manifest(app, state, stored->front(), deadline);
    std::expected<bool, UpdaterError> newer = target ? newer_than_running(state, target->version)
                                                     : std::expected<bool, UpdaterError>(std::unexpected(target.error()));
    if (!newer) {
      // Released before the error goes out, so a page that answers the event with a new check is
      // not refused by this one.
      busy.release();
      emit_error(app, newer.error().error_code);
      state.log().line("[Updater] check_update api failed: " + newer.error().error_code);
      co_return std::unexpected(newer.error());
    }
    // This route passes on the manifest's address and signature; the resolving route below leaves
    // both empty in the pending release.
    auto result = *newer ? found_newer(app, state, {target->version, target->notes, target->url, target->signature})
                         : nothing_newer(app, state);
    busy.release();
    co_return result;
  }

  auto urls = resolve_endpoints(state);
  if (!urls) {
    busy.release();
    emit_error(app, urls.error().error_code);
    state.log().line("[Updater] check_update resolve_endpoints failed: " + urls.error().error_code);
    co_return std::unexpected(urls.error());
  }
  UpdaterLog::stderr_line("[Updater] check_update endpoints=" + url_list_text(*urls));
  auto target = co_await latest_release(app, state, *urls, deadline);
  // A value in `newer` implies a value in `target`, which is what makes reading `target` at the
  // end valid.
  const auto newer = found_release_is_newer(state, target);
  busy.release();
  if (!newer) {
    const std::string& failure = newer.error();
    // The pages and the caller get the code, while the log also gets the full failure text.
    const auto code = endpoint_error_code(failure);
    state.log().error_chain("[Updater] check_update failed: " + code, failure, {}, "CheckError(\"" + failure + "\")");
    emit_error(app, code);
    co_return std::unexpected(error(code));
  }
  if (!*newer) co_return nothing_newer(app, state);
  co_return found_newer(app, state, {target->version, target->notes, std::nullopt, std::nullopt});
}

}  // namespace velto::updater

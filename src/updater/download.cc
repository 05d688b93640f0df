/*
 * Fetches a release package over the network, checks its signature and gives it on only when both
 * succeeded. Two roads share the same chunked fetch: one works from an endpoint the pages stored,
 * the other from the program's own endpoints, and download_update chooses between them. Progress
 * events leave while the chunks arrive, and the coroutine resumes with the whole body in memory.
 * Both roads note the endpoints generation at the start and compare it after the signature check,
 * so a package from endpoints that were replaced meanwhile is dropped.
 */
#include "updater/download.h"

#include <atomic>
#include <memory>
#include <vector>

#include "updater/body_text.h"
#include "updater/check.h"
#include "updater/endpoints.h"
#include "updater/events.h"
#include "http/http_client.h"
#include "updater/install.h"
#include "updater/minisign.h"
#include "updater/release_client.h"

namespace velto::updater {

namespace {

// The stages after the release is known, shared by both roads: fetch the package with a payload per
// chunk, verify it, keep it. `downloading_after_chunk` sends "downloading" after each chunk of an
// answer with a known length (the own updater's road).

struct PackageFailure {
  // Reaches the pages on the release road only; own_updater_download ignores it and derives its
  // code from `text`.
  std::string code;
  std::string text;  // for the log
};

// Runs the blocking request as a job and collects the body in memory. A job that gave no result, a
// failed request and a status outside 200 to 299 all come back as kDownloadFailed and differ only
// in the text.
framework::Task<std::expected<std::vector<std::uint8_t>, PackageFailure>> fetch_package(framework::App& app,
                                                                                       UpdaterState& state,
                                                                                       std::string url,
                                                                                       bool downloading_after_chunk) {
  // The job gets its own copies of the URL, limits and deadline. Only `app` is held by reference,
  // so it must outlive the job.
  auto work = [&app, url, limits = state.settings().limits, deadline = state.settings().package_deadline,
               downloading_after_chunk] {
    std::vector<std::uint8_t> buffer;
    // The count sent is the buffer's size after the append, so it is a running total: chunks of
    // 400 and 600 bytes with a length of 1000 report 40 and then 100 percent.
    const http::ChunkSink sink = [&](const http::HttpResponse& head, std::span<const std::uint8_t> chunk) {
      buffer.insert(buffer.end(), chunk.begin(), chunk.end());
      emit_payload(app, chunk_payload(buffer.size(), head.content_length));
      if (downloading_after_chunk && head.content_length && *head.content_length != 0) emit_status(app, "downloading");
      return true;
    };
    auto response = http::http_fetch(
        http::HttpRequest{url, {"Accept: application/octet-stream"}, std::nullopt, std::nullopt, deadline}, limits, sink);
    // The sink writes into `buffer` by reference, so the buffer is moved out only after the fetch
    // has returned.
    return std::make_pair(std::move(response), std::move(buffer));
  };
  auto done = co_await app.jobs().run_blocking(std::move(work), framework::Lane::network);
  // This error means that the job itself gave no result; a request that ran and failed is the
  // inner `response` error below.
  if (!done) co_return std::unexpected(PackageFailure{std::string(kDownloadFailed), done.error()});
  auto& [response, buffer] = *done;
  if (!response) {
    // A partial package is dropped with the buffer.
    co_return std::unexpected(PackageFailure{std::string(kDownloadFailed), response.error().text});
  }
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(PackageFailure{std::string(kDownloadFailed), "package answer " + http::status_text(response->status)});
  }
  // `buffer` is a structured binding, which a return does not move by itself; without std::move
  // the whole package would be copied.
  co_return std::move(buffer);
}

}  // namespace

// Clears the old package, finds the release, compares versions, fetches, verifies and stores, in
// that order. Since the clearing comes first, a failure at a later step leaves no package from an
// earlier download behind.
framework::Task<std::expected<void, UpdaterError>> download_release(framework::App& app, UpdaterState& state,
                                                                    std::string endpoint) {
  // The guard lives in the coroutine's frame, so the flag stays held while the lookup and the
  // fetch are awaited.
  BusyGuard busy(state.download_busy);
  if (!busy.owned()) {
    emit_error(app, kDownloadFailed);
    co_return std::unexpected(error(kDownloadFailed));
  }
  // Read before the first co_await, because set_updater_endpoints can run while this coroutine
  // waits.
  const auto generation = state.endpoints_generation();
  // Tells the pages first, then logs. An empty `line` logs nothing: verify_signature, for one, is
  // handed the log itself.
  const auto fail = [&](std::string_view code, const std::string& line) -> std::expected<void, UpdaterError> {
    emit_error(app, code);
    if (!line.empty()) state.log().line(line);
    return std::unexpected(error(code));
  };
  state.clear_downloaded_package();
  emit_status(app, "downloading");
  emit_payload(app, {{"progress", 0}, {"downloaded_bytes", 0}});

  // A release remembered in the state spares the lookup at `endpoint`.
  std::optional<ReleaseTarget> target = state.pending_release();
  if (!target) {
    auto fetched = co_await fetch_release_manifest(app, state, endpoint, state.now() + state.settings().check_deadline);
    if (!fetched) co_return fail(fetched.error().error_code, "[Updater] download_update release lookup failed: " + fetched.error().error_code);
    target = std::move(*fetched);
  }
  state.log().line("[Updater] download target: version=" + target->version + " url=" + truncate_chars(target->url, 200) +
                   " signature_b64_len=" + std::to_string(target->signature.size()));
  // Compared again even for a remembered release. One that is not newer, such as 1.2.0 while 1.2.0
  // runs, ends with kCheckFailed and no log line.
  auto newer = newer_than_running(state, target->version);
  if (!newer) co_return fail(newer.error().error_code, "[Updater] download_update release version unreadable: " + target->version);
  if (!*newer) co_return fail(kCheckFailed, "");
  // Kept before the fetch starts, so that a new try after a broken transfer can begin from these
  // fields without another lookup.
  state.set_pending_release({target->version, target->notes, target->url, target->signature});
  emit_payload(app, {{"version", target->version},
                     {"notes", target->notes ? nlohmann::json(*target->notes) : nlohmann::json(nullptr)}});

  auto package = co_await fetch_package(app, state, target->url, false);
  if (!package) co_return fail(package.error().code, "[Updater] download_update package failed: " + package.error().text);
  // Size and digest are logged ahead of the signature check, so the log identifies the bytes even
  // when they are refused.
  state.log().line("[Updater] download complete: bytes=" + std::to_string(package->size()) +
                   " sha256=" + sha256_hex(*package));
  const auto key = resolve_pubkey(state);
  // A missing key fails the download; it does not skip the check.
  if (!key) co_return fail(kCheckFailed, "[Updater] download_update failed: no update verification key");
  if (auto verified = verify_signature(state.log(), *package, target->signature, *key,
                                       package_file_name(target->url).value_or(""));
      !verified) {
    co_return fail(verified.error().error_code, "");
  }
  // Compared after the last co_await, with no suspension before the store. Otherwise a package of
  // the old endpoints could be put back after set_updater_endpoints had cleared it.
  if (state.endpoints_generation() != generation) {
    co_return fail(kDownloadFailed, "[Updater] download_update discarded: the update endpoints changed during the download");
  }
  // The bytes move into a shared, constant buffer, so its holders share one copy of the package.
  state.set_downloaded_package(target->version, target->url,
                               std::make_shared<const std::vector<std::uint8_t>>(std::move(*package)));
  emit_status(app, "available");
  emit_payload(app, {{"downloaded_ready", true}});
  co_return std::expected<void, UpdaterError>{};
}

// Takes no busy flag: both callers hold one of their own. Failures up to the version comparison
// get their code from endpoint_error_code or a fixed one, those of the fetch and after it from
// download_error_code.
framework::Task<std::expected<OwnDownload, UpdaterError>> own_updater_download(framework::App& app, UpdaterState& state,
                                                                              OwnDownloadLabels labels) {
  const auto generation = state.endpoints_generation();
  emit_status(app, "downloading");
  emit_payload(app, {{"progress", 0}, {"downloaded_bytes", 0}});
  auto urls = resolve_endpoints(state);
  if (!urls) {
    emit_error(app, urls.error().error_code);
    state.log().line(labels.command + " resolve_endpoints failed: " + urls.error().error_code);
    co_return std::unexpected(urls.error());
  }
  UpdaterLog::stderr_line(labels.command + " endpoints=" + url_list_text(*urls));
  auto target = co_await latest_release(app, state, *urls, state.now() + state.settings().check_deadline);
  // An error here covers a failed lookup too, so `target` may be dereferenced only once this
  // result has a value.
  const auto newer = found_release_is_newer(state, target);
  if (!newer) {
    const std::string& failure = newer.error();
    const auto code = endpoint_error_code(failure);
    state.log().error_chain(labels.command + " check failed: " + code, failure, {}, "CheckError(\"" + failure + "\")");
    emit_error(app, code);
    co_return std::unexpected(error(code));
  }
  if (!*newer) {
    emit_error(app, kCheckFailed);
    co_return std::unexpected(error(kCheckFailed));
  }
  // Only version and notes are remembered; URL and signature stay in this call's `target`.
  state.set_pending_release({target->version, target->notes, std::nullopt, std::nullopt});
  emit_payload(app, {{"version", target->version},
                     {"notes", target->notes ? nlohmann::json(*target->notes) : nlohmann::json(nullptr)}});

  // An empty text stands for success further down, so each failing branch has to set one, or the
  // code would go on to return the package.
  std::string download_failure;
  bool finished = false;
  auto package = co_await fetch_package(app, state, target->url, true);
  if (!package) {
    download_failure = package.error().text;
  } else {
    finished = true;
    if (labels.install_stage) emit_status(app, "installing");
    if (const auto key = resolve_pubkey(state); !key) {
      download_failure = "no update verification key to check the package signature with";
    } else if (auto verified = verify_signature(state.log(), *package, target->signature, *key,
                                                package_file_name(target->url).value_or(""));
               !verified) {
      download_failure = "package signature verification failed";
    } else if (state.endpoints_generation() != generation) {
      download_failure = "the update endpoints changed during the download";
    }
  }
  if (!download_failure.empty()) {
    // The digit tells a failed transfer from a failure after it. With download_and_install's
    // labels a broken transfer logs "stage=0" and a refused signature "stage=1"; with
    // download_update's labels it stays 0.
    const bool stage = labels.install_stage && finished;
    const auto code = download_error_code(stage, download_failure);
    state.log().error_chain(labels.failure_context + std::string(stage ? "1" : "0") + " code=" + code, download_failure,
                            {}, "DownloadError(\"" + download_failure + "\")");
    emit_error(app, code);
    co_return std::unexpected(error(code));
  }
  co_return OwnDownload{target->version, std::make_shared<const std::vector<std::uint8_t>>(std::move(*package))};
}

framework::Task<std::expected<void, UpdaterError>> download_update(framework::App& app, UpdaterState& state) {
  // Only the first stored endpoint is used on this road.
  if (auto stored = state.stored_endpoints(); stored && !stored->empty()) {
    co_return co_await download_release(app, state, stored->front());
  }
  // Claimed only after the release road has branched off: download_release claims the same flag
  // and would refuse itself if it were already held here.
  BusyGuard busy(state.download_busy);
  if (!busy.owned()) {
    emit_error(app, kDownloadFailed);
    co_return std::unexpected(error(kDownloadFailed));
  }
  state.clear_downloaded_package();
  // Named first: g++ 12 destroys a temporary with a destructor twice inside a co_await expression.
  OwnDownloadLabels labels{"[Updater] download_update", "[Updater] download_update failed stage=", false};
  auto downloaded = co_await own_updater_download(app, state, std::move(labels));
  if (!downloaded) co_return std::unexpected(downloaded.error());
  // Stored without a URL, so the installer file is later named after the program and the version.
  state.set_downloaded_package(downloaded->version, std::nullopt, downloaded->bytes);
  emit_status(app, "available");
  emit_payload(app, {{"downloaded_ready", true}});
  co_return std::expected<void, UpdaterError>{};
}

}  // namespace velto::updater

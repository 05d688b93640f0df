/*
 * Looks up the release on offer and turns the service's answer into a version, a package address
 * and its signature. fetch_release_manifest drives the work: it runs the HTTP request on the
 * network lane, repeats it within one shared deadline, then checks the status, parses the JSON,
 * unwraps an envelope if there is one, and passes the content to read_manifest and
 * resolve_release_target. Retries cover the transport alone; once a response has arrived, a bad
 * status or content ends the lookup. Callers see kCheckFailed for these failures, with most of the
 * detail in the log.
 */
#include "updater/release_client.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <limits>

#include "updater/body_text.h"
#include "http/http_client.h"

namespace velto::updater {

namespace {

// The manifest as first read. `platforms` stays raw JSON so that read_manifest can treat null as
// no map, reject other types, and name the platform whose entry is bad.
struct ManifestFields {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

const json_record::Schema<ManifestFields>& describe(json_record::Tag<ManifestFields>) {
  // Keep the order of these entries: a manifest may also come as an array of the six values, and
  // nothing else here says which position belongs to which field.
  static const auto schema = json_record::Schema<ManifestFields>("ReleaseManifest")
                                 .required("version", &ManifestFields::version)
                                 .optional("notes", &ManifestFields::notes)
                                 .optional("pub_date", &ManifestFields::pub_date)
                                 .optional("platforms", &ManifestFields::platforms)
                                 .optional("url", &ManifestFields::url)
                                 .optional("signature", &ManifestFields::signature);
  return schema;
}

// The length is passed in bytes, so the view need not end in a zero. GLib allocates the result,
// which is copied before g_free releases it.
std::string lower(std::string_view text) {
  gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string result = folded ? folded : std::string(text);
  g_free(folded);
  return result;
}

// Brings the usual spellings to the one used in platform keys, so "AMD64" and "x64" both become
// "x86_64". An unknown name passes through in lower case and simply finds no entry later.
std::string arch_name(std::string_view arch) {
  const std::string value = lower(arch);
  if (value == "x64" || value == "amd64" || value == "x86_64") return "x86_64";
  if (value == "x86" || value == "i686") return "i686";
  if (value == "arm64" || value == "aarch64") return "aarch64";
  return value;
}

// "platform-arch" from the endpoint's query, when both keys are there.
std::optional<std::string> query_platform_key(std::string_view endpoint) {
  CURLU* url = curl_url();
  std::optional<std::string> query;
  if (curl_url_set(url, CURLUPART_URL, std::string(endpoint).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    // Without flags curl returns the query still percent-encoded. That is needed here: decoding
    // before the split would turn a "%26" inside a value into a separator.
    if (curl_url_get(url, CURLUPART_QUERY, &text, 0) == CURLUE_OK && text) query = text;
    curl_free(text);
  }
  curl_url_cleanup(url);
  if (!query) return std::nullopt;
  std::optional<std::string> platform;
  std::optional<std::string> arch;
  std::size_t start = 0;
  // Leaves through the `break` after the last pair. "platform=linux&arch=amd64" gives "linux" and
  // "amd64", and the function returns "linux-x86_64". If a key is repeated, its last value wins.
  while (start <= query->size()) {
    const auto amp = query->find('&', start);
    std::string pair = query->substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    // Must come before percent-decoding: a "+" means a space, while a real plus sign arrives as
    // "%2B" and has to survive.
    for (auto& c : pair) {
      if (c == '+') c = ' ';
    }
    // Splits at the first "=", so later ones stay in the value. A pair without "=" is a key with
    // an empty value, which still counts as present.
    const auto eq = pair.find('=');
    const std::string raw_key = pair.substr(0, eq);
    const std::string raw_value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    auto decode = [](const std::string& text) {
      int length = 0;
      char* decoded = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
      // Built with the decoded length, so a "%00" does not cut the text short. If decoding fails,
      // the raw text is used.
      std::string result = decoded ? std::string(decoded, static_cast<std::size_t>(length)) : text;
      curl_free(decoded);
      return result;
    };
    const auto key = decode(raw_key);
    if (key == "platform") platform = decode(raw_value);
    if (key == "arch") arch = decode(raw_value);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  if (!platform || !arch) return std::nullopt;
  // The architecture alone is normalised; the platform part must match the manifest's spelling
  // exactly, including case.
  return *platform + "-" + arch_name(*arch);
}

void log_line(UpdaterState& state, const std::string& text) { state.log().line(text); }

// A manifest is a few kilobytes: the package's cap would let a hostile answer fill memory.
http::HttpLimits manifest_limits(const UpdaterSettings& settings) {
  // Works on a copy, so the settings keep the larger cap for other requests; the smaller of the
  // two caps wins here.
  http::HttpLimits limits = settings.limits;
  limits.max_body_bytes = std::min(limits.max_body_bytes, settings.manifest_max_bytes);
  return limits;
}

}  // namespace

// Both fields are required, so an entry without a signature cannot be read and never reaches the
// choice of a package.
const json_record::Schema<ReleaseManifestPlatform>& describe(json_record::Tag<ReleaseManifestPlatform>) {
  static const auto schema = json_record::Schema<ReleaseManifestPlatform>("ReleaseManifestPlatform")
                                 .required("url", &ReleaseManifestPlatform::url)
                                 .required("signature", &ReleaseManifestPlatform::signature);
  return schema;
}

std::expected<ReleaseManifest, std::string> read_manifest(const nlohmann::json& value) {
  auto fields = json_record::read_value<ManifestFields>(value);
  if (!fields) return std::unexpected(fields.error().text());
  ReleaseManifest manifest{std::move(fields->version), std::move(fields->notes), std::move(fields->pub_date),
                           std::nullopt, std::move(fields->url), std::move(fields->signature)};
  if (!fields->platforms.is_null()) {
    if (!fields->platforms.is_object()) return std::unexpected(std::string("invalid type for `platforms`: expected a map"));
    std::map<std::string, ReleaseManifestPlatform> platforms;
    // One unreadable entry rejects the whole manifest, even when it belongs to another platform.
    for (const auto& [key, entry] : fields->platforms.items()) {
      auto platform = json_record::read_value<ReleaseManifestPlatform>(entry);
      if (!platform) return std::unexpected("platform `" + key + "`: " + platform.error().text());
      platforms.emplace(key, std::move(*platform));
    }
    // An empty map is still stored as a map. resolve_release_target then finds no entry and fails,
    // and does not fall back to the top-level url.
    manifest.platforms = std::move(platforms);
  }
  return manifest;
}

std::expected<PackageChoice, UpdaterError> resolve_release_target(const ReleaseManifest& manifest,
                                                                  std::string_view endpoint,
                                                                  std::string_view platform_key) {
  if (manifest.platforms) {
    // The query keys take precedence over `platform_key`, which is used as it stands, without
    // passing through arch_name. With "?platform=linux&arch=arm64" the entry must be called
    // "linux-aarch64".
    const std::string key = query_platform_key(endpoint).value_or(std::string(platform_key));
    const auto found = manifest.platforms->find(key);
    if (found == manifest.platforms->end()) return std::unexpected(error(kCheckFailed));
    return PackageChoice{found->second.url, found->second.signature};
  }
  // Both values are needed: an address without a signature is refused here, before anything is
  // downloaded.
  if (manifest.url && manifest.signature) return PackageChoice{*manifest.url, *manifest.signature};
  return std::unexpected(error(kCheckFailed));
}

std::optional<std::chrono::milliseconds> attempt_time(std::chrono::steady_clock::time_point now,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     std::chrono::milliseconds per_attempt) {
  if (now >= deadline) return std::nullopt;
  // Rounds up, so that 0.4 ms left becomes 1 ms and not a zero time. With 2500 ms left and 10000
  // ms per attempt the result is 2500 ms.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return std::min(per_attempt, left);
}

// `endpoint` is taken by value because the coroutine uses it after suspending; `app` and `state`
// are references and must outlive the task. `deadline` is shared by all attempts and the pauses
// between them.
framework::Task<std::expected<ReleaseTarget, UpdaterError>> fetch_release_manifest(
    framework::App& app, UpdaterState& state, std::string endpoint, std::chrono::steady_clock::time_point deadline) {
  constexpr int kAttempts = 3;
  http::HttpResponse response;
  bool answered = false;
  const auto out_of_time = [&](int attempt) {
    log_line(state, "[Updater] check_update api gave up: the check's " +
                        std::to_string(state.settings().check_deadline.count()) + " ms were over before attempt " +
                        std::to_string(attempt) + "/3");
  };
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const auto time = attempt_time(state.now(), deadline, state.settings().manifest_deadline);
    if (!time) {
      out_of_time(attempt);
      break;
    }
    log_line(state, "[Updater] check_update api request (attempt " + std::to_string(attempt) + "/3): " + endpoint);
    // Runs elsewhere while this coroutine is suspended, so it holds copies of the address, limits
    // and time and does not touch `state`.
    auto work = [endpoint, limits = manifest_limits(state.settings()), time = *time] {
      const http::HttpRequest request{endpoint, {"Accept: application/json"}, std::nullopt, time, std::nullopt};
      return http::http_fetch(request, limits);
    };
    auto fetched = co_await app.jobs().run_blocking(std::move(work), framework::Lane::network);
    // There are two layers of failure: the outer one comes from running the job, the inner one
    // from the HTTP fetch. An outer failure is retried like a failed send.
    if (!fetched) {
      log_line(state, "[Updater] check_update api request failed: " + fetched.error());
    } else if (!*fetched) {
      const auto& failure = fetched->error();
      using Kind = http::HttpError::Kind;
      // Chooses the wording of the log line and nothing else; whether to retry is decided below.
      const bool before_answer = failure.kind == Kind::send || failure.kind == Kind::refused;
      log_line(state, std::string(before_answer ? "[Updater] check_update api request failed: "
                                                : "[Updater] check_update api read body failed: ") +
                          failure.text);
      // An address that may not be fetched, or a manifest over its cap, fails the same way every
      // time: trying again only fetches (and logs) the same failure twice more.
      if (failure.kind == Kind::refused || failure.kind == Kind::too_large) break;
    } else {
      // Any response ends the loop, even one with an error status, which is judged after it.
      response = std::move(**fetched);
      answered = true;
      break;
    }
    if (attempt < kAttempts) {
      // A pause that would end past the deadline leaves no attempt after it.
      if (state.now() + state.settings().retry_pause >= deadline) {
        // Names the attempt that will not start. With 500 ms left and a pause of 600 ms, the
        // lookup gives up at once and does not sleep first.
        out_of_time(attempt + 1);
        break;
      }
      log_line(state, "[Updater] check_update api retry scheduled: next_attempt=" + std::to_string(attempt + 1) +
                          " after=600ms");
      co_await framework::JobRuntime::sleep(state.settings().retry_pause);
    }
  }
  // Reached without an answer when the attempts or the time ran out, or when a failure was not
  // worth repeating.
  if (!answered) co_return std::unexpected(error(kCheckFailed));

  const std::string body = decode_body(response.body, response.content_type);
  // For log lines only; the parser below gets the whole body.
  const std::string excerpt = truncate_chars(body, 512);
  if (response.status < 200 || response.status > 299) {
    log_line(state, "[Updater] check_update api non-200: status=" + http::status_text(response.status) + " body=" + excerpt);
    co_return std::unexpected(error(kCheckFailed));
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& failure) {
    log_line(state, std::string("[Updater] check_update api json parse failed: ") + failure.what() + " body=" + excerpt);
    co_return std::unexpected(error(kCheckFailed));
  }
  // Holds a placeholder error, since the type has no empty state; both branches below replace it
  // before it is read.
  std::expected<ReleaseManifest, std::string> manifest = std::unexpected(std::string());
  // The presence check must come first: `[]` on a missing key would insert it. A "code" that is no
  // integer, or is above the signed 64-bit maximum, does not make an envelope, and the object is
  // then read as a bare manifest.
  const bool envelope = value.is_object() && value.contains("code") &&
                        (value["code"].is_number_integer()) &&
                        !(value["code"].is_number_unsigned() &&
                          value["code"].get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (envelope) {
    // The parser stores non-negative numbers as unsigned, so 0 takes the first branch. The cast
    // loses nothing, as larger values were ruled out above.
    const std::int64_t code = value["code"].is_number_unsigned() ? static_cast<std::int64_t>(value["code"].get<std::uint64_t>())
                                                                 : value["code"].get<std::int64_t>();
    // A non-zero code fails the lookup even if "data" holds a usable manifest.
    if (code != 0) {
      log_line(state, "[Updater] check_update api code!=0: code=" + std::to_string(code) + " body=" + excerpt);
      co_return std::unexpected(error(kCheckFailed));
    }
    if (!value.contains("data")) co_return std::unexpected(error(kCheckFailed));
    manifest = read_manifest(value["data"]);
    if (!manifest) {
      log_line(state, "[Updater] check_update api data parse failed: " + manifest.error() + " body=" + excerpt);
      co_return std::unexpected(error(kCheckFailed));
    }
  } else {
    manifest = read_manifest(value);
    if (!manifest) {
      log_line(state, "[Updater] check_update api manifest parse failed: " + manifest.error() + " body=" + excerpt);
      co_return std::unexpected(error(kCheckFailed));
    }
  }
  auto choice = resolve_release_target(*manifest, endpoint, state.settings().platform_key);
  if (!choice) co_return std::unexpected(choice.error());
  // Shortens the address in the log only; the target returned below carries it in full.
  log_line(state, "[Updater] release resolved: version=" + manifest->version + " url=" + truncate_chars(choice->url, 200) +
                      " signature_b64_len=" + std::to_string(choice->signature.size()));
  co_return ReleaseTarget{manifest->version, choice->url, choice->signature, manifest->notes};
}

}  // namespace velto::updater

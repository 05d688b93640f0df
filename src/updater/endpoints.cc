/*
 * Turns text from the pages, the environment and the built-in settings into endpoint lists and a
 * verification key. Splitting is lenient and drops blank entries, while the URL check is strict
 * and refuses the whole list at the first bad entry. The program's own endpoints pass through
 * both; text from the pages is only split before it is stored, and storing it throws away the
 * release and package found before.
 */
#include "updater/endpoints.h"

#include <glib.h>

#include <cstdlib>

#include "url/url.h"

namespace velto::updater {

// Steps over whole UTF-8 characters from each end. Broken or cut-off sequences, which GLib reports
// as -1 and -2, count as text and stop the walk, so they are kept.
std::string trim(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end) {
    const gunichar c = g_utf8_get_char_validated(begin, end - begin);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    begin = g_utf8_next_char(begin);
  }
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last) break;
    const gunichar c = g_utf8_get_char_validated(last, end - last);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    end = last;
  }
  return std::string(begin, end);
}

namespace {

// None means "split the text instead", which also happens when one element is no string: ["a", 1]
// is then cut at its comma. An empty array is a valid, empty list.
std::optional<std::vector<std::string>> parse_json_list(const std::string& text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // not a JSON array: the text is split instead
  }
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    auto entry = trim(element.get<std::string>());
    if (!entry.empty()) list.push_back(std::move(entry));
  }
  return list;
}

// A value that is not valid UTF-8 counts as unset, so the callers fall back to the settings.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::vector<std::string> parse_endpoint_list(std::string_view text) {
  const std::string trimmed = trim(text);
  if (trimmed.empty()) return {};
  if (trimmed.front() == '[') {
    if (auto list = parse_json_list(trimmed)) return *list;
  }
  std::vector<std::string> list;
  std::size_t start = 0;
  // For "a;,b" the pieces are "a", an empty one that is dropped, and "b". After a trailing
  // separator `start` equals the size, where substr still gives an empty piece and does not throw.
  while (start <= trimmed.size()) {
    const std::size_t stop = trimmed.find_first_of(",;", start);
    const std::size_t end = stop == std::string::npos ? trimmed.size() : stop;
    auto piece = trim(std::string_view(trimmed).substr(start, end - start));
    if (!piece.empty()) list.push_back(std::move(piece));
    if (stop == std::string::npos) break;
    start = stop + 1;
  }
  return list;
}

std::expected<std::vector<std::string>, UpdaterError> parse_endpoint_urls(const std::vector<std::string>& list) {
  if (list.empty()) return std::unexpected(error(kNoEndpoint));
  std::vector<std::string> urls;
  for (const auto& entry : list) {
    // Read as browsers read addresses: "https:host/path" and a space in the path are URLs, a
    // relative reference is none. Other schemes are only recognised; the requests refuse them.
    const std::string text = trim(entry);
    auto parsed = url::parse(text);
    if (!parsed) return std::unexpected(error(kCheckFailed));
    // An empty href keeps the trimmed text as written. The order of the list is kept as well.
    urls.push_back(parsed->href.empty() ? text : std::move(parsed->href));
  }
  return urls;
}

std::expected<std::vector<std::string>, UpdaterError> resolve_endpoints(const UpdaterState& state) {
  std::vector<std::string> list;
  if (auto value = environment_text("UPDATER_ENDPOINTS")) list = parse_endpoint_list(*value);
  // The settings count only when the variable gave no entry at all, as when it is unset, blank or
  // just ",". The two sources are never merged, and a bad URL in the variable is an error, not a
  // reason to fall back.
  if (list.empty()) {
    const auto& plugin = state.settings().plugin;
    if (plugin.is_object() && plugin.contains("endpoints")) {
      const auto& endpoints = plugin["endpoints"];
      if (endpoints.is_array()) {
        for (const auto& element : endpoints) {
          if (!element.is_string()) continue;
          auto entry = trim(element.get<std::string>());
          if (!entry.empty()) list.push_back(std::move(entry));
        }
      } else if (endpoints.is_string()) {
        list = parse_endpoint_list(endpoints.get<std::string>());
      }
    }
  }
  return parse_endpoint_urls(list);
}

std::optional<std::string> resolve_pubkey(const UpdaterState& state) {
  if (auto value = environment_text("UPDATER_PUBKEY")) {
    // A blank variable does not switch the key off; the settings are asked next.
    auto key = trim(*value);
    if (!key.empty()) return key;
  }
  const auto& plugin = state.settings().plugin;
  if (plugin.is_object() && plugin.contains("pubkey") && plugin["pubkey"].is_string()) {
    auto key = trim(plugin["pubkey"].get<std::string>());
    if (!key.empty()) return key;
  }
  return std::nullopt;
}

// Blank text works like no text: no list is stored, and download_update then takes the own
// updater's road. The pending release and the package are cleared because they belong to the
// earlier endpoints.
void set_updater_endpoints(UpdaterState& state, const std::optional<std::string>& endpoints) {
  std::optional<std::vector<std::string>> list;
  if (endpoints) {
    auto parsed = parse_endpoint_list(*endpoints);
    if (!parsed.empty()) list = std::move(parsed);
  }
  state.set_stored_endpoints(std::move(list));
  state.clear_pending_release();
  state.clear_downloaded_package();
}

}  // namespace velto::updater

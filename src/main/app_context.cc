/*
 * Builds the application manifest from constants compiled into the program and returns it by
 * value. context_thread starts a thread with a stack of fixed size, that thread runs
 * build_app_context into storage the caller owns, and the caller joins it before reading the
 * result, so no lock is needed. The version text passes through parse_semantic_version on the way.
 */
#include "main/app_context.h"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "main/app_identity.h"
#include "main/embedded_pages.h"

#ifndef VELTO_UPDATER_ENDPOINT
#define VELTO_UPDATER_ENDPOINT ""
#endif
#ifndef VELTO_UPDATER_PUBKEY
#define VELTO_UPDATER_PUBKEY ""
#endif

namespace velto::main {
namespace {

// From the VERSION file at the top of the source tree, through the build.
constexpr std::string_view kManifestVersion = VELTO_VERSION;

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The pointers follow the order of the text: "1.20.3" puts 1 in major, 20 in minor and 3 in
  // patch.
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::unexpected("invalid version " + std::string(text));
      ++at;
    }
    auto [next, error] = std::from_chars(at, end, *parts[i]);
    // from_chars accepts no sign for an unsigned type and reports a number beyond 64 bits as an
    // error. The length test refuses leading zeros but keeps a lone zero: "1.0.2" parses, "1.02.0"
    // does not.
    if (error != std::errc() || next == at || (next - at > 1 && *at == '0')) {
      return std::unexpected("invalid version " + std::string(text));
    }
    at = next;
  }
  if (at != end) return std::unexpected("invalid version " + std::string(text));
  return version;
}

AppContext build_app_context() {
  AppContext context;
  context.product_name = kProductName;
  context.version = kManifestVersion;
  // A constant that always parses; a failure here is a broken build.
  context.semantic_version = parse_semantic_version(kManifestVersion).value();
  context.identifier = kAppIdentifier;
  WindowDefinition window;
  window.label = "new";
  window.url = "new.html";
  window.title = "Velto New";
  window.width = 680;
  window.height = 106;
  window.resizable = false;
  window.transparent = true;
  window.visible = false;
  window.decorations = false;
  context.windows.push_back(window);
  context.asset_protocol_scope = {"$APPDATA/templates/**", "$TEMP/velto/captures/**"};
  context.dev_url = "http://localhost:1420/";
  context.frontend_dist = "../ui/dist";
  context.bundle_icons = {"icons/icon.ico"};
  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({VELTO_UPDATER_ENDPOINT});
  updater["pubkey"] = VELTO_UPDATER_PUBKEY;
  // Each inner pair begins with a string, so the JSON library reads the outer braces as an object,
  // not as an array of arrays.
  updater["windows"] = {{"installMode", "passive"}, {"installerArgs", nlohmann::ordered_json::array()}};
  context.plugins["updater"] = std::move(updater);
  context.package_name = "velto-app";
  // Only the address is kept, so the table must outlive each copy of the context.
  context.assets = &embedded_pages();
  context.default_window_icon = embedded_window_icon();
  return context;
}

std::expected<AppContext, std::string> context_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStackBytes);
  auto result = std::make_unique<AppContext>();
  pthread_t thread;
  int error = pthread_create(
      &thread, &attributes,
      [](void* out) -> void* {
        // Linux allows 15 characters besides the final null, and this name uses all of them.
        pthread_setname_np(pthread_self(), "gen-app-context");
        *static_cast<AppContext*>(out) = build_app_context();
        return nullptr;
      },
      result.get());
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number instead of setting errno. No thread exists in this
  // case, so there is nothing to join.
  if (error != 0) return std::unexpected(std::string(kContextThreadError) + ": " + std::strerror(error));
  pthread_join(thread, nullptr);
  return std::move(*result);
}

}  // namespace velto::main

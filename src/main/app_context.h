// The application manifest: the fixed description of the program that start-up hands to the
// framework (identity, the main window's definition, security rules, asset-protocol scope, update
// settings, package information) with the embedded pages and the default window icon. Built once,
// on a thread of its own with an 8 MiB stack.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/asset_table.h"

namespace velto::main {

inline constexpr std::string_view kProductName = "Velto";
inline constexpr std::string_view kContextThreadError = "unable to create thread with 8MiB stack";
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// A window the framework creates when the application starts.
struct WindowDefinition {
  std::string label;
  std::string url;
  std::string title;
  std::int32_t width = 800;
  std::int32_t height = 600;
  bool create = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

struct AppContext {
  std::string product_name;
  std::string version;
  SemanticVersion semantic_version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  // Asset-protocol scope, as glob patterns over the framework's folder variables.
  std::vector<std::string> asset_protocol_scope;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // {"updater": {"endpoints": [...], "pubkey": "...", "windows": {...}}}, keys in this order.
  nlohmann::ordered_json plugins;
  std::string package_name;
  const framework::AssetTable* assets = nullptr;
  std::span<const unsigned char> default_window_icon;
};

// Fills the manifest from constants; parses only the version and the development address.
AppContext build_app_context();

// Runs build_app_context on a thread with an 8 MiB stack and waits for it. Error
// "unable to create thread with 8MiB stack: <system error>" when the thread cannot be started.
std::expected<AppContext, std::string> context_thread();

// "1.2.3" -> version; error for anything else.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace velto::main

/*
 * Finds the built-in page for a request by trying a few spellings of its path, and names a content
 * type from the extension. Lookups are linear scans, and the pointers they return point into the
 * table's own vector, so they last no longer than the table.
 */
#include "framework/asset_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace velto::framework {

const Asset* AssetTable::find(std::string_view key) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Asset& a) { return a.path == key; });
  return it == entries_.end() ? nullptr : &*it;
}

const Asset* AssetTable::resolve(std::string_view request_path) const {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string base = path.empty() ? std::string("index.html") : std::string(path);
  // "/docs/" becomes "docs" and tries "/docs", "/docs.html", then "/docs/index.html"; "/" becomes
  // "index.html".
  for (const std::string& candidate : {"/" + base, "/" + base + ".html", "/" + base + "/index.html"}) {
    if (const Asset* asset = find(candidate)) return asset;
  }
  return find("/index.html");
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".webp", "image/webp"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has its dot at 3 and that
  // slash at 5, so it has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  // tolower is undefined for negative char values, hence unsigned char; ".PNG" matches ".png".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace velto::framework

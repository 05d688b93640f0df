// The pages built into the executable: a table from request path ("/new.html") to bytes, the lookup
// chain by which a web view's request finds its entry, and the content type of each entry. The
// table itself is generated at build time (cmake/EmbedAssets.cmake) from the page build.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::framework {

struct Asset {
  std::string_view path;  // the key: begins with "/"
  std::span<const unsigned char> bytes;
};

class AssetTable {
 public:
  explicit AssetTable(std::vector<Asset> entries) : entries_(std::move(entries)) {}

  // The entry with exactly this key, or nullptr.
  const Asset* find(std::string_view key) const;

  // The entry that answers a page request for `request_path` (query and fragment already removed),
  // trying in turn: the path, the path + ".html", the path + "/index.html", then "index.html"
  // (after dropping one trailing and one leading "/"; an empty path is "index.html"). nullptr only
  // when the table has no "/index.html" either.
  const Asset* resolve(std::string_view request_path) const;

  const std::vector<Asset>& entries() const { return entries_; }

 private:
  std::vector<Asset> entries_;
};

// The content type a page request is answered with, from the key's extension;
// "application/octet-stream" for an unknown one.
std::string_view content_type_for(std::string_view path);

}  // namespace velto::framework

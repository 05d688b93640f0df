// The template root (the "templates" folder of captured template images) and template references
// ("templates/" + a relative path). A reference is data from the pages, never a path: everything
// that opens a file by reference resolves it here, and nothing outside the root can be reached.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velto::config::template_store {

inline constexpr std::string_view kRootUnset = "TEMPLATE_ROOT_UNSET";
inline constexpr std::string_view kRootCreateFailed = "TEMPLATE_ROOT_CREATE_FAILED: ";
inline constexpr std::string_view kRefInvalid = "TEMPLATE_REF_INVALID";
inline constexpr std::string_view kDeleteFailed = "TEMPLATE_DELETE_FAILED: ";

// Sets TEMPLATE_ROOT once for the life of the process; false when it was already set.
bool set_template_root(const std::filesystem::path& root);

// The root, created with its parents when missing (for writing templates). Errors:
// "TEMPLATE_ROOT_UNSET", "TEMPLATE_ROOT_CREATE_FAILED: " + the system's text.
std::expected<std::filesystem::path, std::string> template_root();
// The root as set, for reading: never creates the folder, which may not exist. None while unset.
std::optional<std::filesystem::path> configured_template_root();

// The file a reference names under `root`: "templates/" (repeated prefixes count once), then
// parts split at "/" or "\"; a drive, a leading separator, a ".." part, or a path that leaves the
// root through a symbolic link give "TEMPLATE_REF_INVALID". The reference is trimmed first.
std::expected<std::filesystem::path, std::string> resolve_reference(const std::filesystem::path& root,
                                                                    std::string_view reference);

// Body of `delete_template`: success when the reference no longer names a file. Errors:
// "TEMPLATE_ROOT_UNSET", "TEMPLATE_REF_INVALID", "TEMPLATE_DELETE_FAILED: " + the system's text.
std::expected<void, std::string> delete_template(std::string_view reference);
// The same against a given root.
std::expected<void, std::string> delete_template_in(const std::filesystem::path& root, std::string_view reference);

}  // namespace velto::config::template_store

// An answer's body as text: the charset of its Content-Type (UTF-8 when absent or unknown), a
// byte-order mark overriding it and removed, undecodable bytes read as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::updater {

std::string decode_body(std::span<const std::uint8_t> body, const std::optional<std::string>& content_type);

// The first `count` characters (Unicode scalar values) of a UTF-8 text, then "..." when it had more.
std::string truncate_chars(std::string_view text, std::size_t count);

}  // namespace velto::updater

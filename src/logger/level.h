// Severity of a log event, and its name as the JSON-lines log writes it.
#pragma once

#include <cstdint>
#include <string_view>

namespace velto::logger {

// From least to most severe; a filter lets through every level at or above its threshold.
enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view level_name(Level level);

}  // namespace velto::logger

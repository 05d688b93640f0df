// Error codes that more than one builtin tool reports.
#pragma once

#include <string_view>

namespace velto::tools {

inline constexpr std::string_view kInvalidArgument = "INVALID_ARGUMENT";
inline constexpr std::string_view kMissingWindow = "MISSING_WINDOW";
inline constexpr std::string_view kMissingX = "MISSING_X";
inline constexpr std::string_view kMissingY = "MISSING_Y";
// A call that the caller's stop request cut short or skipped.
inline constexpr std::string_view kCancelled = "CANCELLED";

}  // namespace velto::tools

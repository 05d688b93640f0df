// The error texts of the recording commands and the diagnosis, each kept in one place.
#pragma once

#include <string_view>

namespace velto::recording {

inline constexpr std::string_view kRecordingActive = "recording_active";
inline constexpr std::string_view kRuntimeRunning = "runtime_running";
inline constexpr std::string_view kClickRunning = "tolvane_running";
inline constexpr std::string_view kRecordingAlreadyActive = "recording already active";
inline constexpr std::string_view kWindowNotFound = "recording_window_not_found";
inline constexpr std::string_view kWindowGone = "recording_window_gone";

}  // namespace velto::recording

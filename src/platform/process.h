// Starting another program without waiting for it or keeping it: the stand-in for CreateProcess
// followed by closing the process's handles. Arguments travel as an argument vector, never through a
// shell, so no character of them can change what runs.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace velto::platform {

// Starts `program` (looked up on PATH when it has no "/") with `arguments` and returns once it has
// started. The program is not our child: it is never waited for and leaves no zombie behind. The
// error is the system's description of why it could not be started ("No such file or directory").
std::expected<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace velto::platform

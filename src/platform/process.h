// Starting another program without waiting for it or keeping it: the stand-in for CreateProcess
// followed by closing the process's handles. Arguments travel as an argument vector, never through a
// shell, so no character of them can change what runs.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace velto::platform {

// Keeps every file and folder made from now on, by this process and by the processes it starts
// without restoring the mask (the web view's own), to the user: sets the file mask to 077 and keeps
// the one the process was started with. Called once at start, before any other thread or process.
// The programs started below get the started mask back: an installer, a browser or a file manager
// makes the user's files, not ours.
void keep_new_files_private();

// The file mask the process was started with; the current one when keep_new_files_private was not
// called.
mode_t started_file_mask();

// Starts `program` (a path) with `arguments` as a child of this process, with the started file mask,
// in a session of its own when `new_session`; its pid once it runs. The caller reaps it or ends first.
std::expected<pid_t, std::string> start_child(const std::string& program, const std::vector<std::string>& arguments,
                                              bool new_session);

// Starts `program` (looked up on PATH when it has no "/") with `arguments` and returns once it has
// started, with the started file mask. The program is not our child: it is never waited for and
// leaves no zombie behind. The
// error is the system's description of why it could not be started ("No such file or directory").
std::expected<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace velto::platform

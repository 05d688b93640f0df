// The text of a failed system call as the settings module reports it after its own prefix.
#pragma once

#include <string>
#include <system_error>

namespace velto::config {

// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);
std::string os_error_text(int errno_value);

}  // namespace velto::config

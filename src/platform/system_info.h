// The facts about the running system that the Windows registry gives the program elsewhere: the
// operating system's release (from os-release) and the kernel's release (from uname).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::platform {

// The value of `key` in os-release text (KEY=value lines; the value may be quoted with " or ', and
// backslash escapes inside quotes stand for the character after them). nullopt when the key is not
// assigned; the last assignment wins.
std::optional<std::string> os_release_value(std::string_view os_release_text, std::string_view key);

// `key` of /etc/os-release, or of /usr/lib/os-release when the first cannot be read. nullopt when
// neither can be read or neither assigns the key.
std::optional<std::string> read_os_release_value(std::string_view key);

// The kernel's release as uname reports it ("6.1.0-18-amd64"); nullopt when uname fails.
std::optional<std::string> kernel_release();

}  // namespace velto::platform

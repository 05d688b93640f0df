// System facts and launching: the stand-in for GetTickCount64, the OS version, the desktop text
// scale (a registry read on Windows), ShellExecute "open" of a URL or folder, and CreateProcess.
// Nothing here runs a shell: targets and arguments are passed to the program as they are.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velto::platform {

class System {
 public:
  virtual ~System() = default;

  // Milliseconds since the system started, never going back (GetTickCount64).
  virtual std::uint64_t tick_count_ms() = 0;

  // The operating system in one line: the distribution's name from /etc/os-release, then kernel
  // name, release and machine from uname, e.g. "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0 x86_64)".
  virtual std::string os_version_text() = 0;

  // The desktop's text scale in percent: GNOME's text-scaling-factor when that setting exists,
  // else 100.
  virtual std::uint32_t text_scale_percent() = 0;

  // Opens a URL, file or folder with the desktop's default application (xdg-open). Returns once the
  // opener has started; the error names what could not be started.
  virtual std::expected<void, std::string> open_with_default_application(std::string_view target) = 0;

  // Starts a program with arguments, without waiting for it; returns its process id.
  virtual std::expected<std::uint32_t, std::string> start_program(const std::string& path,
                                                                  const std::vector<std::string>& arguments) = 0;
};

std::shared_ptr<System> default_system();

}  // namespace velto::platform

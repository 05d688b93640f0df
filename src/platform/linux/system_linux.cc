// System family on Linux: clocks and uname from the kernel, os-release (system_info.h), the text
// scale through GSettings, opening with xdg-open as a detached program (process.h), and starting
// programs as children with the file mask the process was started with, reaped by a detached waiter
// so none is left a zombie.
#include <gio/gio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/system.h"

#include "platform/process.h"
#include "platform/system_info.h"

extern char** environ;

namespace velto::platform {
namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kTextScalingKey = "text-scaling-factor";

std::expected<pid_t, std::string> spawn(const std::string& program, const std::vector<std::string>& arguments) {
  auto started = start_child(program, arguments, false);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  // Detached: it reaps the child, so that no zombie is left, and ends when the child exits. It holds
  // only the pid; the program started (a browser, a file manager) may well outlive its caller and
  // this process too, and nobody waits for it.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return pid;
}

class LinuxSystem final : public System {
 public:
  std::uint64_t tick_count_ms() override {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
  }

  std::string os_version_text() override {
    std::string name = read_os_release_value("PRETTY_NAME").value_or("Linux");
    utsname kernel{};
    if (uname(&kernel) != 0) return name;
    return name + " (" + kernel.sysname + " " + kernel.release + " " + kernel.machine + ")";
  }

  std::uint32_t text_scale_percent() override {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return 100;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
    if (schema == nullptr) return 100;
    std::uint32_t percent = 100;
    if (g_settings_schema_has_key(schema, kTextScalingKey)) {
      GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
      double factor = g_settings_get_double(settings, kTextScalingKey);
      if (factor > 0 && std::isfinite(factor)) percent = static_cast<std::uint32_t>(std::lround(factor * 100));
      g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return percent;
  }

  std::expected<void, std::string> open_with_default_application(std::string_view target) override {
    if (target.empty()) return std::unexpected("nothing to open");
    auto started = start_detached("xdg-open", {std::string(target)});
    if (!started) return std::unexpected("cannot start xdg-open: " + started.error());
    return {};
  }

  std::expected<std::uint32_t, std::string> start_program(const std::string& path,
                                                          const std::vector<std::string>& arguments) override {
    auto started = spawn(path, arguments);
    if (!started) return std::unexpected(started.error());
    return static_cast<std::uint32_t>(*started);
  }
};

}  // namespace

std::shared_ptr<System> default_system() { return std::make_shared<LinuxSystem>(); }

}  // namespace velto::platform

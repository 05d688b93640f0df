#include "main/shell_commands.h"

#include <functional>
#include <limits>
#include <map>

#include "framework/app.h"
#include "main/fx_overlay.h"
#include "main/main_window.h"

namespace velto::main {
namespace {

using Body = std::function<std::expected<nlohmann::json, std::string>(framework::Invocation&)>;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::expected<std::int32_t, std::string> read_i32(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!it->is_number_integer()) return std::unexpected("invalid type for field `" + std::string(key) + "`, expected i32");
  auto value = it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected("invalid value for field `" + std::string(key) + "`, expected i32");
  }
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected("invalid value for field `" + std::string(key) + "`, expected i32");
  }
  return static_cast<std::int32_t>(value);
}

std::expected<nlohmann::json, std::string> submit_command(framework::Invocation& call) {
  static constexpr std::string_view kName = "submit_fx_capture_rect";
  const nlohmann::json* args = call.json();
  if (args == nullptr || !args->is_object()) return std::unexpected(invalid_args("rect", kName, "expected an object"));
  auto rect_it = args->find("rect");
  if (rect_it == args->end()) return std::unexpected(invalid_args("rect", kName, "command submit_fx_capture_rect missing required key rect"));
  if (!rect_it->is_object()) return std::unexpected(invalid_args("rect", kName, "expected an object"));
  FxCaptureRect rect;
  for (auto [key, field] : {std::pair{"x", &rect.x}, {"y", &rect.y}, {"w", &rect.w}, {"h", &rect.h}}) {
    auto value = read_i32(*rect_it, key);
    if (!value) return std::unexpected(invalid_args("rect", kName, value.error()));
    *field = *value;
  }
  std::optional<std::string> image_ref;
  if (auto it = args->find("imageRef"); it != args->end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(invalid_args("imageRef", kName, "expected a string"));
    image_ref = it->get<std::string>();
  }
  return submit_fx_capture_rect(call.app(), rect, std::move(image_ref));
}

const std::map<std::string, Body, std::less<>>& commands() {
  static const std::map<std::string, Body, std::less<>> table{
      {"exit_app", [](framework::Invocation& c) { return exit_app(c.app()); }},
      {"get_platform", [](framework::Invocation&) { return get_platform(); }},
      {"hide_fx_capture_overlay", [](framework::Invocation& c) { return hide_fx_capture_overlay(c.app()); }},
      {"minimize_to_tray", [](framework::Invocation& c) { return minimize_to_tray(c.app()); }},
      {"open_mini_window", [](framework::Invocation& c) { return open_mini_window(c.app()); }},
      {"show_fx_capture_overlay", [](framework::Invocation& c) { return show_fx_capture_overlay(c.app()); }},
      {"submit_fx_capture_rect", submit_command},
  };
  return table;
}

}  // namespace

std::expected<nlohmann::json, std::string> exit_app(framework::App& app) {
  app.exit(0);
  return nullptr;
}

std::expected<nlohmann::json, std::string> get_platform() { return "windows"; }

framework::CommandHandler interim_command_handler(std::function<void(const std::string&, bool)> on_answered) {
  return [on_answered = std::move(on_answered)](framework::Invocation call) {
    auto it = commands().find(call.name());
    if (it == commands().end()) return false;
    auto result = it->second(call);
    if (result) call.responder().resolve_json(result->dump());
    else call.responder().reject(result.error());
    if (on_answered) on_answered(call.name(), result.has_value());
    return true;
  };
}

}  // namespace velto::main

/*
 * Cuts a rectangle out of an existing picture or off the screen and stores it as a new PNG under
 * the template root. execute validates the rectangle and settles the file name, then takes one of
 * two ways: with an image_ref it cuts from that admitted picture, without one it captures the
 * context's window or the desktop and copies the capture file. Both ways refuse a flat picture
 * before a template is stored, and both store through the same write and rename. A process-wide
 * counter keeps the file names of concurrent calls apart.
 */
#include "tools/builtins/capture_template/capture_template_tool.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "config/template_store.h"
#include "files/regular_file.h"
#include "logger/log_events.h"
#include "matcher/image.h"
#include "screen/capture_folder.h"
#include "screen/screen_capture.h"
#include "tools/latency.h"
#include "tools/tool_arguments.h"

namespace velto::tools::capture_template {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "capture_template";
constexpr std::string_view kReferencePrefix = "templates/";

std::atomic<std::uint64_t> template_sequence{1};

struct Rect {
  std::int32_t x, y, w, h;
};

// An integer as it is; a finite float rounded half away from zero; either must fit 32 bits.
std::optional<std::int32_t> rect_value(const nlohmann::json& rect, std::string_view key) {
  const auto found = rect.find(key);
  if (found == rect.end() || !found->is_number()) return std::nullopt;
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Tested first because is_number_integer is true for unsigned values as well, and reading one
  // above the signed 64-bit range as int64_t would turn it negative. 4294967297 is refused here
  // instead of being cut down to 1.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(kMax)) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value < kMin || value > kMax) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
  // 10.5 becomes 11 and -0.4 becomes 0, while 2147483647.5 rounds past the limit and is refused.
  // The range test must precede the cast, which is undefined for values that do not fit.
  const double value = std::round(found->get<double>());
  if (!std::isfinite(value) || value < kMin || value > kMax) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<Rect> read_rect(const nlohmann::json& args) {
  const nlohmann::json* rect = tools::object_argument(args, "rect");
  if (rect == nullptr) return std::nullopt;
  auto x = rect_value(*rect, "x");
  auto y = rect_value(*rect, "y");
  auto w = rect_value(*rect, "w");
  auto h = rect_value(*rect, "h");
  // One bad value refuses the whole rectangle. There is no upper bound here: whether it fits is
  // decided later, against the real picture or window.
  if (!x || !y || !w || !h || *x < 0 || *y < 0 || *w < 1 || *h < 1) return std::nullopt;
  return Rect{*x, *y, *w, *h};
}

// The tool answers a code only; why it failed goes to the log.
void log_cause(std::string_view code, std::string_view cause) {
  logger::log_error("capture_template", cause, std::nullopt, code, std::nullopt, std::nullopt, std::nullopt);
}

// A capture is one screen's PNG; far larger is no capture of ours.
constexpr std::size_t kMaxCaptureBytes = 256u << 20;

// The template appears under its name whole or not at all (written under a temporary name in the
// same folder, then renamed): a full disk leaves no truncated PNG that a later search would load.
// The error names the system's reason.
std::expected<void, std::string> store_template(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  return screen::write_file_replacing(path, bytes);
}

std::expected<void, std::string> copy_capture(const fs::path& capture, const fs::path& path) {
  auto bytes = files::read_regular_file(capture, kMaxCaptureBytes);
  if (!bytes) return std::unexpected("cannot read " + capture.string() + ": " + bytes.error().text(kMaxCaptureBytes));
  return store_template(path, std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

// dump with the replace handler mends the bytes, where its default would throw, and parse takes
// the JSON quoting off again. A mended path may no longer name the file on disk; template_ref is
// plain ASCII and needs no mending.
std::string path_text(const fs::path& path) {
  // Linux paths are bytes; the answer is JSON text, so bytes that are not UTF-8 become U+FFFD.
  const std::string repaired =
      nlohmann::json(path.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(repaired).get<std::string>();
}

}  // namespace

// Keeps ASCII letters, digits, '-' and '_', puts one '_' for any other character, then trims
// underscores at both ends: "Épée 1" becomes "_p_e_1" and then "p_e_1". No slash or dot survives,
// so the result is a single path component. A name made up only of replaced characters comes out
// empty.
std::string sanitize_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                        byte == '-' || byte == '_';
      out += kept ? static_cast<char>(byte) : '_';
    } else if ((byte & 0xC0) != 0x80) {
      out += '_';  // the lead byte of a character beyond ASCII; its continuation bytes add nothing
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

// "ok" at 5000 with sequence 3 gives tpl_ok_5000_3.png, and an empty name gives tpl_5000_3.png.
// The name is used as it stands, so it must have been through sanitize_name. The sequence tells
// apart two templates made in the same millisecond by one process.
std::string template_file_name(std::string_view name, std::uint64_t unix_ms, std::uint64_t sequence) {
  std::string file = "tpl_";
  if (!name.empty()) {
    file += name;
    file += '_';
  }
  return file + std::to_string(unix_ms) + "_" + std::to_string(sequence) + ".png";
}

std::uint64_t next_template_sequence() { return template_sequence.fetch_add(1); }

CaptureTemplateTool::CaptureTemplateTool(locate_target::ImageFolders folders, CaptureTemplateServices services)
    : folders_(std::move(folders)), services_(std::move(services)) {
  // Only empty services are filled in, so a caller can replace one and keep the default of the
  // other; execute calls both without testing them.
  if (!services_.template_root) services_.template_root = config::template_store::template_root;
  if (!services_.unix_ms) services_.unix_ms = screen::unix_ms_now;
}

std::string_view CaptureTemplateTool::name() const { return kName; }

tools::ToolDefinition CaptureTemplateTool::definition() const {
  using tools::argument_schema;
  nlohmann::json rect = argument_schema("object");
  // "number" rather than "integer", since rect_value takes floats and rounds them.
  rect["properties"] = {{"x", argument_schema("number")},
                        {"y", argument_schema("number")},
                        {"w", argument_schema("number")},
                        {"h", argument_schema("number")}};
  rect["required"] = {"x", "y", "w", "h"};
  nlohmann::json properties = {
      {"rect", rect}, {"image_ref", argument_schema("string")}, {"name", argument_schema("string")}};
  return {std::string(kName), "Capture ROI region and persist as template PNG.",
          tools::object_schema(std::move(properties), {"rect"})};
}

tools::ToolResult CaptureTemplateTool::execute(const tools::ToolContext& context, nlohmann::json args) const {
  const tools::Stopwatch timer;
  auto fail = [&](std::string_view code) { return tools::ToolResult::failed(std::string(code), timer.elapsed_ms()); };
  // A failure the user can act on (a full disk, a folder they cannot write) carries the system's
  // reason after the code, as the answer's text; the code stays first for the pages to read.
  auto fail_because = [&](std::string_view code, std::string_view cause) {
    log_cause(code, cause);
    return tools::ToolResult::failed(std::string(code) + ": " + std::string(cause), timer.elapsed_ms());
  };

  const auto rect = read_rect(args);
  if (!rect) return fail(kInvalidRect);
  const std::string* image_ref = tools::string_argument(args, "image_ref");
  const std::string* name = tools::string_argument(args, "name");

  // Asked for before any picture is taken, so a missing root costs no capture.
  auto root = services_.template_root();
  if (!root) return fail(kWriteFailed);
  const std::uint64_t ms = services_.unix_ms();
  const std::uint64_t sequence = next_template_sequence();
  const std::string file_name = template_file_name(name ? sanitize_name(*name) : std::string(), ms, sequence);
  const fs::path path = *root / file_name;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (image_ref != nullptr) {
    // The page's path is data: only a picture in our own folders is read.
    const auto admitted = folders_.admit(fs::path(*image_ref));
    if (!admitted) return fail(kImageNotFound);
    const auto cut = matcher::cut_png(*admitted, matcher::ImageRect{rect->x, rect->y, rect->w, rect->h});
    if (!cut) {
      using Kind = matcher::ImageError::Kind;
      // An unreadable picture and a rectangle outside it get codes of their own; what is left
      // counts as a write failure. The cause goes to the log only.
      const std::string_view code = cut.error().kind == Kind::unreadable ? kImageNotFound
                                    : cut.error().kind == Kind::outside  ? kInvalidRect
                                                                         : kWriteFailed;
      log_cause(code, cut.error().cause);
      return fail(code);
    }
    if (cut->flat) return fail(kTemplateFlat);
    if (auto stored = store_template(path, cut->png); !stored) return fail_because(kWriteFailed, stored.error());
    width = static_cast<std::uint32_t>(rect->w);
    height = static_cast<std::uint32_t>(rect->h);
  } else {
    screen::CaptureTarget target;
    if (context.window) {
      target = {context.window->hwnd, context.window->pid};
    } else {
      // Without a window the desktop is the target, and its rectangle plays the window's part; 0
      // means there is no display.
      const platform::Hwnd desktop = screen::desktop_window();
      if (desktop == 0) return fail(kInternalError);
      target.hwnd = desktop;
    }
    // No look is passed, so the PNG is complete on return and can be read back below.
    auto captured = screen::capture_to_png(target, screen::CaptureArea{rect->x, rect->y, rect->w, rect->h});
    if (!captured) {
      // A rectangle past the window's edge is the caller's to mend; the other kinds become the
      // internal code followed by the capture's text.
      if (captured.error().kind == screen::CaptureError::Kind::out_of_bounds) return fail(kInvalidRect);
      return fail_because(kInternalError, captured.error().text);
    }
    const auto flat = matcher::file_is_flat(captured->path);
    if (!flat) {
      log_cause(kInternalError, flat.error().cause);
      return fail(kInternalError);
    }
    if (*flat) return fail(kTemplateFlat);
    if (auto copied = copy_capture(captured->path, path); !copied) return fail_because(kWriteFailed, copied.error());
    width = captured->width;
    height = captured->height;
  }

  // The reference is relative, such as templates/tpl_5000_3.png, and leaves out the root, which
  // template_path includes.
  nlohmann::json data = {
      {"template_ref", std::string(kReferencePrefix) + file_name},
      {"template_w", width},
      {"template_h", height},
      {"template_path", path_text(path)},
  };
  return tools::ToolResult::succeeded(std::move(data), timer.elapsed_ms());
}

}  // namespace velto::tools::capture_template

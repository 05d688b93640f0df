// The builtin tool "capture_template": cuts a rectangle out of a given image file (typically the
// overlay's desktop snapshot) or captures it fresh from the screen, and stores it as a PNG file
// "tpl_[<name>_]<ms>_<seq>.png" in the template folder; it answers the template reference
// "templates/<file name>" that the settings keep. The page command of the same name runs it through a
// fresh registry (capture_template_command.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tools/builtins/locate_target/image_folders.h"
#include "tools/tool.h"

namespace velto::tools::capture_template {

inline constexpr std::string_view kInvalidRect = "CAPTURE_INVALID_RECT";
inline constexpr std::string_view kWriteFailed = "CAPTURE_WRITE_FAILED";
inline constexpr std::string_view kImageNotFound = "CAPTURE_IMAGE_NOT_FOUND";
inline constexpr std::string_view kInternalError = "CAPTURE_INTERNAL_ERROR";
// The picture is one flat colour: as a template it would be "found" everywhere, so it is not stored.
inline constexpr std::string_view kTemplateFlat = "CAPTURE_TEMPLATE_FLAT";

// The user's label as it enters a file name: every character other than an ASCII letter, digit, "-"
// or "_" becomes one "_", then leading and trailing "_" go. May be empty.
std::string sanitize_name(std::string_view name);

// "tpl_" [name "_"] ms "_" sequence ".png"; the name part only when `name` is not empty.
std::string template_file_name(std::string_view name, std::uint64_t unix_ms, std::uint64_t sequence);

// The next value of the process-wide template sequence, starting at 1.
std::uint64_t next_template_sequence();

struct CaptureTemplateServices {
  // The template folder, created when missing (template_store::template_root by default).
  std::function<std::expected<std::filesystem::path, std::string>()> template_root;
  // Milliseconds since the Unix epoch (the system clock by default).
  std::function<std::uint64_t()> unix_ms;
};

class CaptureTemplateTool final : public tools::Tool {
 public:
  // An `image_ref` is read only when its real path lies inside `folders`.
  explicit CaptureTemplateTool(locate_target::ImageFolders folders, CaptureTemplateServices services = {});

  std::string_view name() const override;
  tools::ToolDefinition definition() const override;
  // Success data: {"template_h","template_path","template_ref","template_w"}. Failures, data {}:
  // kInvalidRect, kWriteFailed, kImageNotFound, kInternalError, kTemplateFlat; the cause of a failure
  // that has one is logged, and a failed write or capture carries it after the code
  // ("CAPTURE_WRITE_FAILED: cannot write …: No space left on device"). A failed write leaves no
  // file under the template's name.
  // Without `image_ref` the rectangle is captured relative to the context's window, or to the
  // desktop when the context has none.
  tools::ToolResult execute(const tools::ToolContext& context, nlohmann::json args) const override;

 private:
  locate_target::ImageFolders folders_;
  CaptureTemplateServices services_;
};

}  // namespace velto::tools::capture_template

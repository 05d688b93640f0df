// The builtin tool "locate_target": finds a stored template inside a captured screen image and
// answers the box and its centre in pixels of that image (plus the caller's offset), with
// diagnostics that explain the match. It works on image files only; the caller captures first
// (read_screen). Besides the registry's records it writes its own "tool.invoke" and "tool.result"
// to the JSON-lines log.
#pragma once

#include <filesystem>
#include <string>

#include "tools/builtins/locate_target/image_folders.h"
#include "tools/builtins/locate_target/locate_args.h"
#include "tools/tool.h"

namespace velto::tools::locate_target {

// The folders that locate_target and capture_template read images from: the application's template
// folder (where ids resolve), the capture folder and the scaled-template cache. A folder that
// cannot be had is left out, so that nothing is read from it.
ImageFolders default_image_folders();

class LocateTargetTool final : public tools::Tool {
 public:
  // `configured_threshold` is asked on every call that gives no threshold (the settings file's).
  explicit LocateTargetTool(ImageFolders folders, ConfiguredThreshold configured_threshold = {});

  std::string_view name() const override;
  tools::ToolDefinition definition() const override;
  // Failures: the argument errors of locate_args.h with data {}; after the arguments,
  // "TEMPLATE_NOT_FOUND", "IMAGE_NOT_FOUND", "TEMPLATE_FLAT", "LOCATE_INTERNAL_ERROR",
  // "IMAGE_OPEN_FAILED", "LOCATE_LOW_CONF", "LOCATE_FAILED", "LOCATE_COLOR_MISMATCH" with data
  // {"debug": {"best_score","best_scale"}, "diagnostics"}.
  tools::ToolResult execute(const tools::ToolContext& context, nlohmann::json args) const override;

 private:
  ImageFolders folders_;
  ConfiguredThreshold configured_threshold_;
};

}  // namespace velto::tools::locate_target

/*
 * Runs one locate call from raw arguments to tool result: the arguments are read into a
 * LocateArgs, locate does the search, and its hit or failure is turned into JSON. A call writes
 * one trace record before anything is checked and a second one with the outcome, just before it
 * returns. The tool's folders and its threshold function are set at construction and only read
 * afterwards, so a call leaves no state behind in the tool.
 */
#include "tools/builtins/locate_target/locate_target_tool.h"

#include "config/config_file.h"
#include "config/template_store.h"
#include "screen/capture_folder.h"
#include "screen/screen_capture.h"
#include "tools/builtins/locate_target/locate_flow.h"
#include "tools/latency.h"
#include "trace/trace_log.h"

namespace velto::tools::locate_target {
namespace {

constexpr std::string_view kName = "locate_target";

// Ties the record to the session, run and step of the calling context. The payload is taken by
// value so that callers can build it in place and have it moved on.
void trace(const tools::ToolContext& context, bool is_result, nlohmann::json payload) {
  trace::log_tool_event(context.session_id, context.run_id, is_result, trace::TraceSeverity::Info, context.step_id,
                        std::move(payload));
}

// A missing value and one that is not finite both end as null, so a reader cannot tell the two
// apart.
nlohmann::json optional_float_json(const std::optional<float>& value) {
  return value ? float_json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// Every step of a run builds a registry, so the capture folder, made and checked on the way, is
// looked up once here for both folders that lie in it.
ImageFolders default_image_folders() {
  // Read only: locating a template never creates the template folder.
  auto templates = config::template_store::configured_template_root();
  // Stays empty when there is no capture folder. The scaled-template folder is derived from the
  // capture folder, so the two are added together or not at all.
  std::vector<std::filesystem::path> others;
  if (auto captures = screen::capture_dir()) {
    others.push_back(*captures);
    others.push_back(screen::scaled_template_dir_beside(*captures));
  }
  // An empty path stands for "no template folder"; resolve_template_path tests for it and then
  // answers every bare id with not found.
  return ImageFolders(templates ? *templates : std::filesystem::path(), std::move(others));
}

// An empty function, the default of the parameter, is replaced by the lookup in the configuration.
// What is kept is the function and not a value, so the threshold is not fixed when the tool is
// built.
LocateTargetTool::LocateTargetTool(ImageFolders folders, ConfiguredThreshold configured_threshold)
    : folders_(std::move(folders)),
      configured_threshold_(configured_threshold ? std::move(configured_threshold)
                                                 : ConfiguredThreshold(config::configured_locate_threshold)) {}

std::string_view LocateTargetTool::name() const { return kName; }

tools::ToolDefinition LocateTargetTool::definition() const {
  using tools::argument_schema;
  nlohmann::json mode = argument_schema("string", "Locate mode");
  // Two plain strings in braces make a JSON array here; an object would need each element to be a
  // pair of its own.
  mode["enum"] = {"template", "anchor"};
  mode["default"] = "template";
  nlohmann::json threshold = argument_schema("number", "Confidence threshold");
  threshold["minimum"] = 0.0;
  threshold["maximum"] = 1.0;
  // This default is a fixed part of the schema. It does not follow configured_threshold_, which
  // execute hands to the argument reader.
  threshold["default"] = 0.75;
  nlohmann::json max_results = argument_schema("number", "Max results");
  max_results["minimum"] = 1;
  max_results["default"] = 1;
  nlohmann::json offset = argument_schema("object", "Coordinate offset applied to results");
  offset["properties"] = {{"dx", argument_schema("number")}, {"dy", argument_schema("number")}};
  nlohmann::json gate = argument_schema("object", "Color consistency gate (optional)");
  gate["properties"] = {{"enabled", argument_schema("boolean")},
                        {"max_hue_delta", argument_schema("number")},
                        {"min_saturation", argument_schema("number")},
                        {"min_value", argument_schema("number")},
                        {"min_coverage", argument_schema("number")}};
  nlohmann::json properties = {
      {"mode", mode},
      {"image_ref", argument_schema("string", "Image file path")},
      {"template_id", argument_schema("string", "Template id or file path")},
      {"threshold", threshold},
      {"max_results", max_results},
      {"offset", offset},
      {"color_gate", gate},
  };
  return {std::string(kName), "Locate target region and return window-relative coordinates",
          tools::object_schema(std::move(properties), {"mode", "image_ref", "template_id"})};
}

tools::ToolResult LocateTargetTool::execute(const tools::ToolContext& context, nlohmann::json args) const {
  const tools::Stopwatch timer;
  // Traced before the arguments are read, so a refused call still leaves a record of what was
  // asked. The payload takes a copy, because args is needed again below.
  trace(context, false, {{"name", kName}, {"args", args}});

  auto read = read_locate_args(args, configured_threshold_);
  if (!read) {
    trace(context, true,
          {{"name", kName}, {"success", false}, {"error_code", read.error()}, {"latency_ms", timer.elapsed_ms()}});
    return tools::ToolResult::failed(read.error(), timer.elapsed_ms());
  }
  const LocateArgs& located_args = *read;

  // The captures are optional in the context, so their address is taken only when they exist;
  // otherwise the matcher gets a null pointer. The struct refers to the context's objects and must
  // not outlive this call.
  const matcher::ImageSources sources{context.captures != nullptr ? &context.captures->images() : nullptr,
                                      context.decoded_templates};
  auto outcome = locate(located_args, folders_, sources);
  // Read once, so that the trace record and the result of this outcome carry the same latency.
  const std::uint64_t latency = timer.elapsed_ms();
  if (!outcome) {
    // A reference that is not const, because the diagnostics and the code are moved out of the
    // outcome below.
    LocateFailure& failure = outcome.error();
    // The keys are the same for each failure of locate: a failure without scores or diagnostics
    // has nulls in their place.
    nlohmann::json data = {
        {"debug",
         {{"best_score", optional_float_json(failure.best_score)},
          {"best_scale", optional_float_json(failure.best_scale)}}},
        {"diagnostics", failure.diagnostics ? std::move(*failure.diagnostics) : nlohmann::json(nullptr)},
    };
    // The record must be built before the moves below: it copies data and the error code, which
    // are empty or unspecified once the result has taken them.
    trace(context, true,
          {{"name", kName}, {"success", false}, {"error_code", failure.error_code}, {"data", data},
           {"latency_ms", latency}});
    // Filled field by field because this failure carries data, while ToolResult::failed, as used
    // above, takes only a code and a latency.
    tools::ToolResult result;
    result.success = false;
    result.error_code = std::move(failure.error_code);
    result.data = std::move(data);
    result.latency_ms = latency;
    return result;
  }

  LocateHit& hit = *outcome;
  // On success both values belong to the selected candidate. The object that build_diagnostics
  // makes keeps the matcher's own best match under "best", and the two can differ.
  const nlohmann::json debug = {{"best_score", float_json(hit.score)}, {"best_scale", float_json(hit.scale)}};
  const nlohmann::json rect = hit.rect.to_json();
  // The record repeats the inputs that shaped the answer, such as template id and threshold, which
  // the result leaves out. Here "confidence" and "best_score" are the same number.
  trace(context, true,
        {{"name", kName},
         {"success", true},
         {"latency_ms", latency},
         {"data",
          {{"mode", located_args.mode},
           {"template_id", located_args.template_id},
           {"threshold", float_json(located_args.threshold)},
           {"image_ref", located_args.image_ref},
           {"x", hit.center_x},
           {"y", hit.center_y},
           {"rect", rect},
           {"confidence", float_json(hit.score)},
           {"best_score", float_json(hit.score)},
           {"scale_factor", float_json(hit.scale)},
           {"debug", debug},
           {"diagnostics", hit.diagnostics}}}});
  // "x" and "y" are the centre of the hit, while the box with its own corner is under "rect".
  // "method" can only be one of two words: any mode other than "anchor" is reported as "template".
  nlohmann::json data = {
      {"x", hit.center_x},
      {"y", hit.center_y},
      {"rect", rect},
      {"confidence", float_json(hit.score)},
      {"method", located_args.mode == "anchor" ? "anchor" : "template"},
      {"image_ref", located_args.image_ref},
      {"debug", debug},
      // The trace record above has its copy: the result takes the original.
      {"diagnostics", std::move(hit.diagnostics)},
  };
  return tools::ToolResult::succeeded(std::move(data), latency);
}

}  // namespace velto::tools::locate_target

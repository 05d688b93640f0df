// The stored Find & Click templates: sets of variants, each naming a template image by reference
// with its own match threshold, colour gate and capture rectangle.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/capture_rect.h"
#include "window_guard/window_selector.h"
#include "json_record/record.h"

namespace velto::config {

struct TemplateColorGateConfig {
  bool enabled = true;
  float max_hue_delta = 20.0f;
  float min_saturation = 0.2f;
  float min_value = 0.2f;
  float min_coverage = 0.1f;
  bool operator==(const TemplateColorGateConfig&) const = default;
};

struct TemplateMatchConfig {
  double threshold = 0.75;
  TemplateColorGateConfig color_gate;
  bool operator==(const TemplateMatchConfig&) const = default;
};

struct TemplateTargetSpec {
  TemplateMatchConfig match;
  std::optional<CaptureRect> capture_rect;
  bool operator==(const TemplateTargetSpec&) const = default;
};

struct TemplateVariant {
  std::string template_ref;  // "templates/" and a file name
  std::optional<float> weight;
  std::optional<std::vector<std::string>> tags;
  std::optional<TemplateTargetSpec> target_spec;
  bool operator==(const TemplateVariant&) const = default;
};

struct TemplateSet {
  std::string id;
  std::optional<window_guard::WindowGuardSpec> window_target;
  std::vector<TemplateVariant> variants;
  bool operator==(const TemplateSet&) const = default;
};

// The 32-bit numbers refuse a value beyond the float range: it could not be written back.
const json_record::Schema<TemplateColorGateConfig>& describe(json_record::Tag<TemplateColorGateConfig>);
const json_record::Schema<TemplateMatchConfig>& describe(json_record::Tag<TemplateMatchConfig>);
const json_record::Schema<TemplateTargetSpec>& describe(json_record::Tag<TemplateTargetSpec>);
const json_record::Schema<TemplateVariant>& describe(json_record::Tag<TemplateVariant>);
const json_record::Schema<TemplateSet>& describe(json_record::Tag<TemplateSet>);

}  // namespace velto::config

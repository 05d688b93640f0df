#include "config/template_set.h"

namespace velto::config {

const record::Schema<TemplateColorGateConfig>& describe(record::Tag<TemplateColorGateConfig>) {
  using G = TemplateColorGateConfig;
  static const G defaults;
  static const auto schema = record::Schema<G>("TemplateColorGateConfig")
                                 .defaulted("enabled", &G::enabled, defaults.enabled)
                                 .defaulted("maxHueDelta", &G::max_hue_delta, defaults.max_hue_delta).finite()
                                 .defaulted("minSaturation", &G::min_saturation, defaults.min_saturation).finite()
                                 .defaulted("minValue", &G::min_value, defaults.min_value).finite()
                                 .defaulted("minCoverage", &G::min_coverage, defaults.min_coverage).finite();
  return schema;
}

const record::Schema<TemplateMatchConfig>& describe(record::Tag<TemplateMatchConfig>) {
  static const auto schema = record::Schema<TemplateMatchConfig>("TemplateMatchConfig")
                                 .defaulted("threshold", &TemplateMatchConfig::threshold, 0.75)
                                 .defaulted("colorGate", &TemplateMatchConfig::color_gate, TemplateColorGateConfig{});
  return schema;
}

const record::Schema<TemplateTargetSpec>& describe(record::Tag<TemplateTargetSpec>) {
  static const auto schema = record::Schema<TemplateTargetSpec>("TemplateTargetSpec")
                                 .defaulted("match", &TemplateTargetSpec::match, TemplateMatchConfig{})
                                 .defaulted("captureRect", &TemplateTargetSpec::capture_rect, std::nullopt).omit_empty();
  return schema;
}

const record::Schema<TemplateVariant>& describe(record::Tag<TemplateVariant>) {
  static const auto schema = record::Schema<TemplateVariant>("TemplateVariant")
                                 .required("templateRef", &TemplateVariant::template_ref)
                                 .defaulted("weight", &TemplateVariant::weight, std::nullopt).omit_empty().finite()
                                 .defaulted("tags", &TemplateVariant::tags, std::nullopt).omit_empty()
                                 .defaulted("targetSpec", &TemplateVariant::target_spec, std::nullopt).omit_empty();
  return schema;
}

const record::Schema<TemplateSet>& describe(record::Tag<TemplateSet>) {
  static const auto schema = record::Schema<TemplateSet>("TemplateSet")
                                 .required("id", &TemplateSet::id)
                                 .defaulted("windowTarget", &TemplateSet::window_target, std::nullopt).omit_empty()
                                 .defaulted("variants", &TemplateSet::variants, std::vector<TemplateVariant>{});
  return schema;
}

}  // namespace velto::config

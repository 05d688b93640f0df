/*
 * Ties the JSON keys of stored template sets to their C++ members and gives the value a missing
 * field takes. The tables nest as the data does: a set holds variants, a variant may hold a target
 * spec, that holds match settings, and those hold a colour gate. Each table is a local static,
 * built on the first call and shared by later ones, so the returned references stay valid.
 */
#include "config/template_set.h"

namespace velto::config {

const json_record::Schema<TemplateColorGateConfig>& describe(json_record::Tag<TemplateColorGateConfig>) {
  using G = TemplateColorGateConfig;
  // The defaults come from the struct's own member initialisers, so changing one in the header
  // also changes what a missing key gives.
  static const G defaults;
  static const auto schema = json_record::Schema<G>("TemplateColorGateConfig")
                                 .defaulted("enabled", &G::enabled, defaults.enabled)
                                 .defaulted("maxHueDelta", &G::max_hue_delta, defaults.max_hue_delta).finite()
                                 .defaulted("minSaturation", &G::min_saturation, defaults.min_saturation).finite()
                                 .defaulted("minValue", &G::min_value, defaults.min_value).finite()
                                 .defaulted("minCoverage", &G::min_coverage, defaults.min_coverage).finite();
  return schema;
}

const json_record::Schema<TemplateMatchConfig>& describe(json_record::Tag<TemplateMatchConfig>) {
  // Unlike the gate's defaults, 0.75 is written out here as well as in the struct. Both must
  // change together, or a record without "threshold" would differ from a default-built config.
  static const auto schema = json_record::Schema<TemplateMatchConfig>("TemplateMatchConfig")
                                 .defaulted("threshold", &TemplateMatchConfig::threshold, 0.75)
                                 .defaulted("colorGate", &TemplateMatchConfig::color_gate, TemplateColorGateConfig{});
  return schema;
}

const json_record::Schema<TemplateTargetSpec>& describe(json_record::Tag<TemplateTargetSpec>) {
  static const auto schema = json_record::Schema<TemplateTargetSpec>("TemplateTargetSpec")
                                 .defaulted("match", &TemplateTargetSpec::match, TemplateMatchConfig{})
                                 .defaulted("captureRect", &TemplateTargetSpec::capture_rect, std::nullopt).omit_empty();
  return schema;
}

const json_record::Schema<TemplateVariant>& describe(json_record::Tag<TemplateVariant>) {
  // The weight is a 32-bit float: 1e39 is a valid double but lies beyond the float range of about
  // 3.4e38, which is what finite() is there to refuse.
  static const auto schema = json_record::Schema<TemplateVariant>("TemplateVariant")
                                 .required("templateRef", &TemplateVariant::template_ref)
                                 .defaulted("weight", &TemplateVariant::weight, std::nullopt).omit_empty().finite()
                                 .defaulted("tags", &TemplateVariant::tags, std::nullopt).omit_empty()
                                 .defaulted("targetSpec", &TemplateVariant::target_spec, std::nullopt).omit_empty();
  return schema;
}

const json_record::Schema<TemplateSet>& describe(json_record::Tag<TemplateSet>) {
  // A set needs only its id; without "variants" it gets an empty list.
  static const auto schema = json_record::Schema<TemplateSet>("TemplateSet")
                                 .required("id", &TemplateSet::id)
                                 .defaulted("windowTarget", &TemplateSet::window_target, std::nullopt).omit_empty()
                                 .defaulted("variants", &TemplateSet::variants, std::vector<TemplateVariant>{});
  return schema;
}

}  // namespace velto::config

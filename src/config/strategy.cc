/*
 * Turns a stored strategy, an id with free-form JSON parameters, into a typed click strategy, and
 * lists the kinds on offer. parse_strategy picks the parameter record by id, reads it through the
 * schemas at the end, then checks the interval against the minimum. Failures come back as a
 * StrategyError whose kind supplies the prefix of its text. A new kind needs its branch in
 * parse_strategy, its descriptor and its place in list_strategies.
 */
#include "config/strategy.h"

namespace velto::config {
namespace {

StrategyError invalid_params(std::string detail) {
  return StrategyError{StrategyError::Kind::invalid_params, std::move(detail)};
}

// Bounds shared by the interval of a fixed strategy and the base of a jittered one.
std::optional<StrategyError> check_interval(std::string_view name, std::uint64_t value) {
  // The minimum itself is accepted. The name passed in is the C++ spelling, so the message says
  // "base_ms" where the stored key is "baseMs".
  if (value < MIN_INTERVAL_MS) {
    return invalid_params(std::string(name) + " " + std::to_string(value) + " below MIN_INTERVAL_MS " +
                          std::to_string(MIN_INTERVAL_MS));
  }
  return std::nullopt;
}

}  // namespace

std::string StrategyError::text() const {
  switch (kind) {
    case Kind::invalid_params: return "invalid params: " + detail;
    case Kind::not_found: return "not found: " + detail;
    case Kind::runtime: return "runtime error: " + detail;
  }
  // Reached when kind holds a number outside the enum; the detail then stands without a prefix.
  return detail;
}

// Ids are compared exactly. With id "jitter_interval" and params {"baseMs": 250, "jitterMs": 120}
// the result is JitterInterval{250, 120}, provided 250 is not below MIN_INTERVAL_MS. An unknown id
// gives not_found with the id as its detail, and its params are never looked at.
std::expected<ClickStrategy, StrategyError> parse_strategy(const StrategyConfig& config) {
  if (config.id == kJitterIntervalId) {
    auto params = json_record::read_value<JitterParams>(config.params);
    // The reader's text is kept inside the message, so the result reads "invalid params:
    // jitter_interval parse failed: " followed by the reader's reason.
    if (!params) return std::unexpected(invalid_params("jitter_interval parse failed: " + params.error().text()));
    if (auto error = check_interval("base_ms", params->base_ms)) return std::unexpected(*error);
    return JitterInterval{params->base_ms, params->jitter_ms};
  }
  if (config.id == kFixedIntervalId) {
    auto params = json_record::read_value<FixedParams>(config.params);
    if (!params) return std::unexpected(invalid_params("fixed_interval parse failed: " + params.error().text()));
    if (auto error = check_interval("interval_ms", params->interval_ms)) return std::unexpected(*error);
    return FixedInterval{params->interval_ms};
  }
  return std::unexpected(StrategyError{StrategyError::Kind::not_found, config.id});
}

StrategyDescriptor describe_strategy(StrategyKind kind) {
  // Every kind other than jitter_interval gets the fixed descriptor, so a third kind needs a test
  // of its own here.
  if (kind == StrategyKind::jitter_interval) {
    return {std::string(kJitterIntervalId), "Jitter Interval",
            "Randomize interval around a base value within jitter bounds."};
  }
  return {std::string(kFixedIntervalId), "Fixed Interval", "Use a constant interval between clicks."};
}

StrategyConfig fixed_interval_strategy(std::uint64_t interval_ms) {
  // The double braces make an object with one key: 200 becomes {"intervalMs": 200}. The minimum is
  // not checked here; parse_strategy does that when the strategy is read.
  return StrategyConfig{std::string(kFixedIntervalId), nlohmann::json{{"intervalMs", interval_ms}}};
}

std::vector<StrategyDescriptor> list_strategies() {
  return {describe_strategy(StrategyKind::fixed_interval), describe_strategy(StrategyKind::jitter_interval)};
}

const json_record::Schema<StrategyConfig>& describe(json_record::Tag<StrategyConfig>) {
  // params may be missing and is then JSON null, not an empty object. Code that looks inside must
  // test is_object() first, as preset_interval does.
  static const auto schema = json_record::Schema<StrategyConfig>("StrategyConfig")
                                 .required("id", &StrategyConfig::id)
                                 .defaulted("params", &StrategyConfig::params, nlohmann::json());
  return schema;
}

const json_record::Schema<FixedParams>& describe(json_record::Tag<FixedParams>) {
  // intervalMs is required and has no default, so a fixed strategy stored without it fails in
  // parse_strategy.
  static const auto schema = json_record::Schema<FixedParams>("FixedParams").required("intervalMs", &FixedParams::interval_ms);
  return schema;
}

const json_record::Schema<JitterParams>& describe(json_record::Tag<JitterParams>) {
  static const auto schema = json_record::Schema<JitterParams>("JitterParams")
                                 .required("baseMs", &JitterParams::base_ms)
                                 .required("jitterMs", &JitterParams::jitter_ms);
  return schema;
}

const json_record::Schema<PartialStrategyConfig>& describe(json_record::Tag<PartialStrategyConfig>) {
  // Both keys are optional, so a change may give new params and leave out the id, or the reverse;
  // StrategyConfig insists on the id.
  static const auto schema = json_record::Schema<PartialStrategyConfig>("PartialStrategyConfig")
                                 .optional("id", &PartialStrategyConfig::id)
                                 .optional("params", &PartialStrategyConfig::params);
  return schema;
}

const json_record::Schema<StrategyDescriptor>& describe(json_record::Tag<StrategyDescriptor>) {
  static const auto schema = json_record::Schema<StrategyDescriptor>("StrategyDescriptor")
                                 .required("id", &StrategyDescriptor::id)
                                 .required("name", &StrategyDescriptor::name)
                                 .required("description", &StrategyDescriptor::description);
  return schema;
}

}  // namespace velto::config

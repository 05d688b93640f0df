// Click-interval strategies: the open stored form (an id and free parameters), the typed form the
// click loop works with, and the parser between them that holds every interval to its bounds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_record/record.h"

namespace velto::config {

// No click interval below this is accepted anywhere.
inline constexpr std::uint64_t MIN_INTERVAL_MS = 20;

inline constexpr std::string_view kFixedIntervalId = "fixed_interval";
inline constexpr std::string_view kJitterIntervalId = "jitter_interval";

struct StrategyConfig {
  std::string id;
  nlohmann::json params;  // meant to be the kind's parameters; checked by parse_strategy
  bool operator==(const StrategyConfig&) const = default;
};

struct FixedParams {
  std::uint64_t interval_ms = 0;
};

struct JitterParams {
  std::uint64_t base_ms = 0;
  std::uint64_t jitter_ms = 0;
};

// The strategy part of a partial settings record: each part absent or null means "keep".
struct PartialStrategyConfig {
  std::optional<std::string> id;
  std::optional<nlohmann::json> params;
};

struct FixedInterval {
  std::uint64_t interval_ms = 0;
  bool operator==(const FixedInterval&) const = default;
};
struct JitterInterval {
  std::uint64_t base_ms = 0;
  std::uint64_t jitter_ms = 0;
  bool operator==(const JitterInterval&) const = default;
};
using ClickStrategy = std::variant<FixedInterval, JitterInterval>;

struct StrategyError {
  enum class Kind { invalid_params, not_found, runtime };
  Kind kind;
  std::string detail;
  // "invalid params: ...", "not found: ...", "runtime error: ...".
  std::string text() const;
};

enum class StrategyKind { fixed_interval, jitter_interval };

struct StrategyDescriptor {
  std::string id;
  std::string name;
  std::string description;
};

// Checks a stored or proposed strategy and gives the typed form. Errors: "invalid params: " with
// the reader's text or a bound ("interval_ms 19 below MIN_INTERVAL_MS 20"), "not found: " + id.
std::expected<ClickStrategy, StrategyError> parse_strategy(const StrategyConfig& config);

StrategyDescriptor describe_strategy(StrategyKind kind);

// {"id": "fixed_interval", "params": {"intervalMs": interval_ms}}.
StrategyConfig fixed_interval_strategy(std::uint64_t interval_ms);

// Body of `list_strategies`: the fixed, then the jittered interval.
std::vector<StrategyDescriptor> list_strategies();

const json_record::Schema<StrategyConfig>& describe(json_record::Tag<StrategyConfig>);
const json_record::Schema<FixedParams>& describe(json_record::Tag<FixedParams>);
const json_record::Schema<JitterParams>& describe(json_record::Tag<JitterParams>);
const json_record::Schema<PartialStrategyConfig>& describe(json_record::Tag<PartialStrategyConfig>);
const json_record::Schema<StrategyDescriptor>& describe(json_record::Tag<StrategyDescriptor>);

}  // namespace velto::config

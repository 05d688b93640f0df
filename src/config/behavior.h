// The behaviour half of the settings document: Auto Click, the Find & Click runtime tuning, the
// stored templates, the tracking mode, the picked target's facts and the chosen preset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.h"
#include "config/mode_state.h"
#include "config/strategy.h"
#include "config/template_set.h"
#include "json_record/record.h"

namespace velto::config {

inline constexpr std::string_view kLowerThresholdStage = "lower_threshold";

struct BehaviorConfig {
  std::uint64_t interval_ms = 100;
  ClickButtonPref click_button = ClickButtonPref::left;
  std::optional<std::uint64_t> max_duration_ms;
  float runtime_locate_threshold = 0.75f;
  std::uint32_t runtime_retry_max = 3;
  std::uint64_t runtime_retry_backoff_ms = 150;
  bool runtime_fallback_enabled = true;
  std::vector<std::string> runtime_fallback_stages{std::string(kLowerThresholdStage)};
  double runtime_threshold_floor = 0.65;
  bool runtime_vote_enabled = true;
  std::uint32_t runtime_vote_radius_px = 8;
  std::uint32_t runtime_vote_min_votes = 2;
  bool runtime_tracking_enabled = true;
  std::uint64_t runtime_tracking_tick_ms = 80;
  std::int32_t runtime_tracking_local_radius_px = 180;
  std::uint32_t runtime_tracking_fallback_after_miss = 2;
  std::optional<std::uint64_t> runtime_tracking_max_duration_ms;
  std::uint64_t runtime_click_cooldown_ms = 0;
  std::int32_t runtime_hit_dedup_grid_px = 12;
  StrategyConfig strategy = fixed_interval_strategy(100);
  std::vector<TemplateSet> template_sets;
  std::optional<ModeState> mode_state;
  std::optional<TargetMeta> target_meta;
  std::optional<std::string> intent_id;
  bool operator==(const BehaviorConfig&) const = default;
};

// The one entry "lower_threshold".
std::vector<std::string> default_fallback_stages();

// Only intervalMs is required; the array form needs at least its first three elements.
const json_record::Schema<BehaviorConfig>& describe(json_record::Tag<BehaviorConfig>);

}  // namespace velto::config

// Partial settings records: what a settings change gives. A two-state field is std::optional
// (absent or null: unchanged); a three-state field is a Tristate (absent: unchanged, null: clear).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "json_record/record.h"

namespace velto::config {

struct PartialBehaviorConfig {
  std::optional<std::uint64_t> interval_ms;
  std::optional<ClickButtonPref> click_button;
  json_record::Tristate<std::uint64_t> max_duration_ms;
  std::optional<float> runtime_locate_threshold;
  std::optional<std::uint32_t> runtime_retry_max;
  std::optional<std::uint64_t> runtime_retry_backoff_ms;
  std::optional<bool> runtime_fallback_enabled;
  std::optional<std::vector<std::string>> runtime_fallback_stages;
  std::optional<double> runtime_threshold_floor;
  std::optional<bool> runtime_vote_enabled;
  std::optional<std::uint32_t> runtime_vote_radius_px;
  std::optional<std::uint32_t> runtime_vote_min_votes;
  std::optional<bool> runtime_tracking_enabled;
  std::optional<std::uint64_t> runtime_tracking_tick_ms;
  std::optional<std::int32_t> runtime_tracking_local_radius_px;
  std::optional<std::uint32_t> runtime_tracking_fallback_after_miss;
  json_record::Tristate<std::uint64_t> runtime_tracking_max_duration_ms;
  std::optional<std::uint64_t> runtime_click_cooldown_ms;
  std::optional<std::int32_t> runtime_hit_dedup_grid_px;
  std::optional<PartialStrategyConfig> strategy;
  std::optional<ModeState> mode_state;
  std::optional<std::vector<TemplateSet>> template_sets;
  json_record::Tristate<TargetMeta> target_meta;
  json_record::Tristate<std::string> intent_id;
};

struct PartialHotkeyConfig {
  std::optional<std::string> start_stop;
  std::optional<std::string> panic_stop;
  std::optional<std::string> record_new;
  std::optional<std::string> toggle_window;
};

struct PartialPreferenceConfig {
  std::optional<ThemePref> theme;
  std::optional<LanguagePref> language;
  std::optional<CloseButtonBehaviorPref> close_button_behavior;
  std::optional<PartialHotkeyConfig> hotkeys;
};

// A settings change as the validated update takes it; an absent part changes nothing.
struct ConfigPatch {
  std::optional<PartialBehaviorConfig> behavior;
  std::optional<PartialPreferenceConfig> preference;
};

// Every key optional; the array form must give every field.
const json_record::Schema<PartialBehaviorConfig>& describe(json_record::Tag<PartialBehaviorConfig>);
const json_record::Schema<PartialHotkeyConfig>& describe(json_record::Tag<PartialHotkeyConfig>);
const json_record::Schema<PartialPreferenceConfig>& describe(json_record::Tag<PartialPreferenceConfig>);

}  // namespace velto::config

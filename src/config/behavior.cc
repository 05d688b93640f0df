/*
 * Maps the behaviour settings to their JSON keys and supplies the value of each key a document
 * leaves out. Most defaults are read from a default-constructed BehaviorConfig, so changing an
 * initialiser in the struct changes the reader as well. The order of the entries matters besides
 * their names, because the record also has an array form, whose elements carry no keys.
 */
#include "config/behavior.h"

namespace velto::config {

// The struct's own initialiser for runtime_fallback_stages spells out the same list, so the two
// must change together.
std::vector<std::string> default_fallback_stages() { return {std::string(kLowerThresholdStage)}; }

const json_record::Schema<BehaviorConfig>& describe(json_record::Tag<BehaviorConfig>) {
  using B = BehaviorConfig;
  static const B d;  // the defaults of a freshly made record are the reader's defaults
  // `d` has to be declared before this, as the chain reads it. The defaults for the stages, the
  // strategy and the empty fields are written out here and do not follow the struct. finite() and
  // omit_empty() apply to the entry just before them and must move with it. The strategy default
  // does not follow intervalMs: a document holding only intervalMs 50 gets interval_ms 50 but a
  // strategy made from 100.
  static const auto schema =
      json_record::Schema<B>("BehaviorConfig")
          .required("intervalMs", &B::interval_ms)
          .defaulted("clickButton", &B::click_button, d.click_button)
          .optional("maxDurationMs", &B::max_duration_ms)
          .defaulted("runtimeLocateThreshold", &B::runtime_locate_threshold, d.runtime_locate_threshold).finite()
          .defaulted("runtimeRetryMax", &B::runtime_retry_max, d.runtime_retry_max)
          .defaulted("runtimeRetryBackoffMs", &B::runtime_retry_backoff_ms, d.runtime_retry_backoff_ms)
          .defaulted("runtimeFallbackEnabled", &B::runtime_fallback_enabled, d.runtime_fallback_enabled)
          .defaulted("runtimeFallbackStages", &B::runtime_fallback_stages, [] { return default_fallback_stages(); })
          .defaulted("runtimeThresholdFloor", &B::runtime_threshold_floor, d.runtime_threshold_floor)
          .defaulted("runtimeVoteEnabled", &B::runtime_vote_enabled, d.runtime_vote_enabled)
          .defaulted("runtimeVoteRadiusPx", &B::runtime_vote_radius_px, d.runtime_vote_radius_px)
          .defaulted("runtimeVoteMinVotes", &B::runtime_vote_min_votes, d.runtime_vote_min_votes)
          .defaulted("runtimeTrackingEnabled", &B::runtime_tracking_enabled, d.runtime_tracking_enabled)
          .defaulted("runtimeTrackingTickMs", &B::runtime_tracking_tick_ms, d.runtime_tracking_tick_ms)
          .defaulted("runtimeTrackingLocalRadiusPx", &B::runtime_tracking_local_radius_px, d.runtime_tracking_local_radius_px)
          .defaulted("runtimeTrackingFallbackAfterMiss", &B::runtime_tracking_fallback_after_miss,
                     d.runtime_tracking_fallback_after_miss)
          .defaulted("runtimeTrackingMaxDurationMs", &B::runtime_tracking_max_duration_ms, std::nullopt).omit_empty()
          .defaulted("runtimeClickCooldownMs", &B::runtime_click_cooldown_ms, d.runtime_click_cooldown_ms)
          .defaulted("runtimeHitDedupGridPx", &B::runtime_hit_dedup_grid_px, d.runtime_hit_dedup_grid_px)
          .defaulted("strategy", &B::strategy, [] { return fixed_interval_strategy(100); })
          .defaulted("templateSets", &B::template_sets, std::vector<TemplateSet>{}).omit_empty()
          .defaulted("modeState", &B::mode_state, std::nullopt).omit_empty()
          .defaulted("targetMeta", &B::target_meta, std::nullopt).omit_empty()
          .defaulted("intentId", &B::intent_id, std::nullopt).omit_empty();
  return schema;
}

}  // namespace velto::config

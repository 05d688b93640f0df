/*
 * Maps the JSON keys of a settings change onto the partial records. Every field is optional, so a
 * change names just what it touches and the rest stays empty. The schemas check names and types
 * but set no bounds on numbers. Each schema is a function-local static, built on first use and
 * returned by reference, and PartialPreferenceConfig reaches the hotkeys through the nested
 * PartialHotkeyConfig.
 */
#include "config/partial.h"

namespace velto::config {

const json_record::Schema<PartialBehaviorConfig>& describe(json_record::Tag<PartialBehaviorConfig>) {
  using P = PartialBehaviorConfig;
  // optional() is used for both kinds of field; the member's type decides what null means.
  // {"maxDurationMs": null} fills a Tristate and asks for the limit to be cleared, while
  // {"intervalMs": null} leaves a std::optional empty and changes nothing. Turning one type into
  // the other therefore changes the meaning of existing requests. For the same reason modeState
  // and templateSets cannot be cleared with null, yet an empty templateSets list is a value and
  // differs from a missing key.
  static const auto schema = json_record::Schema<P>("PartialBehaviorConfig")
                                 .optional("intervalMs", &P::interval_ms)
                                 .optional("clickButton", &P::click_button)
                                 .optional("maxDurationMs", &P::max_duration_ms)
                                 .optional("runtimeLocateThreshold", &P::runtime_locate_threshold)
                                 .optional("runtimeRetryMax", &P::runtime_retry_max)
                                 .optional("runtimeRetryBackoffMs", &P::runtime_retry_backoff_ms)
                                 .optional("runtimeFallbackEnabled", &P::runtime_fallback_enabled)
                                 .optional("runtimeFallbackStages", &P::runtime_fallback_stages)
                                 .optional("runtimeThresholdFloor", &P::runtime_threshold_floor)
                                 .optional("runtimeVoteEnabled", &P::runtime_vote_enabled)
                                 .optional("runtimeVoteRadiusPx", &P::runtime_vote_radius_px)
                                 .optional("runtimeVoteMinVotes", &P::runtime_vote_min_votes)
                                 .optional("runtimeTrackingEnabled", &P::runtime_tracking_enabled)
                                 .optional("runtimeTrackingTickMs", &P::runtime_tracking_tick_ms)
                                 .optional("runtimeTrackingLocalRadiusPx", &P::runtime_tracking_local_radius_px)
                                 .optional("runtimeTrackingFallbackAfterMiss", &P::runtime_tracking_fallback_after_miss)
                                 .optional("runtimeTrackingMaxDurationMs", &P::runtime_tracking_max_duration_ms)
                                 .optional("runtimeClickCooldownMs", &P::runtime_click_cooldown_ms)
                                 .optional("runtimeHitDedupGridPx", &P::runtime_hit_dedup_grid_px)
                                 .optional("strategy", &P::strategy)
                                 .optional("modeState", &P::mode_state)
                                 .optional("templateSets", &P::template_sets)
                                 .optional("targetMeta", &P::target_meta)
                                 .optional("intentId", &P::intent_id);
  return schema;
}

const json_record::Schema<PartialHotkeyConfig>& describe(json_record::Tag<PartialHotkeyConfig>) {
  using P = PartialHotkeyConfig;
  // The hotkeys are plain strings at this stage and nothing here checks that they are usable. A
  // change that gives panicStop alone leaves the other three fields empty.
  static const auto schema = json_record::Schema<P>("PartialHotkeyConfig")
                                 .optional("startStop", &P::start_stop)
                                 .optional("panicStop", &P::panic_stop)
                                 .optional("recordNew", &P::record_new)
                                 .optional("toggleWindow", &P::toggle_window);
  return schema;
}

const json_record::Schema<PartialPreferenceConfig>& describe(json_record::Tag<PartialPreferenceConfig>) {
  using P = PartialPreferenceConfig;
  // theme, language and closeButtonBehavior are read through the name lists in enums.cc, so a new
  // enum value needs its name there before a change can carry it.
  static const auto schema = json_record::Schema<P>("PartialPreferenceConfig")
                                 .optional("theme", &P::theme)
                                 .optional("language", &P::language)
                                 .optional("closeButtonBehavior", &P::close_button_behavior)
                                 .optional("hotkeys", &P::hotkeys);
  return schema;
}

}  // namespace velto::config

// The checks run in the order of the behaviour fields; the first failure ends the update with its
// message and leaves the live document and the file as they were.
#include "config/update.h"

#include <iostream>

#include "config/config_file.h"
#include "framework/event_emitter.h"
#include "hotkey/hotkey_string.h"

namespace velto::config {
namespace {

using Check = std::optional<std::string>;

// For unsigned fields this refuses only 0.
template <class T>
Check positive(const T& value, std::string_view field) {
  if (value > 0) return std::nullopt;
  return std::string(field) + " must be greater than 0";
}

Check unit_range(double value, std::string_view field) {
  if (value >= 0.0 && value <= 1.0) return std::nullopt;  // NaN fails here too
  return std::string(field) + " must be between 0 and 1";
}

// Writes into `b` field by field as the checks pass, so after a failure `b` holds part of the
// patch. The caller must pass a working copy and drop it on error, as apply_patch does.
Check apply_behavior(const PartialBehaviorConfig& p, BehaviorConfig& b) {
  // With the floor at 20, a value of 20 passes and 19 gives "RateLimitExceeded: interval_ms 19
  // below safety floor 20". Only this field is set; the strategy carries its own interval in its
  // params.
  if (p.interval_ms) {
    if (*p.interval_ms < MIN_INTERVAL_MS) {
      return "RateLimitExceeded: interval_ms " + std::to_string(*p.interval_ms) + " below safety floor " +
             std::to_string(MIN_INTERVAL_MS);
    }
    b.interval_ms = *p.interval_ms;
  }
  if (p.click_button) b.click_button = *p.click_button;
  // A given 0 is an error here, whereas runtime_tracking_max_duration_ms below takes 0 as "no
  // limit".
  if (p.max_duration_ms.has_value()) {
    if (p.max_duration_ms.value() == 0) return "max_duration_ms must be greater than 0";
  }
  b.max_duration_ms = p.max_duration_ms.apply(b.max_duration_ms);
  if (p.runtime_locate_threshold) {
    if (auto e = unit_range(*p.runtime_locate_threshold, "runtime_locate_threshold")) return e;
    b.runtime_locate_threshold = *p.runtime_locate_threshold;
  }
  if (p.runtime_retry_max) {
    if (auto e = positive(*p.runtime_retry_max, "runtime_retry_max")) return e;
    b.runtime_retry_max = *p.runtime_retry_max;
  }
  if (p.runtime_retry_backoff_ms) {
    b.runtime_retry_backoff_ms = *p.runtime_retry_backoff_ms;
  }
  if (p.runtime_fallback_enabled) b.runtime_fallback_enabled = *p.runtime_fallback_enabled;
  if (p.runtime_fallback_stages) {
    // One unsupported stage refuses the whole list. An empty list passes and replaces the stored
    // one.
    for (const auto& stage : *p.runtime_fallback_stages) {
      if (stage != kLowerThresholdStage) return "runtime_fallback_stages only supports lower_threshold";
    }
    b.runtime_fallback_stages = *p.runtime_fallback_stages;
  }
  if (p.runtime_threshold_floor) {
    if (auto e = unit_range(*p.runtime_threshold_floor, "runtime_threshold_floor")) return e;
    b.runtime_threshold_floor = *p.runtime_threshold_floor;
  }
  if (p.runtime_vote_enabled) b.runtime_vote_enabled = *p.runtime_vote_enabled;
  if (p.runtime_vote_radius_px) {
    if (auto e = positive(*p.runtime_vote_radius_px, "runtime_vote_radius_px")) return e;
    b.runtime_vote_radius_px = *p.runtime_vote_radius_px;
  }
  if (p.runtime_vote_min_votes) {
    if (auto e = positive(*p.runtime_vote_min_votes, "runtime_vote_min_votes")) return e;
    b.runtime_vote_min_votes = *p.runtime_vote_min_votes;
  }
  if (p.runtime_tracking_enabled) b.runtime_tracking_enabled = *p.runtime_tracking_enabled;
  if (p.runtime_tracking_tick_ms) {
    if (auto e = positive(*p.runtime_tracking_tick_ms, "runtime_tracking_tick_ms")) return e;
    b.runtime_tracking_tick_ms = *p.runtime_tracking_tick_ms;
  }
  if (p.runtime_tracking_local_radius_px) {
    if (auto e = positive(*p.runtime_tracking_local_radius_px, "runtime_tracking_local_radius_px")) return e;
    b.runtime_tracking_local_radius_px = *p.runtime_tracking_local_radius_px;
  }
  if (p.runtime_tracking_fallback_after_miss) b.runtime_tracking_fallback_after_miss = *p.runtime_tracking_fallback_after_miss;
  // Three cases: a positive value sets the limit, 0 or an explicit clear removes it, and an absent
  // field leaves the stored limit alone.
  if (p.runtime_tracking_max_duration_ms.has_value()) {
    std::uint64_t limit = p.runtime_tracking_max_duration_ms.value();
    b.runtime_tracking_max_duration_ms = limit > 0 ? std::optional<std::uint64_t>(limit) : std::nullopt;
  } else if (p.runtime_tracking_max_duration_ms.cleared()) {
    b.runtime_tracking_max_duration_ms.reset();
  }
  if (p.runtime_click_cooldown_ms) {
    b.runtime_click_cooldown_ms = *p.runtime_click_cooldown_ms;
  }
  if (p.runtime_hit_dedup_grid_px) {
    if (auto e = positive(*p.runtime_hit_dedup_grid_px, "runtime_hit_dedup_grid_px")) return e;
    b.runtime_hit_dedup_grid_px = *p.runtime_hit_dedup_grid_px;
  }
  // The patch may give only the id or only some params, so it is merged with the stored strategy
  // first and the result is checked as a whole. Stored fixed_interval with intervalMs 50 and a
  // patch of intervalMs 19 merge to 19, which parse_strategy refuses. When only the id changes,
  // the old params are checked against the new kind.
  if (p.strategy) {
    StrategyConfig next;
    next.id = p.strategy->id ? *p.strategy->id : b.strategy.id;
    next.params = p.strategy->params ? merge_json(b.strategy.params, *p.strategy->params) : b.strategy.params;
    // The typed result is used only as a check; what is stored stays in the open form of id and
    // params.
    if (auto parsed = parse_strategy(next); !parsed) return "invalid strategy: " + parsed.error().text();
    b.strategy = std::move(next);
  }
  if (p.mode_state) {
    // Merges one level deep: a mode given in the patch replaces the stored one whole, and modes
    // not given stay. With no stored state, the merge begins from a default one.
    ModeState merged = b.mode_state.value_or(ModeState{});
    if (p.mode_state->free) merged.free = p.mode_state->free;
    if (p.mode_state->static_lock) merged.static_lock = p.mode_state->static_lock;
    if (p.mode_state->dynamic_track) merged.dynamic_track = p.mode_state->dynamic_track;
    b.mode_state = std::move(merged);
  }
  // The list is replaced, not merged, so a caller changing one set has to send all the sets it
  // wants to keep.
  if (p.template_sets) b.template_sets = *p.template_sets;
  b.target_meta = p.target_meta.apply(b.target_meta);
  b.intent_id = p.intent_id.apply(b.intent_id);
  return std::nullopt;
}

Check apply_preference(const PartialPreferenceConfig& p, PreferenceConfig& preference) {
  if (p.theme) preference.theme = *p.theme;
  if (p.language) preference.language = *p.language;
  if (p.close_button_behavior) preference.close_button_behavior = *p.close_button_behavior;
  if (p.hotkeys) {
    // The patch is laid over a copy of the current hotkeys so that the conflict check sees the
    // full final set; a single changed key may clash with one the patch doesn't mention.
    HotkeyConfig wanted = preference.hotkeys;
    if (p.hotkeys->start_stop) wanted.start_stop = *p.hotkeys->start_stop;
    if (p.hotkeys->panic_stop) wanted.panic_stop = *p.hotkeys->panic_stop;
    if (p.hotkeys->record_new) wanted.record_new = *p.hotkeys->record_new;
    if (p.hotkeys->toggle_window) wanted.toggle_window = *p.hotkeys->toggle_window;
    auto canonical = hotkey::check_conflicts(wanted);
    if (!canonical) return canonical.error();
    // Stores the form check_conflicts returned, not the text as given.
    preference.hotkeys = *canonical;
  }
  return std::nullopt;
}

}  // namespace

// Nested objects are replaced, not merged: stored {"a": {"x": 1}, "b": 2} with patch {"a": {"y":
// 3}} gives {"a": {"y": 3}, "b": 2}. A null in the patch is stored as null and does not remove the
// key.
nlohmann::json merge_json(const nlohmann::json& stored, const nlohmann::json& patch) {
  if (!stored.is_object() || !patch.is_object()) return patch;
  nlohmann::json merged = stored;
  for (auto it = patch.begin(); it != patch.end(); ++it) merged[it.key()] = it.value();
  return merged;
}

std::expected<AppConfig, std::string> apply_patch(SettingsStore& store, const ConfigPatch& patch) {
  // Held from the read to the final assignment, so two updates can't both start from the same
  // document and lose one of the changes.
  auto held = lock(store);
  // All checks work on this copy, so an early return leaves the live document untouched.
  AppConfig working = held.live();
  if (patch.behavior) {
    if (auto error = apply_behavior(*patch.behavior, working.behavior)) return std::unexpected(*error);
  }
  if (patch.preference) {
    if (auto error = apply_preference(*patch.preference, working.preference)) return std::unexpected(*error);
  }
  // Saving comes before the live assignment: when it fails, memory still holds the old document.
  if (auto saved = save(held.path(), working); !saved) return std::unexpected(saved.error());
  held.live() = working;
  return working;
}

std::expected<AppConfig, std::string> set_config(SettingsStore& store, framework::EventEmitter& events,
                                                 HotkeyApplier& hotkeys, std::optional<PartialBehaviorConfig> behavior,
                                                 std::optional<PartialPreferenceConfig> preference) {
  // Has to be taken before apply_patch, since it supplies both the hotkeys to compare with and the
  // document to go back to.
  const AppConfig before = store.snapshot();
  auto updated = apply_patch(store, ConfigPatch{std::move(behavior), std::move(preference)});
  if (!updated) return updated;

  if (updated->preference.hotkeys != before.preference.hotkeys) {
    // The new document is already saved and live at this point, and the lock taken by apply_patch
    // has been released. The call is given the former hotkeys, not the new ones.
    if (auto applied = hotkeys.apply_hotkeys(before.preference.hotkeys); !applied) {
      // The whole change is undone, not only its hotkeys: a settings change takes effect whole or
      // not at all. A change made by someone else in between is kept; only the hotkeys go back.
      auto held = lock(store);
      AppConfig restored = held.live() == *updated ? before : held.live();
      restored.preference.hotkeys = before.preference.hotkeys;
      // A failed save is only logged: memory goes back all the same, and the caller gets the
      // registration error that started the undo.
      if (auto saved = save(held.path(), restored); !saved) {
        std::cerr << "[Config] undoing a settings change after a failed hotkey registration could not be saved: "
                  << saved.error() << "\n";
      }
      held.live() = std::move(restored);
      return std::unexpected(applied.error());
    }
  }

  // Reached only when the change stands; the undo path has returned by now. The event carries this
  // update's own copy, so a later change by another caller isn't mixed in.
  framework::emit_or_let_go(events, kConfigUpdatedEvent, json_record::to_text(*updated));
  return updated;
}

}  // namespace velto::config

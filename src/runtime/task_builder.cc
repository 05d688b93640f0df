#include "runtime/task_builder.h"

#include <cmath>

namespace velto::runtime {
namespace {

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

WindowTarget window_target(const config::TemplateSet* set, std::uint64_t desktop_hwnd) {
  WindowTarget window;
  const window_guard::WindowGuardSpec* spec = set != nullptr && set->window_target ? &*set->window_target : nullptr;
  if (spec != nullptr && spec->cache_hwnd) {
    window.hwnd = spec->cache_hwnd;
  } else if (spec != nullptr && spec->hwnd) {
    window.hwnd = spec->hwnd;
  } else if (desktop_hwnd != 0) {
    window.hwnd = desktop_hwnd;
  }
  if (spec != nullptr) {
    window.pid = spec->cache_pid ? spec->cache_pid : spec->pid;
    window.exe = spec->exe;
    window.class_name = spec->class_name;
    window.title = spec->title;
  }
  return window;
}

}  // namespace

RuntimeTask build_runtime_task(const config::AppConfig& config, std::uint64_t run_id, std::string session_id,
                               std::uint64_t desktop_hwnd) {
  const config::BehaviorConfig& b = config.behavior;
  RuntimeTask task;
  task.session_id = std::move(session_id);
  task.run_id = run_id;
  task.step_id = "S1";
  task.retry_backoff_ms = b.runtime_retry_backoff_ms;
  task.fallback_enabled = b.runtime_fallback_enabled;
  task.fallback_stages = b.runtime_fallback_stages;
  task.threshold_floor = static_cast<float>(b.runtime_threshold_floor);
  task.max_retry = std::max<std::uint32_t>(1, b.runtime_retry_max);
  task.vote_enabled = b.runtime_vote_enabled;
  task.vote_radius_px = std::max<std::uint32_t>(1, b.runtime_vote_radius_px);
  task.vote_min_votes = std::max<std::uint32_t>(1, b.runtime_vote_min_votes);
  task.tracking_enabled = b.runtime_tracking_enabled;
  task.tracking_tick_ms = std::max<std::uint64_t>(1, b.runtime_tracking_tick_ms);
  task.tracking_local_radius_px = b.runtime_tracking_local_radius_px;
  task.tracking_fallback_after_miss = b.runtime_tracking_fallback_after_miss;
  task.tracking_max_duration_ms = b.runtime_tracking_max_duration_ms;
  task.click_cooldown_ms = b.runtime_click_cooldown_ms;
  task.hit_dedup_grid_px = b.runtime_hit_dedup_grid_px;
  task.threshold = b.runtime_locate_threshold;

  std::optional<std::string> set_id;
  std::optional<std::string> active_ref;
  if (b.mode_state && b.mode_state->dynamic_track) {
    set_id = trimmed_or_none(b.mode_state->dynamic_track->template_set_id);
    active_ref = trimmed_or_none(b.mode_state->dynamic_track->active_template_ref);
  }

  const config::TemplateSet* set = nullptr;
  const config::TemplateVariant* variant = nullptr;
  if (set_id) {
    task.template_set_id = set_id;
    for (const auto& candidate : b.template_sets) {
      if (candidate.id == *set_id) {
        set = &candidate;
        break;
      }
    }
    if (set != nullptr && active_ref) {
      for (const auto& v : set->variants) {
        if (v.template_ref == *active_ref) {
          variant = &v;
          break;
        }
      }
    }
  } else if (active_ref) {
    for (const auto& candidate : b.template_sets) {
      for (const auto& v : candidate.variants) {
        if (v.template_ref == *active_ref) {
          set = &candidate;
          variant = &v;
          break;
        }
      }
      if (set != nullptr) break;
    }
    if (set != nullptr) task.template_set_id = set->id;
  }

  task.window = window_target(set, desktop_hwnd);
  if (variant != nullptr && variant->target_spec) {
    const config::TemplateTargetSpec& spec = *variant->target_spec;
    task.template_variants = set->variants;
    task.anchor_rect = spec.capture_rect;
    const auto& gate = spec.match.color_gate;
    task.color_gate = {gate.enabled ? ColorGateState::Enabled : ColorGateState::Disabled, gate.max_hue_delta,
                       gate.min_saturation, gate.min_value, gate.min_coverage};
    const double threshold = spec.match.threshold;
    if (std::isfinite(threshold) && threshold >= 0.0 && threshold <= 1.0) task.threshold = static_cast<float>(threshold);
    task.template_id = task.template_set_id ? *task.template_set_id : *active_ref;
  } else {
    // No usable template: the set id, when there is one, still names the set in the reports.
    task.template_variants = {config::TemplateVariant{}};
  }
  return task;
}

}  // namespace velto::runtime

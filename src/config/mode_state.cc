/*
 * Describes how the mode choices and the target's monitor facts are stored as JSON, and digs the
 * static-lock target out of them. The schemas nest: ModeState refers to its three parts, and each
 * part has a schema of its own. Empty fields are left out when written, and a missing key reads
 * back as empty, so an unset part survives a round trip.
 */
#include "config/mode_state.h"

namespace velto::config {

const json_record::Schema<ModeStateFree>& describe(json_record::Tag<ModeStateFree>) {
  // The record has no fields; what counts is whether ModeState holds one, so "free" as an empty
  // object differs from no "free" at all.
  static const auto schema = json_record::Schema<ModeStateFree>("ModeStateFree");
  return schema;
}

const json_record::Schema<ModeStateStaticLock>& describe(json_record::Tag<ModeStateStaticLock>) {
  static const auto schema = json_record::Schema<ModeStateStaticLock>("ModeStateStaticLock")
                                 .defaulted("target", &ModeStateStaticLock::target, std::nullopt).omit_empty();
  return schema;
}

const json_record::Schema<ModeStateDynamicTrack>& describe(json_record::Tag<ModeStateDynamicTrack>) {
  using D = ModeStateDynamicTrack;
  static const auto schema = json_record::Schema<D>("ModeStateDynamicTrack")
                                 .defaulted("templateSetId", &D::template_set_id, std::nullopt).omit_empty()
                                 .defaulted("activeTemplateRef", &D::active_template_ref, std::nullopt).omit_empty();
  return schema;
}

const json_record::Schema<ModeState>& describe(json_record::Tag<ModeState>) {
  static const auto schema = json_record::Schema<ModeState>("ModeState")
                                 .defaulted("free", &ModeState::free, std::nullopt).omit_empty()
                                 .defaulted("staticLock", &ModeState::static_lock, std::nullopt).omit_empty()
                                 .defaulted("dynamicTrack", &ModeState::dynamic_track, std::nullopt).omit_empty();
  return schema;
}

const json_record::Schema<TargetMeta>& describe(json_record::Tag<TargetMeta>) {
  // Each field is empty on its own, so a picked point can carry a screen id without a scale
  // factor.
  static const auto schema = json_record::Schema<TargetMeta>("TargetMeta")
                                 .optional("device", &TargetMeta::device).omit_empty()
                                 .optional("screenId", &TargetMeta::screen_id).omit_empty()
                                 .optional("scaleFactor", &TargetMeta::scale_factor).omit_empty()
                                 .optional("coordSpace", &TargetMeta::coord_space).omit_empty();
  return schema;
}

TargetSpec static_lock_target(const std::optional<ModeState>& mode_state) {
  // Tested from the outside in, since each level may be dereferenced only once it is known to be
  // present. The target is returned as a copy and does not depend on the life of mode_state.
  if (mode_state && mode_state->static_lock && mode_state->static_lock->target) return *mode_state->static_lock->target;
  return TargetSpec{};
}

}  // namespace velto::config

#include "config/mode_state.h"

namespace velto::config {

const record::Schema<ModeStateFree>& describe(record::Tag<ModeStateFree>) {
  static const auto schema = record::Schema<ModeStateFree>("ModeStateFree");
  return schema;
}

const record::Schema<ModeStateStaticLock>& describe(record::Tag<ModeStateStaticLock>) {
  static const auto schema = record::Schema<ModeStateStaticLock>("ModeStateStaticLock")
                                 .defaulted("target", &ModeStateStaticLock::target, std::nullopt).omit_empty();
  return schema;
}

const record::Schema<ModeStateDynamicTrack>& describe(record::Tag<ModeStateDynamicTrack>) {
  using D = ModeStateDynamicTrack;
  static const auto schema = record::Schema<D>("ModeStateDynamicTrack")
                                 .defaulted("templateSetId", &D::template_set_id, std::nullopt).omit_empty()
                                 .defaulted("activeTemplateRef", &D::active_template_ref, std::nullopt).omit_empty();
  return schema;
}

const record::Schema<ModeState>& describe(record::Tag<ModeState>) {
  static const auto schema = record::Schema<ModeState>("ModeState")
                                 .defaulted("free", &ModeState::free, std::nullopt).omit_empty()
                                 .defaulted("staticLock", &ModeState::static_lock, std::nullopt).omit_empty()
                                 .defaulted("dynamicTrack", &ModeState::dynamic_track, std::nullopt).omit_empty();
  return schema;
}

const record::Schema<TargetMeta>& describe(record::Tag<TargetMeta>) {
  static const auto schema = record::Schema<TargetMeta>("TargetMeta")
                                 .optional("device", &TargetMeta::device).omit_empty()
                                 .optional("screenId", &TargetMeta::screen_id).omit_empty()
                                 .optional("scaleFactor", &TargetMeta::scale_factor).omit_empty()
                                 .optional("coordSpace", &TargetMeta::coord_space).omit_empty();
  return schema;
}

TargetSpec static_lock_target(const std::optional<ModeState>& mode_state) {
  if (mode_state && mode_state->static_lock && mode_state->static_lock->target) return *mode_state->static_lock->target;
  return TargetSpec{};
}

}  // namespace velto::config

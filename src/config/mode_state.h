// What the user chose for the two clicking skills (`ModeState`: three independent parts) and the
// monitor facts of a picked target point (`TargetMeta`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/enums.h"
#include "config/target_spec.h"
#include "json_record/record.h"

namespace velto::config {

struct ModeStateFree {
  bool operator==(const ModeStateFree&) const = default;
};

struct ModeStateStaticLock {
  std::optional<TargetSpec> target;
  bool operator==(const ModeStateStaticLock&) const = default;
};

struct ModeStateDynamicTrack {
  std::optional<std::string> template_set_id;
  std::optional<std::string> active_template_ref;
  bool operator==(const ModeStateDynamicTrack&) const = default;
};

struct ModeState {
  std::optional<ModeStateFree> free;
  std::optional<ModeStateStaticLock> static_lock;
  std::optional<ModeStateDynamicTrack> dynamic_track;
  bool operator==(const ModeState&) const = default;
};

struct TargetMeta {
  std::optional<std::string> device;
  std::optional<std::uint32_t> screen_id;
  std::optional<float> scale_factor;  // a non-finite value is written as null
  std::optional<CoordSpace> coord_space;
  bool operator==(const TargetMeta&) const = default;
};

const json_record::Schema<ModeStateFree>& describe(json_record::Tag<ModeStateFree>);
const json_record::Schema<ModeStateStaticLock>& describe(json_record::Tag<ModeStateStaticLock>);
const json_record::Schema<ModeStateDynamicTrack>& describe(json_record::Tag<ModeStateDynamicTrack>);
const json_record::Schema<ModeState>& describe(json_record::Tag<ModeState>);
const json_record::Schema<TargetMeta>& describe(json_record::Tag<TargetMeta>);

// The click target of Auto Click: the staticLock target, None when any part of it is absent.
TargetSpec static_lock_target(const std::optional<ModeState>& mode_state);

}  // namespace velto::config

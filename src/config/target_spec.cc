// TargetSpec is a tagged variant, so it has a reader of its own; the fields of its two point
// variants are ordinary field tables.
#include "config/target_spec.h"

#include <array>

namespace velto::config {
namespace {

// Used only for the unknown-variant error. The same names are spelled out again in variant_value
// and write_record, so a new variant has to be added in all three places.
constexpr std::array<std::string_view, 3> kVariants = {"None", "ScreenPoint", "WindowRelative"};

using json_record::Node;

// Serves both stored shapes: `value` is null when the variant came as a bare string, and otherwise
// points at what the outer key holds. `name_end` places errors about the name itself; errors about
// the value take their place from its node.
json_record::Result<TargetSpec> variant_value(std::string_view name, std::size_t name_end, const Node* value) {
  // Both "None" and {"None": null} are accepted, while {"None": {}} is refused because the variant
  // carries no fields.
  if (name == "None") {
    if (value && !value->is_null()) return std::unexpected(json_record::invalid_type(*value, "unit"));
    return TargetSpec{TargetSpec::None{}};
  }
  // The name is checked before the value, so an unknown bare name is reported as unknown and not
  // as lacking its fields.
  if (name != "ScreenPoint" && name != "WindowRelative") {
    return std::unexpected(json_record::unknown_variant(name, kVariants, name_end));
  }
  // A bare "ScreenPoint" or "WindowRelative" ends here. Past this point `value` may be
  // dereferenced.
  if (!value) {
    return std::unexpected(json_record::custom_error("invalid type: unit variant, expected struct variant", name_end));
  }
  // A parsed value must give the fields as an object; text may also give them as an array.
  if (!value->from_text() && value->kind != Node::Kind::object) {
    return std::unexpected(json_record::invalid_type(*value, "struct variant"));
  }
  if (name == "ScreenPoint") {
    auto point = json_record::read<ScreenPoint>(*value);
    if (!point) return std::unexpected(point.error());
    return TargetSpec{*point};
  }
  auto relative = json_record::read<WindowRelative>(*value);
  if (!relative) return std::unexpected(relative.error());
  return TargetSpec{*relative};
}

}  // namespace

json_record::Result<TargetSpec> read_record(json_record::Tag<TargetSpec>, const Node& node) {
  if (node.kind == Node::Kind::string) return variant_value(node.string, json_record::stop_offset(node), nullptr);
  if (node.kind == Node::Kind::object) {
    // Text is judged in reading order: the first member is read in full before a second one is
    // noticed. An error inside the first variant therefore wins over the complaint about an extra
    // member, which is placed just after the first value.
    if (node.from_text()) {
      if (node.members.empty()) return std::unexpected(json_record::custom_error("expected value", node.end));
      const auto& member = node.members[0];
      auto target = variant_value(member.key, member.key_end, &member.value);
      if (target && node.members.size() > 1) {
        return std::unexpected(json_record::custom_error("expected value", member.value.end));
      }
      return target;
    }
    // A parsed value has no text positions, and its member count is checked before any variant is
    // read, the reverse of the text case above.
    if (node.members.size() != 1) {
      return std::unexpected(json_record::custom_error("invalid value: map, expected map with a single key", json_record::no_offset));
    }
    return variant_value(node.members[0].key, json_record::no_offset, &node.members[0].value);
  }
  if (node.from_text()) return std::unexpected(json_record::custom_error("expected value", node.begin + 1));
  return std::unexpected(json_record::invalid_type(node, "string or map"));
}

// Writes the same shapes read_record accepts: a bare name for None, otherwise an object with
// exactly one member.
void write_record(json_record::Writer& out, const TargetSpec& target) {
  if (std::holds_alternative<TargetSpec::None>(target.variant)) {
    out.string("None");
    return;
  }
  out.begin_object();
  if (const auto* point = std::get_if<ScreenPoint>(&target.variant)) {
    out.key("ScreenPoint");
    json_record::write(out, *point);
  } else {
    // Relies on the variant having just three alternatives; with a fourth one active, std::get
    // would throw here.
    out.key("WindowRelative");
    json_record::write(out, std::get<WindowRelative>(target.variant));
  }
  out.end_object();
}

// The window is optional for a screen point: without the key the member is nullopt.
const json_record::Schema<ScreenPoint>& describe(json_record::Tag<ScreenPoint>) {
  static const auto schema = json_record::Schema<ScreenPoint>::described_as("struct variant TargetSpec::ScreenPoint")
                                 .required("x", &ScreenPoint::x)
                                 .required("y", &ScreenPoint::y)
                                 .defaulted("window", &ScreenPoint::window, std::nullopt);
  return schema;
}

// The window has no default here, unlike in ScreenPoint, so a record without it is refused.
const json_record::Schema<WindowRelative>& describe(json_record::Tag<WindowRelative>) {
  static const auto schema = json_record::Schema<WindowRelative>::described_as("struct variant TargetSpec::WindowRelative")
                                 .required("relX", &WindowRelative::rel_x)
                                 .required("relY", &WindowRelative::rel_y)
                                 .required("window", &WindowRelative::window);
  return schema;
}

}  // namespace velto::config

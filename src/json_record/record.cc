// The parts of reading that do not depend on the record type: numbers and enumerations.
#include "json_record/record.h"

#include <cmath>

namespace velto::json_record::detail {
namespace {

// The smallest magnitude that no longer rounds to the largest finite float.
constexpr double float_overflow = 0x1.ffffffp127;

}  // namespace

Result<double> read_double(const Node& node) {
  switch (node.kind) {
    case Node::Kind::floating: return node.floating;
    case Node::Kind::unsigned_integer: return static_cast<double>(node.unsigned_integer);
    case Node::Kind::negative: return static_cast<double>(node.negative);
    default: return std::unexpected(invalid_type(node, "f64"));
  }
}

Result<float> read_float(const Node& node) {
  switch (node.kind) {
    case Node::Kind::floating: {
      double v = node.floating;
      // A number beyond the float range becomes infinite, as a narrowing conversion gives it.
      if (std::fabs(v) >= float_overflow) return std::copysign(INFINITY, v);
      return static_cast<float>(v);
    }
    case Node::Kind::unsigned_integer: return static_cast<float>(node.unsigned_integer);
    case Node::Kind::negative: return static_cast<float>(node.negative);
    default: return std::unexpected(invalid_type(node, "f32"));
  }
}

// Enumerations are written as their name; a reader also takes the one-member object
// {"name": null}. From text, a value that is neither is not a value the reader can start on.
Result<std::size_t> read_enum(const Node& node, const EnumNames& names) {
  auto match = [&](std::string_view name, std::size_t offset) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::unexpected(unknown_variant(name, names, offset));
  };

  if (node.kind == Node::Kind::string) return match(node.string, stop_offset(node));

  if (!node.from_text()) {
    if (node.kind != Node::Kind::object) return std::unexpected(invalid_type(node, "string or map"));
    if (node.members.size() != 1) {
      return std::unexpected(custom_error("invalid value: map, expected map with a single key", no_offset));
    }
    auto index = match(node.members[0].key, no_offset);
    if (!index) return index;
    if (!node.members[0].value.is_null()) return std::unexpected(invalid_type(node.members[0].value, "unit"));
    return index;
  }

  if (node.kind != Node::Kind::object) return std::unexpected(custom_error("expected value", node.begin + 1));
  if (node.members.empty()) return std::unexpected(custom_error("expected value", node.end));
  const auto& member = node.members[0];
  auto index = match(member.key, member.key_end);
  if (!index) return index;
  if (!member.value.is_null()) return std::unexpected(invalid_type(member.value, "unit"));
  if (node.members.size() > 1) return std::unexpected(custom_error("expected value", member.value.end));
  return index;
}

}  // namespace velto::json_record::detail

// The one way declared records (settings, command arguments and answers, recorded events,
// selectors, ...) are read from JSON and written to JSON. A record declares its fields once in a
// Schema; reading (object and array forms, defaults, null, repeated keys, exact error texts) and
// writing (declaration order, omissions, float widths) follow from that table. Records that are
// not a plain field list (tagged variants) write a reader and a writer by hand against Node and
// Writer, using the error helpers of error.h.
//
// Example:
//
//   struct CaptureRect { std::int32_t x = 0, y = 0, w = 0, h = 0; };
//   inline const json_record::Schema<CaptureRect>& describe(json_record::Tag<CaptureRect>) {
//     static const auto schema = json_record::Schema<CaptureRect>("CaptureRect")
//         .required("x", &CaptureRect::x).required("y", &CaptureRect::y)
//         .required("w", &CaptureRect::w).required("h", &CaptureRect::h);
//     return schema;
//   }
//
//   json_record::read_text<CaptureRect>(R"({"x":1,"y":2,"w":3})")  // error "missing field `h` at line 1 column 20"
//   json_record::read_value<CaptureRect>(args["rect"])               // the same rules, no position
//   json_record::to_text(rect)                                      // {"x":1,"y":2,"w":3,"h":4}
//   json_record::to_text(rect, json_record::Layout::indented)            // the layout of stored files
//
// Field kinds, as a record's table states them:
//   required(key, &R::m)       key must be present; its array element too.
//   optional(key, &R::m)       member is std::optional (or Tristate, or nlohmann::json): a missing key
//                              leaves it empty, null empties it; the array element must be given.
//   defaulted(key, &R::m, v)   missing key or array element take v (a value, or a function giving one:
//                              worked out at reading time); defaulted(key, &R::m, std::nullopt) is an
//                              optional member whose array element may be left off the end.
//   .omit_empty()              after a field: not written when none / an empty list / unchanged.
//   .finite()                  after a float field: a number beyond the float's range is refused.
//
// Member types: bool, the integer types, float, double, std::string, std::vector<T>,
// std::optional<T>, Tristate<T>, nlohmann::json (any value, embedded), enumerations that describe
// their names (EnumNames), records with a Schema, and types with hand-written read_record /
// write_record found by argument-dependent lookup:
//   json_record::Result<T> read_record(json_record::Tag<T>, const json_record::Node&);
//   void write_record(json_record::Writer&, const T&);
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_record/error.h"
#include "json_record/node.h"
#include "json_record/writer.h"

namespace velto::json_record {

// Selects a type in the customisation functions describe / read_record.
template <class T>
struct Tag {};

// The JSON names of an enumeration's values, in declaration order (value i is names[i]).
using EnumNames = std::vector<std::string_view>;

// A field of a partial record: unchanged (key absent), cleared (null) or set to a value.
template <class T>
class Tristate {
 public:
  Tristate() = default;
  static Tristate clear() {
    Tristate t;
    t.state_ = State::cleared;
    return t;
  }
  static Tristate set(T value) {
    Tristate t;
    t.state_ = State::set;
    t.value_ = std::move(value);
    return t;
  }
  bool unchanged() const { return state_ == State::unchanged; }
  bool cleared() const { return state_ == State::cleared; }
  bool has_value() const { return state_ == State::set; }
  const T& value() const { return *value_; }
  // The stored optional after the change: unchanged keeps `current`.
  std::optional<T> apply(std::optional<T> current) const {
    if (state_ == State::cleared) return std::nullopt;
    if (state_ == State::set) return value_;
    return current;
  }
  bool operator==(const Tristate&) const = default;

 private:
  enum class State { unchanged, cleared, set };
  State state_ = State::unchanged;
  std::optional<T> value_;
};

template <class R>
class Schema;

namespace detail {

template <class T>
concept described_record = requires {
  { describe(Tag<T>{}) } -> std::convertible_to<const Schema<T>&>;
};
template <class T>
concept named_enum = std::is_enum_v<T> && requires {
  { describe(Tag<T>{}) } -> std::convertible_to<const EnumNames&>;
};
template <class T>
concept hand_written = requires(const Node& node, Writer& out, const T& value) {
  { read_record(Tag<T>{}, node) } -> std::same_as<Result<T>>;
  write_record(out, value);
};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_tristate : std::false_type {};
template <class T> struct is_tristate<Tristate<T>> : std::true_type {};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else static_assert(sizeof(T) == 0, "unsupported integer type");
}

template <class T>
Result<T> read_integer(const Node& node) {
  constexpr auto name = integer_name<T>();
  if (node.kind == Node::Kind::unsigned_integer) {
    if (node.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value(node, name));
    }
    return static_cast<T>(node.unsigned_integer);
  }
  if (node.kind == Node::Kind::negative) {
    if constexpr (std::is_unsigned_v<T>) {
      return std::unexpected(invalid_value(node, name));
    } else {
      if (node.negative < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        return std::unexpected(invalid_value(node, name));
      }
      return static_cast<T>(node.negative);
    }
  }
  return std::unexpected(invalid_type(node, name));
}

Result<float> read_float(const Node& node);
Result<double> read_double(const Node& node);
Result<std::size_t> read_enum(const Node& node, const EnumNames& names);

// Whether a value counts as empty for omit_empty().
template <class T>
bool is_empty(const T& value) {
  if constexpr (is_optional<T>::value) return !value.has_value();
  else if constexpr (is_tristate<T>::value) return value.unchanged();
  else if constexpr (is_vector<T>::value || std::is_same_v<T, std::string>) return value.empty();
  else if constexpr (std::is_same_v<T, nlohmann::json>) return value.is_null();
  else return false;
}

// Whether every float in a value is finite, for finite().
template <class T>
bool all_finite(const T& value) {
  if constexpr (std::is_floating_point_v<T>) return std::isfinite(value);
  else if constexpr (is_optional<T>::value) return !value || all_finite(*value);
  else if constexpr (is_vector<T>::value) {
    for (const auto& item : value) {
      if (!all_finite(item)) return false;
    }
    return true;
  } else return true;
}

}  // namespace detail

// Reads a value of any supported type from a node; the errors carry the node's positions.
template <class T>
Result<T> read(const Node& node);

// Writes a value of any supported type.
template <class T>
void write(Writer& out, const T& value);

// The field table of a record R (R must be default-constructible and copyable).
template <class R>
class Schema {
 public:
  // Errors describe the record as "struct <name>" and "struct <name> with N elements".
  explicit Schema(std::string_view name) : expecting_("struct " + std::string(name)) {}
  // A record described otherwise, e.g. "struct variant TargetSpec::ScreenPoint".
  static Schema described_as(std::string description) {
    Schema schema("");
    schema.expecting_ = std::move(description);
    return schema;
  }

  template <class M>
  Schema& required(std::string_view key, M R::*member) {
    return add(key, member, Presence::required, nullptr);
  }

  template <class M>
  Schema& optional(std::string_view key, M R::*member) {
    static_assert(detail::is_optional<M>::value || detail::is_tristate<M>::value ||
                      std::is_same_v<M, nlohmann::json>,
                  "optional fields hold std::optional, Tristate or nlohmann::json");
    return add(key, member, Presence::optional, [member](R& out) { out.*member = M{}; });
  }

  template <class M, class D>
  Schema& defaulted(std::string_view key, M R::*member, D fallback) {
    std::function<void(R&)> fill;
    if constexpr (std::is_invocable_r_v<M, D>) {
      fill = [member, fallback](R& out) { out.*member = fallback(); };
    } else {
      fill = [member, value = M(std::move(fallback))](R& out) { out.*member = value; };
    }
    return add(key, member, Presence::defaulted, std::move(fill));
  }

  Schema& omit_empty() {
    fields_.back().omit_empty = true;
    return *this;
  }
  Schema& finite() {
    fields_.back().finite = true;
    return *this;
  }

  const std::string& expectation() const { return expecting_; }
  std::size_t size() const { return fields_.size(); }

  Result<R> read(const Node& node) const {
    if (node.kind == Node::Kind::object) return read_object(node);
    if (node.kind == Node::Kind::array) return read_array(node);
    return std::unexpected(invalid_type(node, expecting_));
  }

  void write(Writer& out, const R& value) const {
    out.begin_object();
    for (const auto& field : fields_) {
      if (field.omit_empty && field.is_empty(value)) continue;
      out.key(field.key);
      field.write(out, value);
    }
    out.end_object();
  }

 private:
  enum class Presence { required, optional, defaulted };
  struct Field {
    std::string key;
    Presence presence;
    bool omit_empty = false;
    bool finite = false;
    std::function<std::optional<Error>(const Node&, R&, bool finite)> read;
    std::function<void(R&)> fill;  // value for a missing key or element (optional, defaulted)
    std::function<bool(const R&)> is_empty;
    std::function<void(Writer&, const R&)> write;
  };

  template <class M>
  Schema& add(std::string_view key, M R::*member, Presence presence, std::function<void(R&)> fill) {
    Field field;
    field.key = std::string(key);
    field.presence = presence;
    field.read = [member](const Node& node, R& out, bool finite) -> std::optional<Error> {
      auto value = json_record::read<M>(node);
      if (!value) return value.error();
      if (finite && !detail::all_finite(*value)) {
        return custom_error("invalid value: " + unexpected_text(node) + ", expected a finite number", stop_offset(node));
      }
      out.*member = std::move(*value);
      return std::nullopt;
    };
    field.fill = std::move(fill);
    field.is_empty = [member](const R& value) { return detail::is_empty(value.*member); };
    field.write = [member](Writer& out, const R& value) { json_record::write(out, value.*member); };
    fields_.push_back(std::move(field));
    return *this;
  }

  std::string length_expectation() const {
    return expecting_ + " with " + std::to_string(fields_.size()) + (fields_.size() == 1 ? " element" : " elements");
  }

  static std::size_t end_offset(const Node& node) { return node.from_text() ? node.end : no_offset; }

  Result<R> read_object(const Node& node) const {
    R out{};
    // On the stack for records of up to 64 fields (all of ours): a request of thousands of records
    // paid an allocation per record for it.
    std::uint64_t seen_bits = 0;
    std::vector<bool> seen_more(fields_.size() > 64 ? fields_.size() : 0, false);
    const auto seen = [&](std::size_t index) { return index < 64 ? (seen_bits >> index & 1) != 0 : seen_more[index] != 0; };
    const auto see = [&](std::size_t index) {
      if (index < 64) {
        seen_bits |= std::uint64_t{1} << index;
      } else {
        seen_more[index] = true;
      }
    };
    std::size_t next = 0;  // keys mostly come in declaration order: the search starts after the last found
    for (const auto& member : node.members) {
      std::size_t index = fields_.size();
      for (std::size_t k = 0; k < fields_.size(); ++k) {
        const std::size_t at = (next + k) % fields_.size();
        if (fields_[at].key == member.key) {
          index = at;
          break;
        }
      }
      if (index == fields_.size()) continue;  // not a field: skipped, and not written back
      next = index + 1;
      const Field& field = fields_[index];
      if (seen(index)) return std::unexpected(duplicate_field(field.key, member.key_end));
      see(index);
      if (auto error = field.read(member.value, out, field.finite)) return std::unexpected(std::move(*error));
    }
    for (std::size_t index = 0; index < fields_.size(); ++index) {
      if (seen(index)) continue;
      const Field& field = fields_[index];
      if (field.presence == Presence::required) return std::unexpected(missing_field(field.key, end_offset(node)));
      field.fill(out);
    }
    return out;
  }

  Result<R> read_array(const Node& node) const {
    R out{};
    const std::size_t count = node.items.size();
    for (std::size_t index = 0; index < fields_.size(); ++index) {
      const Field& field = fields_[index];
      if (index < count) {
        if (auto error = field.read(node.items[index], out, field.finite)) return std::unexpected(std::move(*error));
      } else if (field.presence == Presence::defaulted) {
        field.fill(out);
      } else {
        return std::unexpected(invalid_length(index, length_expectation(), end_offset(node)));
      }
    }
    if (count > fields_.size()) {
      if (node.from_text()) return std::unexpected(custom_error("trailing characters", node.items[fields_.size()].begin + 1));
      return std::unexpected(invalid_length(count, "fewer elements in array", no_offset));
    }
    return out;
  }

  std::string expecting_;
  std::vector<Field> fields_;
};

template <class T>
Result<T> read(const Node& node) {
  if constexpr (std::is_same_v<T, bool>) {
    if (node.kind != Node::Kind::boolean) return std::unexpected(invalid_type(node, "a boolean"));
    return node.boolean;
  } else if constexpr (std::is_same_v<T, float>) {
    return detail::read_float(node);
  } else if constexpr (std::is_same_v<T, double>) {
    return detail::read_double(node);
  } else if constexpr (std::is_integral_v<T>) {
    return detail::read_integer<T>(node);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (node.kind != Node::Kind::string) return std::unexpected(invalid_type(node, "a string"));
    return node.string;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return to_json(node);
  } else if constexpr (detail::is_optional<T>::value) {
    if (node.is_null()) return T{};
    auto value = read<typename T::value_type>(node);
    if (!value) return std::unexpected(value.error());
    return T{std::move(*value)};
  } else if constexpr (detail::is_tristate<T>::value) {
    if (node.is_null()) return T::clear();
    auto value = read<std::remove_cvref_t<decltype(std::declval<T>().value())>>(node);
    if (!value) return std::unexpected(value.error());
    return T::set(std::move(*value));
  } else if constexpr (detail::is_vector<T>::value) {
    if (node.kind != Node::Kind::array) return std::unexpected(invalid_type(node, "a sequence"));
    T out;
    out.reserve(node.items.size());
    for (const auto& item : node.items) {
      auto value = read<typename T::value_type>(item);
      if (!value) return std::unexpected(value.error());
      out.push_back(std::move(*value));
    }
    return out;
  } else if constexpr (detail::named_enum<T>) {
    auto index = detail::read_enum(node, describe(Tag<T>{}));
    if (!index) return std::unexpected(index.error());
    return static_cast<T>(*index);
  } else if constexpr (detail::described_record<T>) {
    return describe(Tag<T>{}).read(node);
  } else if constexpr (detail::hand_written<T>) {
    return read_record(Tag<T>{}, node);
  } else {
    static_assert(sizeof(T) == 0, "type has no reader: give it a Schema (describe) or read_record/write_record");
  }
}

template <class T>
void write(Writer& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out.boolean(value);
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    out.number(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    out.unsigned_integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    out.integer(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.string(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    out.json(value);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) {
      write(out, *value);
    } else {
      out.null();
    }
  } else if constexpr (detail::is_tristate<T>::value) {
    if (value.has_value()) {
      write(out, value.value());
    } else {
      out.null();
    }
  } else if constexpr (detail::is_vector<T>::value) {
    out.begin_array();
    for (const auto& item : value) write(out, item);
    out.end_array();
  } else if constexpr (detail::named_enum<T>) {
    out.string(describe(Tag<T>{})[static_cast<std::size_t>(value)]);
  } else if constexpr (detail::described_record<T>) {
    describe(Tag<T>{}).write(out, value);
  } else if constexpr (detail::hand_written<T>) {
    write_record(out, value);
  } else {
    static_assert(sizeof(T) == 0, "type has no writer: give it a Schema (describe) or read_record/write_record");
  }
}

// The JSON name of an enumeration value.
template <class E>
  requires detail::named_enum<E>
std::string_view enum_name(E value) {
  return describe(Tag<E>{})[static_cast<std::size_t>(value)];
}

// Reads one JSON text: a value with only white space around it. Errors end in
// " at line L column C" (Error::text()).
template <class T>
Result<T> read_text(std::string_view text) {
  auto node = parse(text);
  if (!node) return std::unexpected(node.error());
  auto value = read<T>(*node);
  if (!value) return std::unexpected(locate(std::move(value.error()), text));
  return value;
}

// Reads a parsed value, such as a command argument. Errors carry no position.
template <class T>
Result<T> read_value(const nlohmann::json& value) {
  auto node = to_node(value);
  if (!node) return std::unexpected(node.error());
  return read<T>(*node);
}
template <class T>
Result<T> read_value(const nlohmann::ordered_json& value) {
  auto node = to_node(value);
  if (!node) return std::unexpected(node.error());
  return read<T>(*node);
}

// Writes a value as JSON text: compact for answers and events, indented for stored files.
template <class T>
std::string to_text(const T& value, Layout layout = Layout::compact) {
  TextWriter out(layout);
  write(out, value);
  return out.take();
}

// A value as compact JSON text that needs no reading again; none when one of its strings is not
// well-formed UTF-8.
template <class T>
std::optional<WrittenJson> to_written_json(const T& value) {
  TextWriter out(Layout::compact);
  write(out, value);
  return WrittenJson::of(std::move(out));
}

// A value as a run-time object (keys in byte order, floats widened to 64 bits).
template <class T>
nlohmann::json to_value(const T& value) {
  ValueWriter<nlohmann::json> out;
  write(out, value);
  return out.take();
}

// A value as an object that keeps the declaration order of its keys.
template <class T>
nlohmann::ordered_json to_ordered_value(const T& value) {
  ValueWriter<nlohmann::ordered_json> out;
  write(out, value);
  return out.take();
}

}  // namespace velto::json_record

/*
 * Reads single arguments out of a JSON value without throwing on a missing or mistyped one. Every
 * typed reader goes through find_argument, which settles absence, and then checks the type itself.
 * Numbers and booleans come back as copies, while strings and objects come back as pointers into
 * the caller's value, usable only while that value lives unchanged.
 */
#include "tools/tool_arguments.h"

#include <limits>

namespace velto::tools {

// nlohmann keeps the C++ type a number was made from, so a value built in code as `5` is a signed
// integer although it is a non-negative one; the readers go by the value, not by that type.

const nlohmann::json* find_argument(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) {
    return nullptr;
  }
  const auto found = args.find(key);
  if (found == args.end() || found->is_null()) {
    return nullptr;
  }
  return &*found;
}

std::optional<std::uint64_t> unsigned_argument(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_argument(args, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  // is_number_integer also holds for unsigned numbers, but those have returned above, so the
  // signed read fits: a signed 5 gives 5, and -1 counts as absent.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::int64_t> signed_argument(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_argument(args, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // Compared as unsigned before the cast, since 9223372036854775808 would otherwise turn
    // negative.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

const std::string* string_argument(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_argument(args, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<bool> bool_argument(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_argument(args, key);
  if (value == nullptr || !value->is_boolean()) {
    return std::nullopt;
  }
  return value->get<bool>();
}

const nlohmann::json* object_argument(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_argument(args, key);
  // An empty object still gives a pointer, so callers can tell {} from an absent argument.
  return value != nullptr && value->is_object() ? value : nullptr;
}

}  // namespace velto::tools

// The one rule by which tools read their argument object: an argument that is missing, null or of
// another JSON type than the one read counts as absent, and when the argument value as a whole is
// not an object every argument counts as absent. Integers are accepted only from numbers of an
// integer kind: 100.0, 1e2 and "100" are not integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velto::tools {

// The argument's value when `args` is an object that has `key` with a value other than null.
const nlohmann::json* find_argument(const nlohmann::json& args, std::string_view key);

// A number that holds an integer from 0 to 18446744073709551615.
std::optional<std::uint64_t> unsigned_argument(const nlohmann::json& args, std::string_view key);

// A number that holds an integer in the signed 64-bit range (negative allowed); an unsigned integer
// above 9223372036854775807 is not one.
std::optional<std::int64_t> signed_argument(const nlohmann::json& args, std::string_view key);

// A JSON string (an empty one included).
const std::string* string_argument(const nlohmann::json& args, std::string_view key);

// A JSON boolean.
std::optional<bool> bool_argument(const nlohmann::json& args, std::string_view key);

// A JSON object (an empty one included).
const nlohmann::json* object_argument(const nlohmann::json& args, std::string_view key);

}  // namespace velto::tools

// Sending a sequence of keyboard records in one SendInput call without leaving a key held when the
// call stops part-way: the key tools and the type-text tool send through here.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/input.h"

namespace velto::tools {

// "SEND_INPUT_FAILED_" followed by the decimal error number.
std::string send_input_failed(std::uint32_t error);

// The release records of the keys that `sent` (the records that were inserted) leaves pressed, the
// last pressed first. A key is named by its virtual-key code, a Unicode record by its code unit.
std::vector<platform::InputRecord> releases_of_held_keys(std::span<const platform::InputRecord> sent);

// Sends all records with one send_input call. When fewer are inserted, reads the error number at
// once, then releases what the inserted part left pressed (best effort) and returns the number.
std::expected<void, std::uint32_t> send_keys(platform::Input& input, std::span<const platform::InputRecord> records);

}  // namespace velto::tools

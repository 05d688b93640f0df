/*
 * Formats a system error as message plus number; the errno overload wraps its value in the generic
 * category first.
 */
#include "config/os_error.h"

namespace velto::config {

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string os_error_text(int errno_value) { return os_error_text(std::error_code(errno_value, std::generic_category())); }

}  // namespace velto::config

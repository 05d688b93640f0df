// Starts the mouse filter's threads on the X server `display_name` (the hooks family's filter).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/hooks.h"

namespace velto::platform::x11 {

std::expected<std::unique_ptr<MouseFilterThread>, std::string> start_filter(const std::string& display_name,
                                                                           MouseFilterCallbacks callbacks);

}  // namespace velto::platform::x11

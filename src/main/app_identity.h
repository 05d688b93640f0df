// The application's reverse-DNS identifier. The framework names the configuration, data and log
// folders after it (framework/paths.h), so changing it moves every stored file of the user.
#pragma once

#include <string_view>

namespace velto::main {

inline constexpr std::string_view kAppIdentifier = "com.velto.app";

}  // namespace velto::main

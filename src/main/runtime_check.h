// The two setup steps that make the image-matching libraries usable, and the dotted version numbers
// they compare. On Linux the image-matching libraries and the C++ runtime are packages of the
// system, found by the dynamic loader and installed with the program, so both steps find nothing
// to do; they keep their place in setup.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/app.h"

namespace velto::main {

// Four parts; missing parts are 0. Compares part by part from the first.
using DottedVersion = std::array<std::uint32_t, 4>;

// Trims white space, skips to the first ASCII digit, then reads up to four "."-separated unsigned
// 32-bit decimal parts (a leading "+" allowed). nullopt when there is no digit or any of the first
// four parts is empty, not a number or too large.
std::optional<DottedVersion> parse_dotted_version(std::string_view text);

// The image-matching libraries are linked from the system's packages: no folder to add to the
// library search path.
void set_opencv_dll_directory(framework::App& app);

// The C++ runtime is a dependency of the program's package: there is nothing to check or install.
void ensure_vc_runtime(framework::App& app);

}  // namespace velto::main

#include "framework/window_result.h"

#include <cstdio>

namespace velto::framework {

void write_window_failure(std::string_view prefix, std::string_view call, std::string_view cause) {
  // One formatted call holds the stream's lock throughout: lines of threads that fail at once stay whole.
  std::fprintf(stderr, "%.*s %.*s failed: %.*s\n", static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(call.size()), call.data(), static_cast<int>(cause.size()), cause.data());
}

}  // namespace velto::framework

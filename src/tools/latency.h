// How long a tool call took, in the whole milliseconds that results and trace records carry. Tools
// start a Stopwatch when execute begins; the registry's dispatch measures around execute the same way.
#pragma once

#include <chrono>
#include <cstdint>

namespace velto::tools {

// Whole seconds times 1000 plus the sub-second nanoseconds divided by 1,000,000, truncated:
// 1.9999 ms is 1. A negative duration is 0.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed);

// A monotonic start instant.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}

  // Whole milliseconds since construction.
  std::uint64_t elapsed_ms() const;

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace velto::tools

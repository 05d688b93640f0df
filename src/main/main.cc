// The program's entry point: decides how the process runs and hands over to the part that runs it.
#include <cstdio>
#include <span>

#include "trace/mock_trace.h"

int main(int argc, char** argv) {
  if (velto::trace::mock_trace_requested(std::span<char* const>(argv, static_cast<std::size_t>(argc)))) {
    if (auto written = velto::trace::run_mock_trace(); !written) {
      std::fprintf(stderr, "mock trace failed: %s\n", written.error().c_str());
    }
    return 0;
  }
  std::fputs("velto: the desktop application is not built yet\n", stderr);
  return 1;
}

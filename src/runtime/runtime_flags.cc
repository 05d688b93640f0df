#include "runtime/runtime_flags.h"

namespace velto::runtime {

std::atomic<bool>& stop_requested_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& runtime_active_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace velto::runtime

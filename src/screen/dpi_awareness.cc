/*
 * Keeps the platform's answer to the DPI-awareness request in an atomic flag that threads can read
 * without a lock.
 */
#include "screen/dpi_awareness.h"

#include <atomic>

#include "platform/display_monitors.h"

namespace velto::screen {
namespace {

std::atomic<bool> dpi_aware{false};

}  // namespace

bool declare_process_dpi_awareness() {
  bool aware = platform::set_process_dpi_awareness_per_monitor();
  dpi_aware.store(aware);
  return aware;
}

bool process_dpi_aware() { return dpi_aware.load(); }

}  // namespace velto::screen

/*
 * Defines the one process-wide capture flag, false until something sets it.
 */
#include "hotkey/capture_mode.h"

namespace velto::hotkey {

std::atomic<bool> HOTKEY_CAPTURE_MODE{false};

}  // namespace velto::hotkey

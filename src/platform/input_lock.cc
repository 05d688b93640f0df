#include "platform/input_lock.h"

namespace velto::platform {
namespace {

// Process-wide by nature: the pointer and the keyboard are shared by every thread of the program.
std::recursive_mutex input_lock;

}  // namespace

std::unique_lock<std::recursive_mutex> hold_input() { return std::unique_lock(input_lock); }

}  // namespace velto::platform

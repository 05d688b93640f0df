// The threads of this process that read keys from the X server (the observing hooks). Like any
// client, a reader translates a keycode with the mapping current when it reads the key, so typing
// through remapped spare keys (input_x11.cc) waits for them before it changes the mapping again.
#pragma once

#include <chrono>

#include "platform/x11/event_thread.h"

namespace velto::platform::x11 {

void add_key_reader(EventThread* thread);
// Returns once no wait_for_key_readers() uses the thread any more. Safe to call twice.
void remove_key_reader(EventThread* thread);

// Returns once every reader has read the keys that the server processed before the call, or has
// had `timeout` for it (a reader whose callback is busy). The caller synced its keys first.
void wait_for_key_readers(std::chrono::milliseconds timeout);

}  // namespace velto::platform::x11

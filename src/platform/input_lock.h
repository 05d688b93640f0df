// The one lock through which every synthetic input of the process passes. The platform's input
// calls (send_input, mouse_event, set_cursor_pos) each take it, and a caller that sends a sequence
// whose parts must stay together (move, press, pause, release) holds it for the whole sequence, so
// that the auto-click loop and a find-and-click run or a replay never interleave a press of one
// with a move of the other.
//
// Beside it, the stop gate: a run binds its stop to the thread that sends its input, and whoever
// stops the run takes the stop through the gate. Each record goes out under the gate after a look
// at the thread's stop, so once take_input_stop has returned, nothing of that run's reaches the
// server but releases of what is already down: a press that the run decided on before the stop, in
// the milliseconds between its last look at the stop and the press, is not sent after it.
#pragma once

#include <functional>
#include <mutex>

namespace velto::platform {

// Holds the input lock until the returned guard goes out of scope. The lock is recursive: the
// holder's own input calls pass through it. Other threads that send input wait, so a holder keeps
// it no longer than its sequence lasts.
[[nodiscard]] std::unique_lock<std::recursive_mutex> hold_input();

// Binds `stopped` to the calling thread for the scope's life (an inner scope shadows an outer one):
// while it answers true, that thread's input but releases is refused. `stopped` must stay callable
// for as long as the scope lives; it is asked under the gate, and must neither block nor send input.
class InputStopScope {
 public:
  explicit InputStopScope(std::function<bool()> stopped);
  ~InputStopScope();
  InputStopScope(const InputStopScope&) = delete;
  InputStopScope& operator=(const InputStopScope&) = delete;

 private:
  std::function<bool()> stopped_;
  const std::function<bool()>* outer_;
};

// Runs `take`, which marks a run as stopped, under the gate: it waits for a record on its way out,
// then no record of a thread whose stop now answers true follows.
void take_input_stop(const std::function<void()>& take);

// For the input layer: runs `send` under the gate unless the calling thread's stop answers true
// and the record is not a release; whether it ran.
bool send_unless_input_stopped(bool release, const std::function<void()>& send);

}  // namespace velto::platform

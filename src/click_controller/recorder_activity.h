// Whether a recording or a replay is under way: the click start commands refuse while one is. The
// recorder (recording::RecorderManager) implements this; NoRecorder stands in where there is none.
#pragma once

namespace velto::click_controller {

class RecorderActivity {
 public:
  virtual ~RecorderActivity() = default;
  // True while a recording or a replay is active.
  virtual bool is_busy() const = 0;
};

// A program without a recorder: never busy.
class NoRecorder final : public RecorderActivity {
 public:
  bool is_busy() const override { return false; }
};

}  // namespace velto::click_controller

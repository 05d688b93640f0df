// The bodies of the commands `pick_target_once` and `cancel_pick_target`. Both run as jobs of the
// job runtime; the pick waits up to 15 s for the press, so it runs on the blocking pool and holds no
// job worker meanwhile.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "framework/app.h"
#include "picker/picker.h"

namespace velto::picker {

// One pick; absent or null arguments mean false. Answers the PickResult or the pick's error text
// (or the job runtime's, when it shut down before the pick could run).
framework::Task<std::expected<PickResult, std::string>> pick_target_once(framework::App& app, Picker& picker,
                                                                        std::optional<bool> window_anchored,
                                                                        std::optional<bool> capture_snapshot);

// Ends the waiting pick, if any; answered as null, never fails.
void cancel_pick_target(Picker& picker);

}  // namespace velto::picker

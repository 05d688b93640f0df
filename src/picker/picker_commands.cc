/*
 * Runs a pick as a blocking job and hands its result or error text back to the awaiting coroutine,
 * while a cancel goes straight to the Picker.
 */
#include "picker/picker_commands.h"

namespace velto::picker {

framework::Task<std::expected<PickResult, std::string>> pick_target_once(framework::App& app, Picker& picker,
                                                                        std::optional<bool> window_anchored,
                                                                        std::optional<bool> capture_snapshot) {
  const bool anchored = window_anchored.value_or(false);
  const bool snapshot = capture_snapshot.value_or(false);
  // The job holds just this pointer, so the Picker must outlive it.
  Picker* target = &picker;
  auto work = [target, anchored, snapshot] { return target->pick(anchored, snapshot); };
  auto outcome = co_await app.jobs().run_blocking(std::move(work));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return std::move(*outcome);
}

void cancel_pick_target(Picker& picker) { picker.cancel(); }

}  // namespace velto::picker

/*
 * Sends keyboard records as one batch and, when the batch is cut short, replays the inserted part
 * to learn which keys are still down and lifts them. The input lock is held over both sends.
 */
#include "tools/builtins/key_sequence.h"

#include <algorithm>
#include <variant>

#include "platform/input_lock.h"

namespace velto::tools {
namespace {

bool same_key(const platform::KeyboardInput& a, const platform::KeyboardInput& b) {
  const bool unicode = (a.flags & platform::kKeyEventUnicode) != 0;
  if (unicode != ((b.flags & platform::kKeyEventUnicode) != 0)) return false;
  // A Unicode record carries its character in scan, other records are told apart by vk.
  return unicode ? a.scan == b.scan : a.vk == b.vk;
}

}  // namespace

std::string send_input_failed(std::uint32_t error) { return "SEND_INPUT_FAILED_" + std::to_string(error); }

// If Ctrl down, C down and C up went in but Ctrl up did not, the held list ends as Ctrl and one
// Ctrl release is returned.
std::vector<platform::InputRecord> releases_of_held_keys(std::span<const platform::InputRecord> sent) {
  std::vector<platform::KeyboardInput> held;
  for (const auto& record : sent) {
    const auto* key = std::get_if<platform::KeyboardInput>(&record);
    if (key == nullptr) continue;
    const auto same = [&](const platform::KeyboardInput& other) { return same_key(*key, other); };
    if (key->flags & platform::kKeyEventKeyUp) {
      if (auto found = std::ranges::find_if(held.rbegin(), held.rend(), same); found != held.rend()) {
        // The base of a reverse iterator lies one element further on, so next() is needed to erase
        // the element that was found.
        held.erase(std::next(found).base());
      }
    } else if (std::ranges::none_of(held, same)) {
      // A repeated press of a held key is not added again, so it gets one release.
      held.push_back(*key);
    }
  }
  std::vector<platform::InputRecord> releases;
  for (auto key = held.rbegin(); key != held.rend(); ++key) {
    platform::KeyboardInput release = *key;
    release.flags |= platform::kKeyEventKeyUp;
    releases.emplace_back(release);
  }
  return releases;
}

std::expected<void, std::uint32_t> send_keys(platform::Input& input, std::span<const platform::InputRecord> records) {
  // The releases follow before any other input of the program can.
  auto hold = platform::hold_input();
  const unsigned inserted = input.send_input(records);
  if (inserted == records.size()) return {};
  // Read before the releases are sent, since that second call could overwrite the error number.
  const std::uint32_t error = input.last_error();
  const auto releases = releases_of_held_keys(records.first(std::min<std::size_t>(inserted, records.size())));
  if (!releases.empty()) input.send_input(releases);
  return std::unexpected(error);
}

}  // namespace velto::tools

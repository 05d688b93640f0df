/*
 * Guards the recorder's state with one mutex, hands out the diagnosis's claim on the hooks, and
 * turns hotkey text into a key code. A diagnosis is not a value of the state variant but a flag
 * beside it, so whoever wants the hooks has to look at both under the same lock. The run numbers
 * come from counters outside that lock. The hotkey parser works on text alone: it splits at plus
 * signs, normalizes each piece and looks up its key.
 */
#include "recording/recorder.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "trace/trace_event.h"

namespace velto::recording {

RecorderManager::RecorderManager(windows_hook::HookServices services) : services_(std::move(services)) {}

RecorderManager::~RecorderManager() { stop_hooks(); }

// The handle is taken out under the lock but the thread is stopped after the lock is released, so
// other users of the recorder are not held up meanwhile. Moving from an optional leaves it
// engaged, hence the reset: a second call, such as the destructor's, then finds nothing to stop.
void RecorderManager::stop_hooks() {
  std::optional<windows_hook::HookThread> thread;
  {
    std::lock_guard guard(mutex_);
    if (auto* recording = std::get_if<RecorderRecording>(&state_)) {
      thread = std::move(recording->session->hook_thread);
      recording->session->hook_thread.reset();
    }
  }
  if (thread) windows_hook::stop_hook_thread(*thread);
}

bool RecorderManager::is_busy() const {
  std::lock_guard guard(mutex_);
  return !std::holds_alternative<RecorderIdle>(state_) || diagnosing_.load();
}

// The state check and the claim happen under one lock, so a start that holds this lock sees either
// no diagnosis or a claimed one. A stop flag left set would end the new diagnosis at once, so it
// is cleared here.
bool RecorderManager::begin_diagnosis() {
  std::lock_guard guard(mutex_);
  if (!std::holds_alternative<RecorderIdle>(state_)) return false;
  bool idle = false;
  if (!diagnosing_.compare_exchange_strong(idle, true)) return false;
  diagnosis_stop_.store(false);
  return true;
}

void RecorderManager::end_diagnosis() {
  std::lock_guard guard(mutex_);
  diagnosing_.store(false);
  diagnosis_stop_.store(false);
}

void RecorderManager::stop_diagnosis() {
  std::lock_guard guard(mutex_);
  if (diagnosing_.load()) diagnosis_stop_.store(true);
}

std::uint64_t next_recording_run_id() {
  static std::atomic<std::uint64_t> next{1000000};
  return next.fetch_add(1);
}

std::uint64_t next_replay_run_id() {
  static std::atomic<std::uint64_t> next{2000000};
  return next.fetch_add(1);
}

namespace {

std::string trimmed_upper(std::string_view piece) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!piece.empty() && space(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && space(piece.back())) piece.remove_suffix(1);
  std::string out(piece);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Expects a piece already trimmed and in upper case. For letters and digits the Windows
// virtual-key code equals the ASCII code, so "A" gives 65.
std::optional<std::uint32_t> key_of(const std::string& piece) {
  if (piece.size() == 1) {
    const char c = piece[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint32_t>(c);
    return std::nullopt;
  }
  if (piece[0] == 'F') {
    unsigned number = 0;
    auto digits = std::string_view(piece).substr(1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number < 1 || number > 24) return std::nullopt;
    // F1 is 112, so F5 gives 116 and F24 gives 135. "F5X" was refused above because digits must
    // reach the end; a lone "F" was taken as a letter.
    return 111 + number;
  }
  static const std::vector<std::pair<std::string_view, std::uint32_t>> named{
      {"UP", 38},    {"ESC", 27},   {"TAB", 9},       {"BACK", 8},      {"LEFT", 37},
      {"DOWN", 40},  {"ENTER", 13}, {"SPACE", 32},    {"RIGHT", 39},    {"ESCAPE", 27},
      {"RETURN", 13}, {"SPACEBAR", 32}, {"BACKSPACE", 8}};
  for (const auto& [name, code] : named) {
    if (piece == name) return code;
  }
  return std::nullopt;
}

}  // namespace

std::optional<hotkey::HotkeySpec> parse_stop_hotkey(std::string_view text) {
  hotkey::HotkeySpec spec;
  std::optional<std::uint32_t> key;
  std::size_t start = 0;
  // "Ctrl+Shift+F6" sets ctrl and shift and ends with key 117. The last piece sets start to size +
  // 1, which ends the loop; empty text yields one empty piece and so no key.
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string piece = trimmed_upper(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    if (piece == "CTRL" || piece == "CONTROL") {
      spec.ctrl = true;
    } else if (piece == "ALT") {
      spec.alt = true;
    } else if (piece == "SHIFT") {
      spec.shift = true;
    } else if (piece == "WIN" || piece == "CMD" || piece == "META" || piece == "SUPER" || piece == "COMMAND") {
      spec.super = true;
    } else {
      // Every other piece decides anew: the last one wins, and a bad one leaves no key.
      key = key_of(piece);
    }
  }
  if (!key) return std::nullopt;
  spec.vk = *key;
  return spec;
}

std::string now_text() { return trace::trace_timestamp_now(); }

}  // namespace velto::recording

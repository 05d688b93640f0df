/*
 * Parses shortcut texts into modifier bits and a key code, and ties each grabbed key to its
 * handler by a number. A registration parses the text, starts the grabbing thread if none runs
 * yet, stores the handler and then asks for the grab; a key event later comes back through deliver
 * with that number. Two mutexes split the state, one for the grab object and one for the handler
 * table, and neither is held while a handler runs.
 */
#include "hotkey_actions/global_shortcuts.h"

#include <array>
#include <charconv>

#include "platform/virtual_keys.h"

namespace velto::hotkey_actions {
namespace {

std::string upper_trimmed(std::string_view part) {
  while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
  while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
  std::string out(part);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Returns 0 for a word that is no modifier, which sends parse_shortcut on to key_code.
std::uint32_t modifier_bit(const std::string& word) {
  if (word == "CTRL" || word == "CONTROL") return platform::kModControl;
  if (word == "ALT") return platform::kModAlt;
  if (word == "SHIFT") return platform::kModShift;
  if (word == "SUPER" || word == "META" || word == "WIN" || word == "CMD" || word == "COMMAND") return platform::kModWin;
  return 0;
}

std::uint16_t key_code(const std::string& word) {
  namespace vk = platform::vk;
  if (word.size() == 1 && word[0] >= 'A' && word[0] <= 'Z') return static_cast<std::uint16_t>(vk::kA + (word[0] - 'A'));
  if (word.size() == 1 && word[0] >= '0' && word[0] <= '9') return static_cast<std::uint16_t>(vk::k0 + (word[0] - '0'));
  if (word.size() > 1 && word[0] == 'F') {
    unsigned number = 0;
    // The whole rest of the word must be a number from 1 to 24: "F13" gives kF1 + 12, while "F5X"
    // stops early and "F25" is out of range, so both give 0. A lone "F" was already taken as a
    // letter above.
    auto [end, error] = std::from_chars(word.data() + 1, word.data() + word.size(), number);
    if (error == std::errc() && end == word.data() + word.size() && number >= 1 && number <= 24) {
      return static_cast<std::uint16_t>(vk::kF1 + number - 1);
    }
    return 0;
  }
  static const std::array<std::pair<std::string_view, std::uint16_t>, 8> named = {{
      {"ENTER", vk::kReturn}, {"ESC", vk::kEscape}, {"TAB", vk::kTab}, {"SPACE", vk::kSpace}, {"UP", vk::kUp},
      {"DOWN", vk::kDown}, {"LEFT", vk::kLeft}, {"RIGHT", vk::kRight},
  }};
  for (const auto& [name, code] : named) {
    if (word == name) return code;
  }
  return 0;
}

}  // namespace

std::expected<ShortcutKeys, std::string> parse_shortcut(std::string_view text) {
  const auto unsupported = [&] { return std::unexpected(std::string(kUnsupportedShortcut) + std::string(text)); };
  ShortcutKeys keys;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    const std::string word = upper_trimmed(text.substr(start, plus - start));
    start = plus + 1;
    // Empty words are skipped, so "CTRL++A" reads like "CTRL+A"; a text of nothing but plus signs
    // fails at the end for want of a key.
    if (word.empty()) continue;
    if (std::uint32_t bit = modifier_bit(word); bit != 0) {
      keys.modifiers |= bit;
      continue;
    }
    const std::uint16_t code = key_code(word);
    // A key already found makes a second one an error: "A+B" is refused at "B". Repeated modifiers
    // are harmless because their bits are only or-ed in.
    if (code == 0 || keys.vk != 0) return unsupported();
    keys.vk = code;
  }
  if (keys.vk == 0) return unsupported();
  return keys;
}

KeyGrabShortcuts::KeyGrabShortcuts(Starter start) : start_(std::move(start)) {
  if (!start_) start_ = [](platform::HotkeyCallback callback) { return platform::start_global_hotkeys(std::move(callback)); };
}

KeyGrabShortcuts::~KeyGrabShortcuts() {
  // The grab object is moved out under the lock but destroyed outside it: the join waits for a
  // running handler, which would deadlock if that handler were itself waiting for start_mutex_.
  std::unique_ptr<platform::GlobalHotkeys> grabs;
  {
    std::lock_guard lock(start_mutex_);
    grabs = std::move(grabs_);
  }
  grabs.reset();  // joins the grabbing thread: no delivery runs after this
}

std::expected<platform::GlobalHotkeys*, std::string> KeyGrabShortcuts::grabs() {
  std::lock_guard lock(start_mutex_);
  // A failed start leaves grabs_ empty, so the next registration tries again. Once set, the object
  // stays until the destructor, which keeps the returned pointer usable after the lock is
  // released.
  if (!grabs_) {
    auto started = start_([this](const platform::HotkeyEvent& event) { deliver(event); });
    if (!started) return std::unexpected(started.error());
    grabs_ = std::move(*started);
  }
  return grabs_.get();
}

std::expected<void, std::string> KeyGrabShortcuts::register_shortcut(std::string_view text, ShortcutHandler handler) {
  auto keys = parse_shortcut(text);
  if (!keys) return std::unexpected(keys.error());
  auto grabs = this->grabs();
  if (!grabs) return std::unexpected(grabs.error());
  int id = 0;
  {
    std::lock_guard lock(handlers_mutex_);
    // The handler is stored before the grab exists, so that even the first press finds it. Numbers
    // are not reused after a failure or a removal, so a late event cannot reach a newer handler.
    id = next_id_++;
    handlers_[id] = std::make_shared<ShortcutHandler>(std::move(handler));
  }
  // The grab is made on the grabbing thread, which also delivers: no lock of ours is held meanwhile.
  if (auto grabbed = (*grabs)->register_hotkey(id, keys->modifiers | platform::kModNoRepeat, keys->vk); !grabbed) {
    std::lock_guard lock(handlers_mutex_);
    handlers_.erase(id);
    return std::unexpected(grabbed.error());
  }
  return {};
}

void KeyGrabShortcuts::unregister_all() {
  platform::GlobalHotkeys* grabs = nullptr;
  {
    std::lock_guard lock(start_mutex_);
    grabs = grabs_.get();
  }
  // The grabs go first, without a lock held; an event still under way then finds either its old
  // handler or no entry, and deliver drops the latter.
  if (grabs != nullptr) grabs->unregister_all();
  std::lock_guard lock(handlers_mutex_);
  handlers_.clear();
}

void KeyGrabShortcuts::deliver(const platform::HotkeyEvent& event) {
  std::shared_ptr<ShortcutHandler> handler;
  {
    std::lock_guard lock(handlers_mutex_);
    auto found = handlers_.find(event.id);
    if (found == handlers_.end()) return;
    // The shared pointer keeps the handler alive during the call even if unregister_all clears the
    // table meanwhile.
    handler = found->second;
  }
  (*handler)(event.state == platform::HotkeyState::Pressed ? ShortcutState::Pressed : ShortcutState::Released);
}

}  // namespace velto::hotkey_actions

/*
 * Picks a threshold by target prefix and compares severities by their enumerator order.
 */
#include "logger/level_filter.h"

#include <algorithm>

namespace velto::logger {

LevelFilter::LevelFilter(Level default_level, std::vector<std::pair<std::string, Level>> by_prefix)
    : default_level_(default_level), by_prefix_(std::move(by_prefix)) {}

LevelFilter LevelFilter::standard() {
  return LevelFilter(Level::Info, {{"Gtk", Level::Error},
                                   {"Gdk", Level::Error},
                                   {"GLib", Level::Error},
                                   {"WebKit", Level::Error}});
}

bool LevelFilter::enabled(Level level, std::string_view target) const {
  Level threshold = default_level_;
  std::size_t longest = 0;
  for (const auto& [prefix, prefix_level] : by_prefix_) {
    // With >=, the later of two equal prefixes wins, and an empty prefix overrides the default.
    // "GLib-GObject" matches "GLib", so a Warn record from it is held back.
    if (target.starts_with(prefix) && prefix.size() >= longest) {
      longest = prefix.size();
      threshold = prefix_level;
    }
  }
  return level >= threshold;
}

Level LevelFilter::most_verbose() const {
  Level verbose = default_level_;
  for (const auto& entry : by_prefix_) {
    // Lower enumerators are more verbose, hence the minimum.
    verbose = std::min(verbose, entry.second);
  }
  return verbose;
}

}  // namespace velto::logger

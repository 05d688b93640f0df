/*
 * Sends through the caller's emitter and keeps one process-wide set of failed event names, shared
 * by all emitters.
 */
#include "framework/event_emitter.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace velto::framework {

void emit_or_let_go(EventEmitter& events, std::string_view event, std::string_view payload_json) {
  auto sent = events.emit(event, payload_json);
  if (sent) return;
  static std::mutex mutex;
  static std::set<std::string, std::less<>> said;
  {
    // Lookup and insert share one lock, so two threads failing on the same name print one line.
    std::lock_guard lock(mutex);
    if (said.contains(event)) return;
    said.emplace(event);
  }
  std::fprintf(stderr, "[Backend] the event %.*s was not delivered, and later failures of it are not printed: %s\n",
               static_cast<int>(event.size()), event.data(), sent.error().c_str());
}

}  // namespace velto::framework

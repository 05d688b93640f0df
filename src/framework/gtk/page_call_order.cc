#include "framework/gtk/page_call_order.h"

#include <utility>

namespace velto::framework::gtk {

PageCallOrder::PageCallOrder(Elsewhere elsewhere, Back back)
    : state_(std::make_shared<State>(State{std::move(elsewhere), std::move(back), {}, false})) {}

void PageCallOrder::add(std::size_t bytes, Work read) {
  state_->waiting.push_back({bytes, std::move(read)});
  drain(state_);
}

bool PageCallOrder::start_elsewhere(Work work) { return state_->elsewhere(std::move(work)); }

void PageCallOrder::drain(const std::shared_ptr<State>& state) {
  // A read may run a nested main loop that receives another message: that one joins the queue's end
  // and the loop here takes it in its turn.
  while (!state->reading_elsewhere && !state->waiting.empty()) {
    Pending next = std::move(state->waiting.front());
    state->waiting.pop_front();
    if (next.bytes < kReadElsewhereBytes) {
      next.read();
      continue;
    }
    state->reading_elsewhere = true;
    auto read = std::make_shared<Work>(std::move(next.read));
    const bool handed = state->elsewhere([state, read] {
      (*read)();
      state->back([state] {
        state->reading_elsewhere = false;
        drain(state);
      });
    });
    if (!handed) {
      state->reading_elsewhere = false;
      (*read)();
    }
  }
}

}  // namespace velto::framework::gtk

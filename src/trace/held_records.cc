#include "trace/held_records.h"

#include <utility>

namespace velto::trace {
namespace {

thread_local HeldRecords* holding_here = nullptr;

}  // namespace

HeldRecords::HeldRecords() : outer_(holding_here) { holding_here = this; }

HeldRecords::~HeldRecords() {
  release();
  holding_here = outer_;
}

void HeldRecords::release() {
  // Taken out first: a send that itself traces (an emission failure is only written to stderr, but
  // a listener in this process may log) must not see the list it runs from.
  auto sends = std::exchange(held_, {});
  if (outer_ != nullptr) {
    for (auto& send : sends) outer_->held_.push_back(std::move(send));
    return;
  }
  HeldRecords* const self = holding_here;
  holding_here = nullptr;
  for (auto& send : sends) send();
  holding_here = self;
}

bool holding_records() { return holding_here != nullptr; }

void hold(std::function<void()> send) {
  if (holding_here == nullptr) {
    send();
    return;
  }
  holding_here->held_.push_back(std::move(send));
}

}  // namespace velto::trace

// A window host without a display: windows that record every event handed to their page into one
// shared log, so that tests can see what reached which page, and in what order against listeners.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/window.h"

namespace velto::framework::testing {

// One line per delivery: "<target> <event> <payload>", the target being a window label or a
// listener's name.
class DeliveryLog {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class FakeWindow : public Window {
 public:
  FakeWindow(std::string label, std::shared_ptr<DeliveryLog> log) : label_(std::move(label)), log_(std::move(log)) {}

  const std::string& label() const override { return label_; }

  std::expected<void, std::string> deliver_event(std::string_view event, std::string_view payload_json) override {
    if (failure_) return std::unexpected(*failure_);
    log_->add(label_ + " " + std::string(event) + " " + std::string(payload_json));
    return {};
  }

  // One line for the payloads handed over together: "<label> <event> [<payload>, <payload>]".
  std::expected<void, std::string> deliver_events(std::string_view event,
                                                  std::span<const std::string> payloads) override {
    if (failure_) return std::unexpected(*failure_);
    std::string line = label_ + " " + std::string(event) + " [";
    for (std::size_t i = 0; i < payloads.size(); ++i) line += (i == 0 ? "" : ", ") + payloads[i];
    log_->add(line + "]");
    return {};
  }

  // Makes every later delivery fail with `text`, as a page whose web view is gone.
  void fail_with(std::string text) { failure_ = std::move(text); }

 private:
  std::string label_;
  std::shared_ptr<DeliveryLog> log_;
  std::optional<std::string> failure_;
};

class FakeWindowHost : public WindowHost {
 public:
  explicit FakeWindowHost(std::shared_ptr<DeliveryLog> log) : log_(std::move(log)) {}

  std::shared_ptr<FakeWindow> add(std::string label) {
    auto window = std::make_shared<FakeWindow>(std::move(label), log_);
    std::lock_guard lock(mutex_);
    windows_.push_back(window);
    return window;
  }

  std::shared_ptr<Window> find(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->label() == label; });
    return it == windows_.end() ? nullptr : *it;
  }

  std::vector<std::shared_ptr<Window>> list() override {
    std::lock_guard lock(mutex_);
    return {windows_.begin(), windows_.end()};
  }

 private:
  std::shared_ptr<DeliveryLog> log_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
};

}  // namespace velto::framework::testing

// Drives a command through the App exactly as a page does and waits for its one reply.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace velto::main::testing {

inline constexpr std::chrono::seconds kNoHang{10};  // a reply that takes this long is a hang

inline framework::Reply settle(std::future<framework::Reply> future) {
  if (future.wait_for(kNoHang) != std::future_status::ready) {
    ADD_FAILURE() << "the call was never settled";
    return framework::Reply{false, "\"never settled\""};
  }
  return future.get();
}

inline framework::Reply call(framework::App& app, std::string name, framework::Payload payload = nlohmann::json::object()) {
  return settle(app.invoke(std::move(name), std::move(payload), "new"));
}

inline framework::Reply answer(std::string json) { return framework::Reply{true, std::move(json)}; }
inline framework::Reply rejection(std::string text) { return framework::Reply{false, nlohmann::json(text).dump()}; }
inline framework::Reply rejection_object(std::string json) { return framework::Reply{false, std::move(json)}; }

}  // namespace velto::main::testing

namespace velto::framework {
inline void PrintTo(const Reply& reply, std::ostream* out) {
  *out << (reply.ok ? "answer " : "rejection ") << reply.json;
}
}  // namespace velto::framework

// Runs code with the JSON-lines log writing into a private folder and hands back the events it
// wrote, as the file holds them, so that tests check real log lines (level, target, fields).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logger/log_setup.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace velto::testing {

// Every line that `code` made the log write, app_start excluded, in order.
inline std::vector<nlohmann::ordered_json> logged_events(const std::function<void()>& code) {
  using namespace std::chrono;
  const auto now = time_point_cast<system_clock::duration>(sys_days(2025y / March / 4) + 5h);
  TempDir dir;
  {
    auto state = logger::init_with_dir(dir.path(), [now] { return now; });
    EXPECT_TRUE(state) << state.error();
    code();
  }
  std::vector<nlohmann::ordered_json> events;
  for (auto& line : parse_lines(dir / "tolvane.log.jsonl.2025-03-04")) {
    if (line["fields"].value("event", "") != "app_start") events.push_back(std::move(line));
  }
  return events;
}

}  // namespace velto::testing

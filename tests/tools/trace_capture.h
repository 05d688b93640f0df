// Running tool calls with a log in a fresh folder and reading back what it really wrote: the trace
// records (the "fields" of each "trace event" line) and the raw text of the file.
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

struct CapturedTrace {
  std::vector<nlohmann::ordered_json> records;
  std::string text;
};

inline CapturedTrace capture_trace(const std::function<void()>& calls) {
  using namespace std::chrono;
  const auto now = time_point_cast<system_clock::duration>(sys_days(2025y / March / 4) + 5h + 6min + 7s);
  TempDir dir;
  {
    auto state = logger::init_with_dir(dir.path(), [now] { return now; });
    EXPECT_TRUE(state) << state.error();
    calls();
  }
  CapturedTrace trace;
  const auto file = dir.path() / "tolvane.log.jsonl.2025-03-04";
  for (const auto& line : read_lines(file)) trace.text += line + "\n";
  for (const auto& line : parse_lines(file)) {
    if (line["fields"]["message"] == "trace event") trace.records.push_back(line["fields"]);
  }
  return trace;
}

}  // namespace velto::testing

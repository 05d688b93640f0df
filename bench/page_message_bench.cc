// The cost of reading a page's replay request on the host, apart from its transfer: the message of
// 6,000 recorded events (1.9 MB, as bench/replay_page_bench's page sends it) parsed by the bridge,
// then its `request` argument read into the request record as the command reads it.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "framework/gtk/page_bridge.h"
#include "json_record/node.h"
#include "json_record/record.h"
#include "recording/recorded_event.h"

namespace {

using nlohmann::ordered_json;

// The page's message: the same events, fields and order as replay_page_bench's page builds them.
std::string request_message(int count) {
  // Each event gets its own copy of this object as `data`, so its strings recur in the text once
  // per event.
  const ordered_json window = {{"window_hwnd", 12582913},       {"window_pid", 41234},
                               {"window_exe", "/work/build/tests/support/velto_test_window"},
                               {"window_class", "VeltoReplayBench"}, {"window_title", "Replay bench"},
                               {"coord_space", "client"},      {"client_width", 400},
                               {"client_height", 300}};
  ordered_json events = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    // Events repeat in cycles of 25: slots 0 and 1 are a press and a click, 12 and 13 a key down
    // and up, and the other 21 are moves. 6,000 events make 240 cycles, so 5,040 of them are
    // moves.
    const int slot = i % 25;
    ordered_json e = {{"eventType", "mouse.move"}, {"ts", "2026-12-19T00:00:00+00:00"}, {"timeMs", i * 10},
                      {"data", window}};
    if (slot == 0 || slot == 1) {
      // Assigning to an existing key of an ordered_json keeps its place, so `eventType` stays
      // first while `button` is appended after `data`.
      e["eventType"] = slot == 0 ? "mouse.down" : "mouse.click";
      e["button"] = "left";
    } else if (slot == 12 || slot == 13) {
      e["eventType"] = slot == 12 ? "key.down" : "key.up";
      e["code"] = "vk_41";
      e["data"]["vk_code"] = 65;
    }
    // Key events carry no position. The remainders keep x in 10..99 and y in 10..59, inside the
    // 400x300 client area: i = 14 gives x = 10 + 98 % 90 = 18 and y = 10 + 42 = 52.
    if (slot != 12 && slot != 13) e["coords"] = {{"windowX", 10 + (i * 7) % 90}, {"windowY", 10 + (i * 3) % 50}};
    events.push_back(std::move(e));
  }
  // Events are 10 ms apart, so for 6,000 of them the duration is 60,000 and the last `timeMs` is
  // 59,990.
  const ordered_json request = {{"sessionId", "bench"},
                                {"windowRectStart", {{"x", 200}, {"y", 200}, {"width", 400}, {"height", 300}}},
                                {"windowLabel", "new"},
                                {"targetHwnd", 12582913},
                                {"targetPid", 41234},
                                {"durationMs", count * 10},
                                {"replayMode", "fixed"},
                                {"replayCount", 3},
                                {"events", std::move(events)}};
  // `request` must stay the first member of `args`: the read benchmarks take it by position, not
  // by name.
  return ordered_json{{"cmd", "start_recording_replay"}, {"args", {{"request", request}}}}.dump();
}

const std::string& message() {
  // Built on the first call and kept until the process ends, so all the benchmarks parse the same
  // bytes.
  static const std::string text = request_message(6000);
  return text;
}

void ParsePageMessage(benchmark::State& state) {
  for (auto _ : state) {
    auto call = velto::framework::gtk::parse_page_message(message());
    if (!call) state.SkipWithError(call.error().c_str());
    benchmark::DoNotOptimize(call);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message().size()));
}
BENCHMARK(ParsePageMessage)->Unit(benchmark::kMillisecond);

void ReadReplayRequest(benchmark::State& state) {
  auto call = velto::framework::gtk::parse_page_message(message());
  if (!call) return state.SkipWithError(call.error().c_str());
  // A reference into the tree that `call` owns, so `call` has to outlive the loop; each pass reads
  // this same tree again.
  const velto::json_record::Node& request = call->args.members.front().value;
  for (auto _ : state) {
    auto read = velto::json_record::read<velto::recording::RecordingReplayRequest>(request);
    if (!read) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(ReadReplayRequest)->Unit(benchmark::kMillisecond);

// As the command meets it: a tree just parsed, the read's memory new to the process.
void ReadReplayRequestOnce(benchmark::State& state) {
  for (auto _ : state) {
    // The parse only prepares the input, so it is kept off the clock.
    state.PauseTiming();
    auto call = velto::framework::gtk::parse_page_message(message());
    if (!call) return state.SkipWithError(call.error().c_str());
    state.ResumeTiming();
    auto read = velto::json_record::read<velto::recording::RecordingReplayRequest>(call->args.members.front().value);
    if (!read) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(read);
    // Both results are destroyed in the inner block while the clock is stopped; left to the end of
    // the loop body, their release would be timed.
    state.PauseTiming();
    { auto gone = std::move(call); auto also = std::move(read); }
    state.ResumeTiming();
  }
}
// One fixed iteration, since a later pass could be handed memory that an earlier one had freed.
BENCHMARK(ReadReplayRequestOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// What one log call and one trace log record cost the calling thread, against a plain buffered
// write (fwrite to a FILE*) of the same line. The log formats on the caller and queues; the disk
// is the writer thread's business, so the caller never waits for it. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "logger/log_events.h"
#include "logger/log_setup.h"
#include "trace/trace_log.h"

namespace {

namespace fs = std::filesystem;
using namespace velto;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "velto-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void log_call() { logger::log_click_stop(7, "user_stop", 1500); }

void trace_record() {
  trace::log_trace_event("5f0c8a9e-3d1b-4c55-9a57-2f7c1d0e8b11", 7, "runtime.step", trace::TraceSeverity::Info, "S2",
                         nlohmann::json{{"phase", "LocateTarget"},
                                        {"attempt", 2},
                                        {"score", 0.87},
                                        {"threshold", 0.75},
                                        {"candidates", {{{"x", 412}, {"y", 230}, {"score", 0.87}}}}});
}

// The exact line a call writes, read back from a log that the real writer filled.
std::string line_of(void (*call)()) {
  const fs::path dir = make_temp_dir();
  {
    auto state = logger::init_with_dir(dir);
    if (!state) std::abort();
    call();
  }
  std::string line;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    std::string next;
    while (std::getline(in, next)) line = next;
  }
  fs::remove_all(dir);
  return line + "\n";
}

std::size_t lines_in(const fs::path& dir) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) ++count;
  }
  return count;
}

void run_logged(benchmark::State& state, void (*call)()) {
  const fs::path dir = make_temp_dir();
  std::int64_t calls = 0;
  {
    auto log = logger::init_with_dir(dir);
    if (!log) {
      state.SkipWithError(log.error().c_str());
      return;
    }
    for (auto _ : state) {
      call();
    }
    calls = state.iterations();
  }
  // The app_start line is not one of the calls.
  state.counters["written_share"] = static_cast<double>(lines_in(dir) - 1) / static_cast<double>(calls);
  fs::remove_all(dir);
}

void run_fwrite(benchmark::State& state, const std::string& line) {
  const fs::path dir = make_temp_dir();
  std::FILE* file = std::fopen((dir / "baseline.jsonl").c_str(), "a");
  for (auto _ : state) {
    std::fwrite(line.data(), 1, line.size(), file);
  }
  std::fclose(file);
  fs::remove_all(dir);
}

void BM_LogCall(benchmark::State& state) { run_logged(state, log_call); }
void BM_FwriteLogCallLine(benchmark::State& state) { run_fwrite(state, line_of(log_call)); }
void BM_TraceLogRecord(benchmark::State& state) { run_logged(state, trace_record); }
void BM_FwriteTraceRecordLine(benchmark::State& state) { run_fwrite(state, line_of(trace_record)); }

BENCHMARK(BM_FwriteLogCallLine);
BENCHMARK(BM_LogCall);
BENCHMARK(BM_FwriteTraceRecordLine);
BENCHMARK(BM_TraceLogRecord);

// Keeps each benchmark's time per iteration so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        ns_per_iteration[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns_per_iteration;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.ns_per_iteration;
  auto ratio = [&](const char* name, const char* baseline) {
    if (t.contains(name) && t.contains(baseline)) {
      std::printf("%s / %s = %.2f\n", name, baseline, t.at(name) / t.at(baseline));
    }
  };
  ratio("BM_LogCall", "BM_FwriteLogCallLine");
  ratio("BM_TraceLogRecord", "BM_FwriteTraceRecordLine");
  benchmark::Shutdown();
  return 0;
}

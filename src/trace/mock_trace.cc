/*
 * Checks the command line for the switch and, on request, sends eight hard-coded records through
 * `log_trace_event`. Logging has to be set up first, then two random ids are drawn; a failure in
 * any of these steps returns its text before a record is written. The records share one session
 * id, one run id and one agent run id.
 */
#include "trace/mock_trace.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "logger/log_setup.h"
#include "trace/trace_log.h"
#include "trace/uuid_v4.h"

namespace velto::trace {

bool mock_trace_requested(std::span<char* const> args) {
  for (const char* arg : args) {
    if (arg != nullptr && std::string_view(arg) == kTraceMockSwitch) {
      return true;
    }
  }
  return false;
}

// Wrapping comes first because a key can only be set on an object: 5 becomes {"value": 5} and then
// gains the id. An "agent_run_uid" already in the payload is overwritten.
nlohmann::json with_agent_run_uid(nlohmann::json payload, std::string_view agent_run_uid) {
  nlohmann::json object = wrap_payload(std::move(payload));
  object["agent_run_uid"] = agent_run_uid;
  return object;
}

std::expected<void, std::string> run_mock_trace() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    return std::unexpected("failed to resolve current dir: " + ec.message());
  }
  auto log_state = logger::init_with_dir(cwd / "logs");
  if (!log_state) {
    return std::unexpected(log_state.error());
  }
  auto session_id = random_uuid_v4();
  if (!session_id) {
    return std::unexpected(session_id.error());
  }
  auto agent_run_uid = random_uuid_v4();
  if (!agent_run_uid) {
    return std::unexpected(agent_run_uid.error());
  }
  // Shared by every call in the process, so a second call gets run id 2; a new process starts at 1
  // again.
  static std::atomic<std::uint64_t> next_run_id{1};
  const std::uint64_t run_id = next_run_id.fetch_add(1);

  using nlohmann::json;
  const std::optional<std::string> none;
  const std::optional<std::string> step("S1");
  struct Record {
    const char* event;
    // A reference, so `none` and `step` must outlive the records array.
    const std::optional<std::string>& step_id;
    json payload;
  };
  // Braces whose elements are all pairs starting with a string become JSON objects; the four
  // capability names do not fit that shape and become an array.
  const Record records[] = {
      {"agent.session_start", none,
       {{"agent_version", "mock-0.2"}, {"capabilities", {"planner", "tool", "perception", "runtime"}}}},
      {"agent.plan_created", none, {{"plan_hash", "mock-plan-1"}, {"goal", "verify trace pipeline"}, {"step_count", 1}}},
      {"agent.plan_validated", none, {{"passed", true}, {"reason", "ok"}}},
      {"agent.step_start", step, {{"title", "mock step"}, {"tool", "mock_tool"}}},
      {"tool.invoke", step, {{"tool", "mock_tool"}, {"args", {{"target", "mock_target"}, {"mode", "dry_run"}}}}},
      {"tool.result", step, {{"tool", "mock_tool"}, {"success", true}, {"latency_ms", 12}}},
      {"agent.step_end", step, {{"status", "ok"}}},
      {"agent.session_end", none, {{"status", "completed"}}},
  };
  for (const Record& record : records) {
    log_trace_event(*session_id, run_id, record.event, TraceSeverity::Info, record.step_id,
                    with_agent_run_uid(record.payload, *agent_run_uid));
  }
  // Dropping the state (on return) writes every queued line before the program ends.
  return {};
}

}  // namespace velto::trace

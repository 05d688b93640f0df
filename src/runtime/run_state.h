// What every step of one run shares: the task (read only), the environment, where records go, the
// run's step list, whether it announced a click, and the handles its tool calls are given: the
// captures of the current look at the screen and the templates the run keeps decoded. The run loop
// owns it; steps append to its list.
#pragma once

#include <utility>

#include "matcher/reused_files.h"
#include "runtime/run_environment.h"
#include "runtime/run_trace.h"
#include "runtime/runtime_task.h"

namespace velto::runtime {

struct Run {
  Run(const RuntimeTask& task, const RunEnvironment& env, framework::EventEmitter* app)
      : task(task), env(env), trace(task, app) {}

  const RuntimeTask& task;
  const RunEnvironment& env;
  RunTrace trace;
  StepList steps;
  bool clicks_announced = false;  // a "click_fx" was sent
  // Where the tool calls keep the captures they take and read them from; none: they are files.
  screen::LookCaptures* captures = nullptr;
  // The templates the run's searches keep decoded; none: each search decodes them.
  matcher::ReuseDecodedFiles* decoded_templates = nullptr;
};

// While one lives, the run's tool calls keep their captures in `captures` and read them there.
class CapturesInUse {
 public:
  CapturesInUse(Run& run, screen::LookCaptures& captures) : run_(run), outer_(std::exchange(run.captures, &captures)) {}
  ~CapturesInUse() { run_.captures = outer_; }
  CapturesInUse(const CapturesInUse&) = delete;
  CapturesInUse& operator=(const CapturesInUse&) = delete;

 private:
  Run& run_;
  screen::LookCaptures* outer_;
};

// A registry of the run's tools for one call, given the run's handles.
inline tools::ToolRegistry tool_registry(const Run& run) {
  auto registry = run.env.make_registry(run.task.session_id, run.task.run_id);
  registry.set_captures(run.captures);
  registry.set_decoded_templates(run.decoded_templates);
  return registry;
}

}  // namespace velto::runtime

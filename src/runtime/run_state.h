// What every step of one run shares: the task (read only), the environment, where records go and
// the run's step list. The run loop owns it; steps append to its list.
#pragma once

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
};

}  // namespace velto::runtime

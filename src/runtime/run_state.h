// What every step of one run shares: the task (read only), the environment, where records go, the
// run's step list and whether it announced a click. The run loop owns it; steps append to its list.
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
  bool clicks_announced = false;  // a "click_fx" was sent
};

}  // namespace velto::runtime

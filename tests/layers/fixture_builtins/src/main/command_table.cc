#include "runtime/steps.h"
#include "tools/builtins/build_registry.h"

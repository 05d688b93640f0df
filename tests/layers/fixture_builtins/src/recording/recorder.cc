#include "tools/builtins/build_registry.h"

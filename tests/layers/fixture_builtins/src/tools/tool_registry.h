#pragma once
#include "tools/builtins/read_screen/read_screen_tool.h"

# The layer order of src/, top to bottom: a module includes and links only modules on lower lines.
# check_layers.cmake enforces it on the sources; check_layer_docs.cmake checks that
# docs/ARCHITECTURE.md draws and states the same order.
set(levels
  "main"
  "runtime recording updater feedback"
  "tools"
  "picker hotkey_actions"
  "click_controller"
  "config"
  "hotkey"
  "trace"
  "framework screen window_guard"
  "json_record platform matcher http"
  "logger"
  "files url")

# rank_<module>: 0 for the bottom line, one more for each line above it.
list(LENGTH levels level_count)
set(rank ${level_count})
foreach(level IN LISTS levels)
  math(EXPR rank "${rank} - 1")
  string(REPLACE " " ";" names "${level}")
  foreach(name IN LISTS names)
    set(rank_${name} ${rank})
    list(APPEND ordered_modules ${name})
  endforeach()
endforeach()

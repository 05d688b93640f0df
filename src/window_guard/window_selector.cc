/*
 * Maps the selector to and from JSON through one schema, built on the first call and shared by
 * later ones.
 */
#include "window_guard/window_selector.h"

namespace velto::window_guard {

const json_record::Schema<WindowGuardSpec>& describe(json_record::Tag<WindowGuardSpec>) {
  using W = WindowGuardSpec;
  // The chain order sets the order of the keys. The key strings are the stored format: renaming a
  // member is harmless, changing a key is not.
  static const auto schema = json_record::Schema<W>("WindowGuardSpec")
                                 .optional("hwnd", &W::hwnd).omit_empty()
                                 .optional("pid", &W::pid).omit_empty()
                                 .required("exe", &W::exe)
                                 .defaulted("class", &W::class_name, std::nullopt).omit_empty()
                                 .defaulted("title", &W::title, std::nullopt).omit_empty()
                                 .defaulted("cacheHwnd", &W::cache_hwnd, std::nullopt).omit_empty()
                                 .defaulted("cachePid", &W::cache_pid, std::nullopt).omit_empty();
  return schema;
}

}  // namespace velto::window_guard

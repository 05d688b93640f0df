// The text rules of selector matching: executable file names, the case-insensitive filters with
// Unicode case folding, and the bounded reads of class and title.
#include "window_guard/selector_text.h"

#include <gtest/gtest.h>

#include "window_guard/selector_debug_text.h"

namespace velto::window_guard {
namespace {

TEST(SelectorTextTest, ExeBasenameTakesTheLastComponentOfEitherSeparator) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:/Apps/Tool.exe", "Tool.exe"},
      {"D:\\other\\tool.EXE", "tool.EXE"},
      {"/usr/bin/xclock", "xclock"},
      {"mixed/dir\\name.exe", "name.exe"},
      {"bare.exe", "bare.exe"},
      {"", ""},
      {"C:\\Apps\\", ""},   // ends in a separator
      {"/opt/app/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(exe_basename(c.path), c.expected) << c.path;
}

TEST(SelectorTextTest, FiltersMatchSubstringsIgnoringUnicodeCase) {
  struct Case {
    std::optional<std::string> filter;
    const char* text;
    bool matches;
    const char* why;
  } cases[] = {
      {std::nullopt, "anything", true, "an absent filter matches"},
      {std::nullopt, "", true, "an absent filter matches empty text too"},
      {"", "anything", false, "an empty filter matches nothing"},
      {"", "", false, "not even empty text"},
      {"note", "Untitled - Notepad", true, "substring, case ignored"},
      {"NOTEPAD", "untitled - notepad", true, "upper-case filter"},
      {"pad -", "Untitled - Notepad", false, "order matters"},
      {"ÄRGER", "großer ärger", true, "Latin-1 letters fold"},
      {"ЖУРНАЛ", "мой журнал", true, "Cyrillic folds, not only A to Z"},
      {"ΣΟΦΊΑ", "σοφία", true, "Greek with accent folds"},
      {"设置", "系统设置", true, "scripts without case still match"},
      {"xyz", "abc", false, "no match"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_matches(c.filter, c.text), c.matches) << c.why;
}

TEST(SelectorTextTest, LowerCasingReplacesInvalidUtf8) {
  EXPECT_EQ(unicode_lower("TOOL.EXE"), "tool.exe");
  EXPECT_EQ(unicode_lower("A\xff" "B"), "a\xEF\xBF\xBD" "b");
}

TEST(SelectorTextTest, TruncationCountsUtf16UnitsAndKeepsCharactersWhole) {
  EXPECT_EQ(truncate_utf16_units("abcdef", 4), "abcd");
  EXPECT_EQ(truncate_utf16_units("ab", 255), "ab");
  // "é" is one unit, "😀" two: a character that does not fit whole is dropped.
  EXPECT_EQ(truncate_utf16_units("é😀x", 2), "é");
  EXPECT_EQ(truncate_utf16_units("é😀x", 3), "é😀");
  std::string long_title(300, 'a');
  EXPECT_EQ(truncate_utf16_units(long_title, 255).size(), 255u);
}

TEST(SelectorTextTest, StrictUtf8CheckRefusesMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("Tëst ✓ 😀 \xEF\xBF\xBD"));  // a genuine U+FFFD is fine
  EXPECT_FALSE(is_valid_utf8("bad \xff byte"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(is_valid_utf8("cut \xE2\x9C"));      // truncated sequence
}

TEST(SelectorTextTest, DiagnosticTextNamesEveryFieldInOrder) {
  window_guard::WindowGuardSpec only_exe{.exe = "C:\\Apps\\Tool.exe"};
  EXPECT_EQ(debug_text(only_exe),
            "WindowGuardSpec { hwnd: None, pid: None, exe: \"C:\\\\Apps\\\\Tool.exe\", class: None, title: None, "
            "cache_hwnd: None, cache_pid: None }");
  window_guard::WindowGuardSpec full{.hwnd = 132456, .pid = 4242, .exe = "", .class_name = "Cls",
                               .title = "say \"hi\"\n\x1b", .cache_hwnd = 1, .cache_pid = 2};
  EXPECT_EQ(debug_text(std::optional(full)),
            "Some(WindowGuardSpec { hwnd: Some(132456), pid: Some(4242), exe: \"\", class: Some(\"Cls\"), "
            "title: Some(\"say \\\"hi\\\"\\n\\u{1b}\"), cache_hwnd: Some(1), cache_pid: Some(2) })");
  EXPECT_EQ(debug_text(std::optional<window_guard::WindowGuardSpec>()), "None");
}

}  // namespace
}  // namespace velto::window_guard

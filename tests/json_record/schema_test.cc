// Reading records through their field tables: both forms, defaults, null, repeated keys and the
// exact error texts, from text (with positions) and from parsed values (without).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json_record/record.h"

namespace velto::json_record {
namespace {

// Reads small records from JSON and compares the results, or the exact error texts, with fixed
// expectations. Each `describe(Tag<T>)` overload returns the table for one type: a list of names
// for an enumeration, a list of fields for a struct. `read_text` and `read_value` work from that
// table, and the table's order also sets the array form and the order of written keys. A result is
// tested for success before its value or its `error()` is used. The tests share the function-local
// static tables and one counter, `language_calls`.
enum class Theme : std::uint8_t { light, dark, system };
// Names pair with enumerators by position, so "dark" must stay second while `Theme::dark` is 1.
// The same order shows up in the error text "expected one of `light`, `dark`, `system`".
const EnumNames& describe(Tag<Theme>) {
  static const EnumNames names{"light", "dark", "system"};
  return names;
}

enum class Language : std::uint8_t { zh_cn, en_us };
// With two names the error says "expected `zh-CN` or `en-US`", without the "one of" that three
// names get. The hyphens make these names impossible as C++ identifiers, so the table is the link
// between the two spellings.
const EnumNames& describe(Tag<Language>) {
  static const EnumNames names{"zh-CN", "en-US"};
  return names;
}

// The defaulted comparison lets a whole record be checked with one EXPECT_EQ.
struct Rect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};
// The name given to the table, not the C++ type name, is what errors print: "expected struct
// CaptureRect with 4 elements".
const Schema<Rect>& describe(Tag<Rect>) {
  // The table must be static because a reference to it is returned. It is built on the first call
  // and shared by later ones.
  static const auto schema = Schema<Rect>("CaptureRect")
                                 .required("x", &Rect::x)
                                 .required("y", &Rect::y)
                                 .required("w", &Rect::w)
                                 .required("h", &Rect::h);
  return schema;
}

// Has its one required field in the middle: two optional fields come before `exe` and two
// defaulted ones after it. An array therefore needs at least three elements, while an object needs
// the key "exe" alone.
struct Selector {
  std::optional<std::uint64_t> hwnd;
  std::optional<std::uint32_t> pid;
  std::string exe;
  std::optional<std::string> class_name;
  std::optional<std::string> title;
  bool operator==(const Selector&) const = default;
};
const Schema<Selector>& describe(Tag<Selector>) {
  // `omit_empty()` applies to the field added just before it. A none in such a field is left out
  // when writing instead of becoming null. The key "class" is a C++ keyword, so the member behind
  // it has to be called something else.
  static const auto schema = Schema<Selector>("WindowGuardSpec")
                                 .optional("hwnd", &Selector::hwnd).omit_empty()
                                 .optional("pid", &Selector::pid).omit_empty()
                                 .required("exe", &Selector::exe)
                                 .defaulted("class", &Selector::class_name, std::nullopt).omit_empty()
                                 .defaulted("title", &Selector::title, std::nullopt).omit_empty();
  return schema;
}

// These initial values repeat the defaults of the table. A record without "gate" gets `Gate{}`,
// while a gate given in part, such as `[false, 30]`, takes 0.2 from the table, so both places must
// agree or the two inputs would read differently.
struct Gate {
  bool enabled = true;
  float max_hue_delta = 20.0f;
  float min_saturation = 0.2f;
  bool operator==(const Gate&) const = default;
};
const Schema<Gate>& describe(Tag<Gate>) {
  // `finite()` turns a number that overflows float into an error. 1e39 is above the float maximum
  // of about 3.4e38, so it is refused for "maxHueDelta", while `scale` in `Settings`, which lacks
  // the call, takes it as infinity.
  static const auto schema = Schema<Gate>("Gate")
                                 .defaulted("enabled", &Gate::enabled, true)
                                 .defaulted("maxHueDelta", &Gate::max_hue_delta, 20.0f).finite()
                                 .defaulted("minSaturation", &Gate::min_saturation, 0.2f).finite();
  return schema;
}

// Sits at namespace scope so that the captureless lambda in the `Settings` table can raise it. A
// test that checks the count must set it to 0 first.
int language_calls = 0;

// Some initial values differ from the table: `language` starts as `en_us` and `stages` starts
// empty, but the table gives `zh_cn` and one entry. Reading `{"intervalMs": 100}` and finding
// `zh_cn` thus shows that the table's default was applied and not the member's initial value left
// in place.
struct Settings {
  std::uint64_t interval_ms = 0;
  Theme theme = Theme::light;
  std::optional<std::uint64_t> max_duration_ms;
  float threshold = 0.75f;
  std::vector<std::string> stages;
  std::optional<std::uint64_t> tracking_max_ms;
  Gate gate;
  std::optional<Rect> rect;
  nlohmann::json params;
  Language language = Language::en_us;
  std::int32_t radius = 180;
  std::optional<float> scale;
};
// The number and order of the fields matter to the tests: errors speak of "12 elements", and array
// cases rely on `maxDurationMs` being the third field and having no default. Adding or moving a
// field means updating those texts. The default of "language" is a function and the others are
// fixed values.
const Schema<Settings>& describe(Tag<Settings>) {
  static const auto schema =
      Schema<Settings>("Settings")
          .required("intervalMs", &Settings::interval_ms)
          .defaulted("theme", &Settings::theme, Theme::light)
          .optional("maxDurationMs", &Settings::max_duration_ms)
          .defaulted("threshold", &Settings::threshold, 0.75f)
          .defaulted("stages", &Settings::stages, std::vector<std::string>{"lower_threshold"})
          .defaulted("trackingMaxMs", &Settings::tracking_max_ms, std::nullopt).omit_empty()
          .defaulted("gate", &Settings::gate, Gate{})
          .defaulted("rect", &Settings::rect, std::nullopt).omit_empty()
          .defaulted("params", &Settings::params, nlohmann::json())
          .defaulted("language", &Settings::language, [] { ++language_calls; return Language::zh_cn; })
          .defaulted("radius", &Settings::radius, 180)
          .defaulted("scale", &Settings::scale, std::nullopt).omit_empty();
  return schema;
}

// Shows what each member type can tell apart: the plain optional reads a missing key and a null
// alike as none, while `Tristate` keeps them separate as unchanged and cleared.
struct Partial {
  std::optional<std::uint64_t> interval_ms;
  Tristate<std::uint64_t> max_duration_ms;
};
// Neither field has a default, so an object may leave out both but an array must have both
// elements.
const Schema<Partial>& describe(Tag<Partial>) {
  static const auto schema = Schema<Partial>("PartialBehaviorConfig")
                                 .optional("intervalMs", &Partial::interval_ms)
                                 .optional("maxDurationMs", &Partial::max_duration_ms);
  return schema;
}

// One bad input and its messages. The JSON must be well formed, since `expect_errors` also runs it
// through the JSON library's parser, which throws on a syntax fault.
struct ErrorCase {
  const char* what;
  std::string json;
  std::string text_error;   // reading the JSON as text
  // Needs its own text only where the two readers word the failure differently, as for surplus
  // elements.
  std::string value_error;  // reading the same JSON as a parsed value ("" = same message without position)
};

// Reads `json` both ways and checks both messages.
template <class T>
void expect_errors(const ErrorCase& c) {
  // A failing ASSERT returns from this helper alone, so the calling loop still goes on to the next
  // case.
  auto from_text = read_text<T>(c.json);
  ASSERT_FALSE(from_text) << c.what;
  EXPECT_EQ(from_text.error().text(), c.text_error) << c.what;

  auto from_value = read_value<T>(nlohmann::json::parse(c.json));
  ASSERT_FALSE(from_value) << c.what;
  std::string expected = c.value_error;
  if (expected.empty()) expected = c.text_error.substr(0, c.text_error.rfind(" at line "));
  EXPECT_EQ(from_value.error().text(), expected) << c.what;
  // Line numbers in text start at 1, so 0 marks an error without a position.
  EXPECT_EQ(from_value.error().line, 0u) << c.what;
}

TEST(SchemaTest, ReadsTheObjectFormWithDefaults) {
  // Other tests read `Settings` too and may have run earlier in the same process, so the count
  // must start afresh for the check for 1 below.
  language_calls = 0;
  auto settings = read_text<Settings>(R"({"intervalMs": 100})");
  // The message after `<<` is evaluated only when the assertion fails, so `error()` is not asked
  // for on a successful result.
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->interval_ms, 100u);
  EXPECT_EQ(settings->theme, Theme::light);
  // A missing key is no error for a field added with `optional`, even though it has no default: it
  // reads as none.
  EXPECT_FALSE(settings->max_duration_ms);
  EXPECT_EQ(settings->threshold, 0.75f);
  EXPECT_EQ(settings->stages, std::vector<std::string>{"lower_threshold"});
  EXPECT_EQ(settings->gate, Gate{});
  EXPECT_TRUE(settings->params.is_null());
  EXPECT_EQ(settings->language, Language::zh_cn);
  EXPECT_EQ(language_calls, 1);  // a default given as a function is worked out at reading time
}

TEST(SchemaTest, ReadsTheArrayFormInDeclarationOrder) {
  auto rect = read_text<Rect>("[10, 20, 30, 40]");
  ASSERT_TRUE(rect) << rect.error().text();
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*rect, (Rect{10, 20, 30, 40}));

  // Trailing defaulted fields may be left off; an optional field without default may not.
  auto settings = read_value<Settings>(nlohmann::json::parse(R"([100, "dark", null])"));
  // Three elements are enough here because the third, `maxDurationMs`, is the last field without a
  // default. The other nine are filled from the table.
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->theme, Theme::dark);
  EXPECT_EQ(settings->radius, 180);

  // Null holds the place of `hwnd`, since an array can skip an element only at its end. "class"
  // and "title" are left off and become none.
  auto selector = read_text<Selector>(R"([null, 7, "a.exe"])");
  ASSERT_TRUE(selector) << selector.error().text();
  EXPECT_EQ(*selector, (Selector{std::nullopt, 7u, "a.exe", std::nullopt, std::nullopt}));

  // The integer 30 is accepted for a float field, and the missing third element becomes 0.2.
  auto gate = read_text<Gate>("[false, 30]");
  ASSERT_TRUE(gate);
  EXPECT_EQ(*gate, (Gate{false, 30.0f, 0.2f}));
}

TEST(SchemaTest, SkipsKeysThatNameNoFieldAndDropsThemOnRewrite) {
  // The unknown key holds nested objects and arrays, so the reader has to skip a whole value of
  // any depth before it finds the closing brace.
  auto rect = read_text<Rect>(R"({"x": 10, "y": 20, "w": 30, "h": 40, "imageRef": {"deep": [1, {"a": null}]}})");
  ASSERT_TRUE(rect) << rect.error().text();
  EXPECT_EQ(to_text(*rect), R"({"x":10,"y":20,"w":30,"h":40})");

  // A key in another letter case is such a key: the field takes its default.
  auto settings = read_text<Settings>(R"({"intervalMs": 1, "Theme": "dark", "fontSize": 12})");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->theme, Theme::light);
  // Nothing of an unknown key is kept in the record, so reading and rewriting a file loses it.
  EXPECT_EQ(to_text(*settings).find("fontSize"), std::string::npos);
}

TEST(SchemaTest, TreatsNullAsNoneOnlyForOptionalFields) {
  // Covers null for a field added with `optional` and for two with a default of none. Null for a
  // number or a list that is not optional is an error, as the error cases show.
  auto settings = read_text<Settings>(R"({"intervalMs": 1, "maxDurationMs": null, "rect": null, "scale": null})");
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_FALSE(settings->max_duration_ms);
  EXPECT_FALSE(settings->rect);

  // The parsed form follows the same rules: "junk" is skipped, and the null "pid" reads as none.
  auto selector = read_value<Selector>(nlohmann::json{{"exe", "a"}, {"pid", nullptr}, {"junk", 1}});
  ASSERT_TRUE(selector);
  EXPECT_FALSE(selector->pid);
}

TEST(SchemaTest, ReportsObjectErrorsWithTheReadersWording) {
  // Columns count from 1 and name the last character read. In `{"intervalMs": "abc"}` the value
  // fills columns 16 to 20, so the error is at 20; a map or sequence is reported at 15, just
  // before its opening bracket. A missing key is noticed at the closing brace. "Invalid type"
  // means the wrong kind of value, "invalid value" the right kind out of range, such as -1 for
  // u64. 18446744073709551616 is one above the u64 maximum and is therefore reported as a floating
  // point number.
  const ErrorCase cases[] = {
      {"required key missing", R"({})", "missing field `intervalMs` at line 1 column 2", ""},
      {"missing key reported after the object", "{\n  \"theme\": \"dark\"\n}", "missing field `intervalMs` at line 3 column 1", ""},
      {"string for an integer", R"({"intervalMs": "abc"})", "invalid type: string \"abc\", expected u64 at line 1 column 20", ""},
      {"fraction for an integer", R"({"intervalMs": 1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 18", ""},
      {"whole float for an integer", R"({"intervalMs": 100.0})", "invalid type: floating point `100.0`, expected u64 at line 1 column 20", ""},
      {"exponent for an integer", R"({"intervalMs": 1e2})", "invalid type: floating point `100.0`, expected u64 at line 1 column 18", ""},
      {"integer beyond 64 bits", R"({"intervalMs": 18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 35", ""},
      {"negative for unsigned", R"({"intervalMs": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 17", ""},
      {"null for a required value", R"({"intervalMs": null})", "invalid type: null, expected u64 at line 1 column 19", ""},
      {"boolean", R"({"intervalMs": true})", "invalid type: boolean `true`, expected u64 at line 1 column 19", ""},
      {"map", R"({"intervalMs": {}})", "invalid type: map, expected u64 at line 1 column 15", ""},
      {"sequence", R"({"intervalMs": []})", "invalid type: sequence, expected u64 at line 1 column 15", ""},
      {"unknown enumeration name", R"({"intervalMs": 1, "theme": "Dark"})", "unknown variant `Dark`, expected one of `light`, `dark`, `system` at line 1 column 33", ""},
      {"unknown among two names", R"({"intervalMs": 1, "language": "zh_CN"})", "unknown variant `zh_CN`, expected `zh-CN` or `en-US` at line 1 column 37", ""},
      {"beyond signed 32 bits", R"({"intervalMs": 1, "radius": 2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 38", ""},
      {"null list", R"({"intervalMs": 1, "stages": null})", "invalid type: null, expected a sequence at line 1 column 32", ""},
      {"number in a list of texts", R"({"intervalMs": 1, "stages": ["a", 2]})", "invalid type: integer `2`, expected a string at line 1 column 35", ""},
      {"nested record field", R"({"intervalMs": 1, "gate": {"enabled": 1}})", "invalid type: integer `1`, expected a boolean at line 1 column 39", ""},
      {"nested record of the wrong type", R"({"intervalMs": 1, "gate": "x"})", "invalid type: string \"x\", expected struct Gate at line 1 column 29", ""},
      {"float beyond the float range", R"({"intervalMs": 1, "gate": {"maxHueDelta": 1e39}})", "invalid value: floating point `1e39`, expected a finite number at line 1 column 46", ""},
      {"record of the wrong type", R"("abc")", "invalid type: string \"abc\", expected struct Settings at line 1 column 5", ""},
  };
  for (const auto& c : cases) expect_errors<Settings>(c);
}

TEST(SchemaTest, ReportsArrayErrorsWithTheReadersWording) {
  // The length in a "too short" error is the index of the first missing element that has no
  // default, not the size of the array. For "[1]" the second field has a default and the third has
  // none, so the text says 2. For surplus elements the text reader stops at the first one too
  // many, at column 69, while the value reader reports the full size of 13.
  const ErrorCase cases[] = {
      {"short array names the first missing needed element", "[1]", "invalid length 2, expected struct Settings with 12 elements at line 1 column 3", ""},
      {"empty array", "[]", "invalid length 0, expected struct Settings with 12 elements at line 1 column 2", ""},
      {"surplus element", R"([1, "light", null, 0.5, [], null, {}, null, null, "en-US", 1, null, 99])",
       "trailing characters at line 1 column 69", "invalid length 13, expected fewer elements in array"},
      {"nested short array", R"({"intervalMs": 1, "rect": [1, 2, 3]})", "invalid length 3, expected struct CaptureRect with 4 elements at line 1 column 35", ""},
      {"nested surplus element", R"({"intervalMs": 1, "rect": [1, 2, 3, 4, 5]})", "trailing characters at line 1 column 40",
       "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) expect_errors<Settings>(c);

  // Two elements fill `hwnd` and `pid`, so index 2, `exe`, is the first one missing. An empty
  // "exe" is a valid value: the cases that use it fail on another field.
  const ErrorCase selector_cases[] = {
      {"exe missing", R"({"hwnd": 1, "pid": 2, "class": "c", "title": "t"})", "missing field `exe` at line 1 column 49", ""},
      {"two elements", R"([1, 2])", "invalid length 2, expected struct WindowGuardSpec with 5 elements at line 1 column 6", ""},
      {"pid beyond 32 bits", R"({"exe": "", "pid": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 29", ""},
      {"negative handle", R"({"exe": "", "hwnd": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 22", ""},
  };
  for (const auto& c : selector_cases) expect_errors<Selector>(c);
}

TEST(SchemaTest, RejectsAKeyGivenTwiceInText) {
  // Both inputs fail at column 30, the closing quote of the second key, before its value is read.
  // Whether the two values are equal therefore makes no difference. This is tested on text only,
  // because a parsed object holds one value per key.
  for (const char* json : {R"({"intervalMs": 1, "intervalMs": 1})", R"({"intervalMs": 1, "intervalMs": 2})"}) {
    auto settings = read_text<Settings>(json);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().text(), "duplicate field `intervalMs` at line 1 column 30");
  }
  // The first value is null and leaves the field none, yet the key counts as seen. Seen keys must
  // be tracked apart from the field's value.
  auto nested = read_text<Settings>(R"({"intervalMs": 1, "maxDurationMs": null, "maxDurationMs": 5})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "duplicate field `maxDurationMs`");
}

TEST(SchemaTest, FindsFieldsWhateverTheOrderOfTheKeys) {
  // A case without a rect expects the error text instead.
  struct Case {
    const char* json;
    std::optional<Rect> rect;
    const char* error;
  } cases[] = {
      {R"({"x": 1, "y": 2, "w": 3, "h": 4})", Rect{1, 2, 3, 4}, ""},
      {R"({"h": 4, "w": 3, "y": 2, "x": 1})", Rect{1, 2, 3, 4}, ""},
      {R"({"w": 3, "q": 0, "x": 1, "h": 4, "z": 9, "y": 2})", Rect{1, 2, 3, 4}, ""},
      {R"({"y": 2, "x": 1, "y": 3, "w": 3, "h": 4})", std::nullopt, "duplicate field `y` at line 1 column 20"},
      {R"({"h": 4, "x": 1, "w": 3, "h": 4})", std::nullopt, "duplicate field `h` at line 1 column 28"},
      {R"({"h": 4, "x": 1, "w": 3})", std::nullopt, "missing field `y` at line 1 column 24"},
  };
  // The orders tried are declared, reversed, and mixed with unknown keys. The failing ones repeat
  // a key after others have come between, or leave one out, so a reader that expects keys in table
  // order must still find, and mark as seen, fields that come out of turn.
  for (const auto& c : cases) {
    auto rect = read_text<Rect>(c.json);
    if (c.rect) {
      ASSERT_TRUE(rect) << c.json << ": " << rect.error().text();
      EXPECT_EQ(*rect, *c.rect) << c.json;
    } else {
      ASSERT_FALSE(rect) << c.json;
      EXPECT_EQ(rect.error().text(), c.error) << c.json;
    }
  }
}

// Has 70 fields, more than a 64-bit word has bits. If seen fields were marked in one such word,
// f66 could be confused with f2, as 66 - 64 = 2.
struct Wide {
  std::int32_t f0 = 0;
  std::int32_t f1 = 0;
  std::int32_t f2 = 0;
  std::int32_t f3 = 0;
  std::int32_t f4 = 0;
  std::int32_t f5 = 0;
  std::int32_t f6 = 0;
  std::int32_t f7 = 0;
  std::int32_t f8 = 0;
  std::int32_t f9 = 0;
  std::int32_t f10 = 0;
  std::int32_t f11 = 0;
  std::int32_t f12 = 0;
  std::int32_t f13 = 0;
  std::int32_t f14 = 0;
  std::int32_t f15 = 0;
  std::int32_t f16 = 0;
  std::int32_t f17 = 0;
  std::int32_t f18 = 0;
  std::int32_t f19 = 0;
  std::int32_t f20 = 0;
  std::int32_t f21 = 0;
  std::int32_t f22 = 0;
  std::int32_t f23 = 0;
  std::int32_t f24 = 0;
  std::int32_t f25 = 0;
  std::int32_t f26 = 0;
  std::int32_t f27 = 0;
  std::int32_t f28 = 0;
  std::int32_t f29 = 0;
  std::int32_t f30 = 0;
  std::int32_t f31 = 0;
  std::int32_t f32 = 0;
  std::int32_t f33 = 0;
  std::int32_t f34 = 0;
  std::int32_t f35 = 0;
  std::int32_t f36 = 0;
  std::int32_t f37 = 0;
  std::int32_t f38 = 0;
  std::int32_t f39 = 0;
  std::int32_t f40 = 0;
  std::int32_t f41 = 0;
  std::int32_t f42 = 0;
  std::int32_t f43 = 0;
  std::int32_t f44 = 0;
  std::int32_t f45 = 0;
  std::int32_t f46 = 0;
  std::int32_t f47 = 0;
  std::int32_t f48 = 0;
  std::int32_t f49 = 0;
  std::int32_t f50 = 0;
  std::int32_t f51 = 0;
  std::int32_t f52 = 0;
  std::int32_t f53 = 0;
  std::int32_t f54 = 0;
  std::int32_t f55 = 0;
  std::int32_t f56 = 0;
  std::int32_t f57 = 0;
  std::int32_t f58 = 0;
  std::int32_t f59 = 0;
  std::int32_t f60 = 0;
  std::int32_t f61 = 0;
  std::int32_t f62 = 0;
  std::int32_t f63 = 0;
  std::int32_t f64 = 0;
  std::int32_t f65 = 0;
  std::int32_t f66 = 0;
  std::int32_t f67 = 0;
  std::int32_t f68 = 0;
  std::int32_t f69 = 0;
};
const Schema<Wide>& describe(Tag<Wide>) {
  // The table is filled by separate statements inside a lambda that runs once, when the static is
  // set up. Each call changes the local table, so the returned reference can be dropped. The order
  // of the calls is the declaration order that the "first missing field" check relies on.
  static const auto schema = [] {
    Schema<Wide> schema("Wide");
    schema.required("f0", &Wide::f0);
    schema.required("f1", &Wide::f1);
    schema.required("f2", &Wide::f2);
    schema.required("f3", &Wide::f3);
    schema.required("f4", &Wide::f4);
    schema.required("f5", &Wide::f5);
    schema.required("f6", &Wide::f6);
    schema.required("f7", &Wide::f7);
    schema.required("f8", &Wide::f8);
    schema.required("f9", &Wide::f9);
    schema.required("f10", &Wide::f10);
    schema.required("f11", &Wide::f11);
    schema.required("f12", &Wide::f12);
    schema.required("f13", &Wide::f13);
    schema.required("f14", &Wide::f14);
    schema.required("f15", &Wide::f15);
    schema.required("f16", &Wide::f16);
    schema.required("f17", &Wide::f17);
    schema.required("f18", &Wide::f18);
    schema.required("f19", &Wide::f19);
    schema.required("f20", &Wide::f20);
    schema.required("f21", &Wide::f21);
    schema.required("f22", &Wide::f22);
    schema.required("f23", &Wide::f23);
    schema.required("f24", &Wide::f24);
    schema.required("f25", &Wide::f25);
    schema.required("f26", &Wide::f26);
    schema.required("f27", &Wide::f27);
    schema.required("f28", &Wide::f28);
    schema.required("f29", &Wide::f29);
    schema.required("f30", &Wide::f30);
    schema.required("f31", &Wide::f31);
    schema.required("f32", &Wide::f32);
    schema.required("f33", &Wide::f33);
    schema.required("f34", &Wide::f34);
    schema.required("f35", &Wide::f35);
    schema.required("f36", &Wide::f36);
    schema.required("f37", &Wide::f37);
    schema.required("f38", &Wide::f38);
    schema.required("f39", &Wide::f39);
    schema.required("f40", &Wide::f40);
    schema.required("f41", &Wide::f41);
    schema.required("f42", &Wide::f42);
    schema.required("f43", &Wide::f43);
    schema.required("f44", &Wide::f44);
    schema.required("f45", &Wide::f45);
    schema.required("f46", &Wide::f46);
    schema.required("f47", &Wide::f47);
    schema.required("f48", &Wide::f48);
    schema.required("f49", &Wide::f49);
    schema.required("f50", &Wide::f50);
    schema.required("f51", &Wide::f51);
    schema.required("f52", &Wide::f52);
    schema.required("f53", &Wide::f53);
    schema.required("f54", &Wide::f54);
    schema.required("f55", &Wide::f55);
    schema.required("f56", &Wide::f56);
    schema.required("f57", &Wide::f57);
    schema.required("f58", &Wide::f58);
    schema.required("f59", &Wide::f59);
    schema.required("f60", &Wide::f60);
    schema.required("f61", &Wide::f61);
    schema.required("f62", &Wide::f62);
    schema.required("f63", &Wide::f63);
    schema.required("f64", &Wide::f64);
    schema.required("f65", &Wide::f65);
    schema.required("f66", &Wide::f66);
    schema.required("f67", &Wide::f67);
    schema.required("f68", &Wide::f68);
    schema.required("f69", &Wide::f69);
    return schema;
  }();
  return schema;
}

TEST(SchemaTest, ARecordOfMoreThanSixtyFourFieldsKnowsWhichItHasSeen) {
  std::string json = "{";
  // Writes the keys from f69 down to f0, each with its own number as value, so a value stored in
  // the wrong field would show. The comma is left out after f0, and the closing brace is added
  // later so the same text can be extended.
  for (int i = 69; i >= 0; --i) json += "\"f" + std::to_string(i) + "\": " + std::to_string(i) + (i > 0 ? ", " : "");
  auto wide = read_text<Wide>(json + "}");
  ASSERT_TRUE(wide) << wide.error().text();
  EXPECT_EQ(wide->f0, 0);
  // f64 is the first field past a 64-bit word and f69 is the last of the table.
  EXPECT_EQ(wide->f64, 64);
  EXPECT_EQ(wide->f69, 69);
  // By now each of the 70 fields has been seen, and the repeated f66 lies beyond the first 64.
  auto twice = read_text<Wide>(json + ", \"f66\": 1}");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `f66`");
  // 69 fields are missing, and the error names the first of them in declaration order.
  auto missing = read_text<Wide>(R"({"f0": 0})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `f1`");
}

TEST(SchemaTest, RejectsSyntaxFaultsAroundARecord) {
  // These inputs are not JSON, so they cannot go through `expect_errors`, which also parses them
  // with the library. The third case shows that a skipped value is still checked for syntax: the
  // comma in `[1,]` is an error though "junk" names no field.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{\"intervalMs\": 1,\n}", "trailing comma at line 2 column 1"},
      {"{\"intervalMs\": 1}\n\n x", "trailing characters at line 3 column 2"},
      {"{\"intervalMs\": 1, \"junk\": [1,]}", "trailing comma at line 1 column 30"},
  };
  for (const auto& c : cases) {
    auto settings = read_text<Settings>(c.json);
    ASSERT_FALSE(settings) << c.json;
    EXPECT_EQ(settings.error().text(), c.error);
  }
  // White space before and after the record, including a carriage return and a tab, is accepted.
  EXPECT_TRUE(read_text<Settings>("\r\n\t {\"intervalMs\": 1} \n\n  "));
}

TEST(SchemaTest, ReadsPartialRecordsInThreeStates) {
  // With no keys at all the tristate field says unchanged, so a caller can tell "leave it alone"
  // from "remove it".
  auto empty = read_value<Partial>(nlohmann::json::object());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->interval_ms);
  EXPECT_TRUE(empty->max_duration_ms.unchanged());

  // Null clears the tristate field. For the plain optional it gives the same none as the empty
  // object above.
  auto cleared = read_value<Partial>(nlohmann::json{{"intervalMs", nullptr}, {"maxDurationMs", nullptr}});
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->interval_ms);
  EXPECT_TRUE(cleared->max_duration_ms.cleared());

  auto set = read_value<Partial>(nlohmann::json{{"maxDurationMs", 5}});
  ASSERT_TRUE(set);
  // `apply` takes the old value, here none, and returns 5 because the field was set.
  EXPECT_EQ(set->max_duration_ms.apply(std::nullopt), std::optional<std::uint64_t>(5));

  // In the array form an explicit null is how the tristate field gets cleared.
  auto array = read_value<Partial>(nlohmann::json::parse("[250, null]"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->interval_ms, std::optional<std::uint64_t>(250));
  EXPECT_TRUE(array->max_duration_ms.cleared());

  // An array cannot stand for "unchanged" by being short: the second field has no default, so
  // index 1 is reported as missing.
  auto short_array = read_value<Partial>(nlohmann::json::parse("[null]"));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().text(), "invalid length 1, expected struct PartialBehaviorConfig with 2 elements");
}

TEST(SchemaTest, ReadsEnumerationsAsNamesOrOneMemberObjects) {
  // Carries both messages in full, since the two readers word several of these failures
  // differently and cutting off the position would not be enough. For `{}` the text reader says
  // "expected value", while the value reader names the single key it wanted.
  struct Case {
    const char* json;
    std::optional<Theme> theme;
    const char* text_error;
    const char* value_error;
  } cases[] = {
      {R"("dark")", Theme::dark, "", ""},
      {R"("\u0064ark")", Theme::dark, "", ""},  // decoded before comparing
      {R"({"dark": null})", Theme::dark, "", ""},
      {R"(" dark")", std::nullopt, "unknown variant ` dark`, expected one of `light`, `dark`, `system` at line 1 column 7",
       "unknown variant ` dark`, expected one of `light`, `dark`, `system`"},
      {R"({"dark": {}})", std::nullopt, "invalid type: map, expected unit at line 1 column 9", "invalid type: map, expected unit"},
      {R"({})", std::nullopt, "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {R"({"dark": null, "light": null})", std::nullopt, "expected value at line 1 column 13",
       "invalid value: map, expected map with a single key"},
      {"1", std::nullopt, "expected value at line 1 column 1", "invalid type: integer `1`, expected string or map"},
      {"null", std::nullopt, "expected value at line 1 column 1", "invalid type: null, expected string or map"},
  };
  // An object form must have exactly one member, and its value must be null. Names are compared as
  // they stand: " dark" with a leading blank is unknown, whereas an escape for the letter d is
  // decoded first and matches.
  for (const auto& c : cases) {
    auto from_text = read_text<Theme>(c.json);
    auto from_value = read_value<Theme>(nlohmann::json::parse(c.json));
    if (c.theme) {
      ASSERT_TRUE(from_text) << c.json << ": " << from_text.error().text();
      ASSERT_TRUE(from_value) << c.json;
      EXPECT_EQ(*from_text, *c.theme);
      EXPECT_EQ(*from_value, *c.theme);
    } else {
      ASSERT_FALSE(from_text) << c.json;
      ASSERT_FALSE(from_value) << c.json;
      EXPECT_EQ(from_text.error().text(), c.text_error) << c.json;
      EXPECT_EQ(from_value.error().text(), c.value_error) << c.json;
    }
  }
  // Writing uses the plain string form, even though reading also takes the object form.
  EXPECT_EQ(to_text(Theme::system), "\"system\"");
  EXPECT_EQ(enum_name(Language::zh_cn), "zh-CN");
}

TEST(SchemaTest, AcceptsAnyNumberForFloatFields) {
  // Integers are given for two float fields, and 1e39 for one that has no `finite()`.
  auto settings = read_text<Settings>(R"({"intervalMs": 1, "threshold": 1, "gate": {"maxHueDelta": 25}, "scale": 1e39})");
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->threshold, 1.0f);
  EXPECT_EQ(settings->gate.max_hue_delta, 25.0f);
  ASSERT_TRUE(settings->scale);
  EXPECT_TRUE(std::isinf(*settings->scale));  // allowed where the field does not ask for finite()
  auto text = to_text(*settings);
  // A whole float is written with a decimal point, so the integer 1 that was read comes back as
  // 1.0.
  EXPECT_NE(text.find(R"("threshold":1.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("maxHueDelta":25.0)"), std::string::npos);
  // JSON has no infinity, so it is written as null. `omit_empty()` does not drop it, because the
  // optional does hold a value. Reading this text back would give none, so such a number does not
  // survive a round trip.
  EXPECT_NE(text.find(R"("scale":null)"), std::string::npos);
}

TEST(SchemaTest, KeepsEmbeddedValuesWhole) {
  // A repeated key is an error in a record but not inside an embedded value, where the last one
  // wins: "z" ends as 3.
  auto settings = read_text<Settings>(R"({"intervalMs": 1, "params": {"z": 1, "a": [1.5, -2, "x"], "z": 3}})");
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->params, nlohmann::json::parse(R"({"a": [1.5, -2, "x"], "z": 3})"));
  // The embedded object is written with its keys sorted, "a" before "z", and not in the order of
  // the input. -2 stays an integer and 1.5 a float.
  EXPECT_NE(to_text(*settings).find(R"("params":{"a":[1.5,-2,"x"],"z":3})"), std::string::npos);
}

TEST(SchemaTest, RoundTripsThroughTextAndValues) {
  // The strings hold a backslash, quotes and a control character, so the round trip also covers
  // escaping and its reversal.
  Selector full{1, 2, "C:\\a \"b\".exe", "cls", "t\x01"};
  EXPECT_EQ(to_text(full), R"({"hwnd":1,"pid":2,"exe":"C:\\a \"b\".exe","class":"cls","title":"t\u0001"})");
  EXPECT_EQ(read_text<Selector>(to_text(full)).value(), full);
  EXPECT_EQ(read_value<Selector>(to_value(full)).value(), full);
  // The four none fields vanish, but the required `exe` is written even when empty.
  EXPECT_EQ(to_text(Selector{std::nullopt, std::nullopt, "", std::nullopt, std::nullopt}), R"({"exe":""})");
}

}  // namespace
}  // namespace velto::json_record

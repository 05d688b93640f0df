// The settings records: their forms, defaults, omissions and error texts.
#include <gtest/gtest.h>

#include <cmath>

#include "config/app_config.h"

namespace velto::config {

using window_guard::WindowGuardSpec;
namespace {

// Gives the error's text for a refused read and the marker "(read)" for a successful one. A case
// that reads by mistake then fails its comparison with a readable value, and the error of a
// successful result is never touched. Texts from this helper can carry a line and column, because
// the reader sees the JSON itself.
template <class T>
std::string error_of_text(std::string_view text) {
  auto value = json_record::read_text<T>(text);
  return value ? "(read)" : value.error().text();
}

// Parses first and reads the resulting value, so refusals seen here carry no line or column.
// Malformed JSON throws from the parse and never reaches the reader. Duplicate keys cannot be
// tested this way either, since a parsed object holds one entry per key; those cases use
// error_of_text.
template <class T>
std::string error_of_value(const char* json) {
  auto value = json_record::read_value<T>(nlohmann::json::parse(json));
  return value ? "(read)" : value.error().text();
}

TEST(EnumsTest, ReadsOnlyTheExactNames) {
  EXPECT_EQ(json_record::read_text<LanguagePref>(R"("zh-CN")").value(), LanguagePref::zh_cn);
  // A variant without data may also be written as a map with one key and a null value, so
  // {"exitApplication": null} reads like the plain string.
  EXPECT_EQ(json_record::read_value<CloseButtonBehaviorPref>(nlohmann::json{{"exitApplication", nullptr}}).value(),
            CloseButtonBehaviorPref::exit_application);
  // The text being matched is the JSON name with a hyphen, not the C++ enumerator with an
  // underscore. Two choices are joined with "or", while three or more are listed after "one of",
  // as the next check shows.
  EXPECT_EQ(error_of_value<LanguagePref>(R"("zh_CN")"), "unknown variant `zh_CN`, expected `zh-CN` or `en-US`");
  EXPECT_EQ(error_of_value<ClickButtonPref>(R"("Left")"), "unknown variant `Left`, expected one of `left`, `right`, `middle`");
  // Two keys make the variant ambiguous, so the map is refused before either name is looked at.
  EXPECT_EQ(error_of_value<ThemePref>(R"({"dark": null, "light": null})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(json_record::to_text(CloseButtonBehaviorPref::minimize_to_tray), R"("minimizeToTray")");
  EXPECT_EQ(json_record::to_text(CoordSpace::physical), R"("physical")");
}

TEST(WindowSelectorTest, ReadsBothFormsAndWritesPresentPartsOnly) {
  // The order of these seven values is also the order of the written keys and of the array form,
  // so moving a field in the struct changes the stored format.
  WindowGuardSpec full{1, 2, "C:\\a.exe", "cls", "title", 3, 4};
  EXPECT_EQ(json_record::to_text(full),
            R"({"hwnd":1,"pid":2,"exe":"C:\\a.exe","class":"cls","title":"title","cacheHwnd":3,"cachePid":4})");
  EXPECT_EQ(json_record::read_text<WindowGuardSpec>(json_record::to_text(full)).value(), full);
  // The exe is the one required part and is written even when empty. The six absent optional parts
  // leave no key behind.
  EXPECT_EQ(json_record::to_text(WindowGuardSpec{}), R"({"exe":""})");

  // An array may stop once the required third element is there: the four optional parts after exe
  // count as absent. With [1, 2] the exe itself is missing, and the error names the full length of
  // 7 rather than the shortest accepted one.
  auto three = json_record::read_value<WindowGuardSpec>(nlohmann::json::parse(R"([null, null, "a.exe"])"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->exe, "a.exe");
  EXPECT_EQ(error_of_value<WindowGuardSpec>("[1, 2]"), "invalid length 2, expected struct WindowGuardSpec with 7 elements");
  EXPECT_EQ(error_of_value<WindowGuardSpec>(R"({"hwnd": 1, "pid": 2, "class": "c", "title": "t", "cacheHwnd": 1, "cachePid": 2})"),
            "missing field `exe`");
  // 4294967296 is 2 to the power 32, one more than a u32 can hold. It is refused, not wrapped
  // round to 0.
  EXPECT_EQ(error_of_value<WindowGuardSpec>(R"({"exe": "", "pid": 4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error_of_value<WindowGuardSpec>(R"({"exe": "", "hwnd": -1})"), "invalid value: integer `-1`, expected u64");
  // The position is that of the closing quote of the repeated key: the second "exe" fills columns
  // 13 to 17. The reader stops there, before looking at the second value.
  EXPECT_EQ(error_of_text<WindowGuardSpec>(R"({"exe": "", "exe": ""})"), "duplicate field `exe` at line 1 column 17");
}

TEST(TargetSpecTest, ReadsTheTaggedForms) {
  // The forms that must read: the plain name, the name with a null value, and the name with its
  // fields. An unknown key such as "z" is ignored, a missing window in ScreenPoint is absent, and
  // the nested window may itself use the array form, where [null, null, "b"] sets the third part,
  // exe.
  struct Case {
    const char* json;
    TargetSpec expected;
  } cases[] = {
      {R"("None")", TargetSpec{}},
      {R"({"None": null})", TargetSpec{}},
      {R"({"ScreenPoint": {"x": 10, "y": 20}})", TargetSpec{ScreenPoint{10, 20, std::nullopt}}},
      {R"({"ScreenPoint": {"x": 10, "y": 20, "z": 1}})", TargetSpec{ScreenPoint{10, 20, std::nullopt}}},
      {R"({"ScreenPoint": {"x": -10, "y": -20, "window": {"exe": "a"}}})",
       TargetSpec{ScreenPoint{-10, -20, WindowGuardSpec{.exe = "a"}}}},
      {R"({"WindowRelative": {"relX": 1, "relY": 2, "window": [null, null, "b"]}})",
       TargetSpec{WindowRelative{1, 2, WindowGuardSpec{.exe = "b"}}}},
  };
  // Each form goes through both readers and must give the same result. The text is printed with a
  // failure, as the loop gives no other hint of which case broke.
  for (const auto& c : cases) {
    auto from_text = json_record::read_text<TargetSpec>(c.json);
    ASSERT_TRUE(from_text) << c.json << ": " << from_text.error().text();
    EXPECT_EQ(*from_text, c.expected) << c.json;
    EXPECT_EQ(json_record::read_value<TargetSpec>(nlohmann::json::parse(c.json)).value(), c.expected) << c.json;
  }
  // Only text may give a variant's fields as an array.
  EXPECT_EQ(json_record::read_text<TargetSpec>(R"({"ScreenPoint": [5, 6]})").value(), (TargetSpec{ScreenPoint{5, 6, std::nullopt}}));
  // The same array that text accepts is refused once it has been parsed into a value, so a caller
  // that changes from one reader to the other changes which documents are valid.
  EXPECT_EQ(error_of_value<TargetSpec>(R"({"ScreenPoint": [5, 6]})"), "invalid type: sequence, expected struct variant");
}

TEST(TargetSpecTest, RefusesWithTheVariantReadersTexts) {
  // The outer shape is checked before the fields. A bare "ScreenPoint" is a known name but lacks
  // its data, so it is told apart from the unknown "Point". No key and two keys share one error.
  // The window is optional in ScreenPoint but required in WindowRelative, where null is a wrong
  // type and not an omission. 2147483648 is one above the largest i32.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"null", "invalid type: null, expected string or map"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {R"("Point")", "unknown variant `Point`, expected one of `None`, `ScreenPoint`, `WindowRelative`"},
      {R"("ScreenPoint")", "invalid type: unit variant, expected struct variant"},
      {R"({"ScreenPoint": {"x": 1, "y": 2}, "WindowRelative": {}})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"None": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"ScreenPoint": 1})", "invalid type: integer `1`, expected struct variant"},
      {R"({"ScreenPoint": {"y": 2}})", "missing field `x`"},
      {R"({"WindowRelative": {"relX": 1, "relY": 2}})", "missing field `window`"},
      {R"({"WindowRelative": {"relX": 1, "relY": 2, "window": null}})", "invalid type: null, expected struct WindowGuardSpec"},
      {R"({"ScreenPoint": {"x": 2147483648, "y": 2}})", "invalid value: integer `2147483648`, expected i32"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of_value<TargetSpec>(c.json), c.error) << c.json;
  // The position is the closing bracket, where the reader learns that the array is too short.
  // WindowRelative needs its third element, the window, so two are not enough.
  EXPECT_EQ(error_of_text<TargetSpec>(R"({"WindowRelative": [1, 2]})"),
            "invalid length 2, expected struct variant TargetSpec::WindowRelative with 3 elements at line 1 column 25");
  // ScreenPoint also counts three elements in its error, though [5, 6] was accepted above: the
  // window may be left off the end, but y may not.
  EXPECT_EQ(error_of_text<TargetSpec>(R"({"ScreenPoint": [1]})"),
            "invalid length 1, expected struct variant TargetSpec::ScreenPoint with 3 elements at line 1 column 19");
  EXPECT_EQ(error_of_text<TargetSpec>(R"({"ScreenPoint": {"x": 1, "x": 1, "y": 2}})"), "duplicate field `x` at line 1 column 28");
}

TEST(TargetSpecTest, WritesTheVariantNameAsOuterKey) {
  EXPECT_EQ(json_record::to_text(TargetSpec{}), R"("None")");
  // An absent window is written as null here, while the absent parts inside a window record are
  // left out entirely. Code that compares stored text depends on this difference.
  EXPECT_EQ(json_record::to_text(TargetSpec{ScreenPoint{640, -20, std::nullopt}}), R"({"ScreenPoint":{"x":640,"y":-20,"window":null}})");
  EXPECT_EQ(json_record::to_text(TargetSpec{WindowRelative{12, 30, WindowGuardSpec{.exe = "a"}}}),
            R"({"WindowRelative":{"relX":12,"relY":30,"window":{"exe":"a"}}})");
}

TEST(CaptureRectTest, ReadsFourIntegersInEitherForm) {
  // The unknown imageRef key is ignored, so a rectangle can be read from a larger object that has
  // other keys beside the four sides.
  EXPECT_EQ(json_record::read_value<CaptureRect>(nlohmann::json::parse(R"({"x": 10, "y": 20, "w": 30, "h": 40, "imageRef": "a"})")).value(),
            (CaptureRect{10, 20, 30, 40}));
  // -2147483648 is the smallest i32 and must still read. A width of 0 is also accepted, as the
  // reader checks the type and range of the integers and not whether the rectangle has an area.
  EXPECT_EQ(json_record::read_value<CaptureRect>(nlohmann::json::parse("[-5, -2147483648, 0, 40]")).value(),
            (CaptureRect{-5, -2147483648, 0, 40}));
  // Too few and too many elements have different texts: the first names the record and its length,
  // the second does not. The keys are w and h, so width and height are merely unknown keys and the
  // error is about the missing w. 10.0 is refused although it is whole, because its JSON form is a
  // floating point number.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"x": 10, "y": 20, "width": 30, "height": 40})", "missing field `w`"},
      {"[10, 20, 30]", "invalid length 3, expected struct CaptureRect with 4 elements"},
      {"[10, 20, 30, 40, 50]", "invalid length 5, expected fewer elements in array"},
      {R"({"x": 10.0, "y": 20, "w": 30, "h": 40})", "invalid type: floating point `10.0`, expected i32"},
      {R"({"x": 2147483648, "y": 20, "w": 30, "h": 40})", "invalid value: integer `2147483648`, expected i32"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of_value<CaptureRect>(c.json), c.error) << c.json;

  // The two forms can be mixed, here an array inside an object. A null imageRef and a left out
  // name both end up absent.
  auto input = json_record::read_value<CaptureTemplateInput>(nlohmann::json::parse(R"({"rect": [1, 2, 3, 4], "imageRef": null})"));
  ASSERT_TRUE(input);
  EXPECT_FALSE(input->image_ref);
  EXPECT_FALSE(input->name);
  // From a parsed value this record needs its full length of 3 in array form, so absent parts must
  // be written as null. This is stricter than WindowGuardSpec above, whose optional tail may be
  // dropped.
  EXPECT_TRUE(json_record::read_value<CaptureTemplateInput>(nlohmann::json::parse(R"([[1, 2, 3, 4], null, null])")));
  EXPECT_EQ(error_of_value<CaptureTemplateInput>(R"([[1, 2, 3, 4]])"),
            "invalid length 1, expected struct CaptureTemplateInput with 3 elements");
  // Null stands for absence only in optional parts. In the required rect it is a wrong type, and
  // the error says so instead of reporting a missing field.
  EXPECT_EQ(error_of_value<CaptureTemplateInput>(R"({"rect": null})"), "invalid type: null, expected struct CaptureRect");
  EXPECT_EQ(error_of_value<CaptureTemplateInput>(R"({"rect": [1, 2, 3, 4], "name": 5})"), "invalid type: integer `5`, expected a string");
}

TEST(TemplateSetTest, FillsDefaultsAndLeavesOutAbsentParts) {
  auto set = json_record::read_text<TemplateSet>(R"({"id": "default", "windowTarget": null})");
  ASSERT_TRUE(set);
  // The null windowTarget counts as absent and disappears, but the list of variants has an empty
  // list as its default and is written even though the input never gave it.
  EXPECT_EQ(json_record::to_text(*set), R"({"id":"default","variants":[]})");

  // An empty targetSpec is present, so its nested defaults are filled in and written out. weight
  // and tags were not given and stay out. Reading and writing a short document can therefore make
  // it longer.
  auto variant = json_record::read_text<TemplateVariant>(R"({"templateRef": "templates/a.png", "targetSpec": {}})");
  ASSERT_TRUE(variant);
  EXPECT_EQ(json_record::to_text(*variant),
            R"({"templateRef":"templates/a.png","targetSpec":{"match":{"threshold":0.75,"colorGate":)"
            R"({"enabled":true,"maxHueDelta":20.0,"minSaturation":0.2,"minValue":0.2,"minCoverage":0.1}}}})");

  EXPECT_EQ(json_record::read_text<TemplateVariant>(R"(["templates/a.png"])").value(), (TemplateVariant{.template_ref = "templates/a.png"}));
  // Elements fill the fields in order: false goes to enabled and 30 to maxHueDelta, and the three
  // fields after them keep 0.2, 0.2 and 0.1.
  auto gate = json_record::read_text<TemplateColorGateConfig>("[false, 30]");
  ASSERT_TRUE(gate);
  EXPECT_EQ(*gate, (TemplateColorGateConfig{false, 30.0f, 0.2f, 0.2f, 0.1f}));
  // Keys are case sensitive. "Threshold" is an unknown key and is ignored without an error, so the
  // threshold keeps its default 0.75 instead of taking 0.1.
  auto match = json_record::read_text<TemplateMatchConfig>(R"({"colorGate": {"enabled": false}, "Threshold": 0.1})");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->threshold, 0.75);
  EXPECT_FALSE(match->color_gate.enabled);

  // An empty tags list that was given is kept and written, unlike one that was left out. The
  // integer 1 becomes a floating point weight and is written as 1.0.
  auto kept = json_record::read_text<TemplateVariant>(R"({"templateRef": "t", "weight": 1, "tags": []})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(json_record::to_text(*kept), R"({"templateRef":"t","weight":1.0,"tags":[]})");
  auto weighted = json_record::read_text<TemplateVariant>(R"({"templateRef": "t", "weight": 0.5, "tags": ["a", "b"]})");
  EXPECT_EQ(json_record::to_text(*weighted), R"({"templateRef":"t","weight":0.5,"tags":["a","b"]})");
}

TEST(TemplateSetTest, RejectsWithRecordDescriptions) {
  // A missing field is reported at the closing brace of its object, a wrong scalar at its last
  // character, and surplus array elements at the first of them. In ["a", null, [], 1] the record's
  // three fields are used up, so the fourth element at column 17 is the trailing one. The weight
  // 1e39 does not fit a float and is refused; the scale factor of TargetMeta treats the same
  // number differently.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"variants": []})", "missing field `id` at line 1 column 16"},
      {R"({"id": "a", "variants": null})", "invalid type: null, expected a sequence at line 1 column 28"},
      {R"({"id": "a", "variants": [[]]})", "invalid length 0, expected struct TemplateVariant with 4 elements at line 1 column 27"},
      {R"({"id": "a", "variants": [{"templateRef": "t", "targetSpec": {"match": null}}]})",
       "invalid type: null, expected struct TemplateMatchConfig at line 1 column 74"},
      {R"({"id": "a", "variants": [{"templateRef": "t", "targetSpec": {"match": {"threshold": null}}}]})",
       "invalid type: null, expected f64 at line 1 column 88"},
      {R"({"id": "a", "variants": [{"templateRef": "t", "targetSpec": {"match": {"colorGate": {"enabled": 1}}}}]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 97"},
      {R"({"id": "a", "variants": [{"templateRef": "t", "templateRef": "u"}]})", "duplicate field `templateRef` at line 1 column 59"},
      {R"(["a", null, [], 1])", "trailing characters at line 1 column 17"},
      {R"({"id": "a", "variants": [{"templateRef": "t", "targetSpec": {"match": {"colorGate": [true, 1, 1, 1, 1, 1]}}}]})",
       "trailing characters at line 1 column 104"},
      {R"({"id": "a", "variants": [{"templateRef": "t", "weight": 1e39}]})",
       "invalid value: floating point `1e39`, expected a finite number at line 1 column 60"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of_text<TemplateSet>(c.json), c.error) << c.json;
}

TEST(ModeStateTest, ReadsIndependentPartsAndWritesThemBack) {
  auto empty = json_record::read_text<ModeState>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(json_record::to_text(*empty), "{}");

  // Reading and writing this text must give it back byte for byte, including the empty free part:
  // its presence is the information, as it has no fields.
  const char* all = R"({"free":{},"staticLock":{"target":"None"},"dynamicTrack":{"templateSetId":"default","activeTemplateRef":"templates/a.png"}})";
  EXPECT_EQ(json_record::to_text(json_record::read_text<ModeState>(all).value()), all);
  // The unknown x inside free is dropped, while an empty staticLock stays present without gaining
  // a target.
  EXPECT_EQ(json_record::to_text(json_record::read_text<ModeState>(R"({"free": {"x": 1}, "staticLock": {}})").value()),
            R"({"free":{},"staticLock":{}})");
  // The free part has no fields, so the first element of an array is already one too many.
  EXPECT_EQ(error_of_text<ModeState>(R"({"free": [1]})"), "trailing characters at line 1 column 11");
  EXPECT_EQ(error_of_text<ModeState>("[null, null, null, null]"), "trailing characters at line 1 column 20");
  // With no lock at all the target is the same as the default TargetSpec, the one written as
  // "None", so callers need not treat an absent lock separately.
  EXPECT_EQ(static_lock_target(std::nullopt), TargetSpec{});
}

TEST(ModeStateTest, ReadsTargetFacts) {
  // Four nulls are a valid record with nothing in it, and it writes back as an empty object. Three
  // are refused from a parsed value, though each part is optional.
  auto none = json_record::read_value<TargetMeta>(nlohmann::json::parse("[null, null, null, null]"));
  ASSERT_TRUE(none);
  EXPECT_EQ(json_record::to_text(*none), "{}");
  EXPECT_EQ(error_of_value<TargetMeta>("[null, null, null]"), "invalid length 3, expected struct TargetMeta with 4 elements");

  // 4294967295 is the largest u32 and must survive. The null coordSpace is dropped, the integer 2
  // is written as 2.0, and the output follows the record's field order instead of the input's.
  auto meta = json_record::read_text<TargetMeta>(R"({"screenId": 4294967295, "scaleFactor": 2, "coordSpace": null, "device": "\\\\.\\DISPLAY1"})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(json_record::to_text(*meta), R"({"device":"\\\\.\\DISPLAY1","screenId":4294967295,"scaleFactor":2.0})");
  EXPECT_EQ(error_of_value<TargetMeta>(R"({"screenId": 4294967296})"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error_of_value<TargetMeta>(R"({"screenId": 7.0})"), "invalid type: floating point `7.0`, expected u32");

  // 1e39 is beyond the range of a float and is kept here as infinity. JSON has no way to write
  // infinity, so it goes out as null, and null reads back as absent: this value does not survive a
  // save and a load.
  auto huge = json_record::read_text<TargetMeta>(R"({"scaleFactor": 1e39})");
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(*huge->scale_factor));
  EXPECT_EQ(json_record::to_text(*huge), R"({"scaleFactor":null})");
  EXPECT_FALSE(json_record::read_text<TargetMeta>(json_record::to_text(*huge))->scale_factor);
  // The float nearest to 1.1 is written with the shortest digits that identify it, not with the
  // longer expansion it would show as a double.
  EXPECT_EQ(json_record::to_text(TargetMeta{.scale_factor = 1.1f}), R"({"scaleFactor":1.1})");
}

TEST(BehaviorConfigTest, ReadsOnlyIntervalAsRequired) {
  auto behavior = json_record::read_text<BehaviorConfig>(R"({"intervalMs": 100})");
  ASSERT_TRUE(behavior);
  // A default BehaviorConfig has an interval of 100, so reading just that interval must equal it.
  // With another number in the input this comparison would fail.
  BehaviorConfig expected;
  EXPECT_EQ(*behavior, expected);
  // The absent maxDurationMs is written as null, but absent parts such as modeState and intentId
  // get no key. The exact text pins the key order, the defaults and the number forms together, so
  // a changed default shows up here.
  EXPECT_EQ(json_record::to_text(*behavior),
            R"({"intervalMs":100,"clickButton":"left","maxDurationMs":null,"runtimeLocateThreshold":0.75,"runtimeRetryMax":3,)"
            R"("runtimeRetryBackoffMs":150,"runtimeFallbackEnabled":true,"runtimeFallbackStages":["lower_threshold"],)"
            R"("runtimeThresholdFloor":0.65,"runtimeVoteEnabled":true,"runtimeVoteRadiusPx":8,"runtimeVoteMinVotes":2,)"
            R"("runtimeTrackingEnabled":true,"runtimeTrackingTickMs":80,"runtimeTrackingLocalRadiusPx":180,)"
            R"("runtimeTrackingFallbackAfterMiss":2,"runtimeClickCooldownMs":0,"runtimeHitDedupGridPx":12,)"
            R"("strategy":{"id":"fixed_interval","params":{"intervalMs":100}}})");

  // In text the array may stop early, and the fields after the third take their defaults. The
  // value reader refuses a short array for this record, as the cases in the next test show.
  auto array = json_record::read_text<BehaviorConfig>(R"([100, "left", null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, expected);

  // The reader checks types, not sensible bounds: a duration of 0 and a radius of -5 both read.
  // Those limits belong to apply_patch, so a document loaded from a file can hold values that an
  // update would refuse.
  auto fields = json_record::read_text<BehaviorConfig>(
      R"({"intervalMs": 1, "maxDurationMs": 0, "runtimeFallbackStages": [], "runtimeLocateThreshold": 0.1,)"
      R"( "runtimeTrackingLocalRadiusPx": -5, "templateSets": [], "modeState": null, "intentId": null})");
  ASSERT_TRUE(fields) << fields.error().text();
  EXPECT_EQ(fields->max_duration_ms, std::optional<std::uint64_t>(0));
  EXPECT_TRUE(fields->runtime_fallback_stages.empty());
  EXPECT_EQ(fields->runtime_tracking_local_radius_px, -5);
  EXPECT_NE(json_record::to_text(*fields).find(R"("runtimeLocateThreshold":0.1,)"), std::string::npos);
}

TEST(BehaviorConfigTest, RejectsWithTheReadersTexts) {
  // 1e2 is reported as 100.0 because a parsed value no longer knows how it was spelled. The array
  // of 25 has valid values in its first 24 places, so its length alone is at fault. Null is
  // refused for lists, for the strategy and for the button, since those fields have defaults but
  // no absent state.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{}", "missing field `intervalMs`"},
      {R"({"intervalMS": 100})", "missing field `intervalMs`"},
      {R"({"intervalMs": 100.0})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"intervalMs": 1e2})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"intervalMs": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"intervalMs": 1, "runtimeVoteRadiusPx": -5})", "invalid value: integer `-5`, expected u32"},
      {R"({"intervalMs": 1, "runtimeRetryMax": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"intervalMs": 1, "runtimeFallbackStages": null})", "invalid type: null, expected a sequence"},
      {R"({"intervalMs": 1, "templateSets": null})", "invalid type: null, expected a sequence"},
      {R"({"intervalMs": 1, "strategy": null})", "invalid type: null, expected struct StrategyConfig"},
      {R"({"intervalMs": 1, "clickButton": null})", "invalid type: null, expected string or map"},
      {R"([100, "left"])", "invalid length 2, expected struct BehaviorConfig with 24 elements"},
      {"[100, \"left\", null, 0.75, 3, 150, true, [], 0.65, true, 8, 2, true, 80, 180, 2, null, 0, 12, "
       "{\"id\": \"fixed_interval\"}, [], null, null, null, 1]",
       "invalid length 25, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of_value<BehaviorConfig>(c.json), c.error) << c.json;
  EXPECT_EQ(error_of_text<BehaviorConfig>(R"({"intervalMs": 1, "runtimeVoteEnabled": true, "runtimeVoteEnabled": true})"),
            "duplicate field `runtimeVoteEnabled` at line 1 column 66");
  // The two readers differ for a null enum. The text reader stops at the first letter of null,
  // column 34, with a syntax error, while the value reader names the type it found.
  EXPECT_EQ(error_of_text<BehaviorConfig>(R"({"intervalMs": 1, "clickButton": null})"), "expected value at line 1 column 34");
}

TEST(AppConfigTest, ReadsTheDocumentWithItsDefaults) {
  auto config = json_record::read_text<AppConfig>(R"({"behavior": {"intervalMs": 100}, "preference": {}})");
  ASSERT_TRUE(config);
  AppConfig expected = default_app_config();
  // The default document sets a maximum duration, but a document that leaves the key out means no
  // maximum. Without this reset the comparison would fail on that one field.
  expected.behavior.max_duration_ms.reset();
  EXPECT_EQ(*config, expected);

  // Giving one hotkey leaves the other three at their defaults, so the result is F8, CTRL+F9, F9
  // and F2.
  auto hotkeys = json_record::read_text<AppConfig>(R"({"behavior": {"intervalMs": 1}, "preference": {"hotkeys": {"panicStop": "CTRL+F9"}}})");
  ASSERT_TRUE(hotkeys);
  EXPECT_EQ(hotkeys->preference.hotkeys, (HotkeyConfig{"F8", "CTRL+F9", "F9", "F2"}));
  // Hotkey texts are not checked while reading: the empty one and "nonsense" are both kept. The
  // checks come when a patch changes the hotkeys.
  auto odd = json_record::read_text<AppConfig>(R"({"behavior": {"intervalMs": 1}, "preference": {"hotkeys": {"startStop": "", "recordNew": "nonsense"}}})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->preference.hotkeys.start_stop, "");

  auto array = json_record::read_text<AppConfig>(R"([{"intervalMs": 100}, []])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->preference.hotkeys, default_hotkeys());

  // A missing field is placed at the end of the object that lacks it: column 33 is the outer brace
  // for preference, column 15 the inner one for intervalMs. The preference may be empty but not
  // left out, in the array form as well.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"behavior": {"intervalMs": 100}})", "missing field `preference` at line 1 column 33"},
      {R"({"behavior": {}, "preference": {}})", "missing field `intervalMs` at line 1 column 15"},
      {R"({"behavior": null, "preference": {}})", "invalid type: null, expected struct BehaviorConfig at line 1 column 17"},
      {R"({"behavior": {"intervalMs": 1}, "preference": {"hotkeys": {"startStop": null}}})",
       "invalid type: null, expected a string at line 1 column 76"},
      {R"({"behavior": {"intervalMs": 1}, "preference": {"hotkeys": null}})",
       "invalid type: null, expected struct HotkeyConfig at line 1 column 62"},
      {R"({"behavior": {"intervalMs": 1}, "preference": {"theme": "Dark"}})",
       "unknown variant `Dark`, expected one of `light`, `dark`, `system` at line 1 column 62"},
      {R"([{"intervalMs": 100}])", "invalid length 1, expected struct AppConfig with 2 elements at line 1 column 21"},
      {R"([{"intervalMs": 100}, [], []])", "trailing characters at line 1 column 27"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of_text<AppConfig>(c.json), c.error) << c.json;
}

TEST(AppConfigTest, WorksOutTheDefaultLanguage) {
  using Env = std::map<std::string, std::string>;
  // Runs the choice with a given number and a made-up environment, so the result does not depend
  // on the machine. A name that is not in the map gives no value, which differs from a name set to
  // an empty string.
  auto language = [](std::uint16_t ui, Env env) {
    return default_language_from(ui, [&](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  };
  EXPECT_EQ(language(0x0404, {}), LanguagePref::zh_cn);
  // A number other than 0 settles the matter before the environment is looked at: this one gives
  // Chinese despite LANG, and the next gives English although LANG says zh_CN.
  EXPECT_EQ(language(0x0804, {{"LANG", "en_US"}}), LanguagePref::zh_cn);
  EXPECT_EQ(language(0x0411, {{"LANG", "zh_CN"}}), LanguagePref::en_us);
  // With 0 the environment decides. The empty LC_MESSAGES is passed over for LANG, and the letters
  // match in either case, with a region and encoding allowed after them.
  EXPECT_EQ(language(0, {{"LC_MESSAGES", ""}, {"LANG", "ZH_tw.UTF-8"}}), LanguagePref::zh_cn);
  // A variable may be a list separated by colons. Empty entries are skipped and the first real one
  // decides, so en_US wins and LANGUAGE is not used. In the next check LANG has no real entry, and
  // LANGUAGE gets its turn.
  EXPECT_EQ(language(0, {{"LANG", "::en_US"}, {"LANGUAGE", "zh"}}), LanguagePref::en_us);
  EXPECT_EQ(language(0, {{"LANG", ":::"}, {"LANGUAGE", "zh"}}), LanguagePref::zh_cn);
  // The language part must be exactly zh. "zhx" does not count, and neither does "zh.UTF-8" with
  // the encoding directly after it, while spaces around the name are trimmed.
  EXPECT_EQ(language(0, {{"LANG", "zhx"}}), LanguagePref::en_us);
  EXPECT_EQ(language(0, {{"LANG", "zh.UTF-8"}}), LanguagePref::en_us);
  EXPECT_EQ(language(0, {{"LANG", " zh "}}), LanguagePref::zh_cn);
  EXPECT_EQ(language(0, {{"LC_ALL", "zh\xff"}, {"LANG", "zh"}}), LanguagePref::zh_cn);  // not UTF-8: skipped
  EXPECT_EQ(language(0, {}), LanguagePref::en_us);
}

}  // namespace
}  // namespace velto::config

// Writing: declaration order, omissions, the two text layouts, and run-time values.
#include <gtest/gtest.h>

#include "json_record/record.h"

namespace velto::json_record {
namespace {

// Writes one nested sample record as compact text, as indented text and as JSON values, and
// compares the output with literal expectations. `sample()` builds a fresh `Outer` holding a list
// of `Inner` records and one on its own, and the tests change their own copy. The two `describe`
// tables decide the key order and which empty fields are left out, so reordering a table changes
// the expected texts. Strings that are not valid UTF-8 get a test of their own.
struct Inner {
  float weight = 0.8f;
  std::vector<std::string> tags;
  bool operator==(const Inner&) const = default;
};
const Schema<Inner>& describe(Tag<Inner>) {
  // Neither field has `omit_empty()`, so an empty `tags` is written as [] and not left out.
  static const auto schema = Schema<Inner>("Inner")
                                 .defaulted("weight", &Inner::weight, 0.8f)
                                 .defaulted("tags", &Inner::tags, std::vector<std::string>{});
  return schema;
}

// `limit` and `note` are both optionals but are written differently when empty: `limit` becomes
// null and `note` disappears.
struct Outer {
  std::string id;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> note;
  std::vector<Inner> items;
  Inner single;
  double ratio = 0.75;
  // Differs from the table's default of 0, so the -3 in the expected texts comes from the record.
  // A field equal to its default, such as `ratio`, is written all the same.
  std::int32_t offset = -3;
  nlohmann::json params;
};
const Schema<Outer>& describe(Tag<Outer>) {
  static const auto schema = Schema<Outer>("Outer")
                                 .required("id", &Outer::id)
                                 .optional("limit", &Outer::limit)
                                 .defaulted("note", &Outer::note, std::nullopt).omit_empty()
                                 .defaulted("items", &Outer::items, std::vector<Inner>{})
                                 .defaulted("single", &Outer::single, Inner{})
                                 .defaulted("ratio", &Outer::ratio, 0.75)
                                 .defaulted("offset", &Outer::offset, 0)
                                 .defaulted("params", &Outer::params, nlohmann::json());
  return schema;
}

Outer sample() {
  Outer outer;
  // The two bytes form one UTF-8 letter, which is written unchanged, while the line feed must be
  // escaped.
  outer.id = "caf\xc3\xa9\n";
  outer.items = {Inner{0.1f, {"a", "b"}}, Inner{20.0f, {}}};
  // Added with "intervalMs" first, but the library's object sorts its keys, so "baseMs" comes
  // first in the output.
  outer.params = nlohmann::json{{"intervalMs", 100}, {"baseMs", 250}};
  return outer;
}

TEST(WriterTest, WritesCompactTextInDeclarationOrder) {
  // Floats are written in the short form that fits a float: 0.1f gives 0.1 and not the longer
  // digits of its value as a double.
  EXPECT_EQ(to_text(sample()),
            "{\"id\":\"caf\xc3\xa9\\n\",\"limit\":null,\"items\":[{\"weight\":0.1,\"tags\":[\"a\",\"b\"]},"
            "{\"weight\":20.0,\"tags\":[]}],\"single\":{\"weight\":0.8,\"tags\":[]},\"ratio\":0.75,\"offset\":-3,"
            "\"params\":{\"baseMs\":250,\"intervalMs\":100}}");
}

TEST(WriterTest, WritesTheIndentedLayoutOfStoredFiles) {
  // Each level adds two blanks, an empty list stays on one line as [], and no line feed follows
  // the last brace.
  const char* expected =
      "{\n"
      "  \"id\": \"caf\xc3\xa9\\n\",\n"
      "  \"limit\": null,\n"
      "  \"items\": [\n"
      "    {\n"
      "      \"weight\": 0.1,\n"
      "      \"tags\": [\n"
      "        \"a\",\n"
      "        \"b\"\n"
      "      ]\n"
      "    },\n"
      "    {\n"
      "      \"weight\": 20.0,\n"
      "      \"tags\": []\n"
      "    }\n"
      "  ],\n"
      "  \"single\": {\n"
      "    \"weight\": 0.8,\n"
      "    \"tags\": []\n"
      "  },\n"
      "  \"ratio\": 0.75,\n"
      "  \"offset\": -3,\n"
      "  \"params\": {\n"
      "    \"baseMs\": 250,\n"
      "    \"intervalMs\": 100\n"
      "  }\n"
      "}";
  EXPECT_EQ(to_text(sample(), Layout::indented), expected);
}

TEST(WriterTest, EscapesStringsLikeStoredFiles) {
  std::string all_controls;
  // Collects the 31 control characters from 1 to 31. Zero is not among them.
  for (char c = 1; c < 0x20; ++c) all_controls += c;
  EXPECT_EQ(to_text(std::string("\"\\/") + all_controls + "\x7f\xe4\xb8\xad"),
            "\"\\\"\\\\/\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\x7f\xe4\xb8\xad\"");
}

// Written text goes out as JSON without being read again: it must be JSON text exactly when the
// JSON library accepts what was written, wherever a string sits (a member, a key of an embedded
// value, an element).
TEST(WriterTest, WrittenTextIsGivenExactlyWhenItIsJsonText) {
  const std::string strings[] = {
      "plain", "caf\xc3\xa9", "\xf0\x9f\x98\x80", "\xe4\xb8\xad\x7f",  // well-formed
      "a\xff", "\xc0\xaf",                                     // a byte no sequence starts with; overlong
      "\xed\xa0\x80", "\xf4\x90\x80\x80",                     // a surrogate; above U+10FFFF
      "\xe2\x82", "\xe2\x82z", "\x80",                          // cut off; a lone continuation
  };
  for (const std::string& text : strings) {
    Outer in_member = sample();
    in_member.id = text;
    Outer in_key = sample();
    // Replaces the sample's params with an empty object, so the tested string is the one key in
    // it.
    in_key.params = nlohmann::json::object();
    in_key.params[text] = 1;
    Outer in_element = sample();
    in_element.items[1].tags = {"x", text};
    for (const Outer* outer : {&in_member, &in_key, &in_element}) {
      const auto written = to_written_json(*outer);
      const std::string plain = to_text(*outer);
      // `to_text` returns text even for malformed UTF-8, and the library then refuses it.
      // `to_written_json` must give no result in exactly those cases.
      EXPECT_EQ(written.has_value(), nlohmann::json::accept(plain)) << plain;
      if (written) {
        EXPECT_EQ(written->text(), plain);
      }
    }
  }
}

TEST(WriterTest, LeavesOutEmptyFieldsOnlyWhereAsked) {
  Outer outer = sample();
  // With a value, `note` takes its declared place between `limit` and `items`, while the empty
  // `limit` beside it is still null.
  outer.note = "n";
  auto text = to_text(outer);
  EXPECT_NE(text.find(R"("limit":null,"note":"n","items")"), std::string::npos);
}

TEST(WriterTest, BuildsRunTimeValuesWithWidenedFloats) {
  auto value = to_value(Inner{0.8f, {"x"}});
  // A JSON value stores doubles, so 0.8f shows the digits it has after widening, where `to_text`
  // would write 0.8. This kind of value also sorts its keys.
  EXPECT_EQ(value.dump(), R"({"tags":["x"],"weight":0.800000011920929})");
  auto ordered = to_ordered_value(sample());
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  // The ordered value keeps declaration order, and the empty `note` is missing here as it is in
  // text.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "limit", "items", "single", "ratio", "offset", "params"}));
  // `read_value` takes the ordered kind of value too, and the widened weights return to the same
  // floats.
  EXPECT_EQ(read_value<Outer>(ordered)->items, sample().items);
}

}  // namespace
}  // namespace velto::json_record

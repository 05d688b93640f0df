// Reading a page's message: the command name and arguments, and the answers to messages that are
// not calls. The same messages through a real page are in web_host_test.cc.
#include "framework/gtk/page_bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "json_record/node.h"

namespace velto::framework::gtk {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A tree as compact text with every member as often as it was given; "@" marks a value that kept
// its place in the message.
std::string written_back(const json_record::Node& node) {
  std::string text = node.from_text() ? "@" : "";
  if (node.kind == json_record::Node::Kind::array) {
    text += '[';
    for (const auto& item : node.items) text += (text.back() == '[' ? "" : ",") + written_back(item);
    return text + ']';
  }
  if (node.kind == json_record::Node::Kind::object) {
    text += '{';
    for (const auto& member : node.members) {
      text += (text.back() == '{' ? "" : ",") + nlohmann::json(member.key).dump() + ":" + written_back(member.value);
    }
    return text + '}';
  }
  return text + json_record::to_json(node).dump();
}

TEST(PageBridgeTest, ReadsTheCallOrSaysWhyNot) {
  struct Case {
    const char* what;
    std::string text;
    std::string name;  // or the error, when `args` is null
    nlohmann::json args;
  } cases[] = {
      {"a call", R"({"cmd":"get_status","args":{"a":[1,2]}})", "get_status", {{"a", {1, 2}}}},
      {"no arguments", R"({"cmd":"get_status"})", "get_status", nlohmann::json::object()},
      {"null arguments", R"({"cmd":"get_status","args":null})", "get_status", nlohmann::json::object()},
      {"the empty name is left to the command layer", R"({"cmd":"","args":{}})", "", nlohmann::json::object()},
      {"arguments as deep as the reader goes", R"({"cmd":"x","args":)" + nested(126) + "}", "x",
       nlohmann::json::parse(nested(126))},
      {"one level deeper", R"({"cmd":"x","args":)" + nested(127) + "}",
       "recursion limit exceeded at line 1 column 145", nullptr},
      {"far deeper", nested(100000), "recursion limit exceeded at line 1 column 128", nullptr},
      {"not JSON", R"({"cmd":"x",})", "trailing comma at line 1 column 12", nullptr},
      {"not an object", R"(["get_status"])", "malformed page message", nullptr},
      {"no name", R"({"args":{}})", "page message without a command name", nullptr},
      {"a name that is not a text", R"({"cmd":5})", "page message without a command name", nullptr},
      // The message's own keys are read once: which of two a reader takes is not for the page to choose.
      {"the name given twice", R"({"cmd":"get_platform","cmd":"exit_app"})", "duplicate field `cmd` at line 1 column 27",
       nullptr},
      {"the name given twice, once not a text", R"({"cmd":5,"args":{},"cmd":"exit_app"})",
       "duplicate field `cmd` at line 1 column 24", nullptr},
      {"the arguments given twice", R"({"cmd":"x","args":{"a":1},"args":{"b":2}})",
       "duplicate field `args` at line 1 column 32", nullptr},
      {"the arguments given twice, once null", R"({"cmd":"x","args":null,"args":{"b":2}})",
       "duplicate field `args` at line 1 column 29", nullptr},
      {"text after a NUL", std::string(R"({"cmd":"get_platform"})") + '\0' + R"({"cmd":"exit_app"})",
       "trailing characters at line 1 column 23", nullptr},
      {"a NUL alone after the message", std::string(R"({"cmd":"get_platform"})") + '\0',
       "trailing characters at line 1 column 23", nullptr},
      {"other keys may repeat: they are not read", R"({"cmd":"x","id":1,"id":2})", "x", nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    auto call = parse_page_message(c.text);
    if (c.args.is_null()) {
      ASSERT_FALSE(call) << c.what;
      EXPECT_EQ(call.error(), c.name) << c.what;
    } else {
      ASSERT_TRUE(call) << c.what << ": " << call.error();
      EXPECT_EQ(call->name, c.name) << c.what;
      EXPECT_EQ(json_record::to_json(call->args), c.args) << c.what;
    }
  }
}

// The arguments go on as the page wrote them, read once: a reader still sees a key given twice, and
// no value keeps a place in the message (an argument's error names none).
TEST(PageBridgeTest, KeepsTheArgumentsAsThePageWroteThem) {
  const struct {
    const char* what;
    std::string text;
    std::string args;  // the tree written back, every key as often as given
  } cases[] = {
      {"a key given twice", R"({"cmd":"x","args":{"a":1, "a":[2]}})", R"({"a":1,"a":[2]})"},
      {"nested", R"({"args" : {"r":{"x":1,"x":2}} ,"cmd":"x"})", R"({"r":{"x":1,"x":2}})"},
      {"no arguments", R"({"cmd":"x"})", "{}"},
      {"null arguments", R"({"cmd":"x","args":null})", "{}"},
  };
  for (const auto& c : cases) {
    auto call = parse_page_message(c.text);
    ASSERT_TRUE(call) << c.what << ": " << call.error();
    EXPECT_EQ(written_back(call->args), c.args) << c.what;
  }
}

// A long message comes in parts and is read whole once its last part is in; a part out of turn
// drops what came before it, so two messages are never run together.
TEST(PageBridgeTest, JoinsTheMessagePartsInTurnAndRefusesAPartOutOfIt) {
  const std::string refused = "malformed page message part";
  const auto part = [](int id, int index, int count, std::string_view text) {
    return std::string(1, kPartMark) + std::to_string(id) + "/" + std::to_string(index) + "/" +
           std::to_string(count) + "/" + std::string(text);
  };
  struct Step {
    std::string message;
    std::optional<std::string> whole;  // what comes back; nullopt while parts are kept
    bool refused = false;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a whole message", {{R"({"cmd":"x"})", R"({"cmd":"x"})"}}},
      {"three parts", {{part(1, 0, 3, R"({"cmd")"), std::nullopt}, {part(1, 1, 3, R"(:"x","ar)"), std::nullopt},
                       {part(1, 2, 3, R"(gs":{}})"), R"({"cmd":"x","args":{}})"}}},
      {"one part", {{part(7, 0, 1, "{}"), "{}"}}},
      {"parts, then a whole message", {{part(1, 0, 2, "a"), std::nullopt}, {part(1, 1, 2, "b"), "ab"}, {"c", "c"}}},
      {"a part skipped", {{part(1, 0, 3, "a"), std::nullopt}, {part(1, 2, 3, "c"), std::nullopt, true}}},
      {"another message's part", {{part(1, 0, 2, "a"), std::nullopt}, {part(2, 1, 2, "b"), std::nullopt, true}}},
      {"the count changed", {{part(1, 0, 2, "a"), std::nullopt}, {part(1, 1, 3, "b"), std::nullopt, true}}},
      {"a whole message between parts", {{part(1, 0, 2, "a"), std::nullopt}, {"{}", std::nullopt, true}}},
      {"a first part that is not the first", {{part(1, 1, 2, "b"), std::nullopt, true}}},
      {"an index past the count", {{part(1, 0, 0, "a"), std::nullopt, true}}},
      {"no numbers", {{std::string(1, kPartMark) + "x/0/1/{}", std::nullopt, true}}},
      {"after a refusal the next message starts afresh",
       {{part(1, 0, 2, "a"), std::nullopt}, {part(2, 1, 2, "b"), std::nullopt, true}, {part(3, 0, 1, "c"), "c"}}},
  };
  // The text a stream gives its reader; its end comes once the last part was added or it was abandoned.
  const auto drain = [](PageMessageStream& stream) {
    std::string text;
    while (stream.append_next(text)) {
    }
    return text;
  };
  for (const auto& c : cases) {
    MessageParts parts;
    std::shared_ptr<PageMessageStream> started;
    for (const auto& step : c.steps) {
      auto taken = parts.take(step.message);
      if (step.refused) {
        ASSERT_FALSE(taken) << c.what;
        EXPECT_EQ(taken.error(), refused) << c.what;
        // The parts so far are dropped: their reader is not left waiting for the rest.
        if (started) {
          EXPECT_EQ(drain(*started), "") << c.what;
        }
        started = nullptr;
        continue;
      }
      ASSERT_TRUE(taken) << c.what << ": " << taken.error();
      if (taken->started) started = taken->started;
      const bool whole_message = step.message.empty() || step.message.front() != kPartMark;
      EXPECT_EQ(taken->started != nullptr, !whole_message && step.message.find("/0/") != std::string::npos) << c.what;
      if (taken->whole) {
        EXPECT_EQ(taken->whole, step.whole) << c.what;
      } else if (taken->complete) {
        EXPECT_EQ(taken->complete, started) << c.what;
        EXPECT_EQ(std::optional<std::string>(drain(*taken->complete)), step.whole) << c.what;
        started = nullptr;
      } else {
        EXPECT_EQ(step.whole, std::nullopt) << c.what;
      }
    }
  }
}

// A message in parts read while they come, as a worker reads it beside the GTK thread: the same
// call, or the same refusal at the same place, as the whole text gives.
TEST(PageBridgeTest, AMessageReadWhileItsPartsComeReadsAsTheWholeText) {
  const auto parts_of = [](const std::string& text, std::size_t size) {
    std::vector<std::string> parts;
    const std::size_t count = (text.size() + size - 1) / size;
    for (std::size_t i = 0; i < count; ++i)
      parts.push_back(std::string(1, kPartMark) + "5/" + std::to_string(i) + "/" + std::to_string(count) + "/" +
                      text.substr(i * size, size));
    return parts;
  };
  const std::string events = "[" + std::string(40, ' ') + R"({"timeMs": 1, "data": {"a": "é"}}, {"timeMs": 2}])";
  const std::string texts[] = {
      R"({"cmd": "start_recording_replay", "args": {"request": {"events": )" + events + "}}}",
      R"({"cmd": "start_recording_replay", "args": {"request": {"events": [1, 2,]}}})",  // a fault in the last part
      R"({"cmd": "a", "args": {"x": 1}, "cmd": "b"})",                                   // a key given twice
      R"({"args": {"x": 1}})",
      R"([{"cmd": "a"}])",
  };
  const auto outcome = [](const std::expected<PageCall, std::string>& call) {
    return call ? call->name + " " + json_record::to_json(call->args).dump() : "refused: " + call.error();
  };
  for (const auto& text : texts) {
    const std::string whole = outcome(parse_page_message(text));
    for (std::size_t size : {1, 5, 16}) {
      MessageParts parts;
      std::shared_ptr<PageMessageStream> complete;
      std::jthread reader;
      for (const auto& part : parts_of(text, size)) {
        auto taken = parts.take(part);
        ASSERT_TRUE(taken) << taken.error();
        if (taken->started) reader = std::jthread([stream = taken->started] { stream->read(); });
        if (taken->complete) complete = taken->complete;
      }
      ASSERT_NE(complete, nullptr);
      EXPECT_EQ(outcome(complete->call()), whole) << "parts of " << size << ": " << text;
    }
    // Read where the last part came when no worker started it.
    MessageParts parts;
    std::shared_ptr<PageMessageStream> complete;
    for (const auto& part : parts_of(text, 7)) complete = parts.take(part)->complete;
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(outcome(complete->call()), whole) << text;
  }
}

// A page that goes away while it sends a message in parts (a new document, the window closed) leaves
// no reader waiting for the rest.
TEST(PageBridgeTest, AReaderOfPartsThatWillNotComeEnds) {
  for (bool closed : {false, true}) {
    std::jthread reader;
    {
      MessageParts parts;
      auto taken = parts.take(std::string(1, kPartMark) + "1/0/3/{\"cmd\": \"a\", ");
      ASSERT_TRUE(taken && taken->started);
      reader = std::jthread([stream = taken->started] { stream->read(); });
      if (!closed) {
        parts.abandon();
        // The next message starts afresh.
        auto next = parts.take(std::string(1, kPartMark) + "2/0/1/{\"cmd\": \"b\"}");
        ASSERT_TRUE(next && next->complete) << (next ? "" : next.error());
        auto call = next->complete->call();
        ASSERT_TRUE(call) << call.error();
        EXPECT_EQ(call->name, "b");
      }
    }
    reader.join();  // returns: the stream was abandoned
  }
}

}  // namespace
}  // namespace velto::framework::gtk

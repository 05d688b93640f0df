// Reading a page's message: the command name and arguments, and the answers to messages that are
// not calls. The same messages through a real page are in web_host_test.cc.
#include "framework/gtk/page_bridge.h"

#include <gtest/gtest.h>

#include <string>

namespace velto::framework::gtk {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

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
      EXPECT_EQ(call->args, c.args) << c.what;
    }
  }
}

// The arguments' text goes on as the page wrote it, so that a reader still sees a key given twice.
TEST(PageBridgeTest, KeepsTheArgumentsAsThePageWroteThem) {
  const struct {
    const char* what;
    std::string text;
    std::string args_text;
  } cases[] = {
      {"a key given twice", R"({"cmd":"x","args":{"a":1, "a":[2]}})", R"({"a":1, "a":[2]})"},
      {"nested", R"({"args" : {"r":{"x":1,"x":2}} ,"cmd":"x"})", R"({"r":{"x":1,"x":2}})"},
      {"no arguments", R"({"cmd":"x"})", "{}"},
      {"null arguments", R"({"cmd":"x","args":null})", "{}"},
  };
  for (const auto& c : cases) {
    auto call = parse_page_message(c.text);
    ASSERT_TRUE(call) << c.what << ": " << call.error();
    EXPECT_EQ(call->args_text, c.args_text) << c.what;
  }
}

}  // namespace
}  // namespace velto::framework::gtk

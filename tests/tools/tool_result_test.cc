// The result of a tool call: its two shapes and its JSON form with the field order and null code.
#include "tools/tool_result.h"

#include <gtest/gtest.h>

namespace velto::tools {
namespace {

using nlohmann::json;

// The two factories fill opposite halves of the result: a success has data and no code, a failure
// has a code and an empty object as data. Both keep the latency they are given.
TEST(ToolResultTest, SucceededCarriesNoCodeAndFailedCarriesEmptyData) {
  const ToolResult ok = ToolResult::succeeded(json{{"waited_ms", 5}}, 6);
  EXPECT_TRUE(ok.success);
  EXPECT_FALSE(ok.error_code.has_value());
  EXPECT_EQ(ok.data, (json{{"waited_ms", 5}}));
  EXPECT_EQ(ok.latency_ms, 6u);

  const ToolResult bad = ToolResult::failed("MISSING_X", 2);
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.error_code, "MISSING_X");
  // An empty object is required, not null; empty() alone is also true for null, so the type is
  // checked first.
  EXPECT_TRUE(bad.data.is_object());
  EXPECT_TRUE(bad.data.empty());
  EXPECT_EQ(bad.latency_ms, 2u);

  EXPECT_TRUE(ToolResult{}.data.is_object()) << "a default result's data is {}, never null";
}

TEST(ToolResultTest, WritesFieldsInDeclarationOrderWithDataKeysSorted) {
  // The outer fields keep the order success, error_code, data, latency_ms, while the keys inside
  // data are sorted. 0.8f is a float widened to double, which is why it is written as
  // 0.800000011920929.
  const ToolResult ok =
      ToolResult::succeeded(json{{"y", -4}, {"x", 10}, {"status", "clicked"}, {"button", "Left"}, {"c", 0.8f}}, 21);
  EXPECT_EQ(json_record::to_text(ok),
            R"({"success":true,"error_code":null,"data":{"button":"Left","c":0.800000011920929,"status":"clicked",)"
            R"("x":10,"y":-4},"latency_ms":21})");

  EXPECT_EQ(json_record::to_text(ToolResult::failed("SEND_INPUT_FAILED_5", 0)),
            R"({"success":false,"error_code":"SEND_INPUT_FAILED_5","data":{},"latency_ms":0})");
}

TEST(ToolResultTest, ReadsBackWhatItWrites) {
  // The latency is the largest unsigned 64-bit value, which a trip through a double would change.
  // The last result is built field by field because failed() leaves data empty, and here a failure
  // must carry data, with a null inside it.
  const ToolResult results[] = {
      ToolResult::succeeded(json{{"image_ref", "/tmp/a.png"}, {"nested", {{"b", 1}, {"a", json::array({3, 2})}}}},
                            18446744073709551615u),
      ToolResult::failed("tool 'Wait' not found", 0),
      ToolResult{.success = false, .error_code = "LOCATE_LOW_CONF", .data = json{{"debug", nullptr}}, .latency_ms = 9},
  };
  for (const ToolResult& result : results) {
    const std::string text = json_record::to_text(result);
    auto back = json_record::read_text<ToolResult>(text);
    // Asserted before the dereference below, with the reader's own error text as the message.
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, result) << text;
  }
}

}  // namespace
}  // namespace velto::tools

// An answer's body as text, and texts cut to a number of characters.
#include <gtest/gtest.h>

#include "updater/body_text.h"

namespace velto::updater {
namespace {

// A byte order mark outranks the charset named in the type. Without a mark, a charset that is
// missing or unknown means UTF-8, where the lone byte E9 becomes U+FFFD.
TEST(BodyTextTest, CharsetBomAndBadBytes) {
  auto text = [](std::string_view bytes, std::optional<std::string> type) {
    return decode_body(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), type);
  };
  EXPECT_EQ(text("caf\xe9", "application/json; charset=ISO-8859-1"), "café");
  EXPECT_EQ(text("caf\xe9", "application/json"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(text("caf\xe9", "application/json; charset=\"no-such-set\""), "caf\xEF\xBF\xBD");
  EXPECT_EQ(text("\xEF\xBB\xBF{}", "application/json; charset=ISO-8859-1"), "{}");
  // The length is given because the text holds zero bytes: FF FE marks little-endian UTF-16, so 7B
  // 00 7D 00 reads as "{}".
  EXPECT_EQ(text(std::string_view("\xFF\xFE{\0}\0", 6), std::nullopt), "{}");
  EXPECT_EQ(text(std::string_view("\xFE\xFF\0{\0}", 6), "text/plain; charset=utf-8"), "{}");
}

TEST(TruncateCharsTest, CountsCharactersNotBytes) {
  const std::string exact(512, 'a');
  EXPECT_EQ(truncate_chars(exact, 512), exact);
  // The dots come on top of the limit: 513 characters become 512 plus three.
  EXPECT_EQ(truncate_chars(exact + "b", 512), exact + "...");
  EXPECT_EQ(truncate_chars("ééé", 2), "éé...");
  EXPECT_EQ(truncate_chars("éé", 2), "éé");
}

}  // namespace
}  // namespace velto::updater

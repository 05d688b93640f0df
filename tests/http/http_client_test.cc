// The client's rules that need no server: Content-Length values, status texts and the URLs it
// fetches at all.
#include <gtest/gtest.h>

#include "http/http_client.h"

namespace velto::http {
namespace {

TEST(HttpTextsTest, ContentLengthAndStatusPhrases) {
  EXPECT_EQ(http::parse_content_length("200"), 200u);
  EXPECT_EQ(http::parse_content_length("+7"), 7u);
  EXPECT_FALSE(http::parse_content_length("-1"));
  EXPECT_FALSE(http::parse_content_length("1 2"));
  EXPECT_FALSE(http::parse_content_length("99999999999999999999"));
  EXPECT_FALSE(http::parse_content_length(""));
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
  EXPECT_TRUE(http::check_fetchable_url("https://example.org/x"));
  EXPECT_TRUE(http::check_fetchable_url("http://127.0.0.1:80/x"));
  EXPECT_TRUE(http::check_fetchable_url("http://[::1]/x"));
  EXPECT_FALSE(http::check_fetchable_url("http://example.org/x"));
  EXPECT_FALSE(http::check_fetchable_url("http://127.0.0.1.evil.example/x"));
  EXPECT_FALSE(http::check_fetchable_url("file:///etc/passwd"));
}

}  // namespace
}  // namespace velto::http
